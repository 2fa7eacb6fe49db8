// The helper's caches against the sandbox backend: item lifetimes and what
// an entry covers, the in-review merge, entries for missing items, vote
// tallies and their day, and the item files of the platform's SDK.
#include <gtest/gtest.h>

#include "sdk/common/file_util.h"
#include "sdk/modules/velk_sdk/user_space/user_space_test_support.h"

namespace velk::user_space_test {
namespace {

// Update uses these options unless a test passes its own. They ask for the detail part but not for
// metadata, as the first test checks on the sent request.
const UpdateMetaInternalOptions kDetail =
    UpdateMetaInternalOptions::DetailOnly();

class UserSpaceCachesTest : public BackendTest {
 protected:
  // Runs UpdateMetadata on the calling thread and returns its result. With no out map the items go
  // to a local one, so tests that only count backend calls need not hold them. The std::set
  // parameter sorts the ids and drops duplicates before the helper sees them.
  VelkResult Update(std::set<uint64_t> ids,
                    const UpdateMetaInternalOptions& options = kDetail,
                    SpaceWorkMetaMap* out = nullptr) {
    SpaceWorkMetaMap local;
    return pimpl_->UpdateMetadata(Datas(), ids, options,
                                  out != nullptr ? out : &local);
  }
  // Builds a tally from pairs of vote value and player count, so {{3, 40}} means that 40 players
  // voted 3.
  VoteDetails Votes(std::initializer_list<std::pair<int32_t, int32_t>> list) {
    VoteDetails out;
    for (const auto& [value, players] : list) {
      VelkSpaceWorkVoteDetail d;
      d.vote_value = EnumVelkSpaceWorkVoteValue{value};
      d.voted_players = players;
      out.push_back(d);
    }
    return out;
  }
  // Turns a tally back into plain pairs that EXPECT_EQ can compare. The order is kept, so a
  // comparison also checks the order of the tally.
  static std::vector<std::pair<int32_t, int32_t>> Flat(const VoteDetails& v) {
    std::vector<std::pair<int32_t, int32_t>> out;
    for (const auto& d : v) {
      out.emplace_back(static_cast<int32_t>(d.vote_value), d.voted_players);
    }
    return out;
  }
};

// An item entry answers while its age is below kMetaCacheLifeMs. At one millisecond less the call
// count stays 1, and at exactly that age the item is fetched again and the count becomes 2.
TEST_F(UserSpaceCachesTest, AnItemIsFetchedOnceAnHour) {
  Seed(Work(1, "one"));
  SpaceWorkMetaMap out;
  ASSERT_EQ(Update({1}, kDetail, &out), kSuccess);
  ASSERT_EQ(out.count(1), 1u);
  EXPECT_EQ(out[1]->item.name(), "one");
  outside_.tick += kMetaCacheLifeMs - 1;
  ASSERT_EQ(Update({1}), kSuccess);
  EXPECT_EQ(CallCount("QueryItems"), 1u);
  outside_.tick += 1;
  ASSERT_EQ(Update({1}), kSuccess);
  EXPECT_EQ(CallCount("QueryItems"), 2u);
  const auto sent = Sent<QueryItemsRequest>("QueryItems");
  // Both flags must be present in the request, the false one included, so the has_ checks matter
  // as much as the values.
  EXPECT_TRUE(sent[0].has_with_detail() && sent[0].with_detail());
  EXPECT_TRUE(sent[0].has_with_metadatas() && !sent[0].with_metadatas());
}

// The ids are written as 7, 3, 5 but must leave in a single request as 3, 5, 7.
TEST_F(UserSpaceCachesTest, ItemsAreAskedForOnceEachInOrder) {
  SeedRange(3, 7);
  ASSERT_EQ(Update({7, 3, 5}), kSuccess);
  const auto sent = Sent<QueryItemsRequest>("QueryItems");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(
      std::vector<uint64_t>(sent[0].sw_ids().begin(), sent[0].sw_ids().end()),
      (std::vector<uint64_t>{3, 5, 7}));
}

// An entry answers only for what it was fetched with. The bare fetch satisfies a bare lookup but
// not one for detail, so the second Update has to go to the service although the entry is still
// fresh.
TEST_F(UserSpaceCachesTest, AnEntryWithoutDetailDoesNotAnswerForDetail) {
  Seed(Work(1, "one"));
  UpdateMetaInternalOptions bare;
  ASSERT_EQ(Update({1}, bare), kSuccess);
  EXPECT_FALSE(pimpl_->GetMetadataCache(kPlayer, 1, kDetail));
  EXPECT_TRUE(pimpl_->GetMetadataCache(kPlayer, 1, bare));
  ASSERT_EQ(Update({1}, kDetail), kSuccess);
  EXPECT_EQ(CallCount("QueryItems"), 2u);
  // The entry now covers detail but was never fetched with metadata, so a lookup for both still
  // misses.
  UpdateMetaInternalOptions metadata = kDetail;
  metadata.with_metadata = true;
  EXPECT_FALSE(pimpl_->GetMetadataCache(kPlayer, 1, metadata));
  // Entries are the player's own.
  EXPECT_FALSE(pimpl_->GetMetadataCache(kPlayer + 1, 1, bare));
}

// Merging must replace lists, not append to them as protobuf's MergeFrom would: published tags a
// and b with c in the copy give just c, not a, b, c. The children and metadata lists follow the
// same rule.
TEST_F(UserSpaceCachesTest, InReviewCopyReplacesTheFieldsItSets) {
  SpaceWorkItem published = Work(5, "old name");
  published.add_tags("a");
  published.add_tags("b");
  published.add_children_ids(30);
  auto* pair = published.add_metadatas();
  pair->set_key("k");
  pair->set_value("1");
  Seed(published);
  SpaceWorkItem copy;
  copy.set_sw_id(5);
  copy.set_name("new name");
  copy.add_tags("c");
  copy.add_creator_velk_ids(kCreator);
  copy.add_children_ids(31);
  auto* new_pair = copy.add_metadatas();
  new_pair->set_key("k");
  new_pair->set_value("2");
  copy.mutable_detail()->add_detail_res_url("https://cdn.test/extra.png");
  SeedInReview(copy);
  Json::Value doc;
  // The zero and the text that is no number stand beside the good id to show that they do not keep
  // work 5 from being treated as in review.
  doc["query_incheck_ids"] = IdTexts({"5", "0", "junk"});
  WriteSettings("spacework_incheck_query_list", doc);

  UpdateMetaInternalOptions options = kDetail;
  options.with_metadata = true;
  SpaceWorkMetaMap out;
  ASSERT_EQ(Update({5}, options, &out), kSuccess);
  // One update makes one call for the published item and one for the in-review copy, and the two
  // answers become a single entry.
  EXPECT_EQ(CallCount("QueryItems"), 1u);
  EXPECT_EQ(CallCount("QueryInCheckItems"), 1u);
  ASSERT_EQ(out.count(5), 1u);
  const UserSpaceBaseHelper::SpaceWorkMeta& meta = *out[5];
  EXPECT_TRUE(meta.in_review);
  const SpaceWorkItem& item = meta.item;
  EXPECT_EQ(item.name(), "new name");
  EXPECT_EQ(std::vector<std::string>(item.tags().begin(), item.tags().end()),
            std::vector<std::string>{"c"});
  EXPECT_EQ(item.creator_velk_ids_size(), 1);
  EXPECT_EQ(item.children_ids_size(), 1);
  EXPECT_EQ(item.children_ids(0), 31u);
  // Both sides hold the key k. One pair with the value 2 shows that the copy's list took the place
  // of the published one and was not added to it.
  ASSERT_EQ(item.metadatas_size(), 1);
  EXPECT_EQ(item.metadatas(0).value(), "2");
  // Fields the copy leaves out keep the published values.
  EXPECT_EQ(item.preview_url(), "https://cdn.test/5.png");
  // The detail part is merged field by field: the description comes from the published item, while
  // the resource list comes from the copy. Taking the copy's detail whole would lose the
  // description.
  EXPECT_EQ(item.detail().description(), "about old name");
  EXPECT_EQ(item.detail().detail_res_url_size(), 1);
  // The merged entry answers until it expires.
  ASSERT_EQ(Update({5}, options), kSuccess);
  EXPECT_EQ(CallCount("QueryItems"), 1u);
}

// A fresh entry stored before the work was listed as in review must not hide the reviewed copy.
// The clock does not move between the two updates, so only the new setting can cause the second
// fetch.
TEST_F(UserSpaceCachesTest, PublishedEntryOfAnInReviewWorkIsAskedAgain) {
  Seed(Work(6, "published"));
  ASSERT_EQ(Update({6}), kSuccess);
  SpaceWorkItem copy;
  copy.set_sw_id(6);
  copy.set_name("reviewed");
  SeedInReview(copy);
  Json::Value doc;
  doc["query_incheck_ids"] = IdTexts({"6"});
  WriteSettings("spacework_incheck_query_list", doc);
  SpaceWorkMetaMap out;
  ASSERT_EQ(Update({6}, kDetail, &out), kSuccess);
  EXPECT_EQ(CallCount("QueryItems"), 2u);
  EXPECT_EQ(CallCount("QueryInCheckItems"), 1u);
  EXPECT_EQ(out[6]->item.name(), "reviewed");
}

// An empty answer is remembered for as long as the kind of answer allows: the full item life when
// the call succeeded, the refused life after a retcode, and not at all when there was no reply or
// no retcode to go by.
TEST_F(UserSpaceCachesTest, MissingItemsAreRememberedOnlyWhenTheServiceSaidSo) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    VelkResult result;
    // How long the empty answer keeps the id from being asked again; 0:
    // it is asked at once.
    uint32_t kept_ms;
  } const kCases[] = {
      {"the service has no such item", [] {}, kSuccess, kMetaCacheLifeMs},
      {"the service answers a retcode",
       [&] {
         backend_->SetUserSpaceAnswer(
             "QueryItems", {sandbox::UserSpaceReply::kRetcode, 9, 0, 1});
       },
       kErrorUserSpaceGetWorkDetailFailed, kMetaCacheRefusedLifeMs},
      {"no reply",
       [&] {
         backend_->FailNextOf("UserSpaceServer.QueryItems",
                              sandbox::BackendFailure::kStatus502, 3);
       },
       kErrorUserSpaceGetWorkDetailFailed, 0},
      {"a reply without retcode",
       [&] {
         backend_->SetUserSpaceAnswer(
             "QueryItems", {sandbox::UserSpaceReply::kNoRetcode, 0, 0, 1});
       },
       kErrorUserSpaceGetWorkDetailFailed, 0},
  };
  uint64_t id = 100;
  for (const Case& c : kCases) {
    // Each case gets an id of its own, from 101 on, so an empty entry left by an earlier case
    // cannot answer for it.
    ++id;
    c.arrange();
    SpaceWorkMetaMap out;
    EXPECT_EQ(Update({id}, kDetail, &out), c.result) << c.name;
    EXPECT_TRUE(out.empty()) << c.name;
    // Calls add up over the cases, so the checks below compare with the count after this case's
    // first update.
    const size_t asked = CallCount("QueryItems");
    if (c.kept_ms != 0) {
      outside_.tick += c.kept_ms - 1;
      // While the empty entry lives, Update returns kSuccess even in the retcode case, whose first
      // update failed. Callers learn of the refusal only once per lifetime.
      EXPECT_EQ(Update({id}), kSuccess) << c.name;
      EXPECT_EQ(CallCount("QueryItems"), asked) << c.name;
      outside_.tick += 1;
    }
    // With kept_ms 0 the clock has not moved at all, so this update must ask again at once. In the
    // other cases the entry has just reached its age limit.
    Update({id});
    EXPECT_EQ(CallCount("QueryItems"), asked + 1) << c.name;
  }
}

// Seven players score work 1 from 0 to 6 and another gives -1. The score 6 is left out of the
// tally, and -1 to 5 remain with one player each, in rising order.
TEST_F(UserSpaceCachesTest, VoteTalliesKeepScoresUpToFiveForADay) {
  SeedRange(1, 2);
  for (int32_t score = 0; score <= 6; ++score) {
    backend_->SeedSpaceWorkScore(kPlayer + score, 1, score);
  }
  backend_->SeedSpaceWorkScore(kPlayer + 10, 1, -1);
  // This tally is put straight into the cache and the backend holds no votes for work 2, so
  // getting 40 players back proves that the cache answered.
  pimpl_->SetVoteDetailCache(2, Votes({{3, 40}}));
  std::map<uint64_t, VoteDetails> out;
  ASSERT_TRUE(pimpl_->SyncQueryVoteDetail({1, 2, 77}, &out));
  const auto sent = Sent<GetScoreStatsRequest>("GetScoreStats");
  ASSERT_EQ(sent.size(), 1u);
  // This request carries no stamp, unlike the favourite, vote and removal requests. Work 2 is
  // missing from its ids because the cache already covers it.
  EXPECT_FALSE(sent[0].has_stamp());
  EXPECT_EQ(
      std::vector<uint64_t>(sent[0].sw_ids().begin(), sent[0].sw_ids().end()),
      (std::vector<uint64_t>{1, 77}));
  EXPECT_EQ(Flat(out[1]),
            (std::vector<std::pair<int32_t, int32_t>>{
                {-1, 1}, {0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}));
  EXPECT_EQ(Flat(out[2]), (std::vector<std::pair<int32_t, int32_t>>{{3, 40}}));
  // An id the answer left out holds no votes, from the cache.
  VoteDetails none;
  EXPECT_TRUE(pimpl_->GetVoteDetailCache(77, &none));
  EXPECT_TRUE(none.empty());
  // A tally still answers at exactly kVoteCacheLifeMs and is gone one millisecond later. Item
  // entries differ here, as they have already expired at exactly their life.
  outside_.tick += kVoteCacheLifeMs;
  VoteDetails kept;
  EXPECT_TRUE(pimpl_->GetVoteDetailCache(2, &kept));
  outside_.tick += 1;
  EXPECT_FALSE(pimpl_->GetVoteDetailCache(2, &kept));
}

// A failed query must not store an empty tally, because a cached empty tally means that the work
// has no votes, as with id 77 in the test before.
TEST_F(UserSpaceCachesTest, VoteQueryFailuresLeaveTheCacheAlone) {
  SeedRange(1, 1);
  std::map<uint64_t, VoteDetails> out;
  backend_->SetUserSpaceAnswer("GetScoreStats",
                               {sandbox::UserSpaceReply::kRetcode, 4, 0, 1});
  EXPECT_FALSE(pimpl_->SyncQueryVoteDetail({1}, &out));
  VoteDetails details;
  EXPECT_FALSE(pimpl_->GetVoteDetailCache(1, &details));
  // Offline, the query fails before anything is sent, so the call count stays at the one from the
  // refused attempt.
  outside_.offline = true;
  EXPECT_FALSE(pimpl_->SyncQueryVoteDetail({1}, &out));
  EXPECT_EQ(CallCount("GetScoreStats"), 1u);
}

// Follows the tally through an asynchronous query: with_vote_detail asks for it, and the
// descriptor in the result event carries it.
TEST_F(UserSpaceCachesTest, QueryDescriptorsCarryTheVoteTallies) {
  SeedRange(1, 1);
  backend_->SeedSpaceWorkScore(kPlayer, 1, 4);
  VelkQueryWorkFileOptions options;
  options.with_vote_detail = true;
  ASSERT_EQ(pimpl_->AsyncQuerySpaceWorks(Datas(), {}, 0, 10, {}, options, {}),
            kSuccess);
  // The query runs as a posted task, so the event can be read only after the queue has been run.
  outside_.RunPosted();
  const auto& d = outside_.Last<velk_event::AsyncQuerySpaceWorksResult>()
                      ->spacework_descriptors;
  ASSERT_EQ(d.size(), 1u);
  ASSERT_EQ(d.Item(0).vote_details.size(), 1u);
  EXPECT_EQ(d.Item(0).vote_details.Item(0).vote_value, 4);
  EXPECT_EQ(d.Item(0).vote_details.Item(0).voted_players, 1);
}

TEST_F(UserSpaceCachesTest, PlatformSdkWritesItemFilesThatAGameReadsOffline) {
  SpaceWorkItem item = Work(12, "filed");
  item.add_tags("");  // a lone placeholder, emptied once cached
  Seed(item);
  const std::string path =
      platform::WidePathToNative(MakeMetaCacheFilePath(kGame, 12));
  // Makes sure the path points into the item cache folder. With a wrong path, the check below that
  // no file exists would pass for nothing.
  ASSERT_NE(path.find("sw_meta_cache"), std::string::npos);
  ASSERT_EQ(Update({12}), kSuccess);
  EXPECT_FALSE(std::filesystem::exists(path));  // a game's SDK writes none
  // The SDK type alone turns on file writing. The clock is moved as well because the entry in
  // memory would otherwise answer, and no fetched item would reach the writing step.
  outside_.sdk_type = 2;
  outside_.tick += kMetaCacheLifeMs;
  ASSERT_EQ(Update({12}), kSuccess);
  ASSERT_TRUE(std::filesystem::exists(path));

  // A fresh helper offline: the file answers, the service is not asked.
  pimpl_ = std::make_shared<UserSpaceBaseHelper::Pimpl>(outside_.Make());
  outside_.offline = true;
  const size_t asked = CallCount("QueryItems");
  SpaceWorkMetaMap out;
  // Id 13 has no file. Offline that is not an error: the update succeeds and the id is simply
  // absent from the map.
  ASSERT_EQ(Update({12, 13}, kDetail, &out), kSuccess);
  EXPECT_EQ(CallCount("QueryItems"), asked);
  ASSERT_EQ(out.count(12), 1u);
  EXPECT_EQ(out[12]->item.name(), "filed");
  EXPECT_EQ(out[12]->item.tags_size(), 0);
  EXPECT_EQ(out.count(13), 0u);
  // A file that does not parse is no item.
  testing::WriteFile(path, "\x0A\xFF");
  // Another new helper, so that no entry read from the earlier good file can answer in place of
  // the broken one.
  pimpl_ = std::make_shared<UserSpaceBaseHelper::Pimpl>(outside_.Make());
  out.clear();
  ASSERT_EQ(Update({12}, kDetail, &out), kSuccess);
  EXPECT_TRUE(out.empty());
}

// Only a list with exactly one default value counts as a placeholder. One empty tag is cleared,
// while two zero creator ids stay. The list inside detail and the list of metadata messages are
// left alone even with one default element.
TEST_F(UserSpaceCachesTest, LonePlaceholdersAreEmptiedAndOthersKept) {
  SpaceWorkItem item;
  item.set_sw_id(1);
  item.add_tags("");
  item.add_children_ids(0);
  item.add_creator_velk_ids(0);
  item.add_creator_velk_ids(0);
  item.add_tag_ids(0);
  item.mutable_detail()->add_detail_res_url("");
  item.add_metadatas();
  ClearDefaultOnlyRepeatedFields(&item);
  EXPECT_EQ(item.tags_size(), 0);
  EXPECT_EQ(item.children_ids_size(), 0);
  EXPECT_EQ(item.tag_ids_size(), 0);
  EXPECT_EQ(item.creator_velk_ids_size(), 2);
  EXPECT_EQ(item.detail().detail_res_url_size(), 1);
  EXPECT_EQ(item.metadatas_size(), 1);
}

}  // namespace
}  // namespace velk::user_space_test
