// The enciphered local store that keeps achievements working offline: the
// running game's definitions, the player's achievements as the backend last
// reported them, and the unlocks and progress made offline until they are
// stored to the backend. Each record lives base64-encoded under one key of a
// settings file.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_ACHIEVEMENTS_VELK_OFFLINE_ACHIEVEMENT_CACHE_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_ACHIEVEMENTS_VELK_OFFLINE_ACHIEVEMENT_CACHE_H_

#include <json/value.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/common/common_info.h"
#include "sdk/modules/velk_protocol/velk_offline_mode_storage_message.pb.h"

namespace velk {

// One settings file as the store uses it; results are the settings store's
// codes (kSettingsOk ...).
class AchievementSettingsFile {
 public:
  virtual ~AchievementSettingsFile() = default;
  virtual int GetValue(const std::string& key, Json::Value* out) = 0;
  virtual int SetValue(const std::string& key, const Json::Value& value) = 0;
  // Removes "pending_achv" and saves.
  virtual int ResetPendingAchv() = 0;
};

// Opens the file `name` of (player, game); player 0 is the game-only form.
using AchievementSettingsOpener =
    std::function<std::unique_ptr<AchievementSettingsFile>(
        uint64_t player_id, uint64_t game_id, const std::string& name)>;

namespace offline = velk_offline_mode;

// Called from the game's thread and from pool workers. `lock_` guards the
// three records and both handles, and is held for every operation; it is
// taken with no other lock held but the logger's and the settings store's.
//
// A record is loaded for the current game (meta) or game and player
// (achieved, pending) when its ids are the current ones. A record whose
// file could not be read stays unloaded and refuses writes, so what is on
// disk is never replaced by an empty record.
class VelkOfflineAchievementCache {
 public:
  static VelkOfflineAchievementCache& Instance();

  // `now_seconds` gives the action times; tests pass their own files.
  VelkOfflineAchievementCache(ICommonInfo& info,
                              std::function<uint32_t()> now_seconds,
                              AchievementSettingsOpener open);
  ~VelkOfflineAchievementCache();
  VelkOfflineAchievementCache(const VelkOfflineAchievementCache&) = delete;
  VelkOfflineAchievementCache& operator=(const VelkOfflineAchievementCache&) =
      delete;

  // 0.
  int GetAllAchievementMeta(offline::AchievementMetaInfo* out);
  // 0 found, 1 not.
  int FindAchievementMeta(const std::string& name,
                          offline::SingleAchievementMeta* out);
  // 0 stored; 1 for another game's record or a failed write.
  int SaveAchievementMeta(const offline::AchievementMetaInfo& record);
  // 0 stored or unchanged; 1 failed or refused.
  int SetAchievedAchievements(const offline::AchievedAchievementInfo& record);
  // 0.
  int GetPendingAchievementList(offline::PendingAchievementInfo* out);
  // 0 stored or ignored (lower progress, or unlocked already); 1 failed or
  // refused (a new name once 1,024 entries wait), with memory as before the
  // call.
  int AddPendingAchievement(const offline::SinglePendingAchievement& entry);
  // 0 done or nothing to do; 1 failed or refused.
  int ResetPendingAchievements();
  // Removes the pending entries equal to one of `settled` (an entry
  // changed since it was read stays); the record goes from disk once
  // empty. 0 done or nothing to do; 1 failed, with memory as before.
  int SettlePendingAchievements(
      const std::vector<offline::SinglePendingAchievement>& settled);
  // 0; `out` starts zeroed.
  int GetAchievementProgress(const std::string& name,
                             offline::SingleAchievementInfo* out);
  // 0, or 1 without definitions.
  int CountAchievements(uint32_t* total, uint32_t* achieved);

 private:
  struct Handle {
    uint64_t player_id = 0;
    uint64_t game_id = 0;
    std::unique_ptr<AchievementSettingsFile> file;
  };

  AchievementSettingsFile& GameFile(uint64_t game_id);
  AchievementSettingsFile& UserFile(uint64_t game_id, uint64_t player_id);
  void LoadAchievementMeta();
  // Both: true when the record is loaded for the current game and player.
  bool LoadAchievedAchievements();
  bool LoadPendingAchievements();
  bool LoadUserRecord(const char* key, const char* what,
                      google::protobuf::Message* record, uint64_t* game_id,
                      uint64_t* velk_id);
  int WriteUserRecord(const char* key, const google::protobuf::Message& record);

  ICommonInfo& info_;
  const std::function<uint32_t()> now_seconds_;
  const AchievementSettingsOpener open_;
  std::recursive_mutex lock_;
  Handle game_file_;
  Handle user_file_;
  offline::AchievementMetaInfo meta_;
  offline::AchievedAchievementInfo achieved_;
  offline::PendingAchievementInfo pending_;
  // A record whose file could not be read is marked here, not by its ids.
  bool meta_loaded_ = false;
  bool achieved_loaded_ = false;
  bool pending_loaded_ = false;
};

// The library's files: VelkSettings under the user data folder.
AchievementSettingsOpener LibrarySettingsOpener();
// Files in memory, a new empty one for each handle: for benchmarks and fuzz
// targets that measure or probe the store's own work.
AchievementSettingsOpener MemorySettingsOpener();

// The record's text as the store keeps it (serialised, enciphered,
// base64), and back. False on failure.
bool EncodeRecord(const std::string& bytes, std::string* text);
bool DecodeRecord(const std::string& text, std::string* bytes);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_ACHIEVEMENTS_VELK_OFFLINE_ACHIEVEMENT_CACHE_H_
