/*
 * Keeps achievement definitions, unlocked achievements and changes still waiting to be replayed,
 * so that they survive without a connection. Each record is a protobuf message, serialized,
 * encoded as text and stored as one member of a JSON object in a settings file. Records are loaded
 * when first needed and again when the current game or player changes. The operations work on
 * copies in memory under one recursive lock, which lets them call each other. Changes reach the
 * file before memory is allowed to keep them. Pending entries are added by name, handed out as a
 * list and removed once settled.
 */
#include "sdk/modules/velk_sdk_game/achievements/velk_offline_achievement_cache.h"

#include <ctime>
#include <set>
#include <utility>

#include "sdk/common/string_cipher.h"
#include "sdk/common/velk_log.h"
#include "sdk/common/velk_settings.h"

namespace velk {
namespace {

// Definitions live in a file per game; the achieved and pending records share one file per player
// and game, under separate keys. Changing a name or key here makes records already on disk
// unreachable.
constexpr char kMetaFile[] = "achievement_meta";
constexpr char kUserFile[] = "achievement";
constexpr char kMetaKey[] = "achv_meta";
constexpr char kAchievedKey[] = "achieved_achv";
constexpr char kPendingKey[] = "pending_achv";
constexpr char kMetaMember[] = "meta";
constexpr char kUserMember[] = "achv";
// One entry per achievement name: a game has far fewer; past this a new
// name is refused, so a record that is never replayed cannot grow for ever.
constexpr int kMaxPendingAchievements = 1024;

// Puts the library's settings class behind the interface the cache uses, so that a store in memory
// can take its place.
class SettingsFile : public AchievementSettingsFile {
 public:
  SettingsFile(uint64_t player_id, uint64_t game_id, const std::string& name)
      : settings_(player_id, game_id, name) {}
  int GetValue(const std::string& key, Json::Value* out) override {
    return settings_.GetValue(key, out);
  }
  int SetValue(const std::string& key, const Json::Value& value) override {
    return settings_.SetValue(key, value);
  }
  int ResetPendingAchv() override { return settings_.ResetPendingAchv(); }

 private:
  VelkSettings settings_;
};

// The member's text of a stored value, or false when the value is not an
// object that has it.
bool MemberText(const Json::Value& value, const char* member,
                std::string* text) {
  // The order matters: JsonCpp treats a member lookup on a number or a string as an error, so the
  // type is tested first.
  if (!value.isObject() || !value.isMember(member) ||
      !value[member].isString()) {
    return false;
  }
  *text = value[member].asString();
  return true;
}

}  // namespace

namespace {

// The content lives in the handle itself. When the cache replaces its handle for another game or
// player, what the old one held is gone.
class MemorySettingsFile : public AchievementSettingsFile {
 public:
  int GetValue(const std::string& key, Json::Value* out) override {
    // Tested first because operator[] on a non-const value would add the missing key as null.
    if (!document_.isMember(key)) return kSettingsBadKey;
    *out = document_[key];
    return kSettingsOk;
  }
  int SetValue(const std::string& key, const Json::Value& value) override {
    document_[key] = value;
    return kSettingsOk;
  }
  // Succeeds even when there is no pending record to remove.
  int ResetPendingAchv() override {
    document_.removeMember(kPendingKey);
    return kSettingsOk;
  }

 private:
  Json::Value document_{Json::objectValue};
};

}  // namespace

// Ids and file name are ignored: each call gives a new, empty store.
AchievementSettingsOpener MemorySettingsOpener() {
  return [](uint64_t, uint64_t, const std::string&) {
    return std::make_unique<MemorySettingsFile>();
  };
}

AchievementSettingsOpener LibrarySettingsOpener() {
  return [](uint64_t player_id, uint64_t game_id, const std::string& name) {
    return std::make_unique<SettingsFile>(player_id, game_id, name);
  };
}

// Serialized protobuf is binary, while the settings file holds JSON text, so the bytes are encoded
// before they are stored.
bool EncodeRecord(const std::string& bytes, std::string* text) {
  if (!EncodeCipherText(bytes, text)) {
    VELK_LOG_TRACE("[OfflineAchievement]encode src fail");
    return false;
  }
  return true;
}

// The reverse of EncodeRecord. The loaders log a failure here and carry on instead of passing it
// to their callers.
bool DecodeRecord(const std::string& text, std::string* bytes) {
  if (!DecodeCipherText(text, bytes)) {
    VELK_LOG_TRACE("[OfflineAchievement]decode src fail");
    return false;
  }
  return true;
}

VelkOfflineAchievementCache& VelkOfflineAchievementCache::Instance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static VelkOfflineAchievementCache* const store =
      new VelkOfflineAchievementCache(
          CommonInfo::Instance(),
          [] { return static_cast<uint32_t>(std::time(nullptr)); },
          LibrarySettingsOpener());
  return *store;
}

// `info` is kept by reference and must outlive the cache. The current game and player are read
// from it on each use, which is how a switch is noticed.
VelkOfflineAchievementCache::VelkOfflineAchievementCache(
    ICommonInfo& info, std::function<uint32_t()> now_seconds,
    AchievementSettingsOpener open)
    : info_(info),
      now_seconds_(std::move(now_seconds)),
      open_(std::move(open)) {}

VelkOfflineAchievementCache::~VelkOfflineAchievementCache() = default;

// A handle made for another game or player is replaced, so that after a
// switch of user the new player's records go to the new player's file.
AchievementSettingsFile& VelkOfflineAchievementCache::GameFile(
    uint64_t game_id) {
  if (!game_file_.file || game_file_.game_id != game_id) {
    // Player 0, since definitions belong to the game and not to one player. Only one handle is
    // kept, so a reference returned earlier ends when another game's file is opened. The caller
    // holds `lock_`.
    game_file_ = {0, game_id, open_(0, game_id, kMetaFile)};
  }
  return *game_file_.file;
}

AchievementSettingsFile& VelkOfflineAchievementCache::UserFile(
    uint64_t game_id, uint64_t player_id) {
  // Both ids must match: the same player in another game has another file. The caller holds
  // `lock_`, and the reference lasts until a call with other ids.
  if (!user_file_.file || user_file_.game_id != game_id ||
      user_file_.player_id != player_id) {
    user_file_ = {player_id, game_id, open_(player_id, game_id, kUserFile)};
  }
  return *user_file_.file;
}

// Reads the file once per game id. Whatever the outcome, the record ends up stamped with the
// current id and marked as loaded, so later calls return at once until the game changes.
void VelkOfflineAchievementCache::LoadAchievementMeta() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  const uint64_t game_id = info_.GetLongValue(common_info_key::kGameId);
  if (meta_loaded_ && meta_.game_id() == game_id) return;
  if (game_id != 0) {
    Json::Value value;
    const int code = GameFile(game_id).GetValue(kMetaKey, &value);
    std::string text;
    std::string bytes;
    if (code != kSettingsOk) {
      VELK_LOGF_TRACE("[OfflineAchievement]get meta key: %s fail, code:%d",
                      kMetaKey, code);
    } else if (!MemberText(value, kMetaMember, &text)) {
      VELK_LOG_TRACE("[OfflineAchievement]meta is not json format");
    } else if (!DecodeRecord(text, &bytes)) {
      VELK_LOG_TRACE("[OfflineAchievement]decode meta fail");
    } else {
      meta_.Clear();
      if (!meta_.ParseFromString(bytes)) {
        VELK_LOG_TRACE("[OfflineAchievement]parse meta pb fail");
        // A failed parse can leave some fields filled in, so they are dropped.
        meta_.Clear();
      } else if (meta_.game_id() != game_id) {
        // A record that names another game is not used, even though it was found in this game's
        // file.
        VELK_LOG_TRACE("[OfflineAchievement]meta game id invalid");
        meta_.Clear();
      }
    }
    if (code == kSettingsLoadFailed) {
      // Definitions come back with the next download; nothing to protect.
      meta_.Clear();
    }
  } else {
    // No game is known yet, so there is no file to look in.
    meta_.Clear();
  }
  meta_.set_game_id(game_id);
  meta_loaded_ = true;
}

// Fills `record` and reports the ids it was read for. False means only that the file could not be
// read. No player, no such key and text that cannot be decoded or parsed all give true with an
// empty record. The caller holds `lock_`.
bool VelkOfflineAchievementCache::LoadUserRecord(
    const char* key, const char* what, google::protobuf::Message* record,
    uint64_t* game_id, uint64_t* velk_id) {
  *game_id = info_.GetLongValue(common_info_key::kGameId);
  *velk_id = info_.GetLongValue(common_info_key::kVelkId);
  // Nobody is signed in: an empty record counts as loaded and no file is opened.
  if (*velk_id == 0) {
    record->Clear();
    return true;
  }
  Json::Value value;
  const int code = UserFile(*game_id, *velk_id).GetValue(key, &value);
  if (code == kSettingsLoadFailed) {
    // The file is there but could not be read: what it holds may be the
    // player's offline unlocks, so the record stays unloaded and no write
    // may replace them until a read succeeds.
    VELK_LOGF_TRACE("[OfflineAchievement]read %s fail, code:%d", what, code);
    record->Clear();
    return false;
  }
  if (code != kSettingsOk) {
    record->Clear();
    return true;
  }
  std::string text;
  std::string bytes;
  if (!MemberText(value, kUserMember, &text)) {
    VELK_LOGF_TRACE("[OfflineAchievement]%s is not json format", what);
  } else if (!DecodeRecord(text, &bytes)) {
    VELK_LOGF_TRACE("[OfflineAchievement]decode %s fail", what);
  } else {
    record->Clear();
    if (!record->ParseFromString(bytes)) {
      VELK_LOGF_TRACE("[OfflineAchievement]parse %s pb fail", what);
      record->Clear();
    } else {
      return true;  // the ids are checked by the caller
    }
  }
  record->Clear();
  return true;
}

// True when memory holds the record of the current game and player. After a switch from player A
// to B the ids no longer match, so B's record is read in place of A's.
bool VelkOfflineAchievementCache::LoadAchievedAchievements() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  const uint64_t game_id = info_.GetLongValue(common_info_key::kGameId);
  const uint64_t velk_id = info_.GetLongValue(common_info_key::kVelkId);
  if (achieved_loaded_ && achieved_.game_id() == game_id &&
      achieved_.velk_id() == velk_id) {
    return true;
  }
  uint64_t g = 0, v = 0;
  achieved_loaded_ =
      LoadUserRecord(kAchievedKey, "achieved achv", &achieved_, &g, &v);
  // An empty record carries no ids, so comparing it would report a mismatch where there is simply
  // nothing stored.
  if (achieved_loaded_ && achieved_.ByteSizeLong() != 0 &&
      (achieved_.game_id() != g || achieved_.velk_id() != v)) {
    VELK_LOG_TRACE("[OfflineAchievement]achieved achv id invalid");
    achieved_.Clear();
  }
  // Stamped after a failed read too, but the loaded flag is then false, so the next call tries the
  // file again.
  achieved_.set_game_id(g);
  achieved_.set_velk_id(v);
  return achieved_loaded_;
}

// The same steps as for the achieved record. A false answer makes the adding, settling and
// resetting calls below refuse, which keeps an unread list on disk from being overwritten.
bool VelkOfflineAchievementCache::LoadPendingAchievements() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  const uint64_t game_id = info_.GetLongValue(common_info_key::kGameId);
  const uint64_t velk_id = info_.GetLongValue(common_info_key::kVelkId);
  if (pending_loaded_ && pending_.game_id() == game_id &&
      pending_.velk_id() == velk_id) {
    return true;
  }
  uint64_t g = 0, v = 0;
  pending_loaded_ =
      LoadUserRecord(kPendingKey, "pending achv", &pending_, &g, &v);
  if (pending_loaded_ && pending_.ByteSizeLong() != 0 &&
      (pending_.game_id() != g || pending_.velk_id() != v)) {
    VELK_LOG_TRACE("[OfflineAchievement]pending achv id invalid");
    pending_.Clear();
  }
  pending_.set_game_id(g);
  pending_.set_velk_id(v);
  return pending_loaded_;
}

// Answers 0 when stored and 1 on failure. It changes the file only; the caller brings memory into
// line, and also holds `lock_`.
int VelkOfflineAchievementCache::WriteUserRecord(
    const char* key, const google::protobuf::Message& record) {
  std::string bytes;
  if (!record.SerializeToString(&bytes)) {
    VELK_LOGF_TRACE("[OfflineAchievement]serialize %s to string fail", key);
    return 1;
  }
  std::string text;
  if (!EncodeRecord(bytes, &text)) {
    VELK_LOGF_TRACE("[OfflineAchievement]encode %s fail", key);
    return 1;
  }
  Json::Value value(Json::objectValue);
  value[kUserMember] = text;
  const uint64_t game_id = info_.GetLongValue(common_info_key::kGameId);
  const uint64_t velk_id = info_.GetLongValue(common_info_key::kVelkId);
  if (UserFile(game_id, velk_id).SetValue(key, value) != kSettingsOk) {
    return 1;
  }
  return 0;
}

// Gives the caller its own copy, so it can be read without the lock. The answer is 0 even when
// there are no definitions.
int VelkOfflineAchievementCache::GetAllAchievementMeta(
    offline::AchievementMetaInfo* out) {
  LoadAchievementMeta();
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    *out = meta_;
  }
  VELK_LOGF_TRACE("[OfflineAchievement] got meta %s",
                  out->ShortDebugString().c_str());
  return 0;
}

// Searches a copy of all definitions and takes the first with that name. When it answers 1, `*out`
// is untouched.
int VelkOfflineAchievementCache::FindAchievementMeta(
    const std::string& name, offline::SingleAchievementMeta* out) {
  offline::AchievementMetaInfo meta;
  GetAllAchievementMeta(&meta);
  for (const offline::SingleAchievementMeta& entry : meta.meta()) {
    if (entry.name() == name) {
      *out = entry;
      return 0;
    }
  }
  VELK_LOGF_TRACE("[OfflineAchievement]no achievement meta, name: %s",
                  name.c_str());
  return 1;
}

int VelkOfflineAchievementCache::SaveAchievementMeta(
    const offline::AchievementMetaInfo& record) {
  VELK_LOGF_TRACE("[OfflineAchievement] set meta: %s",
                  record.ShortDebugString().c_str());
  const uint64_t game_id = info_.GetLongValue(common_info_key::kGameId);
  // Refused because the loader would discard a record with another game's id anyway.
  if (record.game_id() != game_id) {
    VELK_LOG_TRACE("[OfflineAchievement]meta game id invalid");
    return 1;
  }
  std::lock_guard<std::recursive_mutex> hold(lock_);
  std::string bytes;
  if (!record.SerializeToString(&bytes)) {
    VELK_LOG_TRACE("[OfflineAchievement]serialize meta to string fail");
    return 1;
  }
  std::string text;
  if (!EncodeRecord(bytes, &text)) {
    VELK_LOG_TRACE("[OfflineAchievement]encode meta fail");
    return 1;
  }
  Json::Value value(Json::objectValue);
  value[kMetaMember] = text;
  if (GameFile(game_id).SetValue(kMetaKey, value) != kSettingsOk) {
    VELK_LOG_TRACE("[OfflineAchievement]set meta fail");
    return 1;
  }
  // Memory changes only after the file has accepted the record, so a failed save leaves the
  // earlier definitions in use.
  meta_ = record;
  meta_loaded_ = true;
  return 0;
}

int VelkOfflineAchievementCache::SetAchievedAchievements(
    const offline::AchievedAchievementInfo& record) {
  VELK_LOGF_TRACE("[OfflineAchievement] set achv: %s",
                  record.ShortDebugString().c_str());
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // A file that exists but cannot be read blocks the update, so that its content is not replaced
  // unseen.
  if (!LoadAchievedAchievements()) return 1;
  // An identical record is not written again.
  if (achieved_.SerializeAsString() == record.SerializeAsString()) return 0;
  if (WriteUserRecord(kAchievedKey, record) != 0) {
    VELK_LOG_TRACE("[OfflineAchievement]set achv fail");
    return 1;
  }
  achieved_ = record;
  return 0;
}

// Answers 0 even when the record could not be read; the list is then empty and carries just the
// ids.
int VelkOfflineAchievementCache::GetPendingAchievementList(
    offline::PendingAchievementInfo* out) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  LoadPendingAchievements();
  *out = pending_;
  return 0;
}

// Keeps at most one entry per name, the furthest state seen. Answers 0 when the entry was stored
// or had nothing to add, 1 when it could not be kept.
int VelkOfflineAchievementCache::AddPendingAchievement(
    const offline::SinglePendingAchievement& entry) {
  VELK_LOGF_TRACE("[OfflineAchievement] add achv: %s",
                  entry.ShortDebugString().c_str());
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (!LoadPendingAchievements()) return 1;
  offline::SinglePendingAchievement* found = nullptr;
  for (offline::SinglePendingAchievement& held :
       *pending_.mutable_pending_achievement()) {
    if (held.name() == entry.name()) {
      found = &held;
      break;
    }
  }
  // An unlock already recorded is final, and progress does not go back: with 5 held, a new 3 is
  // ignored, while 5 or 6 replaces the entry and renews its action time.
  if (found != nullptr && (found->unlock_time() != 0 ||
                           found->current_value() > entry.current_value())) {
    return 0;
  }
  // The limit applies to new names only; an entry already held can still be updated when the
  // record is full.
  if (found == nullptr &&
      pending_.pending_achievement_size() >= kMaxPendingAchievements) {
    VELK_LOGF_ERROR("[OfflineAchievement] pending record full (%d), refused",
                    kMaxPendingAchievements);
    return 1;
  }
  // A failed write leaves memory as the file still has it.
  const offline::PendingAchievementInfo before = pending_;
  if (found != nullptr) {
    found->set_action_time(now_seconds_());
    found->set_unlock_time(entry.unlock_time());
    found->set_current_value(entry.current_value());
    found->set_max_value(entry.max_value());
  } else {
    offline::SinglePendingAchievement* added =
        pending_.add_pending_achievement();
    *added = entry;
    // Replaces whatever action time the caller passed, so the stored times come from this cache's
    // own clock.
    added->set_action_time(now_seconds_());
  }
  if (WriteUserRecord(kPendingKey, pending_) != 0) {
    pending_ = before;
    return 1;
  }
  return 0;
}

int VelkOfflineAchievementCache::ResetPendingAchievements() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // Unread offline unlocks are not thrown away unseen.
  if (!LoadPendingAchievements()) {
    VELK_LOG_TRACE("[OfflineAchievement]reset pending achv fail");
    return 1;
  }
  const uint64_t game_id = pending_.game_id();
  const uint64_t velk_id = pending_.velk_id();
  // The early return needs both an empty list and an open handle for these same ids; otherwise the
  // file is asked to drop the key.
  const bool handle_current = user_file_.file &&
                              user_file_.game_id == game_id &&
                              user_file_.player_id == velk_id;
  if (handle_current && pending_.pending_achievement_size() == 0) return 0;
  const int code = UserFile(game_id, velk_id).ResetPendingAchv();
  // A missing key is accepted: there was no pending record to remove, which is the state wanted.
  if (code != kSettingsOk && code != kSettingsBadKey) {
    VELK_LOG_TRACE("[OfflineAchievement]reset pending achv fail");
    return 1;
  }
  pending_.Clear();
  // Clear() also wipes the ids. Without putting them back, the next load would see a mismatch and
  // read the file again.
  pending_.set_game_id(game_id);
  pending_.set_velk_id(velk_id);
  return 0;
}

// Removes the entries the caller has dealt with and keeps those that changed in the meantime.
// Nothing is changed in memory unless the file was updated first.
int VelkOfflineAchievementCache::SettlePendingAchievements(
    const std::vector<offline::SinglePendingAchievement>& settled) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (!LoadPendingAchievements()) return 1;
  // All five fields must match, not just the name. If an entry was handed out at value 3 and
  // AddPendingAchievement has since raised it to 4, settling the old copy leaves the new one
  // pending.
  auto is_settled = [&settled](const offline::SinglePendingAchievement& held) {
    for (const offline::SinglePendingAchievement& done : settled) {
      if (done.name() == held.name() &&
          done.current_value() == held.current_value() &&
          done.max_value() == held.max_value() &&
          done.action_time() == held.action_time() &&
          done.unlock_time() == held.unlock_time()) {
        return true;
      }
    }
    return false;
  };
  // Copied whole and then emptied, so that the ids stay with the new list.
  offline::PendingAchievementInfo kept = pending_;
  kept.clear_pending_achievement();
  for (const offline::SinglePendingAchievement& held :
       pending_.pending_achievement()) {
    if (!is_settled(held)) *kept.add_pending_achievement() = held;
  }
  // Equal sizes mean nothing matched, so there is nothing to write.
  if (kept.pending_achievement_size() == pending_.pending_achievement_size()) {
    return 0;
  }
  // When the last entry goes, the key itself is removed instead of storing an empty list. The lock
  // is already held here, which a recursive mutex allows.
  if (kept.pending_achievement_size() == 0) return ResetPendingAchievements();
  if (WriteUserRecord(kPendingKey, kept) != 0) return 1;
  pending_ = std::move(kept);
  return 0;
}

// Merges what is stored for one name. An unknown name also answers 0, with only the name filled
// in.
int VelkOfflineAchievementCache::GetAchievementProgress(
    const std::string& name, offline::SingleAchievementInfo* out) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  LoadAchievementMeta();
  LoadAchievedAchievements();
  LoadPendingAchievements();
  VELK_LOGF_TRACE(
      "[OfflineAchievement] got achieved achv: %s, pending achv: %s",
      achieved_.ShortDebugString().c_str(),
      pending_.ShortDebugString().c_str());
  out->set_achievement_name(name);
  for (const offline::SingleAchievementInfo& held :
       achieved_.achievement_info()) {
    if (held.achievement_name() == name) {
      out->set_unlock_time(held.unlock_time());
      out->set_current_value(held.current_value());
      break;
    }
  }
  // The pending list matters only while the achieved record shows no unlock. The larger value
  // wins: 3 achieved and 5 pending give 5, 3 and 2 give 3. The unlock time is then the pending
  // one, which may be 0.
  if (out->unlock_time() == 0) {
    for (const offline::SinglePendingAchievement& held :
         pending_.pending_achievement()) {
      if (held.name() != name) continue;
      if (held.current_value() > out->current_value()) {
        out->set_current_value(held.current_value());
      }
      out->set_unlock_time(held.unlock_time());
    }
  }
  return 0;
}

// Counts defined achievements and how many of them are unlocked, online or still pending. With a,
// b and d defined, a and b achieved, and b and c pending, the total is 3 and the achieved count 2.
int VelkOfflineAchievementCache::CountAchievements(uint32_t* total,
                                                   uint32_t* achieved) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  LoadAchievementMeta();
  LoadAchievedAchievements();
  LoadPendingAchievements();
  *total = 0;
  *achieved = 0;
  // Without definitions there is nothing to count against: both numbers are 0 and the answer is 1.
  if (meta_.meta_size() == 0) return 1;
  *total = static_cast<uint32_t>(meta_.meta_size());
  // A set, so that a name found in both records counts once.
  std::set<std::string> unlocked;
  for (const offline::SingleAchievementInfo& held :
       achieved_.achievement_info()) {
    if (held.unlock_time() != 0) unlocked.insert(held.achievement_name());
  }
  for (const offline::SinglePendingAchievement& held :
       pending_.pending_achievement()) {
    if (held.unlock_time() != 0) unlocked.insert(held.name());
  }
  std::set<std::string> defined;
  for (const offline::SingleAchievementMeta& entry : meta_.meta()) {
    defined.insert(entry.name());
  }
  // Unlocked names without a definition are passed over, which keeps the achieved count from
  // exceeding the total.
  for (const std::string& name : unlocked) {
    if (defined.count(name) != 0) ++*achieved;
  }
  return 0;
}

}  // namespace velk
