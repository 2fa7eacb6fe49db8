#include "sdk/modules/velk_sdk/pipe/pipe_borrowing_output.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/modules/velk_sdk/pipe/velk_named_pipe.h"
#include "sdk/modules/velk_sdk/pipe/velk_pipe_package_header.h"

namespace velk {
namespace {

using velk_game_protocol::VelkCommands;

// A text of `size` bytes that differs from every other one a test makes.
std::string Text(size_t size, char seed) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    text[i] = static_cast<char>(seed + i * 7 + i / 251);
  }
  return text;
}

VelkGameMessage Chunk(size_t size) {
  VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_XG_SEND_DIRTY_CHECK_DATABASE);
  auto* chunk = message.mutable_dirty_check_sent_buffer();
  chunk->set_game_id(7);
  chunk->set_data_buffer(Text(size, 'c'));
  chunk->set_start_addr(3);
  chunk->set_database_size(static_cast<uint32_t>(size));
  chunk->set_is_final_chunk(true);
  chunk->set_fail_config_type(0);
  return message;
}

// Zone values of the given sizes, each in a nested message of its own and
// with small fields between them.
VelkGameMessage Zones(const std::vector<size_t>& sizes) {
  VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_GX_GAME_INITIALIZE_RESULT);
  auto* zone = message.mutable_send_zone_info()->mutable_zone_info();
  zone->set_velk_zone_id("zone");
  for (size_t i = 0; i < sizes.size(); ++i) {
    auto* pair = zone->add_key_value();
    pair->set_key("k" + std::to_string(i));
    pair->set_value(Text(sizes[i], static_cast<char>('a' + i)));
  }
  return message;
}

// Every byte that is not borrowed is in the buffer at its place, and the
// borrowed ones put back there make the message's own encoding; small fields
// are copied, large ones borrowed up to the bound.
TEST(PipeBorrowingOutputTest, BufferAndBorrowedPiecesMakeTheEncoding) {
  constexpr size_t kMin = PipeBorrowingOutput::kMinBorrowed;
  const std::vector<size_t> many(PipeChannel::kMaxBorrowedPieces + 3, kMin);
  struct Case {
    const char* name;
    VelkGameMessage message;
    size_t borrowed;
  } cases[] = {
      {"envelope", Zones({}), 0},
      {"small chunk", Chunk(100), 0},
      {"just under the bound", Chunk(kMin - 1), 0},
      {"at the bound", Chunk(kMin), 1},
      {"largest chunk", Chunk(kMaxPipeBodySize - 64), 1},
      {"mixed sizes", Zones({10, 3 * kMin, 1000, kMin, 5}), 2},
      {"more pieces than kept", Zones(many), PipeChannel::kMaxBorrowedPieces},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t size = c.message.ByteSizeLong();
    ASSERT_LE(size, kMaxPipeBodySize);
    const std::string expected = c.message.SerializeAsString();
    std::vector<uint8_t> buffer(kPipeBufferSize, 0xee);
    PipeBorrowingOutput output(buffer.data(), VelkPipePackageHeader::kSize,
                               buffer.size());
    ASSERT_TRUE(output.Serialize(c.message, size));
    EXPECT_EQ(output.borrowed().size(), c.borrowed);
    for (const PipeBorrowed& piece : output.borrowed()) {
      std::memcpy(buffer.data() + piece.offset, piece.data, piece.size);
    }
    EXPECT_EQ(std::string(buffer.begin() + VelkPipePackageHeader::kSize,
                          buffer.begin() + VelkPipePackageHeader::kSize + size),
              expected);
  }
}

TEST(PipeBorrowingOutputTest, MessageLargerThanTheBufferIsRefused) {
  VelkGameMessage message = Chunk(kMaxPipeBodySize);
  std::vector<uint8_t> buffer(kPipeBufferSize);
  PipeBorrowingOutput output(buffer.data(), VelkPipePackageHeader::kSize,
                             buffer.size());
  EXPECT_FALSE(output.Serialize(message, message.ByteSizeLong()));
  EXPECT_TRUE(output.borrowed().empty());
}

}  // namespace
}  // namespace velk
