// Compiled, never run: the public header stands on its own.
#include "sdk/public/velk_sdk.h"
// The module headers a game includes beside it.
#include "sdk/public/velk_assets.h"
#include "sdk/public/velk_browser.h"
#include "sdk/public/velk_floating_window.h"
#include "sdk/public/velk_game_server.h"
#include "sdk/public/velk_group_chat.h"
#include "sdk/public/velk_ime_helper.h"
#include "sdk/public/velk_in_game_purchase.h"
#include "sdk/public/velk_room.h"
#include "sdk/public/velk_screenshot.h"
#include "sdk/public/velk_small_object.h"
#include "sdk/public/velk_storage.h"
#include "sdk/public/velk_system.h"
#include "sdk/public/velk_text_input.h"
#include "sdk/public/velk_user_space.h"
#include "sdk/public/velk_voice.h"
#include "sdk/public/velk_voice_types.h"
#include "sdk/public/velk_zone.h"
#include "sdk/public/velk_zone_server.h"

namespace {

// Compares two texts during compilation, so that a version mismatch stops the build; it is
// recursive because each step is a single constant expression.
constexpr bool SameText(const char* a, const char* b) {
  // Equality is tested first, so a terminator in a means b ends there too and neither text is read
  // past its end. "1.2" against "1.20" stops at index 3, where '\0' differs from '0'.
  return *a == *b && (*a == '\0' || SameText(a + 1, b + 1));
}
// The header's version macros follow the project's version.
static_assert(SameText(VELK_SDK_VERSION_STRING, VELK_PROJECT_VERSION));

class Handler : public velk::IVelkEvent {
 public:
  // The override makes a changed signature in the interface a compile error here.
  void OnVelkEvent(int32_t, velk::EventBase*) override {}
};

// Nothing calls this function, so the attribute keeps the unused-function warning quiet.
[[maybe_unused]] void UseEverything() {
  Handler handler;
  velk::VelkString version;
  VelkRegisterEvent(velk::kVelkEventSystemStateChanged, &handler);
  VelkGetSdkVersion(&version, nullptr);
  velk::velk_event::VelkSystemStateChanged event;
  (void)event.state;
  // The assignment compiles only while the declared function still matches the pointer type.
  [[maybe_unused]] VelkFactoryFn factory = &VelkFactory;
  velk::velk_event::VelkHttpSessionResponse response;
  (void)response.http_response_data.size();
}

}  // namespace
