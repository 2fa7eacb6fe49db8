// The public objects of rooms, zones, zone servers and group chats: where
// each operation sits in the binary interface, and what every object answers
// while it has no implementation.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "sdk/modules/velk_sdk_game/factory/public_object_cases.h"
#include "sdk/modules/velk_sdk_game/factory/velk_game_factory.h"
#include "sdk/modules/velk_sdk_game/factory/virtual_slot.h"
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

// Each adds one operation after the interface's last slot, so its position
// tells how many slots the interface takes, a declared destructor included.
struct RoomProbe : IVelkRoom {
  virtual void Next() = 0;
};
struct RoomHelperProbe : IVelkRoomHelper {
  virtual void Next() = 0;
};
struct ZoneHelperProbe : IVelkZoneHelper {
  virtual void Next() = 0;
};
struct ZoneServerHelperProbe : IVelkZoneServerHelper {
  virtual void Next() = 0;
};
struct ZoneServerProbe : IVelkZoneServer {
  virtual void Next() = 0;
};
struct GroupChatHelperProbe : IVelkGroupChatHelper {
  virtual void Next() = 0;
};
struct GroupChatProbe : IVelkGroupChat {
  virtual void Next() = 0;
};

TEST(RoomObjectsTest, RoomOperationsSitInTheirSlots) {
  ExpectSlots({
      {"GetComponentVersion", VirtualSlotOf(&IVelkRoom::GetComponentVersion),
       0},
      {"Release", VirtualSlotOf(&IVelkRoom::Release), 1},
      // 2 and 3: the component's destructor.
      {"GetRoomId", VirtualSlotOf(&IVelkRoom::GetRoomId), 4},
      {"GetRoomName", VirtualSlotOf(&IVelkRoom::GetRoomName), 5},
      {"GetZoneId", VirtualSlotOf(&IVelkRoom::GetZoneId), 6},
      {"GetOwnerId", VirtualSlotOf(&IVelkRoom::GetOwnerId), 7},
      {"GetHasPassword", VirtualSlotOf(&IVelkRoom::GetHasPassword), 8},
      {"GetRoomType", VirtualSlotOf(&IVelkRoom::GetRoomType), 9},
      {"SetNewOwner", VirtualSlotOf(&IVelkRoom::SetNewOwner), 10},
      {"AsyncGetRoomMembers", VirtualSlotOf(&IVelkRoom::AsyncGetRoomMembers),
       11},
      {"Leave", VirtualSlotOf(&IVelkRoom::Leave), 12},
      {"AsyncJoinRoom", VirtualSlotOf(&IVelkRoom::AsyncJoinRoom), 13},
      {"AsyncGetAllRoomData", VirtualSlotOf(&IVelkRoom::AsyncGetAllRoomData),
       14},
      {"AsyncKickOffMember", VirtualSlotOf(&IVelkRoom::AsyncKickOffMember), 15},
      {"GetRoomMetadata", VirtualSlotOf(&IVelkRoom::GetRoomMetadata), 16},
      {"SetRoomMetadata", VirtualSlotOf(&IVelkRoom::SetRoomMetadata), 17},
      {"AsyncSetRoomMetadata", VirtualSlotOf(&IVelkRoom::AsyncSetRoomMetadata),
       18},
      {"AsyncGetRoomMetadata", VirtualSlotOf(&IVelkRoom::AsyncGetRoomMetadata),
       19},
      {"AsyncClearRoomMetadata",
       VirtualSlotOf(&IVelkRoom::AsyncClearRoomMetadata), 20},
      {"GetMemberMetadata", VirtualSlotOf(&IVelkRoom::GetMemberMetadata), 21},
      {"SetMemberMetadata", VirtualSlotOf(&IVelkRoom::SetMemberMetadata), 22},
      {"AsyncGetMemberMetadata",
       VirtualSlotOf(&IVelkRoom::AsyncGetMemberMetadata), 23},
      {"AsyncSetMemberMetadata",
       VirtualSlotOf(&IVelkRoom::AsyncSetMemberMetadata), 24},
      {"SendDataToMember", VirtualSlotOf(&IVelkRoom::SendDataToMember), 25},
      {"GetNumOfMembers", VirtualSlotOf(&IVelkRoom::GetNumOfMembers), 26},
      {"GetMemberByIndex", VirtualSlotOf(&IVelkRoom::GetMemberByIndex), 27},
      {"GetMemberNameByIndex (into an output)",
       VirtualSlotOf(
           static_cast<VelkResult (IVelkRoom::*)(uint32_t, VelkString*)>(
               &IVelkRoom::GetMemberNameByIndex)),
       28},
      {"GetMaxMembers", VirtualSlotOf(&IVelkRoom::GetMaxMembers), 29},
      {"SetGameServerID", VirtualSlotOf(&IVelkRoom::SetGameServerID), 30},
      {"GetGameServerID", VirtualSlotOf(&IVelkRoom::GetGameServerID), 31},
      {"SetRoomJoinable", VirtualSlotOf(&IVelkRoom::SetRoomJoinable), 32},
      {"GetRoomJoinable", VirtualSlotOf(&IVelkRoom::GetRoomJoinable), 33},
      {"GetFriendsInRoom", VirtualSlotOf(&IVelkRoom::GetFriendsInRoom), 34},
      {"IsUserInRoom", VirtualSlotOf(&IVelkRoom::IsUserInRoom), 35},
      {"EnableTeamVoice", VirtualSlotOf(&IVelkRoom::EnableTeamVoice), 36},
      {"GetMemberNameByIndex (by value)",
       VirtualSlotOf(static_cast<VelkString (IVelkRoom::*)(uint32_t)>(
           &IVelkRoom::GetMemberNameByIndex)),
       37},
      {"nothing after the second GetMemberNameByIndex",
       VirtualSlotOf(&RoomProbe::Next), 38},
  });
}

TEST(RoomObjectsTest, HelperOperationsSitInTheirSlots) {
  ExpectSlots({
      {"set_current_zone_id",
       VirtualSlotOf(&IVelkRoomHelper::set_current_zone_id), 0},
      {"get_current_zone_id",
       VirtualSlotOf(&IVelkRoomHelper::get_current_zone_id), 1},
      {"CreateRoom", VirtualSlotOf(&IVelkRoomHelper::CreateRoom), 2},
      {"AsyncCreateRoom", VirtualSlotOf(&IVelkRoomHelper::AsyncCreateRoom), 3},
      {"OpenRoom", VirtualSlotOf(&IVelkRoomHelper::OpenRoom), 4},
      {"AsyncGetUserRoomList",
       VirtualSlotOf(&IVelkRoomHelper::AsyncGetUserRoomList), 5},
      {"room helper: no destructor", VirtualSlotOf(&RoomHelperProbe::Next), 6},

      {"AsyncGetZoneList", VirtualSlotOf(&IVelkZoneHelper::AsyncGetZoneList),
       0},
      {"AsyncGetRoomListInZone",
       VirtualSlotOf(&IVelkZoneHelper::AsyncGetRoomListInZone), 1},
      {"zone helper: no destructor", VirtualSlotOf(&ZoneHelperProbe::Next), 2},

      {"GetPlayerSelectedZoneID",
       VirtualSlotOf(&IVelkZoneServerHelper::GetPlayerSelectedZoneID), 0},
      {"GetRootZoneID", VirtualSlotOf(&IVelkZoneServerHelper::GetRootZoneID),
       1},
      {"OpenZoneServer", VirtualSlotOf(&IVelkZoneServerHelper::OpenZoneServer),
       2},
      {"AsyncSwitchPlayerSelectedZone",
       VirtualSlotOf(&IVelkZoneServerHelper::AsyncSwitchPlayerSelectedZone), 3},
      // 4 and 5: the destructor, last.
      {"zone-server helper: destructor last",
       VirtualSlotOf(&ZoneServerHelperProbe::Next), 6},

      {"AsyncQueryGroupsInfo",
       VirtualSlotOf(&IVelkGroupChatHelper::AsyncQueryGroupsInfo), 0},
      {"OpenGroupChat", VirtualSlotOf(&IVelkGroupChatHelper::OpenGroupChat), 1},
      // 2 and 3: the destructor, last.
      {"group-chat helper: destructor last",
       VirtualSlotOf(&GroupChatHelperProbe::Next), 4},
  });
}

TEST(RoomObjectsTest, ZoneAndGroupOperationsSitInTheirSlots) {
  ExpectSlots({
      {"GetComponentVersion",
       VirtualSlotOf(&IVelkZoneServer::GetComponentVersion), 0},
      {"Release", VirtualSlotOf(&IVelkZoneServer::Release), 1},
      {"GetZoneID", VirtualSlotOf(&IVelkZoneServer::GetZoneID), 4},
      {"GetZoneNameLanguages",
       VirtualSlotOf(&IVelkZoneServer::GetZoneNameLanguages), 5},
      {"GetZoneName", VirtualSlotOf(&IVelkZoneServer::GetZoneName), 6},
      {"GetZoneDescriptionLanguages",
       VirtualSlotOf(&IVelkZoneServer::GetZoneDescriptionLanguages), 7},
      {"GetZoneDescription",
       VirtualSlotOf(&IVelkZoneServer::GetZoneDescription), 8},
      {"GetGameServerAddresses",
       VirtualSlotOf(&IVelkZoneServer::GetGameServerAddresses), 9},
      {"GetZoneMetadatas", VirtualSlotOf(&IVelkZoneServer::GetZoneMetadatas),
       10},
      {"GetChildrenZoneIDs",
       VirtualSlotOf(&IVelkZoneServer::GetChildrenZoneIDs), 11},
      {"IsZoneVisiable", VirtualSlotOf(&IVelkZoneServer::IsZoneVisiable), 12},
      {"IsZoneJoinable", VirtualSlotOf(&IVelkZoneServer::IsZoneJoinable), 13},
      {"GetZoneEnableStartTime",
       VirtualSlotOf(&IVelkZoneServer::GetZoneEnableStartTime), 14},
      {"GetZoneEnableEndTime",
       VirtualSlotOf(&IVelkZoneServer::GetZoneEnableEndTime), 15},
      {"zone server: nothing after", VirtualSlotOf(&ZoneServerProbe::Next), 16},

      {"GetGroupInfo", VirtualSlotOf(&IVelkGroupChat::GetGroupInfo), 4},
      {"OpenGroupWindow", VirtualSlotOf(&IVelkGroupChat::OpenGroupWindow), 5},
      {"group chat: nothing after", VirtualSlotOf(&GroupChatProbe::Next), 6},
  });
}

TEST(RoomObjectsTest, RoomWithoutImplementationAnswersNeutralValues) {
  Room* room = new Room();
  const VelkString kUser("user data");
  const VelkID kMember(0x0100000000000005ull);
  VelkArray<VelkString> keys;
  keys.push_back(VelkString("key"));
  VelkArray<VelkKeyValue> pairs;
  pairs.push_back(VelkKeyValue{VelkString("key"), VelkString("value")});
  const char kData[] = "hello";
  ExpectNeutral({
      {"GetComponentVersion",
       [&](PresetOutputs&) { return room->GetComponentVersion() == 0; }},
      {"GetRoomId", [&](PresetOutputs&) { return room->GetRoomId() == 0; }},
      {"GetRoomName",
       [&](PresetOutputs& o) {
         return room->GetRoomName(&o.text) == kFailure;
       }},
      {"GetZoneId", [&](PresetOutputs&) { return room->GetZoneId() == 0; }},
      {"GetOwnerId",
       [&](PresetOutputs&) { return room->GetOwnerId().id == 0; }},
      {"GetHasPassword",
       [&](PresetOutputs& o) {
         return room->GetHasPassword(&o.flag) == kFailure;
       }},
      {"GetRoomType", [&](PresetOutputs&) { return room->GetRoomType() == 0; }},
      {"SetNewOwner",
       [&](PresetOutputs&) { return !room->SetNewOwner(kMember); }},
      {"AsyncGetRoomMembers",
       [&](PresetOutputs&) {
         return room->AsyncGetRoomMembers(kUser) == kFailure;
       }},
      {"Leave",
       [&](PresetOutputs&) {
         room->Leave();
         return true;
       }},
      {"AsyncJoinRoom",
       [&](PresetOutputs&) {
         return room->AsyncJoinRoom(VelkString("pw"), kUser) == kFailure;
       }},
      {"AsyncGetAllRoomData",
       [&](PresetOutputs&) {
         return room->AsyncGetAllRoomData(kUser) == kFailure;
       }},
      {"AsyncKickOffMember",
       [&](PresetOutputs&) {
         return room->AsyncKickOffMember(kMember, kUser) == kFailure;
       }},
      {"GetRoomMetadata",
       [&](PresetOutputs& o) {
         return !room->GetRoomMetadata(VelkString("key"), &o.text);
       }},
      {"SetRoomMetadata",
       [&](PresetOutputs&) {
         return !room->SetRoomMetadata(VelkString("key"), VelkString("v"));
       }},
      {"AsyncSetRoomMetadata",
       [&](PresetOutputs&) {
         return room->AsyncSetRoomMetadata(pairs, kUser) == kFailure;
       }},
      {"AsyncGetRoomMetadata",
       [&](PresetOutputs&) {
         return room->AsyncGetRoomMetadata(keys, kUser) == kFailure;
       }},
      {"AsyncClearRoomMetadata",
       [&](PresetOutputs&) {
         return room->AsyncClearRoomMetadata(keys, kUser) == kFailure;
       }},
      {"GetMemberMetadata",
       [&](PresetOutputs& o) {
         return !room->GetMemberMetadata(kMember, VelkString("key"), &o.text);
       }},
      {"SetMemberMetadata",
       [&](PresetOutputs&) {
         return !room->SetMemberMetadata(kMember, VelkString("key"),
                                         VelkString("v"));
       }},
      {"AsyncGetMemberMetadata",
       [&](PresetOutputs&) {
         return room->AsyncGetMemberMetadata(kMember, keys, kUser) == kFailure;
       }},
      {"AsyncSetMemberMetadata",
       [&](PresetOutputs&) {
         return room->AsyncSetMemberMetadata(kMember, pairs, kUser) == kFailure;
       }},
      {"SendDataToMember without a message type",
       [&](PresetOutputs&) {
         IVelkRoom* handle = room;
         return handle->SendDataToMember(kMember, kData, sizeof(kData)) ==
                kFailure;
       }},
      {"GetNumOfMembers",
       [&](PresetOutputs&) { return room->GetNumOfMembers() == 0; }},
      {"GetMemberByIndex",
       [&](PresetOutputs&) { return room->GetMemberByIndex(0).id == 0; }},
      {"GetMemberNameByIndex (into an output)",
       [&](PresetOutputs& o) {
         return room->GetMemberNameByIndex(0, &o.text) == kFailure;
       }},
      {"GetMaxMembers",
       [&](PresetOutputs&) { return room->GetMaxMembers() == 0; }},
      {"SetGameServerID",
       [&](PresetOutputs&) { return !room->SetGameServerID(5); }},
      {"GetGameServerID",
       [&](PresetOutputs& o) { return !room->GetGameServerID(&o.number); }},
      {"SetRoomJoinable",
       [&](PresetOutputs&) { return !room->SetRoomJoinable(true); }},
      {"GetRoomJoinable",
       [&](PresetOutputs&) { return !room->GetRoomJoinable(); }},
      {"GetFriendsInRoom",
       [&](PresetOutputs& o) {
         return room->GetFriendsInRoom(&o.ids) == kFailure;
       }},
      {"IsUserInRoom",
       [&](PresetOutputs&) { return !room->IsUserInRoom(kMember); }},
      {"EnableTeamVoice",
       [&](PresetOutputs&) { return room->EnableTeamVoice(true) == kFailure; }},
      {"GetMemberNameByIndex (by value)",
       [&](PresetOutputs&) {
         VelkString name = room->GetMemberNameByIndex(0);
         return name.size() == 0 && name.c_str() != nullptr;
       }},
      {"the setters",
       [&](PresetOutputs&) {
         room->SetRoomID(1);
         room->SetZoneID(2);
         room->UpdateRoomOwner(kMember);
         room->SetHasJoinedRoom(true);
         room->SetHasPassword(true);
         room->SetRoomName(VelkString("name"));
         room->SetRoomMaxMembers(4);
         room->SetRoomType(2);
         room->SetRoomIsJoinable(false);
         VelkArray<VelkID> members;
         members.push_back(kMember);
         room->SetRoomMembers(members);
         room->SetRoomMetaDatas(pairs);
         // What the setters would have stored is not there to read.
         return !room->SetVoiceChannelEnabled(true) && room->GetRoomId() == 0 &&
                room->GetNumOfMembers() == 0;
       }},
  });
  // Without an implementation there is no leave to wait for: the handle is
  // deleted at once (the sanitizer builds see a leak otherwise).
  room->Release();
}

TEST(RoomObjectsTest, HelpersWithoutImplementationAnswerNeutralValues) {
  RoomHelper& rooms = RoomHelper::Instance();
  ZoneHelper& zones = ZoneHelper::Instance();
  VelkZoneServerHelper& zone_servers = VelkZoneServerHelper::Instance();
  VelkGroupHelper& groups = VelkGroupHelper::Instance();
  VelkRoomChatDataMgr& chat_data = VelkRoomChatDataMgr::Instance();
  const VelkString kUser("user data");
  const RoomOptions kOptions(3);
  const char kData[] = "hello";
  ExpectNeutral({
      {"get_current_zone_id",
       [&](PresetOutputs&) {
         rooms.set_current_zone_id(VelkID(12));
         return rooms.get_current_zone_id().id == 0;
       }},
      {"CreateRoom",
       [&](PresetOutputs& o) {
         return rooms.CreateRoom(kOptions, VelkString("r"), &o.result) ==
                nullptr;
       }},
      {"CreateRoom without a result",
       [&](PresetOutputs&) {
         return rooms.CreateRoom(kOptions, VelkString("r"), nullptr) == nullptr;
       }},
      {"AsyncCreateRoom",
       [&](PresetOutputs&) {
         return rooms.AsyncCreateRoom(kOptions, VelkString("r"), kUser) ==
                nullptr;
       }},
      {"OpenRoom",
       [&](PresetOutputs& o) {
         return rooms.OpenRoom(VelkID(3), VelkID(4), &o.result) == nullptr;
       }},
      {"AsyncGetUserRoomList",
       [&](PresetOutputs&) {
         return rooms.AsyncGetUserRoomList(kUser) == kFailure;
       }},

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

      {"room chat data: Init",
       [&](PresetOutputs&) { return !chat_data.Init(); }},
      {"room chat data: SendDataToMember",
       [&](PresetOutputs&) {
         return chat_data.SendDataToMember(VelkID(5), kData, sizeof(kData),
                                           0) == kFailure;
       }},
      {"room chat data: Uninit",
       [&](PresetOutputs&) {
         chat_data.Uninit();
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
