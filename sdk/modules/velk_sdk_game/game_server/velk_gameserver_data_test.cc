// The game-server metadata store against the sandbox backend, under a
// server's own ticket: what reaches the backend for each write, read, clear
// and flush, what the cache keeps, and what the game hears.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sdk/common/process_log_reader.h"
#include "sdk/modules/velk_sdk_game/game_server/game_server_test_support.h"
#include "sdk/modules/velk_sdk_game/game_server/velk_gameserver_data_pimpl.h"
#include "sdk/modules/velk_sdk_game/game_server/velk_gameserver_heartbeat_pimpl.h"
#include "sdk/public/velk_game_server_types.h"
#include "velk/share/proto/cs/personal_gamedata_message.pb.h"

namespace velk {
namespace {

using testing::CallsOf;
using testing::GameServerBackend;
using testing::GameServerRig;
using testing::LoggedOnServer;
using testing::LogOnServer;
using velk_event::GetGameServerMetadataResult;
using velk_event::SetGameServerMetadataResult;
using Pimpl = VelkGameServerData::Pimpl;

// The log-on owner and the game id. Bind must be given the same game id the server logged on with,
// and the write event is checked to report it back.
constexpr uint64_t kOwner = 4200;
constexpr uint64_t kGame = 2100;
// Full method names as the sandbox records them. CallsOf filters the recorded requests by these
// strings, so a misspelt one would match no request and make the "nothing was sent" checks pass
// for the wrong reason.
constexpr char kSet[] = "PersonalGamedataServer.SetGameServerDatas";
constexpr char kGet[] = "PersonalGamedataServer.GetGameServerDatas";
constexpr char kGetAll[] = "PersonalGamedataServer.GetGameServerAllDatas";
constexpr char kClear[] = "PersonalGamedataServer.ClearGameServerDatas";

// Copies by length, so the result doesn't depend on a terminating null.
std::string Text(const VelkString& s) {
  return std::string(s.c_str(), s.size());
}

// Keeps the order given, duplicates included. The order matters to the tests where a reserved key
// stops the collection part way through the array.
VelkArray<VelkKeyValue> PairsOf(
    const std::vector<std::pair<std::string, std::string>>& pairs) {
  VelkArray<VelkKeyValue> out;
  for (const auto& [key, value] : pairs) {
    out.push_back(
        VelkKeyValue{VelkString(key.c_str()), VelkString(value.c_str())});
  }
  return out;
}

// The keys of every write the backend took since the last clear, one list
// per write.
std::vector<std::vector<std::string>> WrittenKeys() {
  std::vector<std::vector<std::string>> writes;
  for (const sandbox::DecodedCall& call : CallsOf(kSet)) {
    SetGameServerDatasRequest sent;
    EXPECT_TRUE(sent.ParseFromString(call.body));
    // The list is opened before the pairs are read, so a write that carried no pairs would still
    // show up, as an empty list.
    writes.emplace_back();
    for (const auto& node : sent.key_value_list()) {
      writes.back().push_back(node.common_key());
    }
  }
  return writes;
}

// Logs a new server on for each test and gives it a store with a 60 second flush. The tests read
// events straight after an asynchronous call, so they rely on the rig having finished the posted
// task by the time that call returns.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(GameServerBackend(), nullptr);
    // Clears switches an earlier test may have left set, since the sandbox backend outlives a
    // single fixture.
    GameServerBackend()->SetGameServerSwitches({});
    server_ = LogOnServer(kOwner, kGame);
    ASSERT_NE(server_.id, 0u);
    store_ = MakeStore(60);
    // Comes last, so that the counts in the tests start after the log-on and hold only what the
    // test itself causes.
    GameServerBackend()->ClearRequests();
  }

  // A new store has an empty cache and a flush clock that has not started. Several stores may be
  // bound to the same server; they share its ticket and its backend data but not their caches.
  std::shared_ptr<Pimpl> MakeStore(uint32_t flush_interval) {
    auto store = std::make_shared<Pimpl>(rig_.outside);
    // Bind goes first because it empties the ticket record. In the opposite order the ticket would
    // be wiped and the calls would have none to go under.
    store->Bind(server_.id, kGame, flush_interval);
    store->SetGameServerInfo(server_.ticket);
    return store;
  }
  // Counts the write events (3003) since the rig's events were last cleared.
  size_t SetEvents() {
    return rig_
        .EventsOf<SetGameServerMetadataResult>(
            kVelkEventGameServerSetMetadataResult)
        .size();
  }
  // The newest read event, or null when there is none. Tests that read several times need not
  // clear the earlier events, but must check for null before using the pointer.
  GetGameServerMetadataResult* LastGetEvent() {
    auto events = rig_.EventsOf<GetGameServerMetadataResult>(
        kVelkEventGameServerGetMetadataResult);
    return events.empty() ? nullptr : events.back();
  }
  // Makes the backend fail one call, whichever comes next, so it must stand directly before the
  // call under test. It replaces the whole set of switches, which drops any set earlier.
  void FailNext() {
    sandbox::GameServerSwitches fail;
    fail.fail_next = true;
    GameServerBackend()->SetGameServerSwitches(fail);
  }

  // Declared before store_ and so destroyed after it: the fixture lets go of its store while the
  // rig the store was built from still exists.
  GameServerRig rig_;
  LoggedOnServer server_;
  std::shared_ptr<Pimpl> store_;
};

// A table of single actions, each on a fresh store. It covers the reserved prefix, the size
// limits, the skipping of unchanged pairs, and when an asynchronous write posts its event.
TEST_F(StoreTest, WritesReachTheBackendOnlyWhenTheyShould) {
  struct Case {
    const char* what;
    std::function<bool(Pimpl&, VelkResult*)> act;
    // Stands for both the returned value and the result, since the store writes kSuccess or
    // kFailure to match its answer.
    bool answer;
    std::vector<std::vector<std::string>> writes;  // keys of each write
    size_t set_events;
  };
  // k0 to k50 makes 51 pairs, one more than kMaxPairsPerWrite. The call is refused as a whole
  // instead of being split.
  const std::vector<std::pair<std::string, std::string>> kMany = [] {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int i = 0; i < 51; ++i)
      pairs.push_back({"k" + std::to_string(i), "v"});
    return pairs;
  }();
  const Case kCases[] = {
      {"velk_mode is reserved",
       [](Pimpl& s, VelkResult* r) {
         return s.SetMetadata(VelkString("velk_mode"), VelkString("1"), r,
                              false);
       },
       false,
       {},
       0},
      {"VELKmode is reserved in any case",
       [](Pimpl& s, VelkResult* r) {
         // The reserved prefix is the four letters alone, compared without regard to case; no
         // underscore has to follow.
         return s.SetMetadata(VelkString("VELKmode"), VelkString("1"), r,
                              false);
       },
       false,
       {},
       0},
      {"myvelk is the game's",
       [](Pimpl& s, VelkResult* r) {
         // Only the start of the key counts, so the same letters further in leave it to the game.
         return s.SetMetadata(VelkString("myvelk"), VelkString("1"), r, false);
       },
       true,
       {{"myvelk"}},
       0},
      {"an empty key is the game's",
       [](Pimpl& s, VelkResult* r) {
         return s.SetMetadata(VelkString(""), VelkString("1"), r, false);
       },
       true,
       {{""}},
       0},
      {"inner writes the library's own keys",
       [](Pimpl& s, VelkResult* r) {
         return s.SetMetadata(VelkString("velk_gameserver_name"),
                              VelkString("n"), r, true);
       },
       true,
       {{"velk_gameserver_name"}},
       0},
      {"a pair set twice goes once",
       [](Pimpl& s, VelkResult* r) {
         // The second call runs only if the first succeeded. It also answers true, although it
         // finds the value already sent and makes no request.
         return s.SetMetadata(VelkString("map"), VelkString("m1"), r, false) &&
                s.SetMetadata(VelkString("map"), VelkString("m1"), r, false);
       },
       true,
       {{"map"}},
       0},
      {"51 pairs are refused",
       [&](Pimpl& s, VelkResult* r) {
         return s.SetMetadata(PairsOf(kMany), r, false);
       },
       false,
       {},
       0},
      {"a reserved third pair sends the first two",
       [](Pimpl& s, VelkResult* r) {
         // Collection stops at the reserved key, so "c" is dropped along with it while "b" and "a"
         // still go. They arrive as a, b because the pairs to send are held in a sorted map.
         return s.SetMetadata(
             PairsOf({{"b", "1"}, {"a", "2"}, {"velk_x", "3"}, {"c", "4"}}), r,
             false);
       },
       true,
       {{"a", "b"}},
       0},
      {"a reserved first pair sends nothing and posts no event",
       [](Pimpl& s, VelkResult* r) {
         // Here collection stops at the first pair, leaving nothing to send. That counts as
         // success, but no task is posted and so no event comes: a caller can't take true as a
         // promise of an event.
         return s.AsyncSetMetadata(PairsOf({{"Velk_x", "1"}, {"a", "2"}}), r,
                                   false, VelkString("u"));
       },
       true,
       {},
       0},
      {"unchanged pairs post nothing",
       [](Pimpl& s, VelkResult* r) {
         // The order of the pairs is swapped in the second call to show that each is compared with
         // the cache by key, not by position.
         return s.SetMetadata(PairsOf({{"a", "1"}, {"b", "2"}}), r, false) &&
                s.AsyncSetMetadata(PairsOf({{"b", "2"}, {"a", "1"}}), r, false,
                                   VelkString("u"));
       },
       true,
       {{"a", "b"}},
       0},
      {"changed pairs post one write and its event",
       [](Pimpl& s, VelkResult* r) {
         return s.AsyncSetMetadata(PairsOf({{"a", "1"}, {"b", "2"}}), r, false,
                                   VelkString("u"));
       },
       true,
       {{"a", "b"}},
       1},
      {"a key over 256 bytes is refused when set",
       [](Pimpl& s, VelkResult* r) {
         return s.SetMetadata(VelkString(std::string(257, 'k').c_str()),
                              VelkString("v"), r, false);
       },
       false,
       {},
       0},
      {"a value over 1,024 bytes is refused when set",
       [](Pimpl& s, VelkResult* r) {
         // One value that is too long refuses the whole call, unlike a reserved key: "a" is
         // neither sent nor cached, though it comes first and is valid.
         return s.AsyncSetMetadata(
             PairsOf({{"a", "1"}, {"b", std::string(1025, 'v')}}), r, false,
             VelkString("u"));
       },
       false,
       {},
       0},
      {"the limits themselves are taken",
       [](Pimpl& s, VelkResult* r) {
         return s.SetMetadata(VelkString(std::string(256, 'k').c_str()),
                              VelkString(std::string(1024, 'v').c_str()), r,
                              false);
       },
       true,
       {{std::string(256, 'k')}},
       0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    GameServerBackend()->ClearRequests();
    rig_.ClearEvents();
    // A fresh store per case keeps one case's cached pairs from making the next case's pairs look
    // unchanged or from joining its flush.
    auto store = MakeStore(60);
    // The starting value has to differ from both kSuccess and kFailure, or the check below could
    // not tell that the store wrote the result.
    VelkResult result = static_cast<VelkResult>(-1);
    EXPECT_EQ(c.act(*store, &result), c.answer);
    EXPECT_EQ(result, c.answer ? kSuccess : kFailure);
    EXPECT_EQ(WrittenKeys(), c.writes);
    EXPECT_EQ(SetEvents(), c.set_events);
    // What a refused call left out of the cache, the flush does not send.
    store->Update(0);
    GameServerBackend()->ClearRequests();
    // The Update at 0 only started the clock. 60001 is the first millisecond past the 60 second
    // interval, so the whole cache goes out now.
    store->Update(60001);
    size_t flushed = 0;
    for (const auto& write : WrittenKeys()) flushed += write.size();
    size_t written = 0;
    for (const auto& write : c.writes) written += write.size();
    // Comparing totals is enough because the store began empty: with b, a, velk_x, c, two pairs
    // were written and two are flushed. A refused pair that had slipped into the cache would make
    // the flush larger.
    EXPECT_EQ(flushed, written);
  }
}

TEST_F(StoreTest, AFailedWriteStaysUnsentUntilItGoes) {
  FailNext();
  EXPECT_FALSE(
      store_->SetMetadata(VelkString("map"), VelkString("m1"), nullptr, false));
  // The same value again is not "unchanged": the backend never took it.
  EXPECT_TRUE(
      store_->SetMetadata(VelkString("map"), VelkString("m1"), nullptr, false));
  // The third call is the one that sends nothing. The two writes counted next are the failed one,
  // which the backend still recorded, and its repeat.
  EXPECT_TRUE(
      store_->SetMetadata(VelkString("map"), VelkString("m1"), nullptr, false));
  EXPECT_EQ(WrittenKeys().size(), 2u);
  EXPECT_EQ(GameServerBackend()->GameServerData(server_.id),
            (std::vector<std::pair<std::string, std::string>>{{"map", "m1"}}));
  // An event tells a failed asynchronous write.
  FailNext();
  // True here only means the write was posted. Its failure is told by the event alone, which
  // carries the caller's user data back.
  EXPECT_TRUE(store_->AsyncSetMetadata(PairsOf({{"a", "1"}}), nullptr, false,
                                       VelkString("mine")));
  auto events = rig_.EventsOf<SetGameServerMetadataResult>(
      kVelkEventGameServerSetMetadataResult);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->result, kErrorGameServerSetMetadataFailed);
  EXPECT_EQ(Text(events[0]->user_data), "mine");
  EXPECT_EQ(events[0]->game_server_id.id, server_.id);
  EXPECT_EQ(events[0]->game_id.id, kGame);
  // The failed write left "a" cached but unsent, so the same pair is posted again and brings a
  // second event. Had it been marked sent on posting, the retry would be silently skipped.
  EXPECT_TRUE(store_->AsyncSetMetadata(PairsOf({{"a", "1"}}), nullptr, false,
                                       VelkString("mine")));
  events = rig_.EventsOf<SetGameServerMetadataResult>(
      kVelkEventGameServerSetMetadataResult);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]->result, kSuccess);
}

TEST_F(StoreTest, TheFlushSendsTheWholeCacheEachInterval) {
  ASSERT_TRUE(store_->SetMetadata(PairsOf({{"a", "1"}, {"b", "2"}, {"c", "3"}}),
                                  nullptr, false));
  GameServerBackend()->ClearRequests();
  rig_.ClearEvents();
  // The first call sets the starting point, here 1000, and flushes nothing; the interval is not
  // counted from zero.
  store_->Update(1000);
  struct Step {
    uint64_t now_ms;
    // Writes in total since the clear. The interval must be exceeded, not just reached: 61000 is
    // exactly 60000 ms after the start and sends nothing, 61001 flushes. The next flush is
    // measured from there, so 121001 is still too early and 121002 is due.
    size_t writes;
  } const kSteps[] = {
      {61000, 0}, {61001, 1}, {100000, 1}, {121001, 1}, {121002, 2}};
  for (const Step& s : kSteps) {
    store_->Update(s.now_ms);
    EXPECT_EQ(WrittenKeys().size(), s.writes) << s.now_ms;
  }
  // Both flushes carry all three pairs, although the backend already had them and nothing changed
  // in between.
  for (const auto& keys : WrittenKeys()) {
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "c"}));
  }
  // A flush is silent: the game gets no event 3003 for writes it did not ask for.
  EXPECT_TRUE(rig_.Ids().empty());
}

TEST_F(StoreTest, AFlushOfManyPairsGoesInWritesOfFifty) {
  // Sixty distinct keys are put in as three calls of 20, because one call may not carry more than
  // 50. The keys have the reserved prefix, hence the inner flag.
  for (int part = 0; part < 3; ++part) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int i = 0; i < 20; ++i) {
      pairs.push_back(
          {"velk_gameserver_" + std::to_string(part * 20 + i), "v"});
    }
    ASSERT_TRUE(store_->SetMetadata(PairsOf(pairs), nullptr, true));
  }
  GameServerBackend()->ClearRequests();
  store_->Update(0);
  store_->Update(60001);
  std::vector<std::vector<std::string>> writes = WrittenKeys();
  ASSERT_EQ(writes.size(), 2u);
  // The flush, unlike a caller's own write, is split: 60 pairs become one write of 50 and one of
  // 10.
  EXPECT_EQ(writes[0].size(), 50u);
  EXPECT_EQ(writes[1].size(), 10u);
  EXPECT_EQ(GameServerBackend()->GameServerData(server_.id).size(), 60u);
}

TEST_F(StoreTest, EachStoreKeepsItsOwnFlushTime) {
  auto other = MakeStore(60);
  ASSERT_TRUE(
      store_->SetMetadata(VelkString("a"), VelkString("1"), nullptr, false));
  ASSERT_TRUE(
      other->SetMetadata(VelkString("b"), VelkString("2"), nullptr, false));
  GameServerBackend()->ClearRequests();
  store_->Update(0);
  // The second clock starts at 30000. At 60001 the first store is past its interval, while this
  // one has waited only 30001 ms; it becomes due at 90001. A clock shared between stores would
  // break this.
  other->Update(30000);
  store_->Update(60001);
  other->Update(60001);
  EXPECT_EQ(WrittenKeys(), (std::vector<std::vector<std::string>>{{"a"}}));
  other->Update(90001);
  EXPECT_EQ(WrittenKeys(),
            (std::vector<std::vector<std::string>>{{"a"}, {"b"}}));
}

// A synchronous read succeeds only if the reply has a result, is for this server and names the key
// that was asked for. In the failing cases the caller's value must stay as it was.
TEST_F(StoreTest, ReadsJudgeTheReply) {
  GameServerBackend()->SeedGameServerData(server_.id, "map", "m1");
  GameServerBackend()->SeedGameServerData(server_.id, "velk_gameserver_name",
                                          "n");
  struct Case {
    const char* what;
    std::function<void()> bend;  // before the read
    std::string key;
    bool answer;
    std::string value;
  };
  const Case kCases[] = {
      {"a stored key", [] {}, "map", true, "m1"},
      {"a reserved key is refused without a request", [] {},
       "velk_gameserver_name", false, ""},
      {"a key the backend does not hold", [] {}, "nothing", false, ""},
      {"a key the backend names otherwise",
       [this] {
         // Changes the key in the reply from "map" to "MAP": the comparison with the requested key
         // is exact, unlike the check for the reserved prefix. Indexing element 0 relies on "map"
         // having been seeded, and the cast on the read being the only call made while the hook is
         // set.
         rig_.reply_hook = [](const std::string&,
                              google::protobuf::MessageLite* reply) {
           auto* r = static_cast<GetGameServerDatasResponse*>(reply);
           r->mutable_game_server_key_value_list(0)
               ->mutable_key_value_list(0)
               ->set_common_key("MAP");
         };
       },
       "map", false, ""},
      {"a reply for another server",
       [] {
         sandbox::GameServerSwitches other;
         other.other_server_next = true;
         GameServerBackend()->SetGameServerSwitches(other);
       },
       "map", false, ""},
      {"a reply without result",
       [] {
         sandbox::GameServerSwitches omit;
         // A reply that lacks its result must count as a failure and not be taken for success.
         omit.omit_result_next = true;
         GameServerBackend()->SetGameServerSwitches(omit);
       },
       "map", false, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    c.bend();
    VelkString value("untouched");
    VelkResult result = static_cast<VelkResult>(-1);
    EXPECT_EQ(store_->GetMetadata(VelkString(c.key.c_str()), &value, &result),
              c.answer);
    EXPECT_EQ(result, c.answer ? kSuccess : kFailure);
    EXPECT_EQ(Text(value), c.answer ? c.value : "untouched");
    // Hook and switches are undone after each case, so that a case that sends no request can't
    // leave its setting to the next.
    rig_.reply_hook = nullptr;
    GameServerBackend()->SetGameServerSwitches({});
  }
  GameServerBackend()->ClearRequests();
  VelkString value;
  // A null value pointer is refused up front, as is a reserved key; neither costs a request.
  EXPECT_FALSE(store_->GetMetadata(VelkString("map"), nullptr, nullptr));
  EXPECT_FALSE(store_->GetMetadata(VelkString("velk_x"), &value, nullptr));
  EXPECT_TRUE(CallsOf(kGet).empty());
}

TEST_F(StoreTest, AsynchronousReadsTellTheirOutcomeInEvent3004) {
  GameServerBackend()->SeedGameServerData(server_.id, "map", "m1");
  GameServerBackend()->SeedGameServerData(server_.id, "mode", "ffa");
  VelkArray<VelkString> keys;
  keys.push_back(VelkString("mode"));
  keys.push_back(VelkString("map"));
  ASSERT_TRUE(store_->AsyncGetMetadata(keys, nullptr, VelkString("u1")));
  GetGameServerMetadataResult* read = LastGetEvent();
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->result, kSuccess);
  EXPECT_EQ(Text(read->user_data), "u1");
  EXPECT_EQ(read->game_server_id.id, server_.id);
  ASSERT_EQ(read->key_value.size(), 2u);
  // The pairs come back in the order asked, "mode" before "map", although "map" was seeded first
  // and sorts first.
  EXPECT_EQ(Text(read->key_value.Item(0).key), "mode");
  EXPECT_EQ(Text(read->key_value.Item(1).value), "m1");

  // A reserved key fails the read before any request.
  GameServerBackend()->ClearRequests();
  VelkArray<VelkString> reserved;
  reserved.push_back(VelkString("velk_x"));
  VelkResult result = static_cast<VelkResult>(-1);
  // The call itself answers true and kSuccess, because the key is judged later, in the posted
  // task. The caller learns of the refusal only from event 3004.
  ASSERT_TRUE(store_->AsyncGetMetadata(reserved, &result, VelkString("u2")));
  EXPECT_EQ(result, kSuccess);
  read = LastGetEvent();
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->result, kErrorGameServerGetMetadataFailed);
  EXPECT_TRUE(CallsOf(kGet).empty());
  // An empty key list, by contrast, is refused at once through the answer and the result.
  EXPECT_FALSE(store_->AsyncGetMetadata(VelkArray<VelkString>(), &result,
                                        VelkString("u3")));
  EXPECT_EQ(result, kFailure);
}

// Separates two empty outcomes: a server holding only reserved pairs reads as success without
// pairs, while one holding nothing reads as a failure.
TEST_F(StoreTest, ReadingAllLeavesOutTheLibrarysKeys) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> held;
    VelkResult result;
    std::vector<std::string> keys;
  } const kCases[] = {
      {"only reserved keys: success, no pairs",
       {{"velk_gameserver_name", "n"}, {"VELK_other", "x"}},
       kSuccess,
       {}},
      {"the game's keys pass",
       {{"velk_gameserver_name", "n"}, {"map", "m1"}},
       kSuccess,
       {"map"}},
      {"nothing held: failure", {}, kErrorGameServerGetMetadataFailed, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Each case logs on a server of its own, so pairs seeded for one case are not found by the
    // next.
    LoggedOnServer server = LogOnServer(kOwner, kGame);
    for (const auto& [key, value] : c.held) {
      GameServerBackend()->SeedGameServerData(server.id, key, value);
    }
    auto store = std::make_shared<Pimpl>(rig_.outside);
    store->Bind(server.id, kGame, 60);
    store->SetGameServerInfo(server.ticket);
    ASSERT_TRUE(store->AsyncGetAllMetadata(nullptr, VelkString("all")));
    GetGameServerMetadataResult* read = LastGetEvent();
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->result, c.result);
    std::vector<std::string> keys;
    for (uint32_t i = 0; i < read->key_value.size(); ++i) {
      keys.push_back(Text(read->key_value.Item(i).key));
    }
    EXPECT_EQ(keys, c.keys);
  }
}

TEST_F(StoreTest, AClearTakesItsKeysOutOfTheCache) {
  ASSERT_TRUE(store_->SetMetadata(
      PairsOf({{"map", "m1"}, {"velk_gameserver_name", "n"}}), nullptr, true));
  // Clearing only the custom pairs spares the reserved key, both on the backend and in the cache,
  // which the flush below shows.
  ASSERT_TRUE(store_->ClearAllkvs(true));
  EXPECT_EQ(GameServerBackend()->GameServerData(server_.id),
            (std::vector<std::pair<std::string, std::string>>{
                {"velk_gameserver_name", "n"}}));
  GameServerBackend()->ClearRequests();
  store_->Update(0);
  store_->Update(60001);
  EXPECT_EQ(WrittenKeys(),
            (std::vector<std::vector<std::string>>{{"velk_gameserver_name"}}));
  // The cleared pair is no longer "unchanged".
  ASSERT_TRUE(
      store_->SetMetadata(VelkString("map"), VelkString("m1"), nullptr, false));
  // Two writes: the flush, and "map" sent anew. Had the clear left "map" in the cache as sent,
  // this set would have been skipped and the backend would lack the pair.
  EXPECT_EQ(WrittenKeys().size(), 2u);

  ASSERT_TRUE(store_->ClearAllkvs(false));
  EXPECT_TRUE(GameServerBackend()->GameServerData(server_.id).empty());
  GameServerBackend()->ClearRequests();
  // 60001 ms after the last flush, so one is due, but an empty cache makes no write at all.
  store_->Update(120002);
  EXPECT_TRUE(WrittenKeys().empty());

  // A failed clear keeps the cache.
  ASSERT_TRUE(
      store_->SetMetadata(VelkString("map"), VelkString("m2"), nullptr, false));
  // The failure is used up by the clear, so the flush that follows reaches the backend normally.
  FailNext();
  EXPECT_FALSE(store_->ClearAllkvs(false));
  GameServerBackend()->ClearRequests();
  store_->Update(180003);
  EXPECT_EQ(WrittenKeys(), (std::vector<std::vector<std::string>>{{"map"}}));
}

// A store that was never bound has zero ids and a zero interval. Its operations fail without a
// request, and Update never flushes however far the clock moves.
TEST_F(StoreTest, AnUnboundStoreSendsNothing) {
  auto unbound = std::make_shared<Pimpl>(rig_.outside);
  VelkResult result = static_cast<VelkResult>(-1);
  EXPECT_FALSE(unbound->ClearAllkvs(true));
  EXPECT_FALSE(
      unbound->SetMetadata(VelkString("a"), VelkString("1"), &result, false));
  EXPECT_EQ(result, kFailure);
  EXPECT_FALSE(unbound->AsyncGetAllMetadata(&result, VelkString("")));
  unbound->Update(0);
  unbound->Update(1000000);
  EXPECT_TRUE(GameServerBackend()->Calls().empty());
}

// The server's session key and encrypted ticket, as the sandbox issued
// them, appear in no line, raw or escaped as a message's text form writes
// bytes.
TEST_F(StoreTest, NoSecretReachesTheLog) {
  // Started before the calls below, so that the lines they log are among those scanned.
  velk::testing::ProcessLogReader log;
  ASSERT_TRUE(log.started());
  ASSERT_TRUE(
      store_->SetMetadata(VelkString("map"), VelkString("m1"), nullptr, false));
  VelkString value;
  ASSERT_TRUE(store_->GetMetadata(VelkString("map"), &value, nullptr));
  ASSERT_TRUE(store_->AsyncGetAllMetadata(nullptr, VelkString("")));
  ASSERT_TRUE(store_->ClearAllkvs(false));
  auto heartbeat = std::make_shared<VelkGamesrvHeartBeat::Pimpl>(rig_.outside);
  heartbeat->Init(10);
  heartbeat->AddGameServer(server_.id);
  heartbeat->SetGameServerTicket(server_.id, server_.ticket);
  heartbeat->Update(0);
  // 10001 ms is just past the interval of 10 given to Init, so one heartbeat is due. It is
  // included because it too is given the server's ticket.
  heartbeat->Update(10001);
  ASSERT_EQ(CallsOf("GameServerServer.LogOnHeartbeat").size(), 1u);

  std::string text = log.ReadThrough("game-server-log-scan-marker");
  // Guards against an empty pass: unless the log really holds the traces of the write and the
  // heartbeat, finding no secret in it would prove nothing.
  ASSERT_NE(text.find("DoSetGameServerDatas"), std::string::npos);
  ASSERT_NE(text.find("DoLogOnHeartbeat"), std::string::npos);
  std::string found;
  EXPECT_TRUE(velk::testing::NoSecretIn(
      text, {server_.session_key, server_.encrypted_ticket}, &found))
      << found;
}

}  // namespace
}  // namespace velk
