// "files_description.conf" comes from the player's save folder and from the
// storage service (the working copy's description is a downloaded file).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sdk/modules/velk_sdk/storage/velk_remote_storage_conf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  velk::StorageFileDescriptionMap map;
  if (velk::ParseDescriptionConf(text, &map)) {
    size_t units = 0;
    for (const auto& [name, record] : map) {
      units += name.size() + record.size.size() + record.md5.size() +
               record.version.size() + record.timestamp.size();
    }
    volatile size_t sink = units;
    (void)sink;
  }
  uint64_t user = 0;
  velk::ParseFixedContentUser(text, &user);
  velk::ServerVersionOfName(std::string(text));
  return 0;
}
