// Checks the compiled game protocol against its tables (fields, commands, the
// command-to-field pairing), its wire bytes and the proto2 parse rules that the
// pipe's reader depends on.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "sdk/modules/velk_protocol/ipc/schema_test_util.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"

namespace velk::velk_game_protocol {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using ::velk::ipc_test::EnumRow;
using ::velk::ipc_test::FieldRow;
using ::velk::ipc_test::kOptional;
using ::velk::ipc_test::kRepeated;
using ::velk::ipc_test::kRequired;

// Checks the game protocol from both ends: descriptors against three tables, and serialized
// messages against bytes written out by hand. kFields covers the payload messages, kEnums the
// ordinary enums, and kCommands ties each command number to the field of the VelkGameMessage
// envelope that carries its payload. The envelope is therefore verified through kCommands and is
// left out of kFields. The wire tests use FromHex and ToHex to write bytes as text, and pin down
// the proto2 behaviour around missing fields, unlisted enum numbers, unknown fields and repeated
// ids. No test depends on another having run first.
constexpr char kPackage[] = "velk.velk_game_protocol";
// The name under which the generated code registers the schema. It is the path as protoc saw it,
// so it has to change together with the location of the .proto.
constexpr char kFileName[] =
    "sdk/modules/velk_protocol/velk_game_message.proto";

// Every field of every payload message: number, name, label, type, what an
// absent field reads as ("-" for messages and repeated fields), and whether
// the schema states that default itself.
// clang-format off
constexpr FieldRow kFields[] = {
    {"VelkGameInitializeInfo", 1, "velk_ip", kRequired, "string", "empty", false},
    {"VelkGameInitializeInfo", 2, "velk_port", kRequired, "uint32", "0", false},
    {"VelkGameInitializeInfo", 3, "game_id", kRequired, "uint64", "0", false},
    {"VelkGameInitializeInfo", 4, "velk_id", kRequired, "uint64", "0", false},
    {"VelkGameInitializeInfo", 5, "uin", kOptional, "uint32", "0", false},
    {"VelkGameInitializeInfo", 6, "xkq_id", kOptional, "uint64", "0", false},
    {"VelkGameInitializeInfo", 7, "zoon_id", kOptional, "uint64", "0", false},
    {"VelkGameInitializeInfo", 8, "node_id", kOptional, "uint64", "0", false},
    {"VelkGameInitializeInfo", 9, "need_cross", kOptional, "uint32", "0", false},
    {"VelkGameInitializeInfo", 10, "platfrom_install_path", kOptional, "string", "empty", false},
    {"VelkGameInitializeInfo", 11, "game_install_path", kOptional, "string", "empty", false},
    {"VelkGameInitializeInfo", 12, "user_data_path", kOptional, "string", "empty", false},
    {"VelkGameInitializeInfo", 13, "qos_public_data", kOptional, "string", "empty", false},
    {"VelkGameInitializeInfo", 14, "game_authority_info", kOptional, "velk.velk_game_protocol.VelkGameAuthorityInfo", "-", false},
    {"VelkGameInitializeInfo", 15, "nick_name", kOptional, "string", "empty", false},
    {"VelkGameInitializeInfo", 16, "face_url", kOptional, "string", "empty", false},
    {"VelkGameInitializeInfo", 17, "service_policy_info", kOptional, "string", "empty", false},
    {"VelkGameInitializeInfo", 18, "quota", kOptional, "uint64", "0", false},
    {"VelkGameInitializeInfo", 19, "storage_id", kOptional, "uint64", "0", false},
    {"VelkGameInitializeInfo", 20, "xkq_version", kOptional, "uint64", "0", false},
    {"VelkGameInitializeInfo", 21, "system_name", kOptional, "string", "empty", false},
    {"VelkGameInitializeInfo", 23, "platform_language", kOptional, "string", "empty", false},
    {"VelkGameInitializeInfo", 24, "hide_relationship_chain", kOptional, "uint32", "0", false},
    {"VelkGameInitializeInfo", 25, "velk_app_path", kOptional, "string", "empty", false},
    {"VelkGameInitializeInfo", 27, "enable_storage_for_app", kOptional, "uint32", "0", false},
    {"VelkGameInitializeInfo", 28, "enable_storage_for_player", kOptional, "uint32", "0", false},
    {"VelkGameInitializeInfo", 29, "crash_callback_switch", kOptional, "uint32", "0", false},
    {"VelkGameInitializeInfo", 30, "crash_detail_buffer_size", kOptional, "uint32", "0", false},
    {"VelkGameInitializeInfo", 31, "crash_file_list", kOptional, "string", "empty", false},
    {"VelkGameInitializeInfo", 32, "client_sign_ticket", kOptional, "string", "empty", false},
    {"VelkGameInitializeInfo", 33, "console_game_cfg", kOptional, "string", "empty", false},
    {"VelkGameInitializeInfo", 34, "platform_state", kOptional, "velk.velk_game_protocol.VelkPlatformStateType", "VELK_PLATFORM_STATE_UNKNOW", false},
    {"VelkGameInitializeInfo", 35, "show_minor_tips", kOptional, "bool", "false", false},
    {"VelkGameInitializeInfo", 36, "installed_game_info", kOptional, "string", "empty", false},
    {"VelkGameInitializeInfo", 37, "skey", kOptional, "string", "empty", false},
    {"VelkGameInitializeInfo", 38, "launch_command_line", kOptional, "string", "empty", false},
    {"VelkGameInitializeInfo", 39, "support_report_qos_for_game", kOptional, "bool", "false", false},
    {"VelkGameInitializeInfo", 40, "xkq_ticket", kOptional, "string", "empty", false},
    {"VelkGameInitializeInfo", 41, "account_info", kOptional, "velk.velk_game_protocol.VelkLoginAccountInfo", "-", false},
    {"VelkGameInitializeInfo", 42, "is_adult", kOptional, "bool", "false", false},
    {"VelkGameInitializeInfo", 43, "need_network", kOptional, "bool", "false", false},
    {"VelkGameInitializeInfo", 44, "platform_info", kOptional, "velk.velk_game_protocol.VelkPlatformInfo", "-", false},
    {"VelkLoginAccountInfo", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkLoginAccountInfo", 2, "account_type", kRequired, "uint32", "0", false},
    {"VelkLoginAccountInfo", 3, "open_id", kOptional, "string", "empty", false},
    {"VelkLoginAccountInfo", 4, "app_id", kOptional, "string", "empty", false},
    {"VelkLoginAccountInfo", 5, "game_ticket", kOptional, "string", "empty", false},
    {"VelkPlatformInfo", 1, "platform_type", kOptional, "uint32", "0", false},
    {"VelkPlatformInfo", 2, "environment_type", kOptional, "uint32", "0", false},
    {"VelkPlatformInfo", 3, "platform_language", kOptional, "string", "empty", false},
    {"VelkGameAuthorityInfo", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkGameAuthorityInfo", 3, "velk_id", kRequired, "uint64", "0", false},
    {"VelkGameAuthorityInfo", 6, "game_credential", kOptional, "velk.velk_game_protocol.VelkGameCredentialInfo", "-", false},
    {"VelkGameCredentialInfo", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkGameCredentialInfo", 2, "velk_id", kRequired, "uint64", "0", false},
    {"VelkGameCredentialInfo", 3, "key_id", kOptional, "uint64", "0", false},
    {"VelkGameCredentialInfo", 4, "session_key", kOptional, "bytes", "empty", false},
    {"VelkGameCredentialInfo", 5, "encrypted_game_ticket", kOptional, "bytes", "empty", false},
    {"VelkGameCredentialInfo", 6, "client_random", kOptional, "uint32", "0", false},
    {"VelkGameCredentialInfo", 7, "server_random", kOptional, "uint32", "0", false},
    {"VelkGameInitializeResult", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkGameInitializeResult", 2, "result", kRequired, "uint32", "0", false},
    {"VelkGameConfigInfo", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkGameConfigInfo", 2, "in_game_purchase_products_url", kOptional, "string", "empty", false},
    {"VelkGameConfigInfo", 3, "in_game_purchase_create_order_url", kOptional, "string", "empty", false},
    {"VelkGameConfigInfo", 4, "in_game_purchase_query_order_url", kOptional, "string", "empty", false},
    {"VelkGameConfigInfo", 5, "in_game_purchase_finish_order_url", kOptional, "string", "empty", false},
    {"VelkGameConfigInfo", 6, "in_game_purchase_query_and_deliver_order_url", kOptional, "string", "empty", false},
    {"VelkGameConfigInfo", 7, "query_server_time_url", kOptional, "string", "empty", false},
    {"VelkGameConfigInfo", 8, "query_subscribe_state_url", kOptional, "string", "empty", false},
    {"VelkGameConfigInfo", 9, "in_game_achievement_page_url", kOptional, "string", "empty", false},
    {"VelkGameConfigInfo", 10, "user_space_store_page_url", kOptional, "string", "empty", false},
    {"VelkGameConfigInfo", 11, "space_work_detail_page_url", kOptional, "string", "empty", false},
    {"VelkGameConfigInfo", 12, "urls", kRepeated, "velk.velk_game_protocol.VelkGameConfigInfo.UrlConfig", "-", false},
    {"VelkGameConfigInfo.UrlConfig", 1, "type", kOptional, "uint32", "0", false},
    {"VelkGameConfigInfo.UrlConfig", 2, "url", kOptional, "string", "empty", false},
    {"VelkGameServerInitializeInfo", 1, "velk_ip", kRequired, "string", "empty", false},
    {"VelkGameServerInitializeInfo", 2, "velk_port", kRequired, "uint32", "0", false},
    {"VelkGameServerInitializeInfo", 3, "game_id", kRequired, "uint64", "0", false},
    {"VelkGameServerInitializeInfo", 4, "xkq_id", kRequired, "uint64", "0", false},
    {"VelkGameServerInitializeInfo", 5, "zoon_id", kOptional, "uint64", "0", false},
    {"VelkGameServerInitializeInfo", 6, "node_id", kOptional, "uint64", "0", false},
    {"VelkGameServerInitializeInfo", 7, "ticket_type", kOptional, "velk.velk_game_protocol.VelkTicketType", "VELK_TICKET_PLATFORM", false},
    {"VelkGameServerInitializeInfo", 8, "game_ticket_info", kOptional, "velk.velk_game_protocol.VelkGameAuthorityInfo", "-", false},
    {"VelkGameServerInitializeInfo", 9, "platform_ticket_info", kOptional, "velk.velk_game_protocol.VelkPlatformTicketInfo", "-", false},
    {"VelkGameServerInitializeInfo", 10, "service_policy_info", kOptional, "string", "empty", false},
    {"VelkGameServerInitializeInfo", 11, "user_data_path", kOptional, "string", "empty", false},
    {"VelkGameServerInitializeInfo", 12, "game_install_path", kOptional, "string", "empty", false},
    {"VelkPlatformTicketInfo", 1, "xkq_id", kRequired, "uint64", "0", false},
    {"VelkPlatformTicketInfo", 2, "session_key", kOptional, "bytes", "empty", false},
    {"VelkPlatformTicketInfo", 3, "ticket", kOptional, "bytes", "empty", false},
    {"VelkPlatformTicketInfo", 4, "client_random", kOptional, "uint32", "0", false},
    {"VelkPlatformTicketInfo", 5, "server_random", kOptional, "uint32", "0", false},
    {"VelkGameServerInitializeResult", 1, "channel_id", kRequired, "uint32", "0", false},
    {"VelkGameServerInitializeResult", 2, "game_id", kRequired, "uint64", "0", false},
    {"VelkGameServerInitializeResult", 3, "result", kRequired, "uint32", "0", false},
    {"VelkPlayerSessionAuthenticateResult", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkPlayerSessionAuthenticateResult", 2, "velk_id", kRequired, "uint64", "0", false},
    {"VelkPlayerSessionAuthenticateResult", 3, "msg_id", kOptional, "uint32", "0", false},
    {"VelkShowPopupWindow", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkShowPopupWindow", 2, "window_id", kOptional, "uint32", "0", false},
    {"VelkShowPopupWindow", 3, "event_tag", kOptional, "uint32", "0", false},
    {"VelkShowPopupWindow", 4, "window_type", kOptional, "uint32", "0", false},
    {"VelkShowPopupWindow", 5, "custom_param", kOptional, "string", "empty", false},
    {"VelkUpdatePlatformState", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkUpdatePlatformState", 2, "state", kRequired, "velk.velk_game_protocol.VelkPlatformStateType", "VELK_PLATFORM_STATE_UNKNOW", false},
    {"VelkQueryGroupInfoRequest", 1, "game_id", kOptional, "uint64", "0", false},
    {"VelkQueryGroupInfoResponse", 1, "game_id", kOptional, "uint64", "0", false},
    {"VelkQueryGroupInfoResponse", 2, "group_info", kRepeated, "velk.velk_game_protocol.VelkGroupInfo", "-", false},
    {"VelkGroupInfo", 1, "group_id", kOptional, "string", "empty", false},
    {"VelkGroupInfo", 2, "group_name", kOptional, "string", "empty", false},
    {"VelkGroupInfo", 3, "group_icon_url", kOptional, "string", "empty", false},
    {"VelkOpenGroupWindow", 1, "game_id", kOptional, "uint64", "0", false},
    {"VelkOpenGroupWindow", 2, "group_id", kOptional, "string", "empty", false},
    {"VelkSwitchPlayerSelectedZone", 1, "game_id", kOptional, "uint64", "0", false},
    {"VelkSwitchPlayerSelectedZone", 2, "zone_id", kOptional, "uint64", "0", false},
    {"VelkSendZoneInfo", 1, "game_id", kOptional, "uint64", "0", false},
    {"VelkSendZoneInfo", 2, "zone_info", kOptional, "velk.velk_game_protocol.VelkZoneInfo", "-", false},
    {"VelkZoneInfo", 1, "velk_parent_id", kOptional, "string", "empty", false},
    {"VelkZoneInfo", 2, "velk_zone_id", kOptional, "string", "empty", false},
    {"VelkZoneInfo", 3, "velk_zone_name", kOptional, "string", "empty", false},
    {"VelkZoneInfo", 4, "key_value", kRepeated, "velk.velk_common_protocol.VelkCommmonKeyValue", "-", false},
    {"VelkZoneInfo", 5, "velk_zones", kRepeated, "velk.velk_game_protocol.VelkZoneInfo", "-", false},
    {"VelkPushMessageToGame", 1, "msg", kOptional, "string", "empty", false},
    {"VelkPushMessage", 1, "game_id", kOptional, "uint64", "0", false},
    {"VelkPushMessage", 2, "type", kOptional, "uint32", "0", false},
    {"VelkPushMessage", 3, "msg", kOptional, "string", "empty", false},
    {"VelkUpdatePlayerAdultInfo", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkUpdatePlayerAdultInfo", 2, "is_adult", kRequired, "uint32", "0", false},
    {"VelkSendQosToPlatform", 1, "qos_info", kRepeated, "velk.velk_game_protocol.VelkSendQosToPlatform.QosInfo", "-", false},
    {"VelkSendQosToPlatform.QosInfo", 1, "qos_id", kOptional, "uint32", "0", false},
    {"VelkSendQosToPlatform.QosInfo", 2, "data", kOptional, "string", "empty", false},
    {"VelkShowJoystickConfigRequest", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkShowJoystickConfigRequest", 2, "velk_id", kRequired, "uint64", "0", false},
    {"VelkShowJoystickConfigRequest", 3, "config_file_path", kRequired, "string", "empty", false},
    {"VelkJoystickConfigResponse", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkJoystickConfigResponse", 2, "velk_id", kRequired, "uint64", "0", false},
    {"VelkJoystickConfigResponse", 3, "result", kRequired, "uint32", "0", false},
    {"VelkJoystickConfigResponse", 4, "value", kRequired, "uint32", "0", false},
    {"VelkJoystickConfigResponse", 5, "message_type", kRequired, "uint32", "0", false},
    {"VelkProtoInviteUsersOption", 1, "invite_type", kRequired, "velk.velk_game_protocol.VelkProtoInviteUserType", "VELK_INVITE_TYPE_GAME", false},
    {"VelkProtoInviteUsersOption", 2, "need_respond_in_game", kOptional, "bool", "false", false},
    {"VelkProtoInviteUsersOption", 3, "additional_message", kOptional, "string", "empty", false},
    {"VelkProtoInviteUsersOption", 4, "expire_time", kOptional, "uint32", "0", false},
    {"VelkProtoInviteUsersRequest", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkProtoInviteUsersRequest", 2, "velk_ids", kRepeated, "uint64", "-", false},
    {"VelkProtoInviteUsersRequest", 3, "invite_option", kRequired, "velk.velk_game_protocol.VelkProtoInviteUsersOption", "-", false},
    {"VelkFriendsListUpdate", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkFriendsListUpdate", 2, "velk_id", kRequired, "uint64", "0", false},
    {"VelkFriendsListUpdate", 3, "changed_type", kRequired, "velk.velk_game_protocol.VelkFriendsListChangedType", "VELK_FRIENDS_LIST_CHANGED_ADD", false},
    {"VelkAddFriend", 1, "xkq_id", kRequired, "uint64", "0", false},
    {"VelkAddFriend", 2, "remark", kRequired, "string", "empty", false},
    {"VelkAddFriendResult", 1, "xkq_id", kRequired, "uint64", "0", false},
    {"VelkAddFriendResult", 2, "result", kRequired, "uint32", "0", false},
    {"VelkFriendOnlineStateChanged", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkFriendOnlineStateChanged", 2, "friend_xkq_id", kRequired, "uint64", "0", false},
    {"VelkFriendOnlineStateChanged", 3, "platform_state", kRequired, "uint32", "0", false},
    {"VelkFriendOnlineStateChanged", 4, "game_playing_state", kRequired, "uint32", "0", false},
    {"VelkSetGameDefineGamePlayingState", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkSetGameDefineGamePlayingState", 2, "game_playing_state", kRequired, "uint32", "0", false},
    {"VelkInviteFriendIntoGameMsg", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkInviteFriendIntoGameMsg", 2, "friend_velk_id", kRequired, "uint64", "0", false},
    {"VelkInviteFriendResponse", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkInviteFriendResponse", 2, "friend_velk_id", kRequired, "uint64", "0", false},
    {"VelkInviteFriendResponse", 3, "result", kRequired, "velk.velk_common_protocol.VelkInviteResultValue", "VELK_INVITE_RESULT_ACCEPT", false},
    {"VelkInviteFriendResponse", 4, "invite_type", kOptional, "velk.velk_game_protocol.VelkProtoInviteUserType", "VELK_INVITE_TYPE_GAME", false},
    {"VelkInviteFriendResponse", 5, "invite_option", kOptional, "velk.velk_game_protocol.VelkProtoInviteUsersOption", "-", false},
    {"VelkJoinFriendGame", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkJoinFriendGame", 2, "friend_velk_id", kRequired, "uint64", "0", false},
    {"VelkCreateIMChannelRequest", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkUpdateIMChannelState", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkUpdateIMChannelState", 2, "state", kRequired, "velk.velk_game_protocol.VelkIMChannelState", "VELK_IM_CHANNEL_DISABLE", false},
    {"VelkIMChannelMsg", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkIMChannelMsg", 2, "msg", kRequired, "string", "empty", false},
    {"VelkUpdateCoPlayerInfoRequest", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkUpdateCoPlayerInfoRequest", 2, "velk_id", kRequired, "uint64", "0", false},
    {"VelkShowUserHomepage", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkShowUserHomepage", 2, "xkq_id", kRequired, "uint64", "0", false},
    {"VelkShowUserHomepage", 3, "user_data", kOptional, "string", "empty", false},
    {"VelkShowUserHomepageResult", 1, "result", kRequired, "uint32", "0", false},
    {"VelkShowUserHomepageResult", 2, "is_show", kRequired, "bool", "false", false},
    {"VelkShowUserHomepageResult", 3, "game_id", kOptional, "uint64", "0", false},
    {"VelkShowUserHomepageResult", 4, "xkq_id", kOptional, "uint64", "0", false},
    {"VelkShowUserHomepageResult", 5, "user_data", kOptional, "string", "empty", false},
    {"VelkShowChatWindow", 1, "xkq_id", kRequired, "uint64", "0", false},
    {"VelkShowChatWindow", 2, "chat_type", kRequired, "uint32", "0", false},
    {"VelkShowChatWindow", 3, "game_id", kOptional, "uint64", "0", false},
    {"VelkShowChatWindow", 4, "user_data", kOptional, "string", "empty", false},
    {"VelkShowChatWindowResult", 1, "result", kRequired, "uint32", "0", false},
    {"VelkShowChatWindowResult", 2, "is_show", kRequired, "bool", "false", false},
    {"VelkShowChatWindowResult", 3, "game_id", kOptional, "uint64", "0", false},
    {"VelkShowChatWindowResult", 4, "xkq_id", kOptional, "uint64", "0", false},
    {"VelkShowChatWindowResult", 5, "user_data", kOptional, "string", "empty", false},
    {"VelkScreenshotHotkeyRequest", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkGameScreenshotHotkeyInfo", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkGameScreenshotHotkeyInfo", 2, "velk_id", kRequired, "uint64", "0", false},
    {"VelkGameScreenshotHotkeyInfo", 3, "hotkey", kRequired, "uint32", "0", false},
    {"VelkGameScreenshotHotkeyInfo", 4, "enable", kRequired, "bool", "false", false},
    {"VelkGameScreenshotHotkeyInfo", 5, "hook", kRequired, "bool", "false", false},
    {"VelkScreenshotHotkeyPressed", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkScreenshotHotkeyPressed", 2, "screenshot_id", kRequired, "uint32", "0", false},
    {"VelkGameTakeScreenshotRequest", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkGameTakeScreenshotRequest", 2, "velk_id", kRequired, "uint64", "0", false},
    {"VelkGameTakeScreenshotRequest", 3, "screenshot_id", kRequired, "uint32", "0", false},
    {"VelkGameTakeScreenshotRequest", 4, "take_screenshot", kRequired, "bool", "false", false},
    {"VelkGameTakeScreenshotRequest", 5, "user_data", kRequired, "string", "empty", false},
    {"VelkTakeScreenshotResponse", 1, "ret", kRequired, "uint32", "0", false},
    {"VelkTakeScreenshotResponse", 2, "game_id", kRequired, "uint64", "0", false},
    {"VelkTakeScreenshotResponse", 3, "screenshot_id", kRequired, "uint32", "0", false},
    {"VelkTakeScreenshotResponse", 4, "user_data", kRequired, "string", "empty", false},
    {"VelkTakeScreenshotResponse", 5, "image_path", kRequired, "string", "empty", false},
    {"VelkTakeScreenshotResponse", 6, "thumbnail_path", kRequired, "string", "empty", false},
    {"VelkDirtyCheckSentBuffer", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkDirtyCheckSentBuffer", 2, "data_buffer", kRequired, "bytes", "empty", false},
    {"VelkDirtyCheckSentBuffer", 3, "start_addr", kRequired, "uint32", "0", false},
    {"VelkDirtyCheckSentBuffer", 4, "database_size", kRequired, "uint32", "0", false},
    {"VelkDirtyCheckSentBuffer", 5, "is_final_chunk", kRequired, "bool", "false", false},
    {"VelkDirtyCheckSentBuffer", 6, "fail_config_type", kRequired, "uint32", "0", false},
    {"VelkDirtyCheckSentResponse", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkDirtyCheckSentResponse", 2, "next_addr", kRequired, "uint32", "0", false},
    {"VelkDirtyCheckSentResponse", 3, "is_final_chunk", kRequired, "bool", "false", false},
    {"VelkCloudStorageEnableInfo", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkCloudStorageEnableInfo", 2, "enable_storage_for_app", kRequired, "uint32", "0", false},
    {"VelkCloudStorageEnableInfo", 3, "enable_storage_for_player", kRequired, "uint32", "0", false},
    {"VelkSWSubscriptionNotify", 1, "game_id", kOptional, "uint64", "0", false},
    {"VelkSWSubscriptionNotify", 2, "velk_id", kOptional, "uint64", "0", false},
    {"VelkSWSubscriptionNotify", 3, "subscribed_sw_ids", kRepeated, "uint64", "-", false},
    {"VelkSWSubscriptionNotify", 4, "unsubscribed_sw_ids", kRepeated, "uint64", "-", false},
    {"VelkSWSubscriptionNotify", 5, "guid", kOptional, "string", "empty", false},
    {"VelkUpdateSignTicket", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkUpdateSignTicket", 2, "client_sign_ticket", kOptional, "string", "empty", false},
    {"VelkReportGameContentDamaged", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkReportGameContentDamaged", 2, "flag", kOptional, "uint32", "0", false},
    {"VelkInGamePurchaseRequest", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkInGamePurchaseRequest", 2, "msg", kRequired, "bytes", "empty", false},
    {"VelkInGamePurchaseRequest", 3, "msg_len", kRequired, "uint32", "0", false},
    {"VelkVoiceChannelIndividualStateUpdate", 1, "voice_channel_id", kRequired, "uint64", "0", false},
    {"VelkVoiceChannelIndividualStateUpdate", 2, "state", kRequired, "uint32", "0", false},
    {"VelkVoiceChannelPlayersStatesUpdate", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkVoiceChannelPlayersStatesUpdate", 2, "voice_channel_id", kRequired, "uint64", "0", false},
    {"VelkVoiceChannelPlayersStatesUpdate", 3, "state", kRequired, "uint32", "0", false},
    {"VelkVoiceChannelPlayersStatesUpdate", 4, "velk_ids_list", kRepeated, "uint64", "-", false},
    {"VelkInGameVoiceSpeaking", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkInGameVoiceSpeaking", 2, "velkd_id", kRequired, "uint64", "0", false},
    {"VelkInGameVoiceSpeaking", 3, "is_enabled", kRequired, "uint32", "0", false},
    {"VelkShowStoreInfo", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkShowStoreInfo", 2, "id", kRequired, "uint64", "0", false},
    {"VelkShowStoreInfo", 3, "store_type", kRequired, "uint32", "0", false},
    {"VelkShowStoreInfo", 4, "user_data", kOptional, "string", "empty", false},
    {"VelkShowStoreInfo", 5, "window_margin_top", kOptional, "int32", "0", false},
    {"VelkShowStoreInfo", 6, "window_margin_left", kOptional, "int32", "0", false},
    {"VelkShowStoreCreateResult", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkShowStoreCreateResult", 2, "id", kRequired, "uint64", "0", false},
    {"VelkShowStoreCreateResult", 3, "store_type", kRequired, "uint32", "0", false},
    {"VelkShowStoreCreateResult", 4, "result", kRequired, "uint32", "0", false},
    {"VelkShowStoreCreateResult", 5, "user_data", kOptional, "string", "empty", false},
    {"VelkShowStoreCloseResult", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkShowStoreCloseResult", 2, "id", kRequired, "uint64", "0", false},
    {"VelkShowStoreCloseResult", 3, "store_type", kRequired, "uint32", "0", false},
    {"VelkShowStoreCloseResult", 4, "result", kRequired, "uint32", "0", false},
    {"VelkShowStoreCloseResult", 5, "user_data", kOptional, "string", "empty", false},
    {"VelkInGameStorePurchaseWindowCreate", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkInGameStorePurchaseWindowCreate", 2, "order_id", kOptional, "string", "empty", false},
    {"VelkInGameStorePurchaseWindowCreate", 3, "result", kOptional, "uint32", "0", false},
    {"VelkInGameStorePurchaseWindowCreate", 4, "purchase_type", kOptional, "uint32", "0", false},
    {"VelkInGameStorePurchaseWindowCreate", 5, "extra_info", kOptional, "string", "empty", false},
    {"VelkInGameStorePurchaseResult", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkInGameStorePurchaseResult", 2, "order_id", kOptional, "string", "empty", false},
    {"VelkInGameStorePurchaseResult", 3, "result", kOptional, "uint32", "0", false},
    {"VelkInGameStorePurchaseResult", 4, "purchase_type", kOptional, "uint32", "0", false},
    {"VelkInGameStorePurchaseResult", 5, "extra_info", kOptional, "string", "empty", false},
    {"VelkInGameStorePurchaseResult", 6, "is_delivery_to_assets", kOptional, "bool", "false", false},
    {"VelkInGameStorePurchaseWindowClose", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkInGameStorePurchaseWindowClose", 2, "order_id", kOptional, "string", "empty", false},
    {"VelkInGameStorePurchaseWindowClose", 3, "result", kOptional, "uint32", "0", false},
    {"VelkInGameStorePurchaseWindowClose", 4, "purchase_type", kOptional, "uint32", "0", false},
    {"VelkInGameStorePurchaseWindowClose", 5, "extra_info", kOptional, "string", "empty", false},
    {"VelkDownloadStartRequest", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkDownloadStartRequest", 2, "uuid", kRequired, "string", "empty", false},
    {"VelkDownloadStartRequest", 3, "remote_url", kRequired, "string", "empty", false},
    {"VelkDownloadStartRequest", 4, "local_path", kRequired, "string", "empty", false},
    {"VelkDownloadStartRequest", 5, "download_type", kOptional, "uint32", "0", false},
    {"VelkDownloadStartResponse", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkDownloadStartResponse", 2, "uuid", kRequired, "string", "empty", false},
    {"VelkDownloadStartResponse", 3, "result", kRequired, "uint32", "0", false},
    {"VelkDownloadStartResponse", 4, "task_id", kOptional, "uint32", "0", false},
    {"VelkDownloadStartResponse", 5, "remote_url", kOptional, "string", "empty", false},
    {"VelkDownloadStartResponse", 6, "local_path", kOptional, "string", "empty", false},
    {"VelkDownloadStartResponse", 7, "msg", kOptional, "string", "empty", false},
    {"VelkDownloadCancelRequest", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkDownloadCancelRequest", 2, "uuid", kRequired, "string", "empty", false},
    {"VelkDownloadCancelRequest", 3, "task_id", kRequired, "uint32", "0", false},
    {"VelkDownloadCancelResonse", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkDownloadCancelResonse", 2, "uuid", kRequired, "string", "empty", false},
    {"VelkDownloadCancelResonse", 3, "result", kRequired, "uint32", "0", false},
    {"VelkDownloadCancelResonse", 4, "task_id", kRequired, "uint32", "0", false},
    {"VelkDownloadCancelResonse", 5, "msg", kOptional, "string", "empty", false},
    {"VelkDownloadProgress", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkDownloadProgress", 2, "task_id", kRequired, "uint32", "0", false},
    {"VelkDownloadProgress", 3, "downloaded_bytes", kRequired, "uint64", "0", false},
    {"VelkDownloadProgress", 4, "total_bytes", kRequired, "uint64", "0", false},
    {"VelkDownloadResult", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkDownloadResult", 2, "task_id", kRequired, "uint32", "0", false},
    {"VelkDownloadResult", 3, "result", kRequired, "uint32", "0", false},
    {"VelkDownloadResult", 4, "remote_url", kRequired, "string", "empty", false},
    {"VelkDownloadResult", 5, "local_path", kRequired, "string", "empty", false},
    {"VelkDownloadResult", 6, "downloaded_bytes", kRequired, "uint64", "0", false},
    {"VelkDownloadResult", 7, "total_bytes", kRequired, "uint64", "0", false},
    {"VelkDownloadResult", 8, "msg", kOptional, "string", "empty", false},
    {"VelkDownloadResult", 9, "is_canceled", kOptional, "bool", "false", true},
    {"VelkInstallDlc", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkInstallDlc", 2, "dlc_id", kRequired, "uint64", "0", false},
    {"VelkUnInstallDlc", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkUnInstallDlc", 2, "dlc_id", kRequired, "uint64", "0", false},
    {"VelkGetDlcList", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkGetDlcList", 2, "user_id", kRequired, "uint64", "0", false},
    {"VelkDlcInfoList", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkDlcInfoList", 2, "dlc_info", kRepeated, "velk.velk_game_protocol.VelkDlcInfo", "-", false},
    {"VelkDlcInfo", 1, "dlc_id", kRequired, "uint64", "0", false},
    {"VelkDlcInfo", 2, "version", kRequired, "string", "empty", false},
    {"VelkDlcInfo", 3, "version_num", kRequired, "uint64", "0", false},
    {"VelkDlcInfo", 5, "is_installed", kRequired, "uint32", "0", false},
    {"VelkDlcInfo", 6, "install_path", kRequired, "string", "empty", false},
    {"VelkDlcInfo", 8, "name", kOptional, "string", "empty", false},
    {"VelkDlcInfo", 9, "description", kOptional, "string", "empty", false},
    {"VelkDlcInfo", 10, "original_price", kOptional, "double", "0", false},
    {"VelkDlcInfo", 11, "discount_price", kOptional, "double", "0", false},
    {"VelkDlcInfo", 12, "product_id", kOptional, "uint32", "0", false},
    {"VelkDlcInfo", 13, "dlc_sub_path", kOptional, "string", "empty", false},
    {"VelkStartInstallDlcResult", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkStartInstallDlcResult", 2, "dlc_id", kRequired, "uint64", "0", false},
    {"VelkStartInstallDlcResult", 5, "result", kOptional, "uint32", "0", false},
    {"VelkInstallDlcProgress", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkInstallDlcProgress", 2, "dlc_id", kRequired, "uint64", "0", false},
    {"VelkInstallDlcProgress", 4, "finished_bytes", kOptional, "uint64", "0", false},
    {"VelkInstallDlcProgress", 5, "total_bytes", kOptional, "uint64", "0", false},
    {"VelkInstallDlcProgress", 6, "speed", kOptional, "uint32", "0", false},
    {"VelkInstallDlcResult", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkInstallDlcResult", 2, "dlc_id", kRequired, "uint64", "0", false},
    {"VelkInstallDlcResult", 3, "version", kRequired, "string", "empty", false},
    {"VelkInstallDlcResult", 4, "version_num", kRequired, "uint64", "0", false},
    {"VelkInstallDlcResult", 5, "result", kOptional, "uint32", "0", false},
    {"VelkInstallDlcResult", 6, "file_size", kOptional, "uint64", "0", false},
    {"VelkInstallDlcResult", 7, "product_id", kOptional, "uint32", "0", false},
    {"VelkUnInstallDlcResult", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkUnInstallDlcResult", 2, "dlc_id", kRequired, "uint64", "0", false},
    {"VelkUnInstallDlcResult", 3, "result", kOptional, "uint32", "0", false},
    {"VelkGameInputLanguageState", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkGameInputLanguageState", 2, "language_id", kRequired, "uint32", "0", false},
    {"VelkGameInputLanguageState", 3, "state", kRequired, "uint32", "0", false},
    {"VelkGameShowSoftKeyboard", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkGameShowSoftKeyboard", 2, "is_password", kRequired, "uint32", "0", false},
    {"VelkGameShowSoftKeyboard", 3, "is_show", kRequired, "uint32", "0", false},
    {"VelkGameShowSoftKeyboard", 4, "language_state", kRequired, "velk.velk_game_protocol.VelkGameInputLanguageState", "-", false},
    {"VelkGameShowSoftKeyboard", 5, "original_text", kOptional, "string", "empty", false},
    {"VelkGameShowSoftKeyboard", 6, "tips_text", kOptional, "string", "empty", false},
    {"VelkGameShowSoftKeyboard", 7, "is_mini_window", kOptional, "uint32", "0", false},
    {"VelkGameShowSoftKeyboard", 8, "position_left", kOptional, "uint32", "0", false},
    {"VelkGameShowSoftKeyboard", 9, "position_top", kOptional, "uint32", "0", false},
    {"VelkGameSoftKeyboardWndHandler", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkGameSoftKeyboardWndHandler", 2, "wnd_handler", kRequired, "uint64", "0", false},
    {"VelkGameShowSoftKeyboardResponse", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkGameShowSoftKeyboardResponse", 2, "result", kRequired, "uint32", "0", false},
    {"VelkGameShowSoftKeyboardResponse", 3, "wnd_handler", kRequired, "uint64", "0", false},
    {"VelkGameSoftKeyboardInputResult", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkGameSoftKeyboardInputResult", 2, "result", kRequired, "uint32", "0", false},
    {"VelkGameSoftKeyboardInputResult", 3, "input_text", kOptional, "string", "empty", false},
    {"VelkGameInputLanguageChange", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkGameInputLanguageChange", 2, "language_id", kRequired, "uint32", "0", false},
    {"VelkGameInputLanguageChangeResponse", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkGameInputLanguageChangeResponse", 2, "language_id", kRequired, "uint32", "0", false},
    {"VelkGameInputLanguageChangeResponse", 3, "result", kRequired, "uint32", "0", false},
    {"VelkGameInputLanguageChangeResponse", 4, "language_state", kRequired, "velk.velk_game_protocol.VelkGameInputLanguageState", "-", false},
    {"VelkGameInputLanguageCandidateList", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkGameInputLanguageCandidateList", 2, "language_id", kRequired, "uint32", "0", false},
    {"VelkGameInputLanguageCandidateList", 3, "candidate_list_json", kRequired, "string", "empty", false},
    {"VelkGameInputLanguageSelectResult", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkGameInputLanguageSelectResult", 2, "language_id", kRequired, "uint32", "0", false},
    {"VelkGameInputLanguageSelectResult", 3, "select_result", kRequired, "string", "empty", false},
    {"VelkEnableMultiLanguagesInput", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkEnableMultiLanguagesInput", 2, "velk_id", kRequired, "uint64", "0", false},
    {"VelkEnableMultiLanguagesInput", 3, "is_enabled", kRequired, "uint32", "0", false},
    {"VelkEnableMultiLanguagesInput", 4, "language_id", kRequired, "uint32", "0", false},
    {"VelkEnableMultiLanguagesInputResult", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkEnableMultiLanguagesInputResult", 2, "velk_id", kRequired, "uint64", "0", false},
    {"VelkEnableMultiLanguagesInputResult", 3, "result", kRequired, "uint32", "0", false},
    {"VelkCandidateListWindowPosition", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkCandidateListWindowPosition", 2, "velk_id", kRequired, "uint64", "0", false},
    {"VelkCandidateListWindowPosition", 3, "position_left", kRequired, "uint32", "0", false},
    {"VelkCandidateListWindowPosition", 4, "position_top", kRequired, "uint32", "0", false},
};
// clang-format on

// clang-format off
constexpr EnumRow kEnums[] = {
    {"VelkTicketType", "VELK_TICKET_PLATFORM", 1},
    {"VelkTicketType", "VELK_TICKET_GAME", 2},
    {"VelkPlatformStateType", "VELK_PLATFORM_STATE_UNKNOW", 0},
    {"VelkPlatformStateType", "VELK_PLATFORM_STATE_ONLINE", 1},
    {"VelkPlatformStateType", "VELK_PLATFORM_STATE_OFFLINE", 2},
    {"VelkPlatformStateType", "VELK_PLATFORM_STATE_EXIT", 3},
    {"VelkProtoInviteUserType", "VELK_INVITE_TYPE_GAME", 1},
    {"VelkProtoInviteUserType", "VELK_INVITE_TYPE_ROOM", 2},
    {"VelkFriendsListChangedType", "VELK_FRIENDS_LIST_CHANGED_ADD", 1},
    {"VelkFriendsListChangedType", "VELK_FRIENDS_LIST_CHANGED_DEL", 2},
    {"VelkIMChannelState", "VELK_IM_CHANNEL_DISABLE", 0},
    {"VelkIMChannelState", "VELK_IM_CHANNEL_ENABLE", 1},
};
// clang-format on

// The command set with the envelope field each command carries its payload in
// (0 for the range markers and the two commands that carry none).
struct CommandRow {
  // The enumerator as spelled in the schema, odd spellings included, because the lookup is by
  // exact name. VELK_GX_BGEIN and VELK_GX_INVITE_USERS_REQUET have to stay as they are here unless
  // the schema changes too.
  const char* name;
  // The number sent as cmd. The values are not contiguous: 119, 141, 142 and 1012 have no row, so
  // a number cannot be derived from a row's position.
  int value;
  // The envelope field number, which does not follow the command number: command 104 uses field 11
  // while command 105 uses field 10. Zero is free to mean "none" because protobuf field numbers
  // start at 1.
  int field_number;
  // Null exactly in the rows where field_number is 0, so it may be read only after that check.
  const char* field_name;
  // Full name with package, because payloads come from both the game and the common schema. Two
  // rows may share a type: commands 111 and 112 both carry VelkInviteFriendResponse, in fields 18
  // and 19.
  const char* payload_type;
};
// clang-format off
constexpr CommandRow kCommands[] = {
    {"VELK_XG_BEGIN", 99, 0, nullptr, nullptr},
    {"VELK_XG_GAME_INITIALIZE_INFO", 100, 2, "initialize_info", "velk.velk_game_protocol.VelkGameInitializeInfo"},
    {"VELK_XG_GAME_CONFIG_INFO", 101, 4, "game_config_info", "velk.velk_game_protocol.VelkGameConfigInfo"},
    {"VELK_XG_CREATE_BROWSER_RESPONSE", 102, 6, "create_browser_response", "velk.velk_common_protocol.VelkCreateBrowserResponse"},
    {"VELK_XG_NAVIGATE_RESPONSE", 103, 8, "navigate_web_response", "velk.velk_common_protocol.VelkNavigateWebResponse"},
    {"VELK_XG_SEND_WEB_EVENT", 104, 11, "browser_web_event", "velk.velk_common_protocol.VelkBrowserWebEvent"},
    {"VELK_XG_CLOSE_BROWSER_RESPONSE", 105, 10, "close_browser_response", "velk.velk_common_protocol.VelkCloseBrowserResponse"},
    {"VELK_XG_IN_GAME_STORE_PURCHASE_WINDOW_CREATE", 106, 12, "in_game_store_purchase_window_create", "velk.velk_game_protocol.VelkInGameStorePurchaseWindowCreate"},
    {"VELK_XG_IN_GAME_STORE_PURCHASE_RESULT", 107, 13, "in_game_store_purchase_result", "velk.velk_game_protocol.VelkInGameStorePurchaseResult"},
    {"VELK_XG_IN_GAME_STORE_PURCHASE_WINDOW_CLOSE", 108, 14, "in_game_store_purchase_window_close", "velk.velk_game_protocol.VelkInGameStorePurchaseWindowClose"},
    {"VELK_XG_CROSS_DISPLAY_MSG", 109, 15, "cross_display_msg", "velk.velk_common_protocol.VelkCrossDisplayMsg"},
    {"VELK_XG_INVITE_FRIEND_INTO_GAME_MSG", 110, 17, "invite_friend_into_game_msg", "velk.velk_game_protocol.VelkInviteFriendIntoGameMsg"},
    {"VELK_XG_INVITE_RESPONSE_TO_INVITER_MSG", 111, 18, "invite_response_to_inviter", "velk.velk_game_protocol.VelkInviteFriendResponse"},
    {"VELK_XG_INVITE_RESPONSE_TO_INVITEE_MSG", 112, 19, "invite_response_to_invitee", "velk.velk_game_protocol.VelkInviteFriendResponse"},
    {"VELK_XG_UPDATE_IM_CHANNEL_STATE", 113, 21, "update_im_channel_state", "velk.velk_game_protocol.VelkUpdateIMChannelState"},
    {"VELK_XG_IM_CHANNEL_MSG", 114, 22, "im_channel_msg", "velk.velk_game_protocol.VelkIMChannelMsg"},
    {"VELK_XG_PLAYER_SESSION_AUTHENTICATE_RESULT", 115, 25, "session_authenticate_result", "velk.velk_game_protocol.VelkPlayerSessionAuthenticateResult"},
    {"VELK_XG_GAME_SERVER_INITIALIZE_INFO", 116, 27, "game_server_initialize_info", "velk.velk_game_protocol.VelkGameServerInitializeInfo"},
    {"VELK_XG_UPDATE_PLATFORM_STATE", 117, 28, "update_platform_state", "velk.velk_game_protocol.VelkUpdatePlatformState"},
    {"VELK_XG_POPUP_WINDOW_RESPONSE", 118, 32, "popup_window_response", "velk.velk_common_protocol.VelkPopupWindowResponse"},
    {"VELK_XG_INSTALL_DLC_PROGRESS", 120, 46, "install_dlc_progress", "velk.velk_game_protocol.VelkInstallDlcProgress"},
    {"VELK_XG_INSTALL_DLC_RESULT", 121, 47, "install_dlc_result", "velk.velk_game_protocol.VelkInstallDlcResult"},
    {"VELK_XG_START_INSTALL_DLC_RESULT", 122, 49, "start_install_dlc_result", "velk.velk_game_protocol.VelkStartInstallDlcResult"},
    {"VELK_XG_DOWNLOAD_START_RESPONSE", 123, 36, "download_start_response", "velk.velk_game_protocol.VelkDownloadStartResponse"},
    {"VELK_XG_DOWNLOAD_CANCEL_RESPONSE", 124, 38, "download_cancel_response", "velk.velk_game_protocol.VelkDownloadCancelResonse"},
    {"VELK_XG_DOWNLOAD_PROGRESS", 125, 39, "download_progress", "velk.velk_game_protocol.VelkDownloadProgress"},
    {"VELK_XG_DOWNLOAD_RESULT", 126, 40, "download_result", "velk.velk_game_protocol.VelkDownloadResult"},
    {"VELK_XG_SHOW_STORE_CREATE_RESULT", 127, 51, "show_store_create_result", "velk.velk_game_protocol.VelkShowStoreCreateResult"},
    {"VELK_XG_SHOW_STORE_CLOSE_RESULT", 128, 52, "show_store_close_result", "velk.velk_game_protocol.VelkShowStoreCloseResult"},
    {"VELK_XG_UNINSTALL_DLC_RESULT", 129, 48, "uninstall_dlc_result", "velk.velk_game_protocol.VelkUnInstallDlcResult"},
    {"VELK_XG_DLC_INFO_LIST", 130, 45, "dlc_info_list", "velk.velk_game_protocol.VelkDlcInfoList"},
    {"VELK_XG_FRIENDS_LIST_UPDATE", 131, 54, "friends_list_update", "velk.velk_game_protocol.VelkFriendsListUpdate"},
    {"VELK_XG_SCREENSHOT_HOTKEY_INFO_REQUEST", 132, 56, "screenshot_hotkey_request", "velk.velk_game_protocol.VelkScreenshotHotkeyRequest"},
    {"VELK_XG_SCREENSHOT_HOTKEY_PRESSED", 133, 58, "screenshot_hotkey_pressed", "velk.velk_game_protocol.VelkScreenshotHotkeyPressed"},
    {"VELK_XG_TAKE_SCREENSHOT_RESPONSE", 134, 59, "take_screenshot_response", "velk.velk_game_protocol.VelkTakeScreenshotResponse"},
    {"VELK_XG_JOIN_FRIEND_GAME", 135, 60, "join_friend_game", "velk.velk_game_protocol.VelkJoinFriendGame"},
    {"VELK_XG_SEND_DIRTY_CHECK_DATABASE", 136, 61, "dirty_check_sent_buffer", "velk.velk_game_protocol.VelkDirtyCheckSentBuffer"},
    {"VELK_XG_CLOUD_STORAGE_ENABLE", 137, 63, "cloud_storage_enable_info", "velk.velk_game_protocol.VelkCloudStorageEnableInfo"},
    {"VELK_XG_SW_SUBSCRIPTION_NOTIFY", 138, 64, "sw_subscription_notify", "velk.velk_game_protocol.VelkSWSubscriptionNotify"},
    {"VELK_XG_VOICE_INDIVIDUAL_STATE_UPDATE", 139, 66, "voice_individual_state_update", "velk.velk_game_protocol.VelkVoiceChannelIndividualStateUpdate"},
    {"VELK_XKQ_UPDATE_SIGN_TICKET", 140, 67, "update_sign_ticket", "velk.velk_game_protocol.VelkUpdateSignTicket"},
    {"VELK_XG_CROSS_SOFT_KEYBOARD_WND_HANDLER", 143, 79, "input_language_wnd_handler", "velk.velk_game_protocol.VelkGameSoftKeyboardWndHandler"},
    {"VELK_XG_CROSS_SHOW_SOFT_KEYBOARD_RESULT", 144, 73, "show_soft_keyboard_response", "velk.velk_game_protocol.VelkGameShowSoftKeyboardResponse"},
    {"VELK_XG_CROSS_SOFT_KEYBOARD_INPUT_RESULT", 145, 72, "soft_keyboard_input_result", "velk.velk_game_protocol.VelkGameSoftKeyboardInputResult"},
    {"VELK_XG_GAME_CHANGE_INPUT_LANGUAGE", 146, 74, "input_language_change", "velk.velk_game_protocol.VelkGameInputLanguageChange"},
    {"VELK_XG_GAME_ENABLE_MULTI_LANGUAGES_INPUT_RESULT", 147, 84, "enable_multi_languages_input_result", "velk.velk_game_protocol.VelkEnableMultiLanguagesInputResult"},
    {"VELK_XG_FRIEND_ADDED", 148, 0, nullptr, nullptr},
    {"VELK_XG_FRIEND_DELETED", 149, 0, nullptr, nullptr},
    {"VELK_XG_SHOW_CHAT_WINDOW_RESULT", 150, 89, "show_chat_window_result", "velk.velk_game_protocol.VelkShowChatWindowResult"},
    {"VELK_XG_SHOW_USER_HOMEPAGE_RESULT", 151, 88, "show_user_homepage_result", "velk.velk_game_protocol.VelkShowUserHomepageResult"},
    {"VELK_XG_FRIEND_ONLINE_STATE_CHANGED", 152, 92, "friend_online_state_changed", "velk.velk_game_protocol.VelkFriendOnlineStateChanged"},
    {"VELK_XG_UPDATE_PLAYER_ADULT_INFO", 153, 94, "update_player_adult_info", "velk.velk_game_protocol.VelkUpdatePlayerAdultInfo"},
    {"VELK_XG_PUSH_MSG", 154, 95, "push_msg_to_game", "velk.velk_game_protocol.VelkPushMessageToGame"},
    {"VELK_XG_ZONE_SERVER_INFO", 155, 96, "send_zone_info", "velk.velk_game_protocol.VelkSendZoneInfo"},
    {"VELK_XG_QUERY_GROUP_INFO_RESPONSE", 156, 99, "query_group_info_response", "velk.velk_game_protocol.VelkQueryGroupInfoResponse"},
    {"VELK_XG_JOYSTICK_CONFIG_RESPONSE", 157, 102, "joystick_config_response", "velk.velk_game_protocol.VelkJoystickConfigResponse"},
    {"VELK_XG_SEND_PUSH_MESSAGE", 158, 103, "push_message", "velk.velk_game_protocol.VelkPushMessage"},
    {"VELK_XG_END", 998, 0, nullptr, nullptr},
    {"VELK_GX_BGEIN", 999, 0, nullptr, nullptr},
    {"VELK_GX_GAME_INITIALIZE_RESULT", 1000, 3, "game_initialize_result", "velk.velk_game_protocol.VelkGameInitializeResult"},
    {"VELK_GX_CREATE_BROWSER_REQUEST", 1001, 5, "create_browser_request", "velk.velk_common_protocol.VelkCreateBrowserRequest"},
    {"VELK_GX_NAVIGATE_REQUEST", 1002, 7, "navigate_web_request", "velk.velk_common_protocol.VelkNavigateWebRequest"},
    {"VELK_GX_CLOSE_BROWSER_REQUEST", 1003, 9, "close_browser_request", "velk.velk_common_protocol.VelkCloseBrowserRequest"},
    {"VELK_GX_DISPLAY_CROSS_DIALOG", 1004, 16, "display_cross_dialog", "velk.velk_common_protocol.VelkDisplayCrossDialog"},
    {"VELK_GX_CREATE_IM_CHANNEL_REQUEST", 1005, 20, "create_im_channel_request", "velk.velk_game_protocol.VelkCreateIMChannelRequest"},
    {"VELK_GX_UPDATE_COPLAYER_INFO_REQUEST", 1006, 23, "update_coplayer_info_request", "velk.velk_game_protocol.VelkUpdateCoPlayerInfoRequest"},
    {"VELK_GX_UPDATE_GAME_SOURCE_STATE", 1007, 24, "update_game_source_state", "velk.velk_common_protocol.VelkUpdateGameSourceState"},
    {"VELK_GX_GAME_ACHIEVEMENT_UNLOCK", 1008, 26, "game_achievement_unlock", "velk.velk_common_protocol.VelkGameAchievementUnlock"},
    {"VELK_GX_GAME_SERVER_INITIALIZE_RESULT", 1009, 29, "game_server_initialize_result", "velk.velk_game_protocol.VelkGameServerInitializeResult"},
    {"VELK_GX_SHOW_POPUP_WINDOW", 1010, 30, "show_popup_window", "velk.velk_game_protocol.VelkShowPopupWindow"},
    {"VELK_GX_CLOSE_POPUP_WINDOW", 1011, 31, "close_popup_window", "velk.velk_common_protocol.VelkClosePopupWindow"},
    {"VELK_GX_SET_NOTIFY_WINDOW_POSITION", 1013, 41, "set_notify_windows_position", "velk.velk_common_protocol.VelkSetNotifyWindowPosition"},
    {"VELK_GX_INSTALL_DLC", 1014, 42, "install_dlc", "velk.velk_game_protocol.VelkInstallDlc"},
    {"VELK_GX_GET_DLCLIST", 1015, 44, "get_dlc_list", "velk.velk_game_protocol.VelkGetDlcList"},
    {"VELK_GX_DOWNLOAD_START_REQUEST", 1016, 35, "download_start_request", "velk.velk_game_protocol.VelkDownloadStartRequest"},
    {"VELK_GX_DOWNLOAD_CANCEL_REQUEST", 1017, 37, "download_cancel_request", "velk.velk_game_protocol.VelkDownloadCancelRequest"},
    {"VELK_GX_UNINSTALL_DLC", 1018, 43, "uninstall_dlc", "velk.velk_game_protocol.VelkUnInstallDlc"},
    {"VELK_GX_SHOW_STORE_INFO", 1019, 50, "show_store_info", "velk.velk_game_protocol.VelkShowStoreInfo"},
    {"VELK_GX_INVITE_USERS_REQUET", 1020, 53, "invite_users_request", "velk.velk_game_protocol.VelkProtoInviteUsersRequest"},
    {"VELK_GX_SCREENSHOT_HOTKEY_INFO", 1021, 55, "screenshot_hotkey_info", "velk.velk_game_protocol.VelkGameScreenshotHotkeyInfo"},
    {"VELK_GX_TAKE_SCREENSHOT_REQUEST", 1022, 57, "take_screenshot_request", "velk.velk_game_protocol.VelkGameTakeScreenshotRequest"},
    {"VELK_GX_DIRTY_CHECK_DATABASE_SEND_RESULT", 1023, 62, "dirty_check_sent_response", "velk.velk_game_protocol.VelkDirtyCheckSentResponse"},
    {"VELK_GX_VOICE_PLAYERS_STATES_UPDATE", 1024, 65, "voice_players_states_update", "velk.velk_game_protocol.VelkVoiceChannelPlayersStatesUpdate"},
    {"VELK_GX_SHOW_CHAT_WINDOW", 1025, 70, "show_chat_window", "velk.velk_game_protocol.VelkShowChatWindow"},
    {"VELK_GX_SHOW_SOFT_KEYBOARD", 1026, 71, "show_soft_keyboard", "velk.velk_game_protocol.VelkGameShowSoftKeyboard"},
    {"VELK_GX_CHANGE_INPUT_LANGUAGE_RESPONSE", 1027, 75, "input_language_change_response", "velk.velk_game_protocol.VelkGameInputLanguageChangeResponse"},
    {"VELK_GX_INPUT_LANGUAGE_STATE_CHANGED", 1028, 76, "input_language_state", "velk.velk_game_protocol.VelkGameInputLanguageState"},
    {"VELK_GX_INPUT_LANGUAGE_CANDIDATELIST_CHANGED", 1029, 77, "input_language_candidate_list", "velk.velk_game_protocol.VelkGameInputLanguageCandidateList"},
    {"VELK_GX_INPUT_LANGUAGE_SELECT_RESULT", 1030, 78, "input_language_select_result", "velk.velk_game_protocol.VelkGameInputLanguageSelectResult"},
    {"VELK_GX_ENABLE_IN_GAME_VOICE_SPEAKING", 1031, 80, "in_game_voice_speaking", "velk.velk_game_protocol.VelkInGameVoiceSpeaking"},
    {"VELK_GX_REPORT_GAME_CONTENT_DAMAGED", 1032, 81, "report_game_content_damaged", "velk.velk_game_protocol.VelkReportGameContentDamaged"},
    {"VELK_GX_GAME_ENABLE_MULTI_LANGUAGES_INPUT", 1033, 82, "enable_multi_languages_input", "velk.velk_game_protocol.VelkEnableMultiLanguagesInput"},
    {"VELK_GX_SET_CANDIDATELIST_WINDOW_POSITION", 1034, 83, "candidate_list_window_position", "velk.velk_game_protocol.VelkCandidateListWindowPosition"},
    {"VELK_GX_ADD_FRIEND", 1035, 85, "add_friend", "velk.velk_game_protocol.VelkAddFriend"},
    {"VELK_GX_SHOW_USER_HOMEPAGE", 1036, 87, "show_user_homepage", "velk.velk_game_protocol.VelkShowUserHomepage"},
    {"VELK_GX_IN_GAME_PURCHASE_REQUEST", 1037, 90, "in_game_purchase_request", "velk.velk_game_protocol.VelkInGamePurchaseRequest"},
    {"VELK_GX_SET_GAME_DEFINE_GAME_PLAYINT_STATE", 1038, 91, "game_define_game_playing_state", "velk.velk_game_protocol.VelkSetGameDefineGamePlayingState"},
    {"VELK_GX_QOS_FOR_GAME", 1039, 93, "send_qos_to_platform", "velk.velk_game_protocol.VelkSendQosToPlatform"},
    {"VELK_GX_SWITCH_PLAYER_SELECTED_ZONE", 1040, 97, "switch_player_selected_zone", "velk.velk_game_protocol.VelkSwitchPlayerSelectedZone"},
    {"VELK_GX_QUERY_GROUP_INFO_REQUEST", 1041, 98, "query_group_info_request", "velk.velk_game_protocol.VelkQueryGroupInfoRequest"},
    {"VELK_GX_OPEN_GROUP_WINDOW", 1042, 100, "open_group_window", "velk.velk_game_protocol.VelkOpenGroupWindow"},
    {"VELK_GX_SHOW_JOYSTICK_CONFIG", 1043, 101, "show_joystick_config_request", "velk.velk_game_protocol.VelkShowJoystickConfigRequest"},
    {"VELK_GX_END", 9999, 0, nullptr, nullptr},
};
// clang-format on

TEST(VelkGameMessageSchema, FileIsRegisteredUnderItsName) {
  // A local lookup that also triggers the build of the file and of the common schema that it
  // imports.
  const FileDescriptor* file =
      DescriptorPool::generated_pool()->FindFileByName(kFileName);
  // Stops the test on a null result, since the rest of it reads through the pointer.
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->package(), kPackage);
  // Presence of scalar fields, required fields and the treatment of unlisted enum numbers all
  // follow from proto2, and the wire tests below would give other results under proto3.
  EXPECT_EQ(file->syntax(), FileDescriptor::SYNTAX_PROTO2);
  // Zero bytes of options means that no option is set in the file, so a change to code generation
  // settings made through the .proto is noticed here.
  EXPECT_EQ(file->options().ByteSizeLong(), 0u);
  // Fatal, because dependency(0) on the next line is valid only if there is at least one import.
  ASSERT_EQ(file->dependency_count(), 1);
  // The import supplies the browser, popup and cross-dialog payloads as well as
  // VelkInviteResultValue and VelkCommmonKeyValue, which the tables name with the
  // velk_common_protocol prefix.
  EXPECT_EQ(file->dependency(0)->name(),
            "sdk/modules/velk_protocol/velk_client_common_message.proto");
  // Ties the file found by name to the class used in the tests. Descriptors are unique within a
  // pool, so comparing addresses is enough.
  EXPECT_EQ(file, VelkGameMessage::descriptor()->file());
}

// Compares the rows of kFields with the compiled schema. The last column matters for one row,
// is_canceled of VelkDownloadResult, where the schema writes out its default of false although an
// unset bool reads as false anyway.
TEST(VelkGameMessageSchema, PayloadFieldsMatchTheTable) {
  ipc_test::ExpectFieldsMatch(kPackage, kFields);
}

// Guards the table itself: the field test starts from the rows, so a message that has none would
// otherwise go unseen.
TEST(VelkGameMessageSchema, TableCoversEveryMessageOfTheFile) {
  // Together with the per-message field counts this catches a field or a
  // message that the schema has and the table does not.
  std::set<std::string> listed;
  // Nested messages are listed with their parent, as in VelkGameConfigInfo.UrlConfig, so the names
  // from the descriptor have to use the same dotted form for the sets to match.
  for (const FieldRow& row : kFields) listed.insert(row.message);
  // The envelope has no rows in kFields because its fields are checked through kCommands, so its
  // name is added by hand.
  listed.insert("VelkGameMessage");
  // The comparison fails in both directions, for a message of the schema that is not listed and
  // for a listed name that the schema does not have.
  EXPECT_EQ(ipc_test::AllMessageNames(
                DescriptorPool::generated_pool()->FindFileByName(kFileName)),
            listed);
}

// Covers the enums used inside payloads. VelkCommands is not among these rows; its values are
// checked against kCommands in the next test.
TEST(VelkGameMessageSchema, EnumsMatchTheTable) {
  ipc_test::ExpectEnumsMatch(kPackage, kEnums);
}

// Shows that the enum and the table hold the same commands. Equal counts plus a successful lookup
// for each row leave no room for an extra value in the schema, given that the names in the table
// are distinct.
TEST(VelkGameMessageSchema, CommandSetIsExactlyTheTable) {
  // The generated accessor returns the same descriptor that the envelope's cmd field refers to,
  // which the pairing test relies on.
  const EnumDescriptor* commands = VelkCommands_descriptor();
  // Fatal on a mismatch, so adding a command to the schema alone stops here with the two counts
  // instead of passing the row loop unnoticed. The cast avoids comparing a signed count with an
  // unsigned size.
  ASSERT_EQ(commands->value_count(), static_cast<int>(std::size(kCommands)));
  for (const CommandRow& row : kCommands) {
    SCOPED_TRACE(row.name);
    // Looked up by name and then compared by number, so a renumbered command is reported under its
    // own name through the trace.
    const auto* value = commands->FindValueByName(row.name);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->number(), row.value);
  }
  // Reads as the first value while unset.
  EXPECT_EQ(commands->value(0)->number(), 99);
  // An unset cmd and a received VELK_XG_BEGIN read the same, so code that has to tell them apart
  // must use has_cmd. A parsed envelope always has the field, because parsing fails without it.
  EXPECT_EQ(VelkGameMessage().cmd(), VELK_XG_BEGIN);
}

// Works in three stages: check the field of each row, compare the complete sets of field numbers
// in both directions, then check the two fields that belong to no row.
TEST(VelkGameMessageSchema, EachCommandIsPairedWithItsEnvelopeField) {
  const Descriptor* envelope = VelkGameMessage::descriptor();
  // The two envelope fields that no command row names: 1 is cmd itself and 86 is
  // add_friend_result. Both are checked separately at the end of the test.
  std::set<int> expected_numbers = {1, 86};
  for (const CommandRow& row : kCommands) {
    // Passes over the six rows without a payload: the markers 99, 998, 999 and 9999, and the
    // commands 148 and 149. Their name and type are null and must not reach the comparisons below.
    if (row.field_number == 0) continue;
    SCOPED_TRACE(row.name);
    // Collected on the way so that the set can later be compared with the fields the envelope
    // really has.
    expected_numbers.insert(row.field_number);
    // The lookup is by number because the number is what appears on the wire; the name is compared
    // afterwards.
    const FieldDescriptor* field =
        envelope->FindFieldByNumber(row.field_number);
    // A missing field ends the test here, with the command named by the trace, since the checks
    // below need the descriptor.
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->name(), row.field_name);
    // The label shows that the schema itself does not force a command's payload to be present. An
    // envelope with the command alone is valid, so a handler has to check for the payload itself.
    EXPECT_EQ(field->label(), FieldDescriptor::LABEL_OPTIONAL);
    // Fatal, because message_type() on the next line has a meaning only for a message field.
    ASSERT_EQ(field->type(), FieldDescriptor::TYPE_MESSAGE);
    // Compares the full name, so a type with the same short name in another package is not
    // accepted. VelkShowPopupWindow, for instance, exists in this package and in the cross
    // protocol with different fields.
    EXPECT_EQ(field->message_type()->full_name(), row.payload_type);
  }
  // The loop above goes from table to schema. This part goes the other way and finds envelope
  // fields that no row mentions.
  std::set<int> actual_numbers;
  for (int i = 0; i < envelope->field_count(); ++i) {
    actual_numbers.insert(envelope->field(i)->number());
  }
  // A payload field added to the schema without a command row appears only on the left side and
  // fails here; a command that was given a wrong number fails above.
  EXPECT_EQ(actual_numbers, expected_numbers);

  // Field 1 needs a check of its own because it selects the payload and is an enum, not a message
  // like the others.
  const FieldDescriptor* cmd = envelope->FindFieldByNumber(1);
  EXPECT_EQ(cmd->name(), "cmd");
  // Being required, the command decides whether an envelope parses at all; the parse test below
  // shows that an empty input is rejected for this reason.
  EXPECT_EQ(cmd->label(), FieldDescriptor::LABEL_REQUIRED);
  // Compared by address, which shows that cmd uses the same enum that the command test has
  // checked.
  EXPECT_EQ(cmd->enum_type(), VelkCommands_descriptor());
  // This payload exists in the envelope although no command in the table leads to it, so its name
  // and type are pinned here to keep the number from being reused for something else.
  const FieldDescriptor* add_friend_result = envelope->FindFieldByNumber(86);
  EXPECT_EQ(add_friend_result->name(), "add_friend_result");
  EXPECT_EQ(add_friend_result->message_type(),
            VelkAddFriendResult::descriptor());
  // Without a oneof, setting one payload does not clear another, and a message may hold several at
  // once. The command, not the set of present fields, is what tells a reader which payload is
  // meant.
  EXPECT_EQ(envelope->oneof_decl_count(), 0);
}

// Each number from 2 to 103 must be either a field or reserved. The numbers 33, 34, 68 and 69 have
// no field in the tables, so the schema has to reserve them, which stops protoc from accepting a
// new field there.
TEST(VelkGameMessageSchema, UnlistedEnvelopeNumbersAreReserved) {
  const Descriptor* envelope = VelkGameMessage::descriptor();
  // Starts after cmd and ends at the highest field in use. 104 lies outside on purpose of the
  // range, as the unknown-field test below needs a number that the schema does not know.
  for (int number = 2; number <= 103; ++number) {
    SCOPED_TRACE(number);
    // Two booleans that differ mean that exactly one is true. For 33 the lookup gives null, so the
    // left side is false and IsReservedNumber has to be true; for 35 it is the other way round.
    EXPECT_NE(envelope->FindFieldByNumber(number) != nullptr,
              envelope->IsReservedNumber(number));
  }
}

// Hex text ("08 91 08") to bytes; spaces are ignored.
std::string FromHex(std::string_view hex) {
  // An empty text gives an empty string, which the parse test uses as an input of zero bytes.
  std::string bytes;
  // Holds the first digit of a pair until the second arrives. -1 marks "no digit pending", since a
  // digit can itself be 0.
  int high = -1;
  for (char c : hex) {
    // Spaces are skipped without touching the pending digit, so the grouping in the text is purely
    // for the reader.
    if (c == ' ') continue;
    // Upper and lower case letters are both accepted: 'B' becomes 'b', and 'b' - 'a' + 10 is 11.
    // Other characters are not filtered out, so the caller passes nothing but hex digits and
    // spaces. The unsigned casts are needed because the cctype functions are undefined for
    // negative values.
    const int nibble =
        std::isdigit(static_cast<unsigned char>(c))
            ? c - '0'
            : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    // Decides between the first and the second digit of a byte. Callers give an even number of
    // digits; a single one left at the end would stay pending and produce no byte.
    if (high < 0) {
      high = nibble;
    } else {
      // For "91" the pending 9 and the new 1 give 9 * 16 + 1 = 145, which is 0x91. The cast keeps
      // the bit pattern where char is signed.
      bytes.push_back(static_cast<char>(high * 16 + nibble));
      // Clears the pending digit, so that the next one starts a new byte.
      high = -1;
    }
  }
  return bytes;
}

// The reverse of FromHex, used so that a mismatch prints readable bytes. It writes lower case with
// single spaces, and the expected strings have to follow that form exactly because they are
// compared as text.
std::string ToHex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  // Taken as unsigned because a negative char shifted right would stay negative and index before
  // the start of kDigits.
  for (unsigned char c : bytes) {
    // The separator goes before each byte except the first, so there is no trailing space to spoil
    // the comparison.
    if (!hex.empty()) hex.push_back(' ');
    // High half first: 0xfb gives 15 and then 11, printed as "fb".
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 15]);
  }
  return hex;
}

// Compares serialized messages with bytes worked out from the wire format. These catch a changed
// field number, type or packing even if both sides were rebuilt from the same altered schema,
// which a round trip would not notice.
TEST(VelkGameMessageWire, MessagesSerialiseToTheirGoldenBytes) {
  // Each case has a label for the failure text, a function that builds and serializes the message,
  // and the expected bytes in the form that ToHex produces.
  struct Case {
    const char* name;
    // A function instead of a finished string lets each case fill a message of its own type while
    // the table keeps one common element type.
    std::function<std::string()> build;
    const char* hex;
  } const kCases[] = {
      {"group query envelope",
       [] {
         // Command 1041 is 8 * 128 + 17, encoded as 91 08. The payload is field 98 with a length
         // prefix, so its tag is 98 * 8 + 2 = 786, which becomes 92 06. The length 02 and the
         // inner game_id 08 01 follow.
         VelkGameMessage message;
         message.set_cmd(VELK_GX_QUERY_GROUP_INFO_REQUEST);
         // The mutable accessor creates the payload and marks it present, so it is written even if
         // its own fields were left unset.
         message.mutable_query_group_info_request()->set_game_id(1);
         return message.SerializeAsString();
       },
       "08 91 08 92 06 02 08 01"},
      {"invitation option with only its type",
       [] {
         // Just the required field is set. The three optional fields leave no trace in the output,
         // although reading them would give defaults.
         VelkProtoInviteUsersOption option;
         option.set_invite_type(VELK_INVITE_TYPE_GAME);
         return option.SerializeAsString();
       },
       "08 01"},
      {"store request with a negative margin",
       [] {
         // Shows two properties of int32 fields at once: a negative value takes ten bytes, and a
         // zero that was set explicitly is still sent.
         VelkShowStoreInfo info;
         info.set_game_id(1);
         info.set_id(2);
         info.set_store_type(2);
         // The value is sign-extended to 64 bits before encoding. The lowest seven bits of -5 are
         // 0x7b, written as fb with the continuation bit; eight ff bytes and a final 01 complete
         // the 64 bits. The tag 28 is 5 * 8 + 0.
         info.set_window_margin_top(-5);
         // Without this call the trailing 30 00 would be missing, because an unset optional field
         // is not written.
         info.set_window_margin_left(0);
         return info.SerializeAsString();
       },
       "08 01 10 02 18 02 28 fb ff ff ff ff ff ff ff ff 01 30 00"},
      {"content report with flag 0 keeps the flag",
       [] {
         // proto2 records presence for scalars, so a flag of 0 that was set differs on the wire
         // from a flag that was never set. The receiver can tell the two apart with has_flag.
         VelkReportGameContentDamaged report;
         report.set_game_id(1);
         report.set_flag(0);
         return report.SerializeAsString();
       },
       "08 01 10 00"},
      {"voice players update without players",
       [] {
         // A repeated field without elements writes neither a tag nor a length, so the receiver
         // cannot tell "no players" from "players not given".
         VelkVoiceChannelPlayersStatesUpdate update;
         update.set_game_id(1);
         update.set_voice_channel_id(2);
         update.set_state(3);
         return update.SerializeAsString();
       },
       "08 01 10 02 18 03"},
      {"repeated ids go out unpacked",
       [] {
         // In proto2 a repeated number is unpacked unless the schema says otherwise, so each id
         // gets its own tag 18, which is 3 * 8 + 0. A packed field would begin with 1a and a
         // length instead.
         VelkSWSubscriptionNotify notify;
         notify.add_subscribed_sw_ids(5);
         notify.add_subscribed_sw_ids(6);
         return notify.SerializeAsString();
       },
       "18 05 18 06"},
      {"fields in ascending order whatever the set order",
       [] {
         // Sets the payload before the command, and result before game_id, to show that the output
         // depends on field numbers and not on the order of the calls.
         VelkGameMessage message;
         // A result of 0 is set explicitly and so appears as 10 00 at the end. Being required, it
         // has to be set even though 0 is also what it reads as when absent.
         message.mutable_game_initialize_result()->set_result(0);
         message.mutable_game_initialize_result()->set_game_id(3);
         // Set last but written first. 1000 is 7 * 128 + 104, giving e8 07, and the payload
         // follows with the tag 1a (3 * 8 + 2) and its length of 4.
         message.set_cmd(VELK_GX_GAME_INITIALIZE_RESULT);
         return message.SerializeAsString();
       },
       "08 e8 07 1a 04 08 03 10 00"},
  };
  for (const Case& c : kCases) {
    // The message is built and serialized here, once per case; the label identifies the failing
    // row, since the loop continues after a mismatch.
    EXPECT_EQ(ToHex(c.build()), c.hex) << c.name;
  }
}

// Pins down which inputs ParseFromString accepts. Two kinds of failure share the one false result:
// bytes that are malformed, as in the truncated case, and bytes that decode well but leave a
// required field unset.
TEST(VelkGameMessageWire, ParseAppliesTheProto2Rules) {
  // A case holds the envelope's bytes as hex text and whether the parse should succeed.
  struct Case {
    const char* name;
    const char* hex;
    // False covers indirect causes too. Commands 160 and 500 are not in the enum, so their value
    // goes to the unknown fields, cmd stays unset and the required check fails. The unlisted kind
    // 3 in a friend-list change and the unlisted type 3 in an invitation fail in the same way, one
    // or two levels below the envelope.
    bool parses;
  } const kCases[] = {
      {"no cmd", "", false},
      {"no cmd, only a payload", "92 06 02 08 01", false},
      {"cmd 160 is not a command", "08 a0 01", false},
      {"cmd 500 inside the reserved range", "08 f4 03", false},
      {"range marker 99", "08 63", true},
      {"range marker 998", "08 e6 07", true},
      {"range marker 999", "08 e7 07", true},
      {"range marker 9999", "08 8f 4e", true},
      {"command without its payload", "08 65", true},
      {"group query", "08 91 08 92 06 02 08 01", true},
      {"cut short", "08 91 08 92 06 02 08", false},
      {"joystick answer lacking result",
       "08 9d 01 b2 06 08 08 01 10 02 20 00 28 00", false},
      {"joystick answer complete",
       "08 9d 01 b2 06 0a 08 01 10 02 18 00 20 00 28 00", true},
      {"friend-list change of unknown kind 3",
       "08 83 01 b2 03 06 08 01 10 02 18 03", false},
      {"invitation option of unknown type 3",
       "08 fc 07 aa 03 06 08 01 1a 02 08 03", false},
      {"another command's payload lacking a required field",
       "08 91 08 92 06 02 08 01 12 00", false},
  };
  for (const Case& c : kCases) {
    // A fresh envelope for each case keeps fields of an earlier input out of the next one.
    VelkGameMessage message;
    // Required fields are checked in each payload that is present, whichever command is set. In
    // the last case the group query is complete, but 12 00 adds an empty initialize_info in field
    // 2, and its missing required fields reject the whole envelope. A marker such as 99 passes,
    // since it is an ordinary enum value; readers have to refuse it themselves.
    EXPECT_EQ(message.ParseFromString(FromHex(c.hex)), c.parses) << c.name;
  }
}

// An unknown field must not be lost when a message is received, copied and sent on, so that a
// process with an older schema can pass on what it does not understand.
TEST(VelkGameMessageWire, UnknownFieldSurvivesParseCopyAndResend) {
  // Field 104 is not in the schema; a newer peer may send it.
  const std::string wire = FromHex("08 91 08 92 06 02 08 01 c2 06 02 01 02");
  // In the bytes above, c2 06 is the tag 834, which is 104 * 8 + 2, followed by the length 2 and
  // the bytes 01 02.
  VelkGameMessage received;
  // An unknown field number is no parse error: the wire type in the tag tells the parser how many
  // bytes to set aside.
  ASSERT_TRUE(received.ParseFromString(wire));
  EXPECT_EQ(received.cmd(), VELK_GX_QUERY_GROUP_INFO_REQUEST);
  EXPECT_EQ(received.query_group_info_request().game_id(), 1u);
  // Unknown fields are written after the known ones. The result equals the input byte for byte
  // because 104 also came last there.
  EXPECT_EQ(received.SerializeAsString(), wire);

  // A separate object, so the next check shows that the unknown bytes belong to the message and
  // travel with it.
  VelkGameMessage relayed;
  // CopyFrom takes over the unknown fields together with the known ones. Copying field by field
  // through the accessors would drop them.
  relayed.CopyFrom(received);
  EXPECT_EQ(relayed.SerializeAsString(), wire);
}

// The same unlisted number has different results depending on the label of the enum field: an
// optional one is treated as absent, while a required one makes the parse fail.
TEST(VelkGameMessageWire, OutOfRangeEnumInPayloadGoesToUnknownFields) {
  // Optional enum: the payload still parses, the value is kept aside.
  const std::string wire = FromHex("08 01 10 07");  // game_id 1, state 7
  // This message has four required fields. The bytes below give all of them, two with empty or
  // zero values: 0a 00 is an empty velk_ip and 10 00 a velk_port of 0, and both count as present.
  VelkGameServerInitializeInfo info;
  const std::string server_wire =
      FromHex("0a 00 10 00 18 01 20 02 38 09");  // ticket_type 9
  // The tag 38 is field 7 as a varint. Value 9 is neither of the two ticket types, but the field
  // is optional and so the message is still complete.
  ASSERT_TRUE(info.ParseFromString(server_wire));
  EXPECT_FALSE(info.has_ticket_type());
  // The getter falls back to the first declared value, so a receiver that skips has_ticket_type
  // would take an unlisted type for VELK_TICKET_PLATFORM.
  EXPECT_EQ(info.ticket_type(), VELK_TICKET_PLATFORM);
  // The value 9 is kept and sent on unchanged. Field 7 is the last one in the input, so writing
  // the unknown fields at the end does not alter the order.
  EXPECT_EQ(info.SerializeAsString(), server_wire);

  // Required enum: the value leaves the field unset, so the message fails.
  VelkUpdatePlatformState state;
  // State 7 lies outside the listed 0 to 3 and is set aside, which leaves the required state
  // unset. The bytes themselves are well formed; the failure comes from the required check at the
  // end.
  EXPECT_FALSE(state.ParseFromString(wire));
}

// proto2 does not reject a string field for invalid UTF-8, so arbitrary bytes survive the trip.
// Receivers therefore cannot assume that a string field holds valid text.
TEST(VelkGameMessageWire, StringFieldsCarryArbitraryBytes) {
  // The explicit length is needed because the second byte is zero, and construction from the bare
  // literal would stop there with one byte. 0xff never occurs in valid UTF-8.
  const std::string body("\xff\x00\xfe\x80", 4);
  VelkGameMessage message;
  message.set_cmd(VELK_XG_SEND_PUSH_MESSAGE);
  message.mutable_push_message()->set_type(8);
  // Stored with its length, so the embedded zero does not cut the value short as it would in a C
  // string.
  message.mutable_push_message()->set_msg(body);
  VelkGameMessage parsed;
  // Serializes and parses in one step. VelkPushMessage has no required fields, so its unset
  // game_id does not stand in the way.
  ASSERT_TRUE(parsed.ParseFromString(message.SerializeAsString()));
  EXPECT_EQ(parsed.push_message().msg(), body);

  // Repeats the check on a message sent by itself and on a required string, where the first half
  // used an optional string inside the envelope.
  VelkIMChannelMsg room;
  room.set_game_id(1);
  room.set_msg(body);
  VelkIMChannelMsg parsed_room;
  // Both required fields were set above, so a failure here would come from the content of msg.
  ASSERT_TRUE(parsed_room.ParseFromString(room.SerializeAsString()));
  EXPECT_EQ(parsed_room.msg(), body);
}

// Parsers accept both encodings of a repeated number whatever the schema declares. A sender may
// therefore switch to packed ids without breaking this receiver, although this schema itself
// writes them unpacked.
TEST(VelkGameMessageWire, PackedRepeatedIdsAreAccepted) {
  VelkSWSubscriptionNotify notify;
  // 1a is field 3 with a length prefix, holding the ids 5 and 6 in two bytes. 18 07 is the same
  // field again, this time as a single varint. The elements are appended in the order in which
  // they arrive.
  ASSERT_TRUE(notify.ParseFromString(FromHex("1a 02 05 06 18 07")));
  // Fatal, because the indexed reads below need three elements to be there.
  ASSERT_EQ(notify.subscribed_sw_ids_size(), 3);
  EXPECT_EQ(notify.subscribed_sw_ids(0), 5u);
  EXPECT_EQ(notify.subscribed_sw_ids(1), 6u);
  EXPECT_EQ(notify.subscribed_sw_ids(2), 7u);
}

// Reading a payload that was not sent is well defined and yields defaults, so a handler that skips
// the has_ check gets zeros and empty strings, not an error.
TEST(VelkGameMessageWire, AbsentPayloadReadsAsItsDefaultInstance) {
  VelkGameMessage message;
  // Sets the command without its payload, which is what a peer could send, since payload fields
  // are optional in the envelope.
  message.set_cmd(VELK_XG_GAME_CONFIG_INFO);
  EXPECT_FALSE(message.has_game_config_info());
  // game_id is required within the payload, yet reading it from an absent payload still gives 0.
  // The required check applies only to payloads that are present.
  EXPECT_EQ(message.game_config_info().game_id(), 0u);
  EXPECT_EQ(message.game_config_info().query_server_time_url(), "");
  // The const getter returns the shared default instance and creates nothing, so the address shows
  // that reading did not allocate a payload. The mutable accessor would create one and make
  // has_game_config_info true.
  EXPECT_EQ(&message.game_config_info(),
            &VelkGameConfigInfo::default_instance());
  // is_canceled belongs to a payload unrelated to the current command. The read is still valid and
  // gives the default that the schema states for this field.
  EXPECT_FALSE(message.download_result().is_canceled());
  // An enum in an absent payload reads as its first declared value, here the one numbered 0.
  EXPECT_EQ(message.initialize_info().platform_state(),
            VELK_PLATFORM_STATE_UNKNOW);
}

}  // namespace
}  // namespace velk::velk_game_protocol
