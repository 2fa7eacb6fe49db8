// The kit's journal: every call a program makes into the kit becomes one JSON
// line, so a test reads what a user would have seen (boxes, components,
// timers) in the order it happened. Any thread may record.
#ifndef VELK_INSTALLER_KIT_JOURNAL_H_
#define VELK_INSTALLER_KIT_JOURNAL_H_

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace setup::kit {

class Journal {
 public:
  // The process's journal: the file the settings name, else memory only.
  static Journal& Get();

  // Appends {"call": call, ...fields} as one line. Texts that are not UTF-8
  // are written with replacement characters rather than dropped.
  void Record(const std::string& call, nlohmann::json fields = {});

  // The lines recorded by this process so far, oldest first.
  std::vector<std::string> Lines() const;

  // Sends later lines to `path` (appending; empty: memory only) and forgets
  // the lines kept so far. For tests and the kit's own set-up.
  void Redirect(const std::string& path);

 private:
  explicit Journal(std::string path) : path_(std::move(path)) {}

  mutable std::mutex mutex_;  // guards both fields and the file's appends
  std::string path_;
  std::vector<std::string> lines_;
};

}  // namespace setup::kit

#endif  // VELK_INSTALLER_KIT_JOURNAL_H_
