#include "sdk/modules/velk_sdk/friends_common/velk_friends_common_impl.h"

#include <gtest/gtest.h>

#include <functional>
#include <type_traits>

namespace velk {
namespace {

// An internal object: no table of operations, only its implementation.
static_assert(!std::is_polymorphic_v<VelkFriendsCommonImpl>);
static_assert(sizeof(VelkFriendsCommonImpl) == sizeof(std::shared_ptr<int>));

TEST(VelkFriendsCommonImplTest, WithoutImplementationEveryOperationAnswersOne) {
  const VelkString user_data("data");
  const VelkID self(7);
  const VelkID friend_id(9);
  VelkArray<VelkString> keys;
  keys.push_back(VelkString("velk_meta_data_play_game"));
  struct Case {
    const char* operation;
    std::function<VelkResult(VelkFriendsCommonImpl&)> call;
  } cases[] = {
      {"AsyncGetFriendMetadata",
       [&](VelkFriendsCommonImpl& s) {
         return s.AsyncGetFriendMetadata(2100, self, friend_id, keys,
                                         user_data);
       }},
      {"AsyncClearAllMyMetadata",
       [&](VelkFriendsCommonImpl& s) {
         return s.AsyncClearAllMyMetadata(2100, self, user_data);
       }},
      {"AsyncGetInviteCommandLine",
       [&](VelkFriendsCommonImpl& s) {
         return s.AsyncGetInviteCommandLine(2100, self, friend_id, user_data);
       }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(VelkFriendsCommonImpl::Instance()), kFailure)
        << c.operation;
  }
}

}  // namespace
}  // namespace velk
