/*
 * Deletes old log files from the folder of the current log in two passes. The first removes files
 * past the age limit and collects the rest with their total size; the second removes the oldest of
 * those until the total fits the folder cap. The current log and the ring file are skipped before
 * either pass, so their sizes do not count towards the cap.
 */
#include "sdk/common/log_file_cleaner.h"

#include <algorithm>
#include <vector>

#include "platform/dir_listing.h"
#include "platform/paths.h"
#include "sdk/common/velk_log.h"

namespace velk {

void ClearOldLogFiles(const std::string& current_log_path,
                      const std::string& ring_file_name, int64_t now_seconds) {
  std::string folder = platform::DirName(current_log_path);
  std::string current_name = platform::BaseName(current_log_path);
  std::vector<platform::DirEntry> entries;
  std::string error;
  if (!platform::ListDirectory(folder.empty() ? "." : folder, &entries,
                               &error)) {
    VELK_LOGF_ERROR("[VelkGameMediator]ClearLogFile, exception = [%s]",
                    error.c_str());
    return;
  }
  std::vector<platform::DirEntry> kept;
  uint64_t total = 0;
  for (platform::DirEntry& entry : entries) {
    if (!entry.is_regular_file || entry.name == current_name ||
        (!ring_file_name.empty() && entry.name == ring_file_name) ||
        entry.name.find("velk.") == std::string::npos) {
      continue;
    }
    // Whole hours, rounded down: 7199 seconds count as 1.
    int64_t age_hours = (now_seconds - entry.last_write_seconds) / 3600;
    if (age_hours >= kMaxLogAgeHours) {
      int code = 0;
      if (!platform::DeleteFile(entry.path, &code)) {
        VELK_LOG_ERROR(
            "[VelkGameMediator]ClearLogFile, delete log file[{}] "
            "failed:[{}]",
            entry.path, code);
      }
      continue;
    }
    total += entry.size;
    kept.push_back(std::move(entry));
  }
  // Over the cap the oldest go first: the newest files are the ones that
  // explain the run that just failed.
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
    return a.last_write_seconds < b.last_write_seconds;
  });
  for (const platform::DirEntry& entry : kept) {
    // A total exactly at the cap is still allowed.
    if (total <= kMaxLogFolderBytes) break;
    platform::DeleteFile(entry.path);
    total -= entry.size;
  }
}

}  // namespace velk
