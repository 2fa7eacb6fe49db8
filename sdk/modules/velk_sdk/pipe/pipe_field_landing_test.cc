#include "sdk/modules/velk_sdk/pipe/pipe_field_landing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/modules/velk_protocol/ipc/velk_message_parse.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"

namespace velk {
namespace {

using velk_game_protocol::VelkGameMessage;

VelkGameMessage Chunk(size_t size, char fill = 'b') {
  VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_XG_SEND_DIRTY_CHECK_DATABASE);
  auto* chunk = message.mutable_dirty_check_sent_buffer();
  chunk->set_game_id(1);
  chunk->set_data_buffer(std::string(size, fill));
  chunk->set_start_addr(0);
  chunk->set_database_size(static_cast<uint32_t>(size));
  chunk->set_is_final_chunk(false);
  chunk->set_fail_config_type(0);
  return message;
}

// What a read with `landing` leaves of `body`: the head before the split,
// the bytes the room took, and the rest in the record buffer.
struct Read {
  std::span<const uint8_t> head, landed, rest;
};
Read ReadInto(const std::string& body, const platform::PipeLanding& landing) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(body.data());
  const size_t split = std::min(landing.split, body.size());
  const size_t landed = std::min(body.size() - split, landing.room.size());
  std::memcpy(landing.room.data(), bytes + split, landed);
  return {{bytes, split},
          {landing.room.data(), landed},
          {bytes + split + landed, body.size() - split - landed}};
}

// A landing that has seen one chunk of `size` bytes and keeps the string of
// a message given back.
class PipeFieldLandingTest : public ::testing::Test {
 protected:
  void Prime(size_t size) {
    std::string body = Chunk(size).SerializeAsString();
    VelkGameMessage first;
    ASSERT_TRUE(ParseMessageFromArray(body.data(), body.size(), &first));
    landing_.Learn(reinterpret_cast<const uint8_t*>(body.data()), body.size());
    landing_.Reclaim(&first);
    EXPECT_TRUE(first.dirty_check_sent_buffer().data_buffer().empty());
  }

  // Reads `body` with the landing Prepare gives and parses it into `got`,
  // which must come out as `body`'s message with its field in the room.
  void LandAndParse(const std::string& body, VelkGameMessage* got) {
    platform::PipeLanding landing;
    ASSERT_TRUE(landing_.Prepare(&landing));
    Read read = ReadInto(body, landing);
    std::string error;
    ASSERT_TRUE(landing_.Parse(read.head, read.landed, read.rest, got, &error))
        << error;
    EXPECT_EQ(got->SerializeAsString(), body);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(
                  got->dirty_check_sent_buffer().data_buffer().data()),
              landing.room.data())
        << "the field is the string the bytes landed in";
  }

  PipeFieldLanding landing_{&VelkGameMessage::descriptor};
};

TEST_F(PipeFieldLandingTest, SteadyChunkLandsInTheKeptString) {
  ASSERT_NO_FATAL_FAILURE(Prime(100000));
  for (char fill : {'x', 'y'}) {
    VelkGameMessage got;
    ASSERT_NO_FATAL_FAILURE(
        LandAndParse(Chunk(100000, fill).SerializeAsString(), &got));
    landing_.Reclaim(&got);
  }
}

// Before any large field there is no guess; after one, a reader that runs
// ahead of the messages given back lands in a new string of the last
// field's size. A message without the field gives nothing back.
TEST_F(PipeFieldLandingTest, GuessComesFirstAStringGivenBackDoesNot) {
  platform::PipeLanding landing;
  EXPECT_FALSE(landing_.Prepare(&landing)) << "no large field seen yet";
  std::string body = Chunk(100000).SerializeAsString();
  landing_.Learn(reinterpret_cast<const uint8_t*>(body.data()), body.size());
  VelkGameMessage small;
  small.set_cmd(velk_game_protocol::VELK_XG_GAME_CONFIG_INFO);
  landing_.Reclaim(&small);
  EXPECT_FALSE(small.has_dirty_check_sent_buffer());
  ASSERT_TRUE(landing_.Prepare(&landing));
  EXPECT_EQ(landing.room.size(), 100000u);
  VelkGameMessage got;
  ASSERT_NO_FATAL_FAILURE(
      LandAndParse(Chunk(100000, 'n').SerializeAsString(), &got));
}

// Bodies that do not match the guess, or whose bytes after the large field
// set it again, parse exactly as the whole body would.
TEST_F(PipeFieldLandingTest, BodiesOffTheGuessParseAsTheWholeBody) {
  auto with = [](VelkGameMessage message, const std::string& extra) {
    return message.SerializeAsString() + extra;
  };
  // Another chunk field after the first: set again, and merged.
  VelkGameMessage again;
  again.mutable_dirty_check_sent_buffer()->set_data_buffer("late");
  VelkGameMessage merged;
  merged.mutable_dirty_check_sent_buffer()->set_start_addr(9);
  VelkGameMessage other;
  other.set_cmd(velk_game_protocol::VELK_XG_GAME_CONFIG_INFO);
  const std::string full = Chunk(100000).SerializeAsString();
  struct Case {
    const char* name;
    std::string body;
    bool lands;  // the field is the string the bytes landed in
  } kCases[] = {
      {"shorter, its tail landed too", with(Chunk(90000), ""), true},
      // Grown past the room, the string moves.
      {"larger than the kept room", with(Chunk(101000), ""), false},
      {"shorter length varint", with(Chunk(5000), ""), false},
      {"the field set again behind it",
       with(Chunk(100000), again.SerializePartialAsString()), false},
      {"its message merged again behind it",
       with(Chunk(100000), merged.SerializePartialAsString()), false},
      {"a small envelope", other.SerializeAsString(), false},
      {"cut inside the field", full.substr(0, 50000), false},
      {"cut behind the field", full.substr(0, full.size() - 2), false},
      {"a bad byte behind the field", full + "\xff", false},
  };
  for (const Case& c : kCases) {
    ASSERT_NO_FATAL_FAILURE(Prime(100000));
    platform::PipeLanding landing;
    ASSERT_TRUE(landing_.Prepare(&landing)) << c.name;
    Read read = ReadInto(c.body, landing);
    VelkGameMessage expected;
    std::string expected_error;
    const bool expected_ok = ParseMessageFromArray(c.body.data(), c.body.size(),
                                                   &expected, &expected_error);
    VelkGameMessage got;
    std::string error;
    EXPECT_EQ(landing_.Parse(read.head, read.landed, read.rest, &got, &error),
              expected_ok)
        << c.name;
    EXPECT_EQ(error, expected_error) << c.name;
    EXPECT_EQ(got.SerializePartialAsString(),
              expected.SerializePartialAsString())
        << c.name;
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(
                  got.dirty_check_sent_buffer().data_buffer().data()) ==
                  landing.room.data(),
              c.lands)
        << c.name;
  }
}

// The message type's descriptors are built only when a large body comes
// to be learnt from: a pipe whose packages stay small never pays for them.
int type_asks = 0;
const google::protobuf::Descriptor* CountedType() {
  ++type_asks;
  return VelkGameMessage::descriptor();
}

TEST(PipeFieldLandingTypeTest, TypeIsAskedForByTheFirstLargeBodyOnly) {
  type_asks = 0;
  PipeFieldLanding landing(&CountedType);
  platform::PipeLanding where;
  EXPECT_FALSE(landing.Prepare(&where));
  VelkGameMessage small;
  small.set_cmd(velk_game_protocol::VELK_XG_GAME_CONFIG_INFO);
  landing.Reclaim(&small);
  const std::string short_body = Chunk(100).SerializeAsString();
  landing.Learn(reinterpret_cast<const uint8_t*>(short_body.data()),
                short_body.size());
  EXPECT_EQ(type_asks, 0);
  const std::string body = Chunk(100000).SerializeAsString();
  for (int i = 0; i < 2; ++i) {
    landing.Learn(reinterpret_cast<const uint8_t*>(body.data()), body.size());
  }
  EXPECT_EQ(type_asks, 1);
  // And the guess it learnt is the one a landing made with the type has.
  ASSERT_TRUE(landing.Prepare(&where));
  EXPECT_EQ(where.room.size(), 100000u);
  Read read = ReadInto(body, where);
  VelkGameMessage got;
  std::string error;
  ASSERT_TRUE(landing.Parse(read.head, read.landed, read.rest, &got, &error))
      << error;
  EXPECT_EQ(got.SerializeAsString(), body);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(
                got.dirty_check_sent_buffer().data_buffer().data()),
            where.room.data());
}

}  // namespace
}  // namespace velk
