/*
 * Drives the filter through its public calls, with a module loaded from the test folder and
 * lambdas over fixture fields in place of the pipe, the clock and the reports. Chunks go in,
 * acknowledgements and set-up reports collect in vectors, and Check then shows how a text is
 * judged. Cases that need a fresh filter call Restart, which also puts the switches back, so a
 * case flips them after it. The size bound alone has to be set before Restart.
 */
#include "sdk/modules/velk_sdk/utils/dirty_check_utility.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "sdk/common/string_util.h"

namespace velk {
namespace {

using velk_game_protocol::VelkGameMessage;

// This is 2^32 + 7, and the expected pipe is kPipeIdBase + 7, so the bits above the low 32 must
// not reach the pipe id.
constexpr uint64_t kGameId = 0x100000007ull;  // pipe 1,500,000,007
constexpr uint32_t kPipeId = 1500000007u;
// 39 bytes without the terminator. The word darn starts at offset 27 and !curse at 32, and the
// chunk tables below depend on both offsets.
constexpr char kDatabase[] = "qsift-words 1\n# test words\ndarn\n!curse\n";

// The environment variable, when set, wins over the folder of the test program.
std::string BinDir() {
  const char* dir = std::getenv("VELK_TEST_BIN_DIR");
  return dir != nullptr ? dir : platform::ExecutableDir();
}

// Bytes, start and size are independent, so a test can describe a chunk that lies outside its
// database or announces a smaller one.
VelkGameMessage Chunk(const std::string& bytes, uint32_t start, uint32_t size,
                      bool final_chunk, uint32_t fail_config = 0) {
  VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_XG_SEND_DIRTY_CHECK_DATABASE);
  auto* chunk = message.mutable_dirty_check_sent_buffer();
  chunk->set_game_id(kGameId);
  chunk->set_data_buffer(bytes);
  chunk->set_start_addr(start);
  chunk->set_database_size(size);
  chunk->set_is_final_chunk(final_chunk);
  chunk->set_fail_config_type(fail_config);
  return message;
}

struct Ack {
  uint32_t pipe_id;
  uint32_t next_addr;
  bool final_chunk;
};

class DirtyCheckUtilityTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  // Also runs for filters that never loaded a module or were unloaded by the test itself, so
  // unloading has to cope with both.
  void TearDown() override { filter->UnloadDirtyCheckUtility(); }
  // A new filter and a new outside world, for each case of a table.
  void Restart() {
    // The old filter lets go of the module first, because Reset constructs the new filter before
    // the assignment destroys the old one.
    TearDown();
    Reset();
  }
  void Reset() {
    module_present = true;
    pipe_available = true;
    send_succeeds = true;
    tick = 1000;
    acks.clear();
    reports.clear();
    DirtyCheckUtility::Outside outside;
    // The lambdas read the fixture's switches when they are called, so a switch flipped after
    // Reset still takes effect.
    outside.find_module_folder = [this](std::u16string* folder) {
      if (!module_present) return false;
      *folder = Utf8ToWide(BinDir());
      return true;
    };
    outside.pipe_available = [this](uint32_t) { return pipe_available; };
    outside.send = [this](uint32_t pipe_id, const VelkGameMessage& message) {
      EXPECT_EQ(message.cmd(),
                velk_game_protocol::VELK_GX_DIRTY_CHECK_DATABASE_SEND_RESULT);
      const auto& response = message.dirty_check_sent_response();
      EXPECT_EQ(response.game_id(), kGameId);
      // Stored before the result is returned, so a send that is made to fail leaves an entry too.
      acks.push_back(
          {pipe_id, response.next_addr(), response.is_final_chunk()});
      return send_succeeds;
    };
    outside.report = [this](const qos::QosRecord& record) {
      EXPECT_EQ(record.qos_id, 22403);
      reports.push_back(record.int_values);
    };
    // Each read moves the clock on by 5 ms: the first answers 1005, the next 1010, and a step
    // timed by two successive reads lasts exactly 5.
    outside.tick_ms = [this] { return tick += 5; };
    outside.process_id = [] { return 4242u; };
    // Copied into the filter here, unlike the switches, so a new bound counts only from the next
    // Reset. Reset does not restore the default.
    outside.max_database_bytes = max_database_bytes;
    filter = std::make_unique<DirtyCheckUtility>(outside);
  }

  void SendWhole(const std::string& database, uint32_t fail_config = 0) {
    filter->ReceiveDirtyCheckDatabaseFromPlatform(
        Chunk(database, 0, static_cast<uint32_t>(database.size()), true,
              fail_config));
  }

  struct Verdict {
    VelkResult result;
    uint32_t dirty_type;
    std::string text;
  };
  Verdict Check(const std::string& text, bool replace) {
    VelkDirtyWordsCheckResult out;
    // The 99 and the "untouched" below are marks that no verdict in these tests produces; finding
    // them afterwards proves that the filter left the output alone.
    out.dirty_type = 99;
    out.replace_string = "untouched";
    VelkResult result = filter->DirtyWordsFilter(text.c_str(), replace, &out);
    return {result, out.dirty_type, out.replace_string.c_str()};
  }

  bool module_present = true;
  bool pipe_available = true;
  bool send_succeeds = true;
  uint32_t tick = 1000;
  uint64_t max_database_bytes = DirtyCheckUtility::kDefaultMaxDatabaseBytes;
  std::vector<Ack> acks;
  std::vector<std::vector<int32_t>> reports;
  std::unique_ptr<DirtyCheckUtility> filter;
};

// No chunk has brought a rule yet, so the initial fail_config_type_ of 0 applies and the text
// passes even though replacing was asked for.
TEST_F(DirtyCheckUtilityTest, BeforeAnyChunkEveryTextPasses) {
  Verdict verdict = Check("darn it", true);
  EXPECT_EQ(verdict.result, kSuccess);
  EXPECT_EQ(verdict.dirty_type, 0u);
  EXPECT_EQ(verdict.text, "darn it");
}

// The next offset is the chunk's start plus its length: 0 + 100, 100 + 0 and 200 + 50. Bytes 100
// to 199 never arrive, and the final chunk is answered all the same.
TEST_F(DirtyCheckUtilityTest, ChunksAreAcknowledgedWithTheNextOffset) {
  filter->ReceiveDirtyCheckDatabaseFromPlatform(
      Chunk(std::string(100, 'a'), 0, 250, false));
  filter->ReceiveDirtyCheckDatabaseFromPlatform(
      Chunk(std::string(), 100, 250, false));
  filter->ReceiveDirtyCheckDatabaseFromPlatform(
      Chunk(std::string(50, 'a'), 200, 250, true));
  ASSERT_EQ(acks.size(), 3u);
  EXPECT_EQ(acks[0].pipe_id, kPipeId);
  EXPECT_EQ(acks[0].next_addr, 100u);
  EXPECT_FALSE(acks[0].final_chunk);
  EXPECT_EQ(acks[1].next_addr, 100u);  // an empty chunk
  EXPECT_EQ(acks[2].next_addr, 250u);
  EXPECT_TRUE(acks[2].final_chunk);
}

// The database is placed by offset alone: whatever order or repetition, the
// words the filter knows are those that arrived before the final chunk.
TEST_F(DirtyCheckUtilityTest, ChunksAssembleByOffset) {
  const std::string db = kDatabase;
  const uint32_t size = static_cast<uint32_t>(db.size());
  struct Piece {
    uint32_t start;
    uint32_t length;
    bool final_chunk;
  };
  // In order, the last piece covers bytes 20 to 38. With the middle missing, bytes 20 to 31 never
  // arrive, which loses darn at 27 but keeps !curse at 32.
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
    uint32_t darn_type;  // verdict on "darn" without replacing
  } cases[] = {
      {"in order", {{0, 10, false}, {10, 10, false}, {20, size - 20, true}}, 1},
      {"reversed", {{20, size - 20, false}, {10, 10, false}, {0, 10, true}}, 1},
      {"duplicated",
       {{0, 10, false}, {0, 10, false}, {10, size - 10, false}, {0, 10, true}},
       1},
      // "darn" sits in the missing middle: the filter never hears of it.
      {"middle missing", {{0, 20, false}, {32, size - 32, true}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    for (const Piece& piece : c.pieces) {
      filter->ReceiveDirtyCheckDatabaseFromPlatform(
          Chunk(db.substr(piece.start, piece.length), piece.start, size,
                piece.final_chunk));
    }
    ASSERT_EQ(acks.size(), c.pieces.size());
    // The answer follows the chunk just received, not the furthest byte held: the reversed case
    // ends with 0 + 10 = 10 although all 39 bytes are in.
    EXPECT_EQ(acks.back().next_addr,
              c.pieces.back().start + c.pieces.back().length);
    Verdict verdict = Check("darn", false);
    EXPECT_EQ(verdict.result, kSuccess);
    EXPECT_EQ(verdict.dirty_type, c.darn_type);
    // "!curse" is in the last bytes of every case.
    EXPECT_EQ(Check("curse", true).dirty_type, 1u);
  }
}

// The final chunk announces only 8 bytes, yet darn at offset 27 is still masked, so set-up has to
// hand over all 39 bytes held.
TEST_F(DirtyCheckUtilityTest, SmallerDatabaseSizeNeverShrinksTheDatabase) {
  const std::string db = kDatabase;
  filter->ReceiveDirtyCheckDatabaseFromPlatform(
      Chunk(db, 0, static_cast<uint32_t>(db.size()), false));
  filter->ReceiveDirtyCheckDatabaseFromPlatform(
      Chunk(db.substr(0, 8), 0, 8, true));
  EXPECT_EQ(Check("darn", true).text, "****");
}

// Type 0 comes with the text as it was, type 1 with an empty text and type 2 with the masked text,
// one star per letter. DARN matches darn, so case does not matter.
TEST_F(DirtyCheckUtilityTest, TheModuleJudgesAndReplaces) {
  SendWhole(kDatabase);
  struct Case {
    const char* text;
    bool replace;
    uint32_t dirty_type;
    const char* out;
  } cases[] = {
      {"hello there", false, 0, "hello there"},
      {"hello there", true, 0, "hello there"},
      {"", true, 0, ""},
      {"oh DARN it", false, 1, ""},           // sensitive, left in place
      {"oh DARN it", true, 2, "oh **** it"},  // sensitive, replaced
      {"curse you", false, 1, ""},            // forbidden
      {"curse you", true, 1, ""},             // forbidden even when replacing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + (c.replace ? " replace" : ""));
    Verdict verdict = Check(c.text, c.replace);
    EXPECT_EQ(verdict.result, kSuccess);
    EXPECT_EQ(verdict.dirty_type, c.dirty_type);
    EXPECT_EQ(verdict.text, c.out);
  }
}

TEST_F(DirtyCheckUtilityTest, TextsUpTo16384BytesWithTerminatorAreJudged) {
  SendWhole(kDatabase);
  // 16382 letters, the exclamation mark and the terminator make exactly 16384 bytes, the largest
  // size accepted.
  Verdict longest = Check(std::string(16382, 'a') + "!", true);
  EXPECT_EQ(longest.result, kSuccess);
  EXPECT_EQ(longest.text.size(), 16383u);

  // 16384 letters need 16385 bytes with the terminator. Such a text is refused with the output
  // unwritten, not cut and judged in part.
  Verdict too_long = Check(std::string(16384, 'a'), true);
  EXPECT_EQ(too_long.result, kErrorInvalidParam);
  EXPECT_EQ(too_long.text, "untouched");
  EXPECT_EQ(filter->DirtyWordsFilter("darn", true, nullptr),
            kErrorInvalidParam);
}

// How each state answers when the module cannot judge, under each rule.
TEST_F(DirtyCheckUtilityTest, FallbackRuleDecidesWhenTheModuleCannotJudge) {
  enum Scene {
    kNoChunk,
    kPreparing,
    kModuleAbsent,
    kBadDatabase,
    kUnloaded,
    kJudgeFails
  };
  // The rule travels in the chunks. Rule 0 passes the text, 2 calls it dirty and empties it, and 1
  // returns an error that depends on the state: not ready while preparing, DLL unloaded after a
  // failed set-up, plain failure after an unload or a failed judgement. While preparing, the
  // unknown rule 7 acts like 1.
  struct Case {
    const char* name;
    Scene scene;
    uint32_t fail_config;
    VelkResult result;
    uint32_t dirty_type;
    const char* out;
  } cases[] = {
      {"no chunk", kNoChunk, 0, kSuccess, 0, "darn"},
      {"preparing, pass", kPreparing, 0, kSuccess, 0, "darn"},
      {"preparing, fail", kPreparing, 1, kErrorUtilsDirtyWordsNotReady, 99,
       "untouched"},
      {"preparing, evil", kPreparing, 2, kSuccess, 1, ""},
      {"preparing, unknown rule", kPreparing, 7, kErrorUtilsDirtyWordsNotReady,
       99, "untouched"},
      {"module absent, pass", kModuleAbsent, 0, kSuccess, 0, "darn"},
      {"module absent, fail", kModuleAbsent, 1,
       kErrorUtilsDirtyWordsDllUnloaded, 99, "untouched"},
      {"module absent, evil", kModuleAbsent, 2, kSuccess, 1, ""},
      {"bad database, fail", kBadDatabase, 1, kErrorUtilsDirtyWordsDllUnloaded,
       99, "untouched"},
      {"unloaded, pass", kUnloaded, 0, kSuccess, 0, "darn"},
      {"unloaded, fail", kUnloaded, 1, kFailure, 99, "untouched"},
      {"unloaded, evil", kUnloaded, 2, kSuccess, 1, ""},
      {"judge fails, fail", kJudgeFails, 1, kFailure, 99, "untouched"},
      {"judge fails, pass", kJudgeFails, 0, kSuccess, 0, "darn\xff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    std::string text = "darn";
    switch (c.scene) {
      case kNoChunk:
        break;
      case kPreparing:
        // Five of 40 announced bytes and no final chunk keep the filter waiting, with the rule
        // already taken from this first chunk.
        filter->ReceiveDirtyCheckDatabaseFromPlatform(
            Chunk("qsift", 0, 40, false, c.fail_config));
        break;
      case kModuleAbsent:
        // Has to come after Restart, which sets the switch to true, and before the final chunk,
        // which starts the set-up.
        module_present = false;
        SendWhole(kDatabase, c.fail_config);
        break;
      case kBadDatabase:
        SendWhole("not a word list\ndarn\n", c.fail_config);
        break;
      case kUnloaded:
        SendWhole(kDatabase, c.fail_config);
        EXPECT_TRUE(filter->UnloadDirtyCheckUtility());
        break;
      case kJudgeFails:
        // The module cannot judge a text that is not UTF-8.
        SendWhole(kDatabase, c.fail_config);
        // The byte 0xff occurs in no valid UTF-8 text. Under rule 0 the text has to come back with
        // that byte unchanged.
        text += '\xff';
        break;
    }
    Verdict verdict = Check(text, true);
    EXPECT_EQ(verdict.result, c.result);
    EXPECT_EQ(verdict.dirty_type, c.dirty_type);
    EXPECT_EQ(verdict.text, c.out);
  }
}

// A report holds the step, whether it succeeded and its duration. Each step needs a start time of
// its own: two successive reads give 5, while a start shared by both steps would make the second
// one longer.
TEST_F(DirtyCheckUtilityTest, SetupIsReportedStepByStep) {
  SendWhole(kDatabase);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0], (std::vector<int32_t>{0, 1, 5}));
  EXPECT_EQ(reports[1], (std::vector<int32_t>{1, 1, 5}));

  Restart();
  SendWhole("not a word list\n");
  ASSERT_EQ(reports.size(), 2u);
  // A bad word list shows up only in step 1; step 0 is still reported before it.
  EXPECT_EQ(reports[1], (std::vector<int32_t>{1, 0, 5}));

  Restart();
  module_present = false;
  SendWhole(kDatabase);
  // When no folder holds the module, set-up ends before either step is reported.
  EXPECT_TRUE(reports.empty());
}

// Without an acknowledgement the platform thinks the chunk lost: the bytes
// stay, but the final chunk does not set the module up.
TEST_F(DirtyCheckUtilityTest, UnansweredFinalChunkLeavesTheFilterPreparing) {
  struct Case {
    const char* name;
    bool pipe_available;
    bool send_succeeds;
  } cases[] = {{"no pipe", false, true}, {"send fails", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    pipe_available = c.pipe_available;
    send_succeeds = c.send_succeeds;
    // Rule 1 makes the state visible: the not-ready error means set-up was not tried, whereas a
    // failed set-up would answer with the DLL-unloaded error.
    SendWhole(kDatabase, 1);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(Check("darn", true).result, kErrorUtilsDirtyWordsNotReady);
  }
}

// The first chunk ends at 4 + 8 = 12, past its size of 8. For the second, 0xfffffffc + 8 wraps to
// 4 in 32 bits and would seem to fit, so the range check must not rely on a 32-bit sum.
TEST_F(DirtyCheckUtilityTest, ChunkBeyondItsDatabaseIsDroppedUnanswered) {
  filter->ReceiveDirtyCheckDatabaseFromPlatform(
      Chunk(std::string(8, 'x'), 4, 8, false));
  filter->ReceiveDirtyCheckDatabaseFromPlatform(
      Chunk(std::string(8, 'x'), 0xfffffffcu, 8, false));
  EXPECT_TRUE(acks.empty());
  // Nothing of them reached the database that is set up next.
  SendWhole(kDatabase);
  EXPECT_EQ(Check("oh darn", true).text, "oh ****");
}

// The bound is inclusive: the 39-byte database is refused at 38 and taken at 39. A refused chunk
// gets no acknowledgement.
TEST_F(DirtyCheckUtilityTest, DatabaseAboveTheBoundIsRefused) {
  struct Case {
    uint64_t bound;
    bool taken;
  } kCases[] = {{sizeof(kDatabase) - 2, false}, {sizeof(kDatabase) - 1, true}};
  for (const Case& c : kCases) {
    max_database_bytes = c.bound;
    Restart();
    SendWhole(kDatabase);
    EXPECT_EQ(acks.size(), c.taken ? 1u : 0u) << c.bound;
    // A refused database leaves the filter as before any chunk: texts pass.
    EXPECT_EQ(Check("oh darn", true).text, c.taken ? "oh ****" : "oh darn")
        << c.bound;
  }
  max_database_bytes = DirtyCheckUtility::kDefaultMaxDatabaseBytes;
}

TEST_F(DirtyCheckUtilityTest, DatabaseAfterSetupChangesNothing) {
  SendWhole(kDatabase);
  // A second, larger database: answered, but neither loaded nor let to move
  // the bytes the module reads.
  std::string other = "qsift-words 1\nheck\n" + std::string(4096, '#');
  // This one has 4115 bytes against the 39 held, so storing it could make the vector reallocate
  // while the module still points into it.
  SendWhole(other);
  ASSERT_EQ(acks.size(), 2u);
  EXPECT_EQ(acks[1].next_addr, other.size());
  EXPECT_EQ(reports.size(), 2u);  // no second set-up
  // The word darn is only in the first database and heck only in the second, so this result shows
  // which one is in use.
  EXPECT_EQ(Check("darn heck", true).text, "**** heck");
}

}  // namespace
}  // namespace velk
