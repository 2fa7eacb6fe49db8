// A reader for INI files with the lookup rules of the system's profile
// reader: case-blind section and key names, the first of two equal keys
// wins, surrounding blanks and one pair of quotes dropped, a default text for
// what is missing, values cut to the caller's buffer.
#ifndef VELK_SDK_COMMON_INI_FILE_H_
#define VELK_SDK_COMMON_INI_FILE_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk {

class IniFile {
 public:
  enum class LoadResult { kOk, kMissing, kUnreadable, kMalformed };

  // Reads and parses a file; error() tells why when the result is not kOk.
  LoadResult Load(const std::string& path);
  // Parses text; false (with error() set to the line and the reason) for
  // binary content, an unterminated "[section" or a line "=value".
  bool Parse(std::string_view text);

  const std::string& error() const { return error_; }

  // The value of `key` in `section`, or `default_text` when either is
  // missing; the answer is cut to `buffer_chars` - 1 characters.
  std::string GetString(std::string_view section, std::string_view key,
                        std::string_view default_text,
                        size_t buffer_chars) const;

  // The key names of `section` in file order (duplicates included), or
  // nothing when the section is missing.
  std::optional<std::vector<std::string>> GetKeyNames(
      std::string_view section) const;

  // The section names in file order; a name that comes again in another
  // case or later in the file is the same section and listed once.
  std::vector<std::string> GetSectionNames() const;

  // Sets `key` in `section` (both found case-blind) to `value`: the first key
  // of that name takes it, else the key is appended, to a new section at the
  // end when there is none. False, and nothing changed, for a text that the
  // file could not carry back: a line break or NUL anywhere, a "]" in the
  // section, a "=" in the key, an empty key, or blanks or quotes at either
  // end of a name or the value that reading would drop.
  bool SetString(std::string_view section, std::string_view key,
                 std::string_view value);

  // The file as text: every section in order, its lines "key=value" (a line
  // read without "=" stays bare), each line ending in a line feed. Comments
  // and lines before the first section are not kept.
  std::string ToText() const;

 private:
  struct Entry {
    std::string key;
    std::optional<std::string> value;  // None for a line without "=".
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
  };

  std::vector<Section> sections_;
  std::string error_;
};

}  // namespace velk

#endif  // VELK_SDK_COMMON_INI_FILE_H_
