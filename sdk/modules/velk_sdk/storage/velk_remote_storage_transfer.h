// Moving one save file's contents to and from the storage service: the
// sliced upload after CreateFile registered the file, and the ranged
// download into the working copy. The remote storage's UploadFile and
// DownLoadFile requests run them on its serial queue.
#ifndef VELK_SDK_MODULES_VELK_SDK_STORAGE_VELK_REMOTE_STORAGE_TRANSFER_H_
#define VELK_SDK_MODULES_VELK_SDK_STORAGE_VELK_REMOTE_STORAGE_TRANSFER_H_

#include <google/protobuf/message_lite.h>

#include <cstdint>
#include <functional>
#include <string>

#include "velk/share/proto/cs/storage_message.pb.h"

namespace velk::remote_storage {

inline constexpr uint64_t kSliceBytes = 512000;
inline constexpr int kTransferAttempts = 3;
// A file may take this many slices more than its size needs, for slices
// the service asks for again.
inline constexpr uint64_t kExtraSlices = 20;

// One backend call: (method, request, reply, out HTTP status, out error
// code), true when the exchange succeeded and the reply parsed.
using StorageCall = std::function<bool(
    const std::string& method, const google::protobuf::MessageLite& request,
    google::protobuf::MessageLite* response, int* http_status,
    int* error_code)>;
// The service channel's calls: 15 seconds for the small requests, 60 for
// the two that carry contents.
StorageCall ServiceCall();
StorageCall ServiceTransferCall();

// A stamp naming only the player and the game.
void StampFor(uint64_t user_id, uint64_t game_id, SessionStamp* stamp);

// The size of a file (64-bit); false, with 0, when it cannot be opened.
bool LocalFileSize(const std::u16string& path, uint64_t* size);
// The SHA-1 of the whole file, 20 raw bytes; false when it cannot be read
// whole.
bool LocalFileSha1(const std::u16string& path, std::string* digest);

struct SliceUpload {
  std::u16string local_path;
  uint64_t user_id = 0;
  uint64_t game_id = 0;
  std::string check_key;
  std::string server_name;
  uint32_t server_port = 0;
  // The storage's quota, when known: nothing goes once none is left, nor a
  // file larger than the whole quota.
  bool quota_known = false;
  int32_t total_quota = 0;
  int32_t available_quota = 0;
};

// Sends the file slice by slice from where the service's last reply asked,
// up to 3 attempts a slice, until the service holds it whole (flag 1).
// Answers the request's result: 0, 19 quota, 23 missing, 25 size, 26
// empty, 27 open, 28 read (the SHA-1 too), 29 three failed attempts, 30
// slice limit. `*reply` holds the service's last answer, `*size` the file's
// size once read.
int32_t UploadInSlices(const SliceUpload& job, const StorageCall& call,
                       UploadFileResponse* reply, uint64_t* size);

struct RangedDownload {
  std::u16string local_path;
  std::string server_path;
  uint64_t expected_size = 0;
  uint64_t user_id = 0;
  uint64_t game_id = 0;
};

// Truncates the local file and appends 512,000-byte ranges, up to 3
// attempts a range, until it holds `expected_size` bytes. Answers 0, 8
// (its folder cannot be made), 10 open, 11 three failed attempts, 12 the
// service answered a retcode, or a block that added nothing or went past
// the expected size, 13 the local size cannot be read.
int32_t DownloadInRanges(const RangedDownload& job, const StorageCall& call,
                         DownLoadFileResponse* reply);

}  // namespace velk::remote_storage

#endif  // VELK_SDK_MODULES_VELK_SDK_STORAGE_VELK_REMOTE_STORAGE_TRANSFER_H_
