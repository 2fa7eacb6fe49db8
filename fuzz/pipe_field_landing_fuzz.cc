// A large package from the platform client may be read with its largest
// field landed apart from the rest; whatever the peer sends, the message
// built from the parts is the one the whole body parses to.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/modules/velk_protocol/ipc/velk_message_parse.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_sdk/pipe/pipe_field_landing.h"

namespace {

using velk::velk_game_protocol::VelkGameMessage;

// The guess and a kept string, from a chunk as the real stream sends them.
void Prime(velk::PipeFieldLanding* landing, size_t size) {
  VelkGameMessage chunk;
  chunk.set_cmd(velk::velk_game_protocol::VELK_XG_SEND_DIRTY_CHECK_DATABASE);
  auto* buffer = chunk.mutable_dirty_check_sent_buffer();
  buffer->set_game_id(1);
  buffer->set_data_buffer(std::string(size, 'b'));
  buffer->set_start_addr(0);
  buffer->set_database_size(static_cast<uint32_t>(size));
  buffer->set_is_final_chunk(false);
  buffer->set_fail_config_type(0);
  const std::string body = chunk.SerializeAsString();
  landing->Learn(reinterpret_cast<const uint8_t*>(body.data()), body.size());
  landing->Reclaim(&chunk);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first byte picks the size of the stream's chunks, the rest is the
  // body read with the landing that guess gives.
  const size_t chunk = velk::PipeFieldLanding::kMinLanded + data[0] * 97;
  ++data;
  --size;
  velk::PipeFieldLanding landing(&VelkGameMessage::descriptor);
  Prime(&landing, chunk);
  velk::platform::PipeLanding where;
  if (!landing.Prepare(&where)) std::abort();
  const size_t split = where.split < size ? where.split : size;
  const size_t landed = std::min(size - split, where.room.size());
  std::memcpy(where.room.data(), data + split, landed);
  VelkGameMessage got;
  std::string error;
  const bool ok = landing.Parse({data, split}, {where.room.data(), landed},
                                {data + split + landed, size - split - landed},
                                &got, &error);
  VelkGameMessage expected;
  std::string expected_error;
  const bool expected_ok =
      velk::ParseMessageFromArray(data, size, &expected, &expected_error);
  if (ok != expected_ok || error != expected_error ||
      got.SerializePartialAsString() != expected.SerializePartialAsString()) {
    std::abort();
  }
  return 0;
}
