/*
 * Checks the pipe id arithmetic and the switch scan against tables of inputs and expected results.
 * Parse turns a list of strings into the argc and argv form, runs the scan and can collect what
 * the logger was shown. Further tests pin down the joined command line, the early end of the scan
 * and the masked room password.
 */
#include "sdk/modules/velk_sdk_game/mediator/launch_switches.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velk {
namespace {

LaunchSwitches Parse(const std::vector<std::string>& args,
                     std::vector<std::string>* shown = nullptr) {
  // The pointers borrow from args and serve for this one call; the result keeps its own copies of
  // the text.
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  return ParseLaunchSwitches(static_cast<int32_t>(argv.size()), argv.data(),
                             [shown](int32_t, const std::string& text) {
                               if (shown != nullptr) shown->push_back(text);
                             });
}

TEST(LaunchSwitchesTest, GamePipeIdWrapsIn32Bits) {
  // 0x1234500000007 keeps only its low 32 bits, 7, before the base is added. 3000000000 +
  // 1500000000 is 4500000000, and less 4294967296 that leaves 205032704.
  struct Case {
    uint64_t game_id;
    uint32_t pipe_id;
  } kCases[] = {
      {2100, 1500002100u},
      {0x1234500000007ull, 1500000007u},
      {0xFFFFFFFFull, 1499999999u},
      {3000000000ull, 205032704u},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(GamePipeId(c.game_id), c.pipe_id) << c.game_id;
  }
}

TEST(LaunchSwitchesTest, SwitchesAndValues) {
  // In " -7x" the blank is skipped, the sign is taken and the x ends the number, giving -7; eleven
  // nines saturate at INT32_MAX.
  struct Case {
    std::vector<std::string> args;
    int32_t app_type;
    uint32_t channel_id;
    bool tool_mode;
    bool self_download;
    std::string init_data;
    uint32_t minutes;
  } kCases[] = {
      {{"game.exe"}, 0, 0, false, false, "", 0},
      {{"game", "--velk_app_type=2", "--velk_channel_id=1600010042"},
       2,
       1600010042u,
       false,
       false,
       "",
       0},
      {{"--velk_app_type= -7x"}, -7, 0, false, false, "", 0},
      {{"--velk_app_type=99999999999"}, INT32_MAX, 0, false, false, "", 0},
      {{"--velk_tool_mode", "--velk_init_data=/tmp/a b.bin"},
       0,
       0,
       true,
       false,
       "/tmp/a b.bin",
       0},
      {{"--velk_self_download", "--velk_game_online_time_count_minutes=30"},
       0,
       0,
       false,
       true,
       "",
       30},
      // A switch matches anywhere; the value is read from its length on.
      {{"x--velk_tool_mode"}, 0, 0, true, false, "", 0},
  };
  for (const Case& c : kCases) {
    LaunchSwitches s = Parse(c.args);
    EXPECT_EQ(s.app_type, c.app_type) << c.args[0];
    EXPECT_EQ(s.channel_id, c.channel_id) << c.args[0];
    EXPECT_EQ(s.tool_mode, c.tool_mode) << c.args[0];
    EXPECT_EQ(s.self_download, c.self_download) << c.args[0];
    EXPECT_EQ(s.init_data, c.init_data) << c.args[0];
    EXPECT_EQ(s.online_time_count_minutes, c.minutes) << c.args[0];
  }
}

TEST(LaunchSwitchesTest, CommandLineHasSingleSpaces) {
  LaunchSwitches s = Parse({"game", "-windowed", "--velk_tool_mode"});
  EXPECT_EQ(s.launch_command_line, "game -windowed --velk_tool_mode");
}

TEST(LaunchSwitchesTest, ScanEndsAfterServerSwitchesAtFirstOtherArgument) {
  // "-port" matches no switch and both ids are known by then, so the tool mode after it stays
  // unread. The space behind "-port" is there because another argument followed.
  LaunchSwitches s = Parse({"--velk_app_type=2", "--velk_channel_id=5", "-port",
                            "--velk_tool_mode"});
  EXPECT_FALSE(s.tool_mode);
  EXPECT_EQ(s.launch_command_line,
            "--velk_app_type=2 --velk_channel_id=5 -port ");
}

TEST(LaunchSwitchesTest, RoomPasswordNeverReachesTheLog) {
  std::vector<std::string> shown;
  Parse({"game", "--velk_room_password=hunter2"}, &shown);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1], "--velk_room_password=");
}

}  // namespace
}  // namespace velk
