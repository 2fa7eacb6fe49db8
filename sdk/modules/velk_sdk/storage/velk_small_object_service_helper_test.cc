/*
 * Drives the small-object helper against a test backend and store, and checks the events, the
 * local files and the number of requests sent. Apart from the first test, which takes the shared
 * instance, each test gets its own helper from the fixture, with a settable clock and a file copy
 * that can be made to fail. Seed puts objects into the store and WriteLocal puts files into the
 * local folder. Query and Download then make one asynchronous call and block until its event
 * arrives. The clock moves only when a test adds to now_, so the age of the signature list is
 * exact.
 */
#include "sdk/modules/velk_sdk/storage/velk_small_object_service_helper.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "sdk/common/common_info.h"
#include "sdk/common/string_util.h"
#include "sdk/modules/velk_sdk/storage/object_store_test_support.h"
#include "velk/share/proto/cs/simple_object_message.pb.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using testing_store::StoreEvents;

// A failed lookup answers 24001 and leaves the caller's string as it was. The null pointer is
// refused ahead of that lookup, since the same index would otherwise answer 24001 again. An empty
// index list is refused in the call itself.
TEST(VelkSmallObjectServiceHelperTest, BeforeStartUpNothingIsThere) {
  CommonInfo::Instance().SetWStringValue(common_info_key::kUserDataPath, u"");
  VelkSmallObjectServiceHelper& helper =
      VelkSmallObjectServiceHelper::Instance();
  VelkString content("kept");
  EXPECT_EQ(helper.GetObjectContent(1, &content), 24001);
  EXPECT_STREQ(content.c_str(), "kept");
  EXPECT_EQ(helper.GetObjectContent(1, nullptr), kErrorInvalidParam);
  EXPECT_EQ(helper.AsyncDownloadObjects(VelkArray<uint32_t>(), "u"),
            kErrorInvalidParam);
  helper.Finalize();
  EXPECT_EQ(&helper, &VelkSmallObjectServiceHelper::Instance());
}

// Must not be 0: with that branch id a query answers 24009 and sends no signature request.
constexpr uint64_t kBranch = 31;

class SmallObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(rig_.Start(&error)) << error;
    // The process id and the test's name keep test processes that run side by side out of each
    // other's folders.
    udp_ = fs::temp_directory_path() /
           ("velk_small_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(udp_);
    CommonInfo& info = CommonInfo::Instance();
    info.SetWStringValue(common_info_key::kUserDataPath,
                         Utf8ToWide(udp_.string()));
    info.SetLongValue(common_info_key::kSelfBranchId, kBranch);
    SmallObjectServiceOptions options;
    options.now_seconds = [this] { return now_.load(); };
    options.copy_file = [this](const fs::path& from, const fs::path& to,
                               std::error_code* e) {
      // Only the step that puts slot 2's download in place fails. Copies to or from the "_back"
      // file still work, so the old object can be restored.
      if (fail_copy_onto_object_ && from == Local(2, "_dl") && to == Local(2)) {
        *e = std::make_error_code(std::errc::io_error);
        return false;
      }
      return fs::copy_file(from, to, fs::copy_options::overwrite_existing, *e);
    };
    helper_ = std::make_unique<VelkSmallObjectServiceHelper>(options);
  }
  void TearDown() override {
    // The helper goes first: its options hold lambdas that use this fixture, and its files lie in
    // the folder removed below. The branch id is reset because CommonInfo is shared by the whole
    // process.
    helper_.reset();
    CommonInfo::Instance().SetLongValue(common_info_key::kSelfBranchId, 0);
    std::error_code ignored;
    fs::remove_all(udp_, ignored);
  }

  // The object itself has no suffix; "_dl" is its download before it is put in place, and "_back"
  // the old object during a replace. Local(4, "_dl") is small_obj/4_dl under the test's folder.
  fs::path Local(uint32_t slot, const char* suffix = "") const {
    return udp_ / "small_obj" / (std::to_string(slot) + suffix);
  }
  void WriteLocal(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // A missing file reads as an empty string, so a test of an empty object has to ask fs::exists as
  // well.
  static std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  size_t SignatureCalls() const {
    size_t n = 0;
    for (const auto& call : rig_.backend().Calls()) {
      n += call.method == "SimpleObjectService.FetchArcaReadSignature";
    }
    return n;
  }
  size_t StoreReads() const {
    size_t n = 0;
    for (const auto& r : rig_.store().Requests()) {
      // Searching from position 0 backwards can match only at the start, so this is a prefix test.
      n += r.target.rfind("/small/", 0) == 0;
    }
    return n;
  }
  StoreEvents::Entry Query() {
    // Counted before the call, because the event may arrive before the call returns. The entry
    // returned is the newest one, so no other call may finish in the meantime.
    const size_t before = events_.entries.size();
    EXPECT_EQ(helper_->AsyncQueryObjectState("q"), kSuccess);
    EXPECT_TRUE(events_.WaitFor(before + 1));
    return events_.entries.back();
  }
  StoreEvents::Entry Download(std::vector<uint32_t> slots) {
    VelkArray<uint32_t> indexes;
    for (uint32_t s : slots) indexes.push_back(s);
    const size_t before = events_.entries.size();
    EXPECT_EQ(helper_->AsyncDownloadObjects(indexes, "d"), kSuccess);
    EXPECT_TRUE(events_.WaitFor(before + 1));
    return events_.entries.back();
  }
  void Seed(uint32_t slot, const std::string& bytes) {
    rig_.store().SeedSmallObject(testing_store::kGame, kBranch, slot, bytes);
  }

  // Mutable so that the const counters can use the rig's accessors. Declared first, so it outlives
  // the events and the helper.
  mutable testing_store::ObjectStoreRig rig_;
  fs::path udp_;
  std::atomic<uint32_t> now_{1700000000};
  std::atomic<bool> fail_copy_onto_object_{false};
  StoreEvents events_;
  std::unique_ptr<VelkSmallObjectServiceHelper> helper_;
};

// The signatures are asked for 600 s. A list 10 s old is used again, while one 490 s old is
// fetched anew although 110 s remain, so a transfer does not start on signatures about to lapse.
TEST_F(SmallObjectTest, ListIsKeptUntilItNearlyExpires) {
  Seed(1, "one");
  EXPECT_EQ(Query().result, kSuccess);
  now_ += 10;
  EXPECT_EQ(Query().result, kSuccess);
  EXPECT_EQ(SignatureCalls(), 1u);
  now_ += 480;  // 490 s after the refresh
  EXPECT_EQ(Query().result, kSuccess);
  EXPECT_EQ(SignatureCalls(), 2u);
  auto sent = testing::SentRequests<FetchArcaReadSignatureRequest>(
      rig_.backend(), "SimpleObjectService.FetchArcaReadSignature");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].branch_id_size(), 1);
  EXPECT_EQ(sent[0].branch_id(0), kBranch);
  EXPECT_EQ(sent[0].validity_sec(), 600u);
}

// State 1 is no local copy, 2 a download under way, 3 a copy that differs and 4 a current one.
// Slot 3 shows that an empty file is current when the object is empty. Slot 5 has no local copy
// either, so a running download takes precedence over state 1.
TEST_F(SmallObjectTest, StatesOfTheLocalCopies) {
  Seed(1, "missing locally");
  Seed(2, "new content");
  Seed(3, "");
  Seed(4, "current");
  Seed(5, "being fetched");
  WriteLocal(Local(2), "old content");
  WriteLocal(Local(3), "");
  WriteLocal(Local(4), "current");
  // Slot 5's download waits in the store while the state is asked.
  sandbox::ObjectStoreFailures stall;
  stall.stall = 1;
  rig_.store().SetFailures(stall);
  VelkArray<uint32_t> five;
  five.push_back(5);
  ASSERT_EQ(helper_->AsyncDownloadObjects(five, "d"), kSuccess);
  // A bound, not a delay: a sanitizer build on a loaded machine may take
  // seconds to reach the store.
  for (int i = 0; i < 6000 && StoreReads() == 0; ++i) {
    // 6000 turns of 5 ms give the download at least 30 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_NE(StoreReads(), 0u) << "the download never reached the store";
  auto states = Query();
  EXPECT_EQ(states.result, kSuccess);
  EXPECT_EQ(states.pairs, (std::vector<std::pair<int32_t, int32_t>>{
                              {1, 1}, {2, 3}, {3, 4}, {4, 4}, {5, 2}}));
  rig_.store().ReleaseStalls();
  // The query's event and the download's make two. Waiting for both keeps the fixture alive until
  // the transfer has ended.
  ASSERT_TRUE(events_.WaitFor(2));
}

TEST_F(SmallObjectTest, Md5sCompareWithoutRegardToCase) {
  Seed(1, "same");
  WriteLocal(Local(1), "same");
  sandbox::ReadSignatureSwitches upper;
  upper.upper_case_md5 = true;
  rig_.store().SetReadSignatureSwitches(upper);
  EXPECT_EQ(Query().pairs, (std::vector<std::pair<int32_t, int32_t>>{{1, 4}}));
  auto done = Download({1});
  EXPECT_EQ(done.result, kSuccess);
  EXPECT_EQ(StoreReads(), 0u);
}

TEST_F(SmallObjectTest, SignatureFailuresAnswerTheirCodes) {
  Seed(1, "x");
  CommonInfo::Instance().SetLongValue(common_info_key::kSelfBranchId, 0);
  auto e = Query();
  EXPECT_EQ(e.result, 24009);
  EXPECT_TRUE(e.pairs.empty());
  EXPECT_EQ(SignatureCalls(), 0u);
  CommonInfo::Instance().SetLongValue(common_info_key::kSelfBranchId, kBranch);
  // The failure did not hold the next call back.
  now_ += 10;
  EXPECT_EQ(Query().result, kSuccess);

  sandbox::ReadSignatureSwitches two;
  two.two_sets = true;
  rig_.store().SetReadSignatureSwitches(two);
  // The list fetched above is now 500 s old, past the age at which it is kept, so this query has
  // to fetch and meets the two sets.
  now_ += 500;
  e = Query();
  EXPECT_EQ(e.result, 24008);
  EXPECT_TRUE(e.pairs.empty());
  rig_.store().SetReadSignatureSwitches({});
  // The next call fetches again at once, and the list is the branch's.
  now_ += 1;
  EXPECT_EQ(Query().pairs, (std::vector<std::pair<int32_t, int32_t>>{{1, 1}}));

  rig_.backend().FailNextOf("SimpleObjectService.FetchArcaReadSignature",
                            sandbox::BackendFailure::kStatus502, 3);
  // Ages the list again; with a fresh one the download would send no signature request and never
  // meet the 502 answers.
  now_ += 500;
  EXPECT_EQ(Download({1}).result, 24007);
}

TEST_F(SmallObjectTest, DownloadPlacesTheObjectAndLeavesNoHelperFiles) {
  Seed(1, "first object");
  Seed(2, "");
  auto done = Download({1, 2});
  EXPECT_EQ(done.result, kSuccess);
  EXPECT_EQ(done.user_data, "d");
  EXPECT_EQ(done.pairs.size(), 2u);
  EXPECT_EQ(ReadAll(Local(1)), "first object");
  EXPECT_TRUE(fs::exists(Local(2)));
  for (const char* suffix : {"_dl", "_back"}) {
    EXPECT_FALSE(fs::exists(Local(1, suffix))) << suffix;
  }
  VelkString content;
  EXPECT_EQ(helper_->GetObjectContent(1, &content), kSuccess);
  EXPECT_STREQ(content.c_str(), "first object");
  EXPECT_EQ(helper_->GetObjectContent(2, &content), kSuccess);
  // The string still held slot 1's text, so size 0 shows that an empty object replaces the old
  // content.
  EXPECT_EQ(content.size(), 0u);
  EXPECT_EQ(Query().pairs,
            (std::vector<std::pair<int32_t, int32_t>>{{1, 4}, {2, 4}}));
}

// The batch answers kSuccess when each slot succeeded, kFailure when none did and 24006 for a mix.
// A copy that is already current counts as a success, and an index given twice gets two pairs.
TEST_F(SmallObjectTest, BatchResultsSummarise) {
  Seed(1, "current");
  WriteLocal(Local(1), "current");
  Seed(3, "to fetch");
  struct Case {
    std::vector<uint32_t> slots;
    int32_t result;
    std::vector<std::pair<int32_t, int32_t>> pairs;
  } const kCases[] = {
      {{1, 9}, 24006, {{1, 0}, {9, 24001}}},
      {{9}, kFailure, {{9, 24001}}},
      {{1}, kSuccess, {{1, 0}}},
      {{3, 3}, kSuccess, {{3, 0}, {3, 0}}},
  };
  for (const Case& c : kCases) {
    auto done = Download(c.slots);
    EXPECT_EQ(done.result, c.result) << c.slots.size();
    EXPECT_EQ(done.pairs, c.pairs) << c.slots.size();
  }
}

// A "_dl" file that already holds the listed content is put in place without asking the store,
// then removed.
TEST_F(SmallObjectTest, LeftoverDownloadIsPlacedWithoutATransfer) {
  Seed(4, "finished earlier");
  WriteLocal(Local(4, "_dl"), "finished earlier");
  EXPECT_EQ(Download({4}).pairs,
            (std::vector<std::pair<int32_t, int32_t>>{{4, 0}}));
  EXPECT_EQ(StoreReads(), 0u);
  EXPECT_EQ(ReadAll(Local(4)), "finished earlier");
  EXPECT_FALSE(fs::exists(Local(4, "_dl")));
}

TEST_F(SmallObjectTest, FailedReplaceRestoresTheObject) {
  Seed(2, "new");
  WriteLocal(Local(2), "old");
  fail_copy_onto_object_ = true;
  EXPECT_EQ(Download({2}).pairs,
            (std::vector<std::pair<int32_t, int32_t>>{{2, 24005}}));
  EXPECT_EQ(ReadAll(Local(2)), "old");
  EXPECT_EQ(ReadAll(Local(2, "_dl")), "new");  // kept for a later call
  EXPECT_FALSE(fs::exists(Local(2, "_back")));
  fail_copy_onto_object_ = false;
  // Counted after the failed replace, so an equal count below proves the second call used the kept
  // "_dl" file instead of a new transfer.
  const size_t reads = StoreReads();
  EXPECT_EQ(Download({2}).result, kSuccess);
  EXPECT_EQ(StoreReads(), reads);
  EXPECT_EQ(ReadAll(Local(2)), "new");
}

// The query comes first so that the list is already there: the 403 then hits the transfer and not
// the signature request, which would answer for the whole batch.
TEST_F(SmallObjectTest, RefusedTransferAnswers24003) {
  Seed(1, "x");
  EXPECT_EQ(Query().result, kSuccess);  // the signatures are listed now
  rig_.store().ExpireSignatures(sandbox::ExpiredAnswer::kEmpty403);
  EXPECT_EQ(Download({1}).pairs,
            (std::vector<std::pair<int32_t, int32_t>>{{1, 24003}}));
  EXPECT_FALSE(fs::exists(Local(1)));
}

// The call itself still answers kSuccess, so its event must come too, with 24002 for the slot; a
// game waiting for it would otherwise wait forever.
TEST_F(SmallObjectTest, AfterFinalizeEveryBatchStillEnds) {
  Seed(1, "x");
  helper_->Finalize();
  EXPECT_EQ(Download({1}).pairs,
            (std::vector<std::pair<int32_t, int32_t>>{{1, 24002}}));
}

}  // namespace
}  // namespace velk
