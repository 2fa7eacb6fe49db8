// The manager's id translations, player look-ups and ban status against the
// sandbox backend, reached through the manager as its callers reach it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sdk/common/qos/velk_sdk_qos_friends.h"
#include "sdk/modules/velk_sdk/friends_common/lookup_test_support.h"
#include "sdk/modules/velk_sdk/store/query_protocol_ids.h"
#include "sdk/modules/velk_sdk/store/query_protocol_mgr.h"
#include "sdk/modules/velk_sdk/store/query_protocol_players.h"
#include "velk/share/proto/cs/user_profile_message.pb.h"
#include "velk/share/proto/cs/velk_id_message.pb.h"

namespace velk {
namespace {

using lookup_test::EventCatcher;
using lookup_test::kGame;
using lookup_test::kPlayer;
using lookup_test::kPlayerAccount;
using lookup_test::ScopedIdMapping;
using query_protocol::kQueryIdFailed;

// Runs the shared manager's look-ups against a sandbox backend seeded once for the suite, then
// compares the answers with the requests the backend received. Synchronous calls fill an array or
// record passed by the caller, while asynchronous ones answer through events that a catcher has to
// wait for. The fixture also hooks the pause between batches and the quality reports, both kept
// under one lock. As the manager and backend outlive a test, hooks are removed at the end and
// switches reset at the start.
constexpr char kBatch[] = "VelkIDServer.GetBatchXkqid";
constexpr char kProfiles[] = "UserProfileServer.GetBatchUserProfile";
constexpr char kMailDomain[] = "players.example";

// Ids and accounts are built from the same small index, so a test can work out the expected
// account of an id: index 8 has the low part 1008 and the account 70008.
uint64_t VelkIdOf(uint32_t i) { return (1ull << 52) | (1000 + i); }
uint64_t AccountOf(uint32_t i) { return 70000 + i; }

std::string Str(const VelkString& text) { return text.c_str(); }

VelkArray<VelkID> IdList(const std::vector<uint64_t>& ids) {
  VelkArray<VelkID> list;
  for (uint64_t id : ids) list.push_back(VelkID(id));
  return list;
}

class QueryLookupTest : public lookup_test::LookupBackendTest {
 protected:
  static void SetUpTestSuite() {
    // Set before the suite's set-up runs; the expected mail addresses end in this domain.
    setenv("VELK_FRIENDS_MAIL_DOMAIN", kMailDomain, 1);
    LookupBackendTest::SetUpTestSuite();
    // Without a backend there is nothing to seed, and the calls below would go through a null
    // pointer.
    if (backend_ == nullptr) return;
    backend_->SeedAccount(kPlayerAccount, kPlayer);
    // Every id but each seventh has an account.
    for (uint32_t i = 0; i < 120; ++i) {
      // Leaves out 3, 10, 17 and so on up to 115, which makes 17 of the 120 ids unresolvable and
      // spreads the gaps over all the batches.
      if (i % 7 != 3) backend_->SeedAccount(AccountOf(i), VelkIdOf(i));
    }
  }
  void SetUp() override {
    LookupBackendTest::SetUp();
    // The hook captures the fixture, so it must not outlive it; TearDown clears it. It only notes
    // the length asked for and does not sleep.
    query_protocol::SetBatchPauseForTesting([this](uint32_t ms) {
      std::lock_guard<std::mutex> hold(lock_);
      pauses_.push_back(ms);
    });
    query_protocol::UsePlayersQosForTesting(&qos_);
    // The backend is shared by the suite, so a refusal or reversed order set by one test would
    // otherwise reach the next.
    backend_->SetFriendsSwitches(sandbox::FriendsSwitches{});
  }
  void TearDown() override {
    query_protocol::SetBatchPauseForTesting(nullptr);
    // Done before the members go away, because the manager's side holds the address of `qos_`
    // until now.
    query_protocol::UsePlayersQosForTesting(nullptr);
  }
  std::vector<uint32_t> Pauses() {
    // Returns a copy made under the lock, so a test can examine it while a task may still be
    // adding entries.
    std::lock_guard<std::mutex> hold(lock_);
    return pauses_;
  }
  std::vector<qos::QosRecord> QosRecords() {
    std::lock_guard<std::mutex> hold(lock_);
    return qos_records_;
  }
  // A players query reports its record after the game's event, as its
  // task's last step: a test reads the record, and ends, only once it came.
  bool WaitForQosRecords(size_t count) {
    // Gives up after 2000 rounds of 5 ms, about ten seconds, so a lost record fails the test
    // instead of hanging it.
    for (int i = 0; i < 2000; ++i) {
      if (QosRecords().size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // The resolved accounts of ids [begin, end), in order.
  static std::vector<uint64_t> Accounts(uint32_t begin, uint32_t end) {
    std::vector<uint64_t> out;
    for (uint32_t i = begin; i < end; ++i) {
      // Uses the same rule as the seeding, and the two must change together. For [0, 50) it drops
      // seven ids and returns 43 accounts.
      if (i % 7 != 3) out.push_back(AccountOf(i));
    }
    return out;
  }

  // The process-wide manager, not one made for the test, which is why the pause and report hooks
  // have to be set and cleared around each test.
  QueryProtocolMgr& mgr_ = QueryProtocolMgr::Instance();
  std::mutex lock_;
  std::vector<uint32_t> pauses_;
  std::vector<qos::QosRecord> qos_records_;
  // Declared after the lock and the list that its lambda uses, so both exist before it is built
  // and are still there when it is destroyed.
  VelkSDKQOSFriends qos_{[this](const qos::QosRecord& record) {
    std::lock_guard<std::mutex> hold(lock_);
    qos_records_.push_back(record);
    return true;
  }};
};

std::vector<uint64_t> Values(const VelkArray<uint64_t>& ids) {
  std::vector<uint64_t> out;
  for (uint32_t i = 0; i < ids.size(); ++i) out.push_back(ids.Item(i));
  return out;
}

// One receiver can serve several tags in turn. It checks each delivery's event id and tag and
// keeps a copy, so the record can be read after the callback has returned.
class VelkIdResults : public IVelkCallResult {
 public:
  void OnVelkCallResult(int32_t event_id, EventBase* event,
                        uint32_t tag) override {
    EXPECT_EQ(event_id, kCallResultQueryVelkIDResult);
    auto* record = static_cast<VelkQueryVelkIDResult*>(event);
    EXPECT_EQ(record->tag, tag);
    std::lock_guard<std::mutex> hold(lock_);
    got_.push_back(*record);
  }
  bool Wait(size_t count) {
    for (int i = 0; i < 2000; ++i) {
      // Events are pumped before the lock is taken, because OnVelkCallResult locks the same mutex
      // while they are being delivered.
      CallbackMgr::Instance().PeekEvents();
      {
        std::lock_guard<std::mutex> hold(lock_);
        if (got_.size() >= count) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  VelkQueryVelkIDResult Last() {
    std::lock_guard<std::mutex> hold(lock_);
    // Valid only once Wait has returned true; an empty list has no last element.
    return got_.back();
  }

 private:
  std::mutex lock_;
  std::vector<VelkQueryVelkIDResult> got_;
};

TEST_F(QueryLookupTest, AsyncTranslationArrivesUnderItsTag) {
  struct Case {
    uint64_t account;
    VelkResult result;
    uint64_t velk_id;
  } cases[] = {
      {kPlayerAccount, kSuccess, kPlayer},
      {AccountOf(3), kQueryIdFailed, 0},  // refused: no such account
  };
  VelkIdResults results;
  std::set<uint32_t> tags;
  size_t delivered = 0;
  for (const Case& c : cases) {
    const uint32_t tag = mgr_.AsyncQueryVelkID(c.account, kGame);
    ASSERT_NE(tag, 0u);
    tags.insert(tag);
    // The receiver can only be added once the tag is known, and it is in place before Wait starts
    // to pump events.
    CallbackMgr::Instance().AddCallResult(kCallResultQueryVelkIDResult,
                                          &results, tag);
    // Records add up over the cases, so the first waits for one and the second for two.
    ASSERT_TRUE(results.Wait(++delivered)) << c.account;
    VelkQueryVelkIDResult got = results.Last();
    EXPECT_EQ(got.tag, tag);
    EXPECT_EQ(got.result, c.result) << c.account;
    // A refused translation still arrives as an event, with id 0 but with the game and account
    // that were asked about.
    EXPECT_EQ(got.velk_id.id, c.velk_id) << c.account;
    EXPECT_EQ(got.game_id.id, kGame);
    EXPECT_EQ(got.xkq_id, c.account);
  }
  // A set drops duplicates, so equal sizes mean that each query had its own tag.
  EXPECT_EQ(tags.size(), std::size(cases));
}

TEST_F(QueryLookupTest, BatchesOfFiftyWithAPauseBetweenEach) {
  std::vector<uint64_t> ids;
  for (uint32_t i = 0; i < 120; ++i) ids.push_back(VelkIdOf(i));
  VelkArray<uint64_t> out;
  ASSERT_EQ(mgr_.SyncBatchQueryXKQID(kGame, IdList(ids), &out), kSuccess);
  // Ids without an account leave no placeholder: the answers close up and keep the order of the
  // request.
  EXPECT_EQ(Values(out), Accounts(0, 120));

  auto sent = Sent<GetBatchXkqidRequest>(kBatch);
  ASSERT_EQ(sent.size(), 3u);
  const int sizes[] = {50, 50, 20};
  std::set<std::string> guids;
  for (size_t k = 0; k < 3; ++k) {
    ASSERT_EQ(sent[k].openid_size(), sizes[k]) << k;
    // Batch k starts at index k * 50, so the three requests begin with ids 0, 50 and 100.
    EXPECT_EQ(sent[k].openid(0), ids[k * 50]) << k;
    EXPECT_EQ(sent[k].game_id(), kGame);
    guids.insert(sent[k].stamp().session_id().guid());
  }
  // Each batch carries a session guid of its own rather than sharing one for the whole call.
  EXPECT_EQ(guids.size(), 3u);
  const std::vector<uint32_t> pauses = Pauses();
  ASSERT_EQ(pauses.size(), 2u);  // none after the last batch
  for (uint32_t ms : pauses) {
    // Together the three checks allow only 200, 400, 600, 800 or 1000 ms.
    EXPECT_GE(ms, 200u);
    EXPECT_LE(ms, 1000u);
    EXPECT_EQ(ms % 200, 0u);
  }
}

TEST_F(QueryLookupTest, AFailedBatchAddsNothingAndTheNextIsAsked) {
  std::vector<uint64_t> ids;
  for (uint32_t i = 0; i < 120; ++i) ids.push_back(VelkIdOf(i));
  // Every attempt of the second batch fails.
  backend_->FailNextOf(kBatch, sandbox::BackendFailure::kStatus502, 3,
                       /*after=*/1);
  VelkArray<uint64_t> out;
  // The first request passes and the next three fail, which uses up the second batch's attempts
  // and leaves the third batch to be answered. The call still succeeds because some ids were
  // resolved.
  ASSERT_EQ(mgr_.SyncBatchQueryXKQID(kGame, IdList(ids), &out), kSuccess);
  std::vector<uint64_t> expected = Accounts(0, 50);
  for (uint64_t id : Accounts(100, 120)) expected.push_back(id);
  EXPECT_EQ(Values(out), expected);
  // The pause after the failed batch is kept as well.
  EXPECT_EQ(Pauses().size(), 2u);
}

TEST_F(QueryLookupTest, ABatchQueryThatResolvesNothingAnswersOne) {
  VelkArray<uint64_t> out;
  // An empty list and a list without any known account give the same result; the request counts
  // tell them apart, none for the first and one for the second.
  EXPECT_EQ(mgr_.SyncBatchQueryXKQID(kGame, IdList({}), &out), kFailure);
  EXPECT_TRUE(Sent<GetBatchXkqidRequest>(kBatch).empty());
  EXPECT_EQ(mgr_.SyncBatchQueryXKQID(kGame, IdList({VelkIdOf(3)}), &out),
            kFailure);
  EXPECT_EQ(Sent<GetBatchXkqidRequest>(kBatch).size(), 1u);
  EXPECT_EQ(out.size(), 0u);
  EXPECT_TRUE(Pauses().empty());
}

TEST_F(QueryLookupTest, AtMostFiftyPlayersAreAskedFor) {
  struct Case {
    uint32_t count;
    uint64_t game_id;
    uint64_t velk_id;
    uint64_t xkq_id;
    VelkResult answer;
  } cases[] = {
      {0, kGame, kPlayer, 0, kErrorInvalidParam},
      {51, kGame, kPlayer, 0, kErrorInvalidParam},
      {1, 0, kPlayer, 0, kErrorInvalidParam},
      {1, kGame, 0, 0, kErrorInvalidParam},
      {50, kGame, kPlayer, 0, kSuccess},
      {1, kGame, 0, kPlayerAccount, kSuccess},
  };
  EventCatcher<velk_event::VelkUsersInfoData> infos;
  size_t fired = 0;
  // Counted apart from `fired`, because refused calls leave a report but no event.
  size_t reported = 0;  // every case leaves one record
  for (const Case& c : cases) {
    std::vector<uint64_t> ids;
    for (uint32_t i = 0; i < c.count; ++i) ids.push_back(VelkIdOf(i));
    backend_->ClearRequests();
    EXPECT_EQ(mgr_.AsyncGetPlayersInfo(c.game_id, c.velk_id, c.xkq_id, false,
                                       IdList(ids), VelkString()),
              c.answer)
        << c.count;
    ASSERT_TRUE(WaitForQosRecords(++reported)) << c.count;
    if (c.answer != kSuccess) {
      EXPECT_TRUE(backend_->Calls().empty()) << c.count;
      ASSERT_FALSE(QosRecords().empty());
      // The second number is how many players were asked for, and the fourth is 2 for a call
      // refused before anything was sent. For the row with 51 ids the record is {1, 51, 0, 2, 0}.
      EXPECT_EQ(
          QosRecords().back().int_values,
          (std::vector<int32_t>{1, static_cast<int32_t>(c.count), 0, 2, 0}));
      continue;
    }
    ASSERT_TRUE(infos.Wait(++fired)) << c.count;
    auto sent = Sent<GetBatchUserProfileRequest>(kProfiles);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].user_profile_list_size(), static_cast<int>(c.count));
    // An own id of 0 is left out of the request rather than sent as 0. One of the two ids is
    // enough, as the last row shows with only the account.
    EXPECT_EQ(sent[0].has_self_velkid(), c.velk_id != 0);
    EXPECT_EQ(sent[0].has_self_xkqid(), c.xkq_id != 0);
  }
}

TEST_F(QueryLookupTest, ProfilesComeInReplyOrderWithDisplayIdsAndMail) {
  ScopedIdMapping mapping(true);
  const uint64_t friend_id = VelkIdOf(1);
  const uint64_t display = (15ull << 52) | 1001;
  // The two ids share the low part 1001 and differ in their upper bits. The game asks with the
  // display id, the backend is asked with the real one, and the answer shows the display id again.
  mapping.table().AddTranslation(friend_id, display);
  const uint64_t not_friend = VelkIdOf(2);
  const uint64_t broken = VelkIdOf(4);
  backend_->SeedProfile({friend_id, 0, "Ana", "https://a/ana.png", 12});
  backend_->SeedProfile({not_friend, 2250009, "Bo", "b", 3});
  backend_->SeedProfile({broken, 7, "Cy", "c", 4});
  sandbox::FriendsSwitches reversed;
  reversed.reverse_profiles = true;
  backend_->SetFriendsSwitches(reversed);

  EventCatcher<velk_event::VelkUsersInfoData> infos;
  // Both rounds expect the same answer; only the request type differs. The catcher and the reports
  // keep the first round's entries, hence the waits for one and then two.
  for (bool friends_only : {false, true}) {
    backend_->ClearRequests();
    ASSERT_EQ(mgr_.AsyncGetPlayersInfo(kGame, kPlayer, 0, friends_only,
                                       IdList({display, not_friend, broken}),
                                       VelkString("names")),
              kSuccess);
    ASSERT_TRUE(infos.Wait(friends_only ? 2 : 1));
    ASSERT_TRUE(WaitForQosRecords(friends_only ? 2 : 1));
    auto sent = Sent<GetBatchUserProfileRequest>(kProfiles);
    ASSERT_EQ(sent.size(), 1u);
    // The type has to be written explicitly in the unfiltered round too, which a comparison of
    // values alone might miss.
    EXPECT_TRUE(sent[0].has_request_type());
    EXPECT_EQ(sent[0].request_type(),
              friends_only ? kRequestTypeFriendOnly : kRequestTypeNoRequest);
    ASSERT_EQ(sent[0].user_profile_list_size(), 3);
    EXPECT_EQ(sent[0].user_profile_list(0).velkid(), friend_id);

    auto got = infos.Last();
    EXPECT_EQ(got.result, kSuccess);
    EXPECT_EQ(Str(got.user_data), "names");
    EXPECT_EQ(got.velk_id.id, kPlayer);
    ASSERT_EQ(got.user_info_list.size(), 3u);
    const PlayerPersonalInfo& c = got.user_info_list.Item(0);
    // The reversed reply puts the player asked for last in front, so entries must be matched by id
    // and not by their place in the request.
    EXPECT_EQ(c.velk_id.id, broken);
    // The backend's code 7 becomes the general player error, while 2250009 below keeps a meaning
    // of its own. In both cases the name or mail stays empty although a profile was seeded.
    EXPECT_EQ(c.error_code, kErrorPlayer);
    EXPECT_EQ(Str(c.velk_name), "");
    const PlayerPersonalInfo& b = got.user_info_list.Item(1);
    EXPECT_EQ(b.velk_id.id, not_friend);
    EXPECT_EQ(b.error_code, kErrorPlayerUserNotFriend);
    EXPECT_EQ(Str(b.email_address), "");
    const PlayerPersonalInfo& a = got.user_info_list.Item(2);
    EXPECT_EQ(a.velk_id.id, display);
    EXPECT_EQ(a.error_code, kSuccess);
    EXPECT_EQ(a.velk_level, 12);
    EXPECT_EQ(Str(a.velk_name), "Ana");
    EXPECT_EQ(Str(a.avatar_url), "https://a/ana.png");
    // The address is built from the real id, not from the display id the entry shows: here it
    // starts with "r4503599627371497.g".
    EXPECT_EQ(Str(a.email_address), "r" + std::to_string(friend_id) + ".g" +
                                        std::to_string(kGame) + "@" +
                                        kMailDomain);
    ASSERT_FALSE(QosRecords().empty());
    EXPECT_EQ(QosRecords().back().qos_id, kQosFriendsId);
    // Three asked for and three returned, with 0 for success. Entries that carry an error of their
    // own still count as returned.
    EXPECT_EQ(QosRecords().back().int_values,
              (std::vector<int32_t>{1, 3, 3, 0, 0}));
  }
  // A display id the table does not know is no player to ask for.
  EXPECT_EQ(
      mgr_.AsyncGetPlayersInfo(kGame, kPlayer, 0, false,
                               IdList({(15ull << 52) | 5555}), VelkString()),
      kErrorInvalidParam);
}

TEST_F(QueryLookupTest, ABackendDownStillAnswersTheGame) {
  struct Case {
    const char* what;
    std::function<void()> bend;
    // The last number of the report: the backend's own code when it replied, and 0 when the
    // exchange failed and there was no reply to take one from.
    int32_t result_code;
  } cases[] = {
      {"exchange failed",
       [] { backend_->FailNext(sandbox::BackendFailure::kStatus502, 3); }, 0},
      {"refused",
       [] {
         sandbox::FriendsSwitches refuse;
         refuse.profile_result = 2250001;
         backend_->SetFriendsSwitches(refuse);
       },
       2250001},
  };
  EventCatcher<velk_event::VelkUsersInfoData> infos;
  size_t fired = 0;
  for (const Case& c : cases) {
    c.bend();
    // The call itself succeeds because the query was started; the failure comes later in the
    // event, with the game's own data still attached so that it can match the answer.
    ASSERT_EQ(mgr_.AsyncGetPlayersInfo(kGame, kPlayer, 0, false,
                                       IdList({VelkIdOf(1)}), VelkString("d")),
              kSuccess);
    ASSERT_TRUE(infos.Wait(++fired)) << c.what;
    ASSERT_TRUE(WaitForQosRecords(fired)) << c.what;
    EXPECT_EQ(infos.Last().result, kFailure) << c.what;
    EXPECT_EQ(Str(infos.Last().user_data), "d") << c.what;
    EXPECT_EQ(infos.Last().user_info_list.size(), 0u) << c.what;
    ASSERT_FALSE(QosRecords().empty());
    EXPECT_EQ(QosRecords().back().int_values,
              (std::vector<int32_t>{1, 1, 0, 1, c.result_code}))
        << c.what;
  }
}

TEST_F(QueryLookupTest, SyncLookUpsTranslateDisplayIdsToo) {
  ScopedIdMapping mapping(true);
  const uint64_t friend_id = VelkIdOf(1);
  const uint64_t display = (15ull << 52) | 1001;
  mapping.table().AddTranslation(friend_id, display);
  backend_->SeedProfile({friend_id, 0, "Ana", "a", 12});

  VelkArray<PlayerPersonalInfo> out;
  ASSERT_EQ(mgr_.SyncGetPlayersInfo(IdList({display}), &out, false), kSuccess);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out.Item(0).velk_id.id, display);
  EXPECT_EQ(Str(out.Item(0).velk_name), "Ana");
  auto sent = Sent<GetBatchUserProfileRequest>(kProfiles);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].user_profile_list(0).velkid(), friend_id);
  // The caller passes no own ids here, so the manager adds both the player's id and the account
  // itself.
  EXPECT_EQ(sent[0].self_velkid(), kPlayer);
  EXPECT_EQ(sent[0].self_xkqid(), kPlayerAccount);
  // The room asks 50 at a time into one array: each chunk's answers follow
  // the ones before.
  backend_->SeedProfile({VelkIdOf(5), 0, "Bea", "b", 2});
  ASSERT_EQ(mgr_.SyncGetPlayersInfo(IdList({VelkIdOf(5)}), &out, false),
            kSuccess);
  // The second call appends to the array and leaves the first call's entry in place, so a caller
  // who wants only new answers has to pass an empty array.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(Str(out.Item(0).velk_name), "Ana");
  EXPECT_EQ(Str(out.Item(1).velk_name), "Bea");

  VelkArray<PlayerPersonalInfo> kept;
  kept.resize(1);
  // Three failures cover all the attempts of one exchange.
  backend_->FailNext(sandbox::BackendFailure::kStatus502, 3);
  EXPECT_EQ(mgr_.SyncGetPlayersInfo(IdList({friend_id}), &kept, false),
            kFailure);
  // A failed exchange neither adds an entry nor removes the one that was there.
  EXPECT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept.Item(0).error_code, kFailure);
  EXPECT_EQ(mgr_.SyncGetPlayersInfo(IdList({}), &kept, false),
            kErrorInvalidParam);
  // Without an array to fill the call is refused, as it is for an empty list and for a display id
  // that has no translation.
  EXPECT_EQ(mgr_.SyncGetPlayersInfo(IdList({friend_id}), nullptr, false),
            kErrorInvalidParam);
  EXPECT_EQ(
      mgr_.SyncGetPlayersInfo(IdList({(15ull << 52) | 5555}), &kept, false),
      kErrorInvalidParam);
}

TEST_F(QueryLookupTest, BanStatusIsWrittenOnlyForTheAskedPlayerAndGame) {
  const uint64_t banned = VelkIdOf(8);
  const uint64_t clean = VelkIdOf(9);
  // Only this id is on the list, so the rows for the other player show what an ordinary answer
  // looks like.
  backend_->SetBannedPlayers({banned});
  struct Case {
    const char* what;
    uint64_t game_id;
    uint64_t velk_id;
    sandbox::SessionKeeperAnswer bend;
    std::function<void()> fail;
    VelkResult answer;
    // 2 is banned and 1 is not. A reply that lacks the field is read as 2, even for the player who
    // is not on the list.
    uint32_t status;  // 99: untouched
  } cases[] = {
      {"banned", kGame, banned, {}, [] {}, kSuccess, 2},
      {"not banned", kGame, clean, {}, [] {}, kSuccess, 1},
      {"no status field", kGame, clean,
       [] {
         sandbox::SessionKeeperAnswer a;
         a.omit_banned_status = true;
         return a;
       }(),
       [] {}, kSuccess, 2},
      {"another player", kGame, banned,
       [] {
         sandbox::SessionKeeperAnswer a;
         a.other_velkid = true;
         return a;
       }(),
       [] {}, kFailure, 99},
      {"another game", kGame, banned,
       [] {
         sandbox::SessionKeeperAnswer a;
         a.other_gameid = true;
         return a;
       }(),
       [] {}, kFailure, 99},
      {"refused", kGame, banned,
       [] {
         sandbox::SessionKeeperAnswer a;
         a.ban_query_result = 2430001;
         return a;
       }(),
       [] {}, static_cast<VelkResult>(2430001), 99},
      {"exchange failed",
       kGame,
       banned,
       {},
       [] { backend_->FailNext(sandbox::BackendFailure::kStatus502, 3); },
       kErrorNetworkError,
       99},
      {"game 0", 0, banned, {}, [] {}, kErrorInvalidParam, 99},
      {"player 0", kGame, 0, {}, [] {}, kErrorInvalidParam, 99},
  };
  for (const Case& c : cases) {
    backend_->SetSessionKeeperAnswer(c.bend);
    // Runs just before the query, so the failures it sets up are used by this row and not by an
    // earlier one.
    c.fail();
    PlayerBannedStatusInfo status;
    // No reply gives 99, so finding it afterwards proves that the record was not written.
    status.status = 99;
    // The result tells the failures apart: a refusal passes on the backend's code 2430001, a
    // failed exchange is a network error, a reply about another player or game is a plain failure,
    // and a zero id is an invalid parameter.
    EXPECT_EQ(mgr_.SyncQueryPlayerBannedStatus(c.game_id, c.velk_id, &status),
              c.answer)
        << c.what;
    EXPECT_EQ(status.status, c.status) << c.what;
  }
  // The answer is set on the shared backend, so the default is put back before the last check and
  // for the tests that follow.
  backend_->SetSessionKeeperAnswer({});
  EXPECT_EQ(mgr_.SyncQueryPlayerBannedStatus(kGame, banned, nullptr),
            kErrorInvalidParam);
}

}  // namespace
}  // namespace velk
