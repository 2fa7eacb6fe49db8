/*
 * Checks the public friends object when no component stands behind it. One test pins the object's
 * size, so that state added to it instead of to the component is noticed. A table of calls then
 * runs against an object built from a null pointer, and each row must answer kFailure and leave
 * the caller's list alone. The last test covers the two entry points that return no VelkResult. No
 * backend, platform client or worker is needed, because no call gets past the forwarding.
 */
#include "sdk/modules/velk_sdk_game/friends/velk_friends_impl.h"

#include <gtest/gtest.h>

#include <functional>

#include "sdk/modules/velk_protocol/velk_game_message.pb.h"

namespace velk {
namespace {

// The first pointer is the one to the virtual table, the rest is pimpl_; a shared_ptr has the same
// size whatever it points to. With 8-byte pointers and a 16-byte shared_ptr the sum is 24.
TEST(VelkFriendsImplTest, HoldsOnlyItsImplementation) {
  EXPECT_EQ(sizeof(VelkFriendsImpl),
            sizeof(void*) + sizeof(std::shared_ptr<int>));
}

// A new public operation that returns VelkResult needs a row here, since the table is written by
// hand.
TEST(VelkFriendsImplTest, WithoutImplementationEveryOperationAnswersOne) {
  const VelkString user_data("data");
  const VelkID friend_id(9);
  VelkArray<VelkID> ids;
  ids.push_back(friend_id);
  VelkArray<VelkString> keys;
  keys.push_back(VelkString("level"));
  VelkArray<VelkKeyValue> pairs;
  pairs.push_back({VelkString("level"), VelkString("3")});
  VelkArray<VelkUserPlayedWith> played;
  played.push_back({friend_id, VelkString("rich")});
  struct Case {
    const char* operation;
    // Every row gets the list so that one loop can call them all; rows that have no use for it
    // leave the parameter unnamed.
    std::function<VelkResult(VelkFriendsImpl&,
                             VelkArray<VelkFriendInfo>* friends)>
        call;
  } cases[] = {
      {"AsyncGetPersonalInfo",
       [&](VelkFriendsImpl& f, auto*) {
         return f.AsyncGetPersonalInfo(ids, user_data);
       }},
      {"AsyncGetFriendMetadata",
       [&](VelkFriendsImpl& f, auto*) {
         return f.AsyncGetFriendMetadata(friend_id, keys, user_data);
       }},
      {"AsyncSetMyMetadata",
       [&](VelkFriendsImpl& f, auto*) {
         return f.AsyncSetMyMetadata(pairs, user_data);
       }},
      {"AsyncClearAllMyMetadata",
       [&](VelkFriendsImpl& f, auto*) {
         return f.AsyncClearAllMyMetadata(user_data);
       }},
      {"AsyncSetInviteCommandLine",
       [&](VelkFriendsImpl& f, auto*) {
         return f.AsyncSetInviteCommandLine(VelkString("--join=1"), user_data);
       }},
      {"AsyncGetInviteCommandLine",
       [&](VelkFriendsImpl& f, auto*) {
         return f.AsyncGetInviteCommandLine(friend_id, user_data);
       }},
      {"AsyncReportPlayedWithUserList",
       [&](VelkFriendsImpl& f, auto*) {
         return f.AsyncReportPlayedWithUserList(played, user_data);
       }},
      {"GetFriendsList",
       [](VelkFriendsImpl& f, VelkArray<VelkFriendInfo>* friends) {
         return f.GetFriendsList(friends);
       }},
      {"GetFriendsList, null list",
       [](VelkFriendsImpl& f, auto*) { return f.GetFriendsList(nullptr); }},
      {"AsyncQueryFriendPlayedGamesInfo",
       [&](VelkFriendsImpl& f, auto*) {
         return f.AsyncQueryFriendPlayedGamesInfo(friend_id, user_data);
       }},
      {"AsyncQueryPlayedWithFriendsList",
       [&](VelkFriendsImpl& f, auto*) {
         return f.AsyncQueryPlayedWithFriendsList(user_data);
       }},
      {"AsyncQueryPlayedWithFriendsTime",
       [&](VelkFriendsImpl& f, auto*) {
         return f.AsyncQueryPlayedWithFriendsTime(ids, user_data);
       }},
      {"AsyncQueryPlayedWithFriendsGames",
       [&](VelkFriendsImpl& f, auto*) {
         return f.AsyncQueryPlayedWithFriendsGames(ids, user_data);
       }},
      {"AsyncAddFriend",
       [&](VelkFriendsImpl& f, auto*) {
         return f.AsyncAddFriend(VelkFriendsAddFriendRequest{friend_id},
                                 user_data);
       }},
      {"AsyncUpdateFriendsData",
       [&](VelkFriendsImpl& f, auto*) {
         return f.AsyncUpdateFriendsData(user_data);
       }},
      {"AsyncUpdateFriendsData, inner use",
       [&](VelkFriendsImpl& f, auto*) {
         return f.AsyncUpdateFriendsData(user_data, true);
       }},
      {"AsyncSetGameServerIdInMetadata",
       [](VelkFriendsImpl& f, auto*) {
         return f.AsyncSetGameServerIdInMetadata(5, true);
       }},
      {"AsyncSetRoomIdInMetadata",
       [](VelkFriendsImpl& f, auto*) {
         return f.AsyncSetRoomIdInMetadata(5, false);
       }},
      {"AsyncClearRoomAndGameServerMetadata",
       [](VelkFriendsImpl& f, auto*) {
         return f.AsyncClearRoomAndGameServerMetadata();
       }},
  };
  // One object serves all rows: with no component it has no state that one row could leave behind
  // for the next.
  VelkFriendsImpl none(nullptr);
  for (const Case& c : cases) {
    // A new list for each row, holding one known friend, shows both a cleared list and an appended
    // entry.
    VelkArray<VelkFriendInfo> friends;
    VelkFriendInfo kept;
    kept.friend_velk_id = 42;
    friends.push_back(kept);
    EXPECT_EQ(c.call(none, &friends), kFailure) << c.operation;
    // This has to be an ASSERT: with an empty list, Item(0) below would read an entry that is not
    // there.
    ASSERT_EQ(friends.size(), 1u) << c.operation;
    EXPECT_EQ(friends.Item(0).friend_velk_id.id, 42u) << c.operation;
  }
}

TEST(VelkFriendsImplTest, WithoutImplementationInitAndPackagesDoNothing) {
  VelkFriendsImpl friends(nullptr);
  EXPECT_FALSE(friends.Init());
  velk_game_protocol::VelkGameMessage package;
  package.set_cmd(velk_game_protocol::VELK_XG_FRIENDS_LIST_UPDATE);
  // The call returns nothing, so the test can see just two things: that it comes back, and that
  // the package still has its command.
  friends.ReceivePackageFromPlatform(package);
  EXPECT_EQ(package.cmd(), velk_game_protocol::VELK_XG_FRIENDS_LIST_UPDATE);
}

}  // namespace
}  // namespace velk
