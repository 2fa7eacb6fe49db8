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
    {"AchievementServer.GetStats", AchievementGetStats},
    {"AppStoreServer.QueryUserGame", AppStoreQueryUserGame},
    {"ChannelRelayServer.GetChannelRelay", ChannelRelayGetChannelRelay},
    {"ChannelRelayServer.GetClientConfig", ChannelRelayGetClientConfig},
    {"OnlineServer.Heartbeat", OnlineHeartbeat},
    {"UserProfileServer.GetIPCountryInfo", UserProfileGetIpCountryInfo},
};

}  // namespace

RpcHandler FindRpcHandler(std::string_view method) {
  for (const RpcMethod& row : kRpcMethods) {
    if (row.name == method) return row.handler;
  }
  return nullptr;
}

}  // namespace velk::sandbox
