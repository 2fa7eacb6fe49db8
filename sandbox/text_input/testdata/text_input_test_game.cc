// velk_text_input_test_game: a game of the text-input window on the public
// headers only, a scripted game (sandbox/platform_client/scripted_game.h),
// with an X window of its own on $DISPLAY. Its calls:
//   window   makes the game's window (its _NET_WM_PID set) and gives it the
//            input focus; with "active": true it also names it the active
//            window on the root, as a window manager would; with "named":
//            true it names the window in VELK_GAME_X11_WINDOW instead and
//            leaves the focus alone
//   show     password, caption, placeholder: ShowTextInputWindow
//   content  GetTextInputContent, written as its size only
//   ime      left, top: EnableIMEHelperTextInputWindow on at that position
//   type     keys: each of them ("\n" is Return) pressed and released on
//            the game's window, as the X server sends them to every client
//            that selected them there
// Events 21001 and 22001 are written as they come, with the text typed or
// committed.
#include <json/json.h>
#include <stdlib.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/input_method_testing/x11_keys_test_support.h"
#include "sandbox/platform_client/scripted_game.h"
#include "sdk/public/velk_ime_helper.h"
#include "sdk/public/velk_sdk.h"
#include "sdk/public/velk_services_types.h"
#include "sdk/public/velk_text_input.h"

namespace {

using velk::sandbox::EmitLine;

const std::vector<int32_t> kEventIds = {
    velk::kVelkEventTextInputShowTextInputWindowResult,
    velk::kVelkEventIMEHelperTextInputSelectedResult};

class TextInputEvents : public velk::sandbox::ScriptedEvents {
 protected:
  void Describe(int32_t id, velk::EventBase* event,
                Json::Value* line) override {
    // The test compares the text itself; the game writes it as the player
    // would see it.
    if (id == velk::kVelkEventIMEHelperTextInputSelectedResult) {
      (*line)["content"] =
          static_cast<velk::velk_event::VelkIMEHelperTextInputSelectedResult*>(
              event)
              ->content.c_str();
      return;
    }
    auto* typed = static_cast<velk::velk_event::VelkTextInputResult*>(event);
    (*line)["content"] = typed->content.c_str();
  }
};

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection,
      xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)),
                      name),
      nullptr);
  const xcb_atom_t atom =
      reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  free(reply);
  return atom;
}

// Waits for the server to have done everything asked so far.
void Sync(xcb_connection_t* connection) {
  free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection),
                                 nullptr));
}

class Player {
 public:
  Player() : helper_(VelkFactory()->VelkTextInputHelper()) {}
  ~Player() {
    if (connection_ != nullptr) xcb_disconnect(connection_);
  }

  bool Play(const Json::Value& call) {
    const std::string op = call["op"].asString();
    Json::Value line;
    line["op"] = op;
    if (op == "window") {
      line["ok"] = MakeWindow(call["active"].asBool(), call["named"].asBool());
      line["window"] = window_;
    } else if (op == "show") {
      velk::VelkTextInputWindowOption options;
      options.show_password_input = call["password"].asBool();
      options.caption_text = call["caption"].asCString();
      options.content_placeholder = call["placeholder"].asCString();
      line["result"] = static_cast<int>(helper_->ShowTextInputWindow(options));
    } else if (op == "ime") {
      velk::VelkWindowPosition position;
      position.position_left = call["left"].asUInt();
      position.position_top = call["top"].asUInt();
      line["result"] = static_cast<int>(
          VelkFactory()
              ->VelkIMETextInputHelper()
              ->EnableIMEHelperTextInputWindow(true, position));
    } else if (op == "type") {
      line["ok"] = Type(call["keys"].asString());
    } else if (op == "content") {
      velk::VelkString content;
      helper_->GetTextInputContent(&content);
      line["size"] = content.size();
    } else {
      line["error"] = "unknown op";
      EmitLine(line);
      return false;
    }
    EmitLine(line);
    return true;
  }

 private:
  bool Type(const std::string& keys) {
    if (connection_ == nullptr || window_ == 0) return false;
    for (char c : keys) {
      const uint32_t keysym = c == '\n' ? velk::testing::kKeysymReturn
                                        : static_cast<unsigned char>(c);
      if (!velk::testing::TypeKey(connection_, root_, window_, keysym)) {
        return false;
      }
    }
    return true;
  }

  bool MakeWindow(bool active, bool named) {
    int screen_number = 0;
    connection_ = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(connection_) != 0) return false;
    xcb_screen_iterator_t screens =
        xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < screen_number; ++i) xcb_screen_next(&screens);
    xcb_screen_t* screen = screens.data;
    root_ = screen->root;
    window_ = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root,
                      0, 0, 640, 480, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    const uint32_t pid = static_cast<uint32_t>(getpid());
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_,
                        Atom(connection_, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32,
                        1, &pid);
    xcb_map_window(connection_, window_);
    Sync(connection_);
    if (named) {
      setenv("VELK_GAME_X11_WINDOW", std::to_string(window_).c_str(), 1);
      return true;
    }
    xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_PARENT, window_,
                        XCB_CURRENT_TIME);
    if (active) {
      xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, screen->root,
                          Atom(connection_, "_NET_ACTIVE_WINDOW"),
                          XCB_ATOM_WINDOW, 32, 1, &window_);
    }
    Sync(connection_);
    return true;
  }

  velk::IVelkTextInputHelper* helper_;
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t window_ = 0;
  xcb_window_t root_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  TextInputEvents events;
  return velk::sandbox::RunScriptedGame(argc, argv, &events, kEventIds, [] {
    auto player = std::make_shared<Player>();
    return [player](const Json::Value& call) { return player->Play(call); };
  });
}
