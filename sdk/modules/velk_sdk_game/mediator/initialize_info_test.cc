// What the start-up information and the platform state hand the service
// channel and keep for the crash component, read back from where those
// components look.
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "platform/private_dir.h"
#include "sdk/common/crash/crash_report_api.h"
#include "sdk/modules/velk_sdk_game/mediator/velk_game_mediator_pimpl.h"
#include "sdk/modules/velk_sdk_game/online_time/velk_game_online_time_mgr.h"
#include "sdk/modules/velk_sdk_game/player/velk_player.h"
#include "sdk/modules/velk_share/service/invoke_buffer.h"
#include "sdk/modules/velk_share/service/service_endpoint.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using velk_game_protocol::VelkGameMessage;

// The folder comes from the build as a macro and has no trailing slash; its users add one.
const std::string kTestData = VELK_MEDIATOR_TESTDATA;

// Gives each test its own directory, game id and mediator. Messages are handed straight to
// OnReceivePlatformPackage, so no platform process is needed. The service channel, the player and
// the crash callback belong to the whole process and outlive a test.
class InitializeInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    dir_ = platform::MakeRunPrivateDir("velk_init_info_", &error);
    ASSERT_FALSE(dir_.empty()) << error;
    fs::create_directories(dir_ / "pipe");
    // Replacing the mode gives exactly the owner's rights, whatever the umask left on the new
    // directory.
    fs::permissions(dir_ / "pipe", fs::perms::owner_all,
                    fs::perm_options::replace);
    setenv("VELK_PIPE_DIR", (dir_ / "pipe").c_str(), 1);
    // Process 1234 gets game id 911234, so test programs running side by side on one machine do
    // not share an id.
    game_id_ = 910000 + static_cast<uint64_t>(getpid());
    mediator_ = std::make_shared<VelkGameMediator::Pimpl>();
    mediator_->SetHandshakeRounds(1);
    char arg0[] = "game";
    char* argv[] = {arg0};
    // False is the expected result here, and the tests work with the mediator all the same.
    EXPECT_FALSE(mediator_->PrepareEnvironment(game_id_, 1, argv));
  }
  void TearDown() override {
    // The offline flag is process-wide; left on, it would make the next test start offline.
    service::SetServiceOfflineMode(false);
    fs::remove_all(dir_);
  }

  // The command-100 fixture, for this test's game and launcher folder.
  VelkGameMessage Fixture(const std::string& launcher_folder) {
    std::ifstream in(kTestData + "/initialize_info.textproto");
    std::stringstream text;
    text << in.rdbuf();
    VelkGameMessage message;
    message.set_cmd(velk_game_protocol::VELK_XG_GAME_INITIALIZE_INFO);
    auto* info = message.mutable_initialize_info();
    EXPECT_TRUE(
        google::protobuf::TextFormat::ParseFromString(text.str(), info));
    // Set after the parse, because parsing text into a message clears it first.
    info->set_game_id(game_id_);
    info->set_game_install_path(kTestData + "/" + launcher_folder);
    return message;
  }
  void SendFromPlatform(const VelkGameMessage& message) {
    mediator_->OnReceivePlatformPackage(mediator_->platform_pipe_id(),
                                        &message);
  }
  VelkGameMessage State(uint32_t state) {
    VelkGameMessage message;
    message.set_cmd(velk_game_protocol::VELK_XG_UPDATE_PLATFORM_STATE);
    message.mutable_update_platform_state()->set_game_id(game_id_);
    message.mutable_update_platform_state()->set_state(
        static_cast<velk_game_protocol::VelkPlatformStateType>(state));
    return message;
  }

  fs::path dir_;
  uint64_t game_id_ = 0;
  std::shared_ptr<VelkGameMediator::Pimpl> mediator_;
};

TEST_F(InitializeInfoTest, ServiceEndpointReadsTheStartUpIdsAndVersions) {
  struct Case {
    const char* launcher_folder;
    const char* client_version;
  } kCases[] = {
      {"launcher", "5.2.0.rc1"},
      {"launcher_no_clientconf", "0.0.0.0"},
      {"no_such_folder", "0.0.0.0"},
  };
  for (const Case& c : kCases) {
    SendFromPlatform(Fixture(c.launcher_folder));
    ASSERT_TRUE(mediator_->init_info_received());
    EXPECT_EQ(service::GetServiceGameId(), game_id_);
    EXPECT_EQ(service::GetServiceVelkId(), 4400123u);
    EXPECT_EQ(service::GetServiceZoneId(), 31u);
    EXPECT_EQ(service::GetServiceNodeId(), 7u);
    EXPECT_EQ(service::GetServiceClientVersion(), c.client_version)
        << c.launcher_folder;
    int32_t base = 0, target = 0, ratio = 0;
    service::GetRelayModeParams(&base, &target, &ratio);
    EXPECT_EQ(base, 2);
    EXPECT_EQ(target, 5);
    EXPECT_EQ(ratio, 40);
    EXPECT_FALSE(service::IsServiceOfflineMode());
  }
}

// The login account reaches the player's metadata only with its open id:
// without one the game would read an account type and a ticket of nobody.
TEST_F(InitializeInfoTest, PlayerMetadataNeedsTheAccountsOpenId) {
  VelkGameMessage message = Fixture("launcher");
  auto* account = message.mutable_initialize_info()->mutable_account_info();
  account->set_game_id(game_id_);
  account->set_account_type(3);
  account->set_app_id("app-7");
  account->set_game_ticket("ticket-bytes");
  SendFromPlatform(message);
  ASSERT_TRUE(mediator_->init_info_received());
  VelkPlayer& player = VelkPlayer::Instance();
  // The player object is shared by the whole process, so this half holds only as long as no
  // earlier test has given it an account with an open id.
  for (const char* key : {"velk_account_type", "velk_app_id",
                          "velk_game_ticket", "velk_open_id"}) {
    VelkString value("untouched");
    EXPECT_EQ(player.GetPlayerMetadata(VelkString(key), &value), kFailure)
        << key;
  }
  // The account pointer still points into the message, so the same message is sent again with just
  // the open id added.
  account->set_open_id("open-9");
  SendFromPlatform(message);
  struct Case {
    const char* key;
    const char* value;
  } const kCases[] = {{"velk_account_type", "3"},
                      {"velk_open_id", "open-9"},
                      {"velk_app_id", "app-7"},
                      {"velk_game_ticket", "ticket-bytes"}};
  for (const Case& c : kCases) {
    VelkString value;
    EXPECT_EQ(player.GetPlayerMetadata(VelkString(c.key), &value), kSuccess)
        << c.key;
    EXPECT_STREQ(value.c_str(), c.value);
  }
}

TEST_F(InitializeInfoTest, CrashSettingsAreKeptForTheCrashComponent) {
  EXPECT_EQ(mediator_->crash_install_info(), nullptr);
  SendFromPlatform(Fixture("launcher"));
  // Fetched after the message was handled, since each install replaces the settings and frees the
  // old ones.
  const auto* crash = mediator_->crash_install_info();
  ASSERT_NE(crash, nullptr);
  EXPECT_TRUE(crash->callback_switch);
  EXPECT_EQ(crash->detail_buffer_size, 4096u);
  EXPECT_EQ(crash->files, std::vector<std::string>({"game.log", "save.dat"}));
  EXPECT_FALSE(crash->offline);
}

TEST_F(InitializeInfoTest, OfflinePlatformStopsBackendCallsBeforeSending) {
  SendFromPlatform(Fixture("launcher"));
  struct Case {
    uint32_t state;
    bool offline;
  } kCases[] = {{2, true}, {1, false}, {3, false}, {2, true}, {7, true}};
  for (const Case& c : kCases) {
    SendFromPlatform(State(c.state));
    EXPECT_EQ(service::IsServiceOfflineMode(), c.offline) << c.state;
    if (!c.offline) continue;
    // Both start at -1, a value neither is expected to end with, which proves that the refused
    // call wrote them. The call is made in the offline states alone, so nothing is sent.
    int status = -1, error = -1;
    EXPECT_FALSE(service::InvokeBuffer("OnlineServer.Heartbeat", "x", nullptr,
                                       &status, &error, 5, nullptr, 0));
    EXPECT_EQ(error, 1030001) << c.state;
    EXPECT_EQ(status, 0);
  }
}

TEST_F(InitializeInfoTest, ConsoleSwitchListLoadsTheComponent) {
  std::string journal = (dir_ / "trelvox.txt").string();
  setenv("VELK_TRELVOX_JOURNAL", journal.c_str(), 1);
  VelkGameMessage message = Fixture("launcher");
  // Replaces the fixture's whole console configuration. The value of component_loader is JSON text
  // inside a JSON string, hence the escaped quotes.
  message.mutable_initialize_info()->set_console_game_cfg(
      R"({"component_loader":"[{\"name\":\"WNM\",\"load\":true}]"})");
  SendFromPlatform(message);
  ASSERT_TRUE(mediator_->VelkInitialize());
  // The test program's folder holds the stand-in component.
  EXPECT_TRUE(mediator_->component_loader().IsLoaded(u"WNM"));
  std::ifstream in(journal);
  std::string line;
  std::getline(in, line);
  // The number is the fixture's velk id, the same one the first test reads back from the service
  // channel.
  EXPECT_EQ(line, "SetOpenID 4400123");
  // The start-up posts backend work to the pool; it must end before the
  // process does, or its TLS calls race the library clean-up at exit.
  mediator_->VelkFinalize();
  unsetenv("VELK_TRELVOX_JOURNAL");
}

TEST_F(InitializeInfoTest, AdultInfoReachesTheOnlineTimeManager) {
  VelkGameOnlineTimeMgr::Outside outside =
      VelkGameOnlineTimeMgr::LibraryOutside();
  // Every request fails at once, so the test needs no network.
  outside.http = [](const HttpRequestInfo&, HttpResponseInfo*) {
    return false;
  };
  VelkGameOnlineTimeMgr online_time(outside, "https://localhost/q?GameID=");
  mediator_->SetOnlineTimeMgr(&online_time);
  VelkGameMessage message = Fixture("launcher");
  // A player who is not an adult starts the checker, and the adult update sent further down must
  // stop it.
  message.mutable_initialize_info()->set_is_adult(false);
  SendFromPlatform(message);
  EXPECT_TRUE(online_time.checker_running());
  VelkGameMessage adult;
  adult.set_cmd(velk_game_protocol::VELK_XG_UPDATE_PLAYER_ADULT_INFO);
  adult.mutable_update_player_adult_info()->set_game_id(game_id_);
  adult.mutable_update_player_adult_info()->set_is_adult(1);
  SendFromPlatform(adult);
  EXPECT_FALSE(online_time.checker_running());
  EXPECT_FALSE(online_time.IsGameRevenueLimited());
  // The manager is a local object and dies before the fixture's mediator, which must not keep a
  // pointer to it.
  mediator_->SetOnlineTimeMgr(nullptr);
}

TEST_F(InitializeInfoTest, ADestroyedMediatorIsNoLongerTheCrashCallback) {
  SendFromPlatform(Fixture("launcher"));
  // The crash component holds the mediator as a plain pointer, so the mediator's destruction has
  // to clear it, or a later crash would call into freed memory.
  ASSERT_EQ(crash::crCrashCallbackParamForTesting(), mediator_.get());
  // Gone without VelkFinalize, as in a game that just exits.
  mediator_.reset();
  EXPECT_EQ(crash::crCrashCallbackParamForTesting(), nullptr);
}

// The command line's count reaches the online-time manager only from the
// platform's own client (platform type 2); the service is then never asked.
TEST_F(InitializeInfoTest, CommandLineCountOnlyFromThePlatformClient) {
  struct Case {
    uint32_t platform_type;
    int queries;
  } kCases[] = {{1, 1}, {2, 0}};
  for (const Case& c : kCases) {
    // A fresh mediator for each case, because the count is taken from the arguments given to
    // PrepareEnvironment; the fixture's own was prepared without one.
    auto mediator = std::make_shared<VelkGameMediator::Pimpl>();
    mediator->SetHandshakeRounds(1);
    char arg0[] = "game";
    char arg1[] = "--velk_game_online_time_count_minutes=30";
    char* argv[] = {arg0, arg1};
    EXPECT_FALSE(mediator->PrepareEnvironment(game_id_, 2, argv));
    // Atomic because the checker's callbacks run on another thread than the one polling below.
    std::atomic<int> queries{0};
    std::atomic<bool> waiting{false};
    VelkGameOnlineTimeMgr::Outside outside =
        VelkGameOnlineTimeMgr::LibraryOutside();
    outside.http = [&](const HttpRequestInfo&, HttpResponseInfo*) {
      ++queries;
      return false;
    };
    // Reached when the checker has finished a pass, so the number of queries is settled once
    // waiting is true. The long wait keeps a second pass from adding to it, and Stop ends it
    // early.
    outside.wait_pass = [&](OnlineTimeStop& stop) {
      waiting = true;
      return stop.WaitFor(60000);
    };
    VelkGameOnlineTimeMgr online_time(outside, "https://localhost/q?GameID=");
    mediator->SetOnlineTimeMgr(&online_time);
    VelkGameMessage message = Fixture("launcher");
    auto* info = message.mutable_initialize_info();
    info->mutable_platform_info()->set_platform_type(c.platform_type);
    info->set_is_adult(false);
    mediator->OnReceivePlatformPackage(mediator->platform_pipe_id(), &message);
    ASSERT_TRUE(mediator->init_info_received());
    // Up to 2000 sleeps of a millisecond, so a checker that never gets to its wait fails the test
    // after some two seconds instead of hanging it.
    for (int i = 0; i < 2000 && !waiting; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(waiting) << c.platform_type;
    EXPECT_EQ(queries, c.queries) << c.platform_type;
    // Ends the checker while the counters its callbacks use still exist, then takes the manager
    // away from the mediator, which is destroyed after it.
    online_time.Stop();
    mediator->SetOnlineTimeMgr(nullptr);
  }
}

}  // namespace
}  // namespace velk
