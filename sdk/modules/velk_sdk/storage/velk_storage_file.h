// One open cloud file handed to the game: synchronous reads and writes at
// the file's position, and asynchronous ones served in order by a reader and
// a writer thread of its own that report through the events 6003 and 6004.
#ifndef VELK_SDK_MODULES_VELK_SDK_STORAGE_VELK_STORAGE_FILE_H_
#define VELK_SDK_MODULES_VELK_SDK_STORAGE_VELK_STORAGE_FILE_H_

#include <cstdint>
#include <memory>

#include "sdk/public/velk_storage.h"

namespace velk {

class StorageXkqHelper;

// The game's thread calls every operation; the file's reader and writer
// threads run the transfers. One transfer lock covers each position change
// and read or write, so a synchronous call and a queued transfer never mix
// inside one call.
class VelkStorageFile : public IVelkFile {
 public:
  // `helper` keeps the file's description; it outlives the file.
  VelkStorageFile(StorageXkqHelper* helper, const VelkString& file_name);
  ~VelkStorageFile() override;
  VelkStorageFile(const VelkStorageFile&) = delete;
  VelkStorageFile& operator=(const VelkStorageFile&) = delete;

  // Opens the file (`create`: creates or empties it). 0, or 1000 (empty
  // name, missing file, no description), 1007 (its folder cannot be made),
  // 1002 / 1003 (a name outside the files folder or of a folder) or 1.
  VelkResult Initialize(bool create);
  // The Windows system error behind the last failed Initialize, 0 when it
  // failed for a reason of its own.
  uint32_t last_system_error() const;

  // IVelkComponent.
  uint64_t GetComponentVersion() override;
  int32_t Release() override;

  // IVelkFile.
  const VelkString& GetFilename() override;
  uint32_t Read(void* buffer, uint32_t size,
                VelkResult* result = nullptr) override;
  uint32_t Write(const void* buffer, uint32_t size,
                 VelkResult* result = nullptr) override;
  VelkResult AsyncRead(uint32_t bytes_to_read,
                       const VelkString& user_data) override;
  VelkResult AsyncWrite(const void* buffer, uint32_t bytes_to_write,
                        const VelkString& user_data) override;
  uint32_t GetSize() override;
  void Close() override;

  class Pimpl;

 private:
  std::shared_ptr<Pimpl> pimpl_;
  VelkString empty_name_;
};

// The largest asynchronous transfer: 100 MiB.
inline constexpr uint32_t kMaxAsyncFileTransfer = 104857600;

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_STORAGE_VELK_STORAGE_FILE_H_
