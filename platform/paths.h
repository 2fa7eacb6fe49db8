// Where things live on this machine: the module and executable folders and the
// user's data folders, as the Windows notions map here.
#ifndef VELK_PLATFORM_PATHS_H_
#define VELK_PLATFORM_PATHS_H_

#include <string>

namespace velk::platform {

// Full path of the running executable (/proc/self/exe); empty when unknown.
std::string ExecutablePath();

// Folder of the running executable, without a trailing separator.
std::string ExecutableDir();

// Full path of the shared library (or executable) that contains `address`.
std::string ModulePathOf(const void* address);

// Folder of the module that contains `address`, without a trailing separator.
std::string ModuleDirOf(const void* address);

// $TMPDIR, else /tmp; never with a trailing separator.
std::string TempDir();

// The user's local application data: $XDG_DATA_HOME, else ~/.local/share.
std::string LocalAppDataDir();

// The user's roaming application data: $XDG_CONFIG_HOME, else ~/.config.
std::string RoamingAppDataDir();

// Where the user's programs keep their state, logs among it:
// $XDG_STATE_HOME, else ~/.local/state.
std::string UserStateDir();

// The file name of a module: "libNAME.so" for a module NAME.
std::string ModuleFileName(const std::string& name);

// Reads a `\` in outside input as a separator too.
std::string NormalizeSeparators(std::string path);

// A wide (UTF-16) path as this system names files: UTF-8, with `\` read as a
// separator. An unpaired surrogate becomes U+FFFD.
std::string WidePathToNative(const std::u16string& path);

// The folder part of `path` (everything before the last separator).
std::string DirName(const std::string& path);

// The last component of `path`.
std::string BaseName(const std::string& path);

}  // namespace velk::platform

#endif  // VELK_PLATFORM_PATHS_H_
