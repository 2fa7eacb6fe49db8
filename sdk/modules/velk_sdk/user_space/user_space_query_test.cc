// Queries and search against the sandbox backend: the common shape of the
// asynchronous operations, paging, the range at the top of 32 bits, refusals
// with their QoS record, the options of the descriptors, and failed pages.
#include <gtest/gtest.h>

#include "sdk/modules/velk_sdk/user_space/user_space_test_support.h"

namespace velk::user_space_test {
namespace {

using QueryEvent = velk_event::AsyncQuerySpaceWorksResult;
using SearchEvent = velk_event::AsyncSearchSpaceWorksResult;

// Tests here share one rhythm: the call checks its arguments and posts a task, RunPosted() runs
// that task and its page calls, and only then do the event, the backend's calls and the QoS record
// of an accepted query exist. A refused call is finished when it returns, so its answer is read
// without running anything.
class UserSpaceQueryTest : public BackendTest {
 protected:
  // The result is only the call's own answer, accepted or refused. How the query went is in the
  // event that the posted task fires.
  VelkResult Query(const VelkSpaceWorkFilter& filter, uint32_t offset,
                   uint32_t max_works,
                   const VelkQueryWorkFileOptions& options = {}) {
    return pimpl_->AsyncQuerySpaceWorks(Datas(), filter, offset, max_works,
                                        kVelkSpaceWorkOrderByScore, options,
                                        VelkString("ud"));
  }
  // The types list stays empty and the offset is 0, so a search built here is narrowed by its
  // filter alone and starts at the first hit.
  VelkResult Search(const VelkSpaceWorkSearchFilter& filter,
                    uint32_t max_works = 100,
                    const VelkQueryWorkFileOptions& options = {}) {
    return pimpl_->AsyncSearchSpaceWork(Datas(), filter, options, {}, 0,
                                        max_works, VelkString("ud"));
  }
  // start_index / limit of each page sent.
  template <typename Request>
  std::vector<std::pair<uint32_t, uint32_t>> Pages(const std::string& method) {
    // Keeps the order in which the backend recorded the calls, so a comparison with a PageList
    // checks the sequence of pages as well as their sizes.
    std::vector<std::pair<uint32_t, uint32_t>> pages;
    for (const auto& r : Sent<Request>(method)) {
      pages.emplace_back(r.start_index(), r.limit());
    }
    return pages;
  }
};

using PageList = std::vector<std::pair<uint32_t, uint32_t>>;

// The offline state is looked at in the call itself: seven operations answer 8 at once, with no
// task, no event and no QoS record. The subscribed list is accepted and still fires its event
// without reaching the backend.
TEST_F(UserSpaceQueryTest, OfflineRefusesEveryOperationButTheSubscribedList) {
  outside_.offline = true;
  const UserSpaceRequiredDatas d = Datas();
  const VelkString u("u");
  const EnumVelkSpaceWorkType mod = kVelkSpaceWorkTypeMod;
  struct Case {
    const char* name;
    std::function<VelkResult()> call;
    int32_t answer;
  } const kCases[] = {
      {"query", [&] { return Query({}, 0, 10); }, 8},
      {"search",
       [&] {
         // A filter with a text would be accepted online, so the 8 can only come from the offline
         // state and not from the check for an empty search.
         VelkSpaceWorkSearchFilter f;
         f.search_text = VelkString("x");
         return Search(f);
       },
       8},
      {"favourite list",
       [&] { return pimpl_->AsyncGetMyFavoritesWorks(d, 0, 10, mod, {}, u); },
       8},
      {"subscribe",
       [&] { return pimpl_->AsyncSubscribeSpaceWorks(d, IdsOf({1}), true, u); },
       8},
      {"modify favourites",
       [&] {
         return pimpl_->AsyncModifyFavoritesWorks(
             d, IdsOf({1}), kVelkModifyFavoritesSpaceWorkTypeAdd, u);
       },
       8},
      {"vote",
       [&] {
         return pimpl_->AsyncVoteSpaceWork(d, SpaceWorkID(1),
                                           EnumVelkSpaceWorkVoteValue{3}, u);
       },
       8},
      {"remove",
       [&] { return pimpl_->AsyncRemoveSpaceWork(d, SpaceWorkID(1), u); }, 8},
      {"subscribed list",
       [&] { return pimpl_->AsyncGetMySubscribedWorks(d, 0, 10, mod, {}, u); },
       kSuccess},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.call(), c.answer) << c.name;
  // The counts below cover all eight calls together, so the one task and the one event belong to
  // the subscribed list.
  EXPECT_EQ(outside_.RunPosted(), 1u);
  EXPECT_EQ(outside_.EventCount(), 1u);
  EXPECT_TRUE(backend_->Calls().empty());
  EXPECT_TRUE(outside_.Qos().size() == 1);  // the subscribed list's only
}

// Both calls are refused before a task is posted, so an empty list costs no request and the caller
// gets no event to wait for.
TEST_F(UserSpaceQueryTest, EmptyIdListsAreRefused) {
  EXPECT_EQ(pimpl_->AsyncSubscribeSpaceWorks(Datas(), {}, true, {}),
            kErrorInvalidParam);
  EXPECT_EQ(pimpl_->AsyncModifyFavoritesWorks(
                Datas(), {}, kVelkModifyFavoritesSpaceWorkTypeAdd, {}),
            kErrorInvalidParam);
  EXPECT_EQ(outside_.RunPosted(), 0u);
}

TEST_F(UserSpaceQueryTest, EachPostedOperationFiresExactlyOneEvent) {
  // Works 1 to 3 exist so that the subscribe, favourites, vote and remove calls below each name a
  // work the service knows.
  SeedRange(1, 3);
  const UserSpaceRequiredDatas d = Datas();
  const VelkString u("ud");
  VelkSpaceWorkSearchFilter text;
  text.search_text = VelkString("w");
  // The order matters at the end: the vote on work 3 comes before its removal.
  const std::vector<std::function<VelkResult()>> kCalls = {
      [&] { return Query({}, 0, 10); },
      [&] { return Search(text); },
      [&] {
        return pimpl_->AsyncGetMySubscribedWorks(d, 0, 10,
                                                 kVelkSpaceWorkTypeMod, {}, u);
      },
      [&] {
        return pimpl_->AsyncGetMyFavoritesWorks(d, 0, 10, kVelkSpaceWorkTypeMod,
                                                {}, u);
      },
      [&] { return pimpl_->AsyncSubscribeSpaceWorks(d, IdsOf({1}), true, u); },
      [&] {
        return pimpl_->AsyncModifyFavoritesWorks(
            d, IdsOf({2}), kVelkModifyFavoritesSpaceWorkTypeAdd, u);
      },
      [&] {
        return pimpl_->AsyncVoteSpaceWork(d, SpaceWorkID(3),
                                          EnumVelkSpaceWorkVoteValue{4}, u);
      },
      [&] { return pimpl_->AsyncRemoveSpaceWork(d, SpaceWorkID(3), u); },
  };
  for (size_t i = 0; i < kCalls.size(); ++i) {
    // Stops at the first refusal, because the later checks rely on call i having left its event at
    // index i.
    ASSERT_EQ(kCalls[i](), kSuccess) << i;
    EXPECT_EQ(outside_.RunPosted(), 1u) << i;
    // Events pile up over the loop, so after call i there must be i + 1 of them. A second event
    // from one operation, or a missing one, breaks the count at that very call.
    ASSERT_EQ(outside_.EventCount(), i + 1) << i;
    // Read through the common base, since each operation fires its own event type but all carry
    // the player, the game and the caller's user data.
    const EventBase* event = outside_.At<EventBase>(i);
    EXPECT_EQ(event->velk_id.id, kPlayer) << i;
    EXPECT_EQ(event->game_id.id, kGame) << i;
    EXPECT_STREQ(event->user_data.c_str(), "ud") << i;
  }
}

// Only the text %I64u is a placeholder. Each takes the next value from left to right, other
// percent signs stay as they are, surplus values are ignored, and placeholders left without a
// value remain in the text: three of them with the values 1 and 2 give 12%I64u.
TEST_F(UserSpaceQueryTest, PageTemplatesTakeTheirNumbersInOrder) {
  struct Case {
    const char* pattern;
    std::vector<uint64_t> values;
    const char* expected;
  } const kCases[] = {
      {"https://h/console_game/#!/%I64u/newMod/?nonav=true",
       {0},
       "https://h/console_game/#!/0/newMod/?nonav=true"},
      {"/g/%I64u/d/%I64u", {7, 9}, "/g/7/d/9"},
      {"/g/%I64u/%d/%s",
       {18446744073709551615ull},
       "/g/18446744073709551615/%d/%s"},
      {"no placeholders", {7, 9}, "no placeholders"},
      {"%I64u%I64u%I64u", {1, 2}, "12%I64u"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(FormatI64uTemplate(c.pattern, c.values), c.expected) << c.pattern;
  }
  // A result may have up to 2047 characters. In the next check 2040 letters and the eight digits
  // of 12345678 make 2048, and the answer is an empty string, not a shortened address.
  EXPECT_EQ(FormatI64uTemplate(std::string(2047, 'a'), {}).size(), 2047u);
  EXPECT_EQ(FormatI64uTemplate(std::string(2040, 'a') + "%I64u", {12345678}),
            "");
  // Only the tail is compared, so the check does not depend on which host the page address is
  // built with.
  EXPECT_NE(pimpl_->FormatSpaceWorkPageUrl(0).find("/console_game/#!/0/newMod/"
                                                   "?nonav=true"),
            std::string::npos);
  pimpl_->SetSpaceWorkDetailPageUrl("https://p/%I64u/w/%I64u");
  // The game id fills the first placeholder and the work id the second; a template with them the
  // other way round would give wrong links.
  EXPECT_EQ(pimpl_->FormatSpaceWorkDetailPageUrl(7, 9), "https://p/7/w/9");
}

// A page holds at most 30 positions and the last is cut to what is still wanted: 95 is three pages
// of 30 and one of 5.
TEST_F(UserSpaceQueryTest, PositionsZeroToNinetyFiveGoOutInPagesOfThirty) {
  SeedRange(1, 120);
  ASSERT_EQ(Query({}, 0, 95), kSuccess);
  outside_.RunPosted();
  EXPECT_EQ(Pages<QuerySpaceWorkRequest>("QuerySpaceWork"),
            (PageList{{0, 30}, {30, 30}, {60, 30}, {90, 5}}));
  const auto* event = outside_.Last<QueryEvent>();
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->result, kSuccess);
  // The total is the service's count of matches, 120, and is not limited by the 95 works asked
  // for.
  EXPECT_EQ(event->total_available_works, 120);
  EXPECT_EQ(event->spacework_descriptors.size(), 95u);
  // Every request carries the query's own fields and a stamp of its own.
  std::set<std::string> guids;
  for (const auto& r : Sent<QuerySpaceWorkRequest>("QuerySpaceWork")) {
    EXPECT_EQ(r.game_id(), kGame);
    EXPECT_TRUE(r.has_order());
    EXPECT_EQ(r.order(), SPACE_WORK_ORDER_BY_SCORE);
    EXPECT_EQ(r.stamp().credential().userid(), kPlayer);
    EXPECT_EQ(r.stamp().credential().userid_type(), 2);
    guids.insert(r.stamp().session_id().guid());
  }
  // The set drops duplicates, so four entries for four requests mean that no two pages shared a
  // guid.
  EXPECT_EQ(guids.size(), 4u);
}

// The second page asks for 30 and gets the remaining 10. Fewer ids than asked for mean the end of
// the list, so the pages at 60 and 90 are not requested.
TEST_F(UserSpaceQueryTest, AShortPageEndsTheQuery) {
  SeedRange(1, 40);
  ASSERT_EQ(Query({}, 0, 95), kSuccess);
  outside_.RunPosted();
  EXPECT_EQ(Pages<QuerySpaceWorkRequest>("QuerySpaceWork"),
            (PageList{{0, 30}, {30, 30}}));
  EXPECT_EQ(outside_.Last<QueryEvent>()->spacework_descriptors.size(), 40u);
}

// The end of the range is held at 4294967296, one past the largest 32-bit position. From
// 4294967290 that leaves 6 positions of the 100 wanted. A 32-bit sum would wrap to 94, below the
// start of the range.
TEST_F(UserSpaceQueryTest, TheRangeEndsAtTheTopOfThirtyTwoBits) {
  ASSERT_EQ(Query({}, 4294967290u, 100), kSuccess);
  outside_.RunPosted();
  EXPECT_EQ(Pages<QuerySpaceWorkRequest>("QuerySpaceWork"),
            (PageList{{4294967290u, 6}}));
  // The end is exclusive and needs more than 32 bits: 4294967295 plus 1 reaches the cap exactly,
  // and plus 2 is held at it.
  EXPECT_EQ(QueryRangeEnd(0, 45), 45u);
  EXPECT_EQ(QueryRangeEnd(4294967295u, 1), 4294967296u);
  EXPECT_EQ(QueryRangeEnd(4294967295u, 2), 4294967296u);
}

// Each case spoils one argument of an otherwise acceptable query. Unlike an offline refusal, these
// leave a QoS record, written during the call and carrying the same code the caller gets.
TEST_F(UserSpaceQueryTest, RefusedQueriesReportTheirRecordAndFireNothing) {
  struct Case {
    const char* name;
    uint64_t velk_id;
    uint64_t game_id;
    uint32_t max_works;
    VelkResult answer;
  } const kCases[] = {
      {"no works wanted", kPlayer, kGame, 0, kErrorInvalidParam},
      {"no player", 0, kGame, 10, kErrorUserSpaceIDorUserdataPathInvalid},
      {"no game", kPlayer, 0, 10, kErrorUserSpaceIDorUserdataPathInvalid},
  };
  for (const Case& c : kCases) {
    UserSpaceRequiredDatas datas = Datas();
    datas.velk_id = c.velk_id;
    datas.game_id = c.game_id;
    EXPECT_EQ(
        pimpl_->AsyncQuerySpaceWorks(datas, {}, 3, c.max_works, {}, {}, {}),
        c.answer)
        << c.name;
    const qos::QosRecord record = outside_.Qos().back();
    EXPECT_EQ(record.qos_id, 10391) << c.name;
    EXPECT_EQ(record.int_values[0], 2) << c.name;  // failure
    EXPECT_EQ(record.int_values[1], c.answer) << c.name;
    EXPECT_EQ(record.int_values[7], 3) << c.name;  // a query
  }
  EXPECT_EQ(outside_.RunPosted(), 0u);
  EXPECT_EQ(outside_.EventCount(), 0u);
  EXPECT_TRUE(backend_->Calls().empty());
}

// The first id page already brings the total, so paging stops there and no items are fetched.
// Without the option the 70 works would take three id pages, with 30, 30 and 10 ids.
TEST_F(UserSpaceQueryTest, TotalOnlyMakesOneCallAndNoDescriptors) {
  SeedRange(1, 70);
  VelkQueryWorkFileOptions options;
  options.query_total_only = true;
  ASSERT_EQ(Query({}, 0, 100, options), kSuccess);
  outside_.RunPosted();
  EXPECT_EQ(CallCount("QuerySpaceWork"), 1u);
  EXPECT_EQ(CallCount("QueryItems"), 0u);
  const auto* event = outside_.Last<QueryEvent>();
  EXPECT_EQ(event->result, kSuccess);
  EXPECT_EQ(event->total_available_works, 70);
  EXPECT_EQ(event->spacework_descriptors.size(), 0u);
}

// Nothing is seeded, so the first page comes back empty. That ends the query like any short page
// and is not treated as an error.
TEST_F(UserSpaceQueryTest, NoMatchIsASuccessWithNothing) {
  ASSERT_EQ(Query({}, 0, 10), kSuccess);
  outside_.RunPosted();
  const auto* event = outside_.Last<QueryEvent>();
  EXPECT_EQ(event->result, kSuccess);
  EXPECT_EQ(event->total_available_works, 0);
  EXPECT_EQ(event->spacework_descriptors.size(), 0u);
}

TEST_F(UserSpaceQueryTest, DescriptorsCarryWhatTheOptionsAskFor) {
  SpaceWorkItem plain = Work(9, "nine");
  // Work() has already put kCreator in the list, so this work has two creators, and the uploader
  // ids must keep their order.
  plain.add_creator_velk_ids(kPlayer);
  Seed(plain);
  SpaceWorkItem bare = Work(10, "ten");
  // A work without its detail message must still give a descriptor, with an empty description even
  // when one is asked for.
  bare.clear_detail();
  Seed(bare);
  pimpl_->SetSpaceWorkDetailPageUrl("https://p/%I64u/w/%I64u");
  VelkQueryWorkFileOptions all;
  all.with_url = all.with_description = all.with_preview_url =
      all.with_uploader_ids = true;
  struct Case {
    const char* name;
    VelkQueryWorkFileOptions options;
  } const kCases[] = {{"nothing extra", {}}, {"everything", all}};
  for (const Case& c : kCases) {
    ASSERT_EQ(Query({}, 0, 10, c.options), kSuccess);
    outside_.RunPosted();
    const auto& d = outside_.Last<QueryEvent>()->spacework_descriptors;
    ASSERT_EQ(d.size(), 2u) << c.name;
    // The two cases set all four options or none, so this one flag stands for each of them. The
    // name is filled in both cases.
    const bool on = c.options.with_url;
    EXPECT_STREQ(d.Item(0).name.c_str(), "nine") << c.name;
    EXPECT_STREQ(d.Item(0).detail_url.c_str(), on ? "https://p/4201/w/9" : "");
    EXPECT_STREQ(d.Item(0).description.c_str(), on ? "about nine" : "");
    EXPECT_STREQ(d.Item(0).preview_url.c_str(),
                 on ? "https://cdn.test/9.png" : "");
    EXPECT_EQ(IdList(d.Item(0).uploader_ids),
              (on ? std::vector<uint64_t>{kCreator, kPlayer}
                  : std::vector<uint64_t>{}));
    // No detail, no description.
    EXPECT_STREQ(d.Item(1).description.c_str(), "") << c.name;
  }
}

// The service picks the ids by its current data, but the helper then tests each item's type as its
// cache holds it. Work 1 matches at the service and is dropped here because it was cached as a
// mod.
TEST_F(UserSpaceQueryTest, TypesFilterTheCachedItems) {
  Seed(Work(1, "was a mod", SPACE_WORK_TYPE_MOD));
  Seed(Work(2, "shot", SPACE_WORK_TYPE_SCREEN_SHOT));
  // Asks for every type, so that both works are in the cache before work 1 changes.
  ASSERT_EQ(Query({}, 0, 10), kSuccess);
  outside_.RunPosted();
  // The service now files work 1 as a screenshot; the cache still says mod.
  Seed(Work(1, "was a mod", SPACE_WORK_TYPE_SCREEN_SHOT));
  VelkSpaceWorkFilter screenshots;
  screenshots.type.push_back(kVelkSpaceWorkTypeScreenshot);
  ASSERT_EQ(Query(screenshots, 0, 10), kSuccess);
  outside_.RunPosted();
  const auto* event = outside_.Last<QueryEvent>();
  // The total stays at the service's 2 although one descriptor was filtered out, so the two
  // numbers need not agree.
  EXPECT_EQ(event->total_available_works, 2);
  EXPECT_EQ(DescriptorIds(event->spacework_descriptors),
            std::vector<uint64_t>{2});
}

// The 70 works make pages of 30, 30 and 10, and each case breaks the second. The event then
// reports a failure but still hands over the 30 descriptors of the first page, and no third page
// is requested.
TEST_F(UserSpaceQueryTest, AFailedPageKeepsTheDescriptorsBeforeIt) {
  SeedRange(1, 70);
  struct Case {
    const char* name;
    std::function<void()> arrange;
    size_t id_calls;
  } const kCases[] = {
      // The failed attempts never reach the service's record.
      {"second id page gets no reply",
       [&] {
         backend_->FailNextOf("UserSpaceServer.QuerySpaceWork",
                              sandbox::BackendFailure::kStatus502, 3, 1);
       },
       1},
      {"second id page answers a retcode",
       [&] {
         // A retcode is a real answer, so this call is in the service's record and two id calls
         // are counted, against one when the reply is lost.
         backend_->SetUserSpaceAnswer(
             "QuerySpaceWork", {sandbox::UserSpaceReply::kRetcode, 7, 1, 1});
       },
       2},
      // The third page would convert again; the failure stays.
      {"second page's items get no reply",
       [&] {
         backend_->FailNextOf("UserSpaceServer.QueryItems",
                              sandbox::BackendFailure::kStatus502, 3, 1);
       },
       2},
  };
  for (const Case& c : kCases) {
    // A new helper for each case, so that items fetched by an earlier case are not at hand. The
    // last case counts on the first page asking for its items again, as that is the QueryItems
    // call which is let through.
    pimpl_ = std::make_shared<UserSpaceBaseHelper::Pimpl>(outside_.Make());
    backend_->ClearRequests();
    // Calls are counted from this point, so those of earlier cases do not add to this one's.
    const size_t before = CallCount("QuerySpaceWork");
    c.arrange();
    ASSERT_EQ(Query({}, 0, 90), kSuccess);
    outside_.RunPosted();
    const auto* event = outside_.Last<QueryEvent>();
    // All three failures end in the same general code; the service's retcode 7 is not passed on to
    // the event or the record.
    EXPECT_EQ(event->result, kFailure) << c.name;
    EXPECT_EQ(event->spacework_descriptors.size(), 30u) << c.name;
    EXPECT_EQ(CallCount("QuerySpaceWork") - before, c.id_calls) << c.name;
    const qos::QosRecord record = outside_.Qos().back();
    EXPECT_EQ(record.int_values[0], 2) << c.name;
    EXPECT_EQ(record.int_values[1], kFailure) << c.name;
  }
}

TEST_F(UserSpaceQueryTest, QosRecordCarriesTheQueryFieldByField) {
  SeedRange(1, 3);
  // The tick is set before the call and moved before the task runs. The record's 250 is 5250 -
  // 5000, so the time measured includes the wait in the task queue.
  outside_.tick = 5000;
  VelkSpaceWorkFilter filter;
  filter.creator_list.push_back(VelkID(0xABCull));
  filter.creator_list.push_back(VelkID(0x10ull));
  filter.type.push_back(kVelkSpaceWorkTypeMod);
  // A type value without a name here, to show that the record takes the number as given.
  filter.type.push_back(EnumVelkSpaceWorkType{0x1F});
  ASSERT_EQ(pimpl_->AsyncQuerySpaceWorks(Datas(), filter, 0, 10, {}, {}, {}),
            kSuccess);
  outside_.tick = 5250;
  outside_.RunPosted();
  const qos::QosRecord record = outside_.Qos().back();
  EXPECT_EQ(record.qos_id, 10391);
  EXPECT_EQ(record.int_values,
            (std::vector<int32_t>{1, 0, 200, 0, 250, 0, 10, 3, 0, 0, 0, 0, 2}));
  // Lists are written in lower-case hex without leading zeros and joined with "#": the creators
  // 0xABC and 0x10 become abc#10, the types become 0#1f.
  EXPECT_EQ(record.str_values,
            (std::vector<std::string>{"abc#10", "", "", "0#1f", ""}));
}

TEST_F(UserSpaceQueryTest, QosIdListsStopAtOneHundredTwentySevenCharacters) {
  // Sixteen hex digits and a "#": the eighth id would pass 127.
  std::vector<uint64_t> ids(9, 0xFFFFFFFFFFFFFFFFull);
  const std::string text = JoinForQos(ids, "%llx");
  // Seven ids with their "#" take 119 characters and the closing "#" is removed, which leaves 118.
  // The eighth would bring the text to 135, so it is left out whole, not cut.
  EXPECT_EQ(text.size(), 7u * 17u - 1u);
  // A text of exactly 127 characters keeps its last element without "#".
  std::vector<uint64_t> fits(7, 0xFFFFFFFFFFFFFFFFull);
  fits.push_back(0xFFFFFFFFull);  // 7 * 17 + 8 = 127
  EXPECT_EQ(JoinForQos(fits, "%llx").size(), 127u);
}

// Size limits answer 9 and are tested before the rules that answer kErrorInvalidParam. A text of
// 128 bytes is still accepted, 129 is not.
TEST_F(UserSpaceQueryTest, SearchLimitsRefuseBeforeAnythingIsSent) {
  auto tags = [](int n) {
    VelkArray<VelkString> list;
    for (int i = 0; i < n; ++i) list.push_back(VelkString("t"));
    return list;
  };
  struct Case {
    const char* name;
    std::function<void(VelkSpaceWorkSearchFilter*)> fill;
    uint32_t max_works;
    int32_t answer;
  } const kCases[] = {
      {"text of 128 bytes",
       [](auto* f) {
         f->search_text = VelkString(std::string(128, 'a').c_str());
       },
       10, kSuccess},
      {"text of 129 bytes",
       [](auto* f) {
         f->search_text = VelkString(std::string(129, 'a').c_str());
       },
       10, 9},
      {"11 required tags", [&](auto* f) { f->required_tags = tags(11); }, 10,
       9},
      {"11 tags before a match-all without pairs",
       [&](auto* f) {
         f->excluded_tags = tags(11);
         f->match_all_required_metadata = true;
       },
       0, 9},
      {"nothing to search", [](auto*) {}, 10, kErrorInvalidParam},
      {"match-all without required pairs",
       [](auto* f) {
         // The excluded pair keeps the filter from being empty, so the refusal comes from
         // match-all having no required pairs to match.
         f->excluded_metadata.push_back(VelkKeyValue());
         f->match_all_required_metadata = true;
       },
       10, kErrorInvalidParam},
      {"no works wanted", [](auto* f) { f->search_text = VelkString("a"); }, 0,
       kErrorInvalidParam},
  };
  for (const Case& c : kCases) {
    VelkSpaceWorkSearchFilter filter;
    c.fill(&filter);
    EXPECT_EQ(Search(filter, c.max_works), c.answer) << c.name;
    // Only a refusal has its record by now; the accepted search writes its own when its task runs,
    // after the loop. The 5 in the record marks a search, where a query has 3.
    if (c.answer != kSuccess) {
      const qos::QosRecord record = outside_.Qos().back();
      EXPECT_EQ(record.int_values[1], c.answer) << c.name;
      EXPECT_EQ(record.int_values[7], 5) << c.name;
    }
  }
  // Of the seven searches only the 128-byte text was posted, and with no work seeded its first
  // page is empty and ends it.
  EXPECT_EQ(outside_.RunPosted(), 1u);
  EXPECT_EQ(CallCount("QuerySpaceWorkByFuzzy"), 1u);
}

// A text brings the name as its match field, and without a text neither is sent. Tags are left out
// when the filter has none, while the metadata part goes with a text search even without pairs,
// because it carries the match-all flag.
TEST_F(UserSpaceQueryTest, SearchFillsOnlyWhatTheFilterHolds) {
  Seed(Work(1, "abc"));
  VelkSpaceWorkSearchFilter text;
  text.search_text = VelkString("b");
  VelkSpaceWorkSearchFilter tag;
  tag.excluded_tags.push_back(VelkString("old"));
  ASSERT_EQ(Search(text), kSuccess);
  ASSERT_EQ(Search(tag), kSuccess);
  // Runs both searches in the order they were posted, so request 0 and event 0 belong to the text
  // and request 1 to the tag.
  outside_.RunPosted();
  const auto sent = Sent<QuerySpaceWorkByFuzzyRequest>("QuerySpaceWorkByFuzzy");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].text(), "b");
  ASSERT_EQ(sent[0].match_fields_size(), 1);
  EXPECT_EQ(sent[0].match_fields(0), SPACE_WORK_FUZZY_MATCH_FIELD_NAME);
  EXPECT_FALSE(sent[0].has_tags());
  EXPECT_TRUE(sent[0].has_metadatas());
  EXPECT_TRUE(sent[0].metadatas().has_match_all_required_metadatas());
  EXPECT_EQ(sent[0].metadatas().required_metadatas_size(), 0);
  EXPECT_FALSE(sent[1].has_text());
  EXPECT_EQ(sent[1].match_fields_size(), 0);
  ASSERT_TRUE(sent[1].has_tags());
  EXPECT_EQ(sent[1].tags().excluded_tags(0), "old");
  // The text "b" finds the work named "abc", so a match inside the name is enough.
  EXPECT_EQ(DescriptorIds(outside_.At<SearchEvent>(0)->spacework_descriptors),
            std::vector<uint64_t>{1});
}

// With 100 works wanted the third page may still ask for a full 30. It gets the last 5 hits, and
// being short it ends the search before a page at 90.
TEST_F(UserSpaceQueryTest, SearchPagesThroughSixtyFiveHits) {
  for (uint64_t id = 1; id <= 65; ++id)
    Seed(Work(id, "hit " + std::to_string(id)));
  // Does not contain the text, so the total must stay at 65 and not count every work seeded.
  Seed(Work(66, "other"));
  VelkSpaceWorkSearchFilter filter;
  filter.search_text = VelkString("hit");
  ASSERT_EQ(Search(filter, 100), kSuccess);
  outside_.RunPosted();
  EXPECT_EQ(Pages<QuerySpaceWorkByFuzzyRequest>("QuerySpaceWorkByFuzzy"),
            (PageList{{0, 30}, {30, 30}, {60, 30}}));
  const auto* event = outside_.Last<SearchEvent>();
  EXPECT_EQ(event->result, kSuccess);
  EXPECT_EQ(event->total_available_works, 65);
  EXPECT_EQ(event->spacework_descriptors.size(), 65u);
  EXPECT_EQ(outside_.Qos().back().int_values[7], 5);
}

}  // namespace
}  // namespace velk::user_space_test
