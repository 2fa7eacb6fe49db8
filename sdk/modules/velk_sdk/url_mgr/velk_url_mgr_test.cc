/*
 * Feeds hand-built configurations to fresh tables and checks which template GetUrl gives back. The
 * last test checks the host setting, both directly and through the process-wide instance.
 */
#include "sdk/modules/velk_sdk/url_mgr/velk_url_mgr.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace velk {
namespace {

using velk_game_protocol::VelkGameConfigInfo;

// Must match, letter for letter, what the constructor builds for the host web.example.test.
constexpr const char* kDefault =
    "https://web.example.test/pc_game/helper/helpertmpl/"
    "cross_leaderboard.html?game_id={game_id}";

TEST(VelkUrlMgrTest, TypedEntriesOfAConfiguration) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, std::string>> urls;
    std::string expected;
  } const kCases[] = {
      {"no urls", {}, kDefault},
      {"one leaderboard",
       {{1, "https://a.test/lb?g={game_id}"}},
       "https://a.test/lb?g={game_id}"},
      {"second leaderboard wins",
       {{1, "https://a.test/first"}, {1, "https://a.test/second"}},
       "https://a.test/second"},
      {"other type only", {{2, "https://a.test/other"}}, kDefault},
      {"other type after a leaderboard",
       {{1, "https://a.test/lb"}, {2, "https://a.test/other"}},
       "https://a.test/lb"},
  };
  for (const Case& c : kCases) {
    // A new table for each case, so that a template set by one case cannot show up in the next.
    VelkUrlMgr table("web.example.test");
    VelkGameConfigInfo config;
    config.set_game_id(42);
    for (const auto& [type, url] : c.urls) {
      auto* entry = config.add_urls();
      entry->set_type(type);
      entry->set_url(url);
    }
    table.ParseFromGameConfigPb(config);
    EXPECT_EQ(table.GetUrl(), c.expected) << c.name;
  }
}

TEST(VelkUrlMgrTest, LaterConfigurationReplacesTheEarlierOne) {
  VelkUrlMgr table("web.example.test");
  VelkGameConfigInfo config;
  config.set_game_id(42);
  auto* entry = config.add_urls();
  entry->set_type(1);
  entry->set_url("https://a.test/first");
  table.ParseFromGameConfigPb(config);
  // entry still points into config, so this rewrites its one entry; the second parse sees a single
  // leaderboard entry, not two.
  entry->set_url("https://a.test/second");
  table.ParseFromGameConfigPb(config);
  EXPECT_EQ(table.GetUrl(), "https://a.test/second");
  // Without entries the table keeps what it has; the default is not back.
  table.ParseFromGameConfigPb(VelkGameConfigInfo());
  EXPECT_EQ(table.GetUrl(), "https://a.test/second");
}

TEST(VelkUrlMgrTest, WebHostIsASetting) {
  // Cleared first, or a value already set where the test runs would hide the built-in host.
  unsetenv("VELK_WEB_SERVICE_HOST");
  EXPECT_EQ(VelkUrlMgr::LibraryWebHost(), "www.lumora.velk");
  setenv("VELK_WEB_SERVICE_HOST", "web.example.test", 1);
  EXPECT_EQ(VelkUrlMgr::LibraryWebHost(), "web.example.test");
  // The instance reads the variable on its first use in the process, so that first use has to fall
  // while the test host is set.
  EXPECT_EQ(VelkUrlMgr::Instance().GetUrl(), kDefault);
  unsetenv("VELK_WEB_SERVICE_HOST");
}

}  // namespace
}  // namespace velk
