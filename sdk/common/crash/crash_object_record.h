// Which named objects (/dev/shm files) a crash handler made, kept in a file
// per handler in a private folder, so that a later start can remove those a
// process left behind when it ended without removing its handler (a kill, or
// an exit that skipped the uninstall): their names carry the report's GUID,
// not the pid, and nothing else ties them to their process.
#ifndef VELK_SDK_COMMON_CRASH_CRASH_OBJECT_RECORD_H_
#define VELK_SDK_COMMON_CRASH_CRASH_OBJECT_RECORD_H_

#include <optional>
#include <string>
#include <vector>

namespace velk::crash {

// The folder of the records: $VELK_CRASH_OBJECT_DIR, else the user's private
// folder "crash_objects" ($XDG_RUNTIME_DIR/velk/..., else /tmp/velk-$UID/...).
std::string CrashObjectRecordFolder();

// One handler's record. Not thread-safe: the handler calls it under its set-up
// lock. The record's own path is fixed at construction, so `path()` may be
// unlinked from a signal handler.
class CrashObjectRecord {
 public:
  // `tag` tells apart the handlers of one process (library copies).
  CrashObjectRecord(std::string folder, const std::string& tag);

  // Writes the record anew (whole or not at all): this process's identity
  // and `files`, each a path below /dev/shm. False when it cannot be written.
  // The same `files` as the last written ones leave the file as it is.
  bool Write(const std::vector<std::string>& files);

  // Removes the record (the objects went the normal way).
  void Remove();

  const std::string& path() const { return path_; }

 private:
  std::string folder_;
  std::string path_;
  // What the file holds now; none before the first write and after Remove.
  std::optional<std::vector<std::string>> written_;
};

// Removes the objects listed in the records of processes that no longer run
// (or whose pid now names another process), and those records. Only plain
// names directly below /dev/shm are unlinked. Answers how many objects went.
int RemoveObjectsOfEndedProcesses(const std::string& folder);

}  // namespace velk::crash

#endif  // VELK_SDK_COMMON_CRASH_CRASH_OBJECT_RECORD_H_
