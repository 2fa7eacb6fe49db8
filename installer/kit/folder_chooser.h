// The shell's folder browser: the UI script answers each chooser in turn
// with a folder or a cancel; a chooser the script does not answer is
// cancelled. Without a script, on a desktop, the chooser is a dialog of the
// kit that the user answers (see dialogs.h). Every chooser is journalled with
// its title, owner, flags, initial selection and answer.
#ifndef VELK_INSTALLER_KIT_FOLDER_CHOOSER_H_
#define VELK_INSTALLER_KIT_FOLDER_CHOOSER_H_

#include <cstdint>
#include <optional>
#include <string>

namespace setup::kit {

// Shows a folder browser titled `title` with `flags`, selecting `initial`
// once it is up; the chosen folder's path as the script gives it, or nothing
// when cancelled. Any thread.
std::optional<std::string> ShowFolderChooser(const std::string& title,
                                             uint64_t owner, uint32_t flags,
                                             const std::string& initial);

// Reloads the choosers' answers from the UI script at `path` (empty: none);
// the settings' script is read at the first chooser otherwise. The script's
// key is {"folder_choosers": [{"folder": "/x"}, {"cancel": true}]}. For
// tests: from then on no chooser is shown on a desktop.
void LoadFolderChooserScript(const std::string& path);

}  // namespace setup::kit

#endif  // VELK_INSTALLER_KIT_FOLDER_CHOOSER_H_
