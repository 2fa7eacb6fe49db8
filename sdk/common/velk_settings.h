// A small persistent key-value store: one JSON document per (game, player,
// name) in a file under the platform's application folder, cached in memory,
// reloaded when the file changes and written back whole after every change.
#ifndef VELK_SDK_COMMON_VELK_SETTINGS_H_
#define VELK_SDK_COMMON_VELK_SETTINGS_H_

#include <json/value.h>

#include <cstdint>
#include <memory>
#include <string>

namespace velk {

// Results of the store's operations.
inline constexpr int kSettingsOk = 0;
inline constexpr int kSettingsNoStore = 1;
inline constexpr int kSettingsBadKey = 2;
inline constexpr int kSettingsLoadFailed = 3;
inline constexpr int kSettingsWriteFailed = 4;
inline constexpr int kSettingsNoPath = 5;
inline constexpr int kSettingsNoFile = 6;

// Keys are member names joined by "/" ("a/b" is member b of object a); the
// empty key is the whole document. Copies of a handle share one store, whose
// lock keeps each operation whole; any thread may call it.
class VelkSettings {
 public:
  VelkSettings(uint64_t player_id, uint64_t game_id, const std::string& name);
  // The per-game store "achievement_meta".
  explicit VelkSettings(uint64_t game_id);
  ~VelkSettings();
  VelkSettings(const VelkSettings&) = default;
  VelkSettings& operator=(const VelkSettings&) = default;

  // kSettingsOk, kSettingsBadKey (missing member), kSettingsLoadFailed or
  // kSettingsNoFile.
  int GetValue(const std::string& key, Json::Value* out);
  // Creates the missing members on the way. kSettingsOk, kSettingsBadKey (a
  // member on the way holds something other than an object),
  // kSettingsWriteFailed or kSettingsNoPath.
  int SetValue(const std::string& key, const Json::Value& value);
  // Removes the member "pending_achv" and saves; results as SetValue.
  int ResetPendingAchv(const std::string& unused = std::string());

  // "<app folder>\app_settings\<game>\<player>\<name>", or with player 0
  // "<app folder>\app_settings\<game>_only\<name>"; empty while the
  // platform's application folder is unknown.
  static std::u16string MakeSettingsPath(uint64_t player_id, uint64_t game_id,
                                         const std::string& name);

  class Pimpl;

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_COMMON_VELK_SETTINGS_H_
