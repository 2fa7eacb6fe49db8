// Subscriptions, the platform's notices and list, favourites, votes and
// removal against the sandbox backend.
#include <gtest/gtest.h>

#include "sdk/modules/velk_sdk/user_space/user_space_test_support.h"

namespace velk::user_space_test {
namespace {

using SubscribeEvent = velk_event::AsyncSubscribeSpaceWorksResult;
using FavoritesEvent = velk_event::AsyncModifyFavoritesWorksResult;

// Drives the user-space helper through its public calls and checks three things: the event that
// comes out, the requests the sandbox backend received and the state it holds afterwards. An
// asynchronous call only posts a task, so each test runs the posted tasks before it looks for the
// event. Platform notices skip that path and go straight into FireSubscriptionCallBack, which
// fires at once. The offline tests write a settings file first and then read the subscription list
// from it instead of from the backend.
class UserSpaceSubscriptionTest : public BackendTest {
 protected:
  // The posted work runs here, before the event is looked up. Tests that read the returned event
  // check it for null first.
  SubscribeEvent* Subscribe(const std::vector<uint64_t>& ids, bool subscribe) {
    EXPECT_EQ(pimpl_->AsyncSubscribeSpaceWorks(Datas(), IdsOf(ids), subscribe,
                                               VelkString("s")),
              kSuccess);
    outside_.RunPosted();
    return outside_.Last<SubscribeEvent>();
  }
  // Addressed to the signed-in player and game, so a test that wants a foreign notice overrides
  // those fields afterwards. An empty guid is left unset, which makes the notice one that no
  // request of this helper can claim.
  velk_game_protocol::VelkSWSubscriptionNotify Notice(
      std::vector<uint64_t> subscribed, std::vector<uint64_t> unsubscribed,
      const std::string& guid = "") {
    velk_game_protocol::VelkSWSubscriptionNotify notice;
    notice.set_game_id(kGame);
    notice.set_velk_id(kPlayer);
    for (uint64_t id : subscribed) notice.add_subscribed_sw_ids(id);
    for (uint64_t id : unsubscribed) notice.add_unsubscribed_sw_ids(id);
    if (!guid.empty()) notice.set_guid(guid);
    return notice;
  }
  // Both ends are included: Range(1, 41) holds 41 ids.
  static std::vector<uint64_t> Range(uint64_t first, uint64_t last) {
    std::vector<uint64_t> ids;
    for (uint64_t id = first; id <= last; ++id) ids.push_back(id);
    return ids;
  }
};

// A batch holds at most 40 ids, so 41 ids make two requests. The first batch succeeds whole and
// the second, holding just the unknown work 41, fails; the single event merges both into a partial
// success.
TEST_F(UserSpaceSubscriptionTest, FortyOneIdsGoOutInBatchesOfFortyAndOne) {
  SeedRange(1, 40);  // work 41 is unknown to the service
  SubscribeEvent* event = Subscribe(Range(1, 41), true);
  const auto sent = Sent<BatchSubscribeRequest>("BatchSubscribe");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].sw_ids_size(), 40);
  EXPECT_EQ(sent[1].sw_ids_size(), 1);
  EXPECT_EQ(sent[0].velk_id(), kPlayer);
  // Each batch carries a session guid of its own. A later notice is matched to the request by that
  // guid, so batches must not share one.
  EXPECT_NE(sent[0].stamp().session_id().guid(),
            sent[1].stamp().session_id().guid());
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->result, kErrorUserSpaceSubscribePartialSuccess);
  EXPECT_EQ(IdList(event->success_ids), Range(1, 40));
  EXPECT_EQ(IdList(event->failure_ids), std::vector<uint64_t>{41});
  EXPECT_TRUE(event->subscribe);
  EXPECT_EQ(backend_->SpaceWorkSubscriptions(kPlayer), Range(1, 40));
}

// The cases share one backend and run in order, so what one case subscribes is still there for the
// next: work 2, subscribed by the first case, is what the last one asks to drop.
TEST_F(UserSpaceSubscriptionTest, OutcomeOfEveryBatchDecidesTheResult) {
  SeedRange(1, 3);
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::vector<uint64_t> ids;
    bool subscribe;
    VelkResult result;
  } const kCases[] = {
      {"all done", [] {}, {1, 2}, true, kSuccess},
      {"unsubscribe's only batch refused", [] {}, {3, 99}, false, kFailure},
      {"no reply at all",
       [&] {
         backend_->FailNextOf("UserSpaceServer.BatchSubscribe",
                              sandbox::BackendFailure::kStatus502, 3);
       },
       {1},
       true,
       kFailure},
      {"reply without retcode",
       [&] {
         // An answered call is not enough for success: this reply lacks its retcode, and the batch
         // must then count as failed.
         backend_->SetUserSpaceAnswer(
             "BatchUnsubscribe",
             {sandbox::UserSpaceReply::kNoRetcode, 0, 0, 1});
       },
       {2},
       false,
       kFailure},
  };
  for (const Case& c : kCases) {
    c.arrange();
    SubscribeEvent* event = Subscribe(c.ids, c.subscribe);
    ASSERT_NE(event, nullptr) << c.name;
    EXPECT_EQ(event->result, c.result) << c.name;
    EXPECT_EQ(event->subscribe, c.subscribe) << c.name;
    // The ids are expected whole in one list or the other. A refused batch fails as a unit: 3 is a
    // seeded work, yet it is reported as failed together with 99.
    EXPECT_EQ((c.result == kSuccess ? IdList(event->success_ids)
                                    : IdList(event->failure_ids)),
              c.ids)
        << c.name;
  }
}

// Subscribing makes the helper remember the guid it sent. The first notice with that guid is its
// own echo and fires nothing; that match uses the guid up, so a second identical notice is
// reported like one from elsewhere.
TEST_F(UserSpaceSubscriptionTest, OwnNoticeIsSilentOnce) {
  SeedRange(1, 2);
  Subscribe({1}, true);
  const auto sent = Sent<BatchSubscribeRequest>("BatchSubscribe");
  ASSERT_EQ(sent.size(), 1u);
  const std::string guid = sent[0].stamp().session_id().guid();
  ASSERT_FALSE(guid.empty());
  // Counted after Subscribe, whose own event is already in the list.
  const size_t before = outside_.EventCount();
  pimpl_->FireSubscriptionCallBack(Notice({1}, {}, guid));
  EXPECT_EQ(outside_.EventCount(), before);
  pimpl_->FireSubscriptionCallBack(Notice({1}, {}, guid));
  ASSERT_EQ(outside_.EventCount(), before + 1);
  EXPECT_EQ(IdList(outside_.Last<SubscribeEvent>()->success_ids),
            std::vector<uint64_t>{1});
}

// One notice with both lists becomes two events of the same type, told apart by their subscribe
// flag. The ids keep the notice's order: 5 stays ahead of 4.
TEST_F(UserSpaceSubscriptionTest, NoticeWithBothListsFiresSubscribeFirst) {
  pimpl_->FireSubscriptionCallBack(Notice({5, 4}, {7}));
  ASSERT_EQ(outside_.EventCount(), 2u);
  const auto* first = outside_.At<SubscribeEvent>(0);
  const auto* second = outside_.At<SubscribeEvent>(1);
  EXPECT_TRUE(first->subscribe);
  EXPECT_EQ(IdList(first->success_ids), (std::vector<uint64_t>{5, 4}));
  EXPECT_FALSE(second->subscribe);
  EXPECT_EQ(IdList(second->success_ids), std::vector<uint64_t>{7});
  EXPECT_EQ(first->result, kSuccess);
  EXPECT_EQ(first->velk_id.id, kPlayer);
  // No caller started this, so there is no user data to hand back.
  EXPECT_STREQ(first->user_data.c_str(), "");
}

// Each case spoils one thing in an otherwise good notice. The event count runs over the whole
// loop, so one stray event would also fail the cases after it.
TEST_F(UserSpaceSubscriptionTest, NoticesNotForThisGameFireNothing) {
  struct Case {
    const char* name;
    uint64_t game_id;
    uint64_t velk_id;
    bool with_ids;
  } const kCases[] = {
      {"no game", 0, kPlayer, true},
      {"no player", kGame, 0, true},
      {"no ids", kGame, kPlayer, false},
      {"another player", kGame, kPlayer + 1, true},
      {"another game", kGame + 1, kPlayer, true},
  };
  for (const Case& c : kCases) {
    auto notice = Notice(
        c.with_ids ? std::vector<uint64_t>{1} : std::vector<uint64_t>{}, {});
    notice.set_game_id(c.game_id);
    notice.set_velk_id(c.velk_id);
    pimpl_->FireSubscriptionCallBack(notice);
    EXPECT_EQ(outside_.EventCount(), 0u) << c.name;
  }
}

// The work type sits above the low 32 bits of the id. 4294967297 is 2^32 + 1, so its upper half is
// 1 and it counts as a screenshot; 12 has an upper half of 0 and counts as a mod. The texts "x"
// and "-3" are counted under none of the types asked for.
TEST_F(UserSpaceSubscriptionTest, PlatformListFilesIdsByTheTypeInTheirBits) {
  WriteSettings("sw_subscriptions", [&] {
    Json::Value doc;
    doc["ids"] = IdTexts({"4294967297", "12", "x", "-3"});
    return doc;
  }());
  outside_.offline = true;
  struct Case {
    EnumVelkSpaceWorkType type;
    uint32_t count;
  } const kCases[] = {{kVelkSpaceWorkTypeScreenshot, 1},
                      {kVelkSpaceWorkTypeMod, 1},
                      {kVelkSpaceWorkTypeModGroup, 0}};
  for (const Case& c : kCases) {
    // Starts as a failure, so that a count of 0 with kSuccess proves the call wrote the result.
    VelkResult result = kFailure;
    EXPECT_EQ(pimpl_->GetMySubscribedWorksCount(Datas(), c.type, &result),
              c.count);
    EXPECT_EQ(result, kSuccess);
  }
  EXPECT_TRUE(backend_->Calls().empty());
}

// The tick starts at 1000, when the first count reads the file. At 61000 exactly 60000 ms have
// passed and the old count of 1 still stands; at 61001 the file is read again and gives 3. The
// limit itself therefore still belongs to the cached period.
TEST_F(UserSpaceSubscriptionTest, TwoRefreshesWithinAMinuteReadTheFileOnce) {
  auto write = [&](std::vector<std::string> ids) {
    Json::Value doc;
    doc["ids"] = IdTexts(ids);
    WriteSettings("sw_subscriptions", doc);
  };
  auto count = [&] {
    // The result pointer is optional for the count, unlike the list call, which refuses a null
    // result.
    return pimpl_->GetMySubscribedWorksCount(Datas(), kVelkSpaceWorkTypeMod,
                                             nullptr);
  };
  outside_.offline = true;
  write({"1"});
  EXPECT_EQ(count(), 1u);
  write({"1", "2", "3"});
  outside_.tick += 60000;
  EXPECT_EQ(count(), 1u);
  outside_.tick += 1;
  EXPECT_EQ(count(), 3u);
}

TEST_F(UserSpaceSubscriptionTest, OfflineSubscribedListPagesOverTheLocalList) {
  Json::Value doc;
  doc["ids"] = IdTexts({"1", "2", "3", "4"});
  WriteSettings("sw_subscriptions", doc);
  outside_.offline = true;
  ASSERT_EQ(pimpl_->AsyncGetMySubscribedWorks(Datas(), 1, 2,
                                              kVelkSpaceWorkTypeMod, {}, {}),
            kSuccess);
  outside_.RunPosted();
  const auto* event =
      outside_.Last<velk_event::AsyncGetMySubscribedWorksResult>();
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->result, kSuccess);
  // The total covers the whole local list, not the page that was asked for.
  EXPECT_EQ(event->total_available_works, 4);
  EXPECT_TRUE(backend_->Calls().empty());
}

// An unknown type, a null result and a page size of 0 are each refused before anything is sent.
TEST_F(UserSpaceSubscriptionTest, SyncListChecksItsArgumentsAndCountsTheTotal) {
  SeedRange(1, 3);
  // Seeded directly in the backend rather than through Subscribe, so no event or posted task
  // exists when the end of the test expects none.
  backend_->SeedSpaceWorkSubscriptions(kPlayer, {1, 2, 3});
  QueryMySubscribedSpaceWorksResult result;
  EXPECT_EQ(pimpl_->GetMySubscribedWorks(Datas(), 0, 10,
                                         EnumVelkSpaceWorkType{4}, &result),
            kErrorInvalidParam);
  EXPECT_EQ(pimpl_->GetMySubscribedWorks(Datas(), 0, 10, kVelkSpaceWorkTypeMod,
                                         nullptr),
            kErrorInvalidParam);
  EXPECT_EQ(pimpl_->GetMySubscribedWorks(Datas(), 0, 0, kVelkSpaceWorkTypeMod,
                                         &result),
            kErrorInvalidParam);
  // Has to come before the valid calls below, which do reach the backend.
  EXPECT_TRUE(backend_->Calls().empty());
  VelkResult count_result = kFailure;
  EXPECT_EQ(pimpl_->GetMySubscribedWorksCount(Datas(), kVelkSpaceWorkTypeMod,
                                              &count_result),
            3u);
  EXPECT_EQ(count_result, kSuccess);
  ASSERT_EQ(pimpl_->GetMySubscribedWorks(Datas(), 0, 10, kVelkSpaceWorkTypeMod,
                                         &result),
            kSuccess);
  EXPECT_EQ(DescriptorIds(result.spacework_descriptors),
            (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_EQ(result.spacework_type, kVelkSpaceWorkTypeMod);
  // Synchronous: nothing posted, nothing fired, one record of kind 4.
  EXPECT_EQ(outside_.RunPosted(), 0u);
  EXPECT_EQ(outside_.EventCount(), 0u);
  EXPECT_EQ(outside_.Qos().back().int_values[7], 4);
}

// Each work is a request of its own, so a failure does not stop the rest: with 1, 99 and 3 there
// are three calls and just 99 is listed as failed. Flag 1 adds, while 2 and 0 both remove.
// Removing work 2, which was never a favourite, still succeeds.
TEST_F(UserSpaceSubscriptionTest, FavouritesGoOneCallPerWork) {
  SeedRange(1, 3);
  struct Case {
    const char* name;
    std::vector<uint64_t> ids;
    int32_t flag;
    const char* method;
    VelkResult result;
    std::vector<uint64_t> failed;
  } const kCases[] = {
      {"the second of three fails",
       {1, 99, 3},
       1,
       "Favorite",
       kErrorUserSpaceModifyFavoritePartialSuccess,
       {99}},
      {"flag 2 removes", {1, 3}, 2, "UnFavorite", kSuccess, {}},
      {"flag 0 removes", {2}, 0, "UnFavorite", kSuccess, {}},
      {"none done", {98, 99}, 1, "Favorite", kFailure, {98, 99}},
  };
  for (const Case& c : kCases) {
    backend_->ClearRequests();
    // Subtracted below, so that calls made by earlier cases do not count.
    const size_t before = CallCount(c.method);
    ASSERT_EQ(pimpl_->AsyncModifyFavoritesWorks(
                  Datas(), IdsOf(c.ids),
                  EnumVelkModifyFavoritesSpaceWorkType{c.flag}, {}),
              kSuccess);
    outside_.RunPosted();
    const auto* event = outside_.Last<FavoritesEvent>();
    ASSERT_NE(event, nullptr) << c.name;
    EXPECT_EQ(event->result, c.result) << c.name;
    // The event returns the caller's flag as given: 0 stays 0 although it is handled like 2.
    EXPECT_EQ(event->modify_flag, c.flag) << c.name;
    EXPECT_EQ(IdList(event->failure_ids), c.failed) << c.name;
    EXPECT_EQ(CallCount(c.method) - before, c.ids.size()) << c.name;
  }
  // The first case left 1 and 3 as favourites and the second removed them, so nothing remains.
  EXPECT_EQ(backend_->SpaceWorkFavorites(kPlayer), std::vector<uint64_t>{});
}

TEST_F(UserSpaceSubscriptionTest, VoteIsSentUnchanged) {
  SeedRange(1, 1);
  for (int32_t vote : {0, 5}) {
    ASSERT_EQ(pimpl_->AsyncVoteSpaceWork(Datas(), SpaceWorkID(1),
                                         EnumVelkSpaceWorkVoteValue{vote}, {}),
              kSuccess);
  }
  outside_.RunPosted();
  const auto sent = Sent<ScoreRequest>("Score");
  ASSERT_EQ(sent.size(), 2u);
  // A vote of 0 must be set explicitly in the message; otherwise it could not be told from a
  // request without a score.
  EXPECT_TRUE(sent[0].has_score());
  EXPECT_EQ(sent[0].score(), 0);
  EXPECT_EQ(sent[1].score(), 5);
  EXPECT_EQ(outside_.Last<velk_event::AsyncVoteSpaceWorkResult>()->result,
            kSuccess);
  // Work 2 was never seeded. The call still returns kSuccess, since that covers just the posting;
  // the refusal shows in the event.
  ASSERT_EQ(pimpl_->AsyncVoteSpaceWork(Datas(), SpaceWorkID(2),
                                       EnumVelkSpaceWorkVoteValue{1}, {}),
            kSuccess);
  outside_.RunPosted();
  const auto* refused = outside_.Last<velk_event::AsyncVoteSpaceWorkResult>();
  EXPECT_EQ(refused->result, kFailure);
  EXPECT_EQ(refused->id.id, 2u);
}

TEST_F(UserSpaceSubscriptionTest, RemovalDropsTheCachedItem) {
  SpaceWorkItem mine = Work(8, "mine");
  // Work() already names another creator; adding the player makes this removal one the backend
  // accepts.
  mine.add_creator_velk_ids(kPlayer);
  Seed(mine);
  SpaceWorkMetaMap metas;
  ASSERT_EQ(pimpl_->UpdateMetadata(
                Datas(), {8}, UpdateMetaInternalOptions::DetailOnly(), &metas),
            kSuccess);
  // Shows that the item is cached beforehand, so its absence further down can be put down to the
  // removal.
  ASSERT_TRUE(pimpl_->GetMetadataCache(
      kPlayer, 8, UpdateMetaInternalOptions::DetailOnly()));
  ASSERT_EQ(pimpl_->AsyncRemoveSpaceWork(Datas(), SpaceWorkID(8), {}),
            kSuccess);
  outside_.RunPosted();
  EXPECT_EQ(outside_.Last<velk_event::AsyncRemoveSpaceWorkResult>()->result,
            kSuccess);
  EXPECT_FALSE(pimpl_->GetMetadataCache(
      kPlayer, 8, UpdateMetaInternalOptions::DetailOnly()));
  // A refused removal keeps what is cached.
  Seed(Work(9, "not mine"));
  ASSERT_EQ(pimpl_->UpdateMetadata(
                Datas(), {9}, UpdateMetaInternalOptions::DetailOnly(), &metas),
            kSuccess);
  ASSERT_EQ(pimpl_->AsyncRemoveSpaceWork(Datas(), SpaceWorkID(9), {}),
            kSuccess);
  outside_.RunPosted();
  EXPECT_EQ(outside_.Last<velk_event::AsyncRemoveSpaceWorkResult>()->result,
            kFailure);
  EXPECT_TRUE(pimpl_->GetMetadataCache(
      kPlayer, 9, UpdateMetaInternalOptions::DetailOnly()));
}

TEST_F(UserSpaceSubscriptionTest, DumpsLeaveOutStampsSignaturesAndUploads) {
  SpaceWorkItem secret = Work(4, "four");
  secret.set_upload_url("https://store.test/upload/4/secret-place");
  Seed(secret);
  ASSERT_EQ(pimpl_->AsyncQuerySpaceWorks(Datas(), {}, 0, 10, {}, {}, {}),
            kSuccess);
  outside_.RunPosted();
  const std::string log = outside_.Log();
  // These two positive checks prove that the response really was dumped; without them the absence
  // checks below would pass on an empty log.
  EXPECT_NE(log.find("UpdateMetadata]response:"), std::string::npos);
  EXPECT_NE(log.find("four"), std::string::npos);
  EXPECT_EQ(log.find("secret-place"), std::string::npos);
  EXPECT_EQ(log.find("stamp"), std::string::npos);
  EXPECT_EQ(log.find("credential"), std::string::npos);
  BatchGetTicketResponse tickets;
  tickets.set_retcode(0);
  auto* sign = tickets.add_sign_datas();
  sign->set_retcode(0);
  sign->set_sign("q-signature");
  sign->set_url("https://store.test/signed");
  sign->mutable_req_params()->set_sw_id(4);
  const std::string dump = DumpWithoutSecrets(tickets);
  EXPECT_EQ(dump.find("q-signature"), std::string::npos);
  // Looks for the end of the url. The field name sign_datas does not contain this text, so it
  // cannot cause a false match.
  EXPECT_EQ(dump.find("signed"), std::string::npos);
  // The nested request parameters must survive, so the filter removes single fields and not the
  // whole entry.
  EXPECT_NE(dump.find("sw_id: 4"), std::string::npos);
}

}  // namespace
}  // namespace velk::user_space_test
