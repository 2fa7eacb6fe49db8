// The overlay and game-streaming schemas' registration; see
// schema_registration.h.
#include "sdk/modules/velk_protocol/ipc/schema_registration.h"

#include <google/protobuf/generated_message_reflection.h>

#include "sdk/modules/velk_protocol/velk_cross_message.pb.h"
#include "sdk/modules/velk_protocol/velk_game_streaming_message.pb.h"

namespace {

using google::protobuf::internal::AddDescriptorsRunner;

}  // namespace

// The generated code hands each file's serialised descriptor (and those of
// the files it imports) to the generated pool while the library loads, ahead
// of every other initialiser of the library; a lookup by name then finds the
// file whole and builds its descriptors on first use, as for every other
// schema the library carries (schema_files.cc). Running the same
// registration here, once, makes sure of it whatever the order of the
// initialisers and keeps the file linked in. Building the descriptors at
// load instead cost every start about a millisecond for two schemas no
// module of the library reads.
void protobuf_AddDesc_velk_cross_message() {
  static const AddDescriptorsRunner registered(
      &descriptor_table_sdk_2fmodules_2fvelk_5fprotocol_2fvelk_5fcross_5fmessage_2eproto);
  (void)registered;
}

void protobuf_AddDesc_velk_game_streaming_message() {
  static const AddDescriptorsRunner registered(
      &descriptor_table_sdk_2fmodules_2fvelk_5fprotocol_2fvelk_5fgame_5fstreaming_5fmessage_2eproto);
  (void)registered;
}
