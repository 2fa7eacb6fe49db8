// The UI script that answers the kit's boxes and choosers and presses its
// buttons: one JSON document whose keys each list the entries of one kind.
#ifndef VELK_INSTALLER_KIT_UI_SCRIPT_H_
#define VELK_INSTALLER_KIT_UI_SCRIPT_H_

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace setup::kit {

// Hands each entry of the script's list `key` to `take`, in order. An empty
// path reads nothing. A missing key is an error only when `required`. An
// unreadable script, or an entry `take` throws on, is journalled
// ("UiScriptRefused") and answers false; the caller drops what it took.
bool ReadUiScriptEntries(
    const std::string& path, const char* key, bool required,
    const std::function<void(const nlohmann::json&)>& take);

}  // namespace setup::kit

#endif  // VELK_INSTALLER_KIT_UI_SCRIPT_H_
