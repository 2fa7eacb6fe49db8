// The users component against the sandbox backend behind the real service
// channel, with the task pool, the pipe, the events, the QoS records, the
// account mapping and the shared objects held by the test.
#include "sdk/modules/velk_sdk_game/users/velk_users_pimpl.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sdk/common/common_info.h"
#include "sdk/modules/velk_sdk_game/friends/friends_test_support.h"

namespace velk {
namespace {

using friends_test::Backend;
using friends_test::kGameId;
using friends_test::kVelkId;
using velk_game_protocol::VelkGameMessage;

constexpr char kSetMethod[] = "PersonalGamedataServer.SetPlayerDatas";
// Game and room lines live under separate keys, so a test can tell from the key which type stored
// a line.
constexpr char kGameKey[] = "velk_friend_commandline";
constexpr char kRoomKey[] = "velk_user_meta_invite_room_key";
// A complete room line. The argument test leaves out the password and expects a refusal.
constexpr char kRoomLine[] =
    "--velk_connect_to_zoneid=1 --velk_connect_to_roomid=2 "
    "--velk_room_password=s3cret";
// An id of the platform-account kind: bits 52 to 55 all set.
constexpr uint64_t kAccountKindId = (0xFull << 52) | 77;

// These numbers come back as plain integers, 1 and 2, in the usage records and in the recorded
// shared calls.
const EnumVelkUsersInviteType kGame{1};
const EnumVelkUsersInviteType kRoom{2};

// Starts from the library's own functions and replaces those a test has to watch or steer. The
// doubles capture this, so the rig must stay where it was built and outlive the component's calls.
// Flags such as offline and send_ok are read at call time and may change after Make(). outside
// itself is copied by Make(), so a double must be replaced before that.
struct UsersRig {
  UsersRig()
      : qos([this](const qos::QosRecord& r) {
          records.push_back(r);
          return true;
        }) {
    // The component reads its ids from this process-wide store, so they are set before a test
    // makes a call.
    CommonInfo& info = CommonInfo::Instance();
    info.SetLongValue(common_info_key::kGameId, kGameId);
    info.SetLongValue(common_info_key::kVelkId, kVelkId);
    outside = UsersOutside::Library();
    FriendsOutside& common = outside.common;
    // Without defer the task runs inside post, so its event and package are there as soon as the
    // operation returns. With defer it waits in pending, and a test sees the synchronous part
    // alone. The keep-alive pointer is ignored.
    outside.post = [this](std::function<void()> task, std::shared_ptr<void>) {
      if (defer) {
        pending.push_back(std::move(task));
      } else {
        task();
      }
    };
    common.is_offline = [this] { return offline; };
    // Takes ownership of the event, which the component leaves to fire. The check catches an event
    // fired under another type's id.
    common.fire = [this](int32_t id, EventBase* event) {
      EXPECT_EQ(id, event->get_event_id());
      events.emplace_back(event);
    };
    // The package is recorded even when send_ok makes the send fail, so a refused package still
    // counts in sent.
    common.send_package = [this](uint32_t pipe_id, const VelkGameMessage& m) {
      sent.emplace_back(pipe_id, m);
      return send_ok;
    };
    common.is_pipe_available = [this](uint32_t) { return pipe_up; };
    // Maps 31 to 310. The output is written whatever lookup_answer says, so the component has to
    // go by the returned result.
    common.query_xkq_id = [this](uint64_t game_id, uint64_t velk_id,
                                 uint64_t* xkq_id) {
      EXPECT_EQ(game_id, kGameId);
      *xkq_id = velk_id * 10;
      return lookup_answer;
    };
    // Other ids, 0 included, come back unchanged, which leaves the dropping of 0 to the component.
    outside.to_velk_id = [](uint64_t id) {
      return id == kAccountKindId ? 88 : id;
    };
    // The request goes through the real QoS object, whose callback above keeps the finished
    // record, so tests check that record and not the request.
    outside.report_qos = [this](const QosFriendsRequest& request) {
      qos.HandleRequest(&request);
    };
    // The shared objects' reads and cancels, as recording doubles.
    outside.get_players_info = [this](uint64_t game_id, uint64_t velk_id,
                                      uint64_t xkq_id, bool friends_only,
                                      const VelkArray<VelkID>& ids,
                                      const VelkString& user_data) {
      // Each shared call leaves one line with its arguments in order: three ids with user data f
      // give "info 2100 5 0 all 3 f".
      shared.push_back("info " + std::to_string(game_id) + " " +
                       std::to_string(velk_id) + " " + std::to_string(xkq_id) +
                       " " + (friends_only ? "friends" : "all") + " " +
                       std::to_string(ids.size()) + " " + user_data.c_str());
      return shared_answer;
    };
    // The invitation table and the request are the shared object's own; a
    // request it cannot build is the test's.
    outside.generate_request =
        [this, real = outside.generate_request](
            const VelkArray<VelkKeyValue>& pairs, uint64_t velk_id,
            uint64_t game_id, SetPlayerDatasRequest* request) {
          // When generate_ok is false the real function is not run and the request stays unbuilt.
          // real was copied from outside before this lambda took its place, so the call does not
          // come back here.
          return generate_ok && real(pairs, velk_id, game_id, request);
        };
    outside.get_invite_detail = [this](uint64_t inviter, uint64_t game_id,
                                       EnumVelkUsersInviteType type,
                                       const VelkString& user_data) {
      shared.push_back("detail " + std::to_string(inviter) + " " +
                       std::to_string(game_id) + " " +
                       std::to_string(static_cast<int>(type)) + " " +
                       user_data.c_str());
      return shared_answer;
    };
    outside.cancel_invite = [this](uint64_t velk_id, uint64_t game_id,
                                   EnumVelkUsersInviteType type,
                                   const VelkString& user_data) {
      shared.push_back("cancel " + std::to_string(velk_id) + " " +
                       std::to_string(game_id) + " " +
                       std::to_string(static_cast<int>(type)) + " " +
                       user_data.c_str());
      return shared_answer;
    };
    outside.cancel_all_invites = [this](uint64_t velk_id, uint64_t game_id,
                                        const VelkString& user_data) {
      shared.push_back("cancel all " + std::to_string(velk_id) + " " +
                       std::to_string(game_id) + " " + user_data.c_str());
      return shared_answer;
    };
    // The backend outlives a single rig, so switches that an earlier case set are put back first.
    friends_test::ResetPlayerDataSwitches(Backend());
    // No invitation stored yet.
    Backend()->SeedPlayerData(kGameId, kVelkId, kGameKey, "");
    Backend()->SeedPlayerData(kGameId, kVelkId, kRoomKey, "");
    // Done last, so that the seeding above does not count among the test's own requests.
    Backend()->ClearRequests();
  }

  // The component must be held by a shared_ptr, because AsyncInviteUsers calls shared_from_this().
  std::shared_ptr<VelkUsersImpl::Pimpl> Make() {
    return std::make_shared<VelkUsersImpl::Pimpl>(outside);
  }
  // Filters by dynamic type and keeps the order of firing. The pointers still belong to events and
  // are good as long as it holds them.
  template <typename E>
  std::vector<E*> Events() {
    std::vector<E*> out;
    for (auto& e : events) {
      if (auto* typed = dynamic_cast<E*>(e.get())) out.push_back(typed);
    }
    return out;
  }
  // The commands sent, in order.
  std::vector<int> SentCommands() const {
    std::vector<int> out;
    for (const auto& [pipe, message] : sent) out.push_back(message.cmd());
    return out;
  }

  // Its callback writes to records, which is a later member and so is built after it; the callback
  // must not run during construction.
  VelkSDKQOSFriends qos;
  UsersOutside outside;
  bool offline = false;
  bool defer = false;
  bool pipe_up = true;
  bool send_ok = true;
  bool generate_ok = true;
  VelkResult lookup_answer = kSuccess;
  VelkResult shared_answer = kSuccess;
  // Tasks held back by defer. The tests count them and do not run them.
  std::vector<std::function<void()>> pending;
  std::vector<std::unique_ptr<EventBase>> events;
  std::vector<std::pair<uint32_t, VelkGameMessage>> sent;
  std::vector<qos::QosRecord> records;
  std::vector<std::string> shared;
};

// The ids run up from first: Ids(3) gives 100, 101 and 102.
VelkArray<VelkID> Ids(uint32_t count, uint64_t first = 100) {
  VelkArray<VelkID> out;
  for (uint32_t i = 0; i < count; ++i) out.push_back(first + i);
  return out;
}

// The other options keep their defaults; with those the invitation goes out with an expiry of 180.
VelkInviteOptions Options(EnumVelkUsersInviteType type) {
  VelkInviteOptions options;
  options.invite_type = type;
  return options;
}

std::string Stored(const std::string& key) {
  return friends_test::StoredPlayerData(kVelkId, key);
}

class UsersPimplTest : public ::testing::Test {
 protected:
  // A missing backend stops the test here, before a rig's constructor dereferences it.
  void SetUp() override { ASSERT_NE(Backend(), nullptr); }
};

TEST_F(UsersPimplTest, InvitationsCheckTheirArgumentsAndLeaveAUsageRecord) {
  struct Case {
    const char* what;
    uint32_t count;
    EnumVelkUsersInviteType type;
    const char* line;
    bool generate_ok;
    VelkResult expected;
  } const cases[] = {
      {"no ids", 0, kGame, "--x", true, kErrorUsersInvalidInviteUsersSize},
      {"128 ids", 128, kGame, "--x", true, kSuccess},
      {"129 ids", 129, kGame, "--x", true, kErrorUsersInvalidInviteUsersSize},
      {"type 3", 1, EnumVelkUsersInviteType{3}, "--x", true,
       kErrorUsersInvalidInviteCommandLine},
      {"a room line without its password", 1, kRoom,
       "--velk_connect_to_zoneid=1 --velk_connect_to_roomid=2", true,
       kErrorUsersInvalidInviteCommandLine},
      {"the same line for a game", 1, kGame,
       "--velk_connect_to_zoneid=1 --velk_connect_to_roomid=2", true, kSuccess},
      {"no request built", 1, kGame, "--x", false,
       kErrorUsersGenerateRequestFail},
  };
  // A fresh rig for each case, so the pending tasks and records counted are those of one call.
  for (const Case& c : cases) {
    UsersRig rig;
    // Nothing is run from pending, so the table covers the checks on the calling thread and not
    // the service call.
    rig.defer = true;
    rig.generate_ok = c.generate_ok;
    auto users = rig.Make();
    EXPECT_EQ(
        users->AsyncInviteUsers(c.line, Ids(c.count), Options(c.type), "u"),
        c.expected)
        << c.what;
    // A refused invitation must not post a task, yet it still has to leave the usage record
    // checked next.
    EXPECT_EQ(rig.pending.size(), c.expected == kSuccess ? 1u : 0u) << c.what;
    ASSERT_EQ(rig.records.size(), 1u) << c.what;
    EXPECT_EQ(rig.records[0].qos_id, 16666) << c.what;
    // For the case of 129 ids this reads 6, the size error, 129 and 1: the count is the one passed
    // in, not one cut to the limit.
    EXPECT_EQ(rig.records[0].int_values,
              (std::vector<int32_t>{6, static_cast<int32_t>(c.expected),
                                    static_cast<int32_t>(c.count),
                                    static_cast<int32_t>(c.type)}))
        << c.what;
  }
  UsersRig rig;
  // Offline returns before both the usage report and the source state, so records and sent stay
  // empty.
  rig.offline = true;
  EXPECT_EQ(rig.Make()->AsyncInviteUsers("--x", Ids(1), Options(kGame), ""),
            kResultOfflineMode);
  EXPECT_TRUE(rig.records.empty());
  EXPECT_TRUE(rig.sent.empty());
}

TEST_F(UsersPimplTest, AGameInvitationStoresTheLineAndAsksThePlatform) {
  UsersRig rig;
  auto users = rig.Make();
  VelkArray<VelkID> ids;
  // Covers the id filter: 31 and 32 pass unchanged, 0 is dropped and the account-kind id becomes
  // 88, with the order kept.
  for (uint64_t id :
       {uint64_t{31}, uint64_t{0}, kAccountKindId, uint64_t{32}}) {
    ids.push_back(id);
  }
  VelkInviteOptions options = Options(kGame);
  options.need_respond_in_game = false;
  options.additional_message = "come";
  // Above 0, so it is sent as it is; the room invitation further down does not set it and gets
  // 180.
  options.expire_time = 60;
  ASSERT_EQ(users->AsyncInviteUsers("--join=7", ids, options, "inv"), kSuccess);
  EXPECT_EQ(Stored(kGameKey), "--join=7");
  // The source state, then the invitation.
  ASSERT_EQ(
      rig.SentCommands(),
      (std::vector<int>{velk_game_protocol::VELK_GX_INVITE_USERS_REQUET,
                        velk_game_protocol::VELK_GX_UPDATE_GAME_SOURCE_STATE}));
  // The rig runs the task inside post, ahead of the source state, so the invitation is at index 0
  // and the state at index 1. A real pool does not fix this order.
  const auto& invite = rig.sent[0].second.invite_users_request();
  EXPECT_EQ(rig.sent[0].first, FriendsPlatformPipeId(kGameId));
  EXPECT_EQ(invite.game_id(), kGameId);
  EXPECT_EQ(
      std::vector<uint64_t>(invite.velk_ids().begin(), invite.velk_ids().end()),
      (std::vector<uint64_t>{31, 88, 32}));
  EXPECT_EQ(invite.invite_option().invite_type(),
            velk_game_protocol::VELK_INVITE_TYPE_GAME);
  EXPECT_FALSE(invite.invite_option().need_respond_in_game());
  EXPECT_EQ(invite.invite_option().additional_message(), "come");
  EXPECT_EQ(invite.invite_option().expire_time(), 60u);
  const auto& state = rig.sent[1].second.update_game_source_state();
  // The join line puts the game into the IN_SOURCE state and travels along as its parameter.
  EXPECT_EQ(state.source_state(), velk_common_protocol::SOURCE_STATE_IN_SOURCE);
  EXPECT_EQ(state.source_param(), "--join=7");

  auto results = rig.Events<velk_event::VelkUsersInviteUsersResult>();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]->result, kSuccess);
  EXPECT_EQ(results[0]->invite_type, kGame);
  EXPECT_EQ(results[0]->velk_id.id, kVelkId);
  EXPECT_EQ(results[0]->game_id.id, kGameId);
  EXPECT_STREQ(results[0]->user_data.c_str(), "inv");

  // A room invitation stores under its own key and leaves the source state.
  rig.sent.clear();
  // The same component is used again, which also shows that nothing of the game invitation carries
  // over into the room's.
  ASSERT_EQ(users->AsyncInviteUsers(kRoomLine, Ids(1), Options(kRoom), ""),
            kSuccess);
  EXPECT_EQ(Stored(kRoomKey), kRoomLine);
  EXPECT_EQ(
      rig.SentCommands(),
      (std::vector<int>{velk_game_protocol::VELK_GX_INVITE_USERS_REQUET}));
  EXPECT_EQ(
      rig.sent[0].second.invite_users_request().invite_option().expire_time(),
      180u);
}

TEST_F(UsersPimplTest, AnInvitationThatIsNotStoredOrNotSentReportsIt) {
  struct Case {
    const char* what;
    // Leaves the result out of the service's reply, which must count as a failure and not as a
    // result of 0.
    bool omit_result;
    uint32_t result;
    bool pipe_up;
    bool send_ok;
    VelkResult expected;
    // Whether the line is in the backend afterwards. It is for the pipe failures, because storing
    // comes before the pipe and is not undone.
    bool stored;
  } const cases[] = {
      {"a reply without result", true, 0, true, true,
       kErrorUsersSetCommandLineFailed, false},
      {"a non-zero result", false, 2160001, true, true,
       kErrorUsersSetCommandLineFailed, false},
      {"the pipe down", false, 0, false, true, kFailure, true},
      {"the pipe refuses", false, 0, true, false, kFailure, true},
  };
  for (const Case& c : cases) {
    UsersRig rig;
    // Set after the rig is built, because its constructor resets these switches.
    Backend()->SetPlayerDataOmitsResult(c.omit_result);
    Backend()->SetPlayerDataResult(c.result);
    rig.pipe_up = c.pipe_up;
    rig.send_ok = c.send_ok;
    auto users = rig.Make();
    // Still kSuccess: these failures happen in the task, so the event is where they show.
    ASSERT_EQ(users->AsyncInviteUsers(kRoomLine, Ids(2), Options(kRoom), "u"),
              kSuccess)
        << c.what;
    auto results = rig.Events<velk_event::VelkUsersInviteUsersResult>();
    ASSERT_EQ(results.size(), 1u) << c.what;
    EXPECT_EQ(results[0]->result, c.expected) << c.what;
    EXPECT_EQ(results[0]->invite_type, kRoom) << c.what;
    // Put back before Stored() reads, so the case's failure settings are not in force for the
    // read.
    friends_test::ResetPlayerDataSwitches(Backend());
    EXPECT_EQ(Stored(kRoomKey), c.stored ? kRoomLine : "") << c.what;
    // No invitation reaches the platform for a line that was not stored.
    if (c.expected == kErrorUsersSetCommandLineFailed) {
      EXPECT_TRUE(rig.sent.empty()) << c.what;
    }
  }
}

TEST_F(UsersPimplTest, CancelsAndReadsReachTheSharedObjects) {
  UsersRig rig;
  auto users = rig.Make();
  // Differs from the component's own answers in this test, so a result replaced on the way would
  // be noticed.
  rig.shared_answer = static_cast<VelkResult>(18005);
  EXPECT_EQ(users->AsyncCancelInvite(kGame, "a"), 18005);
  EXPECT_EQ(users->AsyncCancelInvite(kRoom, "b"), 18005);
  EXPECT_EQ(users->AsyncCancelAllInvites("c"), 18005);
  EXPECT_EQ(users->AsyncGetInviteDetail(31, kRoom, "d"), 18005);
  VelkArray<VelkID> none;
  // Refused before the shared function is reached, so the list below has no entry with user data
  // e.
  EXPECT_EQ(users->AsyncGetUsersInfo(none, "e"), kErrorInvalidParam);
  EXPECT_EQ(users->AsyncGetUsersInfo(Ids(3), "f"), 18005);
  EXPECT_EQ(rig.shared,
            (std::vector<std::string>{
                "cancel 5 2100 1 a", "cancel 5 2100 2 b", "cancel all 5 2100 c",
                "detail 31 2100 2 d", "info 2100 5 0 all 3 f"}));
  // A game's cancel and the cancel of all take the game out of its joinable
  // state; a room's does not.
  ASSERT_EQ(rig.sent.size(), 2u);
  for (const auto& [pipe, message] : rig.sent) {
    EXPECT_EQ(message.cmd(),
              velk_game_protocol::VELK_GX_UPDATE_GAME_SOURCE_STATE);
    EXPECT_EQ(message.update_game_source_state().source_state(),
              velk_common_protocol::SOURCE_STATE_OUT_SOURCE);
    // Presence is checked apart from the value, because a protobuf getter returns a default for an
    // absent field as well.
    EXPECT_TRUE(message.update_game_source_state().has_source_param());
    EXPECT_EQ(message.update_game_source_state().source_param(), "");
  }

  // The rig's lambda reads this flag on each call, so the existing component is offline from here
  // on. No shared call, package or event may follow.
  rig.offline = true;
  rig.shared.clear();
  rig.sent.clear();
  EXPECT_EQ(users->AsyncCancelInvite(kGame, "a"), kResultOfflineMode);
  EXPECT_EQ(users->AsyncCancelAllInvites("c"), kResultOfflineMode);
  EXPECT_EQ(users->AsyncGetInviteDetail(31, kRoom, "d"), kResultOfflineMode);
  EXPECT_EQ(users->AsyncGetUsersInfo(Ids(3), "f"), kResultOfflineMode);
  EXPECT_EQ(users->AsyncGetUserLimit(31, "g"), kResultOfflineMode);
  EXPECT_TRUE(rig.shared.empty());
  EXPECT_TRUE(rig.sent.empty());
  EXPECT_TRUE(rig.events.empty());
}

TEST_F(UsersPimplTest, UserLimitsAnswerAtOnceWithTheOneLimit) {
  UsersRig rig;
  // Had the operation posted a task, it would now wait in pending, and the checks below would find
  // it there and no event.
  rig.defer = true;
  auto users = rig.Make();
  ASSERT_EQ(users->AsyncGetUserLimit(31, "lim"), kSuccess);
  EXPECT_TRUE(rig.pending.empty());
  auto limits = rig.Events<velk_event::VelkUsersGetUserLimitsResult>();
  ASSERT_EQ(limits.size(), 1u);
  EXPECT_EQ(limits[0]->result, kSuccess);
  // Both ids are the one asked about, 31, and not the current user's.
  EXPECT_EQ(limits[0]->velk_id.id, 31u);
  EXPECT_EQ(limits[0]->user_id.id, 31u);
  EXPECT_EQ(limits[0]->game_id.id, 0u);
  ASSERT_EQ(limits[0]->user_limits.size(), 1u);
  EXPECT_EQ(static_cast<int>(limits[0]->user_limits.Item(0)), 0);
  EXPECT_STREQ(limits[0]->user_data.c_str(), "lim");
  // The answer is built in the process, so the service must not have been called.
  EXPECT_EQ(Backend()->Calls().size(), 0u);
}

// One window, its request and answer commands and its event.
struct Window {
  const char* what;
  // A member pointer lets one test body drive both operations; it is called as
  // ((*users).*w.show)(id, data).
  VelkResult (VelkUsersImpl::Pimpl::*show)(const VelkID&, const VelkString&);
  int request_cmd;
  int answer_cmd;
  int32_t event_id;
};

const Window kWindows[] = {
    {"chat", &VelkUsersImpl::Pimpl::AsyncShowChatWindowWithFriend,
     velk_game_protocol::VELK_GX_SHOW_CHAT_WINDOW,
     velk_game_protocol::VELK_XG_SHOW_CHAT_WINDOW_RESULT,
     kVelkEventUsersShowChatWindowWithFriendResult},
    {"home page", &VelkUsersImpl::Pimpl::AsyncShowUserHomepageWindow,
     velk_game_protocol::VELK_GX_SHOW_USER_HOMEPAGE,
     velk_game_protocol::VELK_XG_SHOW_USER_HOMEPAGE_RESULT,
     kVelkEventUsersShowUserHomepageWindowResult},
};

// is_show is read through the concrete event type. The second cast is to a reference, so an event
// of neither type throws std::bad_cast and does not pass as hidden.
bool IsShown(const EventBase& event) {
  if (auto* chat =
          dynamic_cast<const velk_event::VelkShowChatWindowWithFriendResult*>(
              &event)) {
    return chat->is_show;
  }
  return dynamic_cast<const velk_event::VelkShowUserHomepageWindowResult&>(
             event)
      .is_show;
}

TEST_F(UsersPimplTest, AWindowWithoutAnAccountFailsAndSendsNothing) {
  struct Case {
    const char* what;
    VelkResult lookup;
    // Zero makes the lookup report no account; the id handed to the operation is 31 in each case.
    uint64_t friend_id;  // the double maps it to ten times itself
    bool pipe_up;
    bool send_ok;
  } const cases[] = {
      {"the lookup fails", kFailure, 31, true, true},
      {"no account", kSuccess, 0, true, true},
      {"the pipe down", kSuccess, 31, false, true},
      {"the pipe refuses", kSuccess, 31, true, false},
  };
  for (const Window& w : kWindows) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(w.what) + ": " + c.what);
      UsersRig rig;
      rig.lookup_answer = c.lookup;
      rig.pipe_up = c.pipe_up;
      rig.send_ok = c.send_ok;
      // Replaces the rig's double before Make() copies outside. It captures the case by reference,
      // so it must not be called after this round of the loop.
      rig.outside.common.query_xkq_id = [&](uint64_t, uint64_t velk_id,
                                            uint64_t* xkq_id) {
        *xkq_id = c.friend_id == 0 ? 0 : velk_id * 10;
        return c.lookup;
      };
      auto users = rig.Make();
      // Accepted, since 31 is a usable id. The failure comes through the event, which is already
      // there because post ran the task.
      ASSERT_EQ(((*users).*w.show)(31, "w"), kSuccess);
      ASSERT_EQ(rig.events.size(), 1u);
      const EventBase& event = *rig.events[0];
      EXPECT_EQ(event.get_event_id(), w.event_id);
      EXPECT_EQ(event.result, kFailure);
      EXPECT_FALSE(IsShown(event));
      // A failure event names the friend asked for; an event from the platform's answer, in the
      // next test, names the user.
      EXPECT_EQ(event.velk_id.id, 31u);
      EXPECT_EQ(event.game_id.id, kGameId);
      EXPECT_STREQ(event.user_data.c_str(), "w");
      // With send_ok false the double has recorded the refused package, so sent is not empty in
      // that case.
      if (!c.send_ok) continue;
      EXPECT_TRUE(rig.sent.empty());
    }
  }
}

TEST_F(UsersPimplTest, AWindowIsAnsweredByThePlatformWithTheUsersOwnId) {
  for (const Window& w : kWindows) {
    SCOPED_TRACE(w.what);
    UsersRig rig;
    auto users = rig.Make();
    // Refused at once; the check for no events below covers this call too.
    EXPECT_EQ(((*users).*w.show)(0, "w"), kErrorInvalidParam);
    ASSERT_EQ(((*users).*w.show)(31, "ask"), kSuccess);
    // Nothing is reported until the platform answers.
    EXPECT_TRUE(rig.events.empty());
    ASSERT_EQ(rig.SentCommands(), (std::vector<int>{w.request_cmd}));
    const VelkGameMessage& request = rig.sent[0].second;
    if (w.request_cmd == velk_game_protocol::VELK_GX_SHOW_CHAT_WINDOW) {
      // The friend's id as mapped by the rig's lookup: 31 times 10.
      EXPECT_EQ(request.show_chat_window().xkq_id(), 310u);
      EXPECT_EQ(request.show_chat_window().chat_type(), 1u);
      EXPECT_EQ(request.show_chat_window().game_id(), kGameId);
      EXPECT_EQ(request.show_chat_window().user_data(), "ask");
    } else {
      EXPECT_EQ(request.show_user_homepage().xkq_id(), 310u);
      EXPECT_EQ(request.show_user_homepage().game_id(), kGameId);
      EXPECT_EQ(request.show_user_homepage().user_data(), "ask");
    }

    VelkGameMessage answer;
    // The bare command comes first and must be dropped; the same message is then completed and
    // handed in again.
    answer.set_cmd(static_cast<velk_game_protocol::VelkCommands>(w.answer_cmd));
    users->ReceivePackageFromPlatform(&answer);  // without its result
    EXPECT_TRUE(rig.events.empty());
    // A generic lambda, since the two result messages are different types with the same setters.
    auto fill = [](auto* result) {
      result->set_result(0);
      result->set_is_show(true);
      result->set_game_id(kGameId);
      result->set_xkq_id(310);
      result->set_user_data("echo");
    };
    if (w.answer_cmd == velk_game_protocol::VELK_XG_SHOW_CHAT_WINDOW_RESULT) {
      fill(answer.mutable_show_chat_window_result());
    } else {
      fill(answer.mutable_show_user_homepage_result());
    }
    users->ReceivePackageFromPlatform(&answer);
    ASSERT_EQ(rig.events.size(), 1u);
    const EventBase& event = *rig.events[0];
    EXPECT_EQ(event.get_event_id(), w.event_id);
    EXPECT_EQ(event.result, kSuccess);
    EXPECT_TRUE(IsShown(event));
    // The user's own id from the store, not the friend's 31. The user data checked below is the
    // answer's "echo" and not the request's "ask", so the event is built from the answer and not
    // from a remembered request.
    EXPECT_EQ(event.velk_id.id, kVelkId);
    EXPECT_EQ(event.game_id.id, kGameId);
    EXPECT_STREQ(event.user_data.c_str(), "echo");

    rig.offline = true;
    EXPECT_EQ(((*users).*w.show)(31, "w"), kResultOfflineMode);
  }
  // Any other command is only logged.
  UsersRig rig;
  auto users = rig.Make();
  VelkGameMessage other;
  other.set_cmd(velk_game_protocol::VELK_XG_JOIN_FRIEND_GAME);
  // Neither an unrelated command nor a null message may lead to an event.
  users->ReceivePackageFromPlatform(&other);
  users->ReceivePackageFromPlatform(nullptr);
  EXPECT_TRUE(rig.events.empty());
}

}  // namespace
}  // namespace velk
