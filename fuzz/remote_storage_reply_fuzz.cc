// The storage service's list replies name the versions a status check and a
// download take: the first file's name before its first "_".
#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/modules/velk_sdk/storage/velk_remote_storage_conf.h"
#include "velk/share/proto/cs/storage_message.pb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velk::ListResponse reply;
  if (!reply.ParseFromArray(data, static_cast<int>(size))) return 0;
  std::string previous;
  for (const velk::FileItem& item : reply.files()) {
    const std::string version = velk::ServerVersionOfName(item.name());
    velk::SameStorageVersion(version, previous);
    previous = version;
  }
  velk::DownLoadFileResponse block;
  block.ParseFromArray(data, static_cast<int>(size));
  return 0;
}
