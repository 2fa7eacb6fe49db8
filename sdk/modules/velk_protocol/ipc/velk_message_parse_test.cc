#include "sdk/modules/velk_protocol/ipc/velk_message_parse.h"

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "sdk/modules/velk_protocol/velk_game_message.pb.h"

namespace velk {
namespace {

using velk_game_protocol::VelkGameMessage;

constexpr const char* kEnvelopeSchema =
    "sdk/modules/velk_protocol/velk_game_message.proto";

// Enough checks of a complete envelope that the next ones use the table of
// the envelope's sub-messages.
void CheckEnoughEnvelopesForTheTable() {
  VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_XG_GAME_CONFIG_INFO);
  const std::string wire = message.SerializeAsString();
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(GameMessageInitialized(message, wire.data(), wire.size()));
  }
}

std::string Bytes(std::initializer_list<unsigned char> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(ParseMessageFromArray, ReportsWhyAPayloadIsRefused) {
  struct Case {
    const char* name;
    std::string wire;
    bool parses;
    const char* error;
  } const kCases[] = {
      {"group query", Bytes({0x08, 0x91, 0x08, 0x92, 0x06, 0x02, 0x08, 0x01}),
       true, ""},
      {"empty payload", "", false, "missing required fields: cmd"},
      {"cut inside a sub-message", Bytes({0x08, 0x91, 0x08, 0x92, 0x06, 0x02}),
       false, "malformed payload of 6 bytes"},
      {"joystick answer without result",
       Bytes({0x08, 0x9d, 0x01, 0xb2, 0x06, 0x08, 0x08, 0x01, 0x10, 0x02, 0x20,
              0x00, 0x28, 0x00}),
       false, "missing required fields: joystick_config_response.result"},
      {"unknown command 160", Bytes({0x08, 0xa0, 0x01}), false,
       "missing required fields: cmd"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    VelkGameMessage message;
    std::string error = "stale";
    EXPECT_EQ(
        ParseMessageFromArray(c.wire.data(), c.wire.size(), &message, &error),
        c.parses);
    EXPECT_EQ(error, c.error);
  }
}

TEST(ParseMessageFromArray, RefusedPayloadLeavesTheMessageCleared) {
  VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_XG_GAME_CONFIG_INFO);
  // A complete sub-message, then no cmd: parsed partially, then refused.
  const std::string wire = Bytes({0x92, 0x06, 0x02, 0x08, 0x01});
  EXPECT_FALSE(ParseMessageFromArray(wire.data(), wire.size(), &message));
  EXPECT_FALSE(message.has_cmd());
  EXPECT_FALSE(message.has_query_group_info_request());
}

// The envelope's own parse and its wire-led check must agree on every body:
// the answer, the error and what the message holds after.
TEST(ParseGameMessageFromArray, AnswersAsTheEnvelopesOwnCheck) {
  struct Case {
    const char* name;
    std::string wire;
    bool parses;
  } const kCases[] = {
      {"command alone", Bytes({0x08, 0x91, 0x08}), true},
      {"one-byte command that ends the payload", Bytes({0x08, 0x63}), true},
      {"tag without its value", Bytes({0x08}), false},
      {"two-byte tag cut after its first byte", Bytes({0x08, 0x63, 0x92}),
       false},
      {"empty payload", "", false},
      {"complete sub-message",
       Bytes({0x08, 0x91, 0x08, 0x92, 0x06, 0x02, 0x08, 0x01}), true},
      {"sub-message without its required field",
       Bytes({0x08, 0x9d, 0x01, 0xb2, 0x06, 0x08, 0x08, 0x01, 0x10, 0x02, 0x20,
              0x00, 0x28, 0x00}),
       false},
      {"the missing field in a second copy of the sub-message",
       Bytes({0x08, 0x9d, 0x01, 0xb2, 0x06, 0x08, 0x08, 0x01, 0x10, 0x02, 0x20,
              0x00, 0x28, 0x00, 0xb2, 0x06, 0x02, 0x18, 0x00}),
       true},
      {"sub-message before the command",
       Bytes({0x92, 0x06, 0x02, 0x08, 0x01, 0x08, 0x91, 0x08}), true},
      {"unknown command beside a complete sub-message",
       Bytes({0x08, 0xa0, 0x01, 0x92, 0x06, 0x02, 0x08, 0x01}), false},
      {"unknown delimited, fixed32 and fixed64 fields",
       Bytes({0x08, 0x91, 0x08, 0x82, 0x7d, 0x01, 0x00, 0x85, 0x7d, 1, 2, 3,
              4,    0x81, 0x7d, 1,    2,    3,    4,    5,    6,    7, 8}),
       true},
      {"unknown group",
       Bytes({0x08, 0x91, 0x08, 0xfb, 0x7f, 0x08, 0x01, 0xfc, 0x7f}), true},
      {"cut inside a sub-message", Bytes({0x08, 0x91, 0x08, 0x92, 0x06, 0x02}),
       false},
  };
  // Both ways of checking: a process's first checks and those after it has
  // checked enough envelopes to make the table of sub-messages.
  for (const char* checks : {"first checks", "after the table"}) {
    SCOPED_TRACE(checks);
    if (checks[0] == 'a') CheckEnoughEnvelopesForTheTable();
    for (const Case& c : kCases) {
      SCOPED_TRACE(c.name);
      VelkGameMessage expected;
      std::string expected_error;
      ASSERT_EQ(ParseMessageFromArray(c.wire.data(), c.wire.size(), &expected,
                                      &expected_error),
                c.parses);
      VelkGameMessage message;
      message.set_cmd(velk_game_protocol::VELK_XG_GAME_CONFIG_INFO);
      std::string error = "stale";
      EXPECT_EQ(ParseGameMessageFromArray(c.wire.data(), c.wire.size(),
                                          &message, &error),
                c.parses);
      EXPECT_EQ(error, expected_error);
      EXPECT_EQ(message.SerializePartialAsString(),
                expected.SerializePartialAsString());
    }
  }
}

// A start-up parses a few envelopes; building the schema's descriptors for
// the check would cost it about a millisecond and a half.
TEST(ParseGameMessageFromArray, AProcesssFirstChecksBuildNoDescriptors) {
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  if (pool->InternalIsFileLoaded(kEnvelopeSchema)) {
    GTEST_SKIP() << "another test of this process built them";
  }
  const std::string wire =
      Bytes({0x08, 0x91, 0x08, 0x92, 0x06, 0x02, 0x08, 0x01});
  for (int i = 0; i < 16; ++i) {
    VelkGameMessage message;
    ASSERT_TRUE(
        ParseGameMessageFromArray(wire.data(), wire.size(), &message, nullptr));
  }
  EXPECT_FALSE(pool->InternalIsFileLoaded(kEnvelopeSchema));
  CheckEnoughEnvelopesForTheTable();
  EXPECT_TRUE(pool->InternalIsFileLoaded(kEnvelopeSchema));
}

// The sender's check of what it serialized without one.
TEST(GameMessageInitialized, RefusesAnEnvelopeALibraryParseWouldRefuse) {
  VelkGameMessage message;
  auto initialized = [&message] {
    const std::string wire = message.SerializePartialAsString();
    EXPECT_EQ(message.IsInitialized(),
              GameMessageInitialized(message, wire.data(), wire.size()));
    return GameMessageInitialized(message, wire.data(), wire.size());
  };
  EXPECT_FALSE(initialized());  // no command
  message.set_cmd(velk_game_protocol::VELK_XG_GAME_CONFIG_INFO);
  EXPECT_TRUE(initialized());
  message.mutable_query_group_info_request();  // nothing required in it
  EXPECT_TRUE(initialized());
  auto* answer = message.mutable_joystick_config_response();
  answer->set_game_id(1);
  answer->set_velk_id(2);
  answer->set_value(0);
  answer->set_message_type(0);
  EXPECT_FALSE(initialized());  // a sub-message without its result
  answer->set_result(0);
  EXPECT_TRUE(initialized());
}

TEST(ParseMessageFromArray, OversizedLengthIsRefusedBeforeReading) {
  // The buffer is one byte; the length must be refused without touching it,
  // rather than cut down to the library's int range.
  const char byte = 0;
  VelkGameMessage message;
  std::string error;
  EXPECT_FALSE(ParseMessageFromArray(
      &byte, static_cast<std::size_t>(INT_MAX) + 1, &message, &error));
  EXPECT_NE(error.find("too large"), std::string::npos);
}

}  // namespace
}  // namespace velk
