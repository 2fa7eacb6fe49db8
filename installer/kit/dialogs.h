// The kit's dialogs on a desktop: a message box and a folder chooser, each
// a window of the kit over the program's window, run until the user
// answers. Any thread; the calling thread waits.
#ifndef VELK_INSTALLER_KIT_DIALOGS_H_
#define VELK_INSTALLER_KIT_DIALOGS_H_

#include <cstdint>
#include <optional>
#include <string>

namespace setup::kit {

// The box of ShowMessageBox (text, title, icon and buttons of `style`,
// its default button focused); the answer of the button pressed. The close
// box and the escape key answer OK for an OK box, Cancel for an OK/Cancel
// box and nothing for a Yes/No box. None without a desktop.
std::optional<int> DesktopMessageBox(const std::string& text,
                                     const std::string& title, uint32_t style);

// A folder chooser titled `title` starting in `initial` (its nearest
// existing folder, else the home folder), as a file dialog is used: a click
// on a folder of the list chooses it and a double click goes into it; up and
// down move in the list, return goes into the chosen folder or, with none
// chosen, answers the folder shown; backspace and "上一级" go up; "确定"
// answers the folder shown, "取消" and the close box cancel. With the new
// dialog style (`flags` 0x40) the path can be typed (return goes there) and
// "新建文件夹" makes the folder typed, or a new one in the folder shown, and
// goes into it. None without a desktop; a cancel is an empty answer inside.
std::optional<std::optional<std::string>> DesktopFolderChooser(
    const std::string& title, const std::string& initial, uint32_t flags = 0);

}  // namespace setup::kit

#endif  // VELK_INSTALLER_KIT_DIALOGS_H_
