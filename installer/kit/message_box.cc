#include "installer/kit/message_box.h"

#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>

#include "installer/kit/dialogs.h"
#include "installer/kit/journal.h"
#include "installer/kit/kit_settings.h"
#include "installer/kit/ui_script.h"

namespace setup::kit {
namespace {

struct ScriptedAnswer {
  std::string text_holds;  // empty: any box
  int answer;
};

struct Script {
  std::mutex mutex;  // guards everything below
  bool loaded = false;
  bool by_test = false;  // loaded by the tests' call: the script answers
  std::deque<ScriptedAnswer> answers;
};

Script& TheScript() {
  static Script* script = new Script;
  return *script;
}

// The script is a JSON object {"message_boxes": [{"text_holds": "...",
// "answer": 6}, ...]}.
void LoadLocked(Script& script, const std::string& path) {
  script.loaded = true;
  script.answers.clear();
  if (!ReadUiScriptEntries(
          path, "message_boxes", true, [&script](const nlohmann::json& entry) {
            script.answers.push_back({entry.value("text_holds", std::string()),
                                      entry.at("answer").get<int>()});
          }))
    script.answers.clear();
}

int DefaultAnswer(uint32_t style) {
  bool second = (style & kBoxDefaultSecond) != 0;
  switch (style & 0xF) {
    case kBoxOkCancel:
      return second ? kAnswerCancel : kAnswerOk;
    case kBoxYesNo:
      return second ? kAnswerNo : kAnswerYes;
  }
  return kAnswerOk;
}

const char* IconName(uint32_t style) {
  switch (style & 0xF0) {
    case kBoxIconError:
      return "error";
    case kBoxIconQuestion:
      return "question";
    case kBoxIconInformation:
      return "information";
  }
  return "none";
}

const char* ButtonsName(uint32_t style) {
  switch (style & 0xF) {
    case kBoxOkCancel:
      return "ok_cancel";
    case kBoxYesNo:
      return "yes_no";
  }
  return "ok";
}

// Whether a person answers what no script does: only without a script,
// neither the settings' nor one a test loaded.
bool UserAnswers() {
  Script& script = TheScript();
  std::lock_guard<std::mutex> lock(script.mutex);
  return !script.by_test && Settings().ui_script.empty();
}

}  // namespace

int ShowMessageBox(const std::string& text, const std::string& title,
                   uint32_t style) {
  int answer = DefaultAnswer(style);
  bool scripted = false;
  {
    Script& script = TheScript();
    std::lock_guard<std::mutex> lock(script.mutex);
    if (!script.loaded) LoadLocked(script, Settings().ui_script);
    if (!script.answers.empty() &&
        text.find(script.answers.front().text_holds) != std::string::npos) {
      answer = script.answers.front().answer;
      script.answers.pop_front();
      scripted = true;
    }
  }
  // Without a script the user answers, on a desktop; a script answers
  // alone, so a run it drives never waits for a person.
  bool shown = false;
  if (!scripted && UserAnswers()) {
    if (std::optional<int> pressed = DesktopMessageBox(text, title, style)) {
      answer = *pressed;
      shown = true;
    }
  }
  nlohmann::json fields = {{"text", text},
                           {"title", title},
                           {"icon", IconName(style)},
                           {"buttons", ButtonsName(style)},
                           {"answer", answer},
                           {"scripted", scripted}};
  if (shown) fields["on_desktop"] = true;
  Journal::Get().Record("MessageBox", std::move(fields));
  return answer;
}

void LoadUiScript(const std::string& path) {
  Script& script = TheScript();
  std::lock_guard<std::mutex> lock(script.mutex);
  LoadLocked(script, path);
  script.by_test = true;
}

}  // namespace setup::kit
