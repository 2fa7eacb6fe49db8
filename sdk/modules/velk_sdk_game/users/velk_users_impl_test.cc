/*
 * Checks the public users object on its own, without a component behind it. One test pins the
 * object's size to a vtable pointer plus one shared_ptr, so state added to the object shows up as
 * a failure. The other builds the object with a null component and runs a table of operations
 * through the interface, expecting kFailure from each.
 */
#include "sdk/modules/velk_sdk_game/users/velk_users_impl.h"

#include <gtest/gtest.h>

#include <functional>

namespace velk {
namespace {

TEST(VelkUsersImplTest, HoldsOnlyItsImplementation) {
  // The pointee type does not change a shared_ptr's size in the usual libraries, so
  // shared_ptr<int> can stand for the real member.
  EXPECT_EQ(sizeof(VelkUsersImpl),
            sizeof(void*) + sizeof(std::shared_ptr<int>));
}

TEST(VelkUsersImplTest, WithoutImplementationEveryOperationAnswersOne) {
  const VelkString user_data("data");
  const VelkID user(9);
  const EnumVelkUsersInviteType room{2};
  VelkArray<VelkID> ids;
  ids.push_back(user);
  struct Case {
    const char* operation;
    // Takes the interface, so the calls go through virtual dispatch.
    std::function<VelkResult(IVelkUsersHelper&)> call;
  } cases[] = {
      {"AsyncGetUsersInfo",
       [&](IVelkUsersHelper& u) {
         return u.AsyncGetUsersInfo(ids, user_data);
       }},
      {"AsyncInviteUsers",
       [&](IVelkUsersHelper& u) {
         return u.AsyncInviteUsers(VelkString("--velk_connect_to_roomid=1"),
                                   ids, VelkInviteOptions(), user_data);
       }},
      {"AsyncGetInviteDetail",
       [&](IVelkUsersHelper& u) {
         return u.AsyncGetInviteDetail(user, room, user_data);
       }},
      {"AsyncCancelInvite",
       [&](IVelkUsersHelper& u) {
         return u.AsyncCancelInvite(room, user_data);
       }},
      {"AsyncCancelAllInvites",
       [&](IVelkUsersHelper& u) { return u.AsyncCancelAllInvites(user_data); }},
      {"AsyncGetUserLimits",
       [&](IVelkUsersHelper& u) {
         return u.AsyncGetUserLimits(user, user_data);
       }},
      {"AsyncShowChatWindowWithFriend",
       [&](IVelkUsersHelper& u) {
         return u.AsyncShowChatWindowWithFriend(user, user_data);
       }},
      {"AsyncShowUserHomepageWindow",
       [&](IVelkUsersHelper& u) {
         return u.AsyncShowUserHomepageWindow(user, user_data);
       }},
  };
  VelkUsersImpl none(nullptr);
  for (const Case& c : cases) {
    // The operation's name is printed on a mismatch, since all the cases fail at this one line.
    EXPECT_EQ(c.call(none), kFailure) << c.operation;
  }
}

}  // namespace
}  // namespace velk
