/*
 * Answers a folder chooser from a queue of scripted answers or, where no script is in force, from
 * a desktop dialog, and journals the outcome. The queue is filled from the settings' script at the
 * first chooser, or earlier by LoadFolderChooserScript, and each chooser takes one answer off its
 * front. The mutex covers the queue and its flags but is not held while a dialog is up.
 */
#include "installer/kit/folder_chooser.h"

#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>

#include "installer/kit/dialogs.h"
#include "installer/kit/journal.h"
#include "installer/kit/kit_settings.h"
#include "installer/kit/ui_script.h"

namespace setup::kit {
namespace {

struct Script {
  std::mutex mutex;  // guards everything below
  bool loaded = false;
  bool by_test = false;  // loaded by the tests' call: the script answers
  std::deque<std::optional<std::string>> answers;  // nothing: cancel
};

Script& TheScript() {
  static Script* script = new Script;
  return *script;
}

// The caller holds the mutex. `loaded` is set even if reading fails, so a bad script is not tried
// again at the next chooser.
void LoadLocked(Script& script, const std::string& path) {
  script.loaded = true;
  script.answers.clear();
  if (!ReadUiScriptEntries(path, "folder_choosers", false,
                           [&script](const nlohmann::json& entry) {
                             if (entry.value("cancel", false)) {
                               // An empty optional is a scripted cancel and still takes up one
                               // turn in the queue.
                               script.answers.emplace_back();
                             } else {
                               script.answers.emplace_back(
                                   entry.at("folder").get<std::string>());
                             }
                           }))
    script.answers.clear();
}

// Whether a person answers what no script does: only without a script,
// neither the settings' nor one a test loaded.
bool UserAnswers() {
  // Takes the mutex itself, so it must not be called with the mutex held: std::mutex is not
  // recursive.
  Script& script = TheScript();
  std::lock_guard<std::mutex> lock(script.mutex);
  return !script.by_test && Settings().ui_script.empty();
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
  // Without a script the user chooses, on a desktop.
  bool shown = false;
  // A scripted cancel also leaves `answer` empty, but then a script exists and UserAnswers is
  // false, so it does not open a dialog.
  if (!answer && UserAnswers()) {
    if (auto chosen = DesktopFolderChooser(title, initial, flags)) {
      answer = *chosen;
      shown = true;
    }
  }
  nlohmann::json fields = {{"title", title},
                           {"owner", owner},
                           {"flags", flags},
                           {"initial", initial},
                           {"cancelled", !answer.has_value()}};
  if (answer) fields["folder"] = *answer;
  if (shown) fields["on_desktop"] = true;
  Journal::Get().Record("FolderChooser", std::move(fields));
  return answer;
}

void LoadFolderChooserScript(const std::string& path) {
  Script& script = TheScript();
  std::lock_guard<std::mutex> lock(script.mutex);
  LoadLocked(script, path);
  // Stays set for the rest of the process, even for an empty path: choosers beyond the loaded
  // answers are then cancelled.
  script.by_test = true;
}

}  // namespace setup::kit
