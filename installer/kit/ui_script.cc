#include "installer/kit/ui_script.h"

#include <fstream>

#include "installer/kit/journal.h"

namespace setup::kit {

bool ReadUiScriptEntries(
    const std::string& path, const char* key, bool required,
    const std::function<void(const nlohmann::json&)>& take) {
  if (path.empty()) return true;
  // Rather than failing the program, a bad script answers nothing and says
  // so in the journal.
  try {
    std::ifstream in(path, std::ios::binary);
    nlohmann::json document = nlohmann::json::parse(in);
    if (!required && !document.contains(key)) return true;
    for (const auto& entry : document.at(key)) take(entry);
    return true;
  } catch (const std::exception& e) {
    Journal::Get().Record("UiScriptRefused",
                          {{"path", path}, {"why", e.what()}});
    return false;
  }
}

}  // namespace setup::kit
