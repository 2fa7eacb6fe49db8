#include "sdk/common/ini_file.h"

#include <fmt/format.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace velk {
namespace {

// A configuration file is a few lines; anything this large is not one.
constexpr size_t kMaxFileBytes = 4 * 1024 * 1024;

// The result points into the caller's text. Having '\r' among the blanks lets lines that end in
// CRLF read like those that end in LF.
std::string_view Trim(std::string_view text) {
  const char* kBlanks = " \t\r\f\v";
  size_t begin = text.find_first_not_of(kBlanks);
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(kBlanks);
  return text.substr(begin, end - begin + 1);
}

std::string_view Unquote(std::string_view value) {
  // The size test keeps a lone quote character from counting as both its own opening and closing
  // quote.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// Folds ASCII letters only, independent of the locale; other bytes, UTF-8 included, must match
// exactly.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The size counts a terminating NUL, as for a C buffer: 6 keeps "abcde" of "abcdef". Zero is
// answered first because 0 - 1 would wrap around to a huge length.
std::string CutToBuffer(std::string_view text, size_t buffer_chars) {
  if (buffer_chars == 0) return {};
  return std::string(text.substr(0, std::min(text.size(), buffer_chars - 1)));
}

// What reading drops or splits on: a text that needs none of it comes back
// as it was written.
bool Carriable(std::string_view text, bool allow_empty) {
  if (text.empty()) return allow_empty;
  // The explicit length of 3 brings the NUL into the set; without it the literal would end there.
  if (text.find_first_of(std::string_view("\r\n\0", 3)) !=
      std::string_view::npos) {
    return false;
  }
  // Trim and Unquote can only shorten a text, so an equal size means that reading would drop
  // nothing.
  if (Trim(text).size() != text.size()) return false;
  return Unquote(text).size() == text.size();
}

}  // namespace

IniFile::LoadResult IniFile::Load(const std::string& path) {
  sections_.clear();
  error_.clear();
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (std::filesystem::is_directory(status)) {
    error_ = "is a folder";
    return LoadResult::kUnreadable;
  }
  // Most configuration files looked for are absent, and a stream's first
  // open in the process costs far more than the look that tells so.
  if (ec == std::errc::no_such_file_or_directory ||
      ec == std::errc::not_a_directory) {
    error_ = "no such file";
    return LoadResult::kMissing;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) {
    int code = errno;
    if (code == ENOENT || code == ENOTDIR) {
      error_ = "no such file";
      return LoadResult::kMissing;
    }
    error_ = std::system_category().message(code);
    return LoadResult::kUnreadable;
  }
  std::string text;
  char chunk[8192];
  while (in.read(chunk, sizeof(chunk)) || in.gcount() > 0) {
    text.append(chunk, static_cast<size_t>(in.gcount()));
    if (text.size() > kMaxFileBytes) {
      error_ = fmt::format("larger than {} bytes", kMaxFileBytes);
      return LoadResult::kMalformed;
    }
  }
  if (in.bad()) {
    error_ = "read failed";
    return LoadResult::kUnreadable;
  }
  return Parse(text) ? LoadResult::kOk : LoadResult::kMalformed;
}

bool IniFile::Parse(std::string_view text) {
  sections_.clear();
  error_.clear();
  // Left in place, a UTF-8 byte order mark would become part of the first line: a "[log]" there
  // would no longer start with '[' and its keys would be lost.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  if (text.find('\0') != std::string_view::npos) {
    error_ = "binary content (NUL byte)";
    sections_.clear();
    return false;
  }
  size_t line_number = 0;
  while (!text.empty()) {
    ++line_number;
    size_t end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    // The last line may have no line feed. Adding 1 to npos would give 0, and the loop would never
    // get past that line.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      size_t close = line.find(']');
      if (close == std::string_view::npos) {
        error_ =
            fmt::format("line {}: unterminated section header", line_number);
        sections_.clear();
        return false;
      }
      // Text after the first ']' is ignored. A name seen before still opens a block of its own.
      sections_.push_back({std::string(Trim(line.substr(1, close - 1))), {}});
      continue;
    }
    // Only the first '=' splits, so "a=b=c" gives key "a" and value "b=c". Without one, npos makes
    // the whole line the key.
    size_t equals = line.find('=');
    std::string_view key = Trim(line.substr(0, equals));
    if (key.empty()) {
      error_ = fmt::format("line {}: key name missing before '='", line_number);
      sections_.clear();
      return false;
    }
    // Lines before the first section belong to no section and are unused.
    if (sections_.empty()) continue;
    Entry entry{std::string(key), std::nullopt};
    if (equals != std::string_view::npos) {
      entry.value = std::string(Unquote(Trim(line.substr(equals + 1))));
    }
    sections_.back().entries.push_back(std::move(entry));
  }
  return true;
}

std::string IniFile::GetString(std::string_view section, std::string_view key,
                               std::string_view default_text,
                               size_t buffer_chars) const {
  for (const Section& s : sections_) {
    if (!EqualsIgnoringCase(s.name, section)) continue;
    for (const Entry& e : s.entries) {
      if (!EqualsIgnoringCase(e.key, key)) continue;
      // The first matching key ends the search even when it has no value; the default is then
      // returned, and later duplicates are not tried.
      return CutToBuffer(e.value ? *e.value : default_text, buffer_chars);
    }
  }
  return CutToBuffer(default_text, buffer_chars);
}

std::optional<std::vector<std::string>> IniFile::GetKeyNames(
    std::string_view section) const {
  std::optional<std::vector<std::string>> names;
  for (const Section& s : sections_) {
    if (!EqualsIgnoringCase(s.name, section)) continue;
    // Created at the first matching block, so a section without keys gives an empty list and a
    // missing one gives no list.
    if (!names) names.emplace();
    for (const Entry& e : s.entries) names->push_back(e.key);
  }
  return names;
}

std::vector<std::string> IniFile::GetSectionNames() const {
  std::vector<std::string> names;
  for (const Section& s : sections_) {
    bool seen = false;
    for (const std::string& name : names) {
      seen = seen || EqualsIgnoringCase(name, s.name);
    }
    if (!seen) names.push_back(s.name);
  }
  return names;
}

bool IniFile::SetString(std::string_view section, std::string_view key,
                        std::string_view value) {
  // The order matters: Carriable refuses empty names before front() is called on them. All tests
  // come before the first change, so a refusal leaves the content as it was.
  if (!Carriable(section, false) || section.find(']') != std::string::npos ||
      section.front() == ';' || section.front() == '#' ||
      !Carriable(key, false) || key.find('=') != std::string::npos ||
      key.front() == '[' || key.front() == ';' || key.front() == '#' ||
      !Carriable(value, true)) {
    return false;
  }
  Section* target = nullptr;
  for (Section& s : sections_) {
    if (!EqualsIgnoringCase(s.name, section)) continue;
    for (Entry& e : s.entries) {
      if (EqualsIgnoringCase(e.key, key)) {
        e.value = std::string(value);
        return true;
      }
    }
    // The search goes on after the first block of that name, because a later one may hold the key;
    // only if none does is the key appended here.
    if (target == nullptr) target = &s;
  }
  if (target == nullptr) {
    sections_.push_back({std::string(section), {}});
    // Taken after push_back, which may move the sections to new storage.
    target = &sections_.back();
  }
  target->entries.push_back({std::string(key), std::string(value)});
  return true;
}

std::string IniFile::ToText() const {
  std::string text;
  for (const Section& s : sections_) {
    text += '[';
    text += s.name;
    text += "]\n";
    for (const Entry& e : s.entries) {
      text += e.key;
      if (e.value) {
        text += '=';
        text += *e.value;
      }
      text += '\n';
    }
  }
  return text;
}

}  // namespace velk
