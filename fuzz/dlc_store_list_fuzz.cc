// The store's DLC list comes from the backend through the platform client.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "sdk/modules/velk_sdk/dlc/dlc_store_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<velk::VelkDlcStateInfo> records;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  velk::ReadDlcStoreList(text, 2100, &records);
  for (const velk::VelkDlcStateInfo& record : records) {
    (void)record.name.size();
    (void)record.version.size();
  }
  return 0;
}
