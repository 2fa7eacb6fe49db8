#include "sdk/common/log_line.h"

#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <vector>

#include "sdk/common/utf8_append.h"

namespace g3log {
namespace {

constexpr size_t kDefaultBufferChars = 20480;
// A wide text that does not fit this many characters is not a log line.
constexpr size_t kMaxWideChars = 1024 * 1024;

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() &&
        text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    velk::AppendUtf8(c, &out);
  }
  return out;
}

std::string WideToUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t c : text) velk::AppendUtf8(static_cast<char32_t>(c), &out);
  return out;
}

}  // namespace

namespace log_internal {

std::string LogArg(const std::u16string& text) { return Utf16ToUtf8(text); }
std::string LogArg(std::u16string_view text) { return Utf16ToUtf8(text); }
std::string LogArg(const char16_t* text) {
  return text ? Utf16ToUtf8(text) : std::string();
}
std::string LogArg(const std::wstring& text) { return WideToUtf8(text); }
std::string LogArg(const wchar_t* text) {
  return text ? WideToUtf8(text) : std::string();
}

}  // namespace log_internal

LogLine::LogLine(logger* logger, int level, const char* file, int line,
                 const char*)
    : logger_(logger), file_(file ? file : ""), line_(line), level_(level) {}

LogLine::~LogLine() {
  if (logger_ != nullptr) logger_->Write(*this);
}

LogLine& LogLine::Printf(size_t max_len, const char* format, ...) {
  buffer_.clear();
  if (format == nullptr) return *this;
  // Straight into the line's own buffer: its growth leaves the bytes as they
  // are, where a zero-filled scratch block of the first size cost more than
  // the formatting.
  buffer_.resize(max_len == 0 ? kDefaultBufferChars : max_len);
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int needed = std::vsnprintf(buffer_.data(), buffer_.size(), format, args);
  if (needed >= 0 && static_cast<size_t>(needed) >= buffer_.size()) {
    buffer_.resize(static_cast<size_t>(needed) + 1);
    needed = std::vsnprintf(buffer_.data(), buffer_.size(), format, again);
  }
  va_end(again);
  va_end(args);
  buffer_.resize(needed > 0 ? static_cast<size_t>(needed) : 0);
  return *this;
}

LogLine& LogLine::PrintfW(size_t max_len, const wchar_t* format, ...) {
  buffer_.clear();
  if (format == nullptr) return *this;
  // vswprintf does not say how much room it needs, only that it had too
  // little; the buffer doubles until the text fits.
  std::vector<wchar_t> text(max_len == 0 ? kDefaultBufferChars : max_len + 1);
  while (true) {
    va_list args;
    va_start(args, format);
    int n = std::vswprintf(text.data(), text.size(), format, args);
    va_end(args);
    if (n >= 0) {
      std::string utf8 = WideToUtf8({text.data(), static_cast<size_t>(n)});
      buffer_.append(utf8.data(), utf8.data() + utf8.size());
      return *this;
    }
    if (text.size() >= kMaxWideChars) return *this;
    text.resize(text.size() * 2);
  }
}

void LogLine::VFormat(std::string_view pattern, fmt::format_args args) {
  try {
    fmt::vformat_to(fmt::appender(buffer_), pattern, args);
  } catch (...) {
    // The statement must not fail; the text written so far stays.
  }
}

LogLine& LogLine::operator<<(std::string_view text) {
  buffer_.append(text.data(), text.data() + text.size());
  return *this;
}

}  // namespace g3log
