/*
 * Turns the text of a pack list into PackFile entries, or refuses the whole list at the first
 * fault it meets. The text is cut into lines and each line into fields; small checks judge each
 * field by itself, and two sets holding the packs and paths taken so far then catch clashes
 * between lines. The checks work on text only: no file is opened, and nothing is kept from one
 * call to the next.
 */
#include "sandbox/core_installer/pack_file_list.h"

#include <set>

namespace core_installer {
namespace {

constexpr size_t kMd5Length = 32;
// Longer than any path a file system takes: a bound, not a limit of use.
constexpr size_t kLongestPath = 4096;

// Empty parts are kept, so there is one part more than there are separators: "a//b" at '/' gives
// "a", "" and "b", and empty text gives one empty part. The parts are views into the caller's text
// and must not outlive it.
std::vector<std::string_view> Split(std::string_view line, char at) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t end; (end = line.find(at, start)) != std::string_view::npos;
       start = end + 1)
    parts.push_back(line.substr(start, end - start));
  parts.push_back(line.substr(start));
  return parts;
}

std::optional<uint64_t> Decimal(std::string_view text) {
  // The largest 19-digit number, 9999999999999999999, is below the 64-bit limit of
  // 18446744073709551615, so the loop cannot overflow; 20 digits could. Leading zeros count toward
  // the 19.
  if (text.empty() || text.size() > 19) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

bool IsMd5Text(std::string_view text) {
  if (text.size() != kMd5Length) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

bool HasControl(std::string_view text) {
  for (char c : text) {
    // Without the cast, where char is signed, the bytes of non-ASCII UTF-8 text would be negative
    // and count as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  }
  return false;
}

bool IsPlainPart(std::string_view part) {
  return !part.empty() && part != "." && part != ".." && !HasControl(part);
}

// The path with "\" read as "/", or nothing when it could leave the install
// folder or names no file.
std::optional<std::string> RelativePath(std::string_view text) {
  if (text.empty() || text.size() > kLongestPath) return std::nullopt;
  std::string path(text);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  for (std::string_view part : Split(path, '/')) {
    // An empty part also refuses absolute paths and trailing slashes: "/etc/x" splits into "",
    // "etc" and "x".
    if (!IsPlainPart(part)) return std::nullopt;
  }
  return path;
}

// A listed path that is a folder of `path` or has `path` as a folder:
// both cannot be installed, one as a file and one below it. Empty: none.
std::string FileAndFolder(const std::set<std::string>& paths,
                          const std::string& path) {
  // Looks up each folder above the path: for "a/b/c" first "a", then "a/b".
  for (size_t slash = path.find('/'); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    if (paths.count(path.substr(0, slash)) != 0) return path.substr(0, slash);
  }
  const std::string folder = path + "/";
  // The set is sorted, so the first entry not before "a/b/" lies below that folder if any entry
  // does. A search from "a/b" could stop at "a/b-c", as '-' sorts before '/', and miss "a/b/c".
  auto below = paths.lower_bound(folder);
  if (below != paths.end() && below->compare(0, folder.size(), folder) == 0)
    return path;
  return {};
}

}  // namespace

std::optional<std::vector<PackFile>> ParsePackFileList(std::string_view text,
                                                       std::string* error) {
  auto fail =
      [error](size_t line,
              const std::string& what) -> std::optional<std::vector<PackFile>> {
    if (error != nullptr) *error = "line " + std::to_string(line) + ": " + what;
    return std::nullopt;
  };
  std::vector<std::string_view> lines = Split(text, '\n');
  // A final "\n" leaves one empty part behind. Just one is dropped, so a second blank line fails
  // the field count.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  for (std::string_view& line : lines) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  if (lines.empty() || lines[0] != kPackFileListHeader)
    return fail(1, std::string("the list must begin with \"") +
                       kPackFileListHeader + "\"");
  std::vector<PackFile> files;
  std::set<std::string> packs, paths;
  // The header is lines[0], so lines[i] is line i + 1 in messages. A list with the header alone
  // gives an empty vector, not a failure.
  for (size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::string_view> fields = Split(lines[i], '\t');
    if (fields.size() != 4)
      return fail(i + 1, "four fields separated by tabs are needed");
    PackFile file;
    std::optional<uint64_t> size = Decimal(fields[0]);
    if (!size) return fail(i + 1, "the size is no decimal number");
    file.size = *size;
    if (!IsMd5Text(fields[1]))
      return fail(i + 1,
                  "the MD5 text must be 32 upper-case hexadecimal "
                  "digits");
    file.md5 = std::string(fields[1]);
    if (!IsPlainPart(fields[2]) ||
        fields[2].find_first_of("/\\") != std::string_view::npos)
      return fail(i + 1, "the pack must be a plain file name");
    file.pack = std::string(fields[2]);
    std::optional<std::string> path = RelativePath(fields[3]);
    if (!path)
      return fail(i + 1, "the path must stay below the install folder");
    file.path = *path;
    if (!packs.insert(file.pack).second)
      return fail(i + 1, "the pack " + file.pack + " is listed twice");
    // An equal path is no folder of itself and passes here; the insert below catches it.
    if (std::string both = FileAndFolder(paths, file.path); !both.empty())
      return fail(i + 1,
                  "the path " + both + " is listed as a file and as a folder");
    if (!paths.insert(file.path).second)
      return fail(i + 1, "the path " + file.path + " is listed twice");
    files.push_back(std::move(file));
  }
  return files;
}

}  // namespace core_installer
