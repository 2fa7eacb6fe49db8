// One game server against the sandbox backend: the renewal of its
// credential, its properties, its registration in the server list, and its
// close and release. Servers are made by the helper, as a game makes them.
#include "sdk/modules/velk_sdk_game/game_server/velk_game_server_pimpl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sandbox/backend/test_backend.h"
#include "sdk/common/common_info.h"
#include "sdk/modules/velk_sdk_game/game_server/game_server_object_rig.h"
#include "sdk/modules/velk_sdk_game/game_server/velk_game_server_helper_pimpl.h"
#include "velk/share/proto/cs/gameserver_message.pb.h"
#include "velk/share/proto/cs/personal_gamedata_message.pb.h"

namespace velk {
namespace {

using testing::CallsOf;
using testing::GameServerBackend;
using testing::SentCall;
using testing::ServerObjectRig;
using testing::TicketText;
using velk_event::GameServerRegisterToServerListResult;
using Pimpl = VelkGameServer::Pimpl;

constexpr uint64_t kOwner = 4100;
constexpr uint64_t kGame = 2100;
constexpr char kRenew[] = "GameServerServer.RenewAnonymousCredential";
constexpr char kHeartbeat[] = "GameServerServer.LogOnHeartbeat";
constexpr char kSetDatas[] = "PersonalGamedataServer.SetGameServerDatas";
constexpr char kClear[] = "PersonalGamedataServer.ClearGameServerDatas";
// One millisecond past Pimpl::kRenewIntervalMs: with the clock started at 0, the strict comparison
// in Update first holds at this tick.
constexpr uint64_t kRenewDue = 2400001;

// Each test gets a rig playing the process around the servers and one helper that creates them.
// Servers handed out by Create and Unstarted are noted in servers_, so that TearDown can release
// those a test leaves open.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig_.StartAsPlayer(kOwner, kGame));
    helper_ = std::make_shared<VelkGameServerHelper::Pimpl>(rig_.outside);
    helper_->Init();
  }
  void TearDown() override {
    for (IVelkGameServer* server : servers_) server->Release();
    // The ticket slot is not part of the fixture and would outlive it, so it is emptied for the
    // next test.
    share::SetGameTicketSlot(share::GameTicketSlotRecord{});
  }

  // A logged-on server, or a handle without a server (as before its logon).
  IVelkGameServer* Create(const char* name = "srv") {
    // Tests read the server's id and its calls straight after this returns, so they rely on the
    // rig finishing the logon within the call.
    IVelkGameServer* server = helper_->AsyncCreateGameServer(
        CreateGameServerOptions(), VelkString(name), VelkString());
    servers_.push_back(server);
    return server;
  }
  IVelkGameServer* Unstarted() {
    // Bypasses the helper, so Initialize never runs: the id stays 0, the store is unbound and
    // there is no session keeper.
    auto* server = new VelkGameServer(rig_.outside);
    servers_.push_back(server);
    return server;
  }
  void Release(IVelkGameServer* server) {
    // Dropped from the list first, or TearDown would release the same server a second time.
    std::erase(servers_, server);
    server->Release();
  }
  std::vector<GameServerRegisterToServerListResult*> Listed() {
    return rig_.base.EventsOf<GameServerRegisterToServerListResult>(
        kVelkEventGameServerRegisterToServerListResult);
  }
  // The credential the renewals handed out, by the ticket's bytes.
  void KeepRenewedTickets() {
    rig_.base.reply_hook = [this](const std::string& method,
                                  google::protobuf::MessageLite* reply) {
      if (method != kRenew) return;
      // The cast is sound only because the method name was checked above: the hook sees the
      // replies of other methods too.
      auto* renewed = static_cast<RenewAnonymousCredentialResponse*>(reply);
      renewed_.push_back(renewed->credential().encrypted_ticket());
    };
  }
  // Answers an empty string both when the method was not called and when its last call carried no
  // ticket. Tests that compare two results therefore first assert that one of them is not empty.
  std::string LastTicketOf(const char* method) {
    std::vector<SentCall> calls = rig_.SentOf(method);
    if (calls.empty() || !calls.back().with_ticket) return "";
    return TicketText(calls.back().ticket);
  }
  // The backend keeps every heartbeat of the test program.
  static std::vector<sandbox::ReceivedServerHeartbeat> BeatsOf(uint64_t id) {
    std::vector<sandbox::ReceivedServerHeartbeat> beats;
    for (const auto& beat : GameServerBackend()->ServerHeartbeats()) {
      if (beat.server_id == id) beats.push_back(beat);
    }
    return beats;
  }
  template <typename Request>
  std::vector<Request> Sent(const char* method) {
    return velk::testing::SentRequests<Request>(*GameServerBackend(), method);
  }

  // Declared first and so destroyed last: the helper and the servers work through rig_.outside.
  ServerObjectRig rig_;
  std::shared_ptr<VelkGameServerHelper::Pimpl> helper_;
  std::vector<IVelkGameServer*> servers_;
  std::vector<std::string> renewed_;
};

TEST_F(ServerTest, TheCredentialIsRenewedOnlyPastFortyMinutes) {
  struct Case {
    uint64_t after_ms;
    // The clock starts at 1000. The tick at 2401000 is exactly 2400000 later and not yet past the
    // interval; the tick at 2401001 is.
    size_t renewals;
  } const kCases[] = {{2400000, 0}, {2400001, 1}};
  for (const Case& c : kCases) {
    GameServerBackend()->ClearRequests();
    // A helper of its own for each case, so that its Update drives only this case's server and no
    // renewal of an earlier one is counted.
    auto helper = std::make_shared<VelkGameServerHelper::Pimpl>(rig_.outside);
    IVelkGameServer* server = helper->AsyncCreateGameServer(
        CreateGameServerOptions(), VelkString("srv"), VelkString());
    servers_.push_back(server);
    helper->Update(1000);
    helper->Update(1000 + c.after_ms);
    std::vector<sandbox::DecodedCall> calls = CallsOf(kRenew);
    ASSERT_EQ(calls.size(), c.renewals) << c.after_ms;
    // The remaining checks read calls[0], which the first case does not have.
    if (c.renewals == 0) continue;
    // Under the server's own credential, naming the server.
    EXPECT_EQ(calls[0].userid, server->GetGameServerVelkID().id);
    RenewAnonymousCredentialRequest sent;
    ASSERT_TRUE(sent.ParseFromString(calls[0].body));
    EXPECT_EQ(sent.gameserver().velkid(), server->GetGameServerVelkID().id);
    EXPECT_EQ(sent.gameserver().gameid(), kGame);
  }
}

TEST_F(ServerTest, ARenewedTicketReachesTheKeeperTheStoreAndTheHeartbeat) {
  KeepRenewedTickets();
  IVelkGameServer* server = Create();
  ASSERT_EQ(server->RegisterToGameServerList(), kSuccess);
  // Taken from the registration's heartbeat, before the renewal, as the value that must be gone
  // afterwards.
  const std::string logon_ticket = LastTicketOf(kHeartbeat);
  ASSERT_FALSE(logon_ticket.empty());
  // The first Update starts the renewal clock at 0; the second, at 2400001, is the first tick that
  // is due.
  helper_->Update(0);
  helper_->Update(kRenewDue);
  ASSERT_EQ(renewed_.size(), 1u);
  // If the backend handed out the same ticket again, the comparisons below would hold without
  // anything having been passed on.
  ASSERT_NE(renewed_[0], logon_ticket);

  // The session ticket is requested through the session keeper, so this call shows which ticket
  // the keeper holds.
  server->AsyncAcquireGameServerSessionTicket(VelkString(""));
  EXPECT_EQ(LastTicketOf("SessionKeeperServer.GetAuthSessionTicket"),
            renewed_[0]);
  // Metadata goes out through the store, the second holder of the ticket.
  EXPECT_EQ(server->SetMetadata(VelkString("k"), VelkString("v")), kSuccess);
  EXPECT_EQ(LastTicketOf(kSetDatas), renewed_[0]);
  // The heartbeat's next cycle (30 s in the sandbox's logon reply).
  rig_.heartbeat->Update(0);
  // The heartbeat's first update sets its time base at 0, and 30001 is just past the 30 second
  // cycle. The beat it sends must carry the ticket that the renewal passed to
  // heartbeat_set_ticket.
  rig_.heartbeat->Update(30001);
  EXPECT_EQ(LastTicketOf(kHeartbeat), renewed_[0]);
  EXPECT_EQ(GameServerBackend()->ServerHeartbeats().back().caller,
            server->GetGameServerVelkID().id);
}

TEST_F(ServerTest, AFailedRenewalKeepsTheOldTicket) {
  // One way to fail the call itself and two ways to spoil the credential in the reply. The lambdas
  // capture nothing, so they convert to plain function pointers.
  void (*const kBends[])(sandbox::GameServerSwitches*) = {
      [](sandbox::GameServerSwitches* s) { s->fail_next = true; },
      [](sandbox::GameServerSwitches* s) {
        s->oversized_session_key_next = true;
      },
      [](sandbox::GameServerSwitches* s) { s->oversized_ticket_next = true; },
  };
  for (auto bend : kBends) {
    auto helper = std::make_shared<VelkGameServerHelper::Pimpl>(rig_.outside);
    IVelkGameServer* server = helper->AsyncCreateGameServer(
        CreateGameServerOptions(), VelkString("srv"), VelkString());
    servers_.push_back(server);
    // Makes sure that the logon went through before the backend is bent; without a server the
    // renewal would name id 0.
    ASSERT_NE(server->GetGameServerVelkID().id, 0u);
    sandbox::GameServerSwitches switches;
    bend(&switches);
    // Set only after the server was created: the switches act on the next call, which has to be
    // the renewal and not the logon.
    GameServerBackend()->SetGameServerSwitches(switches);
    helper->Update(0);
    helper->Update(kRenewDue);
    // The renewal is itself sent under the old ticket, so this is the ticket that the store must
    // still be using afterwards.
    const std::string used = LastTicketOf(kRenew);
    ASSERT_FALSE(used.empty());
    EXPECT_EQ(server->SetMetadata(VelkString("k"), VelkString("v")), kSuccess);
    EXPECT_EQ(LastTicketOf(kSetDatas), used);
  }
}

// The renewal clock is a field of each server. The first server's starts at 0, the second's at
// 1000000, its first Update.
TEST_F(ServerTest, TwoServersRenewEachInItsOwnPeriod) {
  IVelkGameServer* first = Create("first");
  helper_->Update(0);
  IVelkGameServer* second = Create("second");
  helper_->Update(1000000);
  // At 2400001 the first server is past its 2400000. The second is due only after 3400000 and must
  // stay quiet.
  helper_->Update(kRenewDue);
  // At 3400001 the second server is due. The first renewed at 2400001 and would be due again only
  // after 4800001, so two requests in all are expected, in this order.
  helper_->Update(1000000 + kRenewDue);
  auto sent = Sent<RenewAnonymousCredentialRequest>(kRenew);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].gameserver().velkid(), first->GetGameServerVelkID().id);
  EXPECT_EQ(sent[1].gameserver().velkid(), second->GetGameServerVelkID().id);
}

TEST_F(ServerTest, TextPropertiesTakeUpTo1024BytesAndEmptyClears) {
  struct Case {
    const char* name;
    bool (IVelkGameServer::*set)(const VelkString&);
    bool (IVelkGameServer::*get)(VelkString*);
  } const kCases[] = {
      {"host", &IVelkGameServer::SetHost, &IVelkGameServer::GetHost},
      {"map", &IVelkGameServer::SetMapName, &IVelkGameServer::GetMapName},
      {"description", &IVelkGameServer::SetGameServerDescription,
       &IVelkGameServer::GetGameServerDescription},
      {"tags", &IVelkGameServer::SetGameServerTags,
       &IVelkGameServer::GetGameServerTags},
      {"spectator", &IVelkGameServer::SetSpectatorHost,
       &IVelkGameServer::GetSpectatorHost},
      {"version", &IVelkGameServer::SetGameServerVersion,
       &IVelkGameServer::GetGameServerVersion},
      {"server info", &IVelkGameServer::SetServerInfo,
       &IVelkGameServer::GetServerInfo},
  };
  const std::string longest(1024, 'a');
  // The setters and getters have to work before a logon too, since they only touch the local
  // record.
  IVelkGameServer* server = Unstarted();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    VelkString got;
    EXPECT_TRUE((server->*c.set)(VelkString(longest.c_str())));
    EXPECT_TRUE((server->*c.get)(&got));
    EXPECT_EQ(std::string(got.c_str()), longest);
    // 1025 bytes, one over kMaxPropertyBytes. The setter must refuse it as a whole, without
    // cutting it, and the value stored before must survive.
    EXPECT_FALSE((server->*c.set)(VelkString((longest + "b").c_str())));
    EXPECT_TRUE((server->*c.get)(&got));
    EXPECT_EQ(std::string(got.c_str()), longest);
    // An empty text is a valid value and replaces the old one, unlike the empty list of mods in
    // the next test.
    EXPECT_TRUE((server->*c.set)(VelkString("")));
    EXPECT_TRUE((server->*c.get)(&got));
    EXPECT_STREQ(got.c_str(), "");
    EXPECT_FALSE((server->*c.get)(nullptr));
  }
}

// One mod of n characters is n + 5 bytes of JSON: ["...."] and a line feed.
TEST_F(ServerTest, ModsTakeUpTo1024BytesOfJsonAndEmptyKeepsThem) {
  IVelkGameServer* server = Unstarted();
  // Builds a list with a single mod of the wanted length, so that the JSON length follows directly
  // from it.
  auto mods_of = [](size_t length) {
    VelkArray<VelkString> mods;
    mods.push_back(VelkString(std::string(length, 'm').c_str()));
    return mods;
  };
  auto stored = [server] {
    VelkArray<VelkString> mods;
    EXPECT_TRUE(server->GetMods(&mods));
    // Answers 0 unless exactly one mod is stored, so a list that was emptied or doubled also fails
    // the comparisons below.
    return mods.size() == 1 ? mods.Item(0).size() : 0u;
  };
  // 1019 + 5 is 1024 bytes of JSON, the largest that is taken; 1020 + 5 is 1025 and is refused,
  // with the old mods kept.
  EXPECT_TRUE(server->SetMods(mods_of(1019)));
  EXPECT_EQ(stored(), 1019u);
  EXPECT_FALSE(server->SetMods(mods_of(1020)));
  EXPECT_EQ(stored(), 1019u);
  // An empty list is answered with true but changes nothing, so the 1019-character mod is still
  // there.
  EXPECT_TRUE(server->SetMods(VelkArray<VelkString>()));
  EXPECT_EQ(stored(), 1019u);
  EXPECT_FALSE(server->GetMods(nullptr));
}

TEST_F(ServerTest, TheFullNameIsCompactJsonWithALineFeed) {
  struct Case {
    const char* name;
    const char* full_name;
  } const kCases[] = {
      {"abc",
       "{\"game_id\":\"7\",\"game_server_name\":\"abc\",\"owner\":\"9\","
       "\"zone\":\"0\"}\n"},
      {"",
       "{\"game_id\":\"7\",\"game_server_name\":\"\",\"owner\":\"9\","
       "\"zone\":\"0\"}\n"},
  };
  // Initialize takes the game id from outside_.game_id(), so it has to be set before the server is
  // initialised.
  rig_.base.game_id = 7;
  for (const Case& c : kCases) {
    // The implementation is built directly, without the helper, so that id, owner and name can be
    // chosen freely. It has to live in a shared_ptr, because it derives from
    // enable_shared_from_this.
    auto server = std::make_shared<Pimpl>(rig_.outside);
    GameServerInfo info;
    info.game_server_velk_id = VelkID(880);
    info.owner_velk_id = VelkID(9);
    info.game_server_name = VelkString(c.name);
    // Zero intervals and an empty credential are enough here: the full name is made only of the
    // game id, the server's name, the owner and the zone.
    ASSERT_TRUE(server->Initialize(info, appstore::GameAuthorityInfo{}, 0, 0));
    VelkString full;
    EXPECT_EQ(server->GetGameServerFullName(&full), kSuccess);
    EXPECT_STREQ(full.c_str(), c.full_name);
    EXPECT_EQ(server->GetGameServerFullName(nullptr), kFailure);
  }
}

TEST_F(ServerTest, AFailedVoiceStartIsRetriedOnceOnTheNextUpdate) {
  // Has to be off before Create, since the first attempt to open the channel happens inside
  // Initialize.
  rig_.voice_works = false;
  Create("team");
  EXPECT_EQ(rig_.CountNoted("voice open team"), 1);
  helper_->Update(0);
  // The first Update after the failure tries once more, which makes two attempts in all.
  EXPECT_EQ(rig_.CountNoted("voice open team"), 2);
  helper_->Update(1);
  helper_->Update(2);
  // The second failure clears the pending flag for good, so the updates at 1 and 2 open nothing
  // and the count stays at two.
  EXPECT_EQ(rig_.CountNoted("voice open team"), 2);
}

TEST_F(ServerTest, PropertiesBecomePairsInTheListsOrder) {
  // Only the name is set; everything else keeps its default, which shows which pairs are written
  // even when unset.
  GameServerInfo name_only;
  name_only.game_server_name = VelkString("abc");
  GameServerInfo full = name_only;
  full.is_dedicated = true;
  full.zone_id = 6;
  full.owner_velk_id = VelkID(9);
  full.server_host = VelkString("h");
  full.game_server_map = VelkString("m");
  full.has_password = true;
  full.max_players = 16;
  full.bot_players = 2;
  full.server_tags = VelkString("t");
  full.server_description = VelkString("d");
  full.spectator_host = VelkString("s");
  full.server_version = VelkString("v");
  full.server_info = VelkString("i");
  full.is_friend_only = true;
  full.server_mods.push_back(VelkString("x"));
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // Name, dedicated flag, password flag, tags and friend-only flag are written in any case. The
  // zone, the owner, the host, the counts and the other texts are left out while they are 0 or
  // empty.
  const Pairs kNameOnly = {{"velk_gameserver_servername", "abc"},
                           {"velk_gameserver_isdelicate", "0"},
                           {"velk_gameserver_haspassword", "0"},
                           {"velk_gameserver_tags", ""},
                           {"velk_gameserver_friendonly", "0"}};
  // With everything set there are sixteen pairs. Comparing vectors checks their order as well as
  // their content.
  const Pairs kFull = {{"velk_gameserver_servername", "abc"},
                       {"velk_gameserver_isdelicate", "1"},
                       {"velk_gameserver_zoneid", "6"},
                       {"velk_gameserver_owner_velkid", "9"},
                       {"velk_gameserver_host", "h"},
                       {"velk_gameserver_mapname", "m"},
                       {"velk_gameserver_haspassword", "1"},
                       {"velk_gameserver_max_player_count", "16"},
                       {"velk_gameserver_bot_player_count", "2"},
                       {"velk_gameserver_tags", "t"},
                       {"velk_gameserver_description", "d"},
                       {"velk_gameserver_spectator_host", "s"},
                       {"velk_gameserver_version", "v"},
                       {"velk_gameserver_server_info", "i"},
                       {"velk_gameserver_friendonly", "1"},
                       {"velk_gameserver_mods", "[\"x\"]\n"}};
  EXPECT_EQ(GameServerPropertyPairs(name_only), kNameOnly);
  EXPECT_EQ(GameServerPropertyPairs(full), kFull);
}

TEST_F(ServerTest, RegistrationWritesTheMapFirstThenListsTheServer) {
  IVelkGameServer* server = Create("abc");
  const uint64_t id = server->GetGameServerVelkID().id;
  // The setters send nothing by themselves: the two writes counted below both come from the
  // registration.
  server->SetMapName(VelkString("dust"));
  server->SetHost(VelkString("h"));
  EXPECT_EQ(server->RegisterToGameServerList(), kSuccess);

  auto writes = Sent<SetGameServerDatasRequest>(kSetDatas);
  ASSERT_EQ(writes.size(), 2u);
  ASSERT_EQ(writes[0].key_value_list_size(), 1);
  EXPECT_EQ(writes[0].key_value_list(0).common_key(),
            "velk_gameserver_mapname");
  EXPECT_EQ(writes[0].key_value_list(0).common_value(), "dust");
  // Name, dedicated flag, owner, host, password flag, tags and friend-only
  // flag: the map is there already.
  EXPECT_EQ(writes[1].key_value_list_size(), 7);
  // One pair from the first write and seven from the second: the map name is not sent twice, yet
  // all eight are stored.
  EXPECT_EQ(GameServerBackend()->GameServerData(id).size(), 8u);

  auto beats = BeatsOf(id);
  ASSERT_EQ(beats.size(), 1u);
  EXPECT_EQ(beats[0].state, 3u);
  // The flag must be present in the message although its value is 0, so presence and value are
  // checked separately.
  EXPECT_TRUE(beats[0].has_end_flag);
  EXPECT_EQ(beats[0].end_flag, 0u);
  EXPECT_EQ(beats[0].caller, id);
  ASSERT_EQ(Listed().size(), 1u);
  EXPECT_EQ(Listed()[0]->result, kSuccess);
  EXPECT_EQ(Listed()[0]->velk_id.id, id);
  EXPECT_EQ(Listed()[0]->game_id.id, kGame);
  EXPECT_TRUE(rig_.Noted("friends add " + std::to_string(id)));
  qos::QosRecord last = rig_.Qos().back();
  EXPECT_EQ(last.qos_id, 9185);
  ASSERT_EQ(last.int_values.size(), 6u);
  // The values are the kind (5 for a registration), the status (1 for success) and the result.
  // Index 3 is an additional value that the five-value records in the tests below lack, and it is
  // left unchecked.
  EXPECT_EQ(last.int_values[0], 5);
  EXPECT_EQ(last.int_values[1], 1);
  EXPECT_EQ(last.int_values[2], 0);
  EXPECT_EQ(last.int_values[4], 0);
  EXPECT_EQ(last.int_values[5], 2);
  EXPECT_EQ(last.str_values, std::vector<std::string>{std::to_string(id)});

  // The heartbeat keeps it listed.
  rig_.heartbeat->Update(0);
  // The heartbeat starts its cycle at 0 and sends again once 30 seconds are past, with the same
  // listed state.
  rig_.heartbeat->Update(30001);
  beats = BeatsOf(id);
  ASSERT_EQ(beats.size(), 2u);
  EXPECT_EQ(beats[1].server_id, id);
  EXPECT_EQ(beats[1].state, 3u);
}

TEST_F(ServerTest, ARegistrationThatCannotWriteIsNotListed) {
  struct Case {
    const char* name;
    bool started;
  } const kCases[] = {{"unbound store", false}, {"refused write", true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    rig_.base.ClearEvents();
    GameServerBackend()->ClearRequests();
    // The unstarted server fails because its store is bound to no server; the created one has a
    // bound store and fails at the backend.
    IVelkGameServer* server = c.started ? Create() : Unstarted();
    if (c.started) {
      sandbox::GameServerSwitches switches;
      // Switched on after the creation, so that the failure strikes the registration's first write
      // and not the logon.
      switches.fail_next = true;
      GameServerBackend()->SetGameServerSwitches(switches);
    }
    // The returned value only says that the registration was started. Its failure arrives as the
    // event checked below.
    EXPECT_EQ(server->RegisterToGameServerList(), kSuccess);
    ASSERT_EQ(Listed().size(), 1u);
    EXPECT_EQ(Listed()[0]->result, kErrorGameServerConnectServerlistFailure);
    // A failed write ends the registration before the heartbeat call, so a server without its
    // properties never shows up in the list.
    EXPECT_TRUE(CallsOf(kHeartbeat).empty());
    // Kind 5 with status 2, the failure, and result 1.
    const std::vector<int32_t> kQos = {5, 2, 1, 0, 2};
    EXPECT_EQ(rig_.Qos().back().int_values, kQos);
    EXPECT_FALSE(rig_.Noted("heartbeat add " +
                            std::to_string(server->GetGameServerVelkID().id)));
  }
}

TEST_F(ServerTest, ASecondRegistrationResendsOnlyChangedPairs) {
  IVelkGameServer* server = Create("abc");
  server->SetHost(VelkString("h1"));
  ASSERT_EQ(server->RegisterToGameServerList(), kSuccess);
  server->SetHost(VelkString("h2"));
  ASSERT_EQ(server->RegisterToGameServerList(), kSuccess);
  auto writes = Sent<SetGameServerDatasRequest>(kSetDatas);
  // No map name was set, so the first registration needs only one write. The second adds another
  // that holds nothing but the changed host.
  ASSERT_EQ(writes.size(), 2u);
  ASSERT_EQ(writes[1].key_value_list_size(), 1);
  EXPECT_EQ(writes[1].key_value_list(0).common_key(), "velk_gameserver_host");
  EXPECT_EQ(writes[1].key_value_list(0).common_value(), "h2");
  // The heartbeat and the event belong to every registration, however few pairs it had to send.
  EXPECT_EQ(BeatsOf(server->GetGameServerVelkID().id).size(), 2u);
  EXPECT_EQ(Listed().size(), 2u);
}

TEST_F(ServerTest, UnregisteringLeavesTheListAndTheHeartbeat) {
  IVelkGameServer* server = Create();
  const uint64_t id = server->GetGameServerVelkID().id;
  ASSERT_EQ(server->RegisterToGameServerList(), kSuccess);
  EXPECT_EQ(server->UnregisterFromGameServerList(), kSuccess);
  auto beats = BeatsOf(id);
  ASSERT_EQ(beats.size(), 2u);
  // State 2 together with the end flag takes the server off the list, where the registration had
  // sent state 3 without it.
  EXPECT_EQ(beats[1].state, 2u);
  EXPECT_EQ(beats[1].end_flag, 1u);
  EXPECT_EQ(beats[1].caller, id);
  // Kind 6 marks the unregistration; status 1 is success.
  const std::vector<int32_t> kQos = {6, 1, 0, 0, 2};
  EXPECT_EQ(rig_.Qos().back().int_values, kQos);
  rig_.heartbeat->Update(0);
  // A server still held by the heartbeat would get a third beat on this tick.
  rig_.heartbeat->Update(30001);
  EXPECT_EQ(BeatsOf(id).size(), 2u);
  // The one event is that of the registration: leaving the list raises none.
  EXPECT_EQ(Listed().size(), 1u);
}

TEST_F(ServerTest, CloseLogsOffClearsAndLeavesNoIds) {
  IVelkGameServer* server = Create();
  const uint64_t id = server->GetGameServerVelkID().id;
  const std::string ids = std::to_string(id);
  ASSERT_EQ(server->RegisterToGameServerList(), kSuccess);
  // Called before the close so that both kinds of clear can be compared: this one sends
  // only_custom 1, the close sends 0.
  EXPECT_TRUE(server->ClearAllMetadata());
  EXPECT_EQ(server->CloseGameServer(), kSuccess);

  auto beats = BeatsOf(id);
  ASSERT_EQ(beats.size(), 2u);
  EXPECT_EQ(beats[1].server_id, id);
  EXPECT_EQ(beats[1].game_id, kGame);
  // State 1 is the log-off, sent once and with the end flag.
  EXPECT_EQ(beats[1].state, 1u);
  EXPECT_EQ(beats[1].end_flag, 1u);
  EXPECT_EQ(beats[1].caller, id);  // the ticket of before the reset
  auto clears = Sent<ClearGameServerDatasRequest>(kClear);
  ASSERT_EQ(clears.size(), 2u);
  EXPECT_EQ(clears[0].only_custom(), 1u);
  EXPECT_EQ(clears[1].only_custom(), 0u);
  for (const char* step :
       {"heartbeat remove ", "inactivate ", "friends remove "}) {
    EXPECT_TRUE(rig_.Noted(step + ids)) << step;
  }
  // Servers made through the helper have a voice channel in this rig, so the close has one to
  // leave.
  EXPECT_TRUE(rig_.Noted("voice close"));
  EXPECT_TRUE(rig_.Noted("keeper uninit"));
  // The handle outlives the close, but its record is reset: the ids read 0 and the full name is
  // built from empty fields.
  EXPECT_EQ(server->GetGameServerVelkID().id, 0u);
  EXPECT_EQ(server->GetOwnerVelkID().id, 0u);
  VelkString full;
  ASSERT_EQ(server->GetGameServerFullName(&full), kSuccess);
  EXPECT_STREQ(full.c_str(),
               "{\"game_id\":\"0\",\"game_server_name\":\"\",\"owner\":\"0\","
               "\"zone\":\"0\"}\n");
  // The heartbeat has let it go, and the unbound store flushes nothing.
  GameServerBackend()->ClearRequests();
  rig_.heartbeat->Update(0);
  rig_.heartbeat->Update(30001);
  helper_->Update(0);
  // The ticks go well past the heartbeat's 30 seconds and leave the store time to flush, so either
  // one still holding the server would send something.
  helper_->Update(120000);
  EXPECT_TRUE(GameServerBackend()->Calls().empty());
}

TEST_F(ServerTest, ACloseWithoutAServerAnswersFailureAndSendsNothing) {
  IVelkGameServer* server = Unstarted();
  EXPECT_EQ(server->CloseGameServer(), kFailure);
  IVelkGameServer* closed = Create();
  EXPECT_EQ(closed->CloseGameServer(), kSuccess);
  // Forgets the traffic of the successful close, so that only the second one is measured.
  GameServerBackend()->ClearRequests();
  // The first close reset the id to 0, so the second ends at the same check as a server that was
  // never logged on.
  EXPECT_EQ(closed->CloseGameServer(), kFailure);
  EXPECT_TRUE(GameServerBackend()->Calls().empty());
}

TEST_F(ServerTest, ReleasingALoggedOnServerClosesIt) {
  IVelkGameServer* server = Create();
  // Read before the release, because the handle must not be used after it.
  const uint64_t id = server->GetGameServerVelkID().id;
  ASSERT_EQ(server->RegisterToGameServerList(), kSuccess);
  Release(server);
  auto beats = BeatsOf(id);
  // The first beat is the registration's; the second is the log-off that Release sends through
  // CloseGameServer.
  ASSERT_EQ(beats.size(), 2u);
  EXPECT_EQ(beats[1].state, 1u);
  EXPECT_TRUE(rig_.Noted("heartbeat remove " + std::to_string(id)));
  EXPECT_TRUE(rig_.Noted("friends remove " + std::to_string(id)));
}

// Run under ThreadSanitizer: the game's setters and the registration's read
// of the same properties on a pool worker.
TEST_F(ServerTest, SettersAndTheRegistrationShareTheLock) {
  IVelkGameServer* server = Create();
  // The shared pointer keeps the implementation alive for the thread, whatever happens to the
  // public handle.
  auto impl = static_cast<VelkGameServer*>(server)->GetPimpl();
  std::atomic<bool> done{false};
  std::thread registrations([&] {
    // Calls the worker's method directly on a second thread, so that it truly overlaps with the
    // setters below.
    for (int i = 0; i < 5; ++i) impl->DoRegisterList();
    // Set last, so the setters keep running for as long as registrations are still under way.
    done = true;
  });
  VelkArray<VelkString> mods;
  mods.push_back(VelkString("mod"));
  for (int i = 0; !done; ++i) {
    // Cycles through v0 to v6, so that the properties keep changing between one registration and
    // the next.
    const std::string text = "v" + std::to_string(i % 7);
    server->SetHost(VelkString(text.c_str()));
    server->SetMapName(VelkString(text.c_str()));
    server->SetGameServerTags(VelkString(text.c_str()));
    server->SetMods(mods);
    server->SetMaxPlayers(static_cast<uint32_t>(i));
  }
  // Joined before the events are read, so nothing adds to them any more. Each of the five runs
  // must have reported exactly one.
  registrations.join();
  EXPECT_EQ(Listed().size(), 5u);
}

}  // namespace
}  // namespace velk
