// The NAT online bodies: complete keys, packages built behind their head
// only when they fit, and the server's messages read strictly by command.
#include "p2p/direct/nat_online_body.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sdk/modules/velk_share/codec/online_pkg_head.h"
#include "sdk/modules/velk_share/proto/schema_test_util.h"

namespace velk::p2p {
namespace {

using schema_test::Hex;
using schema_test::Unhex;

namespace pb = google::protobuf;

// Checks the body functions by building messages, serializing them and reading them back, with no
// socket involved. The command table is the main path: a row's package is built, its head unpacked
// and its body compared, and the body then goes to ParseNatServerBody, first whole and, for server
// messages, again with an incomplete key. The other tests cover key encoding, unknown commands, a
// truncated body, a buffer that is too small and append answers with one odd element. Relay
// supplies a filled channel description for the invite messages.
NetRelayChlInfo Relay() {
  NetRelayChlInfo info;
  info.set_channel_id(9001);
  info.set_relay_ip(0x7F000001);
  info.set_relay_port(40000);
  info.set_relay_isp(1);
  info.set_uniq_type(0);
  info.set_uniq("0123456789abcdef");
  info.set_user_data("private");
  return info;
}

TEST(NatOnlineBodyTest, KeysAlwaysCarryInstanceZero) {
  NatUserKey key = MakeNatUserKey(5, 7);
  EXPECT_TRUE(key.has_inst_id());
  // The closing 18 00 is inst_id, written although it is zero because the key sets it explicitly;
  // left unset, the pair would be absent and the key incomplete.
  EXPECT_EQ(Hex(key.SerializeAsString()), "08 05 10 07 18 00");
  NatUserKey none = MakeNatUserKey(0, 0);
  EXPECT_EQ(Hex(none.SerializeAsString()), "08 00 10 00 18 00");
}

// One row per command of the connection: a client body is built behind its
// head and not read back as a server message; a server body reads back only
// when complete.
TEST(NatOnlineBodyTest, EachCommandHasItsBody) {
  const NatUserKey me = MakeNatUserKey(5, 7);
  const NatUserKey other = MakeNatUserKey(6, 7);
  // Lacks a required field, so a server message that carries it must be refused.
  NatUserKey incomplete = me;
  incomplete.clear_inst_id();
  struct Case {
    uint16_t command;
    bool from_server;
    // Puts `key` in the place the row tests and points `out` at the filled message. In the invite,
    // append and notify rows that place is the invited, appended or receiving user while the other
    // key stays complete, so the second pass shows that nested keys are checked too.
    std::function<void(const NatUserKey& key, pb::Message** out)> fill;
  };
  // The messages live outside the lambdas, which hand out pointers to them, and must last until
  // the loop is done.
  NatUserLoginReq login;
  NatUserLoginRsp login_rsp;
  NatUserLogout logout;
  NatUserHeartbeatReq heartbeat;
  NatUserHeartbeatRsp heartbeat_rsp;
  NatInviteUserReq invite;
  NatInviteUserRsp invite_rsp;
  NatInviteUserNotify notify;
  NatAppendUsersReq append;
  NatAppendUsersRsp append_rsp;
  NatRemoveUsersReq remove;
  NatRemoveUsersRsp remove_rsp;
  const Case kCases[] = {
      {kNatCmdLoginReq, false,
       [&](const NatUserKey& k, pb::Message** out) {
         *login.mutable_user() = k;
         *out = &login;
       }},
      {kNatCmdLoginRsp, true,
       [&](const NatUserKey& k, pb::Message** out) {
         login_rsp.set_result(0);
         *login_rsp.mutable_user() = k;
         *out = &login_rsp;
       }},
      {kNatCmdLogout, false,
       [&](const NatUserKey& k, pb::Message** out) {
         *logout.mutable_user() = k;
         *out = &logout;
       }},
      {kNatCmdHeartbeatReq, false,
       [&](const NatUserKey& k, pb::Message** out) {
         *heartbeat.mutable_user() = k;
         *out = &heartbeat;
       }},
      {kNatCmdHeartbeatRsp, true,
       [&](const NatUserKey& k, pb::Message** out) {
         *heartbeat_rsp.mutable_user() = k;
         heartbeat_rsp.set_svr_restart(1);
         *out = &heartbeat_rsp;
       }},
      {kNatCmdInviteUserReq, false,
       [&](const NatUserKey& k, pb::Message** out) {
         *invite.mutable_user() = me;
         invite.mutable_relay_chl()->CopyFrom(Relay());
         *invite.add_invited_users() = k;
         *out = &invite;
       }},
      {kNatCmdInviteUserRsp, true,
       [&](const NatUserKey& k, pb::Message** out) {
         invite_rsp.set_result(0);
         *invite_rsp.mutable_user() = me;
         invite_rsp.set_channel_id(9001);
         // Adds one more element on each call, which is why the loop clears the body before
         // filling it a second time.
         auto* element = invite_rsp.add_invited_users_result();
         *element->mutable_user() = k;
         element->set_result(NatInvitedUserResult::ENUM_INVITEED_USER_OFFLINE);
         *out = &invite_rsp;
       }},
      {kNatCmdInviteUserNotify, true,
       [&](const NatUserKey& k, pb::Message** out) {
         *notify.mutable_from_user() = other;
         notify.mutable_relay_chl()->CopyFrom(Relay());
         *notify.mutable_to_user() = k;
         *out = &notify;
       }},
      {kNatCmdAppendUsersReq, false,
       [&](const NatUserKey& k, pb::Message** out) {
         *append.mutable_user() = me;
         *append.add_append_users() = k;
         *out = &append;
       }},
      {kNatCmdAppendUsersRsp, true,
       [&](const NatUserKey& k, pb::Message** out) {
         append_rsp.set_result(0);
         *append_rsp.mutable_user() = me;
         auto* element = append_rsp.add_append_users_result();
         *element->mutable_user() = k;
         element->set_result(NatOperUserResult::ENUM_OPER_USER_SUCC);
         *out = &append_rsp;
       }},
      {kNatCmdRemoveUsersReq, false,
       [&](const NatUserKey& k, pb::Message** out) {
         *remove.mutable_user() = me;
         *remove.add_remove_users() = k;
         *out = &remove;
       }},
      {kNatCmdRemoveUsersRsp, true,
       [&](const NatUserKey& k, pb::Message** out) {
         remove_rsp.set_result(0);
         *remove_rsp.mutable_user() = k;
         *out = &remove_rsp;
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.command);
    pb::Message* body = nullptr;
    c.fill(other, &body);
    // The reference for both directions: the package must end in these bytes, and the parsed
    // message must serialize back to them.
    const std::string bytes = body->SerializeAsString();
    uint8_t buffer[512] = {};
    size_t size =
        BuildNatOnlinePackage(c.command, 77, *body, buffer, sizeof(buffer));
    ASSERT_EQ(size, share::kOnlinePkgHeadLength + bytes.size());
    share::OnlinePkgHead head;
    ASSERT_EQ(head.Unpack(buffer, size), share::kOnlinePkgHeadLength);
    EXPECT_EQ(head.command, c.command);
    EXPECT_EQ(head.msg_id, 77u);
    EXPECT_EQ(head.body_length, bytes.size());
    // The body is the tail of the package, so size - bytes.size() is the offset just behind the
    // head.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer) + size - bytes.size(),
                          bytes.size()),
              bytes);
    auto parsed = ParseNatServerBody(
        c.command, reinterpret_cast<const uint8_t*>(bytes.data()),
        bytes.size());
    // A client command gives null even though its body is complete: the command number decides
    // before the bytes are looked at.
    if (!c.from_server) {
      EXPECT_EQ(parsed, nullptr);
      continue;
    }
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(parsed->SerializeAsString(), bytes);
    // Clear keeps the object and its address, so `body` still points at the row's message while
    // the fields of the first pass are gone.
    body->Clear();
    c.fill(incomplete, &body);
    // The message now lacks a required field, so it has to be written in the partial form.
    const std::string partial = body->SerializePartialAsString();
    EXPECT_EQ(ParseNatServerBody(
                  c.command, reinterpret_cast<const uint8_t*>(partial.data()),
                  partial.size()),
              nullptr)
        << "a key without inst_id";
  }
}

TEST(NatOnlineBodyTest, UnknownCommandsAndBrokenBodiesAreDropped) {
  NatUserLoginRsp answer;
  answer.set_result(0);
  *answer.mutable_user() = MakeNatUserKey(5, 7);
  const std::string bytes = answer.SerializeAsString();
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  // Numbers just outside the command range, unused ones inside it, and both ends of uint16_t. The
  // body is a valid login answer, so the null can come from the command alone.
  for (uint16_t command : {10100, 10104, 10110, 10115, 0, 65535}) {
    EXPECT_EQ(ParseNatServerBody(command, data, bytes.size()), nullptr)
        << command;
  }
  EXPECT_NE(ParseNatServerBody(kNatCmdLoginRsp, data, bytes.size()), nullptr);
  // One byte less cuts the user key at the end of the body short, so the parse fails on the wire
  // format itself.
  EXPECT_EQ(ParseNatServerBody(kNatCmdLoginRsp, data, bytes.size() - 1),
            nullptr);
}

TEST(NatOnlineBodyTest, ABodyTooBigForTheBufferIsNotBuilt) {
  NatAppendUsersReq append;
  *append.mutable_user() = MakeNatUserKey(5, 7);
  for (uint64_t id = 100; id < 110; ++id) {
    *append.add_append_users() = MakeNatUserKey(id, 7);
  }
  const size_t needed = share::kOnlinePkgHeadLength + append.ByteSizeLong();
  // The 0xAB fill makes a stray write visible: after the refused call the buffer must still hold
  // it in full, the head's place included.
  std::vector<uint8_t> buffer(needed, 0xAB);
  // One byte short is the tightest miss; `needed` itself, at the end of the test, is the tightest
  // fit.
  EXPECT_EQ(BuildNatOnlinePackage(kNatCmdAppendUsersReq, 1, append,
                                  buffer.data(), needed - 1),
            0u);
  EXPECT_EQ(buffer, std::vector<uint8_t>(needed, 0xAB));
  EXPECT_EQ(BuildNatOnlinePackage(kNatCmdAppendUsersReq, 1, append,
                                  buffer.data(), 10),
            0u);
  EXPECT_EQ(BuildNatOnlinePackage(kNatCmdAppendUsersReq, 1, append,
                                  buffer.data(), needed),
            needed);
}

TEST(NatOnlineBodyTest, AppendResultOutsideItsRangeIsNotConfirmed) {
  // The answer to user 5 (game 7) about users 6, 8 and 9: confirmed, result
  // 7 (outside the enumeration), refused as the user itself.
  const std::string head = "08 00 12 06 08 05 10 07 18 00 ";
  const std::string user6 = "1A 0A 0A 06 08 06 10 07 18 00 10 00 ";
  const std::string user9 = "1A 0A 0A 06 08 09 10 07 18 00 10 06";
  // user8 goes between a confirmed and a refused element, so the cases show what one odd element
  // does to its neighbours.
  struct Case {
    const char* name;
    std::string user8;
    bool parses;
  } const kCases[] = {
      {"result 7", "1A 0A 0A 06 08 08 10 07 18 00 10 07 ", true},
      {"no result at all", "1A 08 0A 06 08 08 10 07 18 00 ", false},
      {"key without inst_id", "1A 08 0A 04 08 08 10 07 10 00 ", false},
  };
  for (const Case& c : kCases) {
    const std::string bytes = Unhex(head + user6 + c.user8 + user9);
    auto parsed = ParseNatServerBody(
        kNatCmdAppendUsersRsp, reinterpret_cast<const uint8_t*>(bytes.data()),
        bytes.size());
    // Where `parses` is false the whole answer is dropped, users 6 and 9 with it, and there is
    // nothing to read below.
    ASSERT_EQ(parsed != nullptr, c.parses) << c.name;
    if (!parsed) continue;
    const auto& read = static_cast<const NatAppendUsersRsp&>(*parsed);
    std::vector<std::pair<uint64_t, bool>> confirmed;
    for (const auto& element : read.append_users_result()) {
      confirmed.push_back(
          {element.user().velk_id(), IsAppendConfirmed(element)});
    }
    // User 8's result 7 and user 9's refusal both end as false; user 6, with result 0, is the one
    // confirmed.
    EXPECT_EQ(confirmed, (std::vector<std::pair<uint64_t, bool>>{
                             {6, true}, {8, false}, {9, false}}))
        << c.name;
  }
}

}  // namespace
}  // namespace velk::p2p
