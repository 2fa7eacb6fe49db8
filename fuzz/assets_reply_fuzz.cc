// A decrypted listing reply, read the way the assets component reads it:
// every part the client never reads may be missing, `result` may not.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sdk/modules/velk_sdk/store/velk_sdk_assets_pimpl.h"
#include "velk/share/proto/cs/assets_message.pb.h"

namespace {

volatile size_t sink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velk::QueryAllAssetsResponse reply;
  if (!reply.ParsePartialFromArray(data, static_cast<int>(size)) ||
      !reply.has_result()) {
    return 0;
  }
  std::vector<velk::VelkAssetInfo> records;
  velk::AppendAssetRecords(reply, &records);
  for (const velk::VelkAssetInfo& r : records) {
    sink = sink + r.progress.size() + static_cast<size_t>(r.asset_id);
  }
  sink = sink + reply.from_row_index().size() +
         velk::ConvertAssetsServerResult(reply.result());
  return 0;
}
