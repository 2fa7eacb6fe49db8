// Bodies of the NAT online connection; see nat_online_body.h.
#include "p2p/direct/nat_online_body.h"

#include <google/protobuf/unknown_field_set.h>

#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_share/codec/online_pkg_head.h"

namespace velk::p2p {
namespace {

using google::protobuf::Message;

// Builds the client's packages for the NAT online connection and turns the server's bodies back
// into typed messages. BuildNatOnlinePackage puts a packed head in front of the serialized body;
// ParseNatServerBody lets the command number choose an empty message from this switch and then
// fills it. A command without an entry here gives null and is dropped without a log. The append
// answer alone takes a partial parse followed by its own completeness test.
std::unique_ptr<Message> ServerMessageOf(uint16_t command) {
  switch (command) {
    case kNatCmdLoginRsp:
      return std::make_unique<NatUserLoginRsp>();
    case kNatCmdHeartbeatRsp:
      return std::make_unique<NatUserHeartbeatRsp>();
    case kNatCmdInviteUserRsp:
      return std::make_unique<NatInviteUserRsp>();
    case kNatCmdInviteUserNotify:
      return std::make_unique<NatInviteUserNotify>();
    case kNatCmdAppendUsersRsp:
      return std::make_unique<NatAppendUsersRsp>();
    case kNatCmdRemoveUsersRsp:
      return std::make_unique<NatRemoveUsersRsp>();
    default:
      return nullptr;
  }
}

// Protobuf keeps an enum value it does not know as an unknown varint under the same field number,
// so a hit means the field was sent with a number the enumeration lacks.
bool HasUnknownVarint(const Message& message, int number) {
  const auto& unknown = message.GetReflection()->GetUnknownFields(message);
  for (int i = 0; i < unknown.field_count(); ++i) {
    if (unknown.field(i).number() == number &&
        unknown.field(i).type() ==
            google::protobuf::UnknownField::TYPE_VARINT) {
      return true;
    }
  }
  return false;
}

// Complete but for results outside the enumeration, which the parse moved
// to the element's unknown fields.
bool IsCompleteAppendAnswer(const NatAppendUsersRsp& answer) {
  if (!answer.has_result() || !answer.has_user() ||
      !answer.user().IsInitialized()) {
    return false;
  }
  for (const NatOperUserResult& element : answer.append_users_result()) {
    if (!element.has_user() || !element.user().IsInitialized()) return false;
    // Field 2 is the element's result: a 7 leaves has_result() false but sits in the unknown
    // fields and passes, while an element sent without a result fails the whole answer.
    if (!element.has_result() && !HasUnknownVarint(element, 2)) return false;
  }
  return true;
}

}  // namespace

NatUserKey MakeNatUserKey(uint64_t velk_id, uint64_t game_id) {
  NatUserKey key;
  key.set_velk_id(velk_id);
  key.set_game_id(game_id);
  key.set_inst_id(0);
  return key;
}

size_t BuildNatOnlinePackage(uint16_t command, uint64_t msg_id,
                             const google::protobuf::MessageLite& body,
                             uint8_t* buffer, size_t capacity) {
  const size_t body_size = body.ByteSizeLong();
  // The capacity test stands before the subtraction, which would wrap for a buffer shorter than
  // the head and let an oversized body pass.
  if (buffer == nullptr || capacity < share::kOnlinePkgHeadLength ||
      body_size > capacity - share::kOnlinePkgHeadLength) {
    VELK_LOGF_ERROR(
        "[NatOnlineBody]BuildNatOnlinePackage, cmd[%u] body of %zu bytes "
        "does not fit in %zu",
        command, body_size, capacity);
    return 0;
  }
  share::OnlinePkgHead head;
  head.body_length = static_cast<uint32_t>(body_size);
  head.command = command;
  head.msg_id = msg_id;
  head.Pack();
  std::copy(head.wire().begin(), head.wire().end(), buffer);
  // Sizes were computed just above; the form without the required-field
  // test, since every key the mode builds is complete.
  body.SerializeWithCachedSizesToArray(buffer + share::kOnlinePkgHeadLength);
  return share::kOnlinePkgHeadLength + body_size;
}

std::unique_ptr<Message> ParseNatServerBody(uint16_t command,
                                            const uint8_t* body, size_t size) {
  std::unique_ptr<Message> message = ServerMessageOf(command);
  if (message == nullptr) return nullptr;
  // The parse calls take an int, and a larger size could turn negative in the cast.
  if (size > static_cast<size_t>(INT32_MAX)) return nullptr;
  bool parsed;
  // The strict parse would reject the whole answer for one result outside the enumeration, and the
  // other users in it would lose their confirmation.
  if (command == kNatCmdAppendUsersRsp) {
    parsed = message->ParsePartialFromArray(body, static_cast<int>(size)) &&
             IsCompleteAppendAnswer(static_cast<NatAppendUsersRsp&>(*message));
  } else {
    parsed = message->ParseFromArray(body, static_cast<int>(size));
  }
  if (!parsed) {
    VELK_LOGF_ERROR(
        "[NatOnlineBody]ParseNatServerBody, cmd[%u] body of %zu bytes does "
        "not parse, dropped",
        command, size);
    return nullptr;
  }
  return message;
}

// An unset enum field reads as its default, so has_result() must be asked first.
bool IsAppendConfirmed(const NatOperUserResult& element) {
  return element.has_result() &&
         element.result() == NatOperUserResult::ENUM_OPER_USER_SUCC;
}

}  // namespace velk::p2p
