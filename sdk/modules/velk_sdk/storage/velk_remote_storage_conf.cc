/*
 * Converts between INI text and description records, and decides version and player questions from
 * plain values. One key table drives both reading and writing, so the two cover the same fields.
 * Loading merges into the caller's map; saving either lays the records over the existing file or
 * starts from an empty INI, and both ways end in WriteRecords. The remaining functions keep no
 * state, and DecideVersionStatus rests on SameStorageVersion for its main branch.
 */
#include "sdk/modules/velk_sdk/storage/velk_remote_storage_conf.h"

#include <json/json.h>

#include <cstdint>
#include <span>

#include "platform/exclusive_file.h"
#include "platform/paths.h"
#include "sdk/common/ini_file.h"
#include "sdk/common/json_text.h"
#include "sdk/common/string_util.h"
#include "sdk/modules/velk_sdk/storage/remote_storage_events.h"
#include "sdk/modules/velk_sdk/storage/storage_file_name.h"

namespace velk {
namespace {

// The keys in the order they are written.
struct ConfKey {
  const char* name;
  std::u16string StorageFileDescription::*field;
};
// A key added here is read and written at once. The order applies to new keys; a key already in
// the file keeps its place.
constexpr ConfKey kConfKeys[] = {
    {"size", &StorageFileDescription::size},
    {"version", &StorageFileDescription::version},
    {"md5", &StorageFileDescription::md5},
    {"modify", &StorageFileDescription::modify},
    {"remove", &StorageFileDescription::remove},
    {"noupload", &StorageFileDescription::no_upload},
    {"timestamp", &StorageFileDescription::timestamp},
};

void ReadSections(const IniFile& ini, StorageFileDescriptionMap* map) {
  for (const std::string& section : ini.GetSectionNames()) {
    // A new record for each section, so nothing of an earlier record survives, its file_name
    // included.
    StorageFileDescription record;
    for (const ConfKey& key : kConfKeys) {
      // Read whole, then cut in UTF-16 units as the profile buffer counts.
      std::u16string value =
          Utf8ToWide(ini.GetString(section, key.name, "0", std::string::npos));
      if (value.size() > kDescriptionConfValueUnits) {
        value.resize(kDescriptionConfValueUnits);
      }
      record.*key.field = std::move(value);
    }
    (*map)[Utf8ToWide(section)] = std::move(record);
  }
}

// Empty text is no number, so an empty version never equals "0".
bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "007" becomes "7" and "000" becomes "0". Working on text avoids overflow for versions of any
// length.
std::string WithoutLeadingZeros(const std::string& digits) {
  size_t first = digits.find_first_not_of('0');
  return first == std::string::npos ? "0" : digits.substr(first);
}

bool AnyOf(int32_t code, std::initializer_list<int32_t> codes) {
  for (int32_t c : codes) {
    if (code == c) return true;
  }
  return false;
}

}  // namespace

bool ParseDescriptionConf(std::string_view text,
                          StorageFileDescriptionMap* map) {
  IniFile ini;
  if (!ini.Parse(text)) return false;
  ReadSections(ini, map);
  return true;
}

bool LoadDescriptionConf(const std::u16string& path,
                         StorageFileDescriptionMap* map) {
  IniFile ini;
  switch (ini.Load(platform::WidePathToNative(path))) {
    case IniFile::LoadResult::kOk:
      ReadSections(ini, map);
      return true;
    // No file yet is the same as no records, so the map stays as it is and the load succeeds.
    case IniFile::LoadResult::kMissing:
      return true;
    case IniFile::LoadResult::kUnreadable:
    case IniFile::LoadResult::kMalformed:
      return false;
  }
  return false;
}

namespace {

// Sets the seven keys of every record into `ini` and replaces the file at
// `native` with the result.
bool WriteRecords(IniFile& ini, const std::string& native,
                  const StorageFileDescriptionMap& map) {
  for (const auto& [name, record] : map) {
    const std::string section = WideToUtf8(name);
    for (const ConfKey& key : kConfKeys) {
      // A refused name or value returns before the file is replaced; the half-filled INI is simply
      // dropped.
      if (!ini.SetString(section, key.name, WideToUtf8(record.*key.field))) {
        return false;
      }
    }
  }
  const std::string text = ini.ToText();
  return platform::ReplaceFileContents(
      native,
      std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace

bool SaveDescriptionConf(const std::u16string& path,
                         const StorageFileDescriptionMap& map) {
  const std::string native = platform::WidePathToNative(path);
  IniFile ini;
  IniFile::LoadResult loaded = ini.Load(native);
  // Going on after a failed load would write a file without the sections that could not be read.
  if (loaded != IniFile::LoadResult::kOk &&
      loaded != IniFile::LoadResult::kMissing) {
    return false;
  }
  return WriteRecords(ini, native, map);
}

// Nothing is loaded first, so even a malformed file can be replaced.
bool ReplaceDescriptionConf(const std::u16string& path,
                            const StorageFileDescriptionMap& map) {
  IniFile ini;
  return WriteRecords(ini, platform::WidePathToNative(path), map);
}

std::string EncodeServerName(const std::u16string& name) {
  std::u16string normal = NormalizeStorageFileNameW(name);
  // Without a separator there is nothing to tell apart, so "a#b" stays "a#b". With one, "dir/a#b"
  // is normalised to "dir\a#b" and becomes "dir#a#$b".
  if (normal.find(u'\\') == std::u16string::npos) return WideToUtf8(normal);
  std::u16string encoded;
  encoded.reserve(normal.size() + 8);
  for (char16_t c : normal) {
    if (c == u'#') {
      encoded += u"#$";
    } else if (c == u'\\') {
      encoded += u'#';
    } else {
      encoded += c;
    }
  }
  return WideToUtf8(encoded);
}

std::string ServerVersionOfName(const std::string& name) {
  size_t cut = name.find('_');
  return cut == std::string::npos ? std::string() : name.substr(0, cut);
}

bool SameStorageVersion(const std::string& a, const std::string& b) {
  if (AllDigits(a) && AllDigits(b)) {
    return WithoutLeadingZeros(a) == WithoutLeadingZeros(b);
  }
  return a == b;
}

int32_t DecideVersionStatus(const VersionCompareInput& in) {
  const int32_t files = in.files_status;
  // Comes before the versions, because even equal versions say nothing when the saves belong to
  // someone else. It applies only when files would be transferred.
  if (in.use_fixed_path && in.fixed_user != 0 &&
      in.fixed_user != in.current_user &&
      AnyOf(files, {kRemoteStorageNeedDownload, kRemoteStorageNeedUpload})) {
    return kRemoteStorageOtherPlayer;
  }
  if (SameStorageVersion(in.local_version, in.server_version)) {
    // Unchanged content in the fixed folder overrides the files' status.
    if (in.use_fixed_path && in.work_open && in.content_unchanged)
      return kRemoteStorageOk;
    return files;
  }
  // Local changes meet a different server version. In a fixed folder with open work, unchanged
  // content means only the server moved on, so a download is enough; changed content is a
  // conflict.
  if (!in.local_version.empty() && files == kRemoteStorageNeedUpload) {
    if (!in.use_fixed_path) return kRemoteStorageConflict;
    if (!in.work_open) return kRemoteStorageNeedUpload;
    return in.content_unchanged ? kRemoteStorageNeedDownload
                                : kRemoteStorageConflict;
  }
  // An upload status gets here only with an empty local version, and then counts as a conflict.
  return AnyOf(files, {kRemoteStorageConflict, kRemoteStorageNeedUpload})
             ? kRemoteStorageConflict
             : kRemoteStorageNeedDownload;
}

std::string FixedContentUserText(uint64_t user_id) {
  return "{\"user_id\":\"" + std::to_string(user_id) + "\"}\n";
}

bool ParseFixedContentUser(std::string_view text, uint64_t* user_id) {
  Json::Value root;
  if (!ParseJsonText(std::string(text), &root) || !root.isObject()) {
    return false;
  }
  // A missing id yields a null value, which fails the string test; an unquoted number fails it
  // too.
  const Json::Value& id = root["user_id"];
  if (!id.isString() || !AllDigits(id.asString())) return false;
  const std::string digits = id.asString();
  uint64_t value = 0;
  for (char c : digits) {
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying. After 1844674407370955161 a final 5 gives exactly UINT64_MAX and
    // passes, while a final 6 is refused.
    if (value > (UINT64_MAX - d) / 10) return false;
    value = value * 10 + d;
  }
  *user_id = value;
  return true;
}

}  // namespace velk
