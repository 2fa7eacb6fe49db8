// Refreshing a work's item and the player's relation to it against the
// sandbox backend: the caches that answer at once, the per-user values and
// their freshness, and the events of game saves.
#include <gtest/gtest.h>

#include <string>

#include "sdk/modules/velk_sdk/space_work/space_work_test_support.h"

namespace velk {
namespace {

using space_work_test::Rig;
using user_space_test::kPlayer;

// Drives metadata refreshes against the sandbox backend with a clock and a task queue the tests
// move by hand. AsyncUpdateMetadata either fires its event at once or posts a task that waits for
// RunPosted, so event and task counts show whether the caches answered. Backend call counts show
// what was really queried. Works made by Open read the rig's clock, which Advance moves together
// with the helper's.
class SpaceWorkMetadataTest : public user_space_test::BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    // The per-user cache is process-wide and outlives a test. Most tests use work 42, so values
    // left by one would answer in the next.
    ClearSpaceWorkCacheForTesting();
    // The work's clock and the helper's run together.
    rig_.base.tick = 1000;
  }
  std::shared_ptr<SpaceWork::Pimpl> Open(uint64_t id) {
    SpaceWorkOutside outside = rig_.Make();
    // Reads the tick at each call, so a work already open sees later moves of the clock. It
    // captures the fixture, which must outlive the work.
    outside.base.tick_ms = [this] { return rig_.base.tick.load(); };
    return rig_.NewWork(id, {}, pimpl_, &outside);
  }
  void Advance(uint32_t ms) {
    rig_.base.tick += ms;
    outside_.tick += ms;
  }
  template <typename Event>
  Event* Last() {
    return rig_.base.Last<Event>();
  }
  Rig rig_;
};

TEST_F(SpaceWorkMetadataTest, CachedItemAnswersBeforeReturning) {
  Seed(user_space_test::Work(42, "published"));
  auto work = Open(42);
  ASSERT_EQ(work->AsyncUpdateMetadata("first"), kSuccess);
  // Nothing is cached yet, so the refresh was only posted and no event may exist before RunPosted.
  EXPECT_EQ(rig_.base.EventCount(), 0u);
  rig_.base.RunPosted();
  auto* first = Last<velk_event::AsyncUpdateMetadataResult>();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->result, kSuccess);
  EXPECT_STREQ(first->user_data.c_str(), "first");
  VelkString name;
  ASSERT_EQ(work->GetName(&name), kSuccess);
  EXPECT_STREQ(name.c_str(), "published");

  // Remembered so that the second refresh can be shown to add no item query.
  const size_t items = CallCount("QueryItems");
  ASSERT_EQ(work->AsyncUpdateMetadata("second"), kSuccess);
  // The second event is there without RunPosted, so it fired inside the call.
  ASSERT_EQ(rig_.base.EventCount(), 2u);
  EXPECT_STREQ(Last<velk_event::AsyncUpdateMetadataResult>()->user_data.c_str(),
               "second");
  EXPECT_EQ(rig_.base.RunPosted(), 0u);
  EXPECT_EQ(CallCount("QueryItems"), items);
  // Id 0 is turned away by the return value, before a cache is read or a task posted.
  EXPECT_EQ(Open(0)->AsyncUpdateMetadata(""),
            kErrorUserSpaceSpaceWorkIDInvalid);
}

TEST_F(SpaceWorkMetadataTest, PerUserValuesAreFreshForAMinute) {
  Seed(user_space_test::Work(42, "w"));
  backend_->SeedSpaceWorkSubscriptions(kPlayer, {42});
  auto work = Open(42);
  VelkSpaceWorkUpdateOptions options;
  options.check_has_subscribed = true;
  ASSERT_EQ(work->SetUpdateOptions(options), kSuccess);
  ASSERT_EQ(work->AsyncUpdateMetadata(""), kSuccess);
  rig_.base.RunPosted();
  EXPECT_TRUE(work->IsSubscribed());
  ASSERT_EQ(CallCount("QuerySubscribed"), 1u);

  // An age of 59000 is within the limit of 60000, so nothing is posted and the count stays at one.
  Advance(59000);
  ASSERT_EQ(work->AsyncUpdateMetadata(""), kSuccess);
  EXPECT_EQ(rig_.base.RunPosted(), 0u);
  EXPECT_EQ(CallCount("QuerySubscribed"), 1u);

  // The age is now 61000, past the limit, so the backend is asked a second time.
  Advance(2000);
  ASSERT_EQ(work->AsyncUpdateMetadata(""), kSuccess);
  rig_.base.RunPosted();
  EXPECT_EQ(CallCount("QuerySubscribed"), 2u);
}

TEST_F(SpaceWorkMetadataTest, VotesOutsideTheRangeReadAsNone) {
  Seed(user_space_test::Work(42, "w"));
  struct Case {
    // Signed, so that a score below the range can be tried. It wraps to a huge unsigned value and
    // reads as 0.
    int32_t score;
    uint32_t vote;
  } const kCases[] = {{3, 3}, {7, 0}, {-1, 0}, {5, 5}};
  for (const Case& c : kCases) {
    // The clock stands still in this loop, so without this the first vote would stay fresh and
    // answer for the later cases.
    ClearSpaceWorkCacheForTesting();
    backend_->SeedSpaceWorkScore(kPlayer, 42, c.score);
    auto work = Open(42);
    VelkSpaceWorkUpdateOptions options;
    options.with_my_vote = true;
    work->SetUpdateOptions(options);
    ASSERT_EQ(work->AsyncUpdateMetadata(""), kSuccess);
    rig_.base.RunPosted();
    EXPECT_EQ(static_cast<uint32_t>(work->GetMyVote()), c.vote) << c.score;
  }
}

TEST_F(SpaceWorkMetadataTest, FailedQueryIsNotCachedAsFalse) {
  Seed(user_space_test::Work(42, "w"));
  backend_->SeedSpaceWorkSubscriptions(kPlayer, {42});
  sandbox::UserSpaceAnswer refused;
  refused.reply = sandbox::UserSpaceReply::kRetcode;
  refused.retcode = 5;
  // The refusal is meant for one call, so the second refresh gets the seeded answer.
  refused.count = 1;
  backend_->SetUserSpaceAnswer("QuerySubscribed", refused);
  auto work = Open(42);
  VelkSpaceWorkUpdateOptions options;
  options.check_has_subscribed = true;
  work->SetUpdateOptions(options);
  ASSERT_EQ(work->AsyncUpdateMetadata(""), kSuccess);
  rig_.base.RunPosted();
  EXPECT_FALSE(work->IsSubscribed());
  // The item query still answered: the event reports success.
  EXPECT_EQ(Last<velk_event::AsyncUpdateMetadataResult>()->result, kSuccess);
  // No time has passed since the failure. Had the false been stored it would still be fresh, and
  // the next check would see it.
  ASSERT_EQ(work->AsyncUpdateMetadata(""), kSuccess);
  rig_.base.RunPosted();
  EXPECT_TRUE(work->IsSubscribed());
}

TEST_F(SpaceWorkMetadataTest, GameSaveReportsInternally) {
  Seed(user_space_test::Work(42, "save", SPACE_WORK_TYPE_GAME_SAVE));
  auto work = Open(42);
  ASSERT_EQ(work->AsyncUpdateMetadata("u"), kSuccess);
  rig_.base.RunPosted();
  // The item's type is applied before the event is built, so the first refresh already picks the
  // internal kind. One event in all and no public one means the game save was not reported twice.
  ASSERT_EQ(rig_.base.EventCount(), 1u);
  auto* e = Last<velk_event::SWInternalRemoteStorageUpdateMetaResult>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->id.id, 42u);
  EXPECT_EQ(Last<velk_event::AsyncUpdateMetadataResult>(), nullptr);
}

TEST_F(SpaceWorkMetadataTest, MissingItemReports13001AndKeepsLocalKeys) {
  // No item was seeded for 77, so the query brings none back.
  auto work = Open(77);
  ASSERT_EQ(work->AsyncUpdateMetadata(""), kSuccess);
  rig_.base.RunPosted();
  EXPECT_EQ(Last<velk_event::AsyncUpdateMetadataResult>()->result,
            kErrorUserSpaceGetWorkDetailFailed);

  // Applied directly to the work, while the backend's item seeded below lacks this key. The
  // refresh must merge the metadata for the key to survive.
  SpaceWorkItem item = user_space_test::Work(42, "w");
  auto* kv = item.add_metadatas();
  kv->set_key("local");
  kv->set_value("1");
  auto work42 = Open(42);
  work42->ApplySpaceWorkItem(item);
  Seed(user_space_test::Work(42, "w"));
  ASSERT_EQ(work42->AsyncUpdateMetadata(""), kSuccess);
  rig_.base.RunPosted();
  VelkString value;
  EXPECT_EQ(work42->GetMetadata("local", &value), kSuccess);
}

}  // namespace
}  // namespace velk
