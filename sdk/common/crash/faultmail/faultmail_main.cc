// faultmail: turns one crash description into a report, keeps it or uploads
// it. Called as
//   faultmail "<area name>"
// where the name is a crash GUID, or the GUID followed by "-tmp" for a
// description that asks to resend the reports kept offline. Exit codes: 0
// done (uploaded, kept or resent), 1 bad command line, 2 no usable
// description, 3 an upload failed and the report was kept.
#include <curl/curl.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dir_listing.h"
#include "platform/exclusive_file.h"
#include "platform/file_mapping.h"
#include "platform/file_system.h"
#include "platform/named_semaphore.h"
#include "platform/owned_file.h"
#include "platform/paths.h"
#include "sdk/common/crash/crash_desc_layout.h"
#include "sdk/common/crash/crash_log.h"
#include "sdk/common/crash/crash_utils.h"
#include "sdk/common/crash/faultmail/crash_description_reader.h"
#include "sdk/common/crash/faultmail/crash_report.h"
#include "sdk/common/crash/faultmail/report_uploader.h"
#include "sdk/common/string_util.h"

namespace velk::crash {
namespace {

constexpr int kExitDone = 0;
constexpr int kExitUsage = 1;
constexpr int kExitNoDescription = 2;
constexpr int kExitKept = 3;
// The area is at least 10 MiB; one far larger than any detail bound is not
// one a handler made.
constexpr uint64_t kMaxAreaBytes = 1ull << 30;
constexpr size_t kMaxKeptReportBytes = 1u << 30;
constexpr char kResendSuffix[] = "-tmp";

// Maps the whole area read-only and copies the description out of it.
bool ReadArea(const std::string& name, CrashReportDescription* description) {
  platform::FileMapping mapping;
  int error = 0;
  if (!mapping.Open(name, /*writable=*/false, &error)) {
    CrashLogWrite(kCrashLogError, "faultmail, cannot open area [%s], error %d",
                  name.c_str(), error);
    return false;
  }
  uint64_t size = mapping.Size();
  if (size < desc::kHeaderSize || size > kMaxAreaBytes) {
    CrashLogWrite(kCrashLogError, "faultmail, area [%s] has size %llu",
                  name.c_str(), static_cast<unsigned long long>(size));
    return false;
  }
  void* view = mapping.MapView(0, static_cast<size_t>(size), false, &error);
  if (view == nullptr) {
    CrashLogWrite(kCrashLogError, "faultmail, cannot map area, error %d",
                  error);
    return false;
  }
  std::string reason;
  bool ok =
      ReadCrashDescription(static_cast<const uint8_t*>(view),
                           static_cast<size_t>(size), description, &reason);
  platform::FileMapping::UnmapView(view, static_cast<size_t>(size));
  if (!ok) {
    CrashLogWrite(kCrashLogError, "faultmail, area [%s] refused: %s",
                  name.c_str(), reason.c_str());
  }
  return ok;
}

void SignalHandOver(const std::string& name) {
  platform::NamedSemaphore event;
  int error = 0;
  if (!event.Open("Local\\CrashRptEvent_" + name, &error) || !event.Post()) {
    CrashLogWrite(kCrashLogError,
                  "faultmail, hand-over event of [%s] not signalled, error %d",
                  name.c_str(), error);
  }
}

bool KeepOffline(const CrashReport& report, const std::string& unsent) {
  std::string folder = unsent + "/Offline";
  if (!CreateDirectoryPath(Utf8ToWide(folder))) return false;
  std::string packed = PackReport(report);
  bool ok = platform::ReplaceFileContents(
      folder + "/" + report.guid + ".bin",
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(packed.data()),
                               packed.size()));
  CrashLogWrite(kCrashLogError, "faultmail, report %s kept offline: %s",
                report.guid.c_str(), ok ? "yes" : "failed");
  return ok;
}

int Resend(const CrashReportDescription& description) {
  std::string unsent =
      platform::WidePathToNative(description.Text(desc::kUnsentReportsFolder));
  std::string meta = WideToUtf8(description.Text(desc::kMetaUploadUrl));
  std::string files = WideToUtf8(description.Text(desc::kFileUploadUrl));
  std::vector<platform::DirEntry> entries;
  if (!platform::ListDirectory(unsent + "/Offline", &entries)) return kExitDone;
  int result = kExitDone;
  for (const platform::DirEntry& entry : entries) {
    std::string_view name = entry.name;
    if (!entry.is_regular_file || name.size() <= 4 ||
        name.substr(name.size() - 4) != ".bin" ||
        !IsReportGuid(name.substr(0, name.size() - 4))) {
      continue;
    }
    std::string bytes;
    std::string error;
    CrashReport report;
    if (platform::ReadOwnedRegularFile(entry.path, kMaxKeptReportBytes, &bytes,
                                       nullptr) !=
            platform::OwnedFileStatus::kOk ||
        !UnpackReport(bytes, &report, &error)) {
      CrashLogWrite(kCrashLogError, "faultmail, kept report %s unreadable %s",
                    entry.name.c_str(), error.c_str());
      continue;
    }
    report.guid = std::string(name.substr(0, name.size() - 4));
    if (!UploadCrashReport(report, meta, files, &error)) {
      CrashLogWrite(kCrashLogError, "faultmail, resend of %s failed: %s",
                    report.guid.c_str(), error.c_str());
      result = kExitKept;
      continue;
    }
    platform::DeleteFile(entry.path);
  }
  return result;
}

int Send(const CrashReportDescription& description, const std::string& guid) {
  std::string unsent =
      platform::WidePathToNative(description.Text(desc::kUnsentReportsFolder));
  std::string folder = unsent + "/" + guid;
  CrashReport report = BuildCrashReport(description, guid);
  std::string error;
  if (!WriteReportFolder(report, folder, &error)) {
    CrashLogWrite(kCrashLogError, "faultmail, %s", error.c_str());
  }
  int result = kExitDone;
  if ((description.flags & (desc::kFlagOffline | desc::kFlagDontSendReport)) !=
      0) {
    if (!KeepOffline(report, unsent)) result = kExitKept;
  } else if (!UploadCrashReport(
                 report, WideToUtf8(description.Text(desc::kMetaUploadUrl)),
                 WideToUtf8(description.Text(desc::kFileUploadUrl)), &error)) {
    CrashLogWrite(kCrashLogError, "faultmail, upload failed: %s",
                  error.c_str());
    KeepOffline(report, unsent);
    result = kExitKept;
  }
  // The kept .bin carries everything; the folder was the report's working
  // copy.
  platform::RemoveTree(folder, /*remove_folders=*/true,
                       /*continue_on_error=*/true, nullptr);
  return result;
}

constexpr char kUsage[] =
    "Usage: faultmail \"<area name>\"\n"
    "Turns the crash description in the named shared area (a crash GUID, or\n"
    "the GUID and \"-tmp\" for a resend of the reports kept offline) into a\n"
    "report and uploads it, or keeps it. The crash handler starts it.\n"
    "Exit status: 0 done, 1 bad command line, 2 no usable description, 3 the\n"
    "upload failed and the report was kept.\n";

int Run(int argc, char** argv) {
  if (argc != 2) return kExitUsage;
  // The handler's command line is the area name alone, and no GUID reads
  // "--help": asked alone, it is a developer's question.
  if (std::string_view(argv[1]) == "--help") {
    std::fputs(kUsage, stdout);
    return kExitDone;
  }
  std::string name = argv[1];
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
    name = name.substr(1, name.size() - 2);
  }
  if (!IsReportGuid(name)) return kExitUsage;
  CrashReportDescription description;
  if (!ReadArea(name, &description)) return kExitNoDescription;
  CrashLogInit(description.log_level);
  // Reports are written below this folder and removed again: it has to be a
  // full path.
  std::u16string unsent = description.Text(desc::kUnsentReportsFolder);
  if (unsent.empty() || unsent[0] != u'/') {
    CrashLogWrite(kCrashLogError,
                  "faultmail, area [%s] names no full unsent reports folder",
                  name.c_str());
    return kExitNoDescription;
  }
  // Everything is copied out of the area: the handler may go on.
  SignalHandOver(name);
  if (description.resend_marker == 1) return Resend(description);
  std::string guid = name;
  size_t suffix = sizeof(kResendSuffix) - 1;
  if (guid.size() > suffix &&
      guid.compare(guid.size() - suffix, suffix, kResendSuffix) == 0) {
    guid.resize(guid.size() - suffix);
  }
  return Send(description, guid);
}

}  // namespace
}  // namespace velk::crash

int main(int argc, char** argv) {
  velk::crash::CrashLogInit(velk::crash::kCrashLogError);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  int result = velk::crash::Run(argc, argv);
  curl_global_cleanup();
  return result;
}
