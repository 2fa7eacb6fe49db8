// One-line text form of protocol messages for log lines. Fields that carry
// keys, tickets, passwords, tokens or text typed by the player print as a
// fixed redaction, so a log line built from it never holds a secret byte.
#ifndef SDK_MODULES_VELK_PROTOCOL_IPC_VELK_MESSAGE_TEXT_H_
#define SDK_MODULES_VELK_PROTOCOL_IPC_VELK_MESSAGE_TEXT_H_

#include <string>

namespace google::protobuf {
class FieldDescriptor;
class Message;
}  // namespace google::protobuf

namespace velk {

// What a secret field prints as, in place of its value (in quotes).
inline constexpr char kRedactedText[] = "<redacted>";

// The message in the protobuf text form on one line, e.g.
// `cmd: VELK_GX_QUERY_GROUP_INFO_REQUEST query_group_info_request { game_id: 1
// }`. Secret fields print as "<redacted>" (whatever their length); bytes
// outside printable ASCII are escaped; fields unknown to the schema are left
// out, since nothing says what they hold. Safe on any thread.
std::string MessageLogText(const google::protobuf::Message& message);

// True for a string or bytes field whose value must never reach a log: a
// key, ticket, password, token or secret by its name, or a field known to
// carry what the player typed.
bool IsSecretField(const google::protobuf::FieldDescriptor* field);

}  // namespace velk

#endif  // SDK_MODULES_VELK_PROTOCOL_IPC_VELK_MESSAGE_TEXT_H_
