#include "sdk/modules/velk_sdk/overlay/velk_sdk_float_window.h"

#include <gtest/gtest.h>

#include <vector>

#include "sdk/modules/velk_protocol/velk_game_message.pb.h"

namespace velk {
namespace {

using velk_game_protocol::VelkGameMessage;

TEST(VelkSDKFloatWindowTest, UnlockNoticeGoesOnTheGamesPipeOnlyWhenItIsThere) {
  struct Case {
    const char* what;
    bool available;
    bool send_ok;
    VelkResult result;
    size_t sent;
  } kCases[] = {
      {"delivered", true, true, kSuccess, 1},
      {"no pipe", false, true, kFailure, 0},
      {"hand-over fails", true, false, kFailure, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<uint32_t> asked;
    std::vector<std::pair<uint32_t, VelkGameMessage>> sent;
    VelkSDKFloatWindow::Route route;
    // The pipe id keeps only the low 32 bits of the game id.
    route.game_id = [] { return (uint64_t{7} << 32) | 2100; };
    route.pipe_available = [&](uint32_t id) {
      asked.push_back(id);
      return c.available;
    };
    route.send_pipe = [&](uint32_t id, const VelkGameMessage& m) {
      sent.emplace_back(id, m);
      return c.send_ok;
    };
    VelkSDKFloatWindow window(route);
    const char json[] = "{\"name\":\"caf\xc3\xa9\"}\n";
    EXPECT_EQ(window.AsyncShowVelkFloatWindow_AchievementUnlocked(json),
              c.result);
    EXPECT_EQ(asked, std::vector<uint32_t>{1500002100u});
    ASSERT_EQ(sent.size(), c.sent);
    if (sent.empty()) continue;
    EXPECT_EQ(sent[0].first, 1500002100u);
    const VelkGameMessage& m = sent[0].second;
    EXPECT_EQ(m.cmd(), velk_game_protocol::VELK_GX_GAME_ACHIEVEMENT_UNLOCK);
    EXPECT_EQ(m.game_achievement_unlock().game_id(),
              (uint64_t{7} << 32) | 2100);
    EXPECT_EQ(m.game_achievement_unlock().achievement_json(), json);
    EXPECT_TRUE(m.IsInitialized());
  }
}

}  // namespace
}  // namespace velk
