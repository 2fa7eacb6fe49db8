// velk_browser_test_game: a game of the browser windows on the public headers
// only, a scripted game (sandbox/platform_client/scripted_game.h). Its calls:
//   create            url, width, height, user_data: a new window, handle N
//   reload            handle, url
//   listen            handle, name
//   unlisten          handle: every name
//   url               handle: the current URL
//   release           handle
//   navigate          url: the platform opens it itself
// Events 15001 to 15004 are written as they come; "wait" waits for them.
#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

#include "sandbox/platform_client/scripted_game.h"
#include "sdk/public/velk_browser.h"
#include "sdk/public/velk_sdk.h"

namespace {

using velk::sandbox::EmitLine;

const std::vector<int32_t> kEventIds = {
    velk::kVelkEventBrowserCreateResult,
    velk::kVelkEventBrowserReloadResult,
    velk::kVelkEventBrowserCloseResult,
    velk::kVelkEventBrowserJavascriptEvent,
};

class BrowserEvents : public velk::sandbox::ScriptedEvents {
 protected:
  // Adds the page event's name and value to its line. The cast is valid only after the id check,
  // because the id tells which type `event` points to.
  void Describe(int32_t id, velk::EventBase* event,
                Json::Value* line) override {
    if (id != velk::kVelkEventBrowserJavascriptEvent) return;
    auto* page = static_cast<velk::velk_event::JavascriptEventResult*>(event);
    (*line)["name"] = page->event_name.c_str();
    (*line)["value"] = page->event_value.c_str();
  }
};

// Carries out the script's calls, with a handle being an index into `browsers_`. Play returns
// false when a call cannot be tried: no helper, a bad handle or an unknown op. A refusal by the
// SDK is an ordinary result, written to the line with true returned, so a script can test
// refusals.
class Player {
 public:
  Player() : helper_(VelkFactory()->VelkBrowserHelper()) {}

  bool Play(const Json::Value& call) {
    const std::string op = call["op"].asString();
    Json::Value line;
    line["op"] = op;
    if (helper_ == nullptr) {
      line["error"] = "no browser helper";
      EmitLine(line);
      return false;
    }
    if (op == "create") {
      velk::VelkResult result = velk::kSuccess;
      velk::IVelkBrowser* browser = helper_->AsyncCreateBrowser(
          call["url"].asCString(), call["width"].asUInt(),
          call["height"].asUInt(), call["user_data"].asCString(),
          velk::CreateBrowserOptions(), &result);
      line["result"] = static_cast<int>(result);
      // A refused window takes no handle: accepted, refused, accepted gives handles 0 and 1.
      if (browser != nullptr) {
        line["handle"] = static_cast<int>(browsers_.size());
        browsers_.push_back(browser);
      }
      EmitLine(line);
      return true;
    }
    // Handled before the handle lookup, as it concerns no window of the game.
    if (op == "navigate") {
      line["result"] = static_cast<int>(
          helper_->NavigateWebPage(call["url"].asCString(), false));
      EmitLine(line);
      return true;
    }
    const Json::ArrayIndex handle = call["handle"].asUInt();
    // Covers handles never given out as well as windows already released.
    if (handle >= browsers_.size() || browsers_[handle] == nullptr) {
      line["error"] = "no such handle";
      EmitLine(line);
      return false;
    }
    velk::IVelkBrowser* browser = browsers_[handle];
    if (op == "reload") {
      line["ok"] = browser->ReloadWithUrl(call["url"].asCString());
    } else if (op == "listen") {
      line["ok"] =
          browser->AddJavascriptEventListener(call["name"].asCString());
    } else if (op == "unlisten") {
      line["ok"] = browser->RemoveAllJavascriptEventListener();
    } else if (op == "url") {
      velk::VelkString url;
      line["ok"] = browser->GetCurrentUrl(&url);
      line["url"] = url.c_str();
    } else if (op == "release") {
      browser->Release();
      // The slot stays, as null, so the handles of later windows do not shift and this one cannot
      // be used again.
      browsers_[handle] = nullptr;
    } else {
      line["error"] = "unknown op";
      EmitLine(line);
      return false;
    }
    EmitLine(line);
    return true;
  }

 private:
  velk::IVelkBrowserHelper* helper_;
  std::vector<velk::IVelkBrowser*> browsers_;
};

}  // namespace

int main(int argc, char** argv) {
  BrowserEvents events;
  // The player is made when RunScriptedGame calls the outer lambda, not before, since its
  // constructor already asks VelkFactory for the helper. The inner lambda shares ownership, so the
  // windows' handles last from call to call.
  return velk::sandbox::RunScriptedGame(argc, argv, &events, kEventIds, [] {
    auto player = std::make_shared<Player>();
    return [player](const Json::Value& call) { return player->Play(call); };
  });
}
