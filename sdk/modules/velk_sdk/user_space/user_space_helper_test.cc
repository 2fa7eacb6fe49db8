/*
 * Drives the user-space helper from the outside: how its getter gathers player, game and path,
 * what the base helper answers with nothing behind it, and whether the public calls arrive there.
 * The tests share the process-wide CommonInfo, the helper singleton and the global system state,
 * so what one step writes is still there for the next. Each test holds a table of lambdas or
 * expected values, and a loop runs the rows in order with non-fatal checks, so that one failing
 * row does not hide the rows after it.
 */
#include "sdk/modules/velk_sdk/user_space/user_space_helper.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>

#include "sdk/common/common_info.h"
#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_sdk/user_space/user_space_base_helper.h"
#include "sdk/public/velk_space_work.h"

namespace velk {
namespace {

// One process-wide store and one helper: the steps run in order in one test.
TEST(UserSpaceHelperTest, GetterRefreshesRequiredDataUntilValidOnly) {
  CommonInfo& info = CommonInfo::Instance();
  // A row changes the store and then states the whole record expected after the next getter call.
  // The expected values therefore build on the rows above and cannot be reordered.
  struct Step {
    const char* name;
    std::function<void()> change_store;
    uint64_t velk_id;
    uint64_t game_id;
    const char* path;
    bool valid;
  } const kSteps[] = {
      {"nothing known yet", [] {}, 0, 0, "", false},
      {"player known",
       [&] {
         // The player and the path arrive while the game is still 0, so the record takes both and
         // stays invalid. The path is stored as UTF-16 and expected as UTF-8: the one unit 00E9
         // becomes the two bytes C3 A9.
         info.SetLongValue(common_info_key::kVelkId, 5);
         info.SetWStringValue(common_info_key::kUserDataPath,
                              u"/d/\u00e9t\u00e9");
       },
       5, 0, "/d/\xc3\xa9t\xc3\xa9", false},
      // A zero in the store does not wipe what was read before.
      {"player cleared in the store",
       [&] { info.SetLongValue(common_info_key::kVelkId, 0); }, 5, 0,
       "/d/\xc3\xa9t\xc3\xa9", false},
      {"game known",
       [&] {
         // The player changes from 5 to 6 in the same step that brings the game. The record was
         // not valid before, so the refresh still replaces the old player and path, and with game
         // 11 it becomes valid.
         info.SetLongValue(common_info_key::kVelkId, 6);
         info.SetLongValue(common_info_key::kGameId, 11);
         info.SetWStringValue(common_info_key::kUserDataPath, u"/u");
       },
       6, 11, "/u", true},
      {"store changes after valid",
       [&] {
         // The record is valid by now, so 99, 98 and the new path must not show up in it; it stays
         // at 6, 11 and "/u".
         info.SetLongValue(common_info_key::kVelkId, 99);
         info.SetLongValue(common_info_key::kGameId, 98);
         info.SetWStringValue(common_info_key::kUserDataPath, u"/other");
       },
       6, 11, "/u", true},
  };
  for (const Step& step : kSteps) {
    // The store has to change before Instance() runs, because the refresh happens inside the
    // getter.
    step.change_store();
    const UserSpaceRequiredDatas datas =
        UserSpaceHelper::Instance().required_datas();
    EXPECT_EQ(datas.velk_id, step.velk_id) << step.name;
    EXPECT_EQ(datas.game_id, step.game_id) << step.name;
    EXPECT_EQ(datas.user_data_path, step.path) << step.name;
    EXPECT_EQ(datas.IsValid(), step.valid) << step.name;
    EXPECT_EQ(datas.reserved, 0u) << step.name;
  }
}

TEST(UserSpaceHelperTest, BaseHelperWithoutImplementationAnswersNeutral) {
  // A null implementation stands for a library that offers no user space. The wrapper must then
  // answer by itself, without touching the pointer.
  UserSpaceBaseHelper helper(nullptr);
  UserSpaceRequiredDatas datas;
  datas.velk_id = 6;
  datas.game_id = 11;
  const VelkString u("u");
  VelkArray<SpaceWorkID> ids;
  ids.push_back(SpaceWorkID(3));
  VelkArray<EnumVelkSpaceWorkType> types;
  QueryMySubscribedSpaceWorksResult result;
  // The 7 is a marker: it must survive the failed call, which shows that the result record was
  // left alone.
  result.total_available_works = 7;
  // Starts as success so that the row for the count can see the wrapper overwrite it with
  // kFailure.
  VelkResult count_result = kSuccess;
  const EnumVelkSpaceWorkType type{1};
  struct Case {
    const char* operation;
    std::function<bool()> answers_neutral;
  } const kCases[] = {
      {"AsyncGetMySubscribedWorks",
       [&] {
         return helper.AsyncGetMySubscribedWorks(datas, 0, 10, type, {}, u) ==
                kFailure;
       }},
      {"AsyncGetMyFavoritesWorks",
       [&] {
         return helper.AsyncGetMyFavoritesWorks(datas, 0, 10, type, {}, u) ==
                kFailure;
       }},
      {"AsyncQuerySpaceWorks",
       [&] {
         return helper.AsyncQuerySpaceWorks(datas, {}, 0, 10, {}, {}, u) ==
                kFailure;
       }},
      {"AsyncSubscribeSpaceWorks",
       [&] {
         return helper.AsyncSubscribeSpaceWorks(datas, ids, true, u) ==
                kFailure;
       }},
      {"OpenSpaceWork",
       [&] { return helper.OpenSpaceWork(datas, SpaceWorkID(3)) == nullptr; }},
      {"CreateSpaceWork",
       [&] { return helper.CreateSpaceWork(datas, type) == nullptr; }},
      {"GetMySubscribedWorks",
       [&] {
         // The left side of && runs first, so the marker is read after the call has had its chance
         // to change it.
         return helper.GetMySubscribedWorks(datas, 0, 10, type, &result) ==
                    kFailure &&
                result.total_available_works == 7;
       }},
      {"GetMySubscribedWorksCount",
       [&] {
         // The count has no room for an error in its return value: it gives 0, and the failure
         // travels through the out parameter, checked after the call.
         return helper.GetMySubscribedWorksCount(datas, type, &count_result) ==
                    0 &&
                count_result == kFailure;
       }},
      {"AsyncRemoveSpaceWork",
       [&] {
         return helper.AsyncRemoveSpaceWork(datas, SpaceWorkID(3), u) ==
                kFailure;
       }},
      {"AsyncModifyFavoritesWorks",
       [&] {
         return helper.AsyncModifyFavoritesWorks(
                    datas, ids, EnumVelkModifyFavoritesSpaceWorkType{1}, u) ==
                kFailure;
       }},
      {"AsyncVoteSpaceWork",
       [&] {
         return helper.AsyncVoteSpaceWork(datas, SpaceWorkID(3),
                                          EnumVelkSpaceWorkVoteValue{5},
                                          u) == kFailure;
       }},
      {"AsyncSearchSpaceWork",
       [&] {
         return helper.AsyncSearchSpaceWork(datas, {}, {}, types, 0, 10, u) ==
                kFailure;
       }},
      {"FormatSpaceWorkPageUrl",
       [&] { return helper.FormatSpaceWorkPageUrl(11).empty(); }},
      {"FormatSpaceWorkDetailPageUrl",
       [&] { return helper.FormatSpaceWorkDetailPageUrl(11, 3).empty(); }},
  };
  for (const Case& c : kCases) EXPECT_TRUE(c.answers_neutral()) << c.operation;
}

TEST(UserSpaceHelperTest, EveryOperationReachesTheBaseHelper) {
  // Offline, the base helper refuses each operation before it posts work;
  // the subscribed-works list alone is not refused and checks its range.
  CommonInfo::Instance().SetLongValue(common_info_key::kVelkId, 6);
  // When the tests run in order, the first one leaves 99 and 98 in the store. Writing 6 and 11
  // brings the store back in line with the record the singleton already holds.
  CommonInfo::Instance().SetLongValue(common_info_key::kGameId, 11);
  // Held as the interface on purpose: the overriding methods declare no default arguments, so the
  // shorter calls below compile through the interface alone.
  IVelkUserSpaceHelper& helper = UserSpaceHelper::Instance();
  // Switches the whole process to offline, which is what makes the base helper answer 8 before it
  // posts a task.
  VelkSDKGlobal::Instance().SetPlatformSystemState(2);
  const VelkString u("u");
  VelkArray<SpaceWorkID> ids;
  ids.push_back(SpaceWorkID(3));
  VelkArray<EnumVelkSpaceWorkType> types;
  QueryMySubscribedSpaceWorksResult result;
  VelkResult count_result = kSuccess;
  const EnumVelkSpaceWorkType type{1};
  // The synchronous list accepts types 0 to 3, so 4 is the first value it refuses.
  const EnumVelkSpaceWorkType unknown_type{4};
  struct Case {
    const char* operation;
    std::function<bool()> answers_base;
  } const kCases[] = {
      {"AsyncGetMySubscribedWorks",
       [&] {
         // Not refused offline, so the call gets as far as the range check, where max_works 0 is
         // turned down before anything is posted.
         return helper.AsyncGetMySubscribedWorks(0, 0, type) ==
                kErrorInvalidParam;
       }},
      {"AsyncGetMyFavoritesWorks",
       [&] { return helper.AsyncGetMyFavoritesWorks(0, 10, type) == 8; }},
      {"AsyncQuerySpaceWorks",
       [&] { return helper.AsyncQuerySpaceWorks({}, 0, 10) == 8; }},
      {"AsyncSubscribeSpaceWorks",
       [&] { return helper.AsyncSubscribeSpaceWorks(ids, true, u) == 8; }},
      {"OpenSpaceWork",
       [&] {
         // Opening works offline and yields an object carrying the asked id. The id is read before
         // Release(), since the object may be gone afterwards.
         IVelkSpaceWork* work = helper.OpenSpaceWork(SpaceWorkID(3));
         const bool opened = work != nullptr && work->GetSpaceWorkID().id == 3;
         if (work != nullptr) work->Release();
         return opened;
       }},
      {"CreateSpaceWork",
       [&] {
         IVelkSpaceWork* work = helper.CreateSpaceWork(type);
         // A freshly created work has no id yet, so an invalid one is the expected state here.
         const bool created =
             work != nullptr && !work->GetSpaceWorkID().IsValid();
         if (work != nullptr) work->Release();
         return created;
       }},
      {"GetMySubscribedWorks",
       [&] {
         return helper.GetMySubscribedWorks(0, 10, unknown_type, &result) ==
                kErrorInvalidParam;
       }},
      {"GetMySubscribedWorksCount",
       [&] {
         // The count passes through the list call, so the refusal of type 4 appears in the out
         // parameter while the count stays 0.
         return helper.GetMySubscribedWorksCount(unknown_type, &count_result) ==
                    0 &&
                count_result == kErrorInvalidParam;
       }},
      {"AsyncRemoveSpaceWork",
       [&] { return helper.AsyncRemoveSpaceWork(SpaceWorkID(3), u) == 8; }},
      {"AsyncModifyFavoritesWorks",
       [&] {
         return helper.AsyncModifyFavoritesWorks(
                    ids, EnumVelkModifyFavoritesSpaceWorkType{1}, u) == 8;
       }},
      {"AsyncVoteSpaceWork",
       [&] {
         return helper.AsyncVoteSpaceWork(
                    SpaceWorkID(3), EnumVelkSpaceWorkVoteValue{5}, u) == 8;
       }},
      {"AsyncSearchSpaceWork",
       [&] {
         return helper.AsyncSearchSpaceWork({}, {}, types, 0, 10, u) == 8;
       }},
  };
  for (const Case& c : kCases) EXPECT_TRUE(c.answers_base()) << c.operation;
  // The state outlives the test, so it is set back to 1. The loop uses EXPECT, which does not
  // return early, so a failed row still reaches this line.
  VelkSDKGlobal::Instance().SetPlatformSystemState(1);
}

}  // namespace
}  // namespace velk
