// The offline cache of the crash QoS reporter: the reports of a run in client
// mode 2, each with the route it was meant for, in one enciphered file per
// process beside the library, re-reported by a later online run.
// Threads: the reporter calls it under its own section; the cache's section
// guards the document and the folder for a whole save or re-report.
#ifndef VELK_SDK_COMMON_CRASH_CRASH_QOS_CACHE_H_
#define VELK_SDK_COMMON_CRASH_CRASH_QOS_CACHE_H_

#include <functional>
#include <string>
#include <vector>

#include "sdk/common/crash/crash_utils.h"
#include "sdk/common/qos/qos_record.h"

namespace velk::crash {

// Sends one re-read report by the route it was saved with.
using CrashQosResend =
    std::function<void(const qos::QOSRep& body, bool new_server)>;

class CrashQosCache {
 public:
  CrashQosCache();
  ~CrashQosCache();
  CrashQosCache(const CrashQosCache&) = delete;
  CrashQosCache& operator=(const CrashQosCache&) = delete;

  // Appends the body to this run's document and rewrites this run's file
  // through a file beside it that is renamed over it.
  void SaveOfflineQosData(const qos::QOSRep& body, bool new_server);

  // While held, a save only appends to the document; the release writes the
  // file once when anything was saved meanwhile. The handler's set-up holds
  // it, so its start and result records cost one write, not two.
  void HoldWrites();
  void ReleaseWrites();
  // Ends the hold as ReleaseWrites does, but leaves the write of what was
  // saved meanwhile to WritePending, or to the next save, which writes it
  // all: the handler's set-up has it written by its own thread.
  void ReleaseWritesForLater();
  // Writes the document when a save has not reached the file yet and no
  // hold is on.
  void WritePending();

  // Re-reports and deletes the files of earlier runs. The file of a process
  // that still runs (this one's included) is left alone; one that does not
  // read or decipher is set aside as "<name>.corrupt", never deleted.
  void ReportOfflineQosData(const CrashQosResend& resend);

  // This run's file; built on first use.
  bool GetOfflineQosDataPath(std::string* out);

  // Builds this run's file name and makes its folder, which a save would
  // otherwise do; nothing is written.
  void PrepareFolder();

 private:
  enum class Folder { kReady, kNoPath, kNotMade };
  // This run's file in `*path` and its folder made; under `section_`.
  Folder PathWithFolder(std::string* path);
  // Writes the whole document to `path`; under `section_`.
  void WriteDocument(const std::string& path);
  // Writes it when a held save has not reached the file; under `section_`.
  void WriteUnwritten();

  CrashCriticalSection section_;
  std::string file_path_;
  std::vector<std::string> elements_;  // compact JSON texts, in order
  bool held_ = false;
  bool unwritten_ = false;  // saved while held, not written since
  // This run's folder was made: a held save, which writes nothing, does not
  // make it again; the write that follows does.
  bool folder_made_ = false;
};

// Re-reports the elements of a deciphered cache file; false (with its log
// line) when the text is no JSON array.
bool ResendCachedText(const std::string& plain, const CrashQosResend& resend);

// The folder of the cache: the setting, else "CacheData/CrashQoS/" beside
// the library; it ends with "/".
std::string CrashQosCacheFolder();

}  // namespace velk::crash

#endif  // VELK_SDK_COMMON_CRASH_CRASH_QOS_CACHE_H_
