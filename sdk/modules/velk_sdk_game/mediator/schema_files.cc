// The schema table: see schema_files.h.
#include "sdk/modules/velk_sdk_game/mediator/schema_files.h"

#include <iterator>
#include <mutex>

#include "anti_cheat_message.pb.h"
#include "appstore_message.pb.h"
#include "assets_message.pb.h"
#include "friends_message.pb.h"
#include "gameserver_logo_message.pb.h"
#include "gameserver_message.pb.h"
#include "gift_message.pb.h"
#include "in_game_purchase_message.pb.h"
#include "leaderboard_message.pb.h"
#include "online_message.pb.h"
#include "payment_log_message.pb.h"
#include "payment_message.pb.h"
#include "payment_refund_message.pb.h"
#include "personal_gamedata_message.pb.h"
#include "ping_svr_message.pb.h"
#include "price_message.pb.h"
#include "public_service_message.pb.h"
#include "push_content_message.pb.h"
#include "relay_client_comm.pb.h"
#include "relay_cluster_message.pb.h"
#include "relay_service_code_cs.pb.h"
#include "relay_service_comm.pb.h"
#include "relay_service_comm_cs.pb.h"
#include "sdk/modules/velk_protocol/velk_cache_data_message.pb.h"
#include "sdk/modules/velk_protocol/velk_client_common_message.pb.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_protocol/velk_offline_mode_storage_message.pb.h"
#include "sdk/modules/velk_protocol/velk_serialized_assets_message.pb.h"
#include "session_keeper_message.pb.h"
#include "simple_object_message.pb.h"
#include "storage_message.pb.h"
#include "tickets_message.pb.h"
#include "user_profile_message.pb.h"
#include "vdex_message.pb.h"
#include "velk_client_error_code.pb.h"
#include "velk_common_message.pb.h"
#include "velk_id_message.pb.h"
#include "velk_server_error_code.pb.h"
#include "velk_service_error_code.pb.h"

namespace velk {

namespace {

using google::protobuf::FileDescriptor;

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
       return velk_offline_mode::SingleAchievementMeta::descriptor()->file();
     }},
    {"sdk/modules/velk_protocol/velk_serialized_assets_message.proto",
     [] {
       return velk_serialized_assets::VelkAssetInfoMessage::descriptor()
           ->file();
     }},
    {"appstore_message.proto",
     [] { return EnumPlayGameTerminalType_descriptor()->file(); }},
    {"assets_message.proto",
     [] { return EnumAssetState_descriptor()->file(); }},
    {"velk_id_message.proto",
     [] { return TEMPID_TYPES__descriptor()->file(); }},
    {"tickets_message.proto",
     [] { return QueryKeyRequest::descriptor()->file(); }},
    {"session_keeper_message.proto",
     [] { return EnumSessionTicketScene_descriptor()->file(); }},
    {"user_profile_message.proto",
     [] { return EnumOnLineState_descriptor()->file(); }},
    {"online_message.proto",
     [] { return PlayGameCountingTime::descriptor()->file(); }},
    {"velk_client_error_code.proto",
     [] { return client::VelkClientErrorCode_descriptor()->file(); }},
    {"velk_common_message.proto",
     [] { return EnumAgentClientType_descriptor()->file(); }},
    {"velk_server_error_code.proto",
     [] { return VelkServerErrorCode_descriptor()->file(); }},
    {"velk_service_error_code.proto",
     [] { return VelkErrorCode_descriptor()->file(); }},
    {"leaderboard_message.proto",
     [] { return LeaderboardMeta::descriptor()->file(); }},
    {"storage_message.proto", [] { return ListRequest::descriptor()->file(); }},
    {"simple_object_message.proto",
     [] { return SlotArcaSignature::descriptor()->file(); }},
    {"anti_cheat_message.proto",
     [] { return EnumPlayerBannedStatus_descriptor()->file(); }},
    {"public_service_message.proto",
     [] { return EnumCheckWordsResultType_descriptor()->file(); }},
    {"gameserver_message.proto",
     [] { return EnumLogOnState_descriptor()->file(); }},
    // The logo and zone-directory files: nothing else names them, so this
    // row is what keeps them in the library.
    {"gameserver_logo_message.proto",
     [] { return GameServerLogo::descriptor()->file(); }},
    {"vdex_message.proto", [] { return OpenIdType_descriptor()->file(); }},
    {"personal_gamedata_message.proto",
     [] { return EnumUicMsgResultFlag_descriptor()->file(); }},
    {"friends_message.proto",
     [] { return GetCoPlayFriendRequest::descriptor()->file(); }},
    {"gift_message.proto",
     [] { return EnumGiftActivityType_descriptor()->file(); }},
    {"price_message.proto",
     [] { return EnumDiscountType_descriptor()->file(); }},
    {"in_game_purchase_message.proto",
     [] { return EnumPlatformType_descriptor()->file(); }},
    {"payment_message.proto",
     [] { return InGamePurchasePushOrderInfo::descriptor()->file(); }},
    {"push_content_message.proto",
     [] { return EnumAntiCheatNotifyType_descriptor()->file(); }},
    {"payment_log_message.proto",
     [] { return PayLimitsType_descriptor()->file(); }},
    {"payment_refund_message.proto",
     [] { return internal::RefundState_descriptor()->file(); }},
    // The relay engine's schemas.
    {"relay_service_comm.proto",
     [] { return RelayUserKey::descriptor()->file(); }},
    {"relay_client_comm.proto",
     [] { return RelayClientMessage::descriptor()->file(); }},
    {"relay_service_code_cs.proto",
     [] { return RelaySvcErrCodeCS_descriptor()->file(); }},
    {"ping_svr_message.proto", [] { return PingPkg::descriptor()->file(); }},
    {"relay_service_comm_cs.proto",
     [] { return RelayProcItemCS::descriptor()->file(); }},
    {"relay_cluster_message.proto",
     [] { return RelayClusterResponse::descriptor()->file(); }},
};

}  // namespace

const SchemaFile* SchemaFiles(size_t* count) {
  *count = std::size(kSchemaFiles);
  return kSchemaFiles;
}

size_t RegisterSchemaFiles() {
  static std::once_flag once;
  static size_t registered = 0;
  std::call_once(once, [] {
    for (const SchemaFile& file : kSchemaFiles) {
      if (file.descriptor() != nullptr) ++registered;
    }
  });
  return registered;
}

}  // namespace velk
