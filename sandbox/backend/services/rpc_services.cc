/*
 * Maps the full name of a remote method to the function that serves it. The table is a
 * compile-time constant of name and function pointer pairs, and the lookup walks it from the top
 * until a name is equal to the one asked for. The lookup only finds the handler; whoever asked
 * calls it with the backend's state and the decoded call. A name without a row gives null, so a
 * caller must test the pointer before it calls through it. Nothing here changes at run time, so
 * lookups need neither a lock nor any setup call first.
 */
#include "sandbox/backend/services/rpc_services.h"

namespace velk::sandbox {
namespace {

// Ties one method name to its handler. Both members are plain views or pointers, which lets the
// whole table be constexpr: it is ready before any dynamic initialisation runs, and a row costs no
// allocation.
struct RpcMethod {
  // Holds service and method joined by a dot, as in "RoomServer.JoinRoom". The view owns no
  // characters, so a row has to be built from a string literal or other storage that lives as long
  // as the program.
  std::string_view name;
  // Points at a function declared in rpc_services.h. The function's own name plays no part in the
  // lookup: "LeaderboardService.AttachLeaderboardUGC" leads to LeaderboardAttachUgc, so a handler
  // can be renamed without changing what callers send.
  RpcHandler handler;
};

// A new service adds its handler file and its rows here.
constexpr RpcMethod kRpcMethods[] = {
    {"AchievementServer.GetGlobalAchievedNumber",
     AchievementGetGlobalAchievedNumber},
    {"AchievementServer.GetPlayerNumber", AchievementGetPlayerNumber},
    {"AchievementServer.GetGlobalStats", AchievementGetGlobalStats},
    {"AchievementServer.GetStats", AchievementGetStats},
    {"AchievementServer.ResetStats", AchievementResetStats},
    {"AchievementServer.StoreStats", AchievementStoreStats},
    {"AntiCheatServer.QueryPlayerIsBanned", AntiCheatQueryPlayerIsBanned},
    {"AppStoreServer.QueryUserGame", AppStoreQueryUserGame},
    {"AssetsServer.CompleteConsumeAsset", AssetsCompleteConsume},
    {"AssetsServer.DirectConsumeAssets", AssetsDirectConsume},
    {"AssetsServer.ExchangeAssets", AssetsExchange},
    {"AssetsServer.MergeAsset", AssetsMerge},
    {"AssetsServer.QueryAllAssets", AssetsQueryAll},
    {"AssetsServer.SplitAsset", AssetsSplit},
    {"AssetsServer.StartConsumeAsset", AssetsStartConsume},
    {"AssetsServer.UpdateAssetsProperty", AssetsUpdateProperty},
    {"AssetsServer.UpdateConsumeProgress", AssetsUpdateConsumeProgress},
    {"ChannelRelayServer.GetChannelRelay", ChannelRelayGetChannelRelay},
    {"ChannelRelayServer.GetClientConfig", ChannelRelayGetClientConfig},
    {"FriendsServer.GetCoPlayFriend", FriendsGetCoPlayFriend},
    {"FriendsServer.GetFriendCoplayGame", FriendsGetFriendCoplayGame},
    {"FriendsServer.GetFriendCoplayTime", FriendsGetFriendCoplayTime},
    {"FriendsServer.ReportCoPlayerList", FriendsReportCoPlayerList},
    {"GameServerServer.LogOnAnonymous", GameServerLogOnAnonymous},
    {"GameServerServer.LogOnHeartbeat", GameServerLogOnHeartbeat},
    {"GameServerServer.RenewAnonymousCredential",
     GameServerRenewAnonymousCredential},
    {"InGamePurchaseServer.FinishPurchase", InGamePurchaseFinishPurchase},
    {"InGamePurchaseServer.PurchaseProducts", InGamePurchasePurchaseProducts},
    {"InGamePurchaseServer.QueryAndDeliver", InGamePurchaseQueryAndDeliver},
    {"InGamePurchaseServer.QueryProductList", InGamePurchaseQueryProductList},
    {"LeaderboardService.AttachLeaderboardUGC", LeaderboardAttachUgc},
    {"LeaderboardService.CreateLeaderboard", LeaderboardCreate},
    {"LeaderboardService.DownloadLeaderboard", LeaderboardDownload},
    {"LeaderboardService.FindLeaderboard", LeaderboardFind},
    {"LeaderboardService.UploadLeaderboard", LeaderboardUpload},
    {"OnlineServer.Heartbeat", OnlineHeartbeat},
    {"PersonalGamedataServer.ClearGameServerDatas",
     PersonalGamedataClearGameServerDatas},
    {"PersonalGamedataServer.GetGameServerAllDatas",
     PersonalGamedataGetGameServerAllDatas},
    {"PersonalGamedataServer.GetGameServerDatas",
     PersonalGamedataGetGameServerDatas},
    {"PersonalGamedataServer.SetGameServerDatas",
     PersonalGamedataSetGameServerDatas},
    {"RoomServer.CreateRoom", RoomCreateRoom},
    {"RoomServer.GetRoomAllData", RoomGetRoomAllData},
    {"RoomServer.GetRoomMembers", RoomGetRoomMembers},
    {"RoomServer.GetUserRoomList", RoomGetUserRoomList},
    {"RoomServer.JoinRoom", RoomJoinRoom},
    {"RoomServer.KickMember", RoomKickMember},
    {"RoomServer.LeaveRoom", RoomLeaveRoom},
    {"RoomServer.SetRoomGameServer", RoomSetRoomGameServer},
    {"RoomServer.SetRoomJoinable", RoomSetRoomJoinable},
    {"RoomServer.SetRoomOwner", RoomSetRoomOwner},
    {"RoomServer.SetRoomData", RoomSetRoomData},
    {"RoomServer.BatchSetRoomData", RoomBatchSetRoomData},
    {"RoomServer.BatchGetRoomData", RoomBatchGetRoomData},
    {"RoomServer.BatchDelRoomData", RoomBatchDelRoomData},
    {"RoomServer.SetRoomMemberData", RoomSetRoomMemberData},
    {"RoomServer.BatchSetRoomMemberData", RoomBatchSetRoomMemberData},
    {"RoomServer.BatchGetRoomMemberData", RoomBatchGetRoomMemberData},
    {"RoomServer.QueryRoomList", RoomQueryRoomList},
    {"RoomServer.QueryZoneList", RoomQueryZoneList},
    {"SessionKeeperServer.BeginAuthSession", SessionKeeperBeginAuthSession},
    {"SessionKeeperServer.CancelAuthTicket", SessionKeeperCancelAuthTicket},
    {"SessionKeeperServer.EndAuthSession", SessionKeeperEndAuthSession},
    {"SessionKeeperServer.GetAuthSessionTicket",
     SessionKeeperGetAuthSessionTicket},
    {"UserProfileServer.GetBatchUserProfile", UserProfileGetBatchUserProfile},
    {"UserProfileServer.GetIPCountryInfo", UserProfileGetIpCountryInfo},
    {"UserProfileServer.QueryUserFriendList", UserProfileQueryUserFriendList},
    {"UserSpaceServer.BatchSubscribe", UserSpaceBatchSubscribe},
    {"UserSpaceServer.BatchUnsubscribe", UserSpaceBatchUnsubscribe},
    {"UserSpaceServer.DeleteSpaceWork", UserSpaceDeleteSpaceWork},
    {"UserSpaceServer.Favorite", UserSpaceFavorite},
    {"UserSpaceServer.GetScoreStats", UserSpaceGetScoreStats},
    {"UserSpaceServer.QueryFavorited", UserSpaceQueryFavorited},
    {"UserSpaceServer.QueryInCheckItems", UserSpaceQueryInCheckItems},
    {"UserSpaceServer.QueryInCheckStatus", UserSpaceQueryInCheckStatus},
    {"UserSpaceServer.QueryItems", UserSpaceQueryItems},
    {"UserSpaceServer.QueryScore", UserSpaceQueryScore},
    {"UserSpaceServer.QuerySpaceWork", UserSpaceQuerySpaceWork},
    {"UserSpaceServer.QuerySpaceWorkByFuzzy", UserSpaceQuerySpaceWorkByFuzzy},
    {"UserSpaceServer.QuerySubscribed", UserSpaceQuerySubscribed},
    {"UserSpaceServer.Score", UserSpaceScore},
    {"UserSpaceServer.UnFavorite", UserSpaceUnFavorite},
    {"VelkIDServer.GetXkqid", VelkIdGetXkqid},
    {"VelkIDServer.QueryVelkid", VelkIdQueryVelkid},
    // The object store's signatures (user_space_service.cc,
    // simple_object_service.cc).
    {"UserSpaceServer.BatchGetTicket", UserSpaceBatchGetTicket},
    {"SimpleObjectService.FetchArcaReadSignature",
     SimpleObjectFetchArcaReadSignature},
    // Payment, its log, gifts and the cart price (payment_service.cc,
    // payment_log_service.cc, gift_service.cc, price_service.cc).
    {"PaymentServer.BuyGoods", PaymentBuyGoods},
    {"PaymentServer.BuyGoodsList", PaymentBuyGoodsList},
    {"PaymentServer.BuyShoppingCart", PaymentBuyShoppingCart},
    {"PaymentServer.CancelShoppingCartOrder", PaymentCancelShoppingCartOrder},
    {"PaymentLogServer.QueryPaymentState", PaymentLogQueryPaymentState},
    {"GiftServer.QueryUserGift", GiftQueryUserGift},
    {"PriceServer.GetShoppingCartPrice", PriceGetShoppingCartPrice},
    // "PriceServer" (price_service.cc).
    {"PriceServer.GetProductPrice", PriceGetProductPrice},
};

}  // namespace

// Compares the complete string, including the service prefix and upper and lower case.
// "RoomServer.JoinRoom" finds RoomJoinRoom, while "JoinRoom" or "roomserver.JoinRoom" finds
// nothing. The argument is only read during the call and is not kept.
RpcHandler FindRpcHandler(std::string_view method) {
  // Rows are grouped by service but are not in strict alphabetical order:
  // "RoomServer.SetRoomOwner" stands before "RoomServer.SetRoomData". A binary search would
  // therefore miss rows unless the table were sorted first.
  for (const RpcMethod& row : kRpcMethods) {
    // The first equal name wins, so a second row with the same name would never be reached. The
    // pointer stays valid for the life of the program, since it names an ordinary function.
    if (row.name == method) return row.handler;
  }
  // An unknown method is an ordinary outcome here, reported by null and not by an exception; an
  // empty name ends here too, since no row has one.
  return nullptr;
}

}  // namespace velk::sandbox
