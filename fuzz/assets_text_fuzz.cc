// An asset text another party handed over, read back by a game server's
// assets object. The first byte picks whether the rest is the text itself
// or the bytes inside it (enciphered and encoded here, so the message parse
// sees them).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "sdk/common/base64.h"
#include "sdk/common/string_cipher.h"
#include "sdk/modules/velk_sdk/store/velk_sdk_assets_pimpl.h"

namespace {

volatile uint64_t sink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  velk::AssetsOutside outside;
  outside.signed_in_user = [] { return uint64_t{0}; };
  static auto reader =
      std::make_shared<velk::VelkSDKAssets::Pimpl>(0, 1, outside);
  std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    if (!velk::EncryptString(&rest)) return 0;
    rest = velk::Base64Encode(rest.data(), rest.size());
  }
  velk::VelkArray<velk::VelkAssetInfo> assets;
  velk::VelkString text;
  text.assign(rest.data(), static_cast<uint32_t>(rest.size()));
  reader->DeserializeAssetsFromBuffer(2, text, &assets);
  for (uint32_t i = 0; i < assets.size(); ++i) {
    sink = sink + assets.Item(i).asset_id + assets.Item(i).product_id;
  }
  return 0;
}
