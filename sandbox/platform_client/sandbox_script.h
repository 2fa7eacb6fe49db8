// The script the sandbox platform client plays: envelopes in protobuf text
// form (or raw bytes) to send at given times or in answer to given commands.
//
//   {"steps": [
//     {"at_ms": 0, "send": "cmd: VELK_XG_GAME_INITIALIZE_INFO"},
//     {"on_cmd": 1000, "send": ["cmd: VELK_XG_UPDATE_PLATFORM_STATE", "..."]},
//     {"at_ms": 50, "raw_hex": "0800000000000000", "split": true},
//     {"at_ms": 60, "im_msg": "room_destroy { roomid: 1 }", "game_id": 42},
//     {"at_ms": 70, "assets_notice": "game_id: 42 velk_id: 7", "game_id": 42},
//     {"on_cmd": 1037, "purchase_window": "result", "game_id": 42,
//      "result": 0, "to_assets": false},
//     {"at_ms": 80, "friends_notice": "notify_type: ...", "game_id": 42},
//     {"on_cmd": 1025, "window_result": true, "result": 0, "is_show": true},
//     {"on_cmd": 1001, "browser_result": 0},
//     {"on_cmd": 1001, "web_event": "pay", "param": "{\"data\":1}"},
//     {"on_cmd": 1010, "popup_response": 4},
//     {"on_cmd": 1000, "hang_up": true},
//     {"at_ms": 800, "send": "cmd: VELK_XG_SCREENSHOT_HOTKEY_INFO_REQUEST",
//      "flood_ms": 100, "unread": true},
//     {"at_ms": 900, "quit": true}]}
//
// A list under "send" goes out in one write in sliced mode; "split" writes
// the bytes one at a time; "im_msg" pushes a room message, given in text
// form, as command 114 naming `game_id`; "assets_notice" pushes the asset
// change notice, in text form, as command 158 of push type 8;
// "purchase_window" ("create", "result" or "close") answers the purchase
// window request as command 106, 107 or 108 of purchase type 1, naming the
// order of the latest 1037 unless the step gives an "order_id" of its own;
// "friends_notice" pushes the notice that friends' game data changed, in
// text form, as command 158 of push type 1005; "window_result" answers the
// latest chat-window (1025) or home-page (1036) request, by the step's
// "on_cmd", as command 150 or 151 with that request's game, account and user
// data; "browser_result" answers the latest browser request by the step's
// "on_cmd" (1001, 1002 or 1003) as command 102, 103 or 105 with that
// request's game and browser id and the step's result; "web_event" sends
// the page event of that name and "param" (command 104) for the browser of
// the latest 1001; "popup_response" (1 confirm, 2 cancel, 3 timeout, 4
// close) answers the latest popup request by the step's "on_cmd" (1010 or
// 1011) as command 118 with that request's game, window id, event tag and
// window type; "overlay_result" answers the latest overlay request by the
// step's "on_cmd" (sandbox_overlay.h).
// "flood_ms" sends the step's envelopes again and again for that long
// (at most 120 s); with "unread": true the client reads nothing meanwhile.
// An "on_cmd" step
// answers the first such command, or every one with "repeat": true. "hang_up"
// ends the script like "quit" and closes the pipe at once, while the game still
// runs.
#ifndef VELK_SANDBOX_PLATFORM_CLIENT_SANDBOX_SCRIPT_H_
#define VELK_SANDBOX_PLATFORM_CLIENT_SANDBOX_SCRIPT_H_

#include <cstdint>
#include <string>
#include <vector>

namespace velk::sandbox {

struct ScriptStep {
  int at_ms = -1;   // run this long after the guest connected
  int on_cmd = -1;  // or when this command first arrives
  // Serialised envelopes, or one raw record when `raw` is set.
  std::vector<std::string> bodies;
  bool raw = false;
  bool split = false;
  bool quit = false;
  bool hang_up = false;  // quit, and close the pipe before the game ends
  bool repeat = false;
  bool done = false;
  // Sends the step's records again and again for this long (0: once), as a
  // broken or hostile platform floods a game; with `unread` nothing the game
  // sends meanwhile is read.
  int flood_ms = 0;
  bool unread = false;
  static constexpr int kMaxFloodMs = 120000;
  // A purchase-window command, built when the step runs: 106, 107 or 108.
  int purchase_cmd = 0;
  uint64_t purchase_game_id = 0;
  uint32_t purchase_result = 0;
  bool to_assets = false;
  std::string order_id = kLatestPurchaseOrder;
  // A window answer, built when the step runs: 150 or 151.
  int window_cmd = 0;
  uint32_t window_result = 0;
  bool window_is_show = true;
  // A browser answer, built when the step runs: 102, 103, 105, or 104 for a
  // page event.
  int browser_cmd = 0;
  uint32_t browser_result = 0;
  std::string web_event_name;
  std::string web_event_param;
  // A popup answer (118), built when the step runs: 1 to 4.
  uint32_t popup_response = 0;
  // An overlay answer (sandbox_overlay.h), built when the step runs.
  int overlay_cmd = 0;
  uint32_t overlay_result = 0;
  uint32_t overlay_close_result = 0;
  uint32_t overlay_input_result = 0;
  std::string overlay_input_text;

  static constexpr char kLatestPurchaseOrder[] = "$latest_order";
};

// The envelope of a purchase-window step, naming `latest_order_id` where the
// step names the latest order.
std::string PurchaseWindowBody(const ScriptStep& step,
                               const std::string& latest_order_id);

// The latest chat-window or home-page request the game sent.
struct WindowRequest {
  uint64_t game_id = 0;
  uint64_t xkq_id = 0;
  std::string user_data;
};

// The envelope of a window-result step, echoing `request`.
std::string WindowResultBody(const ScriptStep& step,
                             const WindowRequest& request);

// The latest browser request of one command (1001, 1002 or 1003).
struct BrowserRequest {
  uint64_t game_id = 0;
  uint32_t browser_id = 0;
};

// The envelope of a browser-result or web-event step, naming `request`.
std::string BrowserAnswerBody(const ScriptStep& step,
                              const BrowserRequest& request);

// The latest popup request of one command (1010 or 1011).
struct PopupRequest {
  uint64_t game_id = 0;
  uint32_t window_id = 0;
  uint32_t event_tag = 0;
  uint32_t window_type = 0;
};

// The envelope of a popup-response step, echoing `request`.
std::string PopupResponseBody(const ScriptStep& step,
                              const PopupRequest& request);

bool ParseScript(const std::string& json, std::vector<ScriptStep>* steps,
                 std::string* error);
bool LoadScript(const std::string& path, std::vector<ScriptStep>* steps,
                std::string* error);

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_PLATFORM_CLIENT_SANDBOX_SCRIPT_H_
