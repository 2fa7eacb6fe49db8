#include "sdk/modules/velk_sdk/users_common/velk_users_common_impl.h"

#include <gtest/gtest.h>

#include <functional>
#include <type_traits>
#include <variant>

namespace velk {
namespace {

// An internal object: no table of operations, only its implementation.
static_assert(!std::is_polymorphic_v<VelkUsersCommonImpl>);
static_assert(sizeof(VelkUsersCommonImpl) == sizeof(std::shared_ptr<int>));

using Answer = std::variant<VelkResult, bool>;

TEST(VelkUsersCommonImplTest, WithoutImplementationEveryOperationFails) {
  const VelkString user_data("data");
  const EnumVelkUsersInviteType game{1};
  const VelkString command_line("--velk_connect_to_roomid=5");
  VelkArray<VelkKeyValue> pairs;
  pairs.push_back({VelkString("velk_friend_commandline"), command_line});
  struct Case {
    const char* operation;
    std::function<Answer(VelkUsersCommonImpl&, VelkString* key)> call;
    Answer expected;
  } cases[] = {
      {"GetInviteCommandLine",
       [&](VelkUsersCommonImpl& s, VelkString* key) {
         return Answer(s.GetInviteCommandLine(game, key, &command_line));
       },
       false},
      {"GetInviteCommandLine, no command line",
       [&](VelkUsersCommonImpl& s, VelkString* key) {
         return Answer(s.GetInviteCommandLine(game, key, nullptr));
       },
       false},
      {"GetInviteCommandLine, null key",
       [&](VelkUsersCommonImpl& s, VelkString*) {
         return Answer(s.GetInviteCommandLine(game, nullptr, &command_line));
       },
       false},
      {"GenerateSetPlayerDataRequest, null request",
       [&](VelkUsersCommonImpl& s, VelkString*) {
         return Answer(s.GenerateSetPlayerDataRequest(pairs, 7, 2100, nullptr));
       },
       false},
      {"AsyncGetInviteDetail",
       [&](VelkUsersCommonImpl& s, VelkString*) {
         return Answer(s.AsyncGetInviteDetail(9, 2100, game, user_data));
       },
       kFailure},
      {"AsyncCancelInvite",
       [&](VelkUsersCommonImpl& s, VelkString*) {
         return Answer(s.AsyncCancelInvite(7, 2100, game, user_data));
       },
       kFailure},
      {"AsyncCancelAllInvites",
       [&](VelkUsersCommonImpl& s, VelkString*) {
         return Answer(s.AsyncCancelAllInvites(7, 2100, user_data));
       },
       kFailure},
  };
  for (const Case& c : cases) {
    VelkString key("kept");
    EXPECT_EQ(c.call(VelkUsersCommonImpl::Instance(), &key), c.expected)
        << c.operation;
    EXPECT_STREQ(key.c_str(), "kept") << c.operation;
  }
}

}  // namespace
}  // namespace velk
