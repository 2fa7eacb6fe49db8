// Bodies of the NAT online connection: the keys the direct mode names users
// with, the client packages it builds (head and body) and the strict reading
// of the server's messages, selected by the head's command number.
#ifndef VELK_P2P_DIRECT_NAT_ONLINE_BODY_H_
#define VELK_P2P_DIRECT_NAT_ONLINE_BODY_H_

#include <google/protobuf/message.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "velk/share/proto/cs/nat_online_message.pb.h"

namespace velk::p2p {

// Client to server.
inline constexpr uint16_t kNatCmdLoginReq = 10101;
inline constexpr uint16_t kNatCmdLogout = 10103;
inline constexpr uint16_t kNatCmdHeartbeatReq = 10105;
inline constexpr uint16_t kNatCmdInviteUserReq = 10107;
inline constexpr uint16_t kNatCmdAppendUsersReq = 10111;
inline constexpr uint16_t kNatCmdRemoveUsersReq = 10113;
// Server to client.
inline constexpr uint16_t kNatCmdLoginRsp = 10102;
inline constexpr uint16_t kNatCmdHeartbeatRsp = 10106;
inline constexpr uint16_t kNatCmdInviteUserRsp = 10108;
inline constexpr uint16_t kNatCmdInviteUserNotify = 10109;
inline constexpr uint16_t kNatCmdAppendUsersRsp = 10112;
inline constexpr uint16_t kNatCmdRemoveUsersRsp = 10114;

// A user of a game, with all three fields set (`inst_id` 0), so the key is
// complete on the wire.
NatUserKey MakeNatUserKey(uint64_t velk_id, uint64_t game_id);

// Writes the online package head and `body` into `buffer`: the package's
// size, or 0 when the body does not fit behind the head, and then nothing
// is built. Any thread; `body` is read only.
size_t BuildNatOnlinePackage(uint16_t command, uint64_t msg_id,
                             const google::protobuf::MessageLite& body,
                             uint8_t* buffer, size_t capacity);

// The server message of `command` read from `body`, or null when the command
// is not one of the six server commands (ignored) or the body does not parse
// or lacks a required field (logged and dropped). One leniency: an element of
// a 10112 answer whose result is outside its enumeration is kept, and counts
// as not confirmed (such an answer then fails IsInitialized: write it back
// only in the partial form).
std::unique_ptr<google::protobuf::Message> ParseNatServerBody(
    uint16_t command, const uint8_t* body, size_t size);

// Whether an element of a 10112 answer confirms its user.
bool IsAppendConfirmed(const NatOperUserResult& element);

}  // namespace velk::p2p

#endif  // VELK_P2P_DIRECT_NAT_ONLINE_BODY_H_
