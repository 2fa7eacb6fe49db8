/*
 * Checks the player and global achievement objects through the interfaces a game uses. A table of
 * calls shows what they answer when they have no implementation behind them, a recording subclass
 * shows which default arguments arrive, and the remaining tests cover Release and the helper that
 * makes the objects. Objects made with new or by the helper are ended with Release, after which
 * their pointer must not be used.
 */
#include "sdk/public/velk_achievement.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "sdk/common/common_info.h"
#include "sdk/modules/velk_sdk_game/achievements/velk_achievement.h"
#include "sdk/modules/velk_sdk_game/achievements/velk_global_achievement.h"
#include "sdk/modules/velk_sdk_game/achievements/velk_global_achievement_impl.h"
#include "sdk/modules/velk_sdk_game/achievements/velk_player_achievement.h"
#include "sdk/modules/velk_sdk_game/achievements/velk_player_achievement_impl.h"
#include "sdk/modules/velk_sdk_game/factory/untouched_outputs.h"

namespace velk {
namespace {

// One call and its answer. Versions, ids and results are all widened to int64_t so that a single
// table can hold them.
struct NeutralCase {
  const char* operation;
  std::function<int64_t(IVelkPlayerAchievement&, IVelkGlobalAchievement&,
                        UntouchedOutputs&)>
      call;
  int64_t expected;
};

// An operation that returns a result answers 1, the plain failure; the version and id getters
// answer 0. A new interface method needs a row here to be covered. The outputs come from
// UntouchedOutputs, so the test can tell whether a call wrote to them.
const NeutralCase kNeutralCases[] = {
    {"Player GetComponentVersion",
     [](auto& player, auto&, auto&) {
       return static_cast<int64_t>(player.GetComponentVersion());
     },
     0},
    {"Player GetVelkID",
     [](auto& player, auto&, auto&) {
       return static_cast<int64_t>(player.GetVelkID().id);
     },
     0},
    {"Player AsyncRequestAchievement",
     [](auto& player, auto&, auto&) {
       return int64_t{player.AsyncRequestAchievement("data")};
     },
     1},
    {"Player HasAchieved",
     [](auto& player, auto&, auto& out) {
       return int64_t{player.HasAchieved("first", &out.flag)};
     },
     1},
    {"Player GetAchievementInfo",
     [](auto& player, auto&, auto& out) {
       return int64_t{player.GetAchievementInfo("first", &out.text)};
     },
     1},
    {"Player AsyncTriggerAchievementProgress",
     [](auto& player, auto&, auto&) {
       return int64_t{
           player.AsyncTriggerAchievementProgress("first", 3, 10, "data")};
     },
     1},
    {"Player AsyncTriggerAchievementProgress with its defaults",
     [](auto& player, auto&, auto&) {
       // The parameter is the interface type, so the defaults it declares are filled in here.
       return int64_t{player.AsyncTriggerAchievementProgress("first", 3)};
     },
     1},
    {"Player MakeAchievement",
     [](auto& player, auto&, auto&) {
       return int64_t{player.MakeAchievement("first")};
     },
     1},
    {"Player CancelAchievement",
     [](auto& player, auto&, auto&) {
       return int64_t{player.CancelAchievement("first")};
     },
     1},
    {"Player AsyncStoreAchievement",
     [](auto& player, auto&, auto&) {
       return int64_t{player.AsyncStoreAchievement("data")};
     },
     1},
    {"Player ResetAllAchievements",
     [](auto& player, auto&, auto&) {
       return int64_t{player.ResetAllAchievements()};
     },
     1},
    {"Player GetAllAchievementsName",
     [](auto& player, auto&, auto& out) {
       return int64_t{player.GetAllAchievementsName(&out.names)};
     },
     1},
    // Without an implementation that answer comes before the null check.
    {"Player GetAllAchievementsName with a null output",
     [](auto& player, auto&, auto&) {
       return int64_t{player.GetAllAchievementsName(nullptr)};
     },
     1},
    {"Global GetComponentVersion",
     [](auto&, auto& global, auto&) {
       return static_cast<int64_t>(global.GetComponentVersion());
     },
     0},
    {"Global AsyncRequestAchievement",
     [](auto&, auto& global, auto&) {
       return int64_t{global.AsyncRequestAchievement("data")};
     },
     1},
    {"Global GetGlobalAchievedPercent",
     [](auto&, auto& global, auto& out) {
       return int64_t{global.GetGlobalAchievedPercent("first", &out.real)};
     },
     1},
    {"Global GetGlobalAchievedPercentDescending",
     [](auto&, auto& global, auto& out) {
       return int64_t{
           global.GetGlobalAchievedPercentDescending(0, &out.text, &out.real)};
     },
     1},
};

// Each row gets new objects and outputs, so no call can affect the next one's answer.
TEST(AchievementObjectsTest,
     WithoutImplementationAnswerNeutralAndWriteNothing) {
  for (const NeutralCase& c : kNeutralCases) {
    // The typed null pointer picks the constructor that takes an implementation, and gives it
    // none.
    VelkPlayerAchievement player{
        std::shared_ptr<VelkPlayerAchievement::Impl>()};
    VelkGlobalAchievement global{
        std::shared_ptr<VelkGlobalAchievement::Impl>()};
    UntouchedOutputs outputs;
    // Taken before the call and compared after it, so a write to an output fails the row even when
    // the returned value is right.
    const std::string before = outputs.Snapshot();
    EXPECT_EQ(c.call(player, global, outputs), c.expected) << c.operation;
    EXPECT_EQ(outputs.Snapshot(), before) << c.operation;
  }
}

// Records what a call through the interface hands over, so the defaults
// the game's header declares are what arrives.
class ProgressRecorder : public VelkPlayerAchievement {
 public:
  ProgressRecorder() : VelkPlayerAchievement(VelkID(0)) {}
  VelkResult AsyncTriggerAchievementProgress(
      const VelkString& name, uint32_t current_value, uint32_t max_value,
      const VelkString& user_data) override {
    // The parameter hides the member of the same name, hence `this->`.
    this->name = name.c_str();
    current = current_value;
    max = max_value;
    data = user_data.c_str();
    return kSuccess;
  }
  // `data` and `max` start at values that differ from the expected defaults "" and 0, so an
  // argument that was not recorded cannot pass for a default.
  std::string name, data = "unset";
  uint32_t current = 0, max = 99;
};

TEST(AchievementInterfacesTest, ProgressDefaultsToNoMaximumAndNoUserData) {
  ProgressRecorder recorder;
  // Default arguments come from the static type of the call. The override declares none, so the
  // two-argument call below compiles through the interface but would not on `recorder` itself.
  IVelkPlayerAchievement& player = recorder;
  EXPECT_EQ(player.AsyncTriggerAchievementProgress("first", 3), kSuccess);
  EXPECT_EQ(recorder.name, "first");
  EXPECT_EQ(recorder.current, 3u);
  EXPECT_EQ(recorder.max, 0u);
  EXPECT_EQ(recorder.data, "");
}

TEST(AchievementObjectsTest, ReleaseEndsPerCallObjects) {
  // Run under the sanitizers, a leak or a double free shows here.
  IVelkPlayerAchievement* player = new VelkPlayerAchievement(VelkID(7));
  IVelkGlobalAchievement* global = new VelkGlobalAchievement();
  player->Release();
  global->Release();
}

// Covers the single helper, the user a player object is bound to, and that two requests give two
// objects.
TEST(AchievementHelperTest, MakesANewObjectForEachCall) {
  VelkAchievement& helper = VelkAchievement::Instance();
  EXPECT_EQ(&helper, &VelkAchievement::Instance());
  CommonInfo::Instance().SetLongValue(common_info_key::kVelkId, 4242);
  struct Case {
    uint64_t asked;
    // Asking for id 0 binds the object to the current user, 4242 here; another id is taken as it
    // is.
    uint64_t bound;
  } kCases[] = {{0, 4242}, {77, 77}, {4242, 4242}};
  for (const Case& c : kCases) {
    IVelkPlayerAchievement* player =
        helper.CreatePlayerAchievement(VelkID(c.asked));
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->GetVelkID().id, c.bound) << c.asked;
    player->Release();
  }
  // Bound when made: a later switch of user does not move the object.
  IVelkPlayerAchievement* mine = helper.CreatePlayerAchievement(VelkID(0));
  CommonInfo::Instance().SetLongValue(common_info_key::kVelkId, 5151);
  // Still the user at the time of creation, although the current one is now 5151.
  EXPECT_EQ(mine->GetVelkID().id, 4242u);
  mine->Release();

  IVelkGlobalAchievement* first = helper.GetGlobalAchievement();
  IVelkGlobalAchievement* second = helper.GetGlobalAchievement();
  ASSERT_NE(first, nullptr);
  // Both are alive at this point, so different addresses do mean different objects.
  EXPECT_NE(first, second);
  double rate = -1;
  EXPECT_EQ(first->GetGlobalAchievedPercent("none", &rate), kFailure);
  first->Release();
  second->Release();
}

}  // namespace
}  // namespace velk
