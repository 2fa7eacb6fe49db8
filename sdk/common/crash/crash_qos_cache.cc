#include "sdk/common/crash/crash_qos_cache.h"

#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>

#include "platform/dir_listing.h"
#include "platform/exclusive_file.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "sdk/common/crash/crash_log.h"
#include "sdk/common/crash/crash_qos_settings.h"
#include "sdk/common/crash/crash_string_cipher.h"
#include "sdk/common/json_text.h"
#include "sdk/common/qos/qos_offline_cache.h"
#include "sdk/common/string_util.h"

namespace velk::crash {
namespace {

// The path builder and the folder scan both use this mark and the extension below. Changing either
// makes the scan pass over files that earlier runs left under the old name.
constexpr char kFileMark[] = "crash.qos.";
constexpr char kFileExt[] = ".info";
constexpr char kCorruptSuffix[] = ".corrupt";

std::string Compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

// "crash.qos.<exe>.<pid>[_<date>].info": the process id, 0 when the name
// carries none.
uint32_t ProcessIdOf(const std::string& name) {
  // The subtraction would wrap on a name shorter than the extension, so this may be called only
  // after the extension check in ReportOfflineQosData.
  std::string stem = name.substr(0, name.size() - std::strlen(kFileExt));
  // The last dot is the one that counts, because the executable's name may hold dots itself:
  // "crash.qos.app.exe.4120_0501.info" leaves the tail "4120_0501" and gives 4120.
  size_t dot = stem.rfind('.');
  if (dot == std::string::npos) return 0;
  std::string tail = stem.substr(dot + 1);
  uint32_t pid = 0;
  auto [end, error] =
      std::from_chars(tail.data(), tail.data() + tail.size(), pid);
  // Parsing stops at the first character that is no digit, and just the end of the tail or "_" may
  // follow: "4120" and "4120_0501" pass, "41a" gives 0. An empty tail or a number too large for 32
  // bits sets the error and gives 0 too. The end is compared first, so *end is not read past the
  // tail.
  if (error != std::errc() || (end != tail.data() + tail.size() && *end != '_'))
    return 0;
  return pid;
}

// The element in its member order: the route, the id, the values; its texts
// in the bytes Compact gives them.
std::string ElementText(const qos::QOSRep& body, bool new_server) {
  const qos::QosComm& comm = body.QosList[0].Comm;
  std::string text = "{\"report_to_new_server\":";
  text += new_server ? "true" : "false";
  text += ",\"qos_id\":" + std::to_string(body.QosList[0].QosID);
  text += ",\"iarr\":[";
  // The count comes from the record, so it is clamped to the array before it is used as a bound: a
  // count of -1 writes an empty list, and one above the array's size stops at the last slot.
  for (int i = 0; i < std::clamp(comm.IntNum, 0, qos::kQosIntListSize); ++i) {
    if (i > 0) text += ",";
    text += std::to_string(comm.IntList[i]);
  }
  text += "],\"sarr\":[";
  for (int i = 0; i < std::clamp(comm.StrNum, 0, qos::kQosStrListSize); ++i) {
    if (i > 0) text += ",";
    AppendJsonString(&text, qos::QosString(body, i));
  }
  return text + "]}";
}

bool ReadDataFromCfg(const std::string& path, std::string* plain) {
  CrashLogWrite(kCrashLogError, "[Qos]ReadDataFromCfg, file_path = [%s]",
                path.c_str());
  int error = 0;
  if (!platform::CanRead(path, &error)) {
    CrashLogWrite(kCrashLogError, "[Qos]ReadDataFromCfg, ifs is NULL");
    return false;
  }
  // Binary mode matters: the content is cipher output, and a newline translation would change its
  // bytes before DecryptString sees them.
  std::ifstream in(path, std::ios::binary);
  plain->assign((std::istreambuf_iterator<char>(in)),
                std::istreambuf_iterator<char>());
  if (!DecryptString(plain)) {
    CrashLogWrite(kCrashLogError, "[Qos]ReadDataFromCfg, decode string failed");
    return false;
  }
  return true;
}

// Fills the document only on success; on failure the caller's value stays as it was.
bool ParseDocument(const std::string& plain, Json::Value* document) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value parsed;
  std::string errors;
  bool ok = false;
  // JsonCpp throws, rather than returning false, when a text is nested too deeply. The catch turns
  // that into the same failure as a syntax error.
  try {
    ok = reader->parse(plain.data(), plain.data() + plain.size(), &parsed,
                       &errors);
  } catch (const std::exception&) {
    ok = false;
  }
  // Valid JSON is not enough: an object at the top would also iterate, over its member values, and
  // be taken for a list of reports.
  if (!ok || !parsed.isArray()) {
    CrashLogWrite(kCrashLogError,
                  "[Qos]ReadDataFromCfg, json value is invalid");
    return false;
  }
  *document = std::move(parsed);
  return true;
}

// Goes through the elements in file order and calls the callback at once for each one that passes
// the checks. A bad element is logged and skipped without stopping those after it.
void ParseOfflineQosData(const Json::Value& document,
                         const CrashQosResend& resend) {
  for (const Json::Value& element : document) {
    CrashLogWrite(kCrashLogDebug, "[Qos]ParseOfflineQosData, data = [%s]",
                  Compact(element).c_str());
    // The object test has to come first, as JsonCpp does not allow a member lookup on a value such
    // as a number or a string. In the checks that follow, a missing member reads as null, so it
    // fails in the same way as one of the wrong type.
    if (!element.isObject() || !element.isMember("qos_id")) {
      CrashLogWrite(kCrashLogError,
                    "[Qos]ReportOfflineQosData, no qos_id value");
      continue;
    }
    if (!element["report_to_new_server"].isBool()) {
      CrashLogWrite(kCrashLogError,
                    "[Qos]ReportOfflineQosData, no report_to_new_server value");
      continue;
    }
    if (!element["iarr"].isArray()) {
      CrashLogWrite(kCrashLogError, "[Qos]ReportOfflineQosData, no iarr value");
      continue;
    }
    if (!element["sarr"].isArray()) {
      CrashLogWrite(kCrashLogError, "[Qos]ReportOfflineQosData, no sarr value");
      continue;
    }
    qos::QOSRep body;
    qos::QosComm& comm = body.QosList[0].Comm;
    body.QosList[0].QosID = qos::CachedInt(element["qos_id"]);
    const Json::Value& iarr = element["iarr"];
    // Entries beyond the record's capacity are dropped, so a longer list cannot write past the
    // array.
    for (Json::ArrayIndex i = 0; i < iarr.size() && i < qos::kQosIntListSize;
         ++i) {
      comm.IntList[comm.IntNum++] = qos::CachedInt(iarr[i]);
    }
    const Json::Value& sarr = element["sarr"];
    for (Json::ArrayIndex i = 0; i < sarr.size() && i < qos::kQosStrListSize;
         ++i) {
      // An entry that is no string is stored as an empty one instead of being skipped, so the
      // strings after it keep their index.
      qos::SetQosString(&body, comm.StrNum++,
                        sarr[i].isString() ? sarr[i].asString() : "");
    }
    resend(body, element["report_to_new_server"].asBool());
  }
}

}  // namespace

// True means that the text was parsed, not that anything was sent: "[]" returns true without one
// call.
bool ResendCachedText(const std::string& plain, const CrashQosResend& resend) {
  Json::Value document;
  if (!ParseDocument(plain, &document)) return false;
  ParseOfflineQosData(document, resend);
  return true;
}

std::string CrashQosCacheFolder() {
  std::string folder = GetCrashQosSettings().cache_folder;
  if (folder.empty()) {
    folder = WideToUtf8(GetThisModuleFolder());
    // An empty result tells the callers that no folder could be found. The test must also precede
    // back(), which is undefined on an empty string.
    if (folder.empty()) return folder;
    if (folder.back() != '/') folder.push_back('/');
    folder += "CacheData/CrashQoS/";
  }
  // The file name is appended directly to this result, so a setting of "/tmp/qos" has to become
  // "/tmp/qos/".
  if (folder.back() != '/') folder.push_back('/');
  return folder;
}

CrashQosCache::CrashQosCache() { section_.Init(); }

CrashQosCache::~CrashQosCache() { section_.Delete(); }

// Does not enter the section itself; the methods here call it with the section held, because the
// first call stores file_path_. The stored path then serves the rest of the run, so a later change
// of the folder setting does not move the file.
bool CrashQosCache::GetOfflineQosDataPath(std::string* out) {
  if (file_path_.empty()) {
    std::string folder = CrashQosCacheFolder();
    if (folder.empty()) {
      CrashLogWrite(kCrashLogError,
                    "[Qos]GetOfflineQosDataPath, get process folder path "
                    "failed");
      return false;
    }
    std::string exe = WideToUtf8(GetExePath());
    size_t slash = exe.find_last_of("/\\");
    if (slash != std::string::npos) exe.erase(0, slash + 1);
    // The process id goes behind the last dot of the stem, where ProcessIdOf looks for it:
    // "app.exe" in process 4120 gives "crash.qos.app.exe.4120", then the date part and the
    // extension.
    file_path_ = folder + kFileMark + exe + "." +
                 std::to_string(platform::CurrentProcessId()) +
                 qos::CacheFileDatePart() + kFileExt;
    CrashLogWrite(kCrashLogDebug,
                  "[Qos]GetOfflineQosDataPath, file_path = [%s]",
                  file_path_.c_str());
  }
  *out = file_path_;
  return true;
}

CrashQosCache::Folder CrashQosCache::PathWithFolder(std::string* path) {
  if (!GetOfflineQosDataPath(path)) return Folder::kNoPath;
  size_t slash = path->find_last_of("/\\");
  if (slash == std::string::npos ||
      !CreateDirectoryPath(Utf8ToWide(path->substr(0, slash)))) {
    file_path_.clear();
    folder_made_ = false;
    return Folder::kNotMade;
  }
  folder_made_ = true;
  return Folder::kReady;
}

void CrashQosCache::PrepareFolder() {
  section_.Enter();
  std::string path;
  // The result is ignored on purpose of order: a later save goes through the same step again and
  // logs its failure there.
  PathWithFolder(&path);
  section_.Leave();
}

void CrashQosCache::SaveOfflineQosData(const qos::QOSRep& body,
                                       bool new_server) {
  section_.Enter();
  CrashLogWrite(kCrashLogDebug, "[Qos]SaveOfflineQosData, qos_id = [%d]",
                body.QosList[0].QosID);
  std::string path;
  Folder folder = held_ && folder_made_ && GetOfflineQosDataPath(&path)
                      ? Folder::kReady
                      : PathWithFolder(&path);
  switch (folder) {
    case Folder::kNoPath:
      CrashLogWrite(kCrashLogError,
                    "[Qos]SaveOfflineQosData, get offline data path failed");
      section_.Leave();
      return;
    case Folder::kNotMade:
      CrashLogWrite(kCrashLogError,
                    "[Qos]SaveOfflineQosData, create directory failed");
      section_.Leave();
      return;
    case Folder::kReady:
      break;
  }
  elements_.push_back(ElementText(body, new_server));
  if (held_) {
    unwritten_ = true;
  } else {
    unwritten_ = false;
    WriteDocument(path);
  }
  section_.Leave();
}

void CrashQosCache::WriteDocument(const std::string& path) {
  std::string text = "[";
  for (size_t i = 0; i < elements_.size(); ++i) {
    if (i > 0) text += ",";
    text += elements_[i];
  }
  text += "]";
  // Enciphers in place. On failure the file on disk keeps its previous content and the elements
  // stay in memory, so the next write includes them again.
  if (!EncryptString(&text)) {
    CrashLogWrite(kCrashLogError,
                  "[Qos]SaveOfflineQosData, encode string failed");
    return;
  }
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()),
                                 text.size());
  // A record lost to a power cut is only telemetry; a sync would cost the
  // game's start-up far more.
  if (!platform::ReplaceFileContents(path, bytes,
                                     platform::Durability::kAtomicOnly)) {
    CrashLogWrite(kCrashLogError,
                  "[Qos]SaveOfflineQosData, ofs is NULL, file_path = [%s]",
                  path.c_str());
  } else {
    CrashLogWrite(kCrashLogDebug,
                  "[Qos]SaveOfflineQosData, write json to cfg success");
  }
}

void CrashQosCache::HoldWrites() {
  section_.Enter();
  // A flag, not a counter: one release ends the hold however often it was set.
  held_ = true;
  section_.Leave();
}

void CrashQosCache::ReleaseWrites() {
  ReleaseWritesForLater();
  WritePending();
}

void CrashQosCache::ReleaseWritesForLater() {
  section_.Enter();
  held_ = false;
  section_.Leave();
}

void CrashQosCache::WritePending() {
  section_.Enter();
  if (!held_) WriteUnwritten();
  section_.Leave();
}

void CrashQosCache::WriteUnwritten() {
  if (!unwritten_) return;
  unwritten_ = false;
  std::string path;
  if (PathWithFolder(&path) != Folder::kReady) {
    CrashLogWrite(kCrashLogError,
                  "[Qos]SaveOfflineQosData, create directory failed");
    return;
  }
  WriteDocument(path);
}

void CrashQosCache::ReportOfflineQosData(const CrashQosResend& resend) {
  section_.Enter();
  std::string folder = CrashQosCacheFolder();
  if (folder.empty()) {
    CrashLogWrite(kCrashLogError,
                  "[Qos]ReportOfflineQosData, get process folder path failed");
    section_.Leave();
    return;
  }
  // A missing folder is the ordinary case of nothing cached, hence the debug level.
  if (platform::KindOf(folder) != platform::PathKind::kDirectory) {
    CrashLogWrite(kCrashLogDebug,
                  "[Qos]ReportOfflineQosData, no need reprot offline data");
    section_.Leave();
    return;
  }
  // Copies a kill left halfway through a save are no reports.
  platform::RemoveLeftOverReplacements(folder);
  std::vector<platform::DirEntry> entries;
  std::string list_error;
  if (!platform::ListDirectory(folder, &entries, &list_error)) {
    CrashLogWrite(kCrashLogError, "[Qos]ReportOfflineQosData, exception = [%s]",
                  list_error.c_str());
    section_.Leave();
    return;
  }
  for (const platform::DirEntry& entry : entries) {
    if (entry.name.find(kFileMark) == std::string::npos) {
      CrashLogWrite(kCrashLogError,
                    "[Qos]ReportOfflineQosData, invalid file path[%s]",
                    entry.path.c_str());
      continue;
    }
    std::string ext = qos::LowerExtension(entry.name);
    // This also keeps out files set aside earlier: "crash.qos.app.exe.4120.info.corrupt" still
    // holds the mark, but its extension is no longer ".info".
    if (ext != kFileExt) {
      CrashLogWrite(kCrashLogError,
                    "[Qos]ReportOfflineQosData, invalid file ext[%s]",
                    ext.c_str());
      continue;
    }
    // A running process may still be saving into its file; taking it now
    // would send its reports twice or lose the ones saved after the read.
    uint32_t pid = ProcessIdOf(entry.name);
    // The check knows just the number, so a file whose id now belongs to an unrelated process is
    // kept as well, until a run finds that number free.
    if (pid == platform::CurrentProcessId() ||
        platform::ProcessIsRunning(pid)) {
      CrashLogWrite(kCrashLogDebug,
                    "[Qos]ReportOfflineQosData, file[%s] of a running process "
                    "kept",
                    entry.path.c_str());
      continue;
    }
    std::string plain;
    Json::Value document;
    if (!ReadDataFromCfg(entry.path, &plain) ||
        !ParseDocument(plain, &document)) {
      CrashLogWrite(kCrashLogError,
                    "[Qos]ReportOfflineQosData, read offline data failed");
      // Kept for whoever looks into it, and never read again.
      std::error_code ec;
      // The error_code overload reports a failed rename without throwing, so the scan goes on to
      // the next file and the section is still left at the end.
      std::filesystem::rename(entry.path, entry.path + kCorruptSuffix, ec);
      if (ec) {
        CrashLogWrite(kCrashLogError,
                      "[Qos]ReportOfflineQosData, delete file[%s] failed[%d]",
                      entry.path.c_str(), ec.value());
      }
      continue;
    }
    ParseOfflineQosData(document, resend);
    int error = 0;
    // Deleting comes after sending: if the process dies in between, the file is still there and a
    // later run sends it again rather than losing it. Elements skipped as malformed go with the
    // file.
    if (!platform::DeleteFile(entry.path, &error)) {
      CrashLogWrite(kCrashLogError,
                    "[Qos]ReportOfflineQosData, delete file[%s] failed[%d]",
                    entry.path.c_str(), error);
    }
  }
  std::error_code ec;
  // Removes the folder only when it is empty. A later save makes it again, since PathWithFolder
  // creates the folder each time and not just when the path is first built.
  std::filesystem::remove(folder, ec);
  // A folder that still holds the files kept above (a running process's,
  // one set aside) stays: that is no failure.
  if (ec && ec != std::errc::directory_not_empty) {
    CrashLogWrite(kCrashLogError,
                  "[Qos]ReportOfflineQosData, remove directory[%s] failed[%d]",
                  folder.c_str(), ec.value());
  }
  section_.Leave();
}

}  // namespace velk::crash
