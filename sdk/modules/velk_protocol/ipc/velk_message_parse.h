// Parsing of pipe payloads into protocol messages. The pipe's reader uses it
// instead of the library's ParseFromArray so that a refused payload is
// reported to the caller's log in our words, never by the library itself.
#ifndef SDK_MODULES_VELK_PROTOCOL_IPC_VELK_MESSAGE_PARSE_H_
#define SDK_MODULES_VELK_PROTOCOL_IPC_VELK_MESSAGE_PARSE_H_

#include <cstddef>
#include <string>

namespace google::protobuf {
class MessageLite;
}  // namespace google::protobuf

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

}  // namespace velk

#endif  // SDK_MODULES_VELK_PROTOCOL_IPC_VELK_MESSAGE_PARSE_H_
