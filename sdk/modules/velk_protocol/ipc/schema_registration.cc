// The overlay and game-streaming schemas' registration; see
// schema_registration.h.
#include "sdk/modules/velk_protocol/ipc/schema_registration.h"

#include "sdk/modules/velk_protocol/velk_cross_message.pb.h"
#include "sdk/modules/velk_protocol/velk_game_streaming_message.pb.h"

// The generated code adds each file to the pool's database while the library
// loads; asking for one descriptor builds the file once, so a lookup by name
// from another component never meets a half-registered schema.
void protobuf_AddDesc_velk_cross_message() {
  static const bool built =
      velk::velk_cross_protocol::VelkCrossMessage::descriptor() != nullptr;
  (void)built;
}

void protobuf_AddDesc_velk_game_streaming_message() {
  static const bool built = velk::velk_game_streaming_protocol::
                                VelkGameStreamingMessage::descriptor() !=
                            nullptr;
  (void)built;
}
