/*
 * Checks which way a message takes for each SDK type and what the sender reports back. A Recorded
 * object stands behind the route: its functions note the ids they are given and answer from its
 * flags, so no pipe or channel is needed. The table test runs both send functions through the
 * sent, unavailable and refused outcomes, and a second test covers the arithmetic of the pipe id.
 */
#include "sdk/modules/velk_sdk/overlay/platform_route.h"

#include <gtest/gtest.h>

#include <vector>

#include "sdk/modules/velk_protocol/velk_game_message.pb.h"

namespace velk {
namespace {

using velk_game_protocol::VelkGameMessage;

// The functions made by Route() hold a pointer to this object, so it has to outlive the route.
struct Recorded {
  int32_t sdk_type = 1;
  bool available = true;
  bool sends = true;
  // Availability questions and sends are kept apart, which lets a test see that nothing was sent
  // after a negative answer.
  std::vector<uint32_t> asked_pipe, asked_cross, sent_pipe, sent_cross;

  PlatformRoute Route() {
    PlatformRoute route;
    route.sdk_type = [this] { return sdk_type; };
    route.pipe_available = [this](uint32_t id) {
      asked_pipe.push_back(id);
      return available;
    };
    route.cross_available = [this](uint32_t id) {
      asked_cross.push_back(id);
      return available;
    };
    route.send_pipe = [this](uint32_t id, const VelkGameMessage&) {
      sent_pipe.push_back(id);
      return sends;
    };
    route.send_cross = [this](uint32_t id, const VelkGameMessage&) {
      sent_cross.push_back(id);
      return sends;
    };
    return route;
  }
};

TEST(PlatformRouteTest,
     SdkTypeChoosesPipeOrCrossChannelAndAvailabilityComesFirst) {
  struct Case {
    const char* name;
    int32_t sdk_type;
    bool pipe_only;
    bool available;
    bool sends;
    PlatformSend::Outcome outcome;
    bool on_cross;
    uint32_t channel;
    int32_t result;
  } const kCases[] = {
      {"game, sent", 1, false, true, true, PlatformSend::kSent, false,
       1500002100, 0},
      {"game, no pipe", 1, false, false, true, PlatformSend::kUnavailable,
       false, 1500002100, 1},
      {"game, refused", 1, false, true, false, PlatformSend::kSendFailed, false,
       1500002100, 1},
      {"type unknown yet", 0, false, true, true, PlatformSend::kSent, false,
       1500002100, 0},
      {"platform client, sent", 2, false, true, true, PlatformSend::kSent, true,
       1700002100, 0},
      {"platform client, no channel", 2, false, false, true,
       PlatformSend::kUnavailable, true, 1700002100, 1},
      {"platform client, refused", 2, false, true, false,
       PlatformSend::kSendFailed, true, 1700002100, 1},
      {"pipe only inside the platform client", 2, true, true, true,
       PlatformSend::kSent, false, 1500002100, 0},
  };
  const uint64_t game = (9ull << 32) | 2100;  // only the low half counts
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Recorded out;
    out.sdk_type = c.sdk_type;
    out.available = c.available;
    out.sends = c.sends;
    VelkGameMessage message;
    // The message stays empty because the route only passes it along; ids and outcomes are what
    // count here.
    const PlatformSend send =
        c.pipe_only ? SendToPlatformPipe(out.Route(), game, message)
                    : SendToPlatform(out.Route(), game, message);
    EXPECT_EQ(send.outcome, c.outcome);
    EXPECT_EQ(send.on_cross, c.on_cross);
    EXPECT_EQ(send.channel, c.channel);
    EXPECT_EQ(send.result(), c.result);
    const auto& asked = c.on_cross ? out.asked_cross : out.asked_pipe;
    const auto& sent = c.on_cross ? out.sent_cross : out.sent_pipe;
    // Exactly one question, for the expected id.
    EXPECT_EQ(asked, std::vector<uint32_t>{c.channel});
    // A refused message still counts as one send attempt; only an unavailable channel gives none.
    EXPECT_EQ(sent.size(), c.available ? 1u : 0u);
    // The other way must not even be asked about, so there is no falling back from one to the
    // other.
    EXPECT_TRUE((c.on_cross ? out.asked_pipe : out.asked_cross).empty());
  }
}

TEST(PlatformRouteTest, PipeIdWrapsPastTheTopOfThirtyTwoBits) {
  // 4294967295 + 1500000000 - 4294967296 = 1499999999.
  EXPECT_EQ(GamePipeIdOf(0xFFFFFFFFull), 1499999999u);
  EXPECT_EQ(GamePipeIdOf(42), 1500000042u);
}

}  // namespace
}  // namespace velk
