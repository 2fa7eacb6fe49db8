// The pieces of the remote storage that need no remote storage: the older
// INI description "files_description.conf", the server names of save files,
// how a local and a server version decide a status, and the player file of
// a fixed save folder.
#ifndef VELK_SDK_MODULES_VELK_SDK_STORAGE_VELK_REMOTE_STORAGE_CONF_H_
#define VELK_SDK_MODULES_VELK_SDK_STORAGE_VELK_REMOTE_STORAGE_CONF_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "sdk/modules/velk_sdk/storage/storage_file_description.h"

namespace velk {

inline constexpr char16_t kDescriptionConfName[] = u"files_description.conf";
inline constexpr char kDescriptionConfNameUtf8[] = "files_description.conf";
// The server folder that holds one label file per finished upload.
inline constexpr char kStorageLabelFolder[] = "velk_storage_sign_folder";

// Every key of a section reads as "0" when missing and is cut to this many
// UTF-16 code units, as a 260-unit profile buffer would.
inline constexpr size_t kDescriptionConfValueUnits = 259;

// Adds one record per section of `text` to `map` (replacing a record of the
// same name) with the seven keys "size", "version", "md5", "modify",
// "remove", "noupload" and "timestamp". False, and `map` as it was, for a
// text the INI reader refuses.
bool ParseDescriptionConf(std::string_view text,
                          StorageFileDescriptionMap* map);
// The same from a file; a missing file adds nothing and answers true.
bool LoadDescriptionConf(const std::u16string& path,
                         StorageFileDescriptionMap* map);
// Writes the seven keys of every record of `map`, in map order, into the
// file's sections of those names; other sections stay. The file is replaced
// whole through a temporary file, so a failed write leaves the old one.
// False for an unreadable or malformed file (then untouched) or a name or
// value that INI cannot carry.
bool SaveDescriptionConf(const std::u16string& path,
                         const StorageFileDescriptionMap& map);
// Replaces the file with exactly the records of `map` (no other section
// stays), in one rename, as SaveDescriptionConf does.
bool ReplaceDescriptionConf(const std::u16string& path,
                            const StorageFileDescriptionMap& map);

// The server form of a relative name, UTF-8: normalised (as the description
// map's keys are); then, when a backslash is left, "#" becomes "#$" and "\"
// becomes "#".
std::string EncodeServerName(const std::u16string& name);

// The version part of a server file name "VERSION_NAME": the text before
// the first "_"; empty without one.
std::string ServerVersionOfName(const std::string& name);

// Two version texts name the same version: equal as numbers when both are
// decimal digits ("07" and "7"), else equal byte by byte.
bool SameStorageVersion(const std::string& a, const std::string& b);

// What a status check answers from the versions. `files_status` is the
// local files' status; `fixed_user` the player of the fixed save folder (0
// when unknown); `work_open` whether the save space work is open and
// `content_unchanged` its local-content test.
struct VersionCompareInput {
  std::string local_version;
  std::string server_version;
  int32_t files_status = 0;
  bool use_fixed_path = false;
  uint64_t fixed_user = 0;
  uint64_t current_user = 0;
  bool work_open = false;
  bool content_unchanged = false;
};
int32_t DecideVersionStatus(const VersionCompareInput& in);

// The fixed save folder's player file: {"user_id":"N"} and a line feed.
std::string FixedContentUserText(uint64_t user_id);
// The player a file's text names; false for a text that is no such object
// or whose id is not an unsigned decimal.
bool ParseFixedContentUser(std::string_view text, uint64_t* user_id);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_STORAGE_VELK_REMOTE_STORAGE_CONF_H_
