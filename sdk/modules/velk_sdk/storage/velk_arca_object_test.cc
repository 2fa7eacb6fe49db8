/*
 * Drives the object handle through a real request path against a store and a signature backend
 * that a rig provides. A test usually puts objects straight into the store, runs an operation on a
 * handle, then checks both the answered code and what reached the store, as recorded requests or
 * stored bytes. Signatures are cached by storage id and path, so tests that inject store failures
 * often call Stat first: the failure then falls on the operation under test with its signatures
 * already at hand. Names are kept distinct between rounds for the same reason.
 */
#include "sdk/modules/velk_sdk/storage/velk_arca_object.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "sdk/modules/velk_sdk/storage/arca_obj_request.h"
#include "sdk/modules/velk_sdk/storage/object_store_test_support.h"
#include "velk/share/proto/cs/user_space_message.pb.h"

namespace velk {
namespace {

using sandbox::ExpiredAnswer;
using sandbox::ObjectStoreFailures;
using sandbox::TicketSwitches;

// Holds one rig and one storage id per test. Since FindSignature looks signatures up by storage
// id, path and kind, not by handle, two tests sharing an id and a name could meet each other's
// cached signatures.
class VelkArcaObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // A fatal assertion here makes gtest skip the test body, so no test runs against a rig that
    // did not start.
    ASSERT_TRUE(rig_.Start(&error)) << error;
    sw_ = testing_store::NextStorageId();
  }

  VelkArcaObject Object(const std::string& name) {
    return VelkArcaObject(rig_.Record(), name, sw_);
  }
  // Takes the full store path, "/StreamFile/..." included, whereas Object() takes the bare name. A
  // missing path is recorded as a failure but does not end the test.
  std::string Stored(const std::string& path) {
    std::string bytes;
    EXPECT_TRUE(rig_.store().Object(sw_, path, &bytes)) << path;
    return bytes;
  }

  // Handles are locals of the test bodies, so they are destroyed, and their operations stopped,
  // before the rig goes away.
  testing_store::ObjectStoreRig rig_;
  uint64_t sw_ = 0;
};

// Plain string functions, so no rig is needed. The cases cover the empty name, a backslash with no
// leading slash, and a name already in normal form, which must not gain a second slash.
TEST(VelkArcaObjectNames, NamesAndPaths) {
  struct Case {
    const char* name;
    const char* normalised;
    const char* path;
  } const kCases[] = {
      {"", "/", "/StreamFile/"},
      {"saves\\auto", "/saves/auto", "/StreamFile/saves/auto"},
      {"/a", "/a", "/StreamFile/a"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(NormalizeObjectName(c.name), c.normalised);
    EXPECT_EQ(MakeStreamFilePath(c.name), c.path);
  }
}

// The handle has done nothing before this Append, so the position 512 in the request can only come
// from asking the store for the object's length.
TEST_F(VelkArcaObjectTest, AppendAsksForTheKnownPosition) {
  rig_.store().PutObject(sw_, "/StreamFile/a", std::string(512, 'x'));
  VelkArcaObject object = Object("a");
  ASSERT_EQ(object.Append("hello", 5), kArcaOk);
  EXPECT_EQ(Stored("/StreamFile/a"), std::string(512, 'x') + "hello");
  bool seen = false;
  for (const auto& r : rig_.store().Requests()) {
    if (r.method != "POST") continue;
    seen = true;
    EXPECT_EQ(r.target,
              "/" + std::to_string(sw_) + "/StreamFile/a?append&position=512");
    EXPECT_EQ(r.content_length, "5");
    EXPECT_FALSE(r.has_expect);
    EXPECT_FALSE(r.authorization.empty());
  }
  // Without this flag the loop would pass without checking anything if no POST had been sent.
  EXPECT_TRUE(seen);
}

TEST_F(VelkArcaObjectTest, OneBatchGetTicketSignsEveryKindOfAPath) {
  VelkArcaObject object = Object("one");
  ASSERT_EQ(object.Append("abc", 3), kArcaOk);  // Stat (404), then POST
  uint64_t size = 0;
  ASSERT_EQ(object.Stat(&size), kArcaOk);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(rig_.TicketCalls(), 1u);
  auto sent = testing::SentRequests<BatchGetTicketRequest>(
      rig_.backend(), "UserSpaceServer.BatchGetTicket");
  ASSERT_EQ(sent.size(), 1u);
  // One call asks for seven signatures. Entry 1 is the POST for this path; entry 6 is a write
  // signature that names no path. That is why the Stat after the Append needs no second call.
  ASSERT_EQ(sent[0].params_size(), 7);
  EXPECT_EQ(sent[0].params(1).method(), "post");
  EXPECT_EQ(sent[0].params(1).path(), "/StreamFile/one");
  EXPECT_EQ(sent[0].params(6).type(), BatchGetTicketRequest::SIGN_TYPE_WRITE);
  EXPECT_FALSE(sent[0].params(6).has_path());
  EXPECT_EQ(sent[0].stamp().credential().userid(), testing_store::kPlayer);
}

TEST_F(VelkArcaObjectTest, ExpiredSignatureIsRenewedOnceAndTheRequestRepeated) {
  const ExpiredAnswer kAnswers[] = {ExpiredAnswer::kXml, ExpiredAnswer::kJson,
                                    ExpiredAnswer::kEmpty403};
  int round = 0;
  for (ExpiredAnswer answer : kAnswers) {
    const std::string name = "exp" + std::to_string(round++);
    rig_.store().PutObject(sw_, "/StreamFile/" + name, "12345");
    VelkArcaObject object = Object(name);
    uint64_t size = 0;
    ASSERT_EQ(object.Stat(&size), kArcaOk);
    // Counted after the first Stat has cached its signatures, so the increase of exactly one below
    // is the renewal alone.
    const size_t calls = rig_.TicketCalls();
    rig_.store().ExpireSignatures(answer);
    // Reset so that the 5 checked below must come from the repeated request and not from the first
    // Stat.
    size = 0;
    EXPECT_EQ(object.Stat(&size), kArcaOk) << name;
    EXPECT_EQ(size, 5u) << name;
    EXPECT_EQ(rig_.TicketCalls(), calls + 1) << name;
  }
}

// With two drops the third attempt succeeds and the object is gone; with three drops every attempt
// is lost and the object stays. Both rounds send exactly three requests, so there is no fourth
// try.
TEST_F(VelkArcaObjectTest, TransportFailuresAreTriedThreeTimes) {
  struct Case {
    int drops;
    int32_t code;
    bool deleted;
  } const kCases[] = {{2, kArcaOk, true}, {3, kArcaDeleteFailed, false}};
  int round = 0;
  for (const Case& c : kCases) {
    const std::string name = "t" + std::to_string(round++);
    rig_.store().PutObject(sw_, "/StreamFile/" + name, "abc");
    VelkArcaObject object = Object(name);
    uint64_t size = 0;
    ASSERT_EQ(object.Stat(&size), kArcaOk);  // signatures cached
    // Drops the Stat from the record, so the count of three covers the Delete only.
    rig_.store().ClearRequests();
    ObjectStoreFailures failures;
    failures.drop_connection = c.drops;
    rig_.store().SetFailures(failures);
    EXPECT_EQ(object.Delete(), c.code) << c.drops;
    EXPECT_EQ(rig_.store().Requests().size(), 3u) << c.drops;
    std::string left;
    EXPECT_EQ(rig_.store().Object(sw_, "/StreamFile/" + name, &left),
              !c.deleted);
  }
}

// A test sees a request recorded before the store reaches its stall, and
// may release at once: the request must not then wait for a release that
// never comes.
TEST_F(VelkArcaObjectTest, AStallReleasedBeforeItsRequestHoldsNothing) {
  rig_.store().PutObject(sw_, "/StreamFile/held", "abc");
  VelkArcaObject object = Object("held");
  uint64_t size = 0;
  ASSERT_EQ(object.Stat(&size), kArcaOk);  // signatures cached
  ObjectStoreFailures stall;
  // Only one request is to stall. A repeated attempt would therefore be served normally, so the
  // failure code expected below also shows that Stat does not retry after a 503.
  stall.stall = 1;
  rig_.store().SetFailures(stall);
  rig_.store().ReleaseStalls();
  // Answered as a released stall (503), not held and then served.
  EXPECT_EQ(object.Stat(&size), kArcaHeadFailed);
  EXPECT_EQ(object.Stat(&size), kArcaOk);  // the stall is used up
}

// Each case spoils the signature answer in one way and expects Stat to pass on the matching code.
// The switches count entries from 0.
TEST_F(VelkArcaObjectTest, SignatureFailuresAnswerTheirCodes) {
  struct Case {
    const char* what;
    std::function<void(testing_store::ObjectStoreRig&)> bend;
    int32_t code;
  } const kCases[] = {
      {"call fails",
       [](auto& r) {
         // Three failures in a row leave a call that is tried up to three times without a good
         // answer.
         r.backend().FailNextOf("UserSpaceServer.BatchGetTicket",
                                sandbox::BackendFailure::kStatus502, 3);
       },
       kArcaTicketCallFailed},
      {"retcode",
       [](auto& r) {
         TicketSwitches s;
         s.retcode = 7;
         r.store().SetTicketSwitches(s);
       },
       kArcaTicketRetcode},
      {"entry retcode",
       [](auto& r) {
         TicketSwitches s;
         // The answer as a whole succeeds and only its third entry fails, yet the code is the same
         // as for a failed answer.
         s.entry_retcode_at = 2;
         r.store().SetTicketSwitches(s);
       },
       kArcaTicketRetcode},
      {"empty sign",
       [](auto& r) {
         TicketSwitches s;
         s.empty_sign_at = 0;
         r.store().SetTicketSwitches(s);
       },
       kArcaTicketEmptySign},
      {"empty url",
       [](auto& r) {
         TicketSwitches s;
         s.empty_url_at = 1;
         r.store().SetTicketSwitches(s);
       },
       kArcaTicketEmptyUrl},
      {"one entry short",
       [](auto& r) {
         TicketSwitches s;
         // Six entries come back for the seven asked for.
         s.drop_last = true;
         r.store().SetTicketSwitches(s);
       },
       kArcaTicketCountMismatch},
      {"seg 0",
       [](auto& r) {
         TicketSwitches s;
         s.bad_seg_at = 3;
         // Together with the next case this marks both edges of the accepted range, 1 to 7.
         s.bad_seg = 0;
         r.store().SetTicketSwitches(s);
       },
       kArcaTicketBadSeg},
      {"seg 8",
       [](auto& r) {
         TicketSwitches s;
         s.bad_seg_at = 3;
         s.bad_seg = 8;
         r.store().SetTicketSwitches(s);
       },
       kArcaTicketBadSeg},
      {"head signed as get: none for head",
       [](auto& r) {
         TicketSwitches s;
         s.bad_seg_at = 2;  // the head entry claims seg 1
         // 1 lies within the range, so the entry is not refused as a bad seg. It counts as kind 1,
         // and the later search for a head signature finds none.
         s.bad_seg = 1;
         r.store().SetTicketSwitches(s);
       },
       kArcaTicketMissing},
  };
  int round = 0;
  for (const Case& c : kCases) {
    c.bend(rig_);
    // A new name each round forces a new signature call; a path with cached signatures would never
    // meet the bent answer.
    VelkArcaObject object = Object("sig" + std::to_string(round++));
    uint64_t size = 0;
    EXPECT_EQ(object.Stat(&size), c.code) << c.what;
    rig_.store().SetTicketSwitches({});
  }
}

// Entries are cached in order up to the first bad one, although the operation as a whole fails.
// Index 4 carries kind 5, so kinds 1 to 4 are found afterwards and kind 5 is not.
TEST_F(VelkArcaObjectTest, EntriesBeforeABadOneStayCached) {
  TicketSwitches s;
  s.empty_url_at = 4;  // the fifth of seven
  rig_.store().SetTicketSwitches(s);
  VelkArcaObject object = Object("partial");
  uint64_t size = 0;
  EXPECT_EQ(object.Stat(&size), kArcaTicketEmptyUrl);
  std::string sign, url;
  for (uint32_t kind = 1; kind <= 4; ++kind) {
    EXPECT_TRUE(FindSignature(sw_, "/StreamFile/partial", kind, &sign, &url))
        << kind;
  }
  EXPECT_FALSE(FindSignature(sw_, "/StreamFile/partial", 5, &sign, &url));
}

TEST_F(VelkArcaObjectTest, ReadsByRange) {
  std::string content(1000, '\0');
  // Steps of 7 repeat only after 256 bytes, so a read from a slightly wrong offset yields
  // different bytes. Index 37, for example, gives 259, which is stored as 3.
  for (size_t i = 0; i < content.size(); ++i) content[i] = char(i * 7);
  rig_.store().PutObject(sw_, "/StreamFile/r", content);
  VelkArcaObject object = Object("r");
  struct Case {
    uint64_t offset;
    uint64_t length;
    int32_t code;
    uint64_t read;
  } const kCases[] = {
      {950, 100, kArcaOk, 50},
      {0, 10, kArcaOk, 10},
      {1000, 10, kArcaOffsetBeyondEnd, 0},
      {0, 0, kArcaReadZeroLength, 0},
  };
  for (const Case& c : kCases) {
    // At least one byte, because data() of an empty vector may be null and the zero-length case is
    // meant to test the length alone.
    std::vector<char> buffer(std::max<uint64_t>(c.length, 1));
    uint64_t read = 0;
    EXPECT_EQ(object.Read(c.offset, c.length, buffer.data(), &read), c.code)
        << c.offset;
    EXPECT_EQ(read, c.read) << c.offset;
    if (c.code == kArcaOk) {
      EXPECT_EQ(std::string(buffer.data(), read),
                content.substr(c.offset, read));
    }
  }
  bool ranged = false;
  for (const auto& r : rig_.store().Requests()) {
    // 950 plus 100 would run to 1050, but the object ends at 1000. The request is cut to the last
    // byte, 999 inclusive, which gives the 50 bytes expected above.
    ranged |= r.range == "bytes=950-999";
  }
  EXPECT_TRUE(ranged);
}

TEST_F(VelkArcaObjectTest, MissingObjectsAndConflicts) {
  VelkArcaObject missing = Object("missing");
  uint64_t size = 0;
  EXPECT_EQ(missing.Stat(&size), kArcaNotFound);
  char buffer[4];
  uint64_t read = 0;
  EXPECT_EQ(missing.Read(0, 4, buffer, &read), kArcaNotFound);
  // The object is missing too, so the answer shows that the absent output is reported ahead of the
  // 404.
  EXPECT_EQ(missing.Stat(nullptr), kArcaMissingOutput);

  VelkArcaObject object = Object("conflict");
  ASSERT_EQ(object.Append("ab", 2), kArcaOk);
  // Someone else appended meanwhile: the known position is behind.
  rig_.store().PutObject(sw_, "/StreamFile/conflict", "abcd");
  // The handle still believes the length is 2 while the store holds 4 bytes. It sends its own
  // position without asking again, so the store refuses and nothing is written.
  EXPECT_EQ(object.Append("zz", 2), kArcaAppendConflict);
  EXPECT_EQ(object.GetLastError(), "PositionNotEqualToLength");
  EXPECT_EQ(Stored("/StreamFile/conflict"), "abcd");
}

// The refused copy comes first because the successful one removes the source.
TEST_F(VelkArcaObjectTest, CopyMovesUnlessTheTargetExists) {
  rig_.store().PutObject(sw_, "/StreamFile/src", "data");
  rig_.store().PutObject(sw_, "/StreamFile/taken", "other");
  VelkArcaObject object = Object("src");
  EXPECT_EQ(object.Copy("taken"), kArcaTargetExists);
  EXPECT_EQ(Stored("/StreamFile/taken"), "other");
  EXPECT_EQ(Stored("/StreamFile/src"), "data");
  EXPECT_EQ(object.Copy("dst"), kArcaOk);
  EXPECT_EQ(Stored("/StreamFile/dst"), "data");
  std::string gone;
  EXPECT_FALSE(rig_.store().Object(sw_, "/StreamFile/src", &gone));
  EXPECT_EQ(object.GetName(), "/src");
}

TEST_F(VelkArcaObjectTest, StoppedHandleAnswers19WithoutTraffic) {
  rig_.store().PutObject(sw_, "/StreamFile/s", "abc");
  VelkArcaObject object = Object("s");
  // Starts at a value that is no valid state, so the 0 below proves that the call wrote it.
  uint32_t state = 9;
  ASSERT_EQ(object.TakeOperationState(&state), kArcaOk);
  EXPECT_EQ(state, 0u);
  rig_.store().ClearRequests();
  uint64_t size = 0;
  std::vector<VelkArcaObject> entries;
  EXPECT_EQ(object.Stat(&size), kArcaStopped);
  EXPECT_EQ(object.Append("x", 1), kArcaStopped);
  EXPECT_EQ(object.Delete(), kArcaStopped);
  EXPECT_EQ(object.List(&entries), kArcaStopped);
  EXPECT_TRUE(rig_.store().Requests().empty());
  EXPECT_EQ(object.GetName(), "/s");
  // Even on a stopped handle a null output gets its own code, not 19.
  EXPECT_EQ(object.TakeOperationState(nullptr), kArcaMissingOutput);
}

// Moving leaves the old handle without an implementation: operations answer 1 and the getters give
// empty values, while the new handle carries the name on.
TEST_F(VelkArcaObjectTest, MovedFromHandleAnswers1) {
  VelkArcaObject object = Object("m");
  VelkArcaObject taken = std::move(object);
  uint64_t size = 0;
  uint32_t state = 0;
  EXPECT_EQ(object.Stat(&size), kArcaNoImplementation);
  EXPECT_EQ(object.Delete(), kArcaNoImplementation);
  EXPECT_EQ(object.TakeOperationState(&state), kArcaNoImplementation);
  EXPECT_EQ(object.GetName(), "");
  EXPECT_FALSE(object.GetStateFlag());
  EXPECT_EQ(taken.GetName(), "/m");
}

TEST_F(VelkArcaObjectTest, ListsOneLevelPageByPage) {
  for (const char* path :
       {"/StreamFile/a", "/StreamFile/b", "/StreamFile/c", "/StreamFile/dir/x",
        "/StreamFile/dir/y", "/StreamFile/e"}) {
    rig_.store().PutObject(sw_, path, "1");
  }
  // Five entries at two per page make three pages: a and b, c and dir, then e. The two objects
  // under dir fold into one folder entry.
  rig_.store().SetPageSize(2);
  VelkArcaObject root = Object("");
  std::vector<VelkArcaObject> entries;
  ASSERT_EQ(root.List(&entries), kArcaOk);
  std::vector<std::string> names;
  for (const auto& e : entries) {
    names.push_back(e.GetName() + (e.GetStateFlag() ? "/" : ""));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"/a", "/b", "/c", "/dir/", "/e"}));
  int pages = 0;
  bool contexted = false;
  for (const auto& r : rig_.store().Requests()) {
    if (r.target.find("op=list") == std::string::npos) continue;
    ++pages;
    contexted |= r.target.find("context=2") != std::string::npos;
    // The root's own name is "/", so joining it carelessly to a path would show up here as a
    // double slash.
    EXPECT_EQ(r.target.find("//"), std::string::npos) << r.target;
  }
  EXPECT_EQ(pages, 3);
  EXPECT_TRUE(contexted);

  std::vector<VelkArcaObject> inner;
  auto dir = std::find_if(entries.begin(), entries.end(),
                          [](const auto& e) { return e.GetStateFlag(); });
  // Must be fatal, since the next line dereferences the iterator.
  ASSERT_NE(dir, entries.end());
  ASSERT_EQ(dir->List(&inner), kArcaOk);
  ASSERT_EQ(inner.size(), 2u);
  // A listed entry is a working handle, and its children carry the whole name from the root, not
  // just "x".
  EXPECT_EQ(inner[0].GetName(), "/dir/x");
}

// A listing has to give up both when the store keeps handing back the same context and when empty
// pages never report the end; otherwise List would loop for ever.
TEST_F(VelkArcaObjectTest, ListingThatNeverEndsFails) {
  rig_.store().PutObject(sw_, "/StreamFile/a", "1");
  struct Case {
    const char* what;
    bool endless;
    bool empty;
  } const kCases[] = {{"context repeats", true, false},
                      {"empty pages not over", false, true}};
  for (const Case& c : kCases) {
    ObjectStoreFailures f;
    f.endless_listing = c.endless;
    f.empty_pages = c.empty;
    rig_.store().SetFailures(f);
    std::vector<VelkArcaObject> entries;
    EXPECT_EQ(Object("").List(&entries), kArcaListFailed) << c.what;
  }
  std::vector<VelkArcaObject> entries;
  // The empty-page failure is still set, so this code shows that the null list is caught before
  // the listing result matters.
  EXPECT_EQ(Object("").List(nullptr), kArcaNoList);
}

}  // namespace
}  // namespace velk
