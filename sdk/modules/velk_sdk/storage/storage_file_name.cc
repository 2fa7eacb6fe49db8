/*
 * Brings a game's file name into one form and judges names by their text alone, without touching
 * the disk. One template serves narrow and wide strings. Normalizing keeps ".." and "." parts, so
 * the checks are needed as well; they accept both separators and work on a name before or after it
 * is normalized.
 */
#include "sdk/modules/velk_sdk/storage/storage_file_name.h"

#include <algorithm>
#include <string_view>

namespace velk {
namespace {

template <typename Text>
Text Normalize(Text name) {
  using Char = typename Text::value_type;
  const Char kBackslash = static_cast<Char>('\\');
  std::replace(name.begin(), name.end(), static_cast<Char>('/'), kBackslash);
  Text collapsed;
  collapsed.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    collapsed.push_back(name[i]);
    // Pairs are found in the input, not in what was already written, so four backslashes become
    // two and not one.
    if (name[i] == kBackslash && i + 1 < name.size() &&
        name[i + 1] == kBackslash) {
      ++i;
    }
  }
  size_t first = collapsed.find_first_not_of(kBackslash);
  // A name of separators alone has nothing to keep, and substr would throw for npos.
  return first == Text::npos ? Text() : collapsed.substr(first);
}

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool IsDriveLetter(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

// True when some part of `name` between separators is `part`.
bool HasPart(const std::u16string& name, std::u16string_view part) {
  size_t start = 0;
  // The "<=" also visits the empty part behind a closing separator; compare accepts a position
  // equal to the size.
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    if (name.compare(start, end - start, part) == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::string NormalizeStorageFileName(const std::string& name) {
  return Normalize(name);
}

std::u16string NormalizeStorageFileNameW(const std::u16string& name) {
  return Normalize(name);
}

bool IsStorageNameInsideFolder(const std::u16string& name) {
  if (!name.empty() && IsSeparator(name[0])) return false;
  // Also refuses "c:x", which has no separator after the drive.
  if (name.size() >= 2 && IsDriveLetter(name[0]) && name[1] == u':') {
    return false;
  }
  return !HasPart(name, u"..");
}

bool IsStorageNameOfAFile(const std::u16string& name) {
  size_t separator = name.find_last_of(u"\\/");
  std::u16string_view last(name);
  if (separator != std::u16string::npos) last.remove_prefix(separator + 1);
  return !last.empty() && last != u".";
}

bool IsStorageNameWithoutDotPart(const std::u16string& name) {
  return !HasPart(name, u".");
}

}  // namespace velk
