// The friends component against the sandbox backend behind the real service
// channel, with the clocks, the task pool, the pipe and the events held by
// the test.
#include "sdk/modules/velk_sdk_game/friends/velk_friends_pimpl.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "sdk/common/common_info.h"
#include "sdk/common/log_test_support.h"
#include "sdk/common/string_cipher.h"
#include "sdk/common/velk_cache_data_mgr.h"
#include "sdk/modules/velk_sdk_game/friends/friends_test_support.h"
#include "sdk/modules/velk_share/service/service_test_support.h"
#include "velk/share/proto/cs/friends_message.pb.h"
#include "velk/share/proto/cs/user_profile_message.pb.h"

namespace velk {
namespace {

using friends_test::Backend;
using friends_test::FriendsRig;
using friends_test::kGameId;
using friends_test::kT;
using friends_test::kVelkId;
using friends_test::kXkqId;
using velk_game_protocol::VelkGameMessage;

// Gives every entry the same state and a third value of 0, for tests that look only at ids. Order
// and duplicates are taken over from the ids, so a test can choose the order in which the backend
// holds its friends.
std::vector<sandbox::SeededFriend> FriendsWithIds(
    const std::vector<uint64_t>& ids, uint32_t state = 1) {
  std::vector<sandbox::SeededFriend> out;
  for (uint64_t id : ids) out.push_back({id, state, 0});
  return out;
}

// Copies the ids as they come, zeros and duplicates included. Several tests depend on that,
// handing in a 0 to see how the component treats it.
VelkArray<VelkID> Ids(const std::vector<uint64_t>& ids) {
  VelkArray<VelkID> out;
  for (uint64_t id : ids) out.push_back(id);
  return out;
}

// Keeps the order of the array, so comparing the result with a vector checks the sorting of the
// list as well as its members.
std::vector<uint64_t> ListedIds(const VelkArray<VelkFriendInfo>& list) {
  std::vector<uint64_t> out;
  for (uint32_t i = 0; i < list.size(); ++i) {
    out.push_back(list.Item(i).friend_velk_id.id);
  }
  return out;
}

// The backend is reached through one accessor and shared by the tests, so the recorded requests
// are cleared before each of them. The assertion is fatal: gtest skips the test body when SetUp
// fails that way, and no test goes on to use a null backend.
class VelkFriendsPimplTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Backend(), nullptr);
    Backend()->ClearRequests();
  }
};

// ---- The friend list ------------------------------------------------------

TEST_F(VelkFriendsPimplTest, UpdatesAreRefusedWhileOneRunsOrWithin5000Ms) {
  Backend()->SeedFriendList(kXkqId, FriendsWithIds({7}));
  {
    FriendsRig rig;
    // With tasks deferred, the first update stays in progress until RunPending, which is what
    // makes the second call busy. The single event afterwards shows that the refused call posted
    // nothing.
    rig.defer = true;
    auto friends = rig.Make();
    EXPECT_EQ(friends->AsyncUpdateFriendsData("a", false), kSuccess);
    EXPECT_EQ(friends->AsyncUpdateFriendsData("b", false),
              kErrorFriendsServerBusy);
    rig.RunPending();
    ASSERT_EQ(rig.Events<velk_event::VelkFriendsListChanged>().size(), 1u);
  }
  // The interval runs from the end of the previous update, in 32-bit ticks that wrap. From
  // 0xFFFFFFFF - 999 it takes 1000 ticks to reach 0, so a tick of 3999 is 4999 ms later and 4000
  // is 5000 ms later. Only an unsigned difference gets both right; comparing the absolute ticks
  // would fail here.
  struct Case {
    const char* what;
    uint32_t last_end;  // the tick when the previous update ended
    uint32_t now;
    VelkResult expected;
  } cases[] = {
      {"4999 ms after", 100000, 104999, kErrorFriendsUpdateTooFrequent},
      {"5000 ms after", 100000, 105000, kSuccess},
      {"4999 ms across the wrap", 0xFFFFFFFFu - 999, 3999,
       kErrorFriendsUpdateTooFrequent},
      {"5000 ms across the wrap", 0xFFFFFFFFu - 999, 4000, kSuccess},
  };
  for (const Case& c : cases) {
    FriendsRig rig;
    auto friends = rig.Make();
    // Tasks are not deferred in this rig, so the update below starts and ends at this tick, which
    // becomes the start of the interval.
    rig.tick = c.last_end;
    ASSERT_EQ(friends->AsyncUpdateFriendsData("", true), kSuccess) << c.what;
    rig.tick = c.now;
    EXPECT_EQ(friends->AsyncUpdateFriendsData("", false), c.expected) << c.what;
    // A refusal leaves the component idle: 5000 ms on, it is posted.
    rig.tick = c.last_end + 5000;
    // Only the refused cases ask again. Where the call above was accepted, its own update ended at
    // this very tick, so a further one would come 0 ms after it and be refused.
    if (c.expected != kSuccess) {
      EXPECT_EQ(friends->AsyncUpdateFriendsData("", false), kSuccess) << c.what;
    }
  }
  // The first update is never refused, however young the tick.
  FriendsRig rig;
  // A tick of 10 is less than 5000 away from zero. A component that took "no update yet" for an
  // update that ended at tick 0 would refuse this call.
  rig.tick = 10;
  EXPECT_EQ(rig.Make()->AsyncUpdateFriendsData("", false), kSuccess);
  rig.offline = true;
  // Make gives a new component that has not updated yet, so neither the busy check nor the
  // interval can be the cause of this refusal.
  EXPECT_EQ(rig.Make()->AsyncUpdateFriendsData("", false), kResultOfflineMode);
}

// A game may release its friends object (or the process end) while a task
// still waits for a worker: the task keeps the object until it has run.
TEST_F(VelkFriendsPimplTest, QueuedTasksKeepTheObjectUntilTheyRun) {
  Backend()->SeedFriendList(kXkqId, FriendsWithIds({7}));
  FriendsRig rig;
  rig.defer = true;
  auto friends = rig.Make();
  // The weak pointer watches the object without keeping it alive. Once the test's own pointer is
  // reset, whatever still owns the object must be the queued task.
  std::weak_ptr<VelkFriendsImpl::Pimpl> watch = friends;
  ASSERT_EQ(friends->AsyncUpdateFriendsData("a", false), kSuccess);
  friends.reset();
  EXPECT_FALSE(watch.expired());
  rig.RunPending();
  EXPECT_EQ(rig.Events<velk_event::VelkFriendsListChanged>().size(), 1u);
  // The task has to let go of the object after its run. If the pool or the object itself still
  // held a strong pointer, the object would leak and this would fail.
  EXPECT_TRUE(watch.expired());
}

TEST_F(VelkFriendsPimplTest, PagesMakeOneListWithTheLaterStatesOfAFriend) {
  // 120 entries in pages of 50; friend 7 is on the first and the third page.
  std::vector<sandbox::SeededFriend> seeded;
  // The ids are seeded in falling order, 1000 down to 881, so a sorted result can only come from
  // the component and not from the order of the reply.
  for (uint64_t i = 0; i < 120; ++i) seeded.push_back({1000 - i, 1, 0});
  seeded[10] = {7, 1, 3};
  // Index 110 lies on the third page (entries 100 to 119) and index 10 on the first (0 to 49).
  // Friend 7 takes the place of ids 990 and 890, which leaves 119 different friends out of 120
  // entries.
  seeded[110] = {7, 2, 4};
  Backend()->SeedFriendList(kXkqId, seeded);
  FriendsRig rig;
  auto friends = rig.Make();
  ASSERT_EQ(friends->AsyncUpdateFriendsData("mine", false), kSuccess);
  // 120 entries in pages of 50 take three calls: 50, 50 and 20.
  EXPECT_EQ(FriendsRig::CallsOf("UserProfileServer.QueryUserFriendList"), 3u);
  auto changed = rig.Events<velk_event::VelkFriendsListChanged>();
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0]->result, kSuccess);
  EXPECT_STREQ(changed[0]->user_data.c_str(), "mine");
  EXPECT_EQ(changed[0]->game_id.id, kGameId);
  EXPECT_EQ(changed[0]->velk_id.id, kVelkId);
  const auto first = FriendsRig::LastRequest<QueryUserFriendListRequest>(
      "UserProfileServer.QueryUserFriendList");
  EXPECT_EQ(first.xkqid(), kXkqId);
  EXPECT_TRUE(first.need_state());
  EXPECT_FALSE(first.has_limit());

  // The array is handed over with two entries, 5000 and 1, in falling order and neither of them a
  // friend. GetFriendsList must append behind them: clearing the array, or sorting it as a whole,
  // would move or lose them.
  VelkArray<VelkFriendInfo> list;
  VelkFriendInfo kept;
  kept.friend_velk_id = 5000;
  list.push_back(kept);
  kept.friend_velk_id = 1;
  list.push_back(kept);
  ASSERT_EQ(friends->GetFriendsList(&list), kSuccess);
  std::vector<uint64_t> ids = ListedIds(list);
  ASSERT_EQ(ids.size(), 2u + 119u);
  EXPECT_EQ(ids[0], 5000u);
  EXPECT_EQ(ids[1], 1u);
  // Sorting covers just the appended part, hence the start at index 2. Friend 7 comes first there
  // because the other seeded ids are 881 or more.
  EXPECT_TRUE(std::is_sorted(ids.begin() + 2, ids.end()));
  EXPECT_EQ(ids[2], 7u);
  EXPECT_EQ(list.Item(2).friend_type, 1);
  EXPECT_EQ(list.Item(2).online_state.friend_velk_id.id, 7u);
  // State 2 and playing state 4 come from the third page. The first page had 1 and 3, so a merge
  // that kept the first entry seen would fail here.
  EXPECT_EQ(list.Item(2).online_state.friend_online_state, 2);
  EXPECT_EQ(list.Item(2).online_state.game_define_game_playing_state, 4);
  // The game grows the array it was handed; what was listed stays.
  ASSERT_TRUE(list.push_back(kept));
  EXPECT_EQ(list.size(), 2u + 119u + 1u);
  EXPECT_EQ(list.Item(2).friend_velk_id.id, 7u);
  EXPECT_EQ(list.Item(121).friend_velk_id.id, 1u);
  EXPECT_TRUE(friends->IsFriends(7));
  // The player's own id does not count as a friend, a rule AsyncGetPersonalInfo relies on too when
  // it refuses the player.
  EXPECT_FALSE(friends->IsFriends(kVelkId));
  EXPECT_EQ(friends->GetFriendsList(nullptr), kErrorInvalidParam);
}

// Each update replaces the list, and the membership test with it: friends
// that left answer false, new ones true.
TEST_F(VelkFriendsPimplTest, EachUpdateReplacesTheListAndTheMembershipTest) {
  // Ids that enter and leave the list between the cases. In the step from the first case to the
  // second, 3 and 9 leave, 12 enters and 4 stays.
  const std::vector<uint64_t> kAsked = {3, 4, 9, 12};
  struct Case {
    std::vector<uint64_t> seeded;
    std::vector<uint64_t> listed;
  } kCases[] = {
      {{9, 3, 4}, {3, 4, 9}},
      {{12, 4}, {4, 12}},
      {{}, {}},
      {{3}, {3}},
  };
  // One component goes through all the cases, so whatever an earlier update left behind would show
  // up in a later one. The empty case checks that a list can shrink to nothing, the one after it
  // that it fills again.
  FriendsRig rig;
  auto friends = rig.Make();
  for (const Case& c : kCases) {
    Backend()->SeedFriendList(kXkqId, FriendsWithIds(c.seeded));
    // Moves the clock past the interval, so that no update can be refused for coming too soon
    // after the one before.
    rig.tick += 5000;
    ASSERT_EQ(friends->AsyncUpdateFriendsData("", true), kSuccess);
    VelkArray<VelkFriendInfo> list;
    ASSERT_EQ(friends->GetFriendsList(&list), kSuccess);
    EXPECT_EQ(ListedIds(list), c.listed);
    for (uint64_t id : kAsked) {
      const bool listed =
          std::find(c.listed.begin(), c.listed.end(), id) != c.listed.end();
      EXPECT_EQ(friends->IsFriends(id), listed) << id;
    }
  }
}

TEST_F(VelkFriendsPimplTest, AFailedUpdateKeepsTheListAndEndsTheUpdate) {
  std::vector<uint64_t> ids;
  for (uint64_t i = 1; i <= 120; ++i) ids.push_back(i);
  // Each case breaks the paging in a different way. The 120 ids need three pages of 50: the switch
  // value 2 hits the third page, counting from 0, and a bound of 2 pages is reached before the
  // list is complete. A reply without a result gives a network error, while an answer that arrives
  // but cannot be used gives the reply failure.
  struct Case {
    const char* what;
    sandbox::FriendsSwitches switches;
    uint32_t max_pages;
    VelkResult expected;
  } cases[] = {
      {"page 3 without result", {50, 2}, 10, kErrorNetworkError},
      {"a failure result",
       {50, -1, false, 2120001},
       10,
       static_cast<VelkResult>(kResultReplyFailure)},
      {"a next start asked before",
       {50, -1, true},
       10,
       static_cast<VelkResult>(kResultReplyFailure)},
      {"more pages than the bound",
       {50},
       2,
       static_cast<VelkResult>(kResultReplyFailure)},
  };
  for (const Case& c : cases) {
    // The switches of the previous case must be off for the first update, which has to succeed and
    // leave {3, 4} as the list to be kept.
    Backend()->SetFriendsSwitches({});
    Backend()->SeedFriendList(kXkqId, FriendsWithIds({3, 4}));
    FriendsRig rig;
    // Set before Make, so that the component is built with this bound.
    rig.outside.max_friend_pages = c.max_pages;
    auto friends = rig.Make();
    ASSERT_EQ(friends->AsyncUpdateFriendsData("", true), kSuccess) << c.what;
    // The backend now holds 1 to 120, so pages that arrived before the failure carry friends the
    // component has not listed. If they were merged page by page instead of after the last one,
    // ids such as 1 and 2 would show up below.
    Backend()->SeedFriendList(kXkqId, FriendsWithIds(ids));
    Backend()->SetFriendsSwitches(c.switches);
    // The second round also proves that the failed first one ended: an update still marked as
    // running would make this call return busy.
    for (bool inner : {true, false}) {
      rig.events.clear();
      rig.tick += 5000;
      ASSERT_EQ(friends->AsyncUpdateFriendsData("g", inner), kSuccess)
          << c.what;
      // The start-up's own update fails as loudly as the game's: a game
      // refused as busy meanwhile learns of the failure from it.
      auto changed = rig.Events<velk_event::VelkFriendsListChanged>();
      ASSERT_EQ(changed.size(), 1u) << c.what;
      EXPECT_EQ(changed[0]->result, c.expected) << c.what;
      VelkArray<VelkFriendInfo> list;
      friends->GetFriendsList(&list);
      EXPECT_EQ(ListedIds(list), (std::vector<uint64_t>{3, 4})) << c.what;
    }
  }
}

TEST_F(VelkFriendsPimplTest, ListNoticesRefreshOnlyAfter5000Ms) {
  Backend()->SeedFriendList(kXkqId, FriendsWithIds({3}));
  FriendsRig rig;
  auto friends = rig.Make();
  ASSERT_EQ(friends->AsyncUpdateFriendsData("", true), kSuccess);
  Backend()->SeedFriendList(kXkqId, FriendsWithIds({3, 4}));
  // Drops the call made by the first update, so the counts below are those caused by the notices
  // alone.
  Backend()->ClearRequests();
  for (auto cmd : {velk_game_protocol::VELK_XG_FRIENDS_LIST_UPDATE,
                   velk_game_protocol::VELK_XG_FRIEND_ADDED,
                   velk_game_protocol::VELK_XG_FRIEND_DELETED}) {
    VelkGameMessage notice;
    notice.set_cmd(cmd);
    // The three notices arrive 1000, 2000 and 3000 ms after the update ended, all within the
    // interval. They are dropped and not remembered, as no call is made for them; the notice at
    // 5000 ms is what triggers the refresh.
    rig.tick += 1000;
    friends->ReceivePackageFromPlatform(&notice);
  }
  EXPECT_EQ(FriendsRig::CallsOf("UserProfileServer.QueryUserFriendList"), 0u);
  rig.tick += 2000;  // 5000 ms after the first update ended
  VelkGameMessage notice;
  notice.set_cmd(velk_game_protocol::VELK_XG_FRIEND_ADDED);
  friends->ReceivePackageFromPlatform(&notice);
  EXPECT_EQ(FriendsRig::CallsOf("UserProfileServer.QueryUserFriendList"), 1u);
  // Friend 4 was seeded after the first update, so knowing it means that the notice fetched the
  // list and also put it in place.
  EXPECT_TRUE(friends->IsFriends(4));
  // A null message must be ignored; the test passes here by not crashing.
  friends->ReceivePackageFromPlatform(nullptr);
}

TEST_F(VelkFriendsPimplTest, OnlineNoticeOfACachedFriendIsPassedOnUnchanged) {
  // The list starts with state 1 and playing state 2. The notices below carry other values, so a
  // notice written into the cached list would be seen at the end.
  Backend()->SeedFriendList(kXkqId, {{7, 1, 2}});
  Backend()->SeedAccount(9007, 7);
  Backend()->SeedAccount(9008, 8);  // an account, but no friend
  FriendsRig rig;
  auto friends = rig.Make();
  ASSERT_EQ(friends->AsyncUpdateFriendsData("", true), kSuccess);
  rig.events.clear();
  // A notice names the friend by account, which is mapped to a Velk id and then looked up in the
  // cached list. The event fires only if both steps succeed and neither id is 0. The game may be
  // another than the player's own, as the first case shows.
  struct Case {
    const char* what;
    uint64_t game_id;
    uint64_t xkq_id;
    bool fires;
  } cases[] = {
      {"a friend, another game", 3333, 9007, true},
      {"an account that is no friend", kGameId, 9008, false},
      {"an account that does not map", kGameId, 9999, false},
      {"account 0", kGameId, 0, false},
      {"game 0", 0, 9007, false},
  };
  for (const Case& c : cases) {
    rig.events.clear();
    VelkGameMessage notice;
    notice.set_cmd(velk_game_protocol::VELK_XG_FRIEND_ONLINE_STATE_CHANGED);
    auto* state = notice.mutable_friend_online_state_changed();
    state->set_game_id(c.game_id);
    state->set_friend_xkq_id(c.xkq_id);
    // This value does not fit a signed 32-bit integer. The event field is cast back to unsigned
    // below, so the comparison checks that the bits came through without being clamped or
    // rejected.
    state->set_platform_state(0xFFFFFFF0u);
    state->set_game_playing_state(77);
    friends->ReceivePackageFromPlatform(&notice);
    auto changed = rig.Events<velk_event::VelkFriendsOnlineStateChanged>();
    ASSERT_EQ(changed.size(), c.fires ? 1u : 0u) << c.what;
    if (!c.fires) continue;
    EXPECT_EQ(changed[0]->result, kSuccess);
    EXPECT_EQ(changed[0]->friend_online_state.friend_velk_id.id, 7u);
    EXPECT_EQ(static_cast<uint32_t>(
                  changed[0]->friend_online_state.friend_online_state),
              0xFFFFFFF0u);
    EXPECT_EQ(changed[0]->friend_online_state.game_define_game_playing_state,
              77);
  }
  // The list keeps the states of its last update.
  VelkArray<VelkFriendInfo> list;
  friends->GetFriendsList(&list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list.Item(0).online_state.friend_online_state, 1);
}

// ---- Adding a friend ------------------------------------------------------

TEST_F(VelkFriendsPimplTest, AddFriendAsksThePlatformClientWithARemark) {
  Backend()->SeedAccount(9007, 7);
  FriendsRig rig;
  auto friends = rig.Make();
  // An id of 0 is refused by the return value alone. Later failures, such as an id without an
  // account, are found inside the task and reported by an event instead.
  EXPECT_EQ(friends->AsyncAddFriend({0}, "u"), kErrorInvalidParam);
  EXPECT_TRUE(rig.events.empty());
  ASSERT_EQ(friends->AsyncAddFriend({7}, "u"), kSuccess);
  ASSERT_EQ(rig.sent.size(), 1u);
  EXPECT_EQ(rig.sent[0].first, 1500002100u);
  const VelkGameMessage& message = rig.sent[0].second;
  EXPECT_EQ(message.cmd(), velk_game_protocol::VELK_GX_ADD_FRIEND);
  // The message carries the account 9007 and not the Velk id 7 the caller gave, so the id lookup
  // must come before the send.
  EXPECT_EQ(message.add_friend().xkq_id(), 9007u);
  // One closed object, whatever the nickname holds.
  Json::Value remark;
  Json::CharReaderBuilder reader;
  std::string error;
  std::istringstream in(message.add_friend().remark());
  ASSERT_TRUE(Json::parseFromStream(reader, in, &remark, &error))
      << message.add_friend().remark();
  // The nickname holds quotes and a backslash. Pasted into the text unescaped they would end the
  // string early, and the parse above would fail or give another name.
  EXPECT_EQ(remark["f"]["n"].asString(), "Ann \"A\" \\ one");
  EXPECT_EQ(remark["f"]["f"].asString(), "");
  EXPECT_EQ(remark["f"]["s"].asInt(), 0);
  EXPECT_EQ(remark["f"]["sd"].asString(), "");
  auto added = rig.Events<velk_event::VelkFriendsAddFriendResult>();
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0]->result, kSuccess);
  EXPECT_EQ(added[0]->target_velk_id.id, 7u);
  EXPECT_STREQ(added[0]->user_data.c_str(), "u");

  // The call itself returns success in each of these cases, since the arguments are fine; the
  // event carries the outcome. A failed lookup must stop before the pipe, while a refused send
  // comes after it.
  struct Case {
    const char* what;
    uint64_t target;
    bool lookup_fails;
    bool send_ok;
    VelkResult expected;
  } cases[] = {
      {"lookup fails", 7, true, true, kErrorFriendsQueryXkqIdFailed},
      // The id service refuses an id it does not know.
      {"no account", 88, false, true, kErrorFriendsQueryXkqIdFailed},
      {"pipe refuses", 7, false, false, kFailure},
  };
  for (const Case& c : cases) {
    rig.events.clear();
    rig.sent.clear();
    rig.send_ok = c.send_ok;
    if (c.lookup_fails) {
      Backend()->FailNext(sandbox::BackendFailure::kStatus502, 3);
    }
    ASSERT_EQ(friends->AsyncAddFriend({c.target}, "u"), kSuccess) << c.what;
    added = rig.Events<velk_event::VelkFriendsAddFriendResult>();
    ASSERT_EQ(added.size(), 1u) << c.what;
    EXPECT_EQ(added[0]->result, c.expected) << c.what;
    EXPECT_EQ(added[0]->target_velk_id.id, c.target) << c.what;
    // kFailure stands for the refused pipe here. The rig records that message although it reports
    // the send as failed, so one is counted; after a failed lookup there must be none.
    EXPECT_EQ(rig.sent.size(), c.expected == kFailure ? 1u : 0u) << c.what;
  }
  rig.offline = true;
  EXPECT_EQ(friends->AsyncAddFriend({7}, "u"), kResultOfflineMode);
}

// ---- Personal information -------------------------------------------------

class PersonalInfoTest : public VelkFriendsPimplTest {
 protected:
  void SetUp() override {
    VelkFriendsPimplTest::SetUp();
    std::vector<uint64_t> ids;
    // Ids 11 to 70 are more than the 50 a single request may hold, so the case with 51 ids can
    // consist of friends only and is refused for its number alone.
    for (uint64_t id = 11; id <= 70; ++id) ids.push_back(id);
    Backend()->SeedFriendList(kXkqId, FriendsWithIds(ids));
    for (uint64_t id : ids) {
      Backend()->SeedProfile({id, 0, "n" + std::to_string(id),
                              "https://a.test/" + std::to_string(id),
                              static_cast<uint32_t>(id % 7)});
    }
    // Player 13 gets a failure result together with a name and a level, so a test can tell whether
    // the contents of a failed profile leak into the event.
    Backend()->SeedProfile({13, 2250009, "hidden", "x", 9});
    friends_ = rig_.Make();
    ASSERT_EQ(friends_->AsyncUpdateFriendsData("", true), kSuccess);
    // The update in this set-up leaves an event and requests behind. Both are cleared so that the
    // tests count from zero.
    rig_.events.clear();
    Backend()->ClearRequests();
  }
  // The pointers lead into the events the rig holds, so they and references taken through them
  // must not be used after rig_.events.clear().
  std::vector<velk_event::VelkUsersInfoData*> Infos() {
    return rig_.Events<velk_event::VelkUsersInfoData>();
  }
  // The cache as the last hand-over gave it: id, expiry.
  std::vector<std::pair<uint64_t, uint32_t>> Written() const {
    std::vector<std::pair<uint64_t, uint32_t>> out;
    if (rig_.written.empty()) return out;
    for (const auto& r : rig_.written.back().personal_info()) {
      out.emplace_back(r.velk_id(), r.expire_time_stamp());
    }
    return out;
  }

  // Declared before friends_, so it is destroyed after it and the component does not outlive the
  // rig it was made by.
  FriendsRig rig_;
  std::shared_ptr<VelkFriendsImpl::Pimpl> friends_;
};

TEST_F(PersonalInfoTest, ArgumentsAreCheckedBeforePosting) {
  std::vector<uint64_t> fifty;
  for (uint64_t id = 11; id <= 60; ++id) fifty.push_back(id);
  std::vector<uint64_t> fifty_one = fifty;
  fifty_one.push_back(61);
  // The whole request is refused if one id is not a friend, wherever it stands: 99 sits between
  // two friends. A refusal comes back at once and fires no event.
  struct Case {
    const char* what;
    std::vector<uint64_t> ids;
    VelkResult expected;
  } cases[] = {
      {"no id", {}, kErrorInvalidParam},
      {"51 ids", fifty_one, kErrorInvalidParam},
      {"a stranger after a friend", {11, 99, 12}, kErrorPlayerUserNotFriend},
      {"the player", {kVelkId}, kErrorPlayerUserNotFriend},
      {"50 friends", fifty, kSuccess},
  };
  for (const Case& c : cases) {
    rig_.events.clear();
    EXPECT_EQ(friends_->AsyncGetPersonalInfo(Ids(c.ids), "u"), c.expected)
        << c.what;
    EXPECT_EQ(Infos().size(), c.expected == kSuccess ? 1u : 0u) << c.what;
  }
  rig_.offline = true;
  // An empty id list would be an invalid parameter, so getting the offline result shows that the
  // offline check comes first.
  EXPECT_EQ(friends_->AsyncGetPersonalInfo(Ids({}), "u"), kResultOfflineMode);
}

TEST_F(PersonalInfoTest, CacheServesSixHoursThenFetchesAgain) {
  const std::string kBatch = "UserProfileServer.GetBatchUserProfile";
  rig_.now = kT;
  // Asked as 12, 11 on purpose: the event keeps the order of the question, while the cache is
  // written as 11, 12.
  ASSERT_EQ(friends_->AsyncGetPersonalInfo(Ids({12, 11}), "u"), kSuccess);
  ASSERT_EQ(Infos().size(), 1u);
  const auto& first = Infos()[0]->user_info_list;
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first.Item(0).velk_id.id, 12u);
  EXPECT_EQ(first.Item(0).error_code, kSuccess);
  EXPECT_STREQ(first.Item(0).velk_name.c_str(), "n12");
  EXPECT_STREQ(first.Item(0).avatar_url.c_str(), "https://a.test/12");
  // The fixture seeds the level as id % 7, and 12 % 7 is 5.
  EXPECT_EQ(first.Item(0).velk_level, 5);
  EXPECT_STREQ(first.Item(0).email_address.c_str(), "r12.g2100@mail.test");
  const auto request =
      FriendsRig::LastRequest<GetBatchUserProfileRequest>(kBatch);
  EXPECT_EQ(request.self_velkid(), kVelkId);
  EXPECT_EQ(request.self_xkqid(), kXkqId);
  EXPECT_FALSE(request.has_stamp());
  EXPECT_FALSE(request.has_request_type());
  EXPECT_EQ(Written(), (std::vector<std::pair<uint64_t, uint32_t>>{
                           {11, kT + 21600}, {12, kT + 21600}}));

  // An entry still counts at its expiry second and is stale one second later. At kT + 21600 the
  // call count stays at 1; at kT + 21601 a second batch call is made.
  struct Case {
    uint32_t at;
    size_t calls;  // of the batch call, counted from the start
  } steps[] = {{kT + 21600, 1}, {kT + 21601, 2}};
  for (const auto& step : steps) {
    rig_.events.clear();
    rig_.now = step.at;
    ASSERT_EQ(friends_->AsyncGetPersonalInfo(Ids({11}), "v"), kSuccess);
    EXPECT_EQ(FriendsRig::CallsOf(kBatch), step.calls) << step.at;
    ASSERT_EQ(Infos().size(), 1u);
    ASSERT_EQ(Infos()[0]->user_info_list.size(), 1u);
    EXPECT_EQ(Infos()[0]->result, kSuccess);
    EXPECT_STREQ(Infos()[0]->user_info_list.Item(0).velk_name.c_str(), "n11");
    EXPECT_STREQ(Infos()[0]->user_info_list.Item(0).email_address.c_str(),
                 "r11.g2100@mail.test");
  }
  // Every task hands the whole cache over, the refetched entry renewed.
  EXPECT_EQ(rig_.written.size(), 3u);
  // Only entry 11 was asked for again, so it now expires at kT + 43201. Entry 12 is past its
  // expiry by then but stays in the record, since stale entries are not removed when the cache is
  // handed over.
  EXPECT_EQ(Written(), (std::vector<std::pair<uint64_t, uint32_t>>{
                           {11, kT + 21601 + 21600}, {12, kT + 21600}}));
}

TEST_F(PersonalInfoTest, FailedAndUnaskedProfilesAreNotCached) {
  sandbox::FriendsSwitches stray;
  // Makes the backend add a profile nobody asked for. It must appear neither among the two players
  // of the event nor in the written cache.
  stray.unasked_profile = true;
  Backend()->SetFriendsSwitches(stray);
  ASSERT_EQ(friends_->AsyncGetPersonalInfo(Ids({13, 14}), "u"), kSuccess);
  ASSERT_EQ(Infos().size(), 1u);
  const auto& list = Infos()[0]->user_info_list;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list.Item(0).velk_id.id, 13u);
  EXPECT_EQ(list.Item(0).error_code, kErrorPlayer);
  // The seeded name "hidden" and level 9 must not get through: a failed player keeps its place in
  // the list with the id and the error, and the other fields stay empty.
  EXPECT_STREQ(list.Item(0).velk_name.c_str(), "");
  EXPECT_EQ(list.Item(0).velk_level, 0);
  EXPECT_EQ(list.Item(1).velk_id.id, 14u);
  EXPECT_EQ(Written(),
            (std::vector<std::pair<uint64_t, uint32_t>>{{14, kT + 21600}}));
}

TEST_F(PersonalInfoTest, AFailedFetchMarksEveryUnservedPlayer) {
  // Puts player 11 into the cache while the backend still works. The mixed requests below depend
  // on this entry.
  ASSERT_EQ(friends_->AsyncGetPersonalInfo(Ids({11}), "u"), kSuccess);
  struct Case {
    const char* what;
    bool exchange_fails;
    uint32_t profile_result;
    VelkResult expected;
  } cases[] = {
      {"exchange fails", true, 0, kErrorNetworkError},
      {"failure result", false, 2250001,
       static_cast<VelkResult>(kResultReplyFailure)},
  };
  for (const Case& c : cases) {
    sandbox::FriendsSwitches bend;
    bend.profile_result = c.profile_result;
    Backend()->SetFriendsSwitches(bend);
    if (c.exchange_fails) {
      // Two fetches follow in this round, each allowed three failures as in the tests that make a
      // single call, so six are queued at once.
      Backend()->FailNext(sandbox::BackendFailure::kStatus502, 6);
    }
    // Nothing cached: the event carries the failure and no player.
    rig_.events.clear();
    ASSERT_EQ(friends_->AsyncGetPersonalInfo(Ids({15}), "u"), kSuccess);
    ASSERT_EQ(Infos().size(), 1u) << c.what;
    EXPECT_EQ(Infos()[0]->result, c.expected) << c.what;
    EXPECT_EQ(Infos()[0]->user_info_list.size(), 0u) << c.what;
    // One player from the cache: the others say why they are missing.
    rig_.events.clear();
    // The event as a whole succeeds once at least one player can be served. Players 16 and 17 then
    // carry the error of the fetch, in the order asked. The second round asks for them again, so a
    // failure kept in the cache as a valid entry would be noticed.
    ASSERT_EQ(friends_->AsyncGetPersonalInfo(Ids({11, 16, 17}), "u"), kSuccess);
    ASSERT_EQ(Infos().size(), 1u) << c.what;
    EXPECT_EQ(Infos()[0]->result, kSuccess) << c.what;
    const auto& list = Infos()[0]->user_info_list;
    ASSERT_EQ(list.size(), 3u) << c.what;
    EXPECT_EQ(list.Item(0).error_code, kSuccess) << c.what;
    EXPECT_EQ(list.Item(1).velk_id.id, 16u) << c.what;
    EXPECT_EQ(list.Item(1).error_code, c.expected) << c.what;
    EXPECT_EQ(list.Item(2).velk_id.id, 17u) << c.what;
    EXPECT_EQ(list.Item(2).error_code, c.expected) << c.what;
    // Back to normal switches, so that a bent result does not reach into the next round.
    Backend()->SetFriendsSwitches({});
  }
}

TEST_F(PersonalInfoTest, MailAddressNeedsBothIds) {
  // The string starts with a value so that the test can see it left untouched when one of the ids
  // is 0.
  VelkString address("kept");
  EXPECT_FALSE(friends_->GetPersonalEmailAddress(0, 7, &address));
  EXPECT_FALSE(friends_->GetPersonalEmailAddress(2100, 0, &address));
  EXPECT_STREQ(address.c_str(), "kept");
  // The largest 64-bit id must be printed in full as an unsigned number; a signed conversion would
  // give -1.
  ASSERT_TRUE(friends_->GetPersonalEmailAddress(2100, 18446744073709551615ull,
                                                &address));
  EXPECT_STREQ(address.c_str(), "r18446744073709551615.g2100@mail.test");
}

TEST_F(PersonalInfoTest, TheCacheFileHoldsTheCacheAfterEveryTask) {
  testing::ScopedTempDir data;
  // Set before the store is created, so that its files go to the temporary folder and not to the
  // data folder of the user running the tests.
  setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  VelkCacheDataMgr store;
  // The hook must be in place before Make, which is why this test makes its own component instead
  // of using friends_. That component starts without a list, so it needs an update before it can
  // be asked for profiles.
  rig_.outside.write_personal_info =
      [&store](const velk_cache_data::VelkPersonalInfoList& list) {
        store.WritePersonalInfoCacheData(list);
      };
  auto friends = rig_.Make();
  ASSERT_EQ(friends->AsyncUpdateFriendsData("", true), kSuccess);
  // Reads the result back from disk: decrypts each file in place, parses it and collects the ids
  // in file order. The parse runs only if the decryption succeeded.
  auto file_ids = [&] {
    std::vector<uint64_t> ids;
    const auto folder = std::filesystem::path(data.path()) / "velk/cache_data";
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      std::string bytes = testing::ReadFile(entry.path().string());
      velk_cache_data::VelkCacheData record;
      EXPECT_TRUE(DecryptString(&bytes) && record.ParseFromString(bytes));
      for (const auto& info : record.personal_info_list().personal_info()) {
        ids.push_back(info.velk_id());
      }
    }
    return ids;
  };
  ASSERT_EQ(friends->AsyncGetPersonalInfo(Ids({20, 19}), "u"), kSuccess);
  EXPECT_EQ(file_ids(), (std::vector<uint64_t>{19, 20}));
  // A task served wholly from the cache still rewrites the file.
  ASSERT_EQ(friends->AsyncGetPersonalInfo(Ids({19}), "u"), kSuccess);
  EXPECT_EQ(file_ids(), (std::vector<uint64_t>{19, 20}));
  // The new player joins the two cached ones, so the file has to hold the whole cache and not just
  // the players of the last task.
  ASSERT_EQ(friends->AsyncGetPersonalInfo(Ids({21}), "u"), kSuccess);
  EXPECT_EQ(file_ids(), (std::vector<uint64_t>{19, 20, 21}));
  unsetenv("XDG_DATA_HOME");
}

TEST_F(PersonalInfoTest, TheCacheIsHandedOverOutsideTheFriendsLock) {
  // Declared ahead of the hook, which captures it by reference and needs it later. The pointer is
  // filled by the time the hook first runs, in the AsyncGetPersonalInfo call.
  std::shared_ptr<VelkFriendsImpl::Pimpl> friends;
  bool answered = false;
  rig_.outside.write_personal_info =
      [&](const velk_cache_data::VelkPersonalInfoList&) {
        // The game thread reads the list while the file is being written.
        auto reader = std::async(std::launch::async,
                                 [&] { return friends->IsFriends(11); });
        answered = reader.wait_for(std::chrono::seconds(5)) ==
                       std::future_status::ready &&
                   reader.get();
      };
  friends = rig_.Make();
  ASSERT_EQ(friends->AsyncUpdateFriendsData("", true), kSuccess);
  ASSERT_EQ(friends->AsyncGetPersonalInfo(Ids({11}), "u"), kSuccess);
  EXPECT_TRUE(answered);
}

// ---- Played-with players --------------------------------------------------

TEST_F(VelkFriendsPimplTest,
       ReportSendsTheAcceptedPlayersThenTellsThePlatform) {
  FriendsRig rig;
  auto friends = rig.Make();
  // Of the four players, the one with id 0 and the one with 101 characters of text are left out,
  // while 100 characters are still accepted. One bad entry does not refuse the report, and the
  // rest keep their order.
  VelkArray<VelkUserPlayedWith> players;
  players.push_back({0, "a"});
  players.push_back({7, std::string(101, 'x').c_str()});
  players.push_back({9, "ok"});
  players.push_back({10, std::string(100, 'y').c_str()});
  ASSERT_EQ(friends->AsyncReportPlayedWithUserList(players, "u"), kSuccess);
  const auto request = FriendsRig::LastRequest<ReportCoPlayerListRequest>(
      "FriendsServer.ReportCoPlayerList");
  EXPECT_EQ(request.game_id(), kGameId);
  EXPECT_EQ(request.reporter_velk_id(), kVelkId);
  ASSERT_EQ(request.player_list_size(), 2);
  EXPECT_EQ(request.player_list(0).player_velk_id(), 9u);
  EXPECT_EQ(request.player_list(0).user_defined_field(), "ok");
  EXPECT_FALSE(request.player_list(0).has_player_xkq_id());
  EXPECT_EQ(request.player_list(1).user_defined_field(), std::string(100, 'y'));

  // The platform is told only after the server accepted the report and if the pipe is up. A pipe
  // that is down does not turn an accepted report into a failure, since the report itself has
  // arrived.
  struct Case {
    const char* what;
    uint32_t coplay_result;
    bool pipe_up;
    VelkResult expected;
    bool notice;
  } cases[] = {
      {"accepted", 0, true, kSuccess, true},
      {"accepted, pipe down", 0, false, kSuccess, false},
      {"refused", 2120001, true, static_cast<VelkResult>(kResultReplyFailure),
       false},
  };
  for (const Case& c : cases) {
    sandbox::FriendsSwitches bend;
    bend.coplay_result = c.coplay_result;
    Backend()->SetFriendsSwitches(bend);
    rig.events.clear();
    rig.sent.clear();
    rig.pipe_up = c.pipe_up;
    ASSERT_EQ(friends->AsyncReportPlayedWithUserList(players, "u"), kSuccess);
    auto done =
        rig.Events<velk_event::VelkFriendsReportPlayedWithUserListResult>();
    ASSERT_EQ(done.size(), 1u) << c.what;
    EXPECT_EQ(done[0]->result, c.expected) << c.what;
    ASSERT_EQ(rig.sent.size(), c.notice ? 1u : 0u) << c.what;
    if (!c.notice) continue;
    EXPECT_EQ(rig.sent[0].first, 1500002100u);
    const VelkGameMessage& m = rig.sent[0].second;
    EXPECT_EQ(m.cmd(),
              velk_game_protocol::VELK_GX_UPDATE_COPLAYER_INFO_REQUEST);
    EXPECT_EQ(m.update_coplayer_info_request().game_id(), kGameId);
    EXPECT_EQ(m.update_coplayer_info_request().velk_id(), kVelkId);
  }
}

TEST_F(VelkFriendsPimplTest, PipeIdWrapsForAGameWhoseLowBitsAreAllOnes) {
  // The pipe id is 1500000000 plus the low 32 bits of the game id, in 32-bit arithmetic. With
  // those bits all ones the sum wraps to one below the base, 1499999999; for game 2100 it is the
  // 1500002100 seen in the other tests.
  EXPECT_EQ(FriendsPlatformPipeId(0x00000001FFFFFFFFull), 1499999999u);
  FriendsRig rig(0x00000001FFFFFFFFull);
  auto friends = rig.Make();
  VelkArray<VelkUserPlayedWith> players;
  players.push_back({9, "ok"});
  ASSERT_EQ(friends->AsyncReportPlayedWithUserList(players, "u"), kSuccess);
  ASSERT_EQ(rig.sent.size(), 1u);
  EXPECT_EQ(rig.sent[0].first, 1499999999u);
  // The game id lives in a process-wide object, so the usual one is put back for the tests that
  // run afterwards.
  CommonInfo::Instance().SetLongValue(common_info_key::kGameId, kGameId);
}

TEST_F(VelkFriendsPimplTest, PlayedWithRepliesDropZeroIdsAndKeepTheirOrder) {
  sandbox::SeededCoPlay seed;
  // Zeros are mixed into each reply to see which are dropped. A friend id of 0 goes, in the list
  // as well as in the times and games, while the repeated 5 stays: zeros are filtered, duplicates
  // are not.
  seed.friends = {5, 0, 5};
  seed.times = {{8, 30}, {0, 99}, {6, 10}};
  seed.games = {{6, {0, 12}}, {0, {1}}};
  Backend()->SeedCoPlay(kVelkId, seed);
  FriendsRig rig;
  auto friends = rig.Make();

  ASSERT_EQ(friends->AsyncQueryPlayedWithFriendsList("u"), kSuccess);
  auto listed =
      rig.Events<velk_event::VelkFriendsQueryPlayedWithFriendsListResult>();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]->result, kSuccess);
  ASSERT_EQ(listed[0]->played_with_friends_list.size(), 2u);
  EXPECT_EQ(listed[0]->played_with_friends_list.Item(0).id, 5u);
  EXPECT_EQ(listed[0]->played_with_friends_list.Item(1).id, 5u);

  // Asked in another order than the reply's; the 0 gets no query item.
  ASSERT_EQ(friends->AsyncQueryPlayedWithFriendsTime(Ids({6, 0, 8}), "u"),
            kSuccess);
  const auto asked = FriendsRig::LastRequest<GetFriendCoplayTimeRequest>(
      "FriendsServer.GetFriendCoplayTime");
  ASSERT_EQ(asked.query_list_size(), 2);
  EXPECT_EQ(asked.query_list(0).velk_id(), 6u);
  EXPECT_EQ(asked.query_list(0).game_id(), kGameId);
  auto times =
      rig.Events<velk_event::VelkFriendsQueryPlayedWithFriendsTimeResult>();
  ASSERT_EQ(times.size(), 1u);
  const auto& time_list = times[0]->played_with_friends_time_list;
  ASSERT_EQ(time_list.size(), 2u);
  EXPECT_EQ(time_list.Item(0).velk_id.id, 8u);
  EXPECT_EQ(time_list.Item(0).play_time, 30);
  EXPECT_EQ(time_list.Item(1).velk_id.id, 6u);

  // The array is not empty, so the argument check lets it through although its one id is 0. The
  // request goes out with no items, and what the reply lists is still passed on.
  ASSERT_EQ(friends->AsyncQueryPlayedWithFriendsGames(Ids({0}), "u"), kSuccess);
  EXPECT_EQ(FriendsRig::LastRequest<GetFriendCoplayGameRequest>(
                "FriendsServer.GetFriendCoplayGame")
                .query_list_size(),
            0);
  auto games =
      rig.Events<velk_event::VelkFriendsQueryPlayedWithFriendsGamesResult>();
  ASSERT_EQ(games.size(), 1u);
  const auto& game_list = games[0]->played_with_friends_game_list;
  ASSERT_EQ(game_list.size(), 1u);
  EXPECT_EQ(game_list.Item(0).velk_id.id, 6u);
  ASSERT_EQ(game_list.Item(0).game_ids.size(), 2u);
  // A game id of 0 inside a friend's entry is kept; the filter looks at the friend's id alone.
  EXPECT_EQ(game_list.Item(0).game_ids.Item(0).id, 0u);
  EXPECT_EQ(game_list.Item(0).game_ids.Item(1).id, 12u);
}

TEST_F(VelkFriendsPimplTest, PlayedWithFailuresCarryEmptyLists) {
  // The backend has data for each of the three queries, so an empty list in an event comes from
  // the failure and not from a lack of data.
  Backend()->SeedCoPlay(kVelkId, {{5}, {{5, 1}}, {{5, {1}}}});
  FriendsRig rig;
  auto friends = rig.Make();
  struct Case {
    const char* what;
    bool exchange_fails;
    uint32_t coplay_result;
    VelkResult expected;
  } cases[] = {
      {"exchange fails", true, 0, kErrorNetworkError},
      {"failure result", false, 2120001,
       static_cast<VelkResult>(kResultReplyFailure)},
  };
  for (const Case& c : cases) {
    sandbox::FriendsSwitches bend;
    bend.coplay_result = c.coplay_result;
    Backend()->SetFriendsSwitches(bend);
    rig.events.clear();
    // Called ahead of each query rather than once, because every query makes its own exchange and
    // has to meet failures of its own.
    auto fail_next = [&] {
      if (c.exchange_fails) {
        Backend()->FailNext(sandbox::BackendFailure::kStatus502, 3);
      }
    };
    fail_next();
    ASSERT_EQ(friends->AsyncQueryPlayedWithFriendsList("u"), kSuccess);
    fail_next();
    ASSERT_EQ(friends->AsyncQueryPlayedWithFriendsTime(Ids({5}), "u"),
              kSuccess);
    fail_next();
    ASSERT_EQ(friends->AsyncQueryPlayedWithFriendsGames(Ids({5}), "u"),
              kSuccess);
    auto l =
        rig.Events<velk_event::VelkFriendsQueryPlayedWithFriendsListResult>();
    auto t =
        rig.Events<velk_event::VelkFriendsQueryPlayedWithFriendsTimeResult>();
    auto g =
        rig.Events<velk_event::VelkFriendsQueryPlayedWithFriendsGamesResult>();
    ASSERT_EQ(l.size() + t.size() + g.size(), 3u) << c.what;
    EXPECT_EQ(l[0]->result, c.expected) << c.what;
    EXPECT_EQ(t[0]->result, c.expected) << c.what;
    EXPECT_EQ(g[0]->result, c.expected) << c.what;
    EXPECT_EQ(l[0]->played_with_friends_list.size(), 0u) << c.what;
    EXPECT_EQ(t[0]->played_with_friends_time_list.size(), 0u) << c.what;
    EXPECT_EQ(g[0]->played_with_friends_game_list.size(), 0u) << c.what;
  }
}

TEST_F(VelkFriendsPimplTest, PlayedWithArgumentsAndOfflineMode) {
  FriendsRig rig;
  auto friends = rig.Make();
  const VelkArray<VelkUserPlayedWith> no_players;
  const VelkArray<VelkID> no_ids;
  EXPECT_EQ(friends->AsyncReportPlayedWithUserList(no_players, "u"),
            kErrorInvalidParam);
  EXPECT_EQ(friends->AsyncQueryPlayedWithFriendsTime(no_ids, "u"),
            kErrorInvalidParam);
  EXPECT_EQ(friends->AsyncQueryPlayedWithFriendsGames(no_ids, "u"),
            kErrorInvalidParam);
  rig.offline = true;
  // The same empty arrays gave an invalid parameter a moment ago, so the offline check runs before
  // the arguments are looked at.
  EXPECT_EQ(friends->AsyncReportPlayedWithUserList(no_players, "u"),
            kResultOfflineMode);
  EXPECT_EQ(friends->AsyncQueryPlayedWithFriendsList("u"), kResultOfflineMode);
  EXPECT_EQ(friends->AsyncQueryPlayedWithFriendsTime(no_ids, "u"),
            kResultOfflineMode);
  EXPECT_EQ(friends->AsyncQueryPlayedWithFriendsGames(no_ids, "u"),
            kResultOfflineMode);
  // Refused calls leave no trace: no event fires and nothing reaches the backend, so the return
  // value is all a game gets.
  EXPECT_TRUE(rig.events.empty());
  EXPECT_TRUE(Backend()->Calls().empty());
}

}  // namespace
}  // namespace velk
