// A browser window's page event: the platform client hands the page's
// parameter as JSON text, which the browser turns into the game's event.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "sdk/common/velk_event.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_sdk/browser/page_event_value.h"
#include "sdk/modules/velk_sdk/browser/velk_browser_helper_pimpl.h"

namespace {

// A platform that takes every request and a game that reads every event.
velk::BrowserOutside FuzzOutside(size_t* value_bytes) {
  velk::BrowserOutside outside;
  outside.route.sdk_type = [] { return 1; };
  // One callable serves both routes, so a request finds a way out whichever of them is tried; the
  // sends below are paired the same way.
  outside.route.pipe_available =
      outside.route.cross_available = [](uint32_t) { return true; };
  outside.route.send_pipe = outside.route.send_cross =
      [](uint32_t, const velk::velk_game_protocol::VelkGameMessage&) {
        return true;
      };
  outside.offline = [] { return false; };
  outside.game_id = [] { return uint64_t{2100}; };
  outside.velk_id = [] { return uint64_t{77}; };
  // The lambda keeps a bare pointer to the caller's counter, which must therefore outlive every
  // event. The event itself is owned from here on, so it is freed even when it is of another type.
  outside.fire_event = [value_bytes](int32_t, velk::EventBase* event) {
    std::unique_ptr<velk::EventBase> owned(event);
    if (auto* js =
            dynamic_cast<velk::velk_event::JavascriptEventResult*>(event)) {
      *value_bytes += js->event_value.size();
      // Reading each byte up to the stated size lets a memory checker catch a size that runs past
      // the text's buffer.
      for (uint32_t i = 0; i < js->event_value.size(); ++i) {
        *value_bytes += static_cast<unsigned char>(js->event_value.c_str()[i]);
      }
    }
  };
  // The task runs at once on the calling thread, so whatever it fires has been counted by the time
  // the post returns.
  outside.post_to_game_thread = [](std::function<void()> task) { task(); };
  outside.find_render_module = [](std::u16string*, std::u16string*) {
    return false;
  };
  return outside;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string param(reinterpret_cast<const char*>(data), size);
  std::string value;
  // The extraction runs on its own first, so the parameter is tried even if the browser path below
  // ends early.
  velk::ExtractPageEventValue(param, &value);
  volatile size_t touched = value.size();

  // Declared ahead of the pimpl and the helper, so it is destroyed after them.
  size_t value_bytes = 0;
  auto pimpl = std::make_shared<velk::VelkBrowserHelper::Pimpl>(
      FuzzOutside(&value_bytes));
  velk::VelkBrowserHelper helper(pimpl);
  helper.Initialize();
  velk::IVelkBrowser* browser = helper.AsyncCreateBrowser(
      "https://127.0.0.1/", 8, 8, "ud", velk::CreateBrowserOptions(), nullptr);
  if (browser == nullptr) return 0;
  // The name has to be the one the message carries below, just as the message's game id 2100
  // repeats what the outside answers.
  browser->AddJavascriptEventListener("e");
  velk::velk_game_protocol::VelkGameMessage message;
  message.set_cmd(velk::velk_game_protocol::VELK_XG_SEND_WEB_EVENT);
  auto* event = message.mutable_browser_web_event();
  event->set_game_id(2100);
  event->set_browser_id(100001);
  event->set_event_name("e");
  event->set_event_param(param);
  helper.ReceiveBrowserEventFromPlatform(&message);
  browser->Release();
  // Adding the count to a volatile keeps the byte reads above from being optimized away.
  touched = touched + value_bytes;
  (void)touched;
  return 0;
}
