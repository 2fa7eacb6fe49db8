// The platform's window, invitation and keyboard commands (109 to 112, 127,
// 128, 144 to 147) as the floating window and the text-input helper take
// them: the peer's bytes parsed as the game message envelope, then handled
// with the platform and the IME input stood in for.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/common/qos/qos_record.h"
#include "sdk/common/qos/velk_sdk_qos_friends.h"
#include "sdk/common/velk_event.h"
#include "sdk/modules/velk_protocol/ipc/velk_message_parse.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_sdk/overlay/velk_sdk_float_window.h"
#include "sdk/modules/velk_sdk/overlay/velk_text_input_helper.h"

namespace {

using velk::velk_game_protocol::VelkGameMessage;

// The window and the helper each get a route like this one: the pipe is there for any id and the
// cross route never is. A send succeeds only when the message has all its required fields set, so
// a half-filled message is answered as a failed send.
velk::PlatformRoute Route() {
  velk::PlatformRoute route;
  route.sdk_type = [] { return 1; };
  route.pipe_available = [](uint32_t) { return true; };
  route.send_pipe = [](uint32_t, const VelkGameMessage& m) {
    return m.IsInitialized();
  };
  route.cross_available = [](uint32_t) { return false; };
  route.send_cross = [](uint32_t, const VelkGameMessage&) { return false; };
  return route;
}

// Whoever fires an event hands it over, so it must be freed here or each input would leak the
// events it raised.
void Take(int32_t, velk::EventBase* event) { delete event; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VelkGameMessage message;
  std::string error;
  // Bytes that don't parse end the run before either component is built.
  if (!velk::ParseMessageFromArray(data, size, &message, &error)) return 0;

  velk::FloatWindowOutside window_outside;
  window_outside.route = Route();
  window_outside.game_id = [] { return uint64_t{2100}; };
  window_outside.velk_id = [] { return uint64_t{7}; };
  window_outside.fire_event = &Take;
  window_outside.qos_friends = [](const velk::QosFriendsRequest&) {};
  // Flipping the lowest bit keeps the mapped id different from the one given: 7 becomes 6, and 6
  // becomes 7.
  window_outside.to_platform_id = [](uint64_t id) { return id ^ 1; };
  velk::VelkSDKFloatWindow window(window_outside);
  // The command number isn't checked here, so the window also meets commands that are meant for
  // the text input, and the helper below meets the window's.
  window.ReceivePackageFromPlatform(&message);

  velk::TextInputOutside input_outside;
  input_outside.route = Route();
  input_outside.game_id = [] { return uint64_t{2100}; };
  input_outside.velk_id = [] { return uint64_t{7}; };
  input_outside.fire_event = &Take;
  input_outside.report_qos = [](const velk::qos::QosRecord&) {};
  input_outside.enable_ime = [](bool, velk::platform::WindowHandle) {
    return true;
  };
  input_outside.foreground_window = [] {
    return velk::platform::WindowHandle{1};
  };
  input_outside.current_language_id = [] { return 2052u; };
  input_outside.conversion_status = [] { return 1u; };
  input_outside.language_id_changed = [] {};
  // The answer follows the id and stays within 0 to 7: 2052 gives 4, a multiple of 8 gives 0.
  input_outside.select_language = [](uint32_t id) {
    return static_cast<int32_t>(id & 7);
  };
  input_outside.launch_app_type = [] { return 1u; };
  velk::VelkTextInputHelper helper(input_outside);
  // These two calls come before the message so that it reaches a helper already in use, and the
  // content is read last to take in whatever the message left.
  helper.ShowTextInputWindow({});
  helper.EnableMultiLanguagesInput(true, {});
  helper.ReceiveSoftKeyboardMessageFromPlatform(&message);
  velk::VelkString content;
  helper.GetTextInputContent(&content);
  // The mask makes the result 0 for any size.
  return static_cast<int>(content.size() & 0);
}
