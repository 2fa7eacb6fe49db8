// The time-stamped text log file: its folder beside the library, its name,
// its header and footer. Lines are written by the logger's writer thread only.
#ifndef VELK_SDK_COMMON_TEXT_FILE_SINK_H_
#define VELK_SDK_COMMON_TEXT_FILE_SINK_H_

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace g3 {

// "velk" [ "." identifier ] [ "." stamp ] ".log"; the stamp is the current
// time as "%Y%m%d-%H%M%S-%f".
std::string LogFileName(std::string_view first_part,
                        std::string_view identifier, bool with_time_stamp);

// Joins a folder and a file name with exactly one "/": backslashes in the
// folder become "/", trailing "/" and spaces are dropped.
std::string JoinLogPath(std::string folder, std::string_view file_name);

// "<folder of this library>/log/", created when missing.
std::string LogFolderBesideLibrary();

// The folder the logs go to when VELK_LOG_DIR names none: `beside` (the log
// folder beside the library) when files can be made in it, else, for a
// library installed where its user cannot write, the user's state folder
// "$XDG_STATE_HOME/velk/log/" (else "~/.local/state/velk/log/"), created
// when missing. `beside` ends with a separator, and so does the answer.
std::string DefaultLogFolder(const std::string& beside);

// The text file takes at most this many lines of the whole process in one
// window; the logger counts the lines past it and writes the count with
// the first line of the next window.
inline constexpr uint32_t kTextLinesPerWindow = 3000;
inline constexpr uint64_t kTextWindowMs = 10000;

// Built and destroyed on the thread that starts and releases the logger;
// WriteLine runs on the writer thread, which is the only one writing lines.
class TextFileSink {
 public:
  // Names the file and, with `open_now`, opens it (see Open).
  TextFileSink(std::string_view first_part, const std::string& folder,
               std::string_view identifier, bool timestamp_in_name,
               bool open_now = true);
  // Writes the footer and closes the file.
  virtual ~TextFileSink();
  TextFileSink(const TextFileSink&) = delete;
  TextFileSink& operator=(const TextFileSink&) = delete;

  // Opens (truncating) the file in `folder`, else in the current folder, and
  // writes the header; once, later calls do nothing. A sink made without
  // `open_now` is opened so by the thread that writes it, which keeps the
  // file's creation off the thread that made the sink.
  void Open();

  // The file's path: as named, until Open finds the folder refusing it.
  const std::string& GetFileName() const { return file_path_; }
  bool is_open() const { return open_; }

  // A file that reaches this size is closed with its footer and the lines
  // go on in a new one, named with the time then (the file before the
  // closed one, from this run, is removed), so one run never holds more
  // than two such files.
  static constexpr uint64_t kMaxFileBytes = 32u << 20;

  // Writes the bytes of one formatted line and flushes; dropped when closed.
  void WriteLine(std::string_view line);

  // Lowers the file cap; for tests.
  void set_max_file_bytes_for_testing(uint64_t bytes) { max_bytes_ = bytes; }

 private:
  bool OpenFile();
  // Writes all of `bytes` after the `bytes_` the file holds, and counts them;
  // after a failed write the file takes no more.
  void Put(std::string_view bytes);
  void WriteHeader();
  void WriteFooter();
  void RollOver();

  std::string file_path_;
  std::string name_;  // the file's name, empty for an illegal prefix
  bool open_tried_ = false;
  std::string folder_;
  std::string identifier_;
  std::string previous_path_;  // the file before the current one, this run
  uint64_t bytes_ = 0;         // in the current file
  uint64_t max_bytes_ = kMaxFileBytes;
  std::string prefix_;
  int file_ = -1;  // the current file's descriptor, -1 when there is none
  bool write_failed_ = false;
  bool open_ = false;
  bool timestamp_in_name_ = false;
  std::mutex mutex_;
};

}  // namespace g3

#endif  // VELK_SDK_COMMON_TEXT_FILE_SINK_H_
