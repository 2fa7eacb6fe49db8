// The version of the platform's client launcher, read from the launcher's data
// file in the game's installation folder ("PLCH/launchset.xml"). It goes into
// the backend service parameters; "0.0.0.0" stands in when it cannot be read.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_MEDIATOR_LAUNCHER_DATA_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_MEDIATOR_LAUNCHER_DATA_H_

#include <cstddef>
#include <string>

namespace velk {

inline constexpr char kDefaultLauncherVersion[] = "0.0.0.0";
// A launcher file is a few hundred bytes; a larger one is not a launcher file.
inline constexpr size_t kMaxLauncherFileBytes = 1024 * 1024;

// Reads the version out of the bytes of a launcher file: the element
// versionupdatedata/clientconf/versiondata/version, matched after the whole
// text is lower-cased. Appends it to `out` and answers true; logs the missing
// step and answers false otherwise. Any thread; keeps no state.
bool ParseLauncherVersion(std::string content, std::string* out);

// Reads "<game_install_path>/PLCH/launchset.xml". On any failure `out`
// becomes "0.0.0.0" and the reason is logged; the caller never sees one. An
// empty `game_install_path` reads no file.
void ReadLauncherVersion(const std::string& game_install_path,
                         std::string* out);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_MEDIATOR_LAUNCHER_DATA_H_
