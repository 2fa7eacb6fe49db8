/*
 * Drives the launcher through the pipe manager and shared memory, with process id, SDK type,
 * folders and stores supplied by the fixture. A test sets the install path, builds a launcher,
 * asks for a launch and then plays the server by connecting a guest pipe under the expected id.
 * Log lines serve as the signal for work done on read threads and as proof of which branch ran.
 * The pipe manager is a singleton shared by the tests, so it is finalized after each test and
 * between cases that reuse a pipe id.
 */
#include "sdk/modules/velk_sdk/dedicated_server/velk_dedicated_server_mgr.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/shared_memory.h"
#include "sdk/common/common_info.h"
#include "sdk/modules/velk_sdk/dedicated_server/velk_dedicated_server_mgr_pimpl.h"
#include "sdk/modules/velk_sdk/launch/velk_launch_shared_memory.h"
#include "sdk/modules/velk_sdk/pipe/named_pipe_mgr.h"
#include "sdk/modules/velk_sdk/pipe/pipe_test_support.h"
#include "sdk/modules/velk_sdk/pipe/velk_named_pipe.h"
#include "sdk/modules/velk_share/service/appstore_info.h"

namespace velk {
namespace {

namespace key = common_info_key;
using Pimpl = VelkDedicatedServerMgr::Pimpl;
using velk_game_protocol::VelkGameServerInitializeInfo;

// Fixed in place of the real process id so that pipe ids can be written out as constants.
constexpr uint32_t kProcessId = 4404;
// Pipe id of a launcher's first launch under kProcessId: 1600000000 + 10000 + 4404.
constexpr uint32_t kFirstPipe = 1600014404;
constexpr uint64_t kXkqId = 7007;
constexpr char kSessionKey[] = "SESSIONKEY-16-BY";  // 16 bytes
constexpr char kTicket[] = "SECRET-TICKET-BYTES";

// Shared memory names are machine-wide: a game id of this process keeps
// tests that run side by side apart.
uint64_t OwnGameId() {
  // The value needs more than 32 bits, so the tests also cover the cut to 32 bits when the game's
  // own pipe id is derived from it.
  return 880000000000ull + static_cast<uint64_t>(getpid());
}

// Stops at the end of the text or of the field, whichever comes first, and writes no terminator.
// The bytes behind the text keep their value, so a 16-byte key leaves the 17th byte of its field
// as it was.
template <size_t N>
void CopyText(const char* text, std::array<uint8_t, N>* field) {
  for (size_t i = 0; text[i] != 0 && i < N; ++i) {
    (*field)[i] = static_cast<uint8_t>(text[i]);
  }
}

class DedicatedServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    game_id_ = OwnGameId();
    install_path_ = dir_.root() + "/game";
    FreshCommonInfo();
  }

  // What the game's own initialize information left in the store; the
  // install path is up to each test.
  void FreshCommonInfo() {
    common_ = std::make_unique<CommonInfo>();
    common_->SetLongValue(key::kGameId, game_id_);
    common_->SetLongValue(key::kPlatformAccountId, kXkqId);
    common_->SetStringValue(key::kPlatformIp, "127.0.0.1");
    common_->SetIntValue(key::kPlatformPort, 9001);
  }

  // The manager goes first, then the guest ends, then both holders of the launcher's state. The
  // record is unlinked last, for tests in which the launcher did not create it or failed on the
  // way.
  void TearDown() override {
    NamedPipeMgr::Instance().Finalize();
    for (auto& pipe : peers_) pipe->Finalize();
    launcher_.reset();
    pimpl_.reset();
    platform::SharedMemory::Unlink(LaunchSharedMemoryName(game_id_));
  }

  void SetInstallPath(const std::string& path) {
    // Widens byte by byte, which is correct for the ASCII paths used here and not for other text.
    common_->SetWStringValue(key::kGameInstallPath,
                             std::u16string(path.begin(), path.end()));
  }

  // Builds a new launcher on each call, so its launch count starts again and the first pipe id is
  // the same every time. The hooks keep raw pointers to common_ and store_, which means a test
  // that replaces common_ has to do so before calling this.
  VelkDedicatedServerMgr& Launcher(uint32_t process_id = kProcessId,
                                   int32_t sdk_type = 1) {
    Pimpl::Outside outside;
    outside.process_id = [process_id] { return process_id; };
    // With the default of 1 the launcher's own PumpPipes does nothing, which is why the tests call
    // ReceivePipePkg on the manager directly.
    outside.sdk_type = [sdk_type] { return sdk_type; };
    outside.set_named_pipe_id = [this](uint32_t id) { recorded_pipe_ = id; };
    // A fixed folder makes the user data path predictable; nothing is created there.
    outside.exe_directory = [](std::string* out) {
      *out = "/opt/game";
      return true;
    };
    outside.common_info = common_.get();
    outside.credentials = &store_;
    pimpl_ = std::make_shared<Pimpl>(outside);
    launcher_ = std::make_unique<VelkDedicatedServerMgr>(pimpl_);
    EXPECT_TRUE(launcher_->Initialize());
    return *launcher_;
  }

  // A server's SDK: connects as guest to the pipe it was given.
  VelkNamedPipe& ConnectServer(uint32_t pipe_id) {
    peers_.push_back(std::make_unique<VelkNamedPipe>(pipe_id, 1));
    EXPECT_TRUE(peers_.back()->Initialize());
    return *peers_.back();
  }

  static std::unique_ptr<VelkGameMessage> Receive(VelkNamedPipe& pipe) {
    // The wait sits before the read because the message is sent from another thread and may not
    // have arrived yet.
    testing::WaitUntil([&] { return pipe.HasReceivedData(); });
    return pipe.ReadData();
  }

  // Pumps as the game thread does until `line` was logged.
  void PumpUntil(const std::string& line) {
    // Packages reach the launcher only through the pump, so each round pumps first and then looks
    // at the log.
    testing::WaitUntil([&] {
      NamedPipeMgr::Instance().ReceivePipePkg();
      return log_.Has(line);
    });
  }

  // Launches one server, lets it connect and returns the information it got.
  std::unique_ptr<VelkGameMessage> LaunchAndGreet(VelkNamedPipe** server) {
    // Works only for the first launch of a launcher built with the default process id, since the
    // guest connects to kFirstPipe. Returns the message the launcher sends in answer to the
    // connection.
    VelkString param;
    EXPECT_EQ(launcher_->GetLaunchDedicatedServerParam(game_id_, &param),
              kSuccess);
    *server = &ConnectServer(kFirstPipe);
    return Receive(**server);
  }

  testing::PipeTestDir dir_;
  testing::LogCapture log_;
  std::unique_ptr<CommonInfo> common_;
  AppstoreInfo store_;
  uint64_t game_id_ = 0;
  std::string install_path_;
  uint32_t recorded_pipe_ = 0;
  std::shared_ptr<Pimpl> pimpl_;
  std::unique_ptr<VelkDedicatedServerMgr> launcher_;
  std::vector<std::unique_ptr<VelkNamedPipe>> peers_;
};

TEST_F(DedicatedServerTest, PipeIdsCountLaunchesAboveTheProcessId) {
  // Each row gets its own launcher, and its pipe ids are the successive launches of it. For
  // process id 1 the step shows plainly: 1600010001, 1600020001, 1600030001.
  struct Case {
    uint32_t process_id;
    int32_t sdk_type;
    std::vector<uint32_t> pipe_ids;
    uint32_t recorded;  // with the utilities, inside the platform client
  } kCases[] = {
      {4404, 1, {1600014404, 1600024404}, 0},
      {1, 1, {1600010001, 1600020001, 1600030001}, 0},
      {4404, 2, {1600014404}, 1600014404},
  };
  SetInstallPath(install_path_);
  for (const Case& c : kCases) {
    // Reset for each row, so a 0 at the end proves that the hook was not called for SDK type 1.
    recorded_pipe_ = 0;
    VelkDedicatedServerMgr& launcher = Launcher(c.process_id, c.sdk_type);
    for (uint32_t pipe_id : c.pipe_ids) {
      VelkString param;
      EXPECT_EQ(launcher.GetLaunchDedicatedServerParam(game_id_, &param),
                kSuccess);
      std::string want =
          "--velk_platform_type=1 --velk_app_type=2 --velk_channel_id=" +
          std::to_string(pipe_id);
      EXPECT_STREQ(param.c_str(), want.c_str());
      // Comparing the text stops at the first zero byte; the size check also catches a stored
      // length that disagrees with it.
      EXPECT_EQ(param.size(), want.size());
    }
    EXPECT_EQ(recorded_pipe_, c.recorded) << c.process_id;
    // The first and third rows both use pipe 1600014404, so the pipes of one row must be gone
    // before the next.
    NamedPipeMgr::Instance().Finalize();
  }
}

TEST_F(DedicatedServerTest, InstallPathThatCannotBeRecordedFailsTheLaunch) {
  // One row for each place that can refuse the path: no path at all, 301 bytes against the limit
  // of 259, and 251 bytes that pass this limit but not the record's once the slash and library
  // name are added.
  struct Case {
    std::string install_path;  // empty: none known
    std::string line;
  } kCases[] = {
      {"", "CreateLaunchServerSharedMemory, game install path is invalid"},
      {"/" + std::string(300, 'a'), "is longer than the [259]"},
      // Fits the request but not with the library name behind it.
      {"/" + std::string(250, 'b'), "does not fit the launch record"},
  };
  for (const Case& c : kCases) {
    // A new store drops the install path of the previous row, and has to be in place before
    // Launcher takes its address.
    FreshCommonInfo();
    if (!c.install_path.empty()) SetInstallPath(c.install_path);
    VelkDedicatedServerMgr& launcher = Launcher();
    VelkString param;
    EXPECT_EQ(launcher.GetLaunchDedicatedServerParam(game_id_, &param),
              kFailure);
    // The command line is filled in even though the launch failed, because it is written before
    // the path is looked at.
    EXPECT_STREQ(param.c_str(),
                 "--velk_platform_type=1 --velk_app_type=2 "
                 "--velk_channel_id=1600014404");
    EXPECT_TRUE(log_.Has(c.line)) << c.line;
    EXPECT_TRUE(
        log_.Has("GetLaunchDedicatedServerParam, launch game server "
                 "failed"));
    // Holds for the third row too: the record is encoded before the shared memory is created, so a
    // path that does not fit leaves nothing behind.
    EXPECT_FALSE(
        platform::SharedMemory::Exists(LaunchSharedMemoryName(game_id_)));
    // No pipe waits for a server that has no record.
    EXPECT_FALSE(log_.Has("add pipe[1600014404] success"));
  }
}

TEST_F(DedicatedServerTest, LaunchRecordNamesEditionTwoAndThePlatformLibrary) {
  const std::string want_path =
      install_path_ + "/" + platform::ModuleFileName("velk_sdk_xkq_platform");
  // The first round starts without a record, the second with one left by a platform client. The
  // content must come out the same; what differs is who owns the record at the end.
  for (bool platform_wrote_one : {false, true}) {
    SCOPED_TRACE(platform_wrote_one);
    // What a platform client leaves for the game before it starts it.
    platform::SharedMemory platform_record;
    if (platform_wrote_one) {
      VelkLaunchSharedMemory record;
      // Flag and path both differ from what the launcher writes, so a record left unchanged would
      // fail the checks below.
      record.plat_flag = kVelkPlatformOrbix;
      record.platform_path = u"/elsewhere/library-of-a-longer-name.so";
      std::string error;
      ASSERT_TRUE(
          WriteLaunchSharedMemory(game_id_, record, &platform_record, &error))
          << error;
    }
    SetInstallPath(install_path_);
    VelkDedicatedServerMgr& launcher = Launcher();
    VelkString param;
    ASSERT_EQ(launcher.GetLaunchDedicatedServerParam(game_id_, &param),
              kSuccess);

    VelkLaunchSharedMemory read;
    std::string error;
    // Reads the record back by game id, as a separate reader would, instead of looking into the
    // launcher's entry.
    ASSERT_TRUE(ReadLaunchSharedMemory(game_id_, &read, &error)) << error;
    EXPECT_EQ(read.plat_flag, kVelkPlatformLumora);
    EXPECT_EQ(read.platform_path,
              std::u16string(want_path.begin(), want_path.end()));

    // The launcher's end takes away only a record it made itself.
    NamedPipeMgr::Instance().Finalize();
    // The launcher and the fixture were both given the same shared state, so both have to let go
    // before the entry and its shared memory are destroyed.
    launcher_.reset();
    pimpl_.reset();
    EXPECT_EQ(platform::SharedMemory::Exists(LaunchSharedMemoryName(game_id_)),
              platform_wrote_one);
  }
}

TEST_F(DedicatedServerTest, ConnectedServerGetsItsInformationWithTheTicket) {
  SetInstallPath(install_path_);
  // The store holds the platform ticket in both cases; the game credential
  // only in the second. It checks the ticket against the process's own
  // information.
  CommonInfo::Instance().SetLongValue(key::kPlatformAccountId, kXkqId);
  AppstoreInfo::PlatformTicketRecord platform_ticket;
  platform_ticket.xkq_id = kXkqId;
  CopyText("PLATFORM-KEY", &platform_ticket.session_key);
  CopyText(kTicket, &platform_ticket.ticket);
  // Without the terminator this is 19 bytes, the length the ticket must have when it arrives at
  // the server.
  platform_ticket.ticket_len = sizeof(kTicket) - 1;
  ASSERT_EQ(store_.UpdateVelkTicket(platform_ticket), 0);

  // The order matters: a credential added to store_ stays there and takes precedence, so the
  // platform ticket has to be tested first.
  for (bool has_credential : {false, true}) {
    SCOPED_TRACE(has_credential);
    if (has_credential) {
      AppstoreInfo::GameAuthorityInfo game;
      game.game_id = game_id_;
      game.velk_id = 31337;
      game.game_credential.game_id = game_id_;
      game.game_credential.velk_id = 31337;
      game.game_credential.key_id = 12;
      CopyText(kSessionKey, &game.game_credential.session_key);
      CopyText(kTicket, &game.game_credential.encrypted_game_ticket);
      game.game_credential.ticket_len = sizeof(kTicket) - 1;
      store_.AddGameAuthorityInfo(game);
    }
    // Set before the server connects, because the text is copied into the message at that point.
    Launcher().SetServicePolicy("{\"policy\":1}");
    VelkNamedPipe* server = nullptr;
    std::unique_ptr<VelkGameMessage> got = LaunchAndGreet(&server);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->cmd(),
              velk_game_protocol::VELK_XG_GAME_SERVER_INITIALIZE_INFO);
    ASSERT_TRUE(got->has_game_server_initialize_info());
    const VelkGameServerInitializeInfo& info =
        got->game_server_initialize_info();
    EXPECT_EQ(info.velk_ip(), "127.0.0.1");
    EXPECT_EQ(info.velk_port(), 9001u);
    EXPECT_EQ(info.game_id(), game_id_);
    EXPECT_EQ(info.xkq_id(), kXkqId);
    // Presence is checked separately, as fields that were left out would also read as zero.
    EXPECT_TRUE(info.has_zoon_id() && info.has_node_id());
    EXPECT_EQ(info.zoon_id() + info.node_id(), 0u);
    EXPECT_EQ(info.service_policy_info(), "{\"policy\":1}");
    EXPECT_EQ(info.game_install_path(), install_path_);
    if (has_credential) {
      EXPECT_EQ(info.ticket_type(), velk_game_protocol::VELK_TICKET_GAME);
      // The two kinds of ticket exclude each other, so the one that does not apply must be absent
      // and not just empty.
      EXPECT_FALSE(info.has_platform_ticket_info());
      const auto& authority = info.game_ticket_info();
      EXPECT_EQ(authority.game_id(), game_id_);
      EXPECT_EQ(authority.velk_id(), 31337u);
      const auto& credential = authority.game_credential();
      EXPECT_EQ(credential.key_id(), 12u);
      // All 16 bytes arrive without the terminator that follows them in the record.
      EXPECT_EQ(credential.session_key(), kSessionKey);
      EXPECT_EQ(credential.encrypted_game_ticket(), kTicket);
      EXPECT_FALSE(credential.has_client_random() ||
                   credential.has_server_random());
      EXPECT_EQ(info.user_data_path(), "/opt/game/velk_user_data/" +
                                           std::to_string(game_id_) + "/31337");
    } else {
      EXPECT_EQ(info.ticket_type(), velk_game_protocol::VELK_TICKET_PLATFORM);
      EXPECT_FALSE(info.has_game_ticket_info());
      // The user data path needs the id from a game credential, so it is not set when the platform
      // ticket is used.
      EXPECT_FALSE(info.has_user_data_path());
      const auto& ticket = info.platform_ticket_info();
      EXPECT_EQ(ticket.xkq_id(), kXkqId);
      // The key is 12 bytes in a longer field, so this shows that the zeros behind it are cut off.
      EXPECT_EQ(ticket.session_key(), "PLATFORM-KEY");
      EXPECT_EQ(ticket.ticket(), kTicket);
      EXPECT_FALSE(ticket.has_client_random() || ticket.has_server_random());
    }
    // The server can hold the message before Update has logged its success, as that line is
    // written after the send returns.
    testing::WaitUntil(
        [&] { return log_.Has("Update, send game initialize info success"); });
    // Covers the log of both branches: neither key nor the ticket text may appear in a line.
    for (const char* secret : {kSessionKey, kTicket, "PLATFORM-KEY"}) {
      EXPECT_FALSE(log_.Has(secret)) << secret;
    }
    NamedPipeMgr::Instance().Finalize();
    server->Finalize();
  }
}

// A credential whose key or ticket overruns its field is not handed on cut
// short or read past its end: the server gets no information and its entry
// goes.
TEST_F(DedicatedServerTest, CredentialThatOverrunsItsFieldsIsNotSent) {
  SetInstallPath(install_path_);
  // In the first row the 17th key byte, which should be the terminator, is set. In the second the
  // key is 16 bytes long and fits, but the ticket claims 1025 bytes.
  struct Case {
    size_t key_bytes;
    uint32_t ticket_len;
  } kCases[] = {{17, 4}, {16, 1025}};
  for (const Case& c : kCases) {
    AppstoreInfo::GameAuthorityInfo game;
    game.game_id = game_id_;
    game.velk_id = 5;
    for (size_t i = 0; i < c.key_bytes; ++i) {
      game.game_credential.session_key[i] = 'k';
    }
    game.game_credential.ticket_len = c.ticket_len;
    store_.AddGameAuthorityInfo(game);
    VelkDedicatedServerMgr& launcher = Launcher();
    VelkString param;
    // The launch itself still succeeds, since the credential is not looked at until the server
    // connects.
    ASSERT_EQ(launcher.GetLaunchDedicatedServerParam(game_id_, &param),
              kSuccess);
    VelkNamedPipe& server = ConnectServer(kFirstPipe);
    const std::string failed =
        "Update, send game initialize info failed, pipe_id[1600014404]";
    // The log keeps the lines of earlier rows, so the count has to reach the row's position: 1 for
    // the first, 2 for the second.
    const int seen = static_cast<int>(&c - kCases) + 1;
    testing::WaitUntil([&] { return log_.Count(failed) >= seen; });
    EXPECT_EQ(log_.Count("does not fit its fields"), seen) << c.ticket_len;
    // Checked after the failure line has been seen; before that, an empty pipe could just mean
    // that the launcher had not got to it yet.
    EXPECT_FALSE(server.HasReceivedData());
    EXPECT_FALSE(log_.Has(std::string(16, 'k')));
    NamedPipeMgr::Instance().Finalize();
    server.Finalize();
  }
}

TEST_F(DedicatedServerTest, ServerIsReadyOnlyWithItsOwnChannelAndResultZero) {
  SetInstallPath(install_path_);
  Launcher();
  VelkNamedPipe* server = nullptr;
  ASSERT_NE(LaunchAndGreet(&server), nullptr);
  const std::string ready =
      "launch game server success for pipe_id[1600014404] and game_id[" +
      std::to_string(game_id_) + "]";
  // The rows follow the order of the launcher's checks: no result in the message, a channel one
  // too high, a result of 7, and finally an answer that passes them.
  struct Case {
    bool with_result;
    uint32_t channel_id;
    uint32_t result;
    std::string line;
  } kCases[] = {
      {false, 0, 0, "no game_server_initialize_result value"},
      {true, kFirstPipe + 1, 0,
       "pipe_id[1600014404] != pkg_channel_id[1600014405]"},
      {true, kFirstPipe, 7, "launch game server failed[7]"},
      {true, kFirstPipe, 0, ready},
  };
  for (const Case& c : kCases) {
    // Tested before each answer is sent, so it shows that none of the refused answers before it
    // made the server ready.
    EXPECT_FALSE(log_.Has(ready)) << c.line;
    VelkGameMessage answer;
    answer.set_cmd(velk_game_protocol::VELK_GX_GAME_SERVER_INITIALIZE_RESULT);
    if (c.with_result) {
      auto* result = answer.mutable_game_server_initialize_result();
      result->set_channel_id(c.channel_id);
      result->set_game_id(game_id_);
      result->set_result(c.result);
    }
    ASSERT_TRUE(server->SendPackage(&answer));
    // The answer is handled during a pump, so sending alone would not produce the line.
    PumpUntil(c.line);
    EXPECT_TRUE(log_.Has(c.line)) << c.line;
  }
}

TEST_F(DedicatedServerTest, DownloadTrafficIsRelayedUnchanged) {
  SetInstallPath(install_path_);
  const uint32_t platform_pipe =
      static_cast<uint32_t>(game_id_) + Pimpl::kPlatformPipeIdBase;
  // The platform client's end of the game's own pipe.
  peers_.push_back(std::make_unique<VelkNamedPipe>(platform_pipe, 2));
  VelkNamedPipe& platform_client = *peers_.back();
  ASSERT_TRUE(platform_client.Initialize());
  NamedPipeMgr::Instance().SetSdkType(1);
  ASSERT_TRUE(NamedPipeMgr::Instance().AddPipe(platform_pipe));

  VelkDedicatedServerMgr& launcher = Launcher();
  std::vector<VelkNamedPipe*> servers;
  // Two launches of one launcher give ids 10000 apart, 1600014404 and 1600024404.
  for (uint32_t pipe_id : {kFirstPipe, kFirstPipe + 10000}) {
    VelkString param;
    ASSERT_EQ(launcher.GetLaunchDedicatedServerParam(game_id_, &param),
              kSuccess);
    servers.push_back(&ConnectServer(pipe_id));
    // Takes the initialize information off the pipe, so that the next message a server reads is a
    // relayed one.
    ASSERT_NE(Receive(*servers.back()), nullptr);
  }
  // The connection of the game's own pipe got no information.
  EXPECT_FALSE(platform_client.HasReceivedData());

  VelkGameMessage start;
  start.set_cmd(velk_game_protocol::VELK_GX_DOWNLOAD_START_REQUEST);
  auto* start_request = start.mutable_download_start_request();
  start_request->set_game_id(game_id_);
  start_request->set_uuid("u-1");
  start_request->set_remote_url("http://127.0.0.1/a.bin");
  start_request->set_local_path("/tmp/a.bin");
  VelkGameMessage cancel;
  cancel.set_cmd(velk_game_protocol::VELK_GX_DOWNLOAD_CANCEL_REQUEST);
  auto* cancel_request = cancel.mutable_download_cancel_request();
  cancel_request->set_game_id(game_id_);
  cancel_request->set_uuid("u-1");
  cancel_request->set_task_id(4);
  for (const VelkGameMessage* request : {&start, &cancel}) {
    // Sent from the second server, to show that relaying does not depend on being the first one
    // launched.
    ASSERT_TRUE(servers[1]->SendPackage(request));
    std::unique_ptr<VelkGameMessage> got;
    testing::WaitUntil([&] {
      // Pumped inside the wait, because the request goes on to the platform client only when the
      // pump hands it to the launcher.
      NamedPipeMgr::Instance().ReceivePipePkg();
      return platform_client.HasReceivedData();
    });
    got = platform_client.ReadData();
    ASSERT_NE(got, nullptr);
    // Comparing the serialized bytes covers the fields together, including whether they are
    // present.
    EXPECT_EQ(got->SerializeAsString(), request->SerializeAsString());
  }

  std::vector<VelkGameMessage> replies(4);
  replies[0].set_cmd(velk_game_protocol::VELK_XG_DOWNLOAD_START_RESPONSE);
  auto* started = replies[0].mutable_download_start_response();
  started->set_game_id(game_id_);
  started->set_uuid("u-1");
  started->set_result(0);
  started->set_task_id(4);
  replies[1].set_cmd(velk_game_protocol::VELK_XG_DOWNLOAD_CANCEL_RESPONSE);
  auto* cancelled = replies[1].mutable_download_cancel_response();
  cancelled->set_game_id(game_id_);
  cancelled->set_uuid("u-1");
  cancelled->set_result(0);
  cancelled->set_task_id(4);
  replies[2].set_cmd(velk_game_protocol::VELK_XG_DOWNLOAD_PROGRESS);
  auto* progress = replies[2].mutable_download_progress();
  progress->set_game_id(game_id_);
  progress->set_task_id(4);
  progress->set_downloaded_bytes(10);
  progress->set_total_bytes(20);
  replies[3].set_cmd(velk_game_protocol::VELK_XG_DOWNLOAD_RESULT);
  auto* result = replies[3].mutable_download_result();
  result->set_game_id(game_id_);
  result->set_task_id(4);
  result->set_result(0);
  result->set_remote_url("http://127.0.0.1/a.bin");
  result->set_local_path("/tmp/a.bin");
  result->set_downloaded_bytes(20);
  result->set_total_bytes(20);
  for (const VelkGameMessage& reply : replies) {
    launcher.ForwardPackageSendFromPlatform(&reply);
  }
  // Both servers get the four replies in the order sent, even though the first one asked for
  // nothing: replies are broadcast and not matched to a request.
  for (VelkNamedPipe* server : servers) {
    for (const VelkGameMessage& reply : replies) {
      std::unique_ptr<VelkGameMessage> got = Receive(*server);
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(got->SerializeAsString(), reply.SerializeAsString());
    }
  }
  launcher.ForwardPackageSendFromPlatform(nullptr);
  EXPECT_TRUE(
      log_.Has("ForwardPackageSendFromPlatform, input param is "
               "invalid"));
}

TEST_F(DedicatedServerTest, PolicyKeepsTheLastTextThatWasNotEmpty) {
  SetInstallPath(install_path_);
  VelkDedicatedServerMgr& launcher = Launcher();
  launcher.SetServicePolicy("{\"a\":1}");
  // The refused empty text comes second, so the check on the message below shows that it did not
  // clear the policy set before it.
  launcher.SetServicePolicy("");
  EXPECT_TRUE(log_.Has("SetServicePolicy, input param is invalid"));
  VelkNamedPipe* server = nullptr;
  std::unique_ptr<VelkGameMessage> got = LaunchAndGreet(&server);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->game_server_initialize_info().service_policy_info(),
            "{\"a\":1}");
}

TEST(DedicatedServerWithoutImplTest, AnswersFailureAndDoesNothing) {
  // A launcher without an implementation must answer instead of dereferencing null. The calls
  // without a result only have to return.
  VelkDedicatedServerMgr launcher(nullptr);
  VelkString param;
  EXPECT_FALSE(launcher.Initialize());
  EXPECT_EQ(launcher.GetLaunchDedicatedServerParam(42, &param), kFailure);
  // Unlike a launch that fails inside the implementation, this one leaves the parameter text
  // empty.
  EXPECT_EQ(param.size(), 0u);
  launcher.PumpPipes();
  launcher.SetServicePolicy("{}");
  launcher.ForwardPackageSendFromPlatform(nullptr);
}

}  // namespace
}  // namespace velk
