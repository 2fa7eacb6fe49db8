// The schema table: see schema_files.h.
#include "sdk/modules/velk_sdk_game/mediator/schema_files.h"

#include <iterator>

#include "ping_svr_message.pb.h"
#include "relay_client_comm.pb.h"
#include "relay_cluster_message.pb.h"
#include "relay_service_code_cs.pb.h"
#include "relay_service_comm.pb.h"
#include "relay_service_comm_cs.pb.h"
#include "relay_svr_message.pb.h"
#include "sdk/modules/velk_protocol/velk_cache_data_message.pb.h"
#include "sdk/modules/velk_protocol/velk_client_common_message.pb.h"
#include "sdk/modules/velk_protocol/velk_cross_message.pb.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_protocol/velk_game_streaming_message.pb.h"
#include "sdk/modules/velk_protocol/velk_offline_mode_storage_message.pb.h"
#include "sdk/modules/velk_protocol/velk_serialized_assets_message.pb.h"
#include "velk/share/proto/cs/achievement_message.pb.h"
#include "velk/share/proto/cs/anti_cheat_message.pb.h"
#include "velk/share/proto/cs/appstore_message.pb.h"
#include "velk/share/proto/cs/assets_message.pb.h"
#include "velk/share/proto/cs/friends_message.pb.h"
#include "velk/share/proto/cs/gameserver_logo_message.pb.h"
#include "velk/share/proto/cs/gameserver_message.pb.h"
#include "velk/share/proto/cs/gift_message.pb.h"
#include "velk/share/proto/cs/in_game_purchase_message.pb.h"
#include "velk/share/proto/cs/leaderboard_message.pb.h"
#include "velk/share/proto/cs/nat_channel_message.pb.h"
#include "velk/share/proto/cs/nat_online_message.pb.h"
#include "velk/share/proto/cs/online_message.pb.h"
#include "velk/share/proto/cs/payment_log_message.pb.h"
#include "velk/share/proto/cs/payment_message.pb.h"
#include "velk/share/proto/cs/payment_refund_message.pb.h"
#include "velk/share/proto/cs/personal_gamedata_message.pb.h"
#include "velk/share/proto/cs/price_message.pb.h"
#include "velk/share/proto/cs/public_service_message.pb.h"
#include "velk/share/proto/cs/push_content_message.pb.h"
#include "velk/share/proto/cs/room_message.pb.h"
#include "velk/share/proto/cs/session_keeper_message.pb.h"
#include "velk/share/proto/cs/simple_object_message.pb.h"
#include "velk/share/proto/cs/storage_message.pb.h"
#include "velk/share/proto/cs/tickets_message.pb.h"
#include "velk/share/proto/cs/user_profile_message.pb.h"
#include "velk/share/proto/cs/user_space_message.pb.h"
#include "velk/share/proto/cs/vdex_message.pb.h"
#include "velk/share/proto/cs/velk_id_message.pb.h"
#include "velk/share/proto/velk_client_error_code.pb.h"
#include "velk/share/proto/velk_common_message.pb.h"
#include "velk/share/proto/velk_server_error_code.pb.h"
#include "velk/share/proto/velk_service_error_code.pb.h"

namespace velk {

namespace {

// One type of each file names the file; asking for its descriptor makes the
// pool build the file.
constexpr SchemaFile kSchemaFiles[] = {
    {"sdk/modules/velk_protocol/velk_cache_data_message.proto",
     [] { return velk_cache_data::VelkFriendsInfo::descriptor()->file(); }},
    {"sdk/modules/velk_protocol/velk_client_common_message.proto",
     [] { return velk_common_protocol::EnumLimit_descriptor()->file(); }},
    {"sdk/modules/velk_protocol/velk_game_message.proto",
     [] { return velk_game_protocol::VelkCommands_descriptor()->file(); }},
    {"sdk/modules/velk_protocol/velk_offline_mode_storage_message.proto",
     [] {
       // Any message or enum defined in the same .proto would lead to the same file descriptor, so
       // the type picked here has no meaning of its own. It must come from the file named in the
       // row's path, though: nothing in the table compares the two, and a type from another schema
       // would compile and quietly return the wrong file.
       return velk_offline_mode::SingleAchievementMeta::descriptor()->file();
     }},
    {"sdk/modules/velk_protocol/velk_serialized_assets_message.proto",
     [] {
       // The row stores a function, not its result. The table is constexpr, while a descriptor
       // exists only at run time, so the lookup has to wait until a caller runs the lambda. The
       // first call makes the pool build this file along with the files it imports; later calls
       // return the same pointer. The pool owns that descriptor, so a caller must not delete it.
       return velk_serialized_assets::VelkAssetInfoMessage::descriptor()
           ->file();
     }},
    // The overlay and game-streaming schemas: carried for the platform's
    // other components in the game process, used by no module.
    {"sdk/modules/velk_protocol/velk_cross_message.proto",
     [] {
       // With no module using this schema, naming the type here is what gives the linker a
       // reference to its generated code. When that code sits in a static library, an object file
       // that nothing refers to is left out, and its load-time registration goes with it. A search
       // of the pool for this file by name would then find nothing, with no error at build time.
       return velk_cross_protocol::VelkCrossMessage::descriptor()->file();
     }},
    {"sdk/modules/velk_protocol/velk_game_streaming_message.proto",
     [] {
       // A message offers descriptor() as a static member, as here, while an enum has a free
       // function made of its name plus "_descriptor". Both results have file(), so a schema can
       // be represented by either kind. For a new row, take the enum's name exactly as generated:
       // TEMPID_TYPES_ ends in an underscore itself, which is why its row calls
       // TEMPID_TYPES__descriptor with two.
       return velk_game_streaming_protocol::VelkGameStreamingMessage::
           descriptor()
               ->file();
     }},
    // Backend files that only their users kept in the library (achievement,
    // room, user space) or that nothing kept in (NAT channel, NAT online).
    {"velk/share/proto/cs/achievement_message.proto",
     [] { return AchievementMeta::descriptor()->file(); }},
    {"velk/share/proto/cs/room_message.proto",
     [] { return LeaveRoomReason_descriptor()->file(); }},
    {"velk/share/proto/cs/user_space_message.proto",
     [] { return SpaceWorkItem::descriptor()->file(); }},
    {"velk/share/proto/cs/nat_channel_message.proto",
     [] { return RoomRelayRequest::descriptor()->file(); }},
    {"velk/share/proto/cs/nat_online_message.proto",
     [] { return NatUserKey::descriptor()->file(); }},
    {"velk/share/proto/cs/appstore_message.proto",
     [] { return EnumPlayGameTerminalType_descriptor()->file(); }},
    {"velk/share/proto/cs/assets_message.proto",
     [] { return EnumAssetState_descriptor()->file(); }},
    {"velk/share/proto/cs/velk_id_message.proto",
     [] { return TEMPID_TYPES__descriptor()->file(); }},
    {"velk/share/proto/cs/tickets_message.proto",
     [] { return QueryKeyRequest::descriptor()->file(); }},
    {"velk/share/proto/cs/session_keeper_message.proto",
     [] { return EnumSessionTicketScene_descriptor()->file(); }},
    {"velk/share/proto/cs/user_profile_message.proto",
     [] { return EnumOnLineState_descriptor()->file(); }},
    {"velk/share/proto/cs/online_message.proto",
     [] { return PlayGameCountingTime::descriptor()->file(); }},
    {"velk/share/proto/velk_client_error_code.proto",
     [] { return client::VelkClientErrorCode_descriptor()->file(); }},
    {"velk/share/proto/velk_common_message.proto",
     [] { return EnumAgentClientType_descriptor()->file(); }},
    {"velk/share/proto/velk_server_error_code.proto",
     [] { return VelkServerErrorCode_descriptor()->file(); }},
    {"velk/share/proto/velk_service_error_code.proto",
     [] { return VelkErrorCode_descriptor()->file(); }},
    {"velk/share/proto/cs/leaderboard_message.proto",
     [] { return LeaderboardMeta::descriptor()->file(); }},
    {"velk/share/proto/cs/storage_message.proto",
     [] { return ListRequest::descriptor()->file(); }},
    {"velk/share/proto/cs/simple_object_message.proto",
     [] { return SlotArcaSignature::descriptor()->file(); }},
    {"velk/share/proto/cs/anti_cheat_message.proto",
     [] { return EnumPlayerBannedStatus_descriptor()->file(); }},
    {"velk/share/proto/cs/public_service_message.proto",
     [] { return EnumCheckWordsResultType_descriptor()->file(); }},
    {"velk/share/proto/cs/gameserver_message.proto",
     [] { return EnumLogOnState_descriptor()->file(); }},
    // The logo and zone-directory files: nothing else names them, so this
    // row is what keeps them in the library.
    {"velk/share/proto/cs/gameserver_logo_message.proto",
     [] { return GameServerLogo::descriptor()->file(); }},
    {"velk/share/proto/cs/vdex_message.proto",
     [] { return OpenIdType_descriptor()->file(); }},
    {"velk/share/proto/cs/personal_gamedata_message.proto",
     [] { return EnumUicMsgResultFlag_descriptor()->file(); }},
    {"velk/share/proto/cs/friends_message.proto",
     [] { return GetCoPlayFriendRequest::descriptor()->file(); }},
    {"velk/share/proto/cs/gift_message.proto",
     [] { return EnumGiftActivityType_descriptor()->file(); }},
    {"velk/share/proto/cs/price_message.proto",
     [] { return EnumDiscountType_descriptor()->file(); }},
    {"velk/share/proto/cs/in_game_purchase_message.proto",
     [] { return EnumPlatformType_descriptor()->file(); }},
    {"velk/share/proto/cs/payment_message.proto",
     [] { return InGamePurchasePushOrderInfo::descriptor()->file(); }},
    {"velk/share/proto/cs/push_content_message.proto",
     [] { return EnumAntiCheatNotifyType_descriptor()->file(); }},
    {"velk/share/proto/cs/payment_log_message.proto",
     [] { return PayLimitsType_descriptor()->file(); }},
    {"velk/share/proto/cs/payment_refund_message.proto",
     [] { return internal::RefundState_descriptor()->file(); }},
    // The relay engine's schemas.
    {"codes/proto/relay_service_comm.proto",
     [] { return RelayUserKey::descriptor()->file(); }},
    {"codes/proto/relay_client_comm.proto",
     [] { return RelayClientMessage::descriptor()->file(); }},
    {"codes/proto/relay_service_code_cs.proto",
     [] { return RelaySvcErrCodeCS_descriptor()->file(); }},
    {"codes/proto/ping_svr_message.proto",
     [] { return PingPkg::descriptor()->file(); }},
    {"codes/proto/relay_service_comm_cs.proto",
     [] { return RelayProcItemCS::descriptor()->file(); }},
    {"codes/proto/cs/relay_cluster_message.proto",
     [] { return RelayClusterResponse::descriptor()->file(); }},
    {"codes/proto/cs/relay_svr_message.proto",
     [] { return RelayUserLoginReq::descriptor()->file(); }},
};

}  // namespace

// Gives other files their view of the table, which is private to this one. The count pointer is
// written without a check and must not be null. The returned array is static: it stays valid for
// the whole run and is not to be freed. Rows are grouped by origin, not sorted by path, so finding
// one means a scan from 0 to count - 1; no end marker follows the last. Walking the rows and
// reading their paths builds nothing; only calling a row's function does.
const SchemaFile* SchemaFiles(size_t* count) {
  *count = std::size(kSchemaFiles);
  // The array turns into a plain pointer here and loses its length, which is why the count travels
  // separately. std::size counts elements, not bytes, and is worked out at compile time: 7
  // protocol schemas, 33 under velk/share and 7 for the relay engine give 47. A new row raises it
  // with no other edit in this file.
  return kSchemaFiles;
}

// Runs none of the row functions, so it has no failure to report and can be called repeatedly at
// no cost. The result is the same number SchemaFiles stores in its count, 47 with the present
// rows; it tells how many files the table lists, not how many descriptors have been built. Looping
// over the rows here and calling each function would build all 47 files, with their imports, at
// the moment of the call, and lose the delay described below.
size_t RegisterSchemaFiles() {
  // The generated code hands each file's serialised descriptor to the
  // generated pool when the library loads, and the rows keep every file
  // linked in. Building the descriptors themselves waits for their first
  // use: a game that never logs or reflects a message never pays for it.
  return std::size(kSchemaFiles);
}

}  // namespace velk
