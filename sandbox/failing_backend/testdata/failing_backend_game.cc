// velk_failing_backend_game: a game on the public headers that calls the
// backend's asynchronous operations one by one, a scripted game
// (sandbox/platform_client/scripted_game.h). Its calls:
//   call    name (an operation of kOperations)
//   tally   writes how many events each operation received
// A call writes {"call": name, "answer": r, "event": id}; an answer of 0 then
// waits up to 20 s for the operation's event carrying its name as user data
// and writes {"answered": name, "event": id} or {"unanswered": name}. An
// operation no event answers has id 0; one that answers a bool or an object
// is written 0 for true or an object, 1 for false or null. The entry points'
// own operations (factory, prepare_again, ...) are for the phases before
// VelkInitialize and after VelkFinalize (scripted_game.h).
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
#include "sdk/public/velk_dlc.h"
#include "sdk/public/velk_friends.h"
#include "sdk/public/velk_game.h"
#include "sdk/public/velk_game_server.h"
#include "sdk/public/velk_in_game_purchase.h"
#include "sdk/public/velk_leaderboard.h"
#include "sdk/public/velk_network.h"
#include "sdk/public/velk_player.h"
#include "sdk/public/velk_room.h"
#include "sdk/public/velk_sdk.h"
#include "sdk/public/velk_statistic.h"
#include "sdk/public/velk_storage.h"
#include "sdk/public/velk_user_space.h"
#include "sdk/public/velk_users.h"
#include "sdk/public/velk_voice.h"
#include "sdk/public/velk_zone.h"

namespace {

using velk::VelkResult;
using velk::VelkString;
using velk::sandbox::EmitLine;

// Plays backend operations by name: a table pairs each name with a call and the id of the event
// that answers it, main registers those ids, and a scripted call looks its name up, runs the entry
// and writes the answer. The name travels as user data, so an arriving event can be matched to the
// operation that asked for it. After an answer of 0 the player pumps events until the count for
// that event and name grows or the wait runs out. Handles opened on the way are collected in one
// list shared by all operations and released when the player is destroyed.
constexpr int kAnswerWaitMs = 20000;
// Has the same high bit as the player's own id (1ull << 56) but the low part 77 instead of 701, so
// it names a user other than the player.
constexpr uint64_t kSomeUser = (1ull << 56) + 77;
constexpr uint64_t kSomeServer = 4242;
constexpr uint64_t kSomeWork = 5151;

// Objects the calls open live to the end of the calls; they go back to the
// library before its VelkFinalize.
std::vector<velk::IVelkComponent*>& Kept() {
  // Built on first use and shared by the whole process. The vector holds raw pointers and releases
  // nothing by itself; that is left to ReleaseKept.
  static std::vector<velk::IVelkComponent*> kept;
  return kept;
}

// Ties the kept handles to a lifetime: main puts one instance in the call player's closure, so the
// handles live as long as the player and are released with its last copy.
struct ReleaseKept {
  ~ReleaseKept() {
    // One Release for each entry, in the order the handles were opened. A pointer passed to Keep
    // twice is released twice.
    for (velk::IVelkComponent* object : Kept()) object->Release();
    // Emptying the list keeps a later ReleaseKept from releasing the same pointers again.
    Kept().clear();
  }
};

// Returns its argument so that it can wrap an opening call in place. Null passes through
// unrecorded, and callers test the returned pointer. T must convert to IVelkComponent*, the type
// through which the handle is released later.
template <typename T>
T* Keep(T* object) {
  if (object != nullptr) Kept().push_back(object);
  return object;
}

// A list of one valid user, for calls that take several. The refused counterparts, such as
// bad_coplay_time, pass an empty list instead.
velk::VelkArray<velk::VelkID> SomeUsers() {
  velk::VelkArray<velk::VelkID> ids;
  ids.push_back(velk::VelkID(kSomeUser));
  return ids;
}

// A list of one work id. bad_modify_favorites makes the same call as modify_favorites with an
// empty list in its place.
velk::VelkArray<velk::SpaceWorkID> SomeWorks() {
  velk::VelkArray<velk::SpaceWorkID> ids;
  ids.push_back(velk::SpaceWorkID(kSomeWork));
  return ids;
}

// One row of the table. `event` tells main whether to wait and what to wait for, and together with
// `event_unnamed` it decides under which key the arrivals are counted.
struct Operation {
  int32_t event;  // 0: no event answers it
  // Receives the operation's own name as user data. A call that has no user data to pass on leaves
  // the parameter unnamed, and main treats both kinds alike.
  std::function<VelkResult(const VelkString& user_data)> call;
  // The event carries no user data (the call takes none).
  bool event_unnamed = false;
};

// Asked for anew on each use and not cached, because the answer depends on the phase: the contract
// test expects a factory before VelkInitialize and none after VelkFinalize. The result is not
// tested here, so operations that go through F() belong to phases in which a factory exists.
velk::IVelkFactory* F() { return VelkFactory(); }

// Also takes pointers, which convert to bool: AsResult(F()) is 0 for a factory and 1 for null. The
// reason for a false is lost, so such operations can only be expected to answer 0 or 1.
VelkResult AsResult(bool done) {
  return done ? velk::kSuccess : velk::kFailure;
}

// The local id of the network calls: the player's own is 0 before
// VelkInitialize, which the calls would refuse as an id of 0.
const velk::VelkID kLocalPeer((1ull << 56) + 701);
// The same user as kSomeUser. The local peer above ends in 701, like the player the test signs in,
// so the two ends of a session differ.
const velk::VelkID kRemotePeer(kSomeUser);
// Not 0, because a message type of 0 is the argument bad_block_type expects to be refused.
constexpr uint32_t kMessageType = 7;

// `call` on a new handle, kept to the end, on a channel the player has not
// joined; 1 when there is no handle.
VelkResult OnSomeChannel(
    const std::function<VelkResult(velk::IVelkVoiceChannel*)>& call) {
  // The code of the opening itself is dropped; whether a handle came back decides. The operation's
  // answer is then the code of `call`, for example 20011 from voice_leave on a channel not joined.
  VelkResult ignored = velk::kFailure;
  // Each use opens a handle of its own, also when several voice operations run in one script, and
  // each is released at the end by ReleaseKept.
  velk::IVelkVoiceChannel* channel =
      Keep(F()->VelkVoiceHelper()->OpenVoiceChannel(
          velk::VelkVoiceChannelID(4343), "team", &ignored));
  // `call` has finished by the time this returns, so callers may capture their locals and the user
  // data by reference.
  return channel != nullptr ? call(channel) : velk::kFailure;
}

// A product id of 0 stands for an empty cart. Cart(31) holds one item and is expected to answer
// 8004 while no product list is loaded; Cart(0) holds none and is expected to answer 2.
velk::VelkArray<velk::VelkProductItem> Cart(uint32_t product_id) {
  velk::VelkArray<velk::VelkProductItem> cart;
  if (product_id != 0) cart.push_back(velk::VelkProductItem{product_id, 1});
  return cart;
}

// A cloud file the game created and closed.
velk::IVelkFile* ClosedFile() {
  // The handle is kept before it is closed, so closing ends the use of the file while the object
  // stays valid for the read or write that follows. Each call creates the same name again and gets
  // its own entry in the list.
  velk::IVelkFile* file =
      Keep(F()->VelkStorageHelper()->CreateFile("contract.sav"));
  if (file != nullptr) file->Close();
  return file;
}

// Each operation with the event that answers it; the user data is the
// operation's name.
const std::map<std::string, Operation>& Operations() {
  using namespace velk;  // NOLINT: the table reads better without prefixes
  // Built once, on the first call, and constant afterwards, so main can hold iterators and
  // references into it. The map is sorted by name, which makes the order of the rows here
  // irrelevant; the script sets the order of calls. If a name were listed twice, the first row
  // would win without any notice.
  static const std::map<std::string, Operation> kOperations = {
      {"update_friends",
       {kVelkEventFriendsFriendsListChanged,
        [](const VelkString& u) {
          // Depends on timing: close to start-up the test also accepts 10013 or 10014 here, and
          // the full run sleeps 5500 ms before playing it. A refusal like that ends the operation
          // without a wait.
          return F()->VelkFriends()->AsyncUpdateFriendsData(u);
        }}},
      {"friend_metadata",
       {kVelkEventFriendsGetMetadataResult,
        [](const VelkString& u) {
          // One key and a valid user. bad_friend_metadata keeps the key and replaces the user with
          // VelkID(), so its refusal can only come from the id.
          VelkArray<VelkString> keys;
          keys.push_back(VelkString("k"));
          return F()->VelkFriends()->AsyncGetFriendMetadata(VelkID(kSomeUser),
                                                            keys, u);
        }}},
      {"set_my_metadata",
       {kVelkEventFriendsSetMetadataResult,
        [](const VelkString& u) {
          // One pair is enough for the call to be accepted; bad_set_my_metadata sends an empty
          // array to get the refusal.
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
          // One complete record in the list, against the empty list of bad_report_played_with.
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
          // The player's own id is read at the moment of the call. It is 0 before VelkInitialize,
          // so this operation belongs in a script for the initialized library.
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
          // The handle is kept because the event arrives after this lambda has returned. A null
          // handle answers 1, which differs from the 5 or 8 a request can give.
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
          // Asks for the player by id, unlike player_achievements, which passes a default
          // VelkID().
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
          // Offline no board is handed out, so the answer is 1 from the null branch and not the 8
          // the other leaderboard call gives.
          auto* b =
              Keep(F()->VelkLeaderboardHelper()->OpenLeaderboard("board"));
          return b != nullptr ? b->AsyncGetLeaderboard(u) : kFailure;
        }}},
      {"create_leaderboard",
       {kVelkEventLeaderboardAsyncCreated,
        [](const VelkString& u) {
          // The code comes back through the last argument while the returned handle is merely
          // kept. Starting from failure means that a call which left `result` untouched could not
          // be taken for a success.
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
          // The call returns a room object and no code, so a refusal shows as null and is written
          // as 1 whatever its cause. With an object, main goes on to wait for the created event.
          IVelkRoom* room = Keep(F()->VelkRoomHelper()->AsyncCreateRoom(
              RoomOptions(1), "room", u));
          return room != nullptr ? kSuccess : kFailure;
        }}},
      {"server_list",
       {kVelkEventGameServerListResult,
        [](const VelkString& u) {
          // bad_server_list makes the same call with 0 in place of the 10, which is what it
          // expects to be refused.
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
          // Expected to answer 0 even offline, so in the offline run main waits for its event,
          // unlike for the space work calls that answer 8.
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
          // bad_rooms_in_zone differs from this in one argument, the 10, so the zone id and the
          // empty lists are not what it tests.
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
          // Both the text and the type list are filled in, so the call does not go out with an
          // empty search.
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
      // The entry points.
      {"factory", {0, [](const VelkString&) { return AsResult(F()); }}},
      {"prepare_again",
       {0,
        [](const VelkString&) {
          // A writable array, since argv takes char* and a string literal is const. The closing
          // nullptr follows the usual argv convention and is not counted in the 1 passed as argc.
          char name[] = "velk_failing_backend_game";
          char* argv[] = {name, nullptr};
          // Played after VelkFinalize, where the test expects false, written as 1: the library
          // does not start a second time.
          return AsResult(VelkPrepareEnvironment(7100, 1, argv));
        }}},
      {"initialize_again",
       {0, [](const VelkString&) { return AsResult(VelkInitialize()); }}},
      {"finalize_again",
       {0,
        [](const VelkString&) {
          // Returns nothing to check, so the 0 below says no more than that a repeated
          // VelkFinalize came back.
          VelkFinalize();
          return kSuccess;
        }}},
      // Network.
      {"accept_session",
       {0,
        [](const VelkString&) {
          return F()->VelkNetworkHelper()->AcceptSessionRequest(kLocalPeer,
                                                                kRemotePeer);
        }}},
      {"send_data",
       {0,
        [](const VelkString&) {
          // The length 2 covers the two letters without the terminating zero. bad_send_data keeps
          // every other argument and passes a null pointer.
          return F()->VelkNetworkHelper()->SendData(kLocalPeer, kRemotePeer,
                                                    "hi", 2, kMessageType);
        }}},
      {"send_reliable",
       {0,
        [](const VelkString&) {
          return F()->VelkNetworkHelper()->SendReliableData(
              kLocalPeer, kRemotePeer, "hi", 2, kMessageType);
        }}},
      {"data_ready",
       {0,
        [](const VelkString&) {
          // Both outputs are valid here, so an answer of 1 means that no package is ready or that
          // there is no network module. The values written to the outputs are not reported.
          VelkID local;
          uint32_t length = 0;
          return AsResult(
              F()->VelkNetworkHelper()->IsDataReady(&local, &length));
        }}},
      {"read_data",
       {0,
        [](const VelkString&) {
          // The buffer needs to live just for this call, because the read answers at once and has
          // no event. An empty queue is expected to give 15003, without the network module 2001.
          VelkID remote;
          char buffer[16];
          return F()->VelkNetworkHelper()->ReadData(
              kLocalPeer, &remote, buffer, sizeof buffer, kMessageType);
        }}},
      {"block_type",
       {0,
        [](const VelkString&) {
          return F()->VelkNetworkHelper()->BlockMessageType(kLocalPeer,
                                                            kMessageType);
        }}},
      {"unblock_type",
       {0,
        [](const VelkString&) {
          return F()->VelkNetworkHelper()->UnblockMessageType(kLocalPeer,
                                                              kMessageType);
        }}},
      {"close_session",
       {0,
        [](const VelkString&) {
          return F()->VelkNetworkHelper()->CloseSession(kLocalPeer,
                                                        kRemotePeer);
        }}},
      {"resolve_hostname",
       {0,
        [](const VelkString&) {
          // The addresses found are dropped; the code is all the operation reports.
          VelkArray<VelkString> ips;
          return F()->VelkNetworkHelper()->ResolveHostname("web.velk.test",
                                                           &ips);
        }}},
      {"session_state",
       {0,
        [](const VelkString&) {
          VelkNetworkSessionState state;
          return F()->VelkNetworkHelper()->GetSessionState(kRemotePeer, &state);
        }}},
      // Voice.
      {"create_voice_channel",
       {kVelkEventVoiceChannelCreateResult,
        [](const VelkString& u) {
          // Uses the same pattern as create_leaderboard: the code comes through `result`, the
          // handle is kept, and an event is awaited after a 0.
          VelkResult result = kFailure;
          Keep(F()->VelkVoiceHelper()->AsyncCreateVoiceChannel(
              CreateVoiceChannelOption(), "team", u, &result));
          return result;
        }}},
      {"open_voice_channel",
       {0,
        [](const VelkString&) {
          // Answered on the spot, hence event 0. It opens the same channel id as OnSomeChannel but
          // reports the code of the opening, which OnSomeChannel ignores.
          VelkResult result = kFailure;
          Keep(F()->VelkVoiceHelper()->OpenVoiceChannel(
              VelkVoiceChannelID(4343), "team", &result));
          return result;
        }}},
      {"voice_leave",
       {kVelkEventVoiceChannelLeaveResult,
        [](const VelkString& u) {
          // Capturing `u` by reference works because OnSomeChannel runs the lambda before it
          // returns.
          return OnSomeChannel([&](IVelkVoiceChannel* c) {
            return c->AsyncLeaveVoiceChannel(u);
          });
        }}},
      {"voice_users",
       {0,
        [](const VelkString&) {
          // Declared outside the lambda and valid, so the 20011 the test expects comes from the
          // channel not being joined and not from the argument.
          VelkArray<VelkID> users;
          return OnSomeChannel(
              [&](IVelkVoiceChannel* c) { return c->GetUsers(&users); });
        }}},
      {"voice_add_users",
       {kVelkEventVoiceChannelAddUsersResult,
        [](const VelkString& u) {
          return OnSomeChannel([&](IVelkVoiceChannel* c) {
            return c->AsyncAddUsers(SomeUsers(), u);
          });
        }}},
      {"voice_remove_users",
       {kVelkEventVoiceChannelRemoveUsersResult,
        [](const VelkString& u) {
          return OnSomeChannel([&](IVelkVoiceChannel* c) {
            return c->AsyncRemoveUsers(SomeUsers(), u);
          });
        }}},
      {"voice_close_channel",
       {0,
        [](const VelkString&) {
          return OnSomeChannel(
              [&](IVelkVoiceChannel* c) { return c->CloseChannel(); });
        }}},
      {"voice_self_speaking",
       {0,
        [](const VelkString&) {
          return OnSomeChannel(
              [&](IVelkVoiceChannel* c) { return c->SetSelfSpeaking(true); });
        }}},
      {"voice_set_speaking_state",
       {kVelkEventVoiceChannelUsersSpeakingStateChangedEvent,
        [](const VelkString& u) {
          // Holds one user's state, so the call is refused for the channel and not for an empty
          // list.
          VelkArray<VelkVoiceChannelUserSpeakingState> states;
          states.push_back(
              VelkVoiceChannelUserSpeakingState{VelkID(kSomeUser)});
          return OnSomeChannel([&](IVelkVoiceChannel* c) {
            return c->AsyncSetUsersSpeakingState(states, u);
          });
        }}},
      {"voice_speaking_state",
       {0,
        [](const VelkString&) {
          VelkArray<VelkVoiceChannelUserSpeakingState> states;
          return OnSomeChannel([&](IVelkVoiceChannel* c) {
            return c->GetUsersSpeakingState(&states);
          });
        }}},
      {"voice_speaking_users",
       {0,
        [](const VelkString&) {
          VelkArray<VelkID> speaking;
          return OnSomeChannel([&](IVelkVoiceChannel* c) {
            // The null second output is not what gets refused: this call is expected to answer
            // 20011, while bad_voice_speaking_users, with both outputs null, is expected to answer
            // 2.
            return c->GetSpeakingUsers(&speaking, nullptr);
          });
        }}},
      {"start_capturing",
       {0,
        [](const VelkString&) {
          // Relies on the default duration; bad_capture_duration passes 50 and is expected to be
          // refused with 2. Where no capture was set up, this one is expected to give 20001.
          return F()->VelkVoiceHelper()->StartVoiceCapturing();
        }}},
      {"stop_capturing",
       {0,
        [](const VelkString&) {
          // The test plays this before start_capturing, so there is nothing to stop and 20004 is
          // expected. Names run in the order the script lists them, so moving one can change its
          // answer.
          return F()->VelkVoiceHelper()->StopVoiceCapturing();
        }}},
      {"captured_data",
       {0,
        [](const VelkString&) {
          // A real buffer and length, where bad_captured_data passes nulls. Both are expected to
          // answer 20001, because the state of the capture is tested before the arguments.
          char buffer[64];
          uint32_t written = 0;
          return F()->VelkVoiceHelper()->GetCapturedVoiceData(
              buffer, sizeof buffer, &written);
        }}},
      // Storage.
      {"query_quota",
       {kVelkEventStorageQueryQuotaResult,
        [](const VelkString&) {
          // Takes no user data, so its event arrives with an empty string. The `true` below makes
          // Of() look under that key; without it the count under the operation's name would stay 0
          // and main would wait the full 20 s.
          return F()->VelkStorageHelper()->AsyncQueryQuota();
        },
        true}},
      {"publish_storage",
       {kVelkEventStorageShareToSpaceWorkResult,
        [](const VelkString& u) {
          VelkPublishFileToUserSpaceOption option;
          option.space_work_name = VelkString("saves");
          return F()->VelkStorageHelper()->AsyncPublishFileToUserSpace(option,
                                                                       u);
        }}},
      {"open_stream_file",
       {0,
        [](const VelkString&) {
          // The call gives an object and no code, so AsResult turns the pointer into 0 or 1, and
          // Keep sees to the release if there is one.
          VelkStreamFileOption option;
          return AsResult(Keep(
              F()->VelkStorageHelper()->OpenStreamFile("stream.bin", option)));
        }}},
      {"list_stream_files",
       {kVelkEventStorageAsyncListStreamFileResult,
        [](const VelkString& u) {
          return F()->VelkStorageHelper()->AsyncListStreamFiles(
              "", VelkListStreamFileOption(), u);
        }}},
      {"rename_stream_file",
       {kVelkEventStorageAsyncRenameStreamFileResult,
        [](const VelkString& u) {
          return F()->VelkStorageHelper()->AsyncRenameStreamFile(
              "stream.bin", "stream2.bin", u);
        }}},
      {"delete_stream_file",
       {kVelkEventStorageAsyncDeleteStreamFileResult,
        [](const VelkString& u) {
          return F()->VelkStorageHelper()->AsyncDeleteStreamFile("stream.bin",
                                                                 u);
        }}},
      {"closed_file_read",
       {kVelkEventStorageAsyncReadFileResult,
        [](const VelkString& u) {
          IVelkFile* file = ClosedFile();
          // An accepted read answers 0 and the closed file shows in the event. Without a file the
          // operation answers 2, which the test would report as a mismatch.
          return file != nullptr ? file->AsyncRead(16, u) : kErrorInvalidParam;
        }}},
      {"closed_file_write",
       {kVelkEventStorageAsyncWriteFileResult,
        [](const VelkString& u) {
          // Goes through the same steps as closed_file_read with its own handle, so neither
          // operation depends on the other having run.
          IVelkFile* file = ClosedFile();
          return file != nullptr ? file->AsyncWrite("x", 1, u)
                                 : kErrorInvalidParam;
        }}},
      // DLC.
      {"check_dlcs",
       {kVelkEventDlcCheckAllDlcsStateReadyResult,
        [](const VelkString& u) {
          return F()->VelkDlcHelper()->AsyncCheckAllDlcsStateReady(u);
        }}},
      {"install_dlc",
       {kVelkEventDlcInstallStart,
        [](const VelkString& u) {
          // 6161 is the id of the one DLC in the store list the contract test writes. The answer
          // is a bool, so offline it reads 1 and not 8.
          return AsResult(
              F()->VelkDlcHelper()->AsyncInstallDlc(VelkDlcID(6161), u));
        }}},
      // In-game purchase.
      {"product_info",
       {0,
        [](const VelkString&) {
          // The output is valid and the product id is 31, so without a product list 8004 is
          // expected. bad_product_info asks for the same product with a null output and expects 2:
          // arguments are tested before the product is looked up.
          VelkPurchaseProductInfo product;
          return F()->VelkInGamePurchase()->GetProductInfo(31, &product);
        }}},
      {"purchase_products",
       {kVelkEventInGamePurchasePurchaseProductsResult,
        [](const VelkString& u) {
          return F()->VelkInGamePurchase()->AsyncPurchaseProducts(Cart(31), u);
        }}},
      {"purchase_to_assets",
       {kVelkEventInGamePurchasePurchaseProductsToAssetsResult,
        [](const VelkString& u) {
          return F()->VelkInGamePurchase()->AsyncPurchaseProductsToAssets(
              Cart(31), u);
        }}},
      {"finish_order",
       {kVelkEventInGamePurchaseFinishOrderResult,
        [](const VelkString& u) {
          return F()->VelkInGamePurchase()->AsyncFinishOrder("order-1", u);
        }}},
      // Arguments the contracts refuse before anything is sent.
      {"bad_friend_metadata",
       {kVelkEventFriendsGetMetadataResult,
        [](const VelkString& u) {
          // The key stays valid so that the empty user id is the one thing wrong with the call.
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
          // The first number is 3 where create_leaderboard has 1; the rest is the same. Keep copes
          // with a null handle, and the code is read from `result` in either case.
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
          // 2147483648 is 2^31, one more than a signed 32-bit integer can hold. The u suffix keeps
          // it an unsigned 32-bit value, so it reaches the call unchanged where rooms_in_zone
          // passes 10.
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
      {"bad_accept_session",
       {0,
        [](const VelkString&) {
          // The local id is the empty one here while the remote is valid; bad_close_session does
          // it the other way round.
          return F()->VelkNetworkHelper()->AcceptSessionRequest(VelkID(),
                                                                kRemotePeer);
        }}},
      {"bad_send_data",
       {0,
        [](const VelkString&) {
          // The length stays 2, so the call claims data it does not have. An empty package would
          // be a different case.
          return F()->VelkNetworkHelper()->SendData(kLocalPeer, kRemotePeer,
                                                    nullptr, 2, kMessageType);
        }}},
      {"big_send_data",
       {0,
        [](const VelkString&) {
          // The buffer is real and matches its length, so the size alone can be refused: 15010 is
          // expected, against 2 for a null pointer.
          std::vector<char> data(1201);
          return F()->VelkNetworkHelper()->SendData(
              kLocalPeer, kRemotePeer, data.data(),
              static_cast<uint32_t>(data.size()), kMessageType);
        }}},
      {"bad_send_reliable",
       {0,
        [](const VelkString&) {
          return F()->VelkNetworkHelper()->SendReliableData(
              kLocalPeer, VelkID(), "hi", 2, kMessageType);
        }}},
      {"big_send_reliable",
       {0,
        [](const VelkString&) {
          // 1048577 is 1024 * 1024 + 1 bytes. The vector puts them on the heap and not on the
          // stack, and it outlives the call.
          std::vector<char> data(1048577);
          return F()->VelkNetworkHelper()->SendReliableData(
              kLocalPeer, kRemotePeer, data.data(),
              static_cast<uint32_t>(data.size()), kMessageType);
        }}},
      {"bad_data_ready",
       {0,
        [](const VelkString&) {
          // Gives 1 just as data_ready does when nothing is waiting, since a bool cannot tell the
          // two apart. What this checks is that null outputs are answered with false.
          return AsResult(
              F()->VelkNetworkHelper()->IsDataReady(nullptr, nullptr));
        }}},
      {"bad_read_data",
       {0,
        [](const VelkString&) {
          // The capacity of 16 stands next to a null buffer, and the output for the sender is
          // valid, so the buffer is the argument under test.
          VelkID remote;
          return F()->VelkNetworkHelper()->ReadData(kLocalPeer, &remote,
                                                    nullptr, 16, kMessageType);
        }}},
      {"bad_block_type",
       {0,
        [](const VelkString&) {
          // Spoils the type and keeps the id, while bad_unblock_type below spoils the id and keeps
          // the type.
          return F()->VelkNetworkHelper()->BlockMessageType(kLocalPeer, 0);
        }}},
      {"bad_unblock_type",
       {0,
        [](const VelkString&) {
          return F()->VelkNetworkHelper()->UnblockMessageType(VelkID(),
                                                              kMessageType);
        }}},
      {"bad_close_session",
       {0,
        [](const VelkString&) {
          return F()->VelkNetworkHelper()->CloseSession(kLocalPeer, VelkID());
        }}},
      {"bad_resolve_hostname",
       {0,
        [](const VelkString&) {
          VelkArray<VelkString> ips;
          return F()->VelkNetworkHelper()->ResolveHostname("", &ips);
        }}},
      {"bad_open_voice_channel",
       {0,
        [](const VelkString&) {
          // A refused opening gives its reason through `result`, so the code 2 is reported and not
          // the 1 that a null handle alone would suggest.
          VelkResult result = kFailure;
          Keep(F()->VelkVoiceHelper()->OpenVoiceChannel(VelkVoiceChannelID(),
                                                        "team", &result));
          return result;
        }}},
      {"bad_voice_users",
       {0,
        [](const VelkString&) {
          // The channel is not joined either, yet 2 is expected and not 20011: arguments are
          // tested before membership. The other bad_voice calls made through OnSomeChannel rely on
          // the same order.
          return OnSomeChannel(
              [&](IVelkVoiceChannel* c) { return c->GetUsers(nullptr); });
        }}},
      {"bad_voice_add_users",
       {kVelkEventVoiceChannelAddUsersResult,
        [](const VelkString& u) {
          return OnSomeChannel([&](IVelkVoiceChannel* c) {
            return c->AsyncAddUsers(VelkArray<VelkID>(), u);
          });
        }}},
      {"bad_voice_speaking_users",
       {0,
        [](const VelkString&) {
          return OnSomeChannel([&](IVelkVoiceChannel* c) {
            return c->GetSpeakingUsers(nullptr, nullptr);
          });
        }}},
      {"bad_voice_nickname",
       {0,
        [](const VelkString&) {
          return F()->VelkVoiceHelper()->SetPlayerNicknameInVoiceChannel("");
        }}},
      {"bad_capture_duration",
       {0,
        [](const VelkString&) {
          return F()->VelkVoiceHelper()->StartVoiceCapturing(50);
        }}},
      {"bad_captured_data",
       {0,
        [](const VelkString&) {
          return F()->VelkVoiceHelper()->GetCapturedVoiceData(nullptr, 0,
                                                              nullptr);
        }}},
      {"bad_capture_spec",
       {0,
        [](const VelkString&) {
          return F()->VelkVoiceHelper()->GetVoiceCaptureSpecification(nullptr);
        }}},
      {"bad_decode_voice",
       {0,
        [](const VelkString&) {
          // The input is null with a length of 8, and `written` is valid. The content is not
          // reached, hence 2 and not the 20008 of the next operation.
          uint32_t written = 0;
          return F()->VelkVoiceHelper()->DecodeVoice(nullptr, 8, nullptr, 0,
                                                     &written);
        }}},
      {"garbage_decode_voice",
       {0,
        [](const VelkString&) {
          // The text has 14 characters and the array 16 bytes, so two zero bytes follow and all 16
          // are passed. Pointers and sizes are valid, which leaves the content as the reason for
          // the expected 20008.
          const char garbage[16] = "not voice data";
          char pcm[64];
          uint32_t written = 0;
          return F()->VelkVoiceHelper()->DecodeVoice(garbage, sizeof garbage,
                                                     pcm, sizeof pcm, &written);
        }}},
      {"bad_open_file",
       {0,
        [](const VelkString&) {
          // Reads the code from `result` because the null handle does not say why; 1000 is
          // expected for a file that was never created.
          VelkResult result = kFailure;
          Keep(F()->VelkStorageHelper()->OpenFile("missing.sav", &result));
          return result;
        }}},
      {"bad_remove_file",
       {0,
        [](const VelkString&) {
          return F()->VelkStorageHelper()->RemoveFile("missing.sav");
        }}},
      {"bad_list_files",
       {0,
        [](const VelkString&) {
          return AsResult(F()->VelkStorageHelper()->ListFiles(nullptr));
        }}},
      {"bad_file_timestamp",
       {0,
        [](const VelkString&) {
          // Both the name and the output are wrong here, so the expected answer of 1 does not tell
          // which of them was refused.
          return F()->VelkStorageHelper()->GetFileTimestamp("missing.sav",
                                                            nullptr);
        }}},
      {"bad_file_index",
       {0,
        [](const VelkString&) {
          // The outputs are valid, so the index alone, far beyond what the game stores, leads to
          // the expected 1008.
          VelkString name;
          uint64_t size = 0;
          return F()->VelkStorageHelper()->GetFileNameAndSize(1000000, &name,
                                                              &size);
        }}},
      {"bad_sync_option",
       {0,
        [](const VelkString&) {
          return F()->VelkStorageHelper()->SetSyncFileOption(
              "missing.sav", VelkSyncFileOption());
        }}},
      {"bad_file_read",
       {kVelkEventStorageAsyncReadFileResult,
        [](const VelkString& u) {
          // The file is left open, unlike in ClosedFile, so the length of 0 is what gets refused.
          IVelkFile* file =
              Keep(F()->VelkStorageHelper()->CreateFile("contract.sav"));
          // The refusal is expected to be 1 and a null handle gives 2, so a file that could not be
          // created does not pass for the refusal under test.
          return file != nullptr ? file->AsyncRead(0, u) : kErrorInvalidParam;
        }}},
      {"bad_dlc_index",
       {0,
        [](const VelkString&) {
          // Here the output is valid and the index is out of reach; bad_dlc_info reverses this
          // with index 0 and a null output.
          VelkDlcInfo info;
          return AsResult(F()->VelkDlcHelper()->GetDlcInfo(1000000, &info));
        }}},
      {"bad_dlc_info",
       {0,
        [](const VelkString&) {
          return AsResult(F()->VelkDlcHelper()->GetDlcInfo(0, nullptr));
        }}},
      {"bad_product_info",
       {0,
        [](const VelkString&) {
          return F()->VelkInGamePurchase()->GetProductInfo(31, nullptr);
        }}},
      {"bad_purchase_products",
       {kVelkEventInGamePurchasePurchaseProductsResult,
        [](const VelkString& u) {
          // An empty cart is expected to answer 2 where Cart(31) answers 8004, so the cart is
          // tested before its products are looked up.
          return F()->VelkInGamePurchase()->AsyncPurchaseProducts(Cart(0), u);
        }}},
      {"bad_purchase_to_assets",
       {kVelkEventInGamePurchasePurchaseProductsToAssetsResult,
        [](const VelkString& u) {
          return F()->VelkInGamePurchase()->AsyncPurchaseProductsToAssets(
              Cart(0), u);
        }}},
  };
  return kOperations;
}

// Counts arrivals by event id and user data and passes each event on to ScriptedEvents. The counts
// never go down, so main can use them both to notice a new event during a wait and to write totals
// at the end.
class FailingBackendEvents : public velk::sandbox::ScriptedEvents {
 public:
  // How many events have come for the operation. Looking up an unknown key adds it with a count of
  // 0, which is why this is not const. Operations that share an event stay apart by name: the
  // count of coplay_time is not touched by bad_coplay_time. For query_quota the key has an empty
  // string instead of the name.
  int Of(const std::string& name, const Operation& operation) {
    return by_user_data_[{operation.event,
                          operation.event_unnamed ? std::string() : name}];
  }
  // Every event is counted, also one nobody is waiting for, so late and repeated answers reach the
  // tally.
  void OnVelkEvent(int32_t id, velk::EventBase* event) override {
    // The user data is copied into a std::string, so the key does not depend on the event object
    // once this returns.
    ++by_user_data_[{id, event->user_data.c_str()}];
    // Without this the base class would not see the event at all. The lines with `user_data` and
    // `result` that the test looks for are not written by the code here.
    ScriptedEvents::OnVelkEvent(id, event);
  }

 protected:
  // Adds no fields of its own to the JSON value it is given.
  void Describe(int32_t, velk::EventBase*, Json::Value*) override {}

 private:
  std::map<std::pair<int32_t, std::string>, int> by_user_data_;
};

}  // namespace

// Collects the event ids, then leaves argument handling and the library's life to RunScriptedGame,
// which receives a function that makes the call player. The player returns false for a call it
// does not know and true otherwise, even when an event never came.
int main(int argc, char** argv) {
  // Lives in main because the player's closures hold a reference to it, so it has to outlast
  // RunScriptedGame.
  FailingBackendEvents events;
  std::vector<int32_t> ids;
  // Operations with event 0 have nothing to listen for. Several rows name the same event, for
  // example friend_metadata and bad_friend_metadata, so an id can appear in the list more than
  // once.
  for (const auto& [name, op] : Operations()) {
    if (op.event != 0) ids.push_back(op.event);
  }
  int status = velk::sandbox::RunScriptedGame(
      argc, argv, &events, ids, [&events]() -> velk::sandbox::CallPlayer {
        // Shared ownership lets the closure be copied while there is still one ReleaseKept. The
        // handles are released when the last copy of the player goes away.
        auto release = std::make_shared<ReleaseKept>();
        // `release` is not used in the body; it is captured for its lifetime alone. Without the
        // capture it would be destroyed as soon as the player is made, and handles kept later
        // would not be released.
        return [&events, release](const Json::Value& call) {
          const std::string op = call["op"].asString();
          // Handled before the name is looked up, since a tally call carries no name.
          if (op == "tally") {
            Json::Value line;
            // Covers the whole table and not just what was played, so an operation never called
            // shows 0. This is also how a stray event after a refusal comes to light: the test
            // expects 0 there and would find 1.
            for (const auto& [name, entry] : Operations()) {
              line["tally"][name] = events.Of(name, entry);
            }
            EmitLine(line);
            return true;
          }
          const std::string name = call["name"].asString();
          auto found = Operations().find(name);
          Json::Value line;
          line["call"] = name;
          // An unknown op and a misspelt name end alike: the line has `unknown` and no `answer`,
          // and this is the one path that returns false.
          if (op != "call" || found == Operations().end()) {
            line["unknown"] = true;
            EmitLine(line);
            return false;
          }
          const Operation& operation = found->second;
          // Taken before the call, because an event might come in while it runs. It also lets a
          // name be played twice: on the second time `before` is 1 and the wait is for a count of
          // 2.
          const int before = events.Of(name, operation);
          // The name passed here as user data is the key under which Of() looks for the event, so
          // the two must stay the same string.
          const VelkResult answer = operation.call(VelkString(name.c_str()));
          line["answer"] = static_cast<int>(answer);
          line["event"] = operation.event;
          // Written before the wait, so in the output the answer stands ahead of anything the
          // awaited event causes to be written.
          EmitLine(line);
          // A refusal is not waited on, so an event that follows one does not show here but in a
          // later tally. Operations answered on the spot end here as well.
          if (answer != velk::kSuccess || operation.event == 0) return true;
          Json::Value outcome;
          // Counts the sleeps and not the clock, so time spent in handlers comes on top of the 20
          // s. With a frame of 10 ms, for instance, it would make 2000 passes.
          for (int waited = 0; waited < kAnswerWaitMs;
               waited += velk::sandbox::kScriptedFrameMs) {
            // Pumped before the count is read, so an event that is already there ends the wait
            // without a sleep.
            VelkFireEvents();
            // Tests for more than `before` and not for exactly one more, so two events in one pump
            // still end the wait. The surplus then appears in the tally, where the test expects 1.
            if (events.Of(name, operation) > before) {
              outcome["answered"] = name;
              outcome["event"] = operation.event;
              EmitLine(outcome);
              return true;
            }
            std::this_thread::sleep_for(
                std::chrono::milliseconds(velk::sandbox::kScriptedFrameMs));
          }
          // The script goes on after a timeout, so one silent operation does not hide the results
          // of the rest. The test turns this line into a failure.
          outcome["unanswered"] = name;
          EmitLine(outcome);
          return true;
        };
      });
  // The exit code is whatever RunScriptedGame returned; refusals and timeouts are reported through
  // the written lines and are not added to it here.
  return status;
}
