#include "sandbox/backend/services/channel_relay_service.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>

#include "sandbox/backend/backend_state.h"
#include "sandbox/backend/services/rpc_services.h"
#include "velk/share/proto/cs/nat_channel_message.pb.h"

namespace velk::sandbox {
namespace {

uint64_t AskChannelId(SandboxBackend::State& state, uint64_t velk_id,
                      uint64_t channel_id) {
  velk::ChannelRelayRequest request;
  request.set_channel_id(channel_id);
  request.set_user_data("two_players");
  request.set_velk_id(velk_id);
  request.set_node_id(0);
  DecodedCall call{"ChannelRelayServer.GetChannelRelay", velk_id, 2100,
                   request.SerializeAsString()};
  velk::ChannelRelayResponse reply;
  EXPECT_TRUE(reply.ParseFromString(ChannelRelayGetChannelRelay(state, call)));
  EXPECT_EQ(reply.result(), 0u);
  return reply.channel_id();
}

// Two runs on one channel relay (the players of two machines) each have a
// backend of their own: the relay knows a channel by its id alone, so the
// channels the two backends number must never share one, or the players'
// own channels become one channel of the relay. Started apart, as the run
// starts them (9001 on for its first player 1, 10001 on for 2), they do not,
// and a channel that asks again with its id keeps it.
TEST(ChannelRelayServiceTest, BackendsStartedApartNeverNumberOneChannelTwice) {
  SandboxBackend::State first{BackendOptions{}};
  SandboxBackend::State second{BackendOptions{}};
  second.next_channel_id_ = 10001;
  std::set<uint64_t> ids;
  for (int i = 0; i < 50; ++i) {
    EXPECT_TRUE(ids.insert(AskChannelId(first, 1001, 0)).second);
    EXPECT_TRUE(ids.insert(AskChannelId(second, 1002, 0)).second);
  }
  EXPECT_EQ(*ids.begin(), 9001u);
  EXPECT_EQ(ids.count(10001), 1u);
  EXPECT_EQ(AskChannelId(second, 1002, 10001), 10001u);
  EXPECT_EQ(AskChannelId(first, 1001, 0), 9051u);
}

}  // namespace
}  // namespace velk::sandbox
