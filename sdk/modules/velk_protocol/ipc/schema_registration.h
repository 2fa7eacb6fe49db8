// Registration of the overlay (cross) and game-streaming schemas. No module
// of the library builds or reads their messages: they are carried so that the
// process's protobuf pool and factory know them by name once the library is
// loaded, for the platform's other components in the game process.
#ifndef SDK_MODULES_VELK_PROTOCOL_IPC_SCHEMA_REGISTRATION_H_
#define SDK_MODULES_VELK_PROTOCOL_IPC_SCHEMA_REGISTRATION_H_

// Makes sure "sdk/modules/velk_protocol/velk_cross_message.proto" (and the
// common file it imports) is registered with the generated pool; its
// descriptors are built when first asked for. Runs its work once per load of
// the library, whatever the number of calls and the calling thread; later
// calls return at once.
// Nothing must come first: the library's static initialisation calls it.
// No result, no failure (a missing file is a broken build and aborts in
// protobuf's own check).
void protobuf_AddDesc_velk_cross_message();

// The same for "sdk/modules/velk_protocol/velk_game_streaming_message.proto",
// which imports no other file.
void protobuf_AddDesc_velk_game_streaming_message();

#endif  // SDK_MODULES_VELK_PROTOCOL_IPC_SCHEMA_REGISTRATION_H_
