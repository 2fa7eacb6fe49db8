// Clean-up of old log files at start-up: the files of the log folder whose
// name holds "velk." other than the running process's own are deleted once
// 120 hours old, and the younger ones are kept within 50 MiB.
#ifndef VELK_SDK_COMMON_LOG_FILE_CLEANER_H_
#define VELK_SDK_COMMON_LOG_FILE_CLEANER_H_

#include <cstdint>
#include <string>

namespace velk {

inline constexpr int64_t kMaxLogAgeHours = 120;
inline constexpr uint64_t kMaxLogFolderBytes = 52428800;

// Works on the folder that holds `current_log_path`; `now_seconds` is the
// wall-clock time (seconds since 1970). Sub-folders are left alone. The
// running process's files, its text log and its ring file (by its file
// name `ring_file_name`, may be empty), are never deleted nor counted: the
// ring keeps an earlier run's last write time until this run's pages are
// written back, and is what a crash of this run leaves behind.
void ClearOldLogFiles(const std::string& current_log_path,
                      const std::string& ring_file_name, int64_t now_seconds);

}  // namespace velk

#endif  // VELK_SDK_COMMON_LOG_FILE_CLEANER_H_
