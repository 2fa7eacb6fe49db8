#include "installer/kit/folder_chooser.h"

#include <deque>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "installer/kit/journal.h"
#include "installer/kit/kit_settings.h"

namespace setup::kit {
namespace {

struct Script {
  std::mutex mutex;  // guards everything below
  bool loaded = false;
  std::deque<std::optional<std::string>> answers;  // nothing: cancel
};

Script& TheScript() {
  static Script* script = new Script;
  return *script;
}

void LoadLocked(Script& script, const std::string& path) {
  script.loaded = true;
  script.answers.clear();
  if (path.empty()) return;
  try {
    std::ifstream in(path, std::ios::binary);
    nlohmann::json document = nlohmann::json::parse(in);
    if (!document.contains("folder_choosers")) return;
    for (const auto& entry : document.at("folder_choosers")) {
      if (entry.value("cancel", false)) {
        script.answers.emplace_back();
      } else {
        script.answers.emplace_back(entry.at("folder").get<std::string>());
      }
    }
  } catch (const std::exception& e) {
    script.answers.clear();
    Journal::Get().Record("UiScriptRefused",
                          {{"path", path}, {"why", e.what()}});
  }
}

}  // namespace

std::optional<std::string> ShowFolderChooser(const std::string& title,
                                             uint64_t owner, uint32_t flags,
                                             const std::string& initial) {
  std::optional<std::string> answer;
  {
    Script& script = TheScript();
    std::lock_guard<std::mutex> lock(script.mutex);
    if (!script.loaded) LoadLocked(script, Settings().ui_script);
    if (!script.answers.empty()) {
      answer = script.answers.front();
      script.answers.pop_front();
    }
  }
  nlohmann::json fields = {{"title", title},
                           {"owner", owner},
                           {"flags", flags},
                           {"initial", initial},
                           {"cancelled", !answer.has_value()}};
  if (answer) fields["folder"] = *answer;
  Journal::Get().Record("FolderChooser", std::move(fields));
  return answer;
}

void LoadFolderChooserScript(const std::string& path) {
  Script& script = TheScript();
  std::lock_guard<std::mutex> lock(script.mutex);
  LoadLocked(script, path);
}

}  // namespace setup::kit
