// What a cross channel receives is built from envelopes the overlay
// components hand over and from the JSON texts of popup requests. The first
// byte picks the road: even, the rest is an envelope for the manager; odd,
// the next byte is a popup window type and the rest its `custom_param`.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sdk/common/callback_mgr.h"
#include "sdk/modules/velk_protocol/ipc/velk_message_parse.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_sdk/cross/cross_channel_package.h"
#include "sdk/modules/velk_sdk/cross/popup_window_desc.h"
#include "sdk/modules/velk_sdk/cross/velk_cross_mgr.h"

namespace {

constexpr uint32_t kChannel = 1700000001;

// Reads every byte of the record, so a field written past its end or a
// short record shows up.
class CheckingChannel : public velk::ICrossChannel {
 public:
  void Release() override {}
  int32_t Send(const uint8_t* data, uint32_t size) override {
    if (size != velk::kCrossChannelPackageSize) std::abort();
    uint32_t sum = 0;
    for (uint32_t i = 0; i < size; ++i) sum += data[i];
    checksum_ += sum;
    return 0;
  }

 private:
  uint32_t checksum_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static CheckingChannel channel;
  static velk::VelkCrossMgr* mgr = [] {
    auto* made = new velk::VelkCrossMgr;
    made->RegisterChannel(kChannel, &channel);
    return made;
  }();
  if (data[0] % 2 == 0) {
    velk::velk_game_protocol::VelkGameMessage message;
    if (velk::ParseMessageFromArray(data + 1, size - 1, &message)) {
      mgr->ForwardPackageSendFromGame(kChannel, &message);
      // Source-state updates queue an event; deliver it so none pile up.
      velk::CallbackMgr::Instance().PeekEvents();
    }
    return 0;
  }
  if (size < 2) return 0;
  const std::string param(reinterpret_cast<const char*>(data + 2), size - 2);
  velk::VelkPopupWindowDesc desc;
  if (velk::BuildPopupWindowDesc(data[1], param, &desc)) {
    velk::velk_game_protocol::VelkShowPopupWindow popup;
    popup.set_window_type(data[1]);
    velk::CrossChannelPackage record(velk::kCrossShowPopup);
    velk::WritePopupWindowBody(popup, desc, &record);
  }
  return 0;
}
