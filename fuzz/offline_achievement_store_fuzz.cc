// The offline achievement store reads its records back from settings files in
// the user's folders. The first byte picks how the rest arrives: as the
// stored text itself, or as record bytes enciphered the store's way (so the
// protobuf parse and the checks after it are reached).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "sdk/common/common_info.h"
#include "sdk/modules/velk_sdk_game/achievements/velk_offline_achievement_cache.h"

namespace {

class OneValueFile : public velk::AchievementSettingsFile {
 public:
  explicit OneValueFile(Json::Value value) : value_(std::move(value)) {}
  int GetValue(const std::string&, Json::Value* out) override {
    *out = value_;
    return 0;
  }
  int SetValue(const std::string&, const Json::Value&) override { return 0; }
  int ResetPendingAchv() override { return 0; }

 private:
  Json::Value value_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 1) != 0 && !velk::EncodeRecord(text, &text)) return 0;
  Json::Value value(Json::objectValue);
  value["achv"] = text;
  value["meta"] = text;
  velk::CommonInfo::Instance().SetLongValue(velk::common_info_key::kGameId, 7);
  velk::CommonInfo::Instance().SetLongValue(velk::common_info_key::kVelkId, 9);
  velk::VelkOfflineAchievementCache store(
      velk::CommonInfo::Instance(), [] { return 1u; },
      [&value](uint64_t, uint64_t, const std::string&) {
        return std::make_unique<OneValueFile>(value);
      });
  velk::offline::PendingAchievementInfo pending;
  store.GetPendingAchievementList(&pending);
  velk::offline::SingleAchievementInfo progress;
  const std::string name = pending.pending_achievement_size() > 0
                               ? pending.pending_achievement(0).name()
                               : std::string("a");
  store.GetAchievementProgress(name, &progress);
  uint32_t total = 0, achieved = 0;
  store.CountAchievements(&total, &achieved);
  return static_cast<int>(total < achieved);
}
