// The NAT online schema: identity, the two nested result enumerations and
// every field.
#include <gtest/gtest.h>

#include "sdk/modules/velk_share/proto/schema_test_util.h"
#include "velk/share/proto/cs/nat_online_message.pb.h"

namespace velk {
namespace {

namespace pb = google::protobuf;
using schema_test::ExpectEnum;
using schema_test::ExpectFields;

// Any of the sixteen messages would lead to the same file descriptor; NatUserKey is the first one
// declared.
TEST(NatOnlineMessageTest, FileDeclaresSixteenMessages) {
  const pb::FileDescriptor* file = NatUserKey::descriptor()->file();
  EXPECT_EQ(file->name(), "velk/share/proto/cs/nat_online_message.proto");
  EXPECT_EQ(file->package(), "velk");
  // Asserted, since the lookup of dependency(0) needs at least one import.
  ASSERT_EQ(file->dependency_count(), 1);
  EXPECT_EQ(file->dependency(0)->name(),
            "velk/share/proto/velk_server_error_code.proto");
  EXPECT_EQ(file->enum_type_count(), 0);
  // Declaration order is compared, so moving a message within the .proto fails here even though it
  // changes nothing on the wire.
  schema_test::ExpectMessageOrder(
      file,
      {"NatUserKey", "NatUserLoginReq", "NatUserLoginRsp", "NatUserLogout",
       "NatUserHeartbeatReq", "NatUserHeartbeatRsp", "NatAppendUsersReq",
       "NatOperUserResult", "NatAppendUsersRsp", "NatRemoveUsersReq",
       "NatRemoveUsersRsp", "NetRelayChlInfo", "NatInviteUserReq",
       "NatInvitedUserResult", "NatInviteUserRsp", "NatInviteUserNotify"});
  // The nested enumerations do not count as nested types, so this stays 0 for NatOperUserResult
  // and NatInvitedUserResult too.
  for (int i = 0; i < file->message_type_count(); ++i) {
    EXPECT_EQ(file->message_type(i)->nested_type_count(), 0);
  }
}

// Both enumerations have the short name EnumResult. They can coexist because each sits in the
// scope of its own message, and the generated functions put the message name in front.
TEST(NatOnlineMessageTest, ResultEnumerationsAreNested) {
  // The append and the remove replies both report through NatOperUserResult, so these values serve
  // both operations. The number is what travels on the wire; renumbering a value would change its
  // meaning for peers that have the old list.
  ExpectEnum(NatOperUserResult_EnumResult_descriptor(),
             {{"ENUM_OPER_USER_SUCC", 0},
              {"ENUM_OPER_USER_INNER_ERR", 1},
              {"ENUM_OPER_USER_LIMIT", 2},
              {"ENUM_OPER_USER_FULL", 3},
              {"ENUM_OPER_USER_NOT_FOUND", 4},
              {"ENUM_OPER_USER_INVALID_KEY", 5},
              {"ENUM_OPER_USER_SELF", 6}});
  // Invitations have their own list, and the numbers overlap with the one above: 1 is an inner
  // error there but an offline user here. A result must therefore be read with the enumeration of
  // the message it came in.
  ExpectEnum(NatInvitedUserResult_EnumResult_descriptor(),
             {{"ENUM_INVITEED_USER_SUCC", 0},
              {"ENUM_INVITEED_USER_OFFLINE", 1},
              {"ENUM_INVITEED_USER_PROC_TIMEOUT", 2},
              {"ENUM_INVITEED_USER_NOTIFY_FAIL", 3}});
  // The containing type is null for an enumeration at file level, so this shows that it is really
  // nested and in which message.
  EXPECT_EQ(NatOperUserResult_EnumResult_descriptor()->containing_type(),
            NatOperUserResult::descriptor());
}

// NatUserKey requires all three of its ids, and a message is whole only when its submessages are.
// Each message that holds a user therefore fails the checked parse if that user lacks velk_id,
// game_id or inst_id, and this goes for keys inside the repeated lists as well.
TEST(NatOnlineMessageTest, MessagesHaveTheirFields) {
  // The only optional field in this table is svr_restart of the heartbeat reply, so a reader must
  // be ready for its absence. The position of the user varies: it is field 1 in the requests and
  // the heartbeat reply, but field 2 in replies that start with a result. All seven fields of
  // NetRelayChlInfo are required, so an invitation cannot carry a partly filled channel.
  ExpectFields({
      {"velk.NatUserKey", 1, "required", "uint64", "velk_id"},
      {"velk.NatUserKey", 2, "required", "uint64", "game_id"},
      {"velk.NatUserKey", 3, "required", "uint64", "inst_id"},
      {"velk.NatUserLoginReq", 1, "required", "velk.NatUserKey", "user"},
      {"velk.NatUserLoginRsp", 1, "required", "uint32", "result"},
      {"velk.NatUserLoginRsp", 2, "required", "velk.NatUserKey", "user"},
      {"velk.NatUserLogout", 1, "required", "velk.NatUserKey", "user"},
      {"velk.NatUserHeartbeatReq", 1, "required", "velk.NatUserKey", "user"},
      {"velk.NatUserHeartbeatRsp", 1, "required", "velk.NatUserKey", "user"},
      {"velk.NatUserHeartbeatRsp", 2, "optional", "uint32", "svr_restart"},
      {"velk.NatAppendUsersReq", 1, "required", "velk.NatUserKey", "user"},
      {"velk.NatAppendUsersReq", 2, "repeated", "velk.NatUserKey",
       "append_users"},
      {"velk.NatOperUserResult", 1, "required", "velk.NatUserKey", "user"},
      {"velk.NatOperUserResult", 2, "required",
       "velk.NatOperUserResult.EnumResult", "result"},
      {"velk.NatAppendUsersRsp", 1, "required", "uint32", "result"},
      {"velk.NatAppendUsersRsp", 2, "required", "velk.NatUserKey", "user"},
      {"velk.NatAppendUsersRsp", 3, "repeated", "velk.NatOperUserResult",
       "append_users_result"},
      {"velk.NatRemoveUsersReq", 1, "required", "velk.NatUserKey", "user"},
      {"velk.NatRemoveUsersReq", 2, "repeated", "velk.NatUserKey",
       "remove_users"},
      {"velk.NatRemoveUsersRsp", 1, "required", "uint32", "result"},
      {"velk.NatRemoveUsersRsp", 2, "required", "velk.NatUserKey", "user"},
      {"velk.NatRemoveUsersRsp", 3, "repeated", "velk.NatOperUserResult",
       "remove_users_result"},
      {"velk.NetRelayChlInfo", 1, "required", "uint64", "channel_id"},
      {"velk.NetRelayChlInfo", 2, "required", "uint32", "relay_ip"},
      {"velk.NetRelayChlInfo", 3, "required", "uint32", "relay_port"},
      {"velk.NetRelayChlInfo", 4, "required", "uint32", "relay_isp"},
      {"velk.NetRelayChlInfo", 5, "required", "uint32", "uniq_type"},
      {"velk.NetRelayChlInfo", 6, "required", "bytes", "uniq"},
      {"velk.NetRelayChlInfo", 7, "required", "string", "user_data"},
      {"velk.NatInviteUserReq", 1, "required", "velk.NatUserKey", "user"},
      {"velk.NatInviteUserReq", 2, "required", "velk.NetRelayChlInfo",
       "relay_chl"},
      {"velk.NatInviteUserReq", 3, "repeated", "velk.NatUserKey",
       "invited_users"},
      {"velk.NatInvitedUserResult", 1, "required", "velk.NatUserKey", "user"},
      {"velk.NatInvitedUserResult", 2, "required",
       "velk.NatInvitedUserResult.EnumResult", "result"},
      {"velk.NatInviteUserRsp", 1, "required", "uint32", "result"},
      {"velk.NatInviteUserRsp", 2, "required", "velk.NatUserKey", "user"},
      {"velk.NatInviteUserRsp", 3, "required", "uint64", "channel_id"},
      {"velk.NatInviteUserRsp", 4, "repeated", "velk.NatInvitedUserResult",
       "invited_users_result"},
      {"velk.NatInviteUserNotify", 1, "required", "velk.NatUserKey",
       "from_user"},
      {"velk.NatInviteUserNotify", 2, "required", "velk.NetRelayChlInfo",
       "relay_chl"},
      {"velk.NatInviteUserNotify", 3, "required", "velk.NatUserKey", "to_user"},
  });
}

}  // namespace
}  // namespace velk
