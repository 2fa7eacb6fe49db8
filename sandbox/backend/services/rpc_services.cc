#include "sandbox/backend/services/rpc_services.h"

namespace velk::sandbox {
namespace {

struct RpcMethod {
  std::string_view name;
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
    {"SessionKeeperServer.BeginAuthSession", SessionKeeperBeginAuthSession},
    {"SessionKeeperServer.CancelAuthTicket", SessionKeeperCancelAuthTicket},
    {"SessionKeeperServer.EndAuthSession", SessionKeeperEndAuthSession},
    {"SessionKeeperServer.GetAuthSessionTicket",
     SessionKeeperGetAuthSessionTicket},
    {"UserProfileServer.GetBatchUserProfile", UserProfileGetBatchUserProfile},
    {"UserProfileServer.GetIPCountryInfo", UserProfileGetIpCountryInfo},
    {"UserProfileServer.QueryUserFriendList", UserProfileQueryUserFriendList},
    {"VelkIDServer.GetXkqid", VelkIdGetXkqid},
    {"VelkIDServer.QueryVelkid", VelkIdQueryVelkid},
};

}  // namespace

RpcHandler FindRpcHandler(std::string_view method) {
  for (const RpcMethod& row : kRpcMethods) {
    if (row.name == method) return row.handler;
  }
  return nullptr;
}

}  // namespace velk::sandbox
