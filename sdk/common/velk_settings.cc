/*
 * Keeps a JSON document in memory in step with its file. An operation takes the lock, compares the
 * file's stamp with the last one seen, loads if they differ, and then walks the key through the
 * document. Changes are followed by a save of the whole document, which records the new stamp so
 * that our own write does not cause a reload. A document that does not parse is moved aside before
 * an empty one takes its place.
 */
#include "sdk/common/velk_settings.h"

#include <json/reader.h>
#include <json/writer.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <span>
#include <sstream>
#include <vector>

#include "platform/exclusive_file.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "sdk/common/common_info.h"
#include "sdk/common/file_util.h"
#include "sdk/common/string_util.h"
#include "sdk/common/velk_log.h"

namespace velk {
namespace {

constexpr char kPendingAchvKey[] = "pending_achv";
constexpr char kGameStoreName[] = "achievement_meta";

// What the last check saw of the file; a difference means someone wrote it.
struct FileStamp {
  // A default stamp stands for "no file", so two looks at a missing file compare equal.
  bool exists = false;
  std::filesystem::file_time_type last_write{};
  uintmax_t size = 0;

  bool operator==(const FileStamp&) const = default;
};

// Uses the calls that report through an error code, so a file that vanishes halfway gives an odd
// stamp instead of an exception.
FileStamp StampOf(const std::string& path) {
  FileStamp stamp;
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error || !std::filesystem::exists(status)) return stamp;
  stamp.exists = true;
  stamp.last_write = std::filesystem::last_write_time(path, error);
  // A size is asked of regular files alone; for a folder it has no portable meaning.
  if (std::filesystem::is_regular_file(status)) {
    stamp.size = std::filesystem::file_size(path, error);
  }
  return stamp;
}

// Splits at each slash: "a/b" gives "a" and "b", "a/" gives "a" and an empty name. The empty key
// gives no parts, which is how it comes to mean the whole document.
std::vector<std::string> SplitKey(const std::string& key) {
  std::vector<std::string> parts;
  if (key.empty()) return parts;
  size_t start = 0;
  while (true) {
    const size_t slash = key.find('/', start);
    // At the last part slash is npos, and substr cuts the oversized count down to the rest of the
    // key.
    parts.push_back(key.substr(start, slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

std::u16string DecimalOf(uint64_t value) {
  return Utf8ToWide(std::to_string(value));
}

}  // namespace

// `lock_` guards every field; each public operation holds it throughout, so a
// load, a lookup, a change and a save never interleave.
class VelkSettings::Pimpl {
 public:
  // The path is worked out once. A store built while the application folder is unknown keeps an
  // empty path for life, and its saves return kSettingsNoPath.
  Pimpl(uint64_t player_id, uint64_t game_id, const std::string& name)
      : path_(MakeSettingsPath(player_id, game_id, name)),
        native_path_(path_.empty() ? std::string()
                                   : platform::WidePathToNative(path_)),
        player_id_(player_id),
        game_id_(game_id) {}

  int GetValue(const std::string& key, Json::Value* out) {
    std::lock_guard<std::mutex> hold(lock_);
    try {
      const FileStamp stamp = StampOf(native_path_);
      if (!stamp.exists) return kSettingsNoFile;
      if (!(stamp == seen_)) {
        if (!Load()) return kSettingsLoadFailed;
        // This stamp was taken before the load, so a write that lands during the load shows as a
        // difference at the next call.
        seen_ = stamp;
      }
      // Covers a file whose stamp looks unchanged while an earlier load failed: it is read again
      // instead of answering from the old document.
      if (needs_load_ && !Load()) return kSettingsBadKey;

      // The pointer is const on purpose: the non-const operator[] of Json::Value would insert a
      // missing member during a mere lookup.
      const Json::Value* node = &document_;
      const std::vector<std::string> parts = SplitKey(key);
      for (const std::string& part : parts) {
        // isMember tells a missing member from one that holds null; the latter is a valid result.
        if (!node->isObject() || !node->isMember(part)) return kSettingsBadKey;
        node = &(*node)[part];
      }
      // With a null out the call just tells whether the key exists.
      if (out != nullptr) *out = *node;
      return kSettingsOk;
    } catch (const std::exception& e) {
      VELK_LOG_ERROR("[VelkSettings]GetValue, {}", e.what());
      return kSettingsBadKey;
    }
  }

  // Refreshes, checks the way, changes and saves, in that order. A file that cannot be loaded
  // stops the change before anything is written.
  int SetValue(const std::string& key, const Json::Value& value) {
    std::lock_guard<std::mutex> hold(lock_);
    try {
      if (!Refresh()) return kSettingsBadKey;
      const std::vector<std::string> parts = SplitKey(key);
      // Checked all the way before the first change, so a refused key leaves
      // the document as it was.
      const Json::Value* probe = &document_;
      for (const std::string& part : parts) {
        // A null can still become an object and a missing member can be created, so the check ends
        // at either. The last node is not tested: its old value is replaced whatever its type.
        if (probe->isNull()) break;
        if (!probe->isObject()) return kSettingsBadKey;
        if (!probe->isMember(part)) break;
        probe = &(*probe)[part];
      }
      Json::Value* node = &document_;
      // For "x/y/z" on an empty document, the null root becomes an object, operator[] adds "x" as
      // null, and the next round turns that into an object in turn. With the empty key the loop
      // does not run and the whole document is replaced.
      for (const std::string& part : parts) {
        if (node->isNull()) *node = Json::Value(Json::objectValue);
        node = &(*node)[part];
      }
      *node = value;
      return Save();
    } catch (const std::exception& e) {
      VELK_LOG_ERROR("[VelkSettings]SetValue, {}", e.what());
      return kSettingsBadKey;
    }
  }

  int ResetPendingAchv() {
    std::lock_guard<std::mutex> hold(lock_);
    try {
      if (!Refresh()) return kSettingsBadKey;
      // removeMember accepts an object or null, so a document that is an array or a plain value is
      // left alone.
      if (document_.isObject()) document_.removeMember(kPendingAchvKey);
      return Save();
    } catch (const std::exception& e) {
      VELK_LOG_ERROR("[VelkSettings]ResetPendingAchv, {}", e.what());
      return kSettingsBadKey;
    }
  }

 private:
  // Before a change: a file someone else wrote since our last look is read
  // first, so that our write does not undo theirs.
  bool Refresh() {
    const FileStamp stamp = StampOf(native_path_);
    if (!needs_load_ && stamp == seen_) return true;
    if (!Load()) return false;
    // Taken anew after the load, because Load may have moved the file away.
    seen_ = StampOf(native_path_);
    return true;
  }

  bool Load() {
    // A save a kill cut short leaves its fresh copy beside the document.
    platform::RemoveLeftOverReplacements(platform::DirName(native_path_),
                                         platform::BaseName(native_path_));
    int error = 0;
    // ENOENT alone passes as an empty document. After another failure, such as denied access, the
    // file may still hold data that a save would replace.
    if (!platform::CanRead(native_path_, &error) && error != ENOENT) {
      VELK_LOG_ERROR("[VelkSettings]Load, file not readable, error = {}",
                     error);
      needs_load_ = true;
      return false;
    }
    document_ = Json::Value();
    if (error != ENOENT) {
      const std::string text = ReadFileToString(path_);
      Json::CharReaderBuilder builder;
      std::istringstream in(text);
      std::string errors;
      Json::Value parsed;
      // An empty file counts as an empty document, not as a corrupt one. Parsing goes into a
      // separate value, so a half-read result does not reach document_.
      if (!text.empty() &&
          !Json::parseFromStream(builder, in, &parsed, &errors)) {
        // Kept aside rather than overwritten by the next save: the player's
        // data may still be recovered from it.
        if (!MoveAside()) {
          // The unreadable file is still in place; the flag makes the next operation load again
          // before it can save.
          needs_load_ = true;
          return false;
        }
      } else {
        document_ = std::move(parsed);
      }
    }
    needs_load_ = false;
    return true;
  }

  bool MoveAside() {
    for (int attempt = 1; attempt <= 100; ++attempt) {
      std::string target = native_path_ + ".corrupt";
      if (attempt > 1) target += "." + std::to_string(attempt);
      std::error_code error;
      // The first free name is taken: ".corrupt", then ".corrupt.2", up to ".corrupt.100". The
      // check is needed because rename can replace an existing target.
      if (std::filesystem::exists(target, error)) continue;
      std::filesystem::rename(native_path_, target, error);
      if (error) break;
      VELK_LOG_ERROR("[VelkSettings]Load, unreadable document kept as {}",
                     target);
      return true;
    }
    VELK_LOG_ERROR("[VelkSettings]Load, unreadable document {} not moved",
                   native_path_);
    return false;
  }

  int Save() {
    if (path_.empty()) return kSettingsNoPath;
    CreateParentFolder(path_);
    const std::string text = Json::StyledWriter().write(document_);
    // A fresh file renamed into place: a crash mid-write keeps the old one.
    if (!platform::ReplaceFileContents(
            native_path_,
            std::span(reinterpret_cast<const uint8_t*>(text.data()),
                      text.size()))) {
      VELK_LOG_ERROR("[VelkSettings]Save, write failed, game = {}, player = {}",
                     game_id_, player_id_);
      return kSettingsWriteFailed;
    }
    seen_ = StampOf(native_path_);
    return kSettingsOk;
  }

  std::mutex lock_;
  // Must stay declared before native_path_, whose initialiser reads it; members are initialised in
  // order of declaration.
  const std::u16string path_;
  const std::string native_path_;
  const uint64_t player_id_;
  const uint64_t game_id_;
  FileStamp seen_;
  Json::Value document_;
  // Starts true because the default seen_ equals the stamp of a missing file, so the stamp alone
  // would not cause a first load.
  bool needs_load_ = true;
};

VelkSettings::VelkSettings(uint64_t player_id, uint64_t game_id,
                           const std::string& name)
    : pimpl_(std::make_shared<Pimpl>(player_id, game_id, name)) {}

VelkSettings::VelkSettings(uint64_t game_id)
    : VelkSettings(0, game_id, kGameStoreName) {}

VelkSettings::~VelkSettings() = default;

int VelkSettings::GetValue(const std::string& key, Json::Value* out) {
  return pimpl_ ? pimpl_->GetValue(key, out) : kSettingsNoStore;
}

int VelkSettings::SetValue(const std::string& key, const Json::Value& value) {
  return pimpl_ ? pimpl_->SetValue(key, value) : kSettingsNoStore;
}

int VelkSettings::ResetPendingAchv(const std::string& /*unused*/) {
  return pimpl_ ? pimpl_->ResetPendingAchv() : kSettingsNoStore;
}

std::u16string VelkSettings::MakeSettingsPath(uint64_t player_id,
                                              uint64_t game_id,
                                              const std::string& name) {
  const std::u16string base =
      CommonInfo::Instance().GetWStringValue(common_info_key::kAppPath);
  // The empty result travels on to Save, which refuses to write.
  if (base.empty()) return {};
  std::u16string path = base + u"\\app_settings\\" + DecimalOf(game_id);
  if (player_id != 0) {
    path += u"\\" + DecimalOf(player_id);
  } else {
    path += u"_only";
  }
  path += u"\\" + Utf8ToWide(name);
  // The search resumes at the same position after an erase, so longer runs shrink to one: three
  // backslashes become two, then one. A base of "C:\app\" thus joins without a doubled separator.
  for (size_t at = path.find(u"\\\\"); at != std::u16string::npos;
       at = path.find(u"\\\\", at)) {
    path.erase(at, 1);
  }
  return path;
}

}  // namespace velk
