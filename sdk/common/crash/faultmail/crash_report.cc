/*
 * Turns a parsed crash description into a list of named byte entries and moves that list to and
 * from disk. BuildCrashReport puts the JSON text first, then copies of the extra files, then the
 * data items; a shared set of used names keeps entry names distinct. The result can be written out
 * as loose files by WriteReportFolder or as one block by PackReport. UnpackReport reverses
 * PackReport but treats its input as unknown bytes, checking lengths, names and the first entry
 * again. Names taken from the description pass through SafeReportFileName before they become entry
 * names.
 */
#include "sdk/common/crash/faultmail/crash_report.h"

#include <fnmatch.h>
#include <json/json.h>

#include <cstring>
#include <fstream>
#include <set>

#include "platform/dir_listing.h"
#include "platform/owned_file.h"
#include "platform/paths.h"
#include "sdk/common/crash/crash_desc_layout.h"
#include "sdk/common/crash/crash_log.h"
#include "sdk/common/crash/crash_utils.h"
#include "sdk/common/string_util.h"

namespace velk::crash {
namespace {

// These eight bytes open a packed report. The array has no terminating zero, so it is used with
// sizeof and never as a C string.
constexpr char kPackMagic[8] = {'V', 'F', 'M', 'R', 'E', 'P', 'T', '1'};
// An extra file is a log or a save; anything larger is not copied whole.
constexpr size_t kMaxCopiedFileBytes = 64u << 20;
// UnpackReport refuses a larger count before it reads the first entry.
constexpr size_t kMaxEntries = 4096;

// Pairs a text field of the description with its JSON key.
struct NamedText {
  uint32_t field;
  const char* key;
};

// The configuration text is not in this table because DescriptionJson has to cut its padding
// first. A new text field needs only a row here to reach the JSON.
constexpr NamedText kTextFields[] = {
    {desc::kAppName, "app_name"},
    {desc::kAppVersion, "app_version"},
    {desc::kSharedMemName, "shared_memory_name"},
    {desc::kImagePath, "image_path"},
    {desc::kLanguageFile, "language_file"},
    {desc::kDbghelpPath, "dbghelp_path"},
    {desc::kPassthroughText1, "passthrough_text_1"},
    {desc::kPassthroughText2, "passthrough_text_2"},
    {desc::kPassthroughText3, "passthrough_text_3"},
    {desc::kPassthroughText4, "passthrough_text_4"},
    {desc::kPassthroughText5, "passthrough_text_5"},
    {desc::kPassthroughText6, "passthrough_text_6"},
    {desc::kUnsentReportsFolder, "unsent_reports_folder"},
    {desc::kCustomIcon, "custom_icon"},
    {desc::kMailRecipient, "mail_recipient"},
    {desc::kReportTitle, "report_title"},
    {desc::kMailRelay, "mail_relay"},
    {desc::kConfigUrl, "config_url"},
    {desc::kMetaUploadUrl, "meta_upload_url"},
    {desc::kFileUploadUrl, "file_upload_url"},
    {desc::kInvalidParamExpression, "invalid_parameter_expression"},
    {desc::kInvalidParamFunction, "invalid_parameter_function"},
    {desc::kInvalidParamFile, "invalid_parameter_file"},
};

// Explicit ASCII ranges keep the answer independent of the locale. Each byte of a multi-byte UTF-8
// character fails the test.
bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

// A name not used yet in the report: "x.log", then "x_2.log", ...
std::string UniqueName(const std::string& name, std::set<std::string>* used) {
  std::string candidate = name;
  // Each try starts again from the original name, so suffixes do not pile up: a third "x.log"
  // becomes "x_3.log", not "x_2_3.log".
  for (int n = 2; used->count(candidate) != 0; ++n) {
    size_t dot = name.rfind('.');
    // The number goes before the last dot, so "a.tar.gz" gives "a.tar_2.gz". A dot in first place
    // starts no extension.
    std::string stem =
        dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    std::string ext =
        dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
    candidate = stem + "_" + std::to_string(n) + ext;
  }
  used->insert(candidate);
  return candidate;
}

void AddFileCopy(const std::string& path, const std::string& name,
                 std::set<std::string>* used, CrashReport* report) {
  std::string content;
  int error = 0;
  platform::OwnedFileStatus status = platform::ReadOwnedRegularFile(
      path, kMaxCopiedFileBytes, &content, &error);
  if (status != platform::OwnedFileStatus::kOk) {
    // One unreadable file must not cost the rest of the report, so the failure is logged and the
    // caller goes on.
    CrashLogWrite(kCrashLogError,
                  "faultmail, extra file [%s] not copied (status %d, error %d)",
                  path.c_str(), static_cast<int>(status), error);
    return;
  }
  // The name is reserved only after a successful read, so a file that could not be copied leaves
  // its name free for a later one.
  report->entries.push_back({UniqueName(name, used), std::move(content)});
}

// Writes the low byte first on any host: 0x01020304 goes out as 04 03 02 01. The u32 lambda in
// UnpackReport is the inverse.
void PutU32(std::string* out, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    out->push_back(static_cast<char>(value >> (8 * i)));
}

// Returns false so that a failed check can set the reason and leave in one statement. A null error
// pointer is accepted.
bool Fail(std::string* error, const std::string& reason) {
  if (error != nullptr) *error = reason;
  return false;
}

}  // namespace

// The text becomes a folder name and the stem of a .bin file, so dots and slashes are refused. A
// 36-character GUID with "-tmp" has 40 characters and fits.
bool IsReportGuid(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (char c : text) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
          (c >= '0' && c <= '9') || c == '-')) {
      return false;
    }
  }
  return true;
}

bool IsSafeReportName(std::string_view name) {
  if (name.empty() || name.size() > 128 || name[0] == '.') return false;
  for (char c : name) {
    if (!IsNameChar(c)) return false;
  }
  return true;
}

std::string SafeReportFileName(const std::u16string& name) {
  std::string text = WideToUtf8(name);
  // Both separators count because the source may be a Windows path: "C:\Games\logs\run.log" leaves
  // "run.log".
  size_t slash = text.find_last_of("/\\");
  if (slash != std::string::npos) text = text.substr(slash + 1);
  for (char& c : text) {
    if (!IsNameChar(c)) c = '_';
  }
  if (!text.empty() && text[0] == '.') text[0] = '_';
  // By now the text is pure ASCII, so cutting at 128 bytes cannot split a character.
  if (text.size() > 128) text.resize(128);
  return text.empty() ? "file" : text;
}

std::string DescriptionJson(const CrashReportDescription& d,
                            const std::string& guid) {
  Json::Value root(Json::objectValue);
  root["guid"] = guid;
  for (const NamedText& t : kTextFields) {
    // A field missing from the description gets no key at all, which a reader can tell apart from
    // an empty text.
    if (d.texts.count(t.field) != 0) root[t.key] = WideToUtf8(d.Text(t.field));
  }
  // The configuration text is a zero-padded buffer.
  std::u16string config = d.Text(desc::kConfigText);
  // Without a zero, find gives npos and substr keeps the whole text.
  config = config.substr(0, config.find(u'\0'));
  root["config_text"] = WideToUtf8(config);
  root["flags"] = d.flags;
  root["mail_recipient_port"] = d.mail_recipient_port;
  root["mail_relay_port"] = d.mail_relay_port;
  for (int i = 0; i < 3; ++i) {
    // Keys count from 1 while the array counts from 0. The plain "passthrough_number" below is a
    // separate field.
    root["passthrough_number_" + std::to_string(i + 1)] =
        d.passthrough_numbers[i];
  }
  root["passthrough_number"] = d.passthrough_number;
  root["dump_type"] = d.dump_type;
  root["process_id"] = d.process_id;
  root["thread_id"] = d.thread_id;
  root["project_id"] = Json::UInt64(d.project_id);
  root["uin"] = Json::UInt64(d.uin);
  root["exception_type"] = d.exception_type;
  root["seh_code"] = d.seh_code;
  root["fpe_subcode"] = d.fpe_subcode;
  root["invalid_parameter_line"] = d.invalid_param_line;
  root["log_level"] = d.log_level;
  Json::Value files(Json::arrayValue);
  for (const CrashFileItem& f : d.files) {
    Json::Value file(Json::objectValue);
    file["source"] = WideToUtf8(f.source);
    // This is the requested name, not the entry name, which may be cleaned, numbered or come from
    // a pattern match. Files that could not be copied are listed too.
    file["name"] = WideToUtf8(f.destination);
    file["description"] = WideToUtf8(f.description);
    files.append(file);
  }
  root["files"] = files;
  Json::Value data(Json::arrayValue);
  for (const CrashReportDataItem& item : d.data) {
    Json::Value entry(Json::objectValue);
    entry["name"] = WideToUtf8(item.name);
    // Only the length goes into the JSON; the bytes travel as their own ".dat" entry.
    entry["length"] = static_cast<Json::UInt>(item.bytes.size());
    data.append(entry);
  }
  root["data"] = data;
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, root);
}

CrashReport BuildCrashReport(const CrashReportDescription& description,
                             const std::string& guid) {
  CrashReport report;
  report.guid = guid;
  // Reserving the description's name first means an extra file called the same becomes
  // "crash_description_2.json".
  std::set<std::string> used = {kDescriptionEntry};
  report.entries.push_back(
      {kDescriptionEntry, DescriptionJson(description, guid)});
  for (const CrashFileItem& file : description.files) {
    std::string source = platform::WidePathToNative(file.source);
    // Only the last path component serves as the pattern; the folder part is taken literally. A
    // folder that cannot be listed skips this item alone.
    if (HasWildcard(file.source)) {
      std::string folder = platform::DirName(source);
      std::string pattern = platform::BaseName(source);
      std::vector<platform::DirEntry> entries;
      if (!platform::ListDirectory(folder, &entries)) continue;
      for (const platform::DirEntry& entry : entries) {
        // FNM_PERIOD keeps "*.log" from matching a name with a leading dot.
        if (entry.is_regular_file &&
            fnmatch(pattern.c_str(), entry.name.c_str(), FNM_PERIOD) == 0) {
          // Matches keep their own names, since one destination cannot name several files.
          AddFileCopy(entry.path, SafeReportFileName(Utf8ToWide(entry.name)),
                      &used, &report);
        }
      }
    } else {
      AddFileCopy(source, SafeReportFileName(file.destination), &used, &report);
    }
  }
  for (const CrashReportDataItem& item : description.data) {
    report.entries.push_back(
        {UniqueName(SafeReportFileName(item.name) + ".dat", &used),
         item.bytes});
  }
  return report;
}

bool WriteReportFolder(const CrashReport& report, const std::string& folder,
                       std::string* error) {
  if (!CreateDirectoryPath(Utf8ToWide(folder))) {
    return Fail(error, "cannot create " + folder);
  }
  for (const ReportEntry& entry : report.entries) {
    std::ofstream out(folder + "/" + entry.name,
                      std::ios::binary | std::ios::trunc);
    out.write(entry.bytes.data(),
              static_cast<std::streamsize>(entry.bytes.size()));
    // A failed open leaves the stream in an error state, so it is reported here too. Entries
    // already written stay in the folder.
    if (!out) return Fail(error, "cannot write " + entry.name);
  }
  return true;
}

std::string PackReport(const CrashReport& report) {
  // The GUID is not packed; Resend takes it back from the file name.
  std::string out(kPackMagic, sizeof(kPackMagic));
  PutU32(&out, static_cast<uint32_t>(report.entries.size()));
  for (const ReportEntry& entry : report.entries) {
    out.push_back(static_cast<char>(entry.name.size() & 0xFF));
    out.push_back(static_cast<char>(entry.name.size() >> 8));
    out += entry.name;
    PutU32(&out, static_cast<uint32_t>(entry.bytes.size()));
    out += entry.bytes;
  }
  return out;
}

bool UnpackReport(std::string_view bytes, CrashReport* report,
                  std::string* error) {
  // After a failure the entries read so far remain, so callers may use the report only when the
  // result is true. The guid is left untouched.
  report->entries.clear();
  auto u8 = [&](size_t at) { return static_cast<uint8_t>(bytes[at]); };
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(u8(at)) |
           static_cast<uint32_t>(u8(at + 1)) << 8 |
           static_cast<uint32_t>(u8(at + 2)) << 16 |
           static_cast<uint32_t>(u8(at + 3)) << 24;
  };
  // The size test comes first so that memcmp and the count read stay within the bytes: 8 for the
  // magic and 4 for the count.
  if (bytes.size() < sizeof(kPackMagic) + 4 ||
      std::memcmp(bytes.data(), kPackMagic, sizeof(kPackMagic)) != 0) {
    return Fail(error, "not a packed report");
  }
  uint32_t count = u32(sizeof(kPackMagic));
  // Refusing zero here is what makes entries[0] valid after the loop.
  if (count == 0 || count > kMaxEntries) return Fail(error, "bad entry count");
  size_t at = sizeof(kPackMagic) + 4;
  for (uint32_t i = 0; i < count; ++i) {
    // Here `at` never exceeds the size, so the subtraction cannot wrap. Comparing what remains
    // also avoids adding an untested length to `at`.
    if (bytes.size() - at < 2) return Fail(error, "entry past the end");
    size_t name_length = u8(at) | u8(at + 1) << 8;
    at += 2;
    // Covers the name and the four length bytes after it, so the u32 read below stays in range.
    if (bytes.size() - at < name_length + 4) {
      return Fail(error, "entry past the end");
    }
    std::string name(bytes.substr(at, name_length));
    at += name_length;
    uint32_t length = u32(at);
    at += 4;
    if (bytes.size() - at < length) return Fail(error, "entry past the end");
    if (!IsSafeReportName(name)) return Fail(error, "unsafe entry name");
    report->entries.push_back(
        {std::move(name), std::string(bytes.substr(at, length))});
    at += length;
  }
  if (at != bytes.size()) return Fail(error, "bytes after the last entry");
  if (report->entries[0].name != kDescriptionEntry) {
    return Fail(error, "the description is not the first entry");
  }
  return true;
}

}  // namespace velk::crash
