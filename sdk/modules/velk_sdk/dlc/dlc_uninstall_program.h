// The program a DLC names to run after its removal: "uninstall_post_event" of
// section "UnInstallConfig" in the DLC folder's "install-config.ini". The file
// lies in a folder the DLC's download filled, so its value is checked before
// anything runs: it must stay inside the folder and name a regular file.
#ifndef VELK_SDK_MODULES_VELK_SDK_DLC_DLC_UNINSTALL_PROGRAM_H_
#define VELK_SDK_MODULES_VELK_SDK_DLC_DLC_UNINSTALL_PROGRAM_H_

#include <filesystem>
#include <string>

namespace velk {

inline constexpr int kDefaultUninstallProgramTimeoutMs = 60000;

// The time limit of the program: VELK_DLC_UNINSTALL_TIMEOUT_MS, else 60 s.
int UninstallProgramTimeoutMs();

// The program that `dlc_folder` names, checked; an empty path when it names
// none. False (reason in `*error`) when the value leaves the folder, is
// absolute, or names no regular file.
bool ResolveUninstallProgram(const std::filesystem::path& dlc_folder,
                             std::filesystem::path* program,
                             std::string* error);

// Runs the program that `dlc_folder` names, if any, without a shell,
// arguments or our standard streams, and waits at most `timeout_ms` for its
// end; a program still running then is killed. True when there is no program
// or it ended in time, whatever its exit code. Runs on the caller's thread.
bool RunUninstallProgram(const std::filesystem::path& dlc_folder,
                         int timeout_ms);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_DLC_DLC_UNINSTALL_PROGRAM_H_
