// velk_failing_backend_game: a game on the public headers that calls the
// backend's asynchronous operations one by one, a scripted game
// (sandbox/platform_client/scripted_game.h). Its calls:
//   call    name (an operation of kOperations)
//   tally   writes how many events each operation received
// A call writes {"call": name, "answer": r}; an answer of 0 then waits up to
// 20 s for the operation's event carrying its name as user data and writes
// {"answered": name, "event": id, "result": code} or {"unanswered": name}.
#include <json/json.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sandbox/platform_client/scripted_game.h"
#include "sdk/public/velk_achievement.h"
#include "sdk/public/velk_apps.h"
#include "sdk/public/velk_assets.h"
#include "sdk/public/velk_friends.h"
#include "sdk/public/velk_game.h"
#include "sdk/public/velk_game_server.h"
#include "sdk/public/velk_in_game_purchase.h"
#include "sdk/public/velk_leaderboard.h"
#include "sdk/public/velk_player.h"
#include "sdk/public/velk_room.h"
#include "sdk/public/velk_sdk.h"
#include "sdk/public/velk_statistic.h"
#include "sdk/public/velk_storage.h"
#include "sdk/public/velk_user_space.h"
#include "sdk/public/velk_users.h"
#include "sdk/public/velk_zone.h"

namespace {

using velk::VelkResult;
using velk::VelkString;
using velk::sandbox::EmitLine;

constexpr int kAnswerWaitMs = 20000;
constexpr uint64_t kSomeUser = (1ull << 56) + 77;
constexpr uint64_t kSomeServer = 4242;
constexpr uint64_t kSomeWork = 5151;

// Objects the calls open live to the end of the calls; they go back to the
// library before its VelkFinalize.
std::vector<velk::IVelkComponent*>& Kept() {
  static std::vector<velk::IVelkComponent*> kept;
  return kept;
}

struct ReleaseKept {
  ~ReleaseKept() {
    for (velk::IVelkComponent* object : Kept()) object->Release();
    Kept().clear();
  }
};

template <typename T>
T* Keep(T* object) {
  if (object != nullptr) Kept().push_back(object);
  return object;
}

velk::VelkArray<velk::VelkID> SomeUsers() {
  velk::VelkArray<velk::VelkID> ids;
  ids.push_back(velk::VelkID(kSomeUser));
  return ids;
}

velk::VelkArray<velk::SpaceWorkID> SomeWorks() {
  velk::VelkArray<velk::SpaceWorkID> ids;
  ids.push_back(velk::SpaceWorkID(kSomeWork));
  return ids;
}

struct Operation {
  int32_t event;
  std::function<VelkResult(const VelkString& user_data)> call;
};

velk::IVelkFactory* F() { return VelkFactory(); }

// Each operation with the event that answers it; the user data is the
// operation's name.
const std::map<std::string, Operation>& Operations() {
  using namespace velk;  // NOLINT: the table reads better without prefixes
  static const std::map<std::string, Operation> kOperations = {
      {"update_friends",
       {kVelkEventFriendsFriendsListChanged,
        [](const VelkString& u) {
          return F()->VelkFriends()->AsyncUpdateFriendsData(u);
        }}},
      {"friend_metadata",
       {kVelkEventFriendsGetMetadataResult,
        [](const VelkString& u) {
          VelkArray<VelkString> keys;
          keys.push_back(VelkString("k"));
          return F()->VelkFriends()->AsyncGetFriendMetadata(VelkID(kSomeUser),
                                                            keys, u);
        }}},
      {"set_my_metadata",
       {kVelkEventFriendsSetMetadataResult,
        [](const VelkString& u) {
          VelkArray<VelkKeyValue> pairs;
          pairs.push_back(VelkKeyValue{VelkString("k"), VelkString("v")});
          return F()->VelkFriends()->AsyncSetMyMetadata(pairs, u);
        }}},
      {"clear_my_metadata",
       {kVelkEventFriendsClearMetadataResult,
        [](const VelkString& u) {
          return F()->VelkFriends()->AsyncClearAllMyMetadata(u);
        }}},
      {"invite_line",
       {kVelkEventFriendsGetInviteCommandLine,
        [](const VelkString& u) {
          return F()->VelkFriends()->AsyncGetInviteCommandLine(
              VelkID(kSomeUser), u);
        }}},
      {"report_played_with",
       {kVelkEventFriendsReportPlayedWithUserListResult,
        [](const VelkString& u) {
          VelkArray<VelkUserPlayedWith> players;
          VelkUserPlayedWith one;
          one.velk_id = VelkID(kSomeUser);
          one.user_rich_content = VelkString("x");
          players.push_back(one);
          return F()->VelkFriends()->AsyncReportPlayedWithUserList(players, u);
        }}},
      {"friend_played_games",
       {kVelkEventFriendsGetFriendPlayedGamesResult,
        [](const VelkString& u) {
          return F()->VelkFriends()->AsyncQueryFriendPlayedGamesInfo(
              VelkID(kSomeUser), u);
        }}},
      {"coplay_list",
       {kVelkEventFriendsQueryPlayedWithFriendsListResult,
        [](const VelkString& u) {
          return F()->VelkFriends()->AsyncQueryPlayedWithFriendsList(u);
        }}},
      {"coplay_time",
       {kVelkEventFriendsQueryPlayedWithFriendsTimeResult,
        [](const VelkString& u) {
          return F()->VelkFriends()->AsyncQueryPlayedWithFriendsTime(
              SomeUsers(), u);
        }}},
      {"coplay_games",
       {kVelkEventFriendsQueryPlayedWithFriendsGamesResult,
        [](const VelkString& u) {
          return F()->VelkFriends()->AsyncQueryPlayedWithFriendsGames(
              SomeUsers(), u);
        }}},
      {"users_info",
       {kVelkEventUsersGetUsersInfo,
        [](const VelkString& u) {
          return F()->VelkUsersHelper()->AsyncGetUsersInfo(SomeUsers(), u);
        }}},
      {"invite_detail",
       {kVelkEventUsersGetInviteDetailResult,
        [](const VelkString& u) {
          return F()->VelkUsersHelper()->AsyncGetInviteDetail(
              F()->VelkPlayer()->GetVelkID(), kVelkUsersInviteTypeGame, u);
        }}},
      {"cancel_invite",
       {kVelkEventUsersCancelInviteResult,
        [](const VelkString& u) {
          return F()->VelkUsersHelper()->AsyncCancelInvite(
              kVelkUsersInviteTypeRoom, u);
        }}},
      {"player_achievements",
       {kVelkEventAchievementPlayerAchievementReceived,
        [](const VelkString& u) {
          auto* a = Keep(
              F()->VelkAchievementHelper()->CreatePlayerAchievement(VelkID()));
          return a != nullptr ? a->AsyncRequestAchievement(u) : kFailure;
        }}},
      {"global_achievements",
       {kVelkEventAchievementGlobalAchievementReceived,
        [](const VelkString& u) {
          auto* a = Keep(F()->VelkAchievementHelper()->GetGlobalAchievement());
          return a != nullptr ? a->AsyncRequestAchievement(u) : kFailure;
        }}},
      {"player_stats",
       {kVelkEventStatsPlayerStatsReceived,
        [](const VelkString& u) {
          auto* s = Keep(F()->VelkStatisticHelper()->CreatePlayerStats(
              F()->VelkPlayer()->GetVelkID()));
          return s != nullptr ? s->AsyncRequestStats(u) : kFailure;
        }}},
      {"global_stats",
       {kVelkEventStatsGlobalStatsReceived,
        [](const VelkString& u) {
          auto* s = Keep(F()->VelkStatisticHelper()->GetGlobalStats());
          return s != nullptr ? s->AsyncRequestGlobalStats(u) : kFailure;
        }}},
      {"number_of_players",
       {kVelkEventStatsNumOfPlayerReceived,
        [](const VelkString& u) {
          return F()->VelkStatisticHelper()->AsyncGetNumberOfPlayer(u);
        }}},
      {"find_leaderboard",
       {kVelkEventLeaderboardReceived,
        [](const VelkString& u) {
          auto* b =
              Keep(F()->VelkLeaderboardHelper()->OpenLeaderboard("board"));
          return b != nullptr ? b->AsyncGetLeaderboard(u) : kFailure;
        }}},
      {"create_leaderboard",
       {kVelkEventLeaderboardAsyncCreated,
        [](const VelkString& u) {
          VelkResult result = kFailure;
          Keep(F()->VelkLeaderboardHelper()->AsyncCreateLeaderboard(
              "new_board", 1, 1, u, &result));
          return result;
        }}},
      {"session_ticket",
       {kVelkEventSessionTicketGetSessionTicket,
        [](const VelkString& u) {
          return F()->VelkPlayer()->AsyncAcquireSessionTicket(u);
        }}},
      {"banned_status",
       {kVelkEventQueryPlayerBannedStatus,
        [](const VelkString& u) {
          return F()->VelkPlayer()->AsyncQueryPlayerBannedStatus(u);
        }}},
      {"authenticate_url",
       {kVelkEventPlayerGetAuthenticateURL,
        [](const VelkString& u) {
          return F()->VelkPlayer()->AsyncGetAuthenticateURL(
              "https://web.velk.test/page", u);
        }}},
      {"all_assets",
       {kVelkEventAssetsRequestAllAssetsFinished,
        [](const VelkString& u) {
          auto* assets = Keep(F()->VelkAssetsHelper()->OpenAssets());
          return assets != nullptr ? assets->AsyncRequestAllAssets(u)
                                   : kFailure;
        }}},
      {"all_products",
       {kVelkEventInGamePurchaseAllProductsInfoReceived,
        [](const VelkString& u) {
          return F()->VelkInGamePurchase()->AsyncRequestAllProducts(u);
        }}},
      {"zone_list",
       {kVelkEventRoomZoneListResult,
        [](const VelkString& u) {
          return F()->VelkZoneHelper()->AsyncGetZoneList(u);
        }}},
      {"user_room_list",
       {kVelkEventRoomGetUserRoomListResult,
        [](const VelkString& u) {
          return F()->VelkRoomHelper()->AsyncGetUserRoomList(u);
        }}},
      {"create_room",
       {kVelkEventRoomCreated,
        [](const VelkString& u) {
          IVelkRoom* room = Keep(F()->VelkRoomHelper()->AsyncCreateRoom(
              RoomOptions(1), "room", u));
          return room != nullptr ? kSuccess : kFailure;
        }}},
      {"server_list",
       {kVelkEventGameServerListResult,
        [](const VelkString& u) {
          return F()->VelkGameServerHelper()->AsyncGetGameServerList(
              0, 10, VelkArray<GameServerListFilter>(),
              VelkArray<GameServerListSorter>(), u);
        }}},
      {"favorite_servers",
       {kVelkEventGameServerFavoriteGameServers,
        [](const VelkString& u) {
          return F()->VelkGameServerHelper()->AsyncGetFavoriteGameServers(u);
        }}},
      {"wish_play_state",
       {kVelkEventAppQuerySubscribeWishPlayStateResult,
        [](const VelkString& u) {
          return F()->VelkGame()->AsyncQuerySubscribeWishPlayState(u);
        }}},
      {"subscribed_works",
       {kVelkEventUserSpaceGetMySubscribedWorksResult,
        [](const VelkString& u) {
          return F()->VelkUserSpaceHelper()->AsyncGetMySubscribedWorks(
              0, 10, kVelkSpaceWorkTypeMod, VelkQueryWorkFileOptions(), u);
        }}},
      {"purchasable_products",
       {kVelkEventInGamePurchaseAllPurchasableProductsInfoReceived,
        [](const VelkString& u) {
          return F()->VelkInGamePurchase()->AsyncRequestAllPurchasableProducts(
              u);
        }}},
      {"rooms_in_zone",
       {kVelkEventRoomListResult,
        [](const VelkString& u) {
          return F()->VelkZoneHelper()->AsyncGetRoomListInZone(
              VelkID(1), 0, 10, VelkArray<RoomInfoListSorter>(),
              VelkArray<RoomInfoListFilter>(), u);
        }}},
      {"server_players",
       {kVelkEventGameServerPlayerListResult,
        [](const VelkString& u) {
          return F()->VelkGameServerHelper()->AsyncGetGameServerPlayerList(
              VelkID(kSomeServer), u);
        }}},
      {"query_works",
       {kVelkEventUserSpaceQuerySpaceWorksResult,
        [](const VelkString& u) {
          return F()->VelkUserSpaceHelper()->AsyncQuerySpaceWorks(
              VelkSpaceWorkFilter(), 0, 10, kVelkSpaceWorkOrderByLastUpdateTime,
              VelkQueryWorkFileOptions(), u);
        }}},
      {"search_works",
       {kVelkEventUserSpaceSearchSpaceWorkResult,
        [](const VelkString& u) {
          VelkSpaceWorkSearchFilter filter;
          filter.search_text = VelkString("x");
          VelkArray<EnumVelkSpaceWorkType> types;
          types.push_back(kVelkSpaceWorkTypeMod);
          return F()->VelkUserSpaceHelper()->AsyncSearchSpaceWork(
              filter, VelkQueryWorkFileOptions(), types, 0, 10, u);
        }}},
      {"favorite_works",
       {kVelkEventUserSpaceGetMyFavoritesWorksResult,
        [](const VelkString& u) {
          return F()->VelkUserSpaceHelper()->AsyncGetMyFavoritesWorks(
              0, 10, kVelkSpaceWorkTypeMod, VelkQueryWorkFileOptions(), u);
        }}},
      {"subscribe_works",
       {kVelkEventUserSpaceSubscribeResult,
        [](const VelkString& u) {
          return F()->VelkUserSpaceHelper()->AsyncSubscribeSpaceWorks(
              SomeWorks(), true, u);
        }}},
      {"modify_favorites",
       {kVelkEventUserSpaceModifyFavoritesWorksResult,
        [](const VelkString& u) {
          return F()->VelkUserSpaceHelper()->AsyncModifyFavoritesWorks(
              SomeWorks(), kVelkModifyFavoritesSpaceWorkTypeAdd, u);
        }}},
      {"vote_work",
       {kVelkEventUserSpaceVoteSpaceWorkResult,
        [](const VelkString& u) {
          return F()->VelkUserSpaceHelper()->AsyncVoteSpaceWork(
              SpaceWorkID(kSomeWork), kVelkSpaceWorkVoteValueScore5, u);
        }}},
      {"remove_work",
       {kVelkEventUserSpaceRemoveSpaceWorkResult,
        [](const VelkString& u) {
          return F()->VelkUserSpaceHelper()->AsyncRemoveSpaceWork(
              SpaceWorkID(kSomeWork), u);
        }}},
      // Arguments the contracts refuse before anything is sent.
      {"bad_friend_metadata",
       {kVelkEventFriendsGetMetadataResult,
        [](const VelkString& u) {
          VelkArray<VelkString> keys;
          keys.push_back(VelkString("k"));
          return F()->VelkFriends()->AsyncGetFriendMetadata(VelkID(), keys, u);
        }}},
      {"bad_set_my_metadata",
       {kVelkEventFriendsSetMetadataResult,
        [](const VelkString& u) {
          return F()->VelkFriends()->AsyncSetMyMetadata(
              VelkArray<VelkKeyValue>(), u);
        }}},
      {"bad_invite_line",
       {kVelkEventFriendsGetInviteCommandLine,
        [](const VelkString& u) {
          return F()->VelkFriends()->AsyncGetInviteCommandLine(VelkID(), u);
        }}},
      {"bad_report_played_with",
       {kVelkEventFriendsReportPlayedWithUserListResult,
        [](const VelkString& u) {
          return F()->VelkFriends()->AsyncReportPlayedWithUserList(
              VelkArray<VelkUserPlayedWith>(), u);
        }}},
      {"bad_friend_played_games",
       {kVelkEventFriendsGetFriendPlayedGamesResult,
        [](const VelkString& u) {
          return F()->VelkFriends()->AsyncQueryFriendPlayedGamesInfo(VelkID(),
                                                                     u);
        }}},
      {"bad_coplay_time",
       {kVelkEventFriendsQueryPlayedWithFriendsTimeResult,
        [](const VelkString& u) {
          return F()->VelkFriends()->AsyncQueryPlayedWithFriendsTime(
              VelkArray<VelkID>(), u);
        }}},
      {"bad_users_info",
       {kVelkEventUsersGetUsersInfo,
        [](const VelkString& u) {
          return F()->VelkUsersHelper()->AsyncGetUsersInfo(VelkArray<VelkID>(),
                                                           u);
        }}},
      {"bad_authenticate_url",
       {kVelkEventPlayerGetAuthenticateURL,
        [](const VelkString& u) {
          return F()->VelkPlayer()->AsyncGetAuthenticateURL("", u);
        }}},
      {"bad_create_leaderboard",
       {kVelkEventLeaderboardAsyncCreated,
        [](const VelkString& u) {
          VelkResult result = kFailure;
          Keep(F()->VelkLeaderboardHelper()->AsyncCreateLeaderboard(
              "new_board", 3, 1, u, &result));
          return result;
        }}},
      {"bad_server_list",
       {kVelkEventGameServerListResult,
        [](const VelkString& u) {
          return F()->VelkGameServerHelper()->AsyncGetGameServerList(
              0, 0, VelkArray<GameServerListFilter>(),
              VelkArray<GameServerListSorter>(), u);
        }}},
      {"bad_server_players",
       {kVelkEventGameServerPlayerListResult,
        [](const VelkString& u) {
          return F()->VelkGameServerHelper()->AsyncGetGameServerPlayerList(
              VelkID(), u);
        }}},
      {"bad_rooms_in_zone",
       {kVelkEventRoomListResult,
        [](const VelkString& u) {
          return F()->VelkZoneHelper()->AsyncGetRoomListInZone(
              VelkID(1), 0, 2147483648u, VelkArray<RoomInfoListSorter>(),
              VelkArray<RoomInfoListFilter>(), u);
        }}},
      {"bad_modify_favorites",
       {kVelkEventUserSpaceModifyFavoritesWorksResult,
        [](const VelkString& u) {
          return F()->VelkUserSpaceHelper()->AsyncModifyFavoritesWorks(
              VelkArray<SpaceWorkID>(), kVelkModifyFavoritesSpaceWorkTypeAdd,
              u);
        }}},
  };
  return kOperations;
}

class FailingBackendEvents : public velk::sandbox::ScriptedEvents {
 public:
  int Of(int32_t id, const std::string& user_data) {
    return by_user_data_[{id, user_data}];
  }
  void OnVelkEvent(int32_t id, velk::EventBase* event) override {
    ++by_user_data_[{id, event->user_data.c_str()}];
    ScriptedEvents::OnVelkEvent(id, event);
  }

 protected:
  void Describe(int32_t, velk::EventBase*, Json::Value*) override {}

 private:
  std::map<std::pair<int32_t, std::string>, int> by_user_data_;
};

}  // namespace

int main(int argc, char** argv) {
  FailingBackendEvents events;
  std::vector<int32_t> ids;
  for (const auto& [name, op] : Operations()) ids.push_back(op.event);
  int status = velk::sandbox::RunScriptedGame(
      argc, argv, &events, ids, [&events]() -> velk::sandbox::CallPlayer {
        auto release = std::make_shared<ReleaseKept>();
        return [&events, release](const Json::Value& call) {
          const std::string op = call["op"].asString();
          if (op == "tally") {
            Json::Value line;
            for (const auto& [name, entry] : Operations()) {
              line["tally"][name] = events.Of(entry.event, name);
            }
            EmitLine(line);
            return true;
          }
          const std::string name = call["name"].asString();
          auto found = Operations().find(name);
          Json::Value line;
          line["call"] = name;
          if (op != "call" || found == Operations().end()) {
            line["unknown"] = true;
            EmitLine(line);
            return false;
          }
          const Operation& operation = found->second;
          const int before = events.Of(operation.event, name);
          const VelkResult answer = operation.call(VelkString(name.c_str()));
          line["answer"] = static_cast<int>(answer);
          EmitLine(line);
          if (answer != velk::kSuccess) return true;
          Json::Value outcome;
          for (int waited = 0; waited < kAnswerWaitMs;
               waited += velk::sandbox::kScriptedFrameMs) {
            VelkFireEvents();
            if (events.Of(operation.event, name) > before) {
              outcome["answered"] = name;
              outcome["event"] = operation.event;
              EmitLine(outcome);
              return true;
            }
            std::this_thread::sleep_for(
                std::chrono::milliseconds(velk::sandbox::kScriptedFrameMs));
          }
          outcome["unanswered"] = name;
          EmitLine(outcome);
          return true;
        };
      });
  return status;
}
