#include "installer/kit/message_box.h"

#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>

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
  Journal::Get().Record("MessageBox", {{"text", text},
                                       {"title", title},
                                       {"icon", IconName(style)},
                                       {"buttons", ButtonsName(style)},
                                       {"answer", answer},
                                       {"scripted", scripted}});
  return answer;
}

void LoadUiScript(const std::string& path) {
  Script& script = TheScript();
  std::lock_guard<std::mutex> lock(script.mutex);
  LoadLocked(script, path);
}

}  // namespace setup::kit
