// The public object of one open stream file. The storage helper keeps it in
// its table of open files and may hand it out again, so the object counts its
// holders and ends with the last Release instead of the first.
#ifndef VELK_SDK_MODULES_VELK_SDK_STORAGE_VELK_STORAGE_STREAM_FILE_H_
#define VELK_SDK_MODULES_VELK_SDK_STORAGE_VELK_STORAGE_STREAM_FILE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sdk/common/qos/qos_record.h"
#include "sdk/public/velk_storage.h"

namespace velk {

// What a stream file asks of the storage helper that opened it. The helper
// outlives its files.
class StreamFileHost {
 public:
  virtual uint64_t GetStorageID(uint64_t game_id) = 0;
  virtual void RemoveOpenStreamFile(const VelkString& file_name) = 0;
  // The size the file description list records for `file_name` (UTF-8);
  // false when it has none.
  virtual bool GetDescribedFileSize(const std::string& file_name,
                                    uint64_t* size) = 0;

 protected:
  ~StreamFileHost() = default;
};

// Where the stream files' QoS records go; the reporter when unset. Tests
// set it to see them.
void SetStreamFileQosSinkForTesting(
    std::function<void(const qos::QosRecord&)> sink);

// Game thread: the game and the storage helper call it there. The count is
// atomic so that a holder that lets go on another thread cannot lose an
// update; everything else is the implementation's business.
class VelkStorageStreamFile : public IVelkStreamFile {
 public:
  class Pimpl;

  // A new object holding one reference (the caller's), for `host`'s
  // storage.
  static VelkStorageStreamFile* Create(const VelkString& filename,
                                       const VelkStreamFileOption& option,
                                       StreamFileHost* host);

  VelkStorageStreamFile(const VelkString& filename,
                        const VelkStreamFileOption& option,
                        StreamFileHost* host);
  ~VelkStorageStreamFile() override;
  VelkStorageStreamFile(const VelkStorageStreamFile&) = delete;
  VelkStorageStreamFile& operator=(const VelkStorageStreamFile&) = delete;

  uint64_t GetComponentVersion() override;
  // Drops one reference; the last one cancels the file's work and deletes
  // the object. Answers the references left.
  int32_t Release() override;
  const VelkString& GetFilename() override;
  VelkResult AsyncRead(int32_t offset, uint32_t bytes_to_read,
                       const VelkString& user_data) override;
  VelkResult AsyncWrite(const void* buff, uint32_t bytes_to_write,
                        const VelkString& user_data) override;
  uint64_t GetSize() override;
  VelkResult Close() override;
  void Cancel() override;

  // Called by the storage helper when it hands an open file out again.
  void AddReference();
  VelkResult Open();
  // Both blocking, for the helper's tasks on pool workers. `new_name` is
  // the object name (encoded as OpenStreamFile encodes).
  VelkResult AsyncRename(VelkString new_name);
  VelkResult Delete();

 private:
  // The name the file was opened with; stays valid until the last Release.
  VelkString filename_;
  std::shared_ptr<Pimpl> pimpl_;
  std::atomic<uint32_t> reference_count_{1};
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_STORAGE_VELK_STORAGE_STREAM_FILE_H_
