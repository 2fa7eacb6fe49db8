#include "sdk/common/text_file_sink.h"

#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/debug_output.h"
#include "platform/dir_listing.h"
#include "platform/file_handle.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/private_dir.h"
#include "sdk/common/log_time.h"

namespace g3 {
namespace {

constexpr std::string_view kIllegalPrefixChars = "/,|<>:#$%{}[]'\"^!?+* ";

template <typename... Args>
void Report(fmt::format_string<Args...> pattern, Args&&... args) {
  // A log that cannot be written is the user's to know, debugger or not.
  velk::platform::WriteStandardError(
      fmt::format(pattern, std::forward<Args>(args)...));
}

std::string SanitizePrefix(std::string_view prefix) {
  std::string out;
  for (char c : prefix) {
    if (std::isspace(static_cast<unsigned char>(c)) || c == '/' || c == '\\' ||
        c == ':') {
      continue;
    }
    out.push_back(c);
  }
  return out;
}

// Reports and answers false for an empty prefix or one with an illegal
// character.
bool CheckPrefix(const std::string& prefix) {
  if (prefix.empty()) {
    Report("Empty filename prefix is not allowed");
    return false;
  }
  size_t bad = prefix.find_first_of(kIllegalPrefixChars);
  if (bad != std::string::npos) {
    Report("Illegal character [{}] in logname prefix: [{}]", prefix[bad],
           prefix);
    return false;
  }
  return true;
}

}  // namespace

std::string LogFileName(std::string_view first_part,
                        std::string_view identifier, bool with_time_stamp) {
  std::string name(first_part);
  if (!identifier.empty()) {
    name += ".";
    name += identifier;
  }
  if (with_time_stamp) {
    std::string stamp =
        g3log::FormatLogTime(g3log::LogClockNow(), "%Y%m%d-%H%M%S-%f");
    if (!stamp.empty()) name += "." + stamp;
  }
  return name + ".log";
}

std::string JoinLogPath(std::string folder, std::string_view file_name) {
  folder = velk::platform::NormalizeSeparators(std::move(folder));
  while (!folder.empty() && (folder.back() == '/' || folder.back() == ' ')) {
    folder.pop_back();
  }
  if (!folder.empty()) folder += "/";
  folder += file_name;
  return folder;
}

std::string LogFolderBesideLibrary() {
  static const char kMarker = 0;
  std::string folder = velk::platform::ModuleDirOf(&kMarker) + "/log/";
  velk::platform::CreateDirectory(folder);  // Failure shows at open.
  return folder;
}

std::string DefaultLogFolder(const std::string& beside) {
  if (velk::platform::IsWritableDirectory(beside)) return beside;
  // Every missing level, as a first run may find no ~/.local yet; a folder
  // of the user's alone, as the log file is.
  const std::string folder = velk::platform::UserStateDir() + "/velk/log";
  std::string ignored;
  velk::platform::CreateMissingFolders(folder, &ignored);
  return folder + "/";
}

TextFileSink::TextFileSink(std::string_view first_part,
                           const std::string& folder,
                           std::string_view identifier, bool timestamp_in_name,
                           bool open_now)
    : file_path_(folder),
      folder_(folder),
      identifier_(identifier),
      prefix_(SanitizePrefix(first_part)),
      timestamp_in_name_(timestamp_in_name) {
  if (!CheckPrefix(prefix_)) {
    // A fixed word of our own is never illegal; should one ever be, the
    // logger runs without its text file rather than ending the game.
    Report("illegal log prefix [{}], no text log file", first_part);
    open_tried_ = true;
    return;
  }
  name_ = LogFileName(prefix_, identifier, timestamp_in_name_);
  file_path_ = JoinLogPath(folder, name_);
  if (open_now) Open();
}

void TextFileSink::Open() {
  if (open_tried_) return;
  open_tried_ = true;
  if (!OpenFile()) {
    Report(
        "Cannot write log file to location [{}]; set VELK_LOG_DIR to a "
        "writable folder. Writing [./{}] instead",
        file_path_, name_);
    file_path_ = "./" + name_;
    folder_ = ".";
    if (!OpenFile()) {
      Report("cannot open log file at startup [{}]", file_path_);
    }
  }
  open_ = file_ >= 0;
  if (open_) WriteHeader();
}

// The file is written only here and from its start, so its byte count is
// where the next bytes go.
void TextFileSink::Put(std::string_view bytes) {
  if (!write_failed_ && !velk::platform::WriteFileHandleAt(
                            file_, bytes_, bytes.data(), bytes.size())) {
    write_failed_ = true;
  }
  bytes_ += bytes.size();
}

void TextFileSink::WriteHeader() {
  std::string header = "\xEF\xBB\xBFlog created at: ";
  header += g3log::FormatLogTime(g3log::LogClockNow(), g3log::kDefaultTimeSpec);
  header +=
      "\nLOG format: [YYYY-MM-DD_hh:mm:ss.xxxxxxx][tid][LEVEL][FILE(LINE)]"
      "FUNCTION\tmessage";
  bytes_ = 0;
  Put(header);
}

void TextFileSink::WriteFooter() {
  std::string footer =
      "\nlog shutdown at: " +
      g3log::FormatLogTime(g3log::LogClockNow(), g3log::kDefaultTimeSpec);
  Put(footer);
}

TextFileSink::~TextFileSink() {
  if (!open_) return;
  WriteFooter();
  velk::platform::CloseFileHandle(file_);
}

void TextFileSink::RollOver() {
  WriteFooter();
  velk::platform::CloseFileHandle(file_);
  file_ = -1;
  if (!previous_path_.empty() && std::remove(previous_path_.c_str()) != 0 &&
      errno != ENOENT) {
    Report("FILE ERROR: could not remove the older log file:[{}]\n\t\t {}",
           previous_path_, std::strerror(errno));
  }
  std::string closed = file_path_;
  std::string next = JoinLogPath(
      folder_, LogFileName(prefix_, identifier_, timestamp_in_name_));
  if (next == closed) {
    // Same name (no stamp, or the same microsecond): the closed file steps
    // aside under a name of its own.
    previous_path_ = closed + ".old";
    if (std::rename(closed.c_str(), previous_path_.c_str()) != 0) {
      // Opened again, the full file would be emptied: it stays as it is,
      // and the run goes on in a file of a stamped name.
      Report("FILE ERROR: could not move the full log file aside:[{}]\n\t\t {}",
             closed, std::strerror(errno));
      previous_path_ = closed;
      next = JoinLogPath(folder_, LogFileName(prefix_, identifier_, true));
      if (next == closed) {
        open_ = false;
        return;
      }
    }
  } else {
    previous_path_ = closed;
  }
  file_path_ = next;
  open_ = OpenFile();
  if (open_) WriteHeader();
}

bool TextFileSink::OpenFile() {
  // Log lines can name players and paths: the file is the user's alone, like
  // the mapped ring file.
  int error = 0;
  file_ = velk::platform::OpenPrivateFile(file_path_, &error);
  write_failed_ = false;
  if (file_ < 0) {
    Report("FILE ERROR: could not open log file:[{}]\n\t\t {}", file_path_,
           std::strerror(error));
    return false;
  }
  return true;
}

void TextFileSink::WriteLine(std::string_view line) {
  if (!open_) return;
  if (bytes_ + line.size() > max_bytes_) {
    RollOver();
    if (!open_) return;
  }
  Put(line);
}

}  // namespace g3
