// The public and internal objects of game servers: where each operation of
// the metadata store sits in the binary interface, and what every object
// answers while it has no implementation.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "sdk/modules/velk_sdk_game/factory/public_object_cases.h"
#include "sdk/modules/velk_sdk_game/factory/slot_order.h"
#include "sdk/modules/velk_sdk_game/factory/velk_game_factory.h"
#include "sdk/modules/velk_sdk_game/game_server/velk_game_server.h"
#include "sdk/modules/velk_sdk_game/game_server/velk_game_server_helper.h"
#include "sdk/modules/velk_sdk_game/game_server/velk_gameserver_data.h"
#include "sdk/modules/velk_sdk_game/game_server/velk_gameserver_heartbeat.h"
#include "sdk/modules/velk_sdk_game/game_server/velk_session_keeper.h"
#include "sdk/modules/velk_share/auth/ticket_slots.h"

namespace velk {
namespace {

// The metadata store, which the table does not list, declares its
// destructor first and has no base.
TEST(GameServerObjectsTest, StoreOperationsKeepTheirSlots) {
  using D = VelkGameServerData;
  // Each operation is paired with its name, so a failure can say which one moved, and an empty
  // string means that none did. Games reach these virtual functions by position, so swapping two
  // declarations would send a built caller to the wrong one. SetMetadata has two overloads, and
  // each static_cast spells out a full signature because the bare &D::SetMetadata would not say
  // which is meant.
  EXPECT_EQ(
      SlotOrderMismatches(
          {
              {"GetMetadata", VirtualSlotOf(&D::GetMetadata)},
              {"SetMetadata (one pair)",
               VirtualSlotOf(
                   static_cast<bool (D::*)(VelkString, VelkString, VelkResult*,
                                           uint32_t)>(&D::SetMetadata))},
              {"SetMetadata (pairs)",
               VirtualSlotOf(
                   static_cast<bool (D::*)(const VelkArray<VelkKeyValue>&,
                                           VelkResult*, uint32_t)>(
                       &D::SetMetadata))},
              {"AsyncSetMetadata", VirtualSlotOf(&D::AsyncSetMetadata)},
              {"AsyncGetMetadata", VirtualSlotOf(&D::AsyncGetMetadata)},
              {"AsyncGetAllMetadata", VirtualSlotOf(&D::AsyncGetAllMetadata)},
          },
          SlotAfter<D>(), 0, 2),
      "");
  // Update and Bind are ordinary member functions, for which the slot is -1. Making either of them
  // virtual fails here, even when the six operations above keep their places.
  EXPECT_EQ(VirtualSlotOf(&D::Update), -1);
  EXPECT_EQ(VirtualSlotOf(&D::Bind), -1);
}

// A public object holds its implementation and nothing else.
TEST(GameServerObjectsTest, ObjectsHoldOnlyTheirImplementation) {
  // One pointer to the virtual table plus one shared_ptr. With 8-byte pointers and the usual
  // two-pointer shared_ptr that is 8 + 16 = 24 bytes. The int only fills in the template argument,
  // as the size of a shared_ptr does not depend on what it points to. A new data member normally
  // changes the sum, so state belongs in the implementation.
  constexpr size_t kOneShared = sizeof(void*) + sizeof(std::shared_ptr<int>);
  EXPECT_EQ(sizeof(VelkGameServer), kOneShared);
  EXPECT_EQ(sizeof(VelkGameServerHelper), kOneShared);
  // The store has no base, yet its own virtual functions give it the same table pointer as the two
  // public objects.
  EXPECT_EQ(sizeof(VelkGameServerData), kOneShared);
  // The internal objects without a table of operations.
  EXPECT_EQ(sizeof(VelkGamesrvHeartBeat), sizeof(std::shared_ptr<int>));
  // No table pointer is counted here, so the first virtual function added to the keeper would make
  // it larger than a lone shared_ptr and fail this line.
  EXPECT_EQ(sizeof(VelkSessionKeeper), sizeof(std::shared_ptr<int>));
}

// Each case joins a label to a lambda that makes the call and returns true when the answer is the
// neutral one. What counts as neutral follows the return type: false, 0, an ID of 0, a null
// pointer or kFailure. Getters with an output parameter write into the PresetOutputs they are
// handed.
TEST(GameServerObjectsTest, GameServerWithoutImplementationAnswersNeutral) {
  // Created with new and never deleted here: the test gives the object up through Release at its
  // end.
  VelkGameServer* server = new VelkGameServer(nullptr);
  const VelkString kUser("user data");
  const VelkString kText("text");
  const VelkID kPlayer(0x0100000000000005ull);
  VelkSessionTicket ticket;
  ticket.ticket = "ticket";
  VelkArray<VelkString> keys;
  keys.push_back(VelkString("key"));
  VelkArray<VelkKeyValue> pairs;
  pairs.push_back(VelkKeyValue{VelkString("key"), VelkString("value")});
  // The resize leaves exactly one default entry whatever the constructor argument means, so the
  // three player list operations below are refused with a list that is not empty.
  VelkArray<GameServerPlayerInfo> players(1);
  players.resize(1);
  ExpectNeutral({
      {"GetComponentVersion",
       [&](PresetOutputs&) { return server->GetComponentVersion() == 0; }},
      {"GetGameServerVelkID",
       [&](PresetOutputs&) { return server->GetGameServerVelkID().id == 0; }},
      {"GetGameServerName",
       [&](PresetOutputs& o) {
         // Compared with kFailure rather than negated: in operations of this kind 0 is success and
         // 1 is failure, the reverse of the bool setters and getters. Writing
         // !server->GetGameServerName(...) would accept success as the neutral answer.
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
         // The public object answers with a result code here, while the store's operation of the
         // same name returns a bool and takes a separate pointer for the result.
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
         // Neither call has an answer to compare, so the case returns true once both have come
         // back. What it guards against is a call made through the null implementation.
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
         // Answers with a result code, unlike SetVoiceChannelEnabled just below, which returns a
         // bool. The two checks are not interchangeable.
         return server->EnableTeamVoice(true) == kFailure;
       }},
      {"SetVoiceChannelEnabled",
       [&](PresetOutputs&) { return !server->SetVoiceChannelEnabled(true); }},
      {"GetVoiceChannelEnabled",
       [&](PresetOutputs&) { return !server->GetVoiceChannelEnabled(); }},
      {"GetPimpl",
       [&](PresetOutputs&) { return server->GetPimpl() == nullptr; }},
  });
  // Has to stay after ExpectNeutral, because the lambdas reach the object through the captured
  // pointer. Nothing may use server after this call.
  server->Release();
}

TEST(GameServerObjectsTest, HelperWithoutImplementationAnswersNeutral) {
  VelkGameServerHelper helper(nullptr);
  // Default arguments are taken from the static type of the call, while the virtual call still
  // lands in VelkGameServerHelper. Going through the interface therefore tests the defaults a game
  // gets, which calls on helper itself would not show.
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
         // The call compiles with no arguments only while the interface declares a default for
         // every parameter. The neutral answer is a null pointer, since this operation returns a
         // pointer and not a result code.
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
         // Only the user data is left to its default, and the server ID has to be given.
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
  // Both objects live on the stack and start with a null implementation. The store refuses with
  // false throughout, while the keeper uses false for SetSession and kFailure for its asynchronous
  // operations.
  VelkGameServerData store(nullptr);
  VelkSessionKeeper keeper(nullptr);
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
         // Two strings select the overload for one pair, and the array in the next case selects
         // the one for several. These are the two overloads whose slots are checked separately
         // above.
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
         // Uninit comes last, so the other three calls are made on a keeper that has not been shut
         // down by this case.
         keeper.SetGameServerInfo(ticket);
         keeper.TerminateSessionOfPlayer(VelkID(4));
         keeper.AbandonSessionTicket(session_ticket);
         keeper.Uninit();
         return true;
       }},
  });
}

// A caller who fills in nothing gets these values, so changing a default would alter what such
// callers request without any compile error.
TEST(GameServerObjectsTest, DefaultCreateOptionsAskForVoiceAndNoPassword) {
  CreateGameServerOptions options;
  EXPECT_TRUE(options.enable_team_voice);
  EXPECT_FALSE(options.has_password);
}

TEST(GameServerObjectsTest, FactoryHandsOutTheHelper) {
  // The factory returns an interface pointer, so the address of the single helper is cast to the
  // same type before comparing. This compares identity: an equal but separate helper would fail.
  EXPECT_EQ(
      VelkGameFactory::Instance().VelkGameServerHelper(),
      static_cast<IVelkGameServerHelper*>(&VelkGameServerHelper::Instance()));
  // Two calls must yield one address, which an Instance returning a fresh object each time would
  // not.
  EXPECT_EQ(&VelkGamesrvHeartBeat::Instance(),
            &VelkGamesrvHeartBeat::Instance());
}

// First use may come from any thread: every thread gets the one object.
TEST(GameServerObjectsTest, GettersAgreeAcrossThreads) {
  constexpr int kThreads = 8;
  // Both vectors get their full size before any thread starts. Each thread then writes only
  // element i, so no lock is needed and no growth can move the elements during a write.
  std::vector<const void*> helpers(kThreads), heartbeats(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop goes on changing i while threads run. The
    // vectors are captured by reference and outlive the threads, which are joined below.
    threads.emplace_back([&, i] {
      helpers[i] = VelkGameFactory::Instance().VelkGameServerHelper();
      heartbeats[i] = &VelkGamesrvHeartBeat::Instance();
    });
  }
  // Joining makes every write visible to the checks that follow. It is also required before the
  // vector goes away, since destroying a std::thread that is still joinable ends the program.
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(helpers[i], helpers[0]);
    EXPECT_EQ(heartbeats[i], heartbeats[0]);
  }
  // Eight null pointers would agree with one another and pass the loop, so one is checked against
  // null. The heartbeat entries are addresses of a returned reference and need no such check.
  EXPECT_NE(helpers[0], nullptr);
}

}  // namespace
}  // namespace velk
