// A platform package as the pipe delivers it, handed to the assets helper
// the way the mediator routes command 158.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_sdk/store/velk_assets_helper_pimpl.h"

namespace {

volatile uint64_t sink;

velk::AssetsOutside Quiet() {
  velk::AssetsOutside outside;
  outside.tick_ms = [] { return 0u; };
  outside.post = [](std::function<void()>) {};
  outside.report_qos = [](const velk::qos::QosRecord&) {};
  outside.fire_event = [](int32_t, velk::EventBase* event) {
    sink = sink + event->velk_id.get_id() + event->game_id.get_id();
    delete event;
  };
  outside.platform_state = [] { return 1; };
  outside.signed_in_user = [] { return uint64_t{2}; };
  outside.running_game = [] { return uint64_t{1}; };
  return outside;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static velk::VelkAssetsHelper::Pimpl helper(Quiet());
  velk::velk_game_protocol::VelkGameMessage message;
  if (!message.ParseFromArray(data, static_cast<int>(size))) {
    // The notice alone, as the push's msg carries it.
    helper.ReceiveAssetsChangeMessage(
        std::string(reinterpret_cast<const char*>(data), size));
    return 0;
  }
  helper.ReceivePackageFromPlatform(&message);
  return 0;
}
