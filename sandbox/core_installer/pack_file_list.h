// The pack list that setup_make_packs writes beside the packs it makes
// from an author's folder, and that the stand-in core library installs by: a
// UTF-8 text whose first line is "setup-pack-list 1" and whose every further
// line describes one pack, four fields separated by tabs:
//   SIZE <tab> MD5 <tab> PACK <tab> PATH
// SIZE the pack's length in bytes (decimal), MD5 its MD5 text (32 upper-case
// hexadecimal digits), PACK the pack's file name beside the list, PATH where
// its bytes go below the install folder ("/" between folders, "\" read as
// "/"). Lines end in "\n" or "\r\n"; an empty last line is allowed.
#ifndef VELK_SANDBOX_CORE_INSTALLER_PACK_FILE_LIST_H_
#define VELK_SANDBOX_CORE_INSTALLER_PACK_FILE_LIST_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core_installer {

inline constexpr char kPackFileListName[] = "packs.list";
inline constexpr char kPackFileListHeader[] = "setup-pack-list 1";

struct PackFile {
  uint64_t size = 0;
  std::string md5;   // 32 upper-case hexadecimal digits
  std::string pack;  // a plain file name: no folder, not "." or ".."
  std::string path;  // relative, "/"-separated, no "." or ".." or empty part
};

// The list's entries, or nothing with `*error` (when given) naming the line
// and what is wrong with it. A pack named twice, two packs for one path, or
// a path listed as a file and as a folder of another refuse the list: an
// install could not be true to both.
std::optional<std::vector<PackFile>> ParsePackFileList(std::string_view text,
                                                       std::string* error);

}  // namespace core_installer

#endif  // VELK_SANDBOX_CORE_INSTALLER_PACK_FILE_LIST_H_
