// The public and internal objects of game servers: where each operation sits
// in the binary interface, and what every object answers while it has no
// implementation.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "sdk/modules/velk_sdk_game/factory/public_object_cases.h"
#include "sdk/modules/velk_sdk_game/factory/velk_game_factory.h"
#include "sdk/modules/velk_sdk_game/factory/virtual_slot.h"
#include "sdk/modules/velk_sdk_game/game_server/velk_game_server.h"
#include "sdk/modules/velk_sdk_game/game_server/velk_game_server_helper.h"
#include "sdk/modules/velk_sdk_game/game_server/velk_gameserver_data.h"
#include "sdk/modules/velk_sdk_game/game_server/velk_gameserver_heartbeat.h"
#include "sdk/modules/velk_sdk_game/game_server/velk_session_keeper.h"
#include "sdk/modules/velk_share/auth/ticket_slots.h"

namespace velk {
namespace {

// Each adds one operation after the class's last slot, so its position
// tells how many slots the class takes, a declared destructor included.
struct GameServerProbe : IVelkGameServer {
  virtual void Next() = 0;
};
struct GameServerHelperProbe : IVelkGameServerHelper {
  virtual void Next() = 0;
};
struct GameServerDataProbe : VelkGameServerData {
  virtual void Next() = 0;
};

TEST(GameServerObjectsTest, GameServerOperationsSitInTheirSlots) {
  using S = IVelkGameServer;
  ExpectSlots({
      {"GetComponentVersion", VirtualSlotOf(&S::GetComponentVersion), 0},
      {"Release", VirtualSlotOf(&S::Release), 1},
      // 2 and 3: the component's destructor.
      {"GetGameServerVelkID", VirtualSlotOf(&S::GetGameServerVelkID), 4},
      {"GetGameServerName", VirtualSlotOf(&S::GetGameServerName), 5},
      {"GetGameServerFullName", VirtualSlotOf(&S::GetGameServerFullName), 6},
      {"GetOwnerVelkID", VirtualSlotOf(&S::GetOwnerVelkID), 7},
      {"SetZoneID", VirtualSlotOf(&S::SetZoneID), 8},
      {"GetZoneID", VirtualSlotOf(&S::GetZoneID), 9},
      {"SetHost", VirtualSlotOf(&S::SetHost), 10},
      {"GetHost", VirtualSlotOf(&S::GetHost), 11},
      {"SetMapName", VirtualSlotOf(&S::SetMapName), 12},
      {"GetMapName", VirtualSlotOf(&S::GetMapName), 13},
      {"SetPasswordProtect", VirtualSlotOf(&S::SetPasswordProtect), 14},
      {"GetPasswordProtect", VirtualSlotOf(&S::GetPasswordProtect), 15},
      {"SetMaxPlayers", VirtualSlotOf(&S::SetMaxPlayers), 16},
      {"GetMaxPlayers", VirtualSlotOf(&S::GetMaxPlayers), 17},
      {"SetBotPlayers", VirtualSlotOf(&S::SetBotPlayers), 18},
      {"GetBotPlayers", VirtualSlotOf(&S::GetBotPlayers), 19},
      {"SetGameServerDescription", VirtualSlotOf(&S::SetGameServerDescription),
       20},
      {"GetGameServerDescription", VirtualSlotOf(&S::GetGameServerDescription),
       21},
      {"SetGameServerTags", VirtualSlotOf(&S::SetGameServerTags), 22},
      {"GetGameServerTags", VirtualSlotOf(&S::GetGameServerTags), 23},
      {"SetMods", VirtualSlotOf(&S::SetMods), 24},
      {"GetMods", VirtualSlotOf(&S::GetMods), 25},
      {"SetSpectatorHost", VirtualSlotOf(&S::SetSpectatorHost), 26},
      {"GetSpectatorHost", VirtualSlotOf(&S::GetSpectatorHost), 27},
      {"SetGameServerVersion", VirtualSlotOf(&S::SetGameServerVersion), 28},
      {"GetGameServerVersion", VirtualSlotOf(&S::GetGameServerVersion), 29},
      {"SetIsFriendOnly", VirtualSlotOf(&S::SetIsFriendOnly), 30},
      {"GetIsFriendOnly", VirtualSlotOf(&S::GetIsFriendOnly), 31},
      {"ClearAllMetadata", VirtualSlotOf(&S::ClearAllMetadata), 32},
      {"GetMetadata", VirtualSlotOf(&S::GetMetadata), 33},
      {"SetMetadata", VirtualSlotOf(&S::SetMetadata), 34},
      {"AsyncSetMetadata", VirtualSlotOf(&S::AsyncSetMetadata), 35},
      {"AsyncGetMetadata", VirtualSlotOf(&S::AsyncGetMetadata), 36},
      {"AsyncGetAllMetadata", VirtualSlotOf(&S::AsyncGetAllMetadata), 37},
      {"AsyncAcquireGameServerSessionTicket",
       VirtualSlotOf(&S::AsyncAcquireGameServerSessionTicket), 38},
      {"AsyncStartSessionWithPlayer",
       VirtualSlotOf(&S::AsyncStartSessionWithPlayer), 39},
      {"TerminateSessionOfPlayer", VirtualSlotOf(&S::TerminateSessionOfPlayer),
       40},
      {"AbandonGameServerSessionTicket",
       VirtualSlotOf(&S::AbandonGameServerSessionTicket), 41},
      {"ReportPlayerJoinGameServer",
       VirtualSlotOf(&S::ReportPlayerJoinGameServer), 42},
      {"ReportPlayerQuitGameServer",
       VirtualSlotOf(&S::ReportPlayerQuitGameServer), 43},
      {"UpdateGameServerPlayerList",
       VirtualSlotOf(&S::UpdateGameServerPlayerList), 44},
      {"GetCurrentPlayers", VirtualSlotOf(&S::GetCurrentPlayers), 45},
      {"RemoveAllPlayers", VirtualSlotOf(&S::RemoveAllPlayers), 46},
      {"RegisterToGameServerList", VirtualSlotOf(&S::RegisterToGameServerList),
       47},
      {"UnregisterFromGameServerList",
       VirtualSlotOf(&S::UnregisterFromGameServerList), 48},
      {"CloseGameServer", VirtualSlotOf(&S::CloseGameServer), 49},
      {"GetFriendsInGameServer", VirtualSlotOf(&S::GetFriendsInGameServer), 50},
      {"IsUserInGameServer", VirtualSlotOf(&S::IsUserInGameServer), 51},
      {"SetServerInfo", VirtualSlotOf(&S::SetServerInfo), 52},
      {"GetServerInfo", VirtualSlotOf(&S::GetServerInfo), 53},
      {"EnableTeamVoice", VirtualSlotOf(&S::EnableTeamVoice), 54},
      {"SetVoiceChannelEnabled", VirtualSlotOf(&S::SetVoiceChannelEnabled), 55},
      {"GetVoiceChannelEnabled", VirtualSlotOf(&S::GetVoiceChannelEnabled), 56},
      {"nothing after GetVoiceChannelEnabled",
       VirtualSlotOf(&GameServerProbe::Next), 57},
  });
}

TEST(GameServerObjectsTest, HelperAndStoreOperationsSitInTheirSlots) {
  using H = IVelkGameServerHelper;
  using D = VelkGameServerData;
  ExpectSlots({
      {"AsyncGetGameServerPlayerList",
       VirtualSlotOf(&H::AsyncGetGameServerPlayerList), 0},
      {"AsyncGetGameServerList", VirtualSlotOf(&H::AsyncGetGameServerList), 1},
      {"AsyncCreateGameServer", VirtualSlotOf(&H::AsyncCreateGameServer), 2},
      {"AsyncGetFavoriteGameServers",
       VirtualSlotOf(&H::AsyncGetFavoriteGameServers), 3},
      {"AsyncAddFavoriteGameServer",
       VirtualSlotOf(&H::AsyncAddFavoriteGameServer), 4},
      {"AsyncRemoveFavoriteGameServer",
       VirtualSlotOf(&H::AsyncRemoveFavoriteGameServer), 5},
      // 6 and 7: the destructor, last.
      {"helper: destructor last", VirtualSlotOf(&GameServerHelperProbe::Next),
       8},

      // 0 and 1: the store's destructor, first.
      {"store: GetMetadata", VirtualSlotOf(&D::GetMetadata), 2},
      {"store: SetMetadata (one pair)",
       VirtualSlotOf(
           static_cast<bool (D::*)(VelkString, VelkString, VelkResult*,
                                   uint32_t)>(&D::SetMetadata)),
       3},
      {"store: SetMetadata (pairs)",
       VirtualSlotOf(
           static_cast<bool (D::*)(const VelkArray<VelkKeyValue>&, VelkResult*,
                                   uint32_t)>(&D::SetMetadata)),
       4},
      {"store: AsyncSetMetadata", VirtualSlotOf(&D::AsyncSetMetadata), 5},
      {"store: AsyncGetMetadata", VirtualSlotOf(&D::AsyncGetMetadata), 6},
      {"store: AsyncGetAllMetadata", VirtualSlotOf(&D::AsyncGetAllMetadata), 7},
      {"store: nothing after", VirtualSlotOf(&GameServerDataProbe::Next), 8},
      {"store: Update is not virtual", VirtualSlotOf(&D::Update), -1},
      {"store: Bind is not virtual", VirtualSlotOf(&D::Bind), -1},
  });
}

TEST(GameServerObjectsTest, GameServerWithoutImplementationAnswersNeutral) {
  VelkGameServer* server = new VelkGameServer();
  const VelkString kUser("user data");
  const VelkString kText("text");
  const VelkID kPlayer(0x0100000000000005ull);
  VelkSessionTicket ticket;
  ticket.ticket = "ticket";
  VelkArray<VelkString> keys;
  keys.push_back(VelkString("key"));
  VelkArray<VelkKeyValue> pairs;
  pairs.push_back(VelkKeyValue{VelkString("key"), VelkString("value")});
  VelkArray<GameServerPlayerInfo> players(1);
  players.resize(1);
  ExpectNeutral({
      {"GetComponentVersion",
       [&](PresetOutputs&) { return server->GetComponentVersion() == 0; }},
      {"GetGameServerVelkID",
       [&](PresetOutputs&) { return server->GetGameServerVelkID().id == 0; }},
      {"GetGameServerName",
       [&](PresetOutputs& o) {
         return server->GetGameServerName(&o.text) == kFailure;
       }},
      {"GetGameServerFullName",
       [&](PresetOutputs& o) {
         return server->GetGameServerFullName(&o.text) == kFailure;
       }},
      {"GetOwnerVelkID",
       [&](PresetOutputs&) { return server->GetOwnerVelkID().id == 0; }},
      {"SetZoneID", [&](PresetOutputs&) { return !server->SetZoneID(3); }},
      {"GetZoneID", [&](PresetOutputs&) { return server->GetZoneID() == 0; }},
      {"SetHost", [&](PresetOutputs&) { return !server->SetHost(kText); }},
      {"GetHost", [&](PresetOutputs& o) { return !server->GetHost(&o.text); }},
      {"SetMapName",
       [&](PresetOutputs&) { return !server->SetMapName(kText); }},
      {"GetMapName",
       [&](PresetOutputs& o) { return !server->GetMapName(&o.text); }},
      {"SetPasswordProtect",
       [&](PresetOutputs&) { return !server->SetPasswordProtect(true); }},
      {"GetPasswordProtect",
       [&](PresetOutputs&) { return !server->GetPasswordProtect(); }},
      {"SetMaxPlayers",
       [&](PresetOutputs&) { return !server->SetMaxPlayers(8); }},
      {"GetMaxPlayers",
       [&](PresetOutputs&) { return server->GetMaxPlayers() == 0; }},
      {"SetBotPlayers",
       [&](PresetOutputs&) { return !server->SetBotPlayers(2); }},
      {"GetBotPlayers",
       [&](PresetOutputs&) { return server->GetBotPlayers() == 0; }},
      {"SetGameServerDescription",
       [&](PresetOutputs&) {
         return !server->SetGameServerDescription(kText);
       }},
      {"GetGameServerDescription",
       [&](PresetOutputs& o) {
         return !server->GetGameServerDescription(&o.text);
       }},
      {"SetGameServerTags",
       [&](PresetOutputs&) { return !server->SetGameServerTags(kText); }},
      {"GetGameServerTags",
       [&](PresetOutputs& o) { return !server->GetGameServerTags(&o.text); }},
      {"SetMods", [&](PresetOutputs&) { return !server->SetMods(keys); }},
      {"GetMods", [&](PresetOutputs& o) { return !server->GetMods(&o.texts); }},
      {"SetSpectatorHost",
       [&](PresetOutputs&) { return !server->SetSpectatorHost(kText); }},
      {"GetSpectatorHost",
       [&](PresetOutputs& o) { return !server->GetSpectatorHost(&o.text); }},
      {"SetGameServerVersion",
       [&](PresetOutputs&) { return !server->SetGameServerVersion(kText); }},
      {"GetGameServerVersion",
       [&](PresetOutputs& o) {
         return !server->GetGameServerVersion(&o.text);
       }},
      {"SetIsFriendOnly",
       [&](PresetOutputs&) { return !server->SetIsFriendOnly(true); }},
      {"GetIsFriendOnly",
       [&](PresetOutputs&) { return !server->GetIsFriendOnly(); }},
      {"ClearAllMetadata",
       [&](PresetOutputs&) { return !server->ClearAllMetadata(); }},
      {"GetMetadata",
       [&](PresetOutputs& o) {
         return server->GetMetadata(VelkString("key"), &o.text) == kFailure;
       }},
      {"SetMetadata",
       [&](PresetOutputs&) {
         return server->SetMetadata(VelkString("key"), kText) == kFailure;
       }},
      {"AsyncSetMetadata",
       [&](PresetOutputs&) {
         return server->AsyncSetMetadata(pairs, kUser) == kFailure;
       }},
      {"AsyncGetMetadata",
       [&](PresetOutputs&) {
         return server->AsyncGetMetadata(keys, kUser) == kFailure;
       }},
      {"AsyncGetAllMetadata",
       [&](PresetOutputs&) {
         return server->AsyncGetAllMetadata(kUser) == kFailure;
       }},
      {"AsyncAcquireGameServerSessionTicket",
       [&](PresetOutputs&) {
         return server->AsyncAcquireGameServerSessionTicket(kUser) == kFailure;
       }},
      {"AsyncStartSessionWithPlayer",
       [&](PresetOutputs&) {
         return server->AsyncStartSessionWithPlayer(ticket, kPlayer, kUser) ==
                kFailure;
       }},
      {"TerminateSessionOfPlayer and AbandonGameServerSessionTicket",
       [&](PresetOutputs&) {
         server->TerminateSessionOfPlayer(kPlayer);
         server->AbandonGameServerSessionTicket(ticket);
         return true;
       }},
      {"ReportPlayerJoinGameServer",
       [&](PresetOutputs&) {
         return server->ReportPlayerJoinGameServer(players) == kFailure;
       }},
      {"ReportPlayerQuitGameServer",
       [&](PresetOutputs&) {
         return server->ReportPlayerQuitGameServer(players) == kFailure;
       }},
      {"UpdateGameServerPlayerList",
       [&](PresetOutputs&) {
         return server->UpdateGameServerPlayerList(players) == kFailure;
       }},
      {"GetCurrentPlayers",
       [&](PresetOutputs&) { return server->GetCurrentPlayers() == 0; }},
      {"RemoveAllPlayers",
       [&](PresetOutputs&) {
         server->RemoveAllPlayers();
         return true;
       }},
      {"RegisterToGameServerList",
       [&](PresetOutputs&) {
         return server->RegisterToGameServerList() == kFailure;
       }},
      // With an implementation this one always answers 0; without, 1.
      {"UnregisterFromGameServerList",
       [&](PresetOutputs&) {
         return server->UnregisterFromGameServerList() == kFailure;
       }},
      {"CloseGameServer",
       [&](PresetOutputs&) { return server->CloseGameServer() == kFailure; }},
      {"GetFriendsInGameServer",
       [&](PresetOutputs& o) {
         return server->GetFriendsInGameServer(&o.ids) == kFailure;
       }},
      {"IsUserInGameServer",
       [&](PresetOutputs&) { return !server->IsUserInGameServer(kPlayer); }},
      {"SetServerInfo",
       [&](PresetOutputs&) { return !server->SetServerInfo(kText); }},
      {"GetServerInfo",
       [&](PresetOutputs& o) { return !server->GetServerInfo(&o.text); }},
      {"EnableTeamVoice",
       [&](PresetOutputs&) {
         return server->EnableTeamVoice(true) == kFailure;
       }},
      {"SetVoiceChannelEnabled",
       [&](PresetOutputs&) { return !server->SetVoiceChannelEnabled(true); }},
      {"GetVoiceChannelEnabled",
       [&](PresetOutputs&) { return !server->GetVoiceChannelEnabled(); }},
      {"GetPimpl",
       [&](PresetOutputs&) { return server->GetPimpl() == nullptr; }},
  });
  server->Release();
}

TEST(GameServerObjectsTest, HelperWithoutImplementationAnswersNeutral) {
  VelkGameServerHelper& helper = VelkGameServerHelper::Instance();
  IVelkGameServerHelper& seen_by_game = helper;
  const VelkString kUser("user data");
  ExpectNeutral({
      {"AsyncGetGameServerPlayerList",
       [&](PresetOutputs&) {
         return helper.AsyncGetGameServerPlayerList(VelkID(4), kUser) ==
                kFailure;
       }},
      {"AsyncGetGameServerList",
       [&](PresetOutputs&) {
         return helper.AsyncGetGameServerList(
                    0, 10, VelkArray<GameServerListFilter>(),
                    VelkArray<GameServerListSorter>(), kUser) == kFailure;
       }},
      {"AsyncCreateGameServer with its declared defaults",
       [&](PresetOutputs&) {
         return seen_by_game.AsyncCreateGameServer() == nullptr;
       }},
      {"AsyncCreateGameServer",
       [&](PresetOutputs&) {
         return helper.AsyncCreateGameServer(CreateGameServerOptions(),
                                             VelkString("name"),
                                             kUser) == nullptr;
       }},
      {"AsyncGetFavoriteGameServers with its declared default",
       [&](PresetOutputs&) {
         return seen_by_game.AsyncGetFavoriteGameServers() == kFailure;
       }},
      {"AsyncAddFavoriteGameServer with its declared default",
       [&](PresetOutputs&) {
         return seen_by_game.AsyncAddFavoriteGameServer(VelkID(4)) == kFailure;
       }},
      {"AsyncRemoveFavoriteGameServer",
       [&](PresetOutputs&) {
         return helper.AsyncRemoveFavoriteGameServer(VelkID(4), kUser) ==
                kFailure;
       }},
      {"Update",
       [&](PresetOutputs&) {
         helper.Update(1000);
         return true;
       }},
  });
}

TEST(GameServerObjectsTest, InternalObjectsWithoutImplementationAnswerNeutral) {
  VelkGameServerData store;
  VelkSessionKeeper keeper;
  VelkGamesrvHeartBeat& heartbeat = VelkGamesrvHeartBeat::Instance();
  share::GameTicketSlotRecord ticket;
  ticket.user_id = 11;
  const VelkString kUser("user data");
  VelkArray<VelkString> keys;
  keys.push_back(VelkString("key"));
  VelkArray<VelkKeyValue> pairs;
  pairs.push_back(VelkKeyValue{VelkString("key"), VelkString("value")});
  VelkSessionTicket session_ticket;
  session_ticket.ticket = "ticket";
  ExpectNeutral({
      {"store: GetMetadata",
       [&](PresetOutputs& o) {
         return !store.GetMetadata(VelkString("key"), &o.text, &o.result);
       }},
      {"store: SetMetadata (one pair)",
       [&](PresetOutputs& o) {
         return !store.SetMetadata(VelkString("key"), VelkString("v"),
                                   &o.result, 0);
       }},
      {"store: SetMetadata (pairs)",
       [&](PresetOutputs& o) {
         return !store.SetMetadata(pairs, &o.result, 0);
       }},
      {"store: AsyncSetMetadata",
       [&](PresetOutputs& o) {
         return !store.AsyncSetMetadata(pairs, &o.result, 0, kUser);
       }},
      {"store: AsyncGetMetadata",
       [&](PresetOutputs& o) {
         return !store.AsyncGetMetadata(keys, &o.result, kUser);
       }},
      {"store: AsyncGetAllMetadata",
       [&](PresetOutputs& o) {
         return !store.AsyncGetAllMetadata(&o.result, kUser);
       }},
      {"store: ClearAllkvs",
       [&](PresetOutputs&) { return !store.ClearAllkvs(1); }},
      {"store: Bind", [&](PresetOutputs&) { return !store.Bind(5, 6, 60); }},
      {"store: Update and SetGameServerInfo",
       [&](PresetOutputs&) {
         store.Update(1000);
         store.SetGameServerInfo(ticket);
         return true;
       }},

      {"keeper: SetSession",
       [&](PresetOutputs&) { return !keeper.SetSession(5, 6, 0); }},
      {"keeper: AsyncAcquireSessionTicket",
       [&](PresetOutputs&) {
         return keeper.AsyncAcquireSessionTicket(kUser) == kFailure;
       }},
      {"keeper: AsyncStartSessionWithPlayer",
       [&](PresetOutputs&) {
         return keeper.AsyncStartSessionWithPlayer(session_ticket, VelkID(4),
                                                   kUser) == kFailure;
       }},
      {"keeper: the operations without an answer",
       [&](PresetOutputs&) {
         keeper.SetGameServerInfo(ticket);
         keeper.TerminateSessionOfPlayer(VelkID(4));
         keeper.AbandonSessionTicket(session_ticket);
         keeper.Uninit();
         return true;
       }},

      {"heartbeat: Init", [&](PresetOutputs&) { return !heartbeat.Init(10); }},
      {"heartbeat: the operations without an answer",
       [&](PresetOutputs&) {
         heartbeat.AddGameServer(5);
         heartbeat.UpdateGameServer(5, ticket);
         heartbeat.Update(20000);
         heartbeat.RemoveGameServer(5);
         return true;
       }},
  });
}

TEST(GameServerObjectsTest, DefaultCreateOptionsAskForVoiceAndNoPassword) {
  CreateGameServerOptions options;
  EXPECT_TRUE(options.enable_team_voice);
  EXPECT_FALSE(options.has_password);
}

TEST(GameServerObjectsTest, FactoryHandsOutTheHelper) {
  EXPECT_EQ(
      VelkGameFactory::Instance().VelkGameServerHelper(),
      static_cast<IVelkGameServerHelper*>(&VelkGameServerHelper::Instance()));
  EXPECT_EQ(&VelkGamesrvHeartBeat::Instance(),
            &VelkGamesrvHeartBeat::Instance());
}

// First use may come from any thread: every thread gets the one object.
TEST(GameServerObjectsTest, GettersAgreeAcrossThreads) {
  constexpr int kThreads = 8;
  std::vector<const void*> helpers(kThreads), heartbeats(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      helpers[i] = VelkGameFactory::Instance().VelkGameServerHelper();
      heartbeats[i] = &VelkGamesrvHeartBeat::Instance();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(helpers[i], helpers[0]);
    EXPECT_EQ(heartbeats[i], heartbeats[0]);
  }
  EXPECT_NE(helpers[0], nullptr);
}

}  // namespace
}  // namespace velk
