// Creating game servers against the sandbox backend: what the logon asks
// for, what the game hears, which ids and credential the new server takes,
// and the per-frame work of the servers the helper keeps.
#include "sdk/modules/velk_sdk_game/game_server/velk_game_server_helper_pimpl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "sandbox/backend/test_backend.h"
#include "sdk/common/common_info.h"
#include "sdk/common/process_log_reader.h"
#include "sdk/modules/velk_sdk_game/game_server/game_server_object_rig.h"
#include "velk/share/proto/cs/gameserver_message.pb.h"

namespace velk {
namespace {

using testing::CallsOf;
using testing::GameServerBackend;
using testing::ServerObjectRig;
using velk_event::CreateGameServerResult;
using HelperPimpl = VelkGameServerHelper::Pimpl;

// These tests create servers through the helper and follow one creation from end to end: the logon
// request the sandbox backend received, the event and QoS record the rig caught, and the state of
// the returned server. The rig runs posted tasks at once, so a creation has finished when Create
// returns. Later tests pass their own times to Update to bring on a renewal, and replace the
// activation check to see how the wait ends and that it does not block a frame.
constexpr uint64_t kOwner = 4100;
constexpr uint64_t kAccount = 5001;
constexpr uint64_t kGame = 2100;
constexpr char kLogOn[] = "GameServerServer.LogOnAnonymous";
constexpr char kRenew[] = "GameServerServer.RenewAnonymousCredential";

// Keeps every server a test creates, so that TearDown can release the ones the test did not
// release itself.
class HelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig_.StartAsPlayer(kOwner, kGame));
    // The logon carries this id only when the player id is 0, so most tests never send it.
    rig_.SetLong(common_info_key::kPlatformAccountId, kAccount);
    helper_ = std::make_shared<HelperPimpl>(rig_.outside);
    helper_->Init();
  }
  void TearDown() override {
    for (IVelkGameServer* server : servers_) server->Release();
    share::SetGameTicketSlot(share::GameTicketSlotRecord{});
  }

  IVelkGameServer* Create(const CreateGameServerOptions& options = {},
                          const char* name = "", const char* user_data = "") {
    IVelkGameServer* server = helper_->AsyncCreateGameServer(
        options, VelkString(name), VelkString(user_data));
    if (server != nullptr) servers_.push_back(server);
    return server;
  }
  void Release(IVelkGameServer* server) {
    // Leaves the list before the release, or TearDown would release the same server twice.
    std::erase(servers_, server);
    server->Release();
  }
  std::vector<CreateGameServerResult*> Created() {
    return rig_.base.EventsOf<CreateGameServerResult>(
        kVelkEventGameServerCreated);
  }
  // Starts from default switches each time, so a new call replaces what an earlier one set. It
  // takes a plain function pointer, so the lambdas passed here cannot capture.
  void Switch(void (*bend)(sandbox::GameServerSwitches*)) {
    sandbox::GameServerSwitches switches;
    bend(&switches);
    GameServerBackend()->SetGameServerSwitches(switches);
  }

  // Destroyed after the helper that was built from its functions, since members go in reverse
  // order.
  ServerObjectRig rig_;
  std::shared_ptr<HelperPimpl> helper_;
  std::vector<IVelkGameServer*> servers_;
};

// Offline is told by the null return alone: there is no logon and no failure event to wait for.
TEST_F(HelperTest, OfflineGivesNullAndNoEvent) {
  rig_.offline = true;
  EXPECT_EQ(Create(), nullptr);
  EXPECT_TRUE(rig_.base.Ids().empty());
  EXPECT_TRUE(CallsOf(kLogOn).empty());
}

TEST_F(HelperTest, DefaultsAskForVoiceWithoutPasswordOrName) {
  IVelkGameServer* server = Create();
  ASSERT_NE(server, nullptr);
  EXPECT_TRUE(server->GetVoiceChannelEnabled());
  EXPECT_FALSE(server->GetPasswordProtect());
  // Filled beforehand, so the empty text checked below must have been written by the call.
  VelkString name("x");
  EXPECT_EQ(server->GetGameServerName(&name), kSuccess);
  EXPECT_STREQ(name.c_str(), "");
  // The voice channel is opened as the server starts, named after it.
  EXPECT_TRUE(rig_.Noted("voice open "));
  ASSERT_EQ(Created().size(), 1u);
  EXPECT_EQ(Created()[0]->result, kSuccess);
}

// The app type decides only the dedicated flag; the player id alone decides which account goes
// out. Type 2 with player 0 sends flag 1, velkid 0 and xkqid 5001, while type 1 with player 4100
// sends 0, 4100 and 0.
TEST_F(HelperTest, LogOnCarriesTheProcessIdsAndThenTheNewServerId) {
  struct Case {
    uint32_t app_type;
    uint64_t player;  // common information key 1000
    uint32_t flag;
    uint64_t velkid;
    uint64_t xkqid;
  } const kCases[] = {
      {1, kOwner, 0, kOwner, 0},
      {2, kOwner, 1, kOwner, 0},
      {2, 0, 1, 0, kAccount},
      {1, 0, 0, 0, kAccount},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.app_type << " " << c.player);
    // Requests and events are cleared for each row, so the counts of one below hold in all four.
    GameServerBackend()->ClearRequests();
    rig_.base.ClearEvents();
    rig_.app_type = c.app_type;
    rig_.SetLong(common_info_key::kVelkId, c.player);
    IVelkGameServer* server = Create({}, "srv", "ud");
    ASSERT_NE(server, nullptr);
    auto sent = velk::testing::SentRequests<LogOnAnonymousRequest>(
        *GameServerBackend(), kLogOn);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].gameid(), kGame);
    // Written even when 0.
    EXPECT_TRUE(sent[0].has_dedicated_server_flag());
    EXPECT_TRUE(sent[0].has_velkid());
    EXPECT_TRUE(sent[0].has_xkqid());
    EXPECT_EQ(sent[0].dedicated_server_flag(), c.flag);
    EXPECT_EQ(sent[0].velkid(), c.velkid);
    EXPECT_EQ(sent[0].xkqid(), c.xkqid);
    EXPECT_FALSE(sent[0].stamp().session_id().guid().empty());
    ASSERT_EQ(Created().size(), 1u);
    const CreateGameServerResult* event = Created()[0];
    EXPECT_EQ(event->result, kSuccess);
    EXPECT_NE(event->game_server_id.id, 0u);
    // The id in the event and the id on the object the game already holds must be the same.
    EXPECT_EQ(event->game_server_id.id, server->GetGameServerVelkID().id);
    EXPECT_EQ(event->game_id.id, kGame);
    EXPECT_STREQ(event->user_data.c_str(), "ud");
    // Written as a number to pin the event id itself, which a changed constant would otherwise
    // hide.
    EXPECT_EQ(event->get_event_id(), 3002);
  }
}

// In the second row player 4100 is signed in, yet the server's owner is 0, because a dedicated
// server without the game's ticket belongs to nobody.
TEST_F(HelperTest, OwnerIsThePlayerUnlessADedicatedServerOnItsOwn) {
  struct Case {
    uint32_t app_type;
    bool game_ticket;  // key 1001: the server signed in with the game's ticket
    uint64_t owner;
  } const kCases[] = {{1, false, kOwner}, {2, false, 0}, {2, true, kOwner}};
  for (const Case& c : kCases) {
    rig_.app_type = c.app_type;
    // The helper only asks whether this value is 0, so the 2 stands for any other setting.
    rig_.SetInt(common_info_key::kGameServerTicketAuth, c.game_ticket ? 2 : 0);
    IVelkGameServer* server = Create();
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->GetOwnerVelkID().id, c.owner) << c.app_type;
  }
}

TEST_F(HelperTest, TheServersCallsReachTheBackendAsThatServer) {
  IVelkGameServer* server = Create({}, "srv");
  ASSERT_NE(server, nullptr);
  const uint64_t id = server->GetGameServerVelkID().id;
  ASSERT_NE(id, 0u);
  EXPECT_EQ(server->RegisterToGameServerList(), kSuccess);
  auto seen = GameServerBackend()->ServerHeartbeats();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().server_id, id);
  // The call was made under the new server's id and not as player 4100, so the server uses the
  // credential from its own logon.
  EXPECT_EQ(seen.back().caller, id);
}

TEST_F(HelperTest, ARefusedCreationAnswersAtOnceFailsLaterAndIsNeverUpdated) {
  Switch([](sandbox::GameServerSwitches* s) { s->fail_next = true; });
  // The game still gets an object, because the refusal is known only inside the task; the object
  // keeps id 0.
  IVelkGameServer* server = Create();
  ASSERT_NE(server, nullptr);
  ASSERT_EQ(Created().size(), 1u);
  EXPECT_EQ(Created()[0]->result, kErrorGameServerCreateFailed);
  EXPECT_EQ(Created()[0]->game_server_id.id, 0u);
  EXPECT_EQ(server->GetGameServerVelkID().id, 0u);
  std::vector<qos::QosRecord> qos = rig_.Qos();
  ASSERT_EQ(qos.size(), 1u);
  EXPECT_EQ(qos[0].qos_id, 9185);
  ASSERT_EQ(qos[0].int_values.size(), 6u);
  // Positions 0 and 1 are the creation kind and the failure status. Position 4 is 0 because the
  // call itself went through and only its result was a refusal, and 5 is 2 for a server that is
  // not dedicated. The elapsed time at position 3 is left unchecked.
  EXPECT_EQ(qos[0].int_values[0], 2);
  EXPECT_EQ(qos[0].int_values[1], 2);
  EXPECT_NE(qos[0].int_values[2], 0);  // the backend's result
  EXPECT_EQ(qos[0].int_values[4], 0);
  EXPECT_EQ(qos[0].int_values[5], 2);
  const int posts = rig_.base.posts;
  helper_->Update(0);
  // Well past the 2400001 ms after which a live server renews its credential. The failed one never
  // entered the helper's list, so nothing is posted.
  helper_->Update(10000000);
  EXPECT_EQ(rig_.base.posts, posts);
  EXPECT_TRUE(CallsOf(kRenew).empty());
}

// The logon itself succeeds here; the creation fails when the session key or the ticket is too
// large for the credential record. The server is then never initialized, which is why its id stays
// 0.
TEST_F(HelperTest, ACredentialThatDoesNotFitFailsTheCreation) {
  void (*const kBends[])(sandbox::GameServerSwitches*) = {
      [](sandbox::GameServerSwitches* s) {
        s->oversized_session_key_next = true;
      },
      [](sandbox::GameServerSwitches* s) { s->oversized_ticket_next = true; },
  };
  for (auto bend : kBends) {
    rig_.base.ClearEvents();
    Switch(bend);
    IVelkGameServer* server = Create();
    ASSERT_NE(server, nullptr);
    ASSERT_EQ(Created().size(), 1u);
    EXPECT_EQ(Created()[0]->result, kErrorGameServerCreateFailed);
    EXPECT_EQ(server->GetGameServerVelkID().id, 0u);
  }
}

// Each creation reports its own outcome, not the id of an earlier one.
TEST_F(HelperTest, AFailedCreationAfterAGoodOneReportsNoId) {
  ASSERT_NE(Create(), nullptr);
  Switch([](sandbox::GameServerSwitches* s) { s->fail_next = true; });
  ASSERT_NE(Create(), nullptr);
  ASSERT_EQ(Created().size(), 2u);
  EXPECT_NE(Created()[0]->game_server_id.id, 0u);
  EXPECT_EQ(Created()[1]->result, kErrorGameServerCreateFailed);
  EXPECT_EQ(Created()[1]->game_server_id.id, 0u);
}

TEST_F(HelperTest, TheCreationsPasswordFlagTravelsWithIt) {
  CreateGameServerOptions locked;
  locked.has_password = true;
  IVelkGameServer* first = Create(locked);
  // Uses the defaults, so a flag left over from the first creation would show here.
  IVelkGameServer* second = Create();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(first->GetPasswordProtect());
  EXPECT_FALSE(second->GetPasswordProtect());
}

TEST_F(HelperTest, AGameIdStillZeroIsReadAgainAtTheNextUse) {
  rig_.base.game_id = 0;
  helper_ = std::make_shared<HelperPimpl>(rig_.outside);
  helper_->Init();
  // Set only after Init has read 0 and marked itself done, so the id can reach the logon only
  // through the second read in GameId().
  rig_.base.game_id = kGame;
  ASSERT_NE(Create(), nullptr);
  auto sent = velk::testing::SentRequests<LogOnAnonymousRequest>(
      *GameServerBackend(), kLogOn);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].gameid(), kGame);
  ASSERT_EQ(Created().size(), 1u);
  EXPECT_EQ(Created()[0]->result, kSuccess);
  EXPECT_EQ(Created()[0]->game_id.id, kGame);
}

TEST_F(HelperTest, EachFrameUpdatesLiveServersUntilTheyAreReleased) {
  IVelkGameServer* server = Create();
  ASSERT_NE(server, nullptr);
  helper_->Update(1000);
  // One renewal falls due over these two frames: the second comes 2400001 ms after the first.
  helper_->Update(1000 + 2400001);
  EXPECT_EQ(CallsOf(kRenew).size(), 1u);
  Release(server);
  // This frame finds the server released and drops it. Both frames lie a further renewal interval
  // on, so a server still in the list would have raised the count.
  helper_->Update(1000 + 2 * 2400001);
  helper_->Update(1000 + 3 * 2400001);
  EXPECT_EQ(CallsOf(kRenew).size(), 1u);
}

// The id never becomes active, so the loop uses all 300 polls and sleeps 10 ms after each, the
// last included. The creation still succeeds, because activation is waited for but not required.
TEST_F(HelperTest, TheActivationPollIsBounded) {
  rig_.is_active = [](uint64_t) { return false; };
  ASSERT_NE(Create(), nullptr);
  EXPECT_EQ(rig_.activation_polls.load(), 300);
  EXPECT_EQ(rig_.CountNoted("sleep 10"), 300);
  ASSERT_EQ(Created().size(), 1u);
  EXPECT_EQ(Created()[0]->result, kSuccess);
}

// The network module goes before the pool stops: a creation still waiting
// for it would keep its worker past VelkFinalize into the exit.
TEST_F(HelperTest, TheActivationPollEndsWhenThePoolStops) {
  rig_.is_active = [this](uint64_t) {
    // The third poll raises the stop flag. The loop checks it after the poll and before the sleep,
    // which gives three polls but only two sleeps.
    if (rig_.activation_polls.load() == 3) rig_.pool_stopping = true;
    return false;
  };
  ASSERT_NE(Create(), nullptr);
  EXPECT_EQ(rig_.activation_polls.load(), 3);
  EXPECT_EQ(rig_.CountNoted("sleep 10"), 2);
  ASSERT_EQ(Created().size(), 1u);
  EXPECT_EQ(Created()[0]->result, kSuccess);
}

// A frame that comes while a creation waits for the network module must not
// wait for it.
TEST_F(HelperTest, TheActivationPollHoldsNoHelperLock) {
  bool frame_ran = false;
  rig_.is_active = [this, &frame_ran](uint64_t) {
    // Runs the frame on another thread while this one is still inside the creation. A helper lock
    // held during the poll would keep Update from finishing within the 5 seconds.
    auto frame = std::async(std::launch::async, [this] { helper_->Update(5); });
    frame_ran =
        frame.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    return true;
  };
  ASSERT_NE(Create(), nullptr);
  EXPECT_TRUE(frame_ran);
}

TEST_F(HelperTest, NoLogLineHoldsTheCredential) {
  velk::testing::ProcessLogReader log;
  ASSERT_TRUE(log.started());
  std::vector<std::string> secrets;
  // Installed before the creation, so it collects the session key and ticket of the logon reply as
  // well as those of the renewal.
  rig_.base.reply_hook = [&secrets](const std::string& method,
                                    google::protobuf::MessageLite* reply) {
    const AnonymousServerCredential* credential = nullptr;
    if (method == kLogOn) {
      // The method name is what tells the reply's type, so each cast must stay paired with its
      // method.
      credential = &static_cast<LogOnAnonymousResponse*>(reply)->credential();
    } else if (method == kRenew) {
      credential =
          &static_cast<RenewAnonymousCredentialResponse*>(reply)->credential();
    }
    if (credential != nullptr) {
      secrets.push_back(credential->session_key());
      secrets.push_back(credential->encrypted_ticket());
    }
  };
  ASSERT_NE(Create(), nullptr);
  helper_->Update(0);
  helper_->Update(2400001);
  // Two replies with two secrets each. A smaller count would mean that the renewal never ran and
  // its log line was not tested.
  ASSERT_EQ(secrets.size(), 4u);
  std::string text = log.ReadThrough("game-server-helper-log-scan-marker");
  // Both response lines must be in the text first; otherwise the scan could pass simply because
  // nothing was logged.
  ASSERT_NE(text.find("DoCreateGameServer resp="), std::string::npos);
  ASSERT_NE(text.find("DoRenewAnonymousTickect resp="), std::string::npos);
  std::string found;
  EXPECT_TRUE(velk::testing::NoSecretIn(text, secrets, &found)) << found;
}

}  // namespace
}  // namespace velk
