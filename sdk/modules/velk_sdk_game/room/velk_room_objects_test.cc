// The public objects of rooms, zones, zone servers and group chats: where
// each operation sits in the binary interface, and what every object answers
// while it has no implementation.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "sdk/modules/velk_sdk_game/factory/public_object_cases.h"
#include "sdk/modules/velk_sdk_game/factory/slot_order.h"
#include "sdk/modules/velk_sdk_game/factory/velk_game_factory.h"
#include "sdk/modules/velk_sdk_game/room/velk_group_helper.h"
#include "sdk/modules/velk_sdk_game/room/velk_group_impl.h"
#include "sdk/modules/velk_sdk_game/room/velk_matchmaking_room.h"
#include "sdk/modules/velk_sdk_game/room/velk_matchmaking_room_helper.h"
#include "sdk/modules/velk_sdk_game/room/velk_matchmaking_zone_helper.h"
#include "sdk/modules/velk_sdk_game/room/velk_room_chat_data_mgr.h"
#include "sdk/modules/velk_sdk_game/room/velk_zone_server_helper.h"
#include "sdk/modules/velk_sdk_game/room/velk_zone_server_impl.h"

namespace velk {
namespace {

// Games and the managed binding call the operations by position. A room,
// zone and group chat take theirs after the four of IVelkComponent (its two
// operations and its destructor).
TEST(RoomObjectsTest, RoomOperationsKeepTheirSlots) {
  using R = IVelkRoom;
  EXPECT_EQ(
      SlotOrderMismatches(
          {
              {"GetRoomId", VirtualSlotOf(&R::GetRoomId)},
              {"GetRoomName", VirtualSlotOf(&R::GetRoomName)},
              {"GetZoneId", VirtualSlotOf(&R::GetZoneId)},
              {"GetOwnerId", VirtualSlotOf(&R::GetOwnerId)},
              {"GetHasPassword", VirtualSlotOf(&R::GetHasPassword)},
              {"GetRoomType", VirtualSlotOf(&R::GetRoomType)},
              {"SetNewOwner", VirtualSlotOf(&R::SetNewOwner)},
              {"AsyncGetRoomMembers", VirtualSlotOf(&R::AsyncGetRoomMembers)},
              {"Leave", VirtualSlotOf(&R::Leave)},
              {"AsyncJoinRoom", VirtualSlotOf(&R::AsyncJoinRoom)},
              {"AsyncGetAllRoomData", VirtualSlotOf(&R::AsyncGetAllRoomData)},
              {"AsyncKickOffMember", VirtualSlotOf(&R::AsyncKickOffMember)},
              {"GetRoomMetadata", VirtualSlotOf(&R::GetRoomMetadata)},
              {"SetRoomMetadata", VirtualSlotOf(&R::SetRoomMetadata)},
              {"AsyncSetRoomMetadata", VirtualSlotOf(&R::AsyncSetRoomMetadata)},
              {"AsyncGetRoomMetadata", VirtualSlotOf(&R::AsyncGetRoomMetadata)},
              {"AsyncClearRoomMetadata",
               VirtualSlotOf(&R::AsyncClearRoomMetadata)},
              {"GetMemberMetadata", VirtualSlotOf(&R::GetMemberMetadata)},
              {"SetMemberMetadata", VirtualSlotOf(&R::SetMemberMetadata)},
              {"AsyncGetMemberMetadata",
               VirtualSlotOf(&R::AsyncGetMemberMetadata)},
              {"AsyncSetMemberMetadata",
               VirtualSlotOf(&R::AsyncSetMemberMetadata)},
              {"SendDataToMember", VirtualSlotOf(&R::SendDataToMember)},
              {"GetNumOfMembers", VirtualSlotOf(&R::GetNumOfMembers)},
              {"GetMemberByIndex", VirtualSlotOf(&R::GetMemberByIndex)},
              {"GetMemberNameByIndex (into an output)",
               VirtualSlotOf(
                   static_cast<VelkResult (R::*)(uint32_t, VelkString*)>(
                       &R::GetMemberNameByIndex))},
              {"GetMaxMembers", VirtualSlotOf(&R::GetMaxMembers)},
              {"SetGameServerID", VirtualSlotOf(&R::SetGameServerID)},
              {"GetGameServerID", VirtualSlotOf(&R::GetGameServerID)},
              {"SetRoomJoinable", VirtualSlotOf(&R::SetRoomJoinable)},
              {"GetRoomJoinable", VirtualSlotOf(&R::GetRoomJoinable)},
              {"GetFriendsInRoom", VirtualSlotOf(&R::GetFriendsInRoom)},
              {"IsUserInRoom", VirtualSlotOf(&R::IsUserInRoom)},
              {"EnableTeamVoice", VirtualSlotOf(&R::EnableTeamVoice)},
              {"GetMemberNameByIndex (by value)",
               VirtualSlotOf(static_cast<VelkString (R::*)(uint32_t)>(
                   &R::GetMemberNameByIndex))},
          },
          SlotAfter<R>(), 0, 4),
      "");
}

// The room and zone helpers declare no destructor; the zone-server and
// group-chat helpers declare theirs last.
TEST(RoomObjectsTest, HelperOperationsKeepTheirSlots) {
  EXPECT_EQ(SlotOrderMismatches(
                {
                    {"set_current_zone_id",
                     VirtualSlotOf(&IVelkRoomHelper::set_current_zone_id)},
                    {"get_current_zone_id",
                     VirtualSlotOf(&IVelkRoomHelper::get_current_zone_id)},
                    {"CreateRoom", VirtualSlotOf(&IVelkRoomHelper::CreateRoom)},
                    {"AsyncCreateRoom",
                     VirtualSlotOf(&IVelkRoomHelper::AsyncCreateRoom)},
                    {"OpenRoom", VirtualSlotOf(&IVelkRoomHelper::OpenRoom)},
                    {"AsyncGetUserRoomList",
                     VirtualSlotOf(&IVelkRoomHelper::AsyncGetUserRoomList)},
                },
                SlotAfter<IVelkRoomHelper>(), 0),
            "");
  EXPECT_EQ(SlotOrderMismatches(
                {
                    {"AsyncGetZoneList",
                     VirtualSlotOf(&IVelkZoneHelper::AsyncGetZoneList)},
                    {"AsyncGetRoomListInZone",
                     VirtualSlotOf(&IVelkZoneHelper::AsyncGetRoomListInZone)},
                },
                SlotAfter<IVelkZoneHelper>(), 0),
            "");
  EXPECT_EQ(
      SlotOrderMismatches(
          {
              {"GetPlayerSelectedZoneID",
               VirtualSlotOf(&IVelkZoneServerHelper::GetPlayerSelectedZoneID)},
              {"GetRootZoneID",
               VirtualSlotOf(&IVelkZoneServerHelper::GetRootZoneID)},
              {"OpenZoneServer",
               VirtualSlotOf(&IVelkZoneServerHelper::OpenZoneServer)},
              {"AsyncSwitchPlayerSelectedZone",
               VirtualSlotOf(
                   &IVelkZoneServerHelper::AsyncSwitchPlayerSelectedZone)},
          },
          SlotAfter<IVelkZoneServerHelper>(), 2),
      "");
  EXPECT_EQ(
      SlotOrderMismatches(
          {
              {"AsyncQueryGroupsInfo",
               VirtualSlotOf(&IVelkGroupChatHelper::AsyncQueryGroupsInfo)},
              {"OpenGroupChat",
               VirtualSlotOf(&IVelkGroupChatHelper::OpenGroupChat)},
          },
          SlotAfter<IVelkGroupChatHelper>(), 2),
      "");
}

TEST(RoomObjectsTest, ZoneAndGroupOperationsKeepTheirSlots) {
  using Z = IVelkZoneServer;
  EXPECT_EQ(
      SlotOrderMismatches(
          {
              {"GetZoneID", VirtualSlotOf(&Z::GetZoneID)},
              {"GetZoneNameLanguages", VirtualSlotOf(&Z::GetZoneNameLanguages)},
              {"GetZoneName", VirtualSlotOf(&Z::GetZoneName)},
              {"GetZoneDescriptionLanguages",
               VirtualSlotOf(&Z::GetZoneDescriptionLanguages)},
              {"GetZoneDescription", VirtualSlotOf(&Z::GetZoneDescription)},
              {"GetGameServerAddresses",
               VirtualSlotOf(&Z::GetGameServerAddresses)},
              {"GetZoneMetadatas", VirtualSlotOf(&Z::GetZoneMetadatas)},
              {"GetChildrenZoneIDs", VirtualSlotOf(&Z::GetChildrenZoneIDs)},
              {"IsZoneVisiable", VirtualSlotOf(&Z::IsZoneVisiable)},
              {"IsZoneJoinable", VirtualSlotOf(&Z::IsZoneJoinable)},
              {"GetZoneEnableStartTime",
               VirtualSlotOf(&Z::GetZoneEnableStartTime)},
              {"GetZoneEnableEndTime", VirtualSlotOf(&Z::GetZoneEnableEndTime)},
          },
          SlotAfter<Z>(), 0, 4),
      "");
  EXPECT_EQ(
      SlotOrderMismatches(
          {
              {"GetGroupInfo", VirtualSlotOf(&IVelkGroupChat::GetGroupInfo)},
              {"OpenGroupWindow",
               VirtualSlotOf(&IVelkGroupChat::OpenGroupWindow)},
          },
          SlotAfter<IVelkGroupChat>(), 0, 4),
      "");
}

// A public object holds its implementation and nothing else.
TEST(RoomObjectsTest, ObjectsHoldOnlyTheirImplementation) {
  constexpr size_t kOneShared = sizeof(void*) + sizeof(std::shared_ptr<int>);
  EXPECT_EQ(sizeof(Room), kOneShared);
  EXPECT_EQ(sizeof(VelkZoneServerHelper), kOneShared);
  EXPECT_EQ(sizeof(VelkZoneServerImpl), kOneShared);
  EXPECT_EQ(sizeof(VelkGroupHelper), kOneShared);
  EXPECT_EQ(sizeof(VelkGroupImpl), kOneShared);
  // An internal object has no table of operations.
  EXPECT_EQ(sizeof(VelkRoomChatDataMgr), sizeof(std::shared_ptr<int>));
}

// The room helper has its own tests (velk_matchmaking_room_helper_test.cc);
// the zone, zone-server and group helpers still wait for their features.
TEST(RoomObjectsTest, HelpersWithoutImplementationAnswerNeutralValues) {
  ZoneHelper& zones = ZoneHelper::Instance();
  VelkZoneServerHelper& zone_servers = VelkZoneServerHelper::Instance();
  VelkGroupHelper& groups = VelkGroupHelper::Instance();
  const VelkString kUser("user data");
  ExpectNeutral({
      {"AsyncGetZoneList",
       [&](PresetOutputs&) {
         return zones.AsyncGetZoneList(kUser) == kFailure;
       }},
      {"AsyncGetRoomListInZone",
       [&](PresetOutputs&) {
         return zones.AsyncGetRoomListInZone(
                    VelkID(3), 0, 10, VelkArray<RoomInfoListSorter>(),
                    VelkArray<RoomInfoListFilter>(), kUser) == kFailure;
       }},

      {"GetPlayerSelectedZoneID",
       [&](PresetOutputs&) {
         return zone_servers.GetPlayerSelectedZoneID().id == 0;
       }},
      {"OpenZoneServer",
       [&](PresetOutputs& o) {
         return zone_servers.OpenZoneServer(VelkZoneID(0), &o.result) ==
                nullptr;
       }},
      {"OpenZoneServer without a result",
       [&](PresetOutputs&) {
         return zone_servers.OpenZoneServer(VelkZoneID(8), nullptr) == nullptr;
       }},
      {"AsyncSwitchPlayerSelectedZone",
       [&](PresetOutputs&) {
         return zone_servers.AsyncSwitchPlayerSelectedZone(VelkZoneID(8)) ==
                kFailure;
       }},
      {"SetPlayerSelectedZoneID",
       [&](PresetOutputs&) {
         return zone_servers.SetPlayerSelectedZoneID(VelkZoneID(8)) ==
                    kFailure &&
                zone_servers.GetPlayerSelectedZoneID().id == 0;
       }},
      {"ReceivePackageFromPlatform (zones)",
       [&](PresetOutputs&) {
         zone_servers.ReceivePackageFromPlatform(nullptr);
         return true;
       }},

      {"AsyncQueryGroupsInfo",
       [&](PresetOutputs&) {
         return groups.AsyncQueryGroupsInfo(kUser) == kFailure;
       }},
      {"OpenGroupChat",
       [&](PresetOutputs& o) {
         return groups.OpenGroupChat(VelkString("g"), &o.result) == nullptr;
       }},
      {"OpenGroupChat with its declared default",
       [&](PresetOutputs&) {
         IVelkGroupChatHelper& helper = groups;
         return helper.OpenGroupChat(VelkString("g")) == nullptr;
       }},
      {"ReceivePackageFromPlatform (groups)",
       [&](PresetOutputs&) {
         groups.ReceivePackageFromPlatform(nullptr);
         return true;
       }},

  });
}

// The root of every zone tree is the zone id 0; it is the helper's own
// answer, not its implementation's, so no tree and no selection change it.
TEST(RoomObjectsTest, RootZoneIsAlwaysZero) {
  VelkZoneServerHelper& helper = VelkZoneServerHelper::Instance();
  IVelkZoneServerHelper& seen_by_game = helper;
  helper.SetPlayerSelectedZoneID(VelkZoneID(42));
  EXPECT_EQ(seen_by_game.GetRootZoneID().id, 0u);
  EXPECT_FALSE(seen_by_game.GetRootZoneID().IsValid());
}

TEST(RoomObjectsTest, ZoneAndGroupWithoutImplementationAnswerNeutralValues) {
  VelkZoneServerImpl* zone = new VelkZoneServerImpl();
  VelkGroupImpl* group = new VelkGroupImpl();
  ExpectNeutral({
      {"zone: GetComponentVersion",
       [&](PresetOutputs&) { return zone->GetComponentVersion() == 0; }},
      {"GetZoneID", [&](PresetOutputs&) { return zone->GetZoneID().id == 0; }},
      {"GetZoneNameLanguages",
       [&](PresetOutputs& o) {
         return zone->GetZoneNameLanguages(&o.texts) == kFailure;
       }},
      {"GetZoneName",
       [&](PresetOutputs& o) {
         return zone->GetZoneName(VelkString("en_US"), &o.text) == kFailure;
       }},
      {"GetZoneDescriptionLanguages",
       [&](PresetOutputs& o) {
         return zone->GetZoneDescriptionLanguages(&o.texts) == kFailure;
       }},
      {"GetZoneDescription",
       [&](PresetOutputs& o) {
         return zone->GetZoneDescription(VelkString("en_US"), &o.text) ==
                kFailure;
       }},
      {"GetGameServerAddresses",
       [&](PresetOutputs& o) {
         return zone->GetGameServerAddresses(&o.texts) == kFailure;
       }},
      {"GetZoneMetadatas",
       [&](PresetOutputs& o) {
         return zone->GetZoneMetadatas(&o.pairs) == kFailure;
       }},
      {"GetChildrenZoneIDs",
       [&](PresetOutputs& o) {
         return zone->GetChildrenZoneIDs(&o.zone_ids) == kFailure;
       }},
      {"IsZoneVisiable",
       [&](PresetOutputs&) { return !zone->IsZoneVisiable(); }},
      {"IsZoneJoinable",
       [&](PresetOutputs&) { return !zone->IsZoneJoinable(); }},
      {"GetZoneEnableStartTime",
       [&](PresetOutputs&) { return zone->GetZoneEnableStartTime() == 0; }},
      {"GetZoneEnableEndTime",
       [&](PresetOutputs&) { return zone->GetZoneEnableEndTime() == 0; }},
      {"zone: the helper's fillers",
       [&](PresetOutputs&) {
         zone->SetZoneID(VelkZoneID(6));
         return zone->GetZoneID().id == 0;
       }},

      {"group: GetComponentVersion",
       [&](PresetOutputs&) { return group->GetComponentVersion() == 0; }},
      {"GetGroupInfo",
       [&](PresetOutputs&) {
         VelkGroupInfo info;
         info.group_id = "kept";
         return group->GetGroupInfo(&info) == kFailure &&
                std::strcmp(info.group_id.c_str(), "kept") == 0;
       }},
      {"OpenGroupWindow",
       [&](PresetOutputs&) { return group->OpenGroupWindow() == kFailure; }},
      {"group: the helper's filler",
       [&](PresetOutputs&) {
         VelkGroupInfo info;
         info.group_id = "x";
         group->SetGroupID(info);
         VelkGroupInfo seen;
         return group->GetGroupInfo(&seen) == kFailure &&
                seen.group_id.size() == 0;
       }},
  });
  zone->Release();
  group->Release();
}

TEST(RoomObjectsTest, NewGroupRecordHoldsThreeEmptyTexts) {
  VelkGroupInfo info;
  EXPECT_EQ(info.group_id.size(), 0u);
  EXPECT_EQ(info.group_name.size(), 0u);
  EXPECT_EQ(info.group_icon_url.size(), 0u);
}

TEST(RoomObjectsTest, FactoryHandsOutTheHelpers) {
  VelkGameFactory& factory = VelkGameFactory::Instance();
  EXPECT_EQ(factory.VelkRoomHelper(),
            static_cast<IVelkRoomHelper*>(&RoomHelper::Instance()));
  EXPECT_EQ(factory.VelkZoneHelper(),
            static_cast<IVelkZoneHelper*>(&ZoneHelper::Instance()));
  EXPECT_EQ(
      factory.VelkZoneServerHelper(),
      static_cast<IVelkZoneServerHelper*>(&VelkZoneServerHelper::Instance()));
  EXPECT_EQ(factory.VelkGroupChatHelper(),
            static_cast<IVelkGroupChatHelper*>(&VelkGroupHelper::Instance()));
  EXPECT_EQ(&VelkRoomChatDataMgr::Instance(), &VelkRoomChatDataMgr::Instance());
}

// First use may come from any thread: every thread gets the one object. (The
// room helper's getter also runs its Init, which belongs to the game thread.)
TEST(RoomObjectsTest, GettersAgreeAcrossThreads) {
  constexpr int kThreads = 8;
  struct Seen {
    const void* zones = nullptr;
    const void* zone_servers = nullptr;
    const void* groups = nullptr;
  };
  std::vector<Seen> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&seen, i] {
      VelkGameFactory& factory = VelkGameFactory::Instance();
      seen[i] = {factory.VelkZoneHelper(), factory.VelkZoneServerHelper(),
                 factory.VelkGroupChatHelper()};
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const Seen& s : seen) {
    EXPECT_EQ(s.zones, seen[0].zones);
    EXPECT_EQ(s.zone_servers, seen[0].zone_servers);
    EXPECT_EQ(s.groups, seen[0].groups);
    EXPECT_NE(s.zones, nullptr);
  }
}

}  // namespace
}  // namespace velk
