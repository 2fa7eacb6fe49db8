#include "sandbox/backend/services/friends_service.h"

#include <gtest/gtest.h>

#include "sandbox/backend/backend_state.h"
#include "sandbox/backend/services/rpc_services.h"
#include "velk/share/proto/cs/user_profile_message.pb.h"

namespace velk::sandbox {
namespace {

// The run's players are users of the backend whether or not a seed gives
// them a profile: a query of their information is served, never refused with
// "no such profile", which is kept for ids the backend never heard of.
TEST(FriendsServiceTest, SignedInPlayersWithoutASeededProfileAreServed) {
  SandboxBackend::State state{BackendOptions{}};
  state.IssuePlatformTicket(5001, 1001);
  SeededProfile seeded;
  seeded.nick_name = "Mira";
  state.profiles_[1002] = seeded;
  GetBatchUserProfileRequest request;
  request.set_gameid(2100);
  for (uint64_t id : {1001u, 1002u, 4242u}) {
    request.add_user_profile_list()->set_velkid(id);
  }
  DecodedCall call{"UserProfileServer.GetBatchUserProfile", 1001, 2100,
                   request.SerializeAsString()};
  GetBatchUserProfileResponse reply;
  ASSERT_TRUE(
      reply.ParseFromString(UserProfileGetBatchUserProfile(state, call)));
  EXPECT_EQ(reply.result(), 0u);
  ASSERT_EQ(reply.user_profile_list_size(), 3);
  EXPECT_EQ(reply.user_profile_list(0).state(), 0u);
  EXPECT_EQ(reply.user_profile_list(0).nick_name(), "sandbox player");
  EXPECT_EQ(reply.user_profile_list(1).state(), 0u);
  EXPECT_EQ(reply.user_profile_list(1).nick_name(), "Mira");
  EXPECT_EQ(reply.user_profile_list(2).state(), 2250001u);
}

}  // namespace
}  // namespace velk::sandbox
