// One player's room change reaching another player's game the way it does
// live: the change goes through the sandbox backend's room service, which
// queues the notices for every member; the sandbox platform client of the
// other player fetches them and pushes each as command 114 to that game,
// whose IM channel turns them into room events.
#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "sandbox/platform_client/sandbox_session.h"
#include "sdk/modules/velk_sdk_game/mediator/launch_switches.h"
#include "sdk/modules/velk_sdk_game/room/room_data_test_support.h"
#include "sdk/modules/velk_sdk_game/voice/velk_push_msg_mgr.h"
#include "sdk/modules/velk_sdk_game/voice/velk_zp_voice_protocol.h"

namespace velk::room_test {
namespace {

class RoomNoticePushTest : public RoomDataTest {
 protected:
  void SetUp() override {
    RoomDataTest::SetUp();
    if (access(sandbox::SandboxSession::PlatformPath().c_str(), X_OK) != 0) {
      GTEST_SKIP() << "velk_sandbox_platform is not built";
    }
    session_ = std::make_unique<sandbox::SandboxSession>("velk_rnp");
    setenv("VELK_QOS_ENDPOINT_URL", "http://127.0.0.1:1/", 1);
    setenv("VELK_QOS_CACHE_DIR", (session_->dir() / "qos_cache").c_str(), 1);
    game_id_ = 8000 + static_cast<uint64_t>(getpid() % 100000) * 10;
  }

  static Json::Value At(int ms, const std::string& envelope) {
    Json::Value step;
    step["at_ms"] = ms;
    step["send"] = envelope;
    return step;
  }

  // Runs B's game for `run_ms` with its platform fetching B's notices.
  std::vector<std::string> RunPlayerBGame(int run_ms) {
    Json::Value steps(Json::arrayValue);
    steps.append(At(0,
                    "cmd: VELK_XG_GAME_INITIALIZE_INFO initialize_info { "
                    "velk_ip: \"127.0.0.1\" velk_port: 9 game_id: " +
                        std::to_string(game_id_) +
                        " velk_id: " + std::to_string(kPlayerB) + " }"));
    steps.append(At(run_ms,
                    "cmd: VELK_XG_UPDATE_PLATFORM_STATE update_platform_state "
                    "{ game_id: " +
                        std::to_string(game_id_) + " state: 3 }"));
    std::string error;
    const std::vector<std::string> client_args = {
        "--room_notices_for=" + std::to_string(kPlayerB),
        "--room_notices_game_id=" + std::to_string(game_id_),
        "--backend_url=https://localhost:" + std::to_string(backend_->port()),
        "--backend_ca=" + sandbox::SharedTestPki().ca.ca_path(),
    };
    EXPECT_EQ(session_->Run(GamePipeId(game_id_), steps,
                            sandbox::SandboxSession::BinDir() +
                                "/velk_im_channel_test_game",
                            {"--report=" + session_->report_path(),
                             "--game_id=" + std::to_string(game_id_)},
                            &error, client_args),
              0)
        << error;
    std::vector<std::string> events;
    for (const std::string& line : session_->ReportLines()) {
      if (line.rfind("event 20700", 0) == 0 ||
          line.rfind("event 19007", 0) == 0) {
        events.push_back(line.substr(6));
      }
    }
    return events;
  }

  std::unique_ptr<sandbox::SandboxSession> session_;
  uint64_t game_id_ = 0;
};

TEST_F(RoomNoticePushTest, OwnersChangesReachTheOtherPlayersGame) {
  const uint64_t room_id = SeedRoom({kPlayerB});
  IVelkRoom* room = Open(room_id);
  ASSERT_NE(room, nullptr);
  ASSERT_TRUE(room->SetRoomMetadata(VelkString("map"), VelkString("dust")));
  ASSERT_TRUE(room->SetGameServerID(31));
  ASSERT_EQ(room->AsyncKickOffMember(VelkID(kPlayerB), VelkString("")),
            kSuccess);
  doubles_.RunAll();
  room->Release();

  const std::string id = std::to_string(room_id);
  const std::string a = std::to_string(kPlayerA);
  const std::string b = std::to_string(kPlayerB);
  // Notices that arrive in one frame reach the game by event id.
  std::vector<std::string> events = RunPlayerBGame(1500);
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (std::vector<std::string>{
                        "207002 result 0 room " + id + " changer " + id,
                        "207004 room " + id + " admin " + a + " kicked " + b +
                            " lost 0",
                        "207008 room " + id + " server 31 channel 0",
                    }));
  // Taken: a second fetch finds nothing.
  EXPECT_TRUE(backend_->TakeRoomNotices(kPlayerB).empty());
  EXPECT_EQ(backend_->TakeRoomNotices(kPlayerA).size(), 3u);
}

// A voice invitation crosses processes the same way: pushed by this player
// through the friends service, kept for the invitee, handed to the
// invitee's game as command 154 and asked of that game as event 19007.
TEST_F(RoomNoticePushTest, AVoiceInvitationReachesTheInviteesGame) {
  backend_->SeedAccount(8802, kPlayerB);
  VoiceChannelInvitation invitation;
  invitation.channel_id = 4294967301ull;
  invitation.inviter_id = kPlayerA;
  invitation.inviter_name = "Ann";
  invitation.channel_name = "Team";
  std::string text;
  invitation.ToJson(&text);
  std::vector<uint64_t> succeeded;
  std::vector<uint64_t> failed;
  VelkPushMsgMgr sender;
  ASSERT_EQ(sender.SyncSendMsgToPlayers({kPlayerB}, text, &succeeded, &failed),
            kSuccess);
  EXPECT_EQ(succeeded, std::vector<uint64_t>{kPlayerB});
  EXPECT_EQ(RunPlayerBGame(1500),
            std::vector<std::string>{
                "19007 inviter Ann channel Team id 4294967301"});
}

}  // namespace
}  // namespace velk::room_test
