/*
 * Steps through a program's arguments with one cursor, next_. Next takes an argument and splits
 * off an inline value; Text, Number or Flag then reads the value, Text moving the cursor on when
 * none was inline. A reader therefore belongs after a Next that answered true, once per option.
 */
#include "sandbox/options/command_line.h"

#include <charconv>

namespace velk::sandbox {

CommandLine::CommandLine(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) args_.emplace_back(argv[i]);
}

bool CommandLine::Next() {
  if (next_ >= args_.size()) return false;
  arg_ = args_[next_++];
  if (arg_ == "--") {
    rest_.assign(args_.begin() + static_cast<std::ptrdiff_t>(next_),
                 args_.end());
    next_ = args_.size();
    return false;
  }
  has_inline_ = false;
  inline_value_.clear();
  name_ = arg_;
  // Only the first "=" of an argument that starts with "--" splits it: "--t=a=b" is "--t" with
  // "a=b", while a bare "a=b" stays whole.
  if (size_t eq = arg_.find('='); arg_.starts_with("--") && eq != arg_.npos) {
    name_ = arg_.substr(0, eq);
    inline_value_ = arg_.substr(eq + 1);
    has_inline_ = true;
  }
  return true;
}

bool CommandLine::Text(std::string* value) {
  if (has_inline_) {
    *value = inline_value_;
    return true;
  }
  if (next_ >= args_.size()) {
    error_ = name_ + " needs a value";
    return false;
  }
  *value = args_[next_++];
  return true;
}

bool CommandLine::Number(uint64_t low, uint64_t high, uint64_t* value) {
  std::string text;
  if (!Text(&text)) return false;
  uint64_t parsed = 0;
  const char* end = text.data() + text.size();
  auto [stop, ec] = std::from_chars(text.data(), end, parsed);
  // An overflow shows in ec, and text such as "5x" in stop falling short of end.
  if (text.empty() || ec != std::errc() || stop != end || parsed < low ||
      parsed > high) {
    error_ = name_ + " must be " + std::to_string(low) + " to " +
             std::to_string(high) + ", not \"" + text + "\"";
    return false;
  }
  *value = parsed;
  return true;
}

bool CommandLine::Flag() {
  if (has_inline_) {
    error_ = name_ + " takes no value, not \"" + inline_value_ + "\"";
    return false;
  }
  return true;
}

bool CommandLine::Unknown() {
  error_ = "unknown argument " + arg_ + " (see --help)";
  return false;
}

}  // namespace velk::sandbox
