/*
 * Stores QoS reports as an enciphered JSON array and later feeds stored files back through a
 * caller's sink. Saving adds to the in-memory document and rewrites one file whole, under a path
 * chosen once per object. Reporting walks the folder, deciphers and parses each file that bears
 * the mark and extension, posts its elements and deletes the file when none was refused. The file
 * name is the link between the two halves: the constants that build it on saving also select it on
 * reporting.
 */
#include "sdk/common/qos/qos_offline_cache.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <sstream>
#include <vector>

#include "platform/dir_listing.h"
#include "platform/exclusive_file.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "sdk/common/path_util.h"
#include "sdk/common/qos/qos_report_text.h"
#include "sdk/common/string_cipher.h"
#include "sdk/common/string_util.h"
#include "sdk/common/velk_log.h"

namespace velk::qos {
namespace {

constexpr char kCacheSubFolder[] = "CacheData/QoS/";
constexpr char kFileMark[] = "velk.qos.";
constexpr char kFileExt[] = ".info";
// Added after ".info", so the name still bears the mark but its extension becomes ".corrupt",
// which the extension check in ReportOfflineQosData passes over.
constexpr char kCorruptSuffix[] = ".corrupt";

// Null counts as an empty list: its size() is 0, so the copying loops simply do nothing.
bool IsListOrNull(const Json::Value& value) {
  return value.isArray() || value.isNull();
}

}  // namespace

std::string CacheFileDatePart() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return std::string();
  // tm_year counts from 1900 and tm_mon from 0, hence the corrections. Month and day are not
  // padded, so names do not sort by date as text.
  return "_" + std::to_string(local.tm_year + 1900) + "-" +
         std::to_string(local.tm_mon + 1) + "-" +
         std::to_string(local.tm_mday) + "-" +
         std::to_string(static_cast<long long>(now));
}

std::string LowerExtension(const std::string& name) {
  size_t dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
  // The cast to unsigned char is required: tolower is undefined for negative values other than
  // EOF, which a plain char above 127 can be.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  });
  return ext;
}

// The order of the checks matters, since JsonCpp also answers isDouble() for integers. An unsigned
// value above the int range wraps, 3000000000 becoming -1294967296, while 5000000000 fits neither
// integer check, reaches the double branch and gives 0. There 2.9 becomes 2 and -2.9 becomes -2.
int32_t CachedInt(const Json::Value& value) {
  if (value.isInt()) return value.asInt();
  if (value.isUInt()) return static_cast<int32_t>(value.asUInt());
  if (value.isDouble()) {
    double d = std::trunc(value.asDouble());
    if (d >= -2147483648.0 && d <= 2147483647.0) return static_cast<int32_t>(d);
    return 0;
  }
  if (value.isBool()) return value.asBool() ? 1 : 0;
  return 0;
}

QosOfflineCache::QosOfflineCache(QosCacheOptions options)
    : options_(std::move(options)) {}

// A result that is not empty ends in '/', because callers append the file name directly. Empty
// means that the executable's folder could not be had.
std::string QosOfflineCache::Folder() const {
  if (!options_.folder.empty()) {
    std::string folder = options_.folder;
    if (folder.back() != '/') folder.push_back('/');
    return folder;
  }
  std::u16string exe_dir;
  if (!GetExeDirectory(&exe_dir)) return std::string();
  std::string folder = WideToUtf8(exe_dir);
  if (folder.empty()) return folder;
  if (folder.back() != '/') folder.push_back('/');
  return folder + kCacheSubFolder;
}

bool QosOfflineCache::GetOfflineQosDataPath(std::string* out) {
  // The name contains the current second, so building it anew would give later saves another file.
  // Keeping the first result holds one object's reports together.
  if (!file_path_.empty()) {
    *out = file_path_;
    return true;
  }
  std::string folder = Folder();
  if (folder.empty()) {
    VELK_LOG_ERROR(
        "[Qos]GetOfflineQosDataPath, get process folder path failed");
    return false;
  }
  std::u16string exe_name;
  GetExeNameWithoutExtension(&exe_name);
  std::ostringstream path;
  path << folder << kFileMark << WideToUtf8(exe_name) << "."
       << platform::CurrentProcessId() << CacheFileDatePart() << kFileExt;
  file_path_ = path.str();
  VELK_LOGF_TRACE("[Qos]GetOfflineQosDataPath, file_path = [%s]",
                  file_path_.c_str());
  *out = file_path_;
  return true;
}

void QosOfflineCache::SaveOfflineQosData(const QOSRep& body) {
  VELK_LOGF_TRACE("[Qos]SaveOfflineQosData, qos_id = [%d]",
                  body.QosList[0].QosID);
  std::string path;
  if (!GetOfflineQosDataPath(&path)) {
    VELK_LOG_ERROR("[Qos]SaveOfflineQosData, get offline data path failed");
    return;
  }
  std::error_code made;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(),
                                      made);
  if (made) {
    VELK_LOG_ERROR("[Qos]SaveOfflineQosData, create directory failed");
    // Forgets the path, so the next save builds it afresh. This body has not been added to
    // document_ yet and is not kept.
    file_path_.clear();
    return;
  }
  // From here on the body stays in document_ even if enciphering or writing fails, so the next
  // successful save of this object writes it too.
  document_.append(BodyToOfflineElement(body));
  // The whole document is enciphered again on each save, because the file is replaced and not
  // appended to.
  std::string cipher = CompactJson(document_) + "\n";
  if (!EncryptString(&cipher)) {
    VELK_LOG_ERROR("[Qos]SaveOfflineQosData, encode string failed");
    return;
  }
  std::span<const uint8_t> bytes(
      reinterpret_cast<const uint8_t*>(cipher.data()), cipher.size());
  if (!platform::ReplaceFileContents(path, bytes)) {
    VELK_LOGF_ERROR("[Qos]SaveOfflineQosData, ofs is NULL, file_path = [%s]",
                    path.c_str());
    return;
  }
  VELK_LOG_TRACE("[Qos]SaveOfflineQosData, write json to cfg success");
}

// Fills the output only on success; on a false return it is left as the caller had it. The caller
// sets aside a file that fails here, so each false has that consequence.
bool QosOfflineCache::ReadDataFromCfg(const std::string& path,
                                      Json::Value* document) {
  VELK_LOGF_ERROR("[Qos]ReadDataFromCfg, file_path = [%s]", path.c_str());
  int error = 0;
  if (!platform::CanRead(path, &error)) {
    VELK_LOG_ERROR("[Qos]ReadDataFromCfg, ifs is NULL");
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  std::string plain((std::istreambuf_iterator<char>(in)),
                    std::istreambuf_iterator<char>());
  if (!DecryptString(&plain)) {
    VELK_LOG_ERROR("[Qos]ReadDataFromCfg, decode string failed");
    return false;
  }
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value parsed;
  std::string errors;
  if (!reader->parse(plain.data(), plain.data() + plain.size(), &parsed,
                     &errors)) {
    VELK_LOG_ERROR("[Qos]ReadDataFromCfg, parse json value failed");
    return false;
  }
  // The reader's default settings accept a bare number or text as a document, so the kind must be
  // checked. Null passes as a document without elements.
  if (!parsed.isArray() && !parsed.isNull()) {
    VELK_LOG_ERROR("[Qos]ReadDataFromCfg, json value is invalid");
    return false;
  }
  *document = std::move(parsed);
  return true;
}

// A malformed element is skipped without affecting the result, so it does not keep its file alive.
// After a refusal the remaining elements are still offered; if the second of three is refused, the
// file stays and all three are offered again next run.
bool QosOfflineCache::ParseOfflineQosData(const Json::Value& document,
                                          const QosPostSink& post) {
  bool all_taken = true;
  for (const Json::Value& element : document) {
    VELK_LOGF_TRACE("[Qos]ParseOfflineQosData, data = [%s]",
                    CompactJson(element).c_str());
    if (!element.isObject() || !element.isMember("qos_id")) {
      VELK_LOG_ERROR("[Qos]ParseOfflineQosData, no qos_id value");
      continue;
    }
    // Membership is asked first because a missing list and a null one would look alike once read;
    // null is accepted, missing is not.
    if (!element.isMember("iarr") || !IsListOrNull(element["iarr"])) {
      VELK_LOG_ERROR("[Qos]ParseOfflineQosData, no iarr value");
      continue;
    }
    if (!element.isMember("sarr") || !IsListOrNull(element["sarr"])) {
      VELK_LOG_ERROR("[Qos]ParseOfflineQosData, no sarr value");
      continue;
    }
    QOSRep body;
    QosComm& comm = body.QosList[0].Comm;
    body.QosList[0].QosID = CachedInt(element["qos_id"]);
    const Json::Value& iarr = element["iarr"];
    for (Json::ArrayIndex i = 0; i < iarr.size() && i < kQosIntListSize; ++i) {
      // IntNum is both the next index and the final count. Entries past the limit are dropped, and
      // one that is no number still takes its place as 0, so later ones keep their positions.
      comm.IntList[comm.IntNum++] = CachedInt(iarr[i]);
    }
    const Json::Value& sarr = element["sarr"];
    for (Json::ArrayIndex i = 0; i < sarr.size() && i < kQosStrListSize; ++i) {
      // An entry that is not a text becomes an empty string for the same reason: the strings after
      // it keep their index.
      SetQosString(&body, comm.StrNum++,
                   sarr[i].isString() ? sarr[i].asString() : std::string());
    }
    VELK_LOGF_TRACE("[Qos]ParseOfflineQosData, qos_id = [%d]",
                    body.QosList[0].QosID);
    DumpReport(body);
    if (!post(body)) all_taken = false;
  }
  return all_taken;
}

void QosOfflineCache::ReportOfflineQosData(const QosPostSink& post) {
  std::string folder = Folder();
  if (folder.empty()) {
    VELK_LOG_ERROR("[Qos]ReportOfflineQosData, get process folder path failed");
    return;
  }
  if (platform::KindOf(folder) != platform::PathKind::kDirectory) {
    VELK_LOG_TRACE("[Qos]ReportOfflineQosData, no need reprot offline data");
    return;
  }
  // Copies a kill left halfway through a save are no reports.
  platform::RemoveLeftOverReplacements(folder);
  // The names are collected before the loop starts, so the renames and deletions below do not
  // disturb a listing in progress.
  std::vector<platform::DirEntry> entries;
  std::string list_error;
  if (!platform::ListDirectory(folder, &entries, &list_error)) {
    VELK_LOGF_ERROR("[Qos]ReportOfflineQosData, exception = [%s]",
                    list_error.c_str());
    return;
  }
  for (const platform::DirEntry& entry : entries) {
    if (entry.name.find(kFileMark) == std::string::npos) {
      VELK_LOGF_ERROR("[Qos]ReportOfflineQosData, invalid file path[%s]",
                      entry.path.c_str());
      continue;
    }
    std::string ext = LowerExtension(entry.name);
    if (ext != kFileExt) {
      VELK_LOGF_ERROR("[Qos]ReportOfflineQosData, invalid file ext[%s]",
                      ext.c_str());
      continue;
    }
    Json::Value document;
    if (!ReadDataFromCfg(entry.path, &document)) {
      VELK_LOG_ERROR("[Qos]ReportOfflineQosData, read offline data failed");
      std::error_code ec;
      std::filesystem::rename(entry.path, entry.path + kCorruptSuffix, ec);
      if (ec) {
        VELK_LOGF_ERROR("[Qos]ReportOfflineQosData, delete file[%s] failed[%d]",
                        entry.path.c_str(), ec.value());
      }
      // A file that cannot be read does not stop the others from being reported.
      continue;
    }
    if (!ParseOfflineQosData(document, post)) {
      VELK_LOG_ERROR("[Qos]ReportOfflineQosData, parse offline data failed");
      continue;
    }
    int error = 0;
    // Deleting comes after posting, so a crash in between leads to reports posted twice rather
    // than lost.
    if (!platform::DeleteFile(entry.path, &error)) {
      VELK_LOGF_ERROR("[Qos]ReportOfflineQosData, delete file[%s] failed[%d]",
                      entry.path.c_str(), error);
    }
  }
  std::error_code ec;
  // Removes the folder only when it is empty. A refused, set-aside or foreign file inside makes
  // this fail, which is logged and otherwise has no effect.
  if (!std::filesystem::remove(folder, ec) || ec) {
    VELK_LOGF_ERROR(
        "[Qos]ReportOfflineQosData, remove directory[%s] failed[%d]",
        folder.c_str(), ec.value());
  }
}

}  // namespace velk::qos
