// The public objects of rooms, zones, zone servers and group chats: what
// every object answers while it has no implementation.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "sdk/modules/velk_sdk_game/factory/public_object_cases.h"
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

// The root of every zone tree is the zone id 0; it is the helper's own
// answer, not its implementation's, so no tree and no selection change it.
TEST(RoomObjectsTest, RootZoneIsAlwaysZero) {
  VelkZoneServerHelper& helper = VelkZoneServerHelper::Instance();
  IVelkZoneServerHelper& seen_by_game = helper;
  helper.SetPlayerSelectedZoneID(VelkZoneID(42));
  EXPECT_EQ(seen_by_game.GetRootZoneID().id, 0u);
  EXPECT_FALSE(seen_by_game.GetRootZoneID().IsValid());
}

// A zone or group object before the helper filled it holds nothing: no
// languages or lists, no texts, flags off, times 0.
TEST(RoomObjectsTest, UnfilledZoneAndGroupHoldNothing) {
  VelkZoneServerImpl* zone = new VelkZoneServerImpl();
  VelkGroupImpl* group = new VelkGroupImpl();
  EXPECT_EQ(zone->GetComponentVersion(), 0u);
  EXPECT_EQ(zone->GetZoneID().id, 0u);
  VelkArray<VelkString> texts;
  EXPECT_EQ(zone->GetZoneNameLanguages(&texts), kSuccess);
  EXPECT_EQ(zone->GetZoneDescriptionLanguages(&texts), kSuccess);
  EXPECT_EQ(zone->GetGameServerAddresses(&texts), kSuccess);
  EXPECT_EQ(texts.size(), 0u);
  VelkString text("kept");
  EXPECT_EQ(zone->GetZoneName(VelkString("en_US"), &text),
            kVelkZoneDataNotExist);
  EXPECT_STREQ(text.c_str(), "kept");
  VelkArray<VelkZoneID> zone_ids;
  EXPECT_EQ(zone->GetChildrenZoneIDs(&zone_ids), kSuccess);
  EXPECT_EQ(zone_ids.size(), 0u);
  EXPECT_FALSE(zone->IsZoneVisiable());
  EXPECT_FALSE(zone->IsZoneJoinable());
  EXPECT_EQ(zone->GetZoneEnableStartTime(), 0u);
  EXPECT_EQ(zone->GetZoneEnableEndTime(), 0u);

  EXPECT_EQ(group->GetComponentVersion(), 0u);
  VelkGroupInfo info;
  info.group_id = "overwritten";
  EXPECT_EQ(group->GetGroupInfo(&info), kSuccess);
  EXPECT_EQ(info.group_id.size(), 0u);
  VelkGroupInfo stored;
  stored.group_id = "x";
  stored.group_name = "name";
  group->SetGroupID(stored);
  EXPECT_EQ(group->GetGroupInfo(&info), kSuccess);
  EXPECT_STREQ(info.group_id.c_str(), "x");
  EXPECT_STREQ(info.group_name.c_str(), "name");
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
