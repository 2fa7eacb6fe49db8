/*
 * Runs the key-set manager on fixture files and made-up platform answers. `Render` turns the
 * tables into one line of text, so each test compares a single string. The first tests load
 * fixtures directly and check the tables and the log. The reload tests work on a temporary copy
 * whose content they swap between loads, to see what a reload replaces and what it keeps. The
 * running game, the player and the stop switch are process-wide, so tests that depend on them set
 * them first.
 */
#include "sdk/modules/velk_sdk/joystick/velk_game_keyset_mgr.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "sdk/common/common_info.h"
#include "sdk/common/process_log_reader.h"
#include "sdk/common/string_util.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_sdk/joystick/velk_game_key_event_mgr.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

std::u16string Fixture(const std::string& name) {
  return Utf8ToWide(std::string(VELK_KEYSET_TESTDATA) + "/" + name);
}

// The tables of the listed games as one line, for comparing with a case:
// "g<id> t<type> [<index> '<name>' <source>:<key>/<value>/<type> ...]".
std::string Render(const VelkGameKeySetMgr& mgr) {
  std::string out;
  // Only these ids are rendered; sets stored under another id would not show. The last one is
  // UINT64_MAX, the largest id a file can give.
  for (uint64_t game : {1ull, 2ull, 3ull, 5ull, 18446744073709551615ull}) {
    // The call returns a temporary map, which the range-for keeps alive for the whole loop.
    for (const auto& [type, sets] : mgr.KeySetsOfGame(game)) {
      if (!out.empty()) out += "; ";
      out += "g" + std::to_string(game) + " t" + std::to_string(type);
      for (const VelkGameKeySet& set : sets) {
        out += " [" + std::to_string(set.index) + " '" + set.set_name + "'";
        // Mappings come out sorted by source, whatever their order in the file, while sets keep
        // file order.
        for (const auto& [source, m] : set.mappings) {
          out += " " + std::to_string(source) + ":" + std::to_string(m.key) +
                 "/" + std::to_string(m.value) + "/" + std::to_string(m.type);
        }
        out += "]";
      }
    }
  }
  return out;
}

TEST(VelkGameKeySetMgrTest, KeySetFiles) {
  // In the first case game 1 has simulator type 3 with two sets. Set 0 has no name and maps source
  // 1 to key 65, value 7, type 2; set 4, 'racing', has no mappings and is kept all the same. An
  // empty string means that no game was stored.
  struct Case {
    const char* file;
    const char* tables;
  } cases[] = {
      {"defaults.json", "g1 t3 [0 '' 1:65/7/2] [4 'racing']"},
      {"duplicate_source.json", "g1 t0 [1 'twice' 9:20/2/1]"},
      {"optional_members.json", "g1 t1 [2 's' 1:30/0/5]"},
      {"missing_entries.json", "g1 t1 [8 'kept' 4:5/6/7]"},
      {"numeric_game_id.json",
       "g2 t1 [1 'n' 1:2/3/4]; g18446744073709551615 t1 [1 'max']"},
      {"wrong_types.json", "g1 t1 [1 'good' 5:1/0/1]"},
      {"truncated.json", ""},
      {"not_json.txt", ""},
      {"no_game_list.json", ""},
      {"game_list_not_a_list.json", ""},
      {"no_such_file.json", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // A fresh manager for each file: a failed load keeps the old tables, so a shared one would
    // show the previous case's sets.
    VelkGameKeySetMgr mgr;
    mgr.ParseKeySetFile(Fixture(c.file));
    EXPECT_EQ(Render(mgr), c.tables);
  }
}

// Every skipped entry and every refused package leaves its line, so a broken
// key-set file can be found from the log alone.
TEST(VelkGameKeySetMgrTest, SkippedEntriesAreLogged) {
  testing::ProcessLogReader log;
  ASSERT_TRUE(log.started());
  VelkGameKeySetMgr mgr;
  mgr.ParseKeySetFile(Fixture("wrong_types.json"));
  mgr.ParseKeySetFile(Fixture("not_json.txt"));
  mgr.ParseKeySetFile(Fixture("no_such_file.json"));
  // The package below names game 32, so the game id alone is enough for the refusal, whatever the
  // player id is.
  CommonInfo::Instance().SetLongValue(common_info_key::kGameId, 31);
  velk_game_protocol::VelkGameMessage other_game;
  other_game.mutable_joystick_config_response()->set_game_id(32);
  EXPECT_EQ(mgr.ReceivePackageFromPlatform(&other_game), 1);
  const std::string text = log.ReadThrough("[VelkGameKeySetMgrTest]done");
  // These are fragments searched for in any order. An index in them is the entry's zero-based
  // position in its own list, so `index:3` is the fourth entry.
  for (const char* line : {
           "[VelkGameKeySetMgr][ParseKeySetFile]no gameid or simulator_type",
           "[VelkGameKeySetMgr][ParseKeySetFile]no simulator or "
           "simulator_type",
           "[VelkGameKeySetMgr][ParseKeySetFile]no simulator_info,index:3",
           "[VelkGameKeySetMgr][ParseKeySetFile]set_name is not text,index:1",
           "[VelkGameKeySetMgr][ParseKeySetFile]index is no integer,index:2",
           "[VelkGameKeySetMgr][ParseKeySetFile]json_simulator_info, no "
           "source or key or type,index:4",
           "[VelkGameKeySetMgr][ParseKeySetFile]parse false",
           "CreateFile Fialed,path:",
           "not same game,run_game_id:31, get_game_id:32",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
}

class KeySetReloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs and the fixture's tests from sharing a file.
    // A copy is needed because the tests overwrite and delete it.
    path_ = fs::path(::testing::TempDir()) /
            ("velk_keyset_" + std::to_string(getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() +
             ".json");
    Use("games_1_and_2.json");
    mgr_.ParseKeySetFile(Utf8ToWide(path_.string()));
  }
  // Removing a file that is already gone is no error, so a test may delete it itself.
  void TearDown() override { fs::remove(path_); }
  // The file at the remembered path now holds the fixture `name`.
  void Use(const std::string& name) {
    fs::copy_file(WideToUtf8(Fixture(name)), path_,
                  fs::copy_options::overwrite_existing);
  }

  fs::path path_;
  VelkGameKeySetMgr mgr_;
};

TEST_F(KeySetReloadTest, AReloadKeepsTheGamesTheFileNoLongerLists) {
  ASSERT_EQ(Render(mgr_), "g1 t1 [1 'one-old']; g2 t1 [1 'two']");
  Use("game_1_only.json");
  mgr_.ReloadKeySetFile();
  // Game 1 is replaced whole: its old type 1 is gone, not merged with type 6. Game 2 is absent
  // from the new file and keeps its set.
  EXPECT_EQ(Render(mgr_), "g1 t6 [2 'one-new']; g2 t1 [1 'two']");
  // A file that went away or went bad changes nothing.
  Use("not_json.txt");
  mgr_.ReloadKeySetFile();
  fs::remove(path_);
  // The file no longer exists, so this reload fails at opening, while the one before it failed in
  // the parser.
  mgr_.ReloadKeySetFile();
  EXPECT_EQ(Render(mgr_), "g1 t6 [2 'one-new']; g2 t1 [1 'two']");
}

constexpr uint64_t kGame = 4242;
constexpr uint64_t kPlayer = 77;

// The message type and value decide what a matching package does; the result is fixed at 0.
velk_game_protocol::VelkGameMessage Joystick(uint64_t game, uint64_t player,
                                             uint32_t type, uint32_t value) {
  velk_game_protocol::VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_XG_JOYSTICK_CONFIG_RESPONSE);
  auto* response = message.mutable_joystick_config_response();
  response->set_game_id(game);
  response->set_velk_id(player);
  response->set_result(0);
  response->set_value(value);
  response->set_message_type(type);
  return message;
}

TEST_F(KeySetReloadTest, JoystickAnswersOfThisGameAndPlayer) {
  CommonInfo::Instance().SetLongValue(common_info_key::kGameId, kGame);
  CommonInfo::Instance().SetLongValue(common_info_key::kVelkId, kPlayer);
  VelkGameKeyEventMgr& events = VelkGameKeyEventMgr::Instance();
  // The manager is shared by the whole process, so the switch may hold a value from an earlier
  // test.
  events.SetStopCreateEvents(false);
  Use("game_1_only.json");  // seen only once a package reloads the file
  struct Case {
    const char* name;
    velk_game_protocol::VelkGameMessage message;
    int answer;
    bool stop;
    bool reloaded;
  } cases[] = {
      {"another game", Joystick(kGame + 1, kPlayer, 0, 1), 1, false, false},
      {"another player", Joystick(kGame, kPlayer + 1, 0, 1), 1, false, false},
      {"type 0 with a value", Joystick(kGame, kPlayer, 0, 5), 0, true, false},
      {"type 1 value 0", Joystick(kGame, kPlayer, 1, 0), 0, true, false},
      {"type 2 value 1", Joystick(kGame, kPlayer, 2, 1), 0, true, false},
      {"other player value 0", Joystick(kGame, kPlayer + 1, 0, 0), 1, true,
       false},
      {"type 0 value 0", Joystick(kGame, kPlayer, 0, 0), 0, false, true},
  };
  // The cases share one manager and one switch, so their order matters: `stop` is the state after
  // each step. Once type 0 with value 5 has set it, types 1 and 2 must leave it set, and so must a
  // value 0 for another player. Only the last case clears it and reloads.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mgr_.ReceivePackageFromPlatform(&c.message), c.answer);
    EXPECT_EQ(events.stop_create_events(), c.stop);
    // True only if the text starts with "g1 t6". The tables begin with "g1 t1" until the new file
    // has been read.
    EXPECT_EQ(Render(mgr_).rfind("g1 t6", 0) == 0, c.reloaded);
  }
  EXPECT_EQ(mgr_.ReceivePackageFromPlatform(nullptr), 0);
  // The null package leaves the switch as the last case set it.
  EXPECT_FALSE(events.stop_create_events());
}

}  // namespace
}  // namespace velk
