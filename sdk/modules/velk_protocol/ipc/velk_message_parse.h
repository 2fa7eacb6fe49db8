// Parsing of pipe payloads into protocol messages. The pipe's reader uses it
// instead of the library's ParseFromArray so that a refused payload is
// reported to the caller's log in our words, never by the library itself.
#ifndef SDK_MODULES_VELK_PROTOCOL_IPC_VELK_MESSAGE_PARSE_H_
#define SDK_MODULES_VELK_PROTOCOL_IPC_VELK_MESSAGE_PARSE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace google::protobuf {
class MessageLite;
}  // namespace google::protobuf

namespace velk::velk_game_protocol {
class VelkGameMessage;
}  // namespace velk::velk_game_protocol

namespace velk {

// Parses `size` bytes at `data` into `message` under the proto2 rules: the
// input must be well formed and consumed whole, and every required field of
// the message and of each present sub-message must be set. On failure the
// message is left cleared and `error` (when given) says why, naming missing
// fields by their path ("joystick_config_response.result"); it never holds a
// byte of the payload. Safe on any thread for distinct messages.
bool ParseMessageFromArray(const void* data, std::size_t size,
                           google::protobuf::MessageLite* message,
                           std::string* error = nullptr);

// ReadWireVarint past its first byte's look: the varint read whole.
bool ReadLongWireVarint(const uint8_t* data, std::size_t limit,
                        std::size_t* pos, uint64_t* value);

// Reads the varint at data[*pos], which must end before `limit`, and moves
// `*pos` past it; false when it does not end there or runs past ten bytes.
// Inline: most tags and small values are one byte, read in place by every
// walk of a record's fields.
inline bool ReadWireVarint(const uint8_t* data, std::size_t limit,
                           std::size_t* pos, uint64_t* value) {
  if (*pos < limit && data[*pos] < 0x80) {
    *value = data[(*pos)++];
    return true;
  }
  return ReadLongWireVarint(data, limit, pos, value);
}

// ParseMessageFromArray for the game envelope, with the same answers, errors
// and message: its required-field check reads which sub-messages the body
// holds from the body's top-level fields and asks those alone, where the
// envelope's own check asks every sub-message field it has.
bool ParseGameMessageFromArray(const void* data, std::size_t size,
                               velk_game_protocol::VelkGameMessage* message,
                               std::string* error = nullptr);

// The envelope's required-field check (IsInitialized) for `message` made from
// or serialized as the `size` bytes at `wire`: `cmd` set, and each sub-message
// that the top-level fields of `wire` name complete.
bool GameMessageInitialized(const velk_game_protocol::VelkGameMessage& message,
                            const void* wire, std::size_t size);

}  // namespace velk

#endif  // SDK_MODULES_VELK_PROTOCOL_IPC_VELK_MESSAGE_PARSE_H_
