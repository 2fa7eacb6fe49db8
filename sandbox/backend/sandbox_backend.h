// The stand-in for the platform's backend services: a real HTTP(S) server on
// loopback that answers the backend calls from a small state of its own, can
// be told to fail in the ways a real backend fails, and records every request
// so a test can see what a client sent.
#ifndef VELK_SANDBOX_BACKEND_SANDBOX_BACKEND_H_
#define VELK_SANDBOX_BACKEND_SANDBOX_BACKEND_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sandbox/backend/services/achievement_service.h"
#include "sandbox/backend/services/assets_service.h"
#include "sandbox/backend/services/channel_relay_service.h"
#include "sandbox/backend/services/friends_service.h"
#include "sandbox/backend/services/game_server_service.h"
#include "sandbox/backend/services/gift_service.h"
#include "sandbox/backend/services/in_game_purchase_service.h"
#include "sandbox/backend/services/leaderboard_service.h"
#include "sandbox/backend/services/payment_service.h"
#include "sandbox/backend/services/price_service.h"
#include "sandbox/backend/services/room_service.h"
#include "sandbox/backend/services/session_keeper_service.h"
#include "sandbox/backend/services/storage_server_service.h"
#include "sandbox/backend/services/user_space_service.h"

namespace velk::sandbox {

class SandboxObjectStore;

struct BackendOptions {
  // PEM files of the server certificate and key; both empty serve plain http.
  std::string cert_path;
  std::string key_path;
  std::string bind_address = "127.0.0.1";
  int port = 0;  // 0 picks a free one
  // Given one line per request served: the method, the path without its
  // query, the status and, for a heartbeat, its kind. Never a ticket or key.
  std::function<void(const std::string&)> request_log;
};

// How the next backend calls fail. Each applies to "/rpc/velk." requests.
enum class BackendFailure {
  kNone,
  kStatus502,          // answers 502 Bad Gateway
  kDropConnection,     // closes the connection in the middle of the reply
  kGarbageCiphertext,  // 200 with a body that is no ciphertext
  kMissingHeader,      // a plain call's reply without the credential header
  kNoResult,           // a well-encrypted reply whose message lacks `result`
  kBadCredential,      // a plain call's reply whose credential vouches for
                       // another body length
};

// A game credential the backend issued: what the start-up data hands a game.
struct IssuedGameCredential {
  uint64_t velkid = 0;
  uint64_t game_id = 0;
  uint64_t key_id = 0;
  std::string session_key;       // 16 bytes
  std::string encrypted_ticket;  // opaque to the client
  uint32_t server_random = 0;
  uint32_t ticket_expire_time = 0;
};

// A platform ticket of a signed-in user, as the platform client hands it on.
struct IssuedPlatformTicket {
  uint64_t xkqid = 0;
  std::string session_key;  // 16 bytes
  std::string ticket;       // opaque to the client
};

// One backend call as the backend understood it.
struct DecodedCall {
  std::string method;
  uint64_t userid = 0;
  uint64_t gameid = 0;
  std::string body;  // the request message, decrypted
};

// How the next posts to the QoS endpoint ("/") are answered.
enum class QosAnswer {
  kOk,         // 200 "ok"
  kStatus500,  // 500 with a short text
  kHang,       // no answer until the backend stops
};

struct RecordedRequest {
  std::string method;
  std::string path;  // as it arrived, an absolute URL when sent to a proxy
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;

  // The first value of a header (any letter case), empty when absent.
  std::string Header(const std::string& name) const;
  int HeaderCount(const std::string& name) const;
};

// How "/accumulate_count/fcg-bin/query_subitem_list.fcg" answers.
enum class SubscribeListAnswer {
  kList,  // {"sub_item_list": [the account's items]}
  kStatus404,
  kDrop,      // the connection ends in the middle of the reply
  kNotJson,   // 200 with a body that is no JSON
  kNotArray,  // {"sub_item_list": 5}
};

// Thread-safe: the server threads and the test share it under one lock.
class SandboxBackend {
 public:
  explicit SandboxBackend(BackendOptions options);
  ~SandboxBackend();
  SandboxBackend(const SandboxBackend&) = delete;
  SandboxBackend& operator=(const SandboxBackend&) = delete;

  bool Start(std::string* error);
  void Stop();
  int port() const;
  bool is_https() const;

  // The next `count` backend calls fail as `failure`.
  void FailNext(BackendFailure failure, int count = 1);

  // Issues credentials that later calls may use; a user's platform account
  // `xkqid` maps to the velk id `velkid` for "AppStoreServer.QueryUserGame".
  IssuedGameCredential IssueGameCredential(uint64_t velkid, uint64_t game_id);
  IssuedPlatformTicket IssuePlatformTicket(uint64_t xkqid, uint64_t velkid);

  // Seconds the heartbeat reply asks for between heartbeats (60 at start).
  void SetHeartbeatInterval(uint32_t seconds);

  // What "UserProfileServer.GetIPCountryInfo" answers: result 0 and "NZ" at
  // start.
  void SetIpCountryAnswer(uint32_t result, const std::string& country_code);

  // What "ChannelRelayServer.GetChannelRelay" and
  // "ChannelRelayServer.GetClientConfig" answer (the defaults at start).
  void SetRelayAnswer(const RelayAnswer& answer);
  // The id "ChannelRelayServer.GetChannelRelay" gives the next channel being
  // created, the ones after it counting up (9001 at start). Backends of runs
  // that share one channel relay start apart: the relay knows a channel by
  // its id alone, as a platform's ids never meet.
  void SetFirstChannelId(uint64_t id);
  // The next "ChannelRelayServer.GetChannelRelay" waits for its reply until
  // ReleaseHeldReply (or the backend stops).
  void HoldNextChannelRelayReply();
  void SetClientConfigAnswer(const ClientConfigAnswer& answer);
  // The network a run's stand-ins serve: the NAT online server's host and
  // port (both online servers of the client configuration), the channel
  // relay's address (host order) and port and the client configuration's
  // other_configs lines; each field left unset keeps what the backend
  // answered before (127.0.0.1 for both addresses).
  struct NetworkSeed {
    std::optional<uint32_t> nat_online_port;
    std::optional<uint32_t> channel_relay_port;
    std::optional<std::string> nat_online_host;
    std::optional<uint32_t> channel_relay_ip;
    std::optional<std::vector<std::string>> other_configs;
  };
  void SeedNetwork(const NetworkSeed& seed);
  // What the two calls answer now.
  RelayAnswer CurrentRelayAnswer() const;
  ClientConfigAnswer CurrentClientConfigAnswer() const;

  // The decimal Unix time that "/web/server/unix_time" answers; 0 (at start)
  // answers the real clock.
  void SetServerUnixTime(uint32_t seconds);

  // The day's online seconds that the online-time query answers (0 at
  // start) to a cookie with a platform ticket this backend issued.
  void SetOnlineTimeAnswer(uint32_t today_duration_seconds);

  // "/images/sample.png": a 300 x 200 RGBA picture whose pixel (x, y) is
  // SamplePixel(x, y). Any other name under "/images/" answers 404.
  static constexpr int kSampleImageWidth = 300;
  static constexpr int kSampleImageHeight = 200;
  static uint32_t SamplePixel(int x, int y);  // R | G << 8 | B << 16 | A << 24

  // "/bytes/N": N bytes whose byte at offset i is PatternByte(i) (zero bytes
  // among them). "/flaky/N?key=K": the same N bytes, but the first request of
  // each K is dropped after N / 2 of them. "/stall?bytes=N": N bytes, then
  // nothing until the backend stops. "/fields": mixed-case and repeated
  // header fields and two Set-Cookie lines.
  static uint8_t PatternByte(uint64_t offset);

  // "SessionKeeperServer": tickets bound to the caller, the game, the start
  // time, the scene and the url; an authenticate-url ticket only for a url
  // registered here (else 2150034). Each ticket holds a 0 byte and bytes
  // above 0x7F. A check after "CancelAuthTicket" answers 2150023, after
  // ExpireSessionTicket 2150024. "AntiCheatServer.QueryPlayerIsBanned"
  // answers banned for the ids set here.
  void SetSessionKeeperAnswer(const SessionKeeperAnswer& answer);
  void RegisterAuthUrl(const std::string& url);
  void ExpireSessionTicket(const std::string& ticket);
  void SetBannedPlayers(const std::vector<uint64_t>& velk_ids);
  // The tickets issued so far, oldest first.
  std::vector<std::string> IssuedSessionTickets() const;
  // The next session-keeper call waits for its reply until released (or the
  // backend stops).
  void HoldNextSessionKeeperReply();
  // The next call of `method` (as "Service.Method") waits before it is
  // served until ReleaseHeldReply (or the backend stops), so a test can act
  // while the call is surely in flight. HeldReplyWaiting tells when it is.
  void HoldNextReplyOf(const std::string& method);
  bool HeldReplyWaiting() const;
  void ReleaseHeldReply();
  // "AchievementServer" for `game_id`; a game without a seed has no
  // achievements and no players.
  void SeedAchievementServer(uint64_t game_id, AchievementServerSeed seed);
  // A player's achievement states in `game_id`, in id order, as
  // "GetStats" pages them out. "StoreStats" keeps unlock times, raises
  // progress (a state of all zeros clears the achievement) and echoes each
  // state it holds; "ResetStats" forgets the player's states.
  void SeedPlayerAchievements(
      uint64_t game_id, uint64_t velk_id,
      const std::vector<SeededAchievementState>& states);
  std::vector<SeededAchievementState> PlayerAchievements(
      uint64_t game_id, uint64_t velk_id) const;
  void SetPlayerAchievementSwitches(const PlayerAchievementSwitches& switches);

  // The statistics of "AchievementServer" for `game_id`; a game without a
  // seed defines none.
  void SeedStatsServer(uint64_t game_id, StatsServerSeed seed);
  // What the backend now holds of a player's statistics, in the order first
  // stored.
  std::vector<SeededStatValue> StoredStats(uint64_t game_id,
                                           uint64_t velk_id) const;

  // "LeaderboardService": a board of `game_id`; returns its id (from 7001
  // up, shared with the boards the calls create).
  uint64_t SeedLeaderboard(uint64_t game_id, SeededLeaderboard board);
  void SetLeaderboardSwitches(const LeaderboardSwitches& switches);
  // The friends of a player (a download of type 4 ranks the player among
  // them).
  void SeedFriends(uint64_t velk_id, std::vector<uint64_t> friends);

  // "AssetsServer" (services/assets_service.cc): the inventory of `velk_id`
  // in `game_id`, replaced by `assets`; the calls change it as the real
  // service does and issue new asset ids from 900001 on after each seed. A
  // change's `origin_asset_num` that is not the held quantity answers 2230003.
  void SeedAssets(uint64_t game_id, uint64_t velk_id,
                  std::vector<SeededAsset> assets);
  std::vector<SeededAsset> Assets(uint64_t game_id, uint64_t velk_id) const;
  // The next calls of "AssetsServer.`method`" answer these results in turn,
  // 0 doing the work as usual, anything else changing nothing.
  void ScriptAssetsResults(const std::string& method,
                           std::vector<uint32_t> results);
  void SetAssetsSwitches(const AssetsSwitches& switches);
  // "InGamePurchaseServer" (services/in_game_purchase_service.cc): the
  // catalogue of `game_id`, served in pages; PurchaseProducts answers 2220003
  // when a price is not the catalogue's in cents and otherwise issues an
  // order id; QueryAndDeliver answers the paid order's products and, for an
  // order to the assets, adds them to the player's assets with new ids;
  // FinishPurchase echoes the order id.
  void SeedProducts(uint64_t game_id, std::vector<SeededProduct> products);
  void SetInGamePurchaseSwitches(const InGamePurchaseSwitches& switches);
  // The next calls of "InGamePurchaseServer.`method`" answer these codes in
  // turn (0: as usual).
  void ScriptInGamePurchaseResults(const std::string& method,
                                   std::vector<int32_t> results);
  // "UserSpaceServer": works (serialized SpaceWorkItems, filed by sw_id and
  // listed under their game_id), their in-review copies, and per player the
  // subscribed and favourite works and votes. Every call but GetScoreStats
  // needs a stamp whose credential (userid_type 2) names the caller; a
  // subscription or favourite of an unknown work, and a removal by anyone
  // but a creator, answer retcode 2310004.
  void SeedSpaceWork(const std::string& item_bytes);
  void SeedSpaceWorkInReview(const std::string& item_bytes);
  void SeedSpaceWorkSubscriptions(uint64_t velk_id, std::vector<uint64_t> ids);
  void SeedSpaceWorkScore(uint64_t velk_id, uint64_t sw_id, int32_t score);
  std::vector<uint64_t> SpaceWorkSubscriptions(uint64_t velk_id) const;
  // The work as QueryItems answers it (serialized); false when there is none
  // of that id.
  bool SpaceWorkOf(uint64_t sw_id, std::string* item_bytes) const;
  std::vector<uint64_t> SpaceWorkFavorites(uint64_t velk_id) const;
  // `method` without the service, as "QueryItems".
  void SetUserSpaceAnswer(const std::string& method, UserSpaceAnswer answer);
  // After `after` calls of "Service.Method", the next `count` fail as
  // `failure`.
  void FailNextOf(const std::string& method, BackendFailure failure,
                  int count = 1, int after = 0);
  // A player's platform account: "VelkIDServer" maps it both ways.
  void SeedAccount(uint64_t xkq_id, uint64_t velk_id);
  // "UserProfileServer": the friend list of the account `xkq_id`, in pages of
  // the switches' size, and the profiles it answers (an id without one gets
  // state 2250001).
  void SeedFriendList(uint64_t xkq_id, std::vector<SeededFriend> friends);
  void SeedProfile(const SeededProfile& profile);
  void SeedCoPlay(uint64_t velk_id, SeededCoPlay seed);
  void SetFriendsSwitches(const FriendsSwitches& switches);
  // The seeds above from a JSON file (see LoadFriendsSeed); false with the
  // reason in `*error` when it cannot be read, and nothing is seeded.
  bool LoadFriendsSeedFile(const std::string& path, std::string* error);
  // "RoomServer": rooms with their owner, members, limit, type, name,
  // password, joinable flag and game server, per game. Ids from 5001 up,
  // shared with the rooms the calls create. Owner and member tests use the
  // caller the credential names.
  uint64_t SeedRoom(const SeededRoom& room);
  void SetRoomServiceSwitches(const RoomServiceSwitches& switches);
  // The room as it stands now; false when there is none of that id.
  bool RoomOf(uint64_t room_id, SeededRoom* room) const;
  // The room notices ("velk::MsgBody", serialized) queued for `velk_id`
  // since the last take, oldest first; also "GET /sandbox/room_notices
  // ?velkid=N" for the sandbox platform client.
  std::vector<std::string> TakeRoomNotices(uint64_t velk_id);
  // The messages "FriendsServer.PushMessageToBatchUser" kept for `velk_id`
  // (its accounts mapped by SeedAccount) since the last take, oldest first;
  // also "GET /sandbox/push_messages?velkid=N" for the platform client,
  // which hands them to the game as command 154.
  std::vector<std::string> TakePushMessages(uint64_t velk_id);

  // "RoomServer.QueryZoneList": the zones of `game_id`, in this order (none
  // at start). "RoomServer.QueryRoomList" pages through the game's rooms of
  // one zone in room-id order: every filter must pass (its key conditions
  // equal, not equal, ordered comparisons, in, not in, fuzzy match, contain
  // and not contain on string, int or double values; `has_password` 0 only
  // rooms without one, 1 only rooms with one; at least `available_slot_count`
  // free places; the name part), then the sorters in turn (ascending,
  // descending, nearest to `close_to`; rooms without the key last), then the
  // window [start, end). The total counts the rooms that passed.
  void SeedZones(uint64_t game_id, std::vector<SeededZone> zones);

  // "GameServerServer": LogOnAnonymous issues a server id (from 880001 up)
  // and a credential the backend then accepts as that server's;
  // RenewAnonymousCredential issues another one to the server itself;
  // LogOnHeartbeat keeps every entry and answers 0 when the caller is each
  // named server or the user that logged it on. "PersonalGamedataServer"
  // keeps each server's pairs (1 to 50 a write, keys up to 256 bytes,
  // values up to 1,024) and takes writes and clears from the server only.
  void SetGameServerSwitches(const GameServerSwitches& switches);
  // A listed server with its pairs and players, as if it had logged on and
  // sent its heartbeat; returns its id (shared with the logons). Nobody holds
  // its credential, so no call changes it.
  uint64_t SeedGameServer(const SeededGameServer& server);
  // The ids of the servers GetGameServerList lists for `game_id`, in id
  // order.
  std::vector<uint64_t> ListedGameServers(uint64_t game_id) const;
  std::vector<ReceivedServerHeartbeat> ServerHeartbeats() const;
  // The pairs the backend holds for a server, by key.
  std::vector<std::pair<std::string, std::string>> GameServerData(
      uint64_t server_id) const;
  void SeedGameServerData(uint64_t server_id, const std::string& key,
                          const std::string& value);
  // "PersonalGamedataServer", the players' calls: each player's key/value
  // pairs per game. Anyone may read them; writes and clears from anyone but
  // the player answer 2160004. A failed entry is read back with a non-zero
  // `error_code` and no value; a key without an entry is left out.
  void SeedPlayerData(uint64_t game_id, uint64_t velk_id,
                      const std::string& key, const std::string& value,
                      bool failed = false);
  std::map<std::string, std::string> PlayerData(uint64_t game_id,
                                                uint64_t velk_id) const;
  // Not 0: every player-data call answers this result and changes nothing.
  void SetPlayerDataResult(uint32_t result);
  // Every entry a read answers comes twice.
  void SetPlayerDataRepeatsEntries(bool repeat);
  // GetPlayerAllDatas pages a player's entries in key order, `page_size` a
  // page (50 until set), each reply naming the next page's first entry in
  // `next_index` (0 after the last); with `repeat_next_index` every reply
  // names entry 1, so the listing never ends.
  void SetPlayerDataPaging(uint32_t page_size, bool repeat_next_index);
  // Every players' call answers a reply without `result`.
  void SetPlayerDataOmitsResult(bool omit);
  // PlayerJoin, PlayerQuit, UpdatePlayerList and PlayerClear change a
  // server's players (from the server or the user that logged it on, under
  // its game); GetPlayerList reads them for anyone. GetGameServerList
  // answers the game's listed servers (a heartbeat of state 3 without the
  // end flag lists one, any other state takes it off) that pass any one
  // group of the filter (every condition of the group on the server's pairs
  // and "velk_gameserver_current_player_count", its players; an empty
  // filter passes all), sorted by the sorters in turn (then by server id),
  // in the window [start, end); the total counts the servers that passed.
  // `created_by_friend` and `filter_friend` are not looked at.
  std::vector<std::pair<uint64_t, std::string>> GameServerPlayers(
      uint64_t server_id) const;
  // "PersonalGamedataServer.GetPlayerPersistentDatas" and
  // "SetPlayerPersistentDatas": a player's own values per game; the
  // game-server switches bend them too.
  void SeedPlayerPersistentData(uint64_t game_id, uint64_t velk_id,
                                const std::string& key,
                                const std::string& value);
  // Empty when nothing is stored; `*found` tells an empty value apart.
  std::string PlayerPersistentData(uint64_t game_id, uint64_t velk_id,
                                   const std::string& key, bool* found) const;

  // The object store (sandbox/object_store/) whose signatures and URLs the
  // backend hands out; it must outlive the backend's use of it, null to
  // forget it.
  void UseObjectStore(SandboxObjectStore* store);

  // "PriceServer.GetProductPrice" (services/price_service.cc): the price
  // of a seeded product, with `cur_time`; an unknown one answers 2200001.
  void SeedPrice(const SeededPrice& price);
  void SetPriceSwitches(const PriceSwitches& switches);
  // The subscription list (subscribe_list_query.cc) over the backend's
  // scheme: per account, the JSON text of the list's items ("7, 12.9").
  // Requests() shows each query as it arrived.
  void SeedSubscriptions(uint64_t xkq_id, const std::string& items_json);
  void SetSubscribeListAnswer(SubscribeListAnswer answer);
  // "PaymentServer" (services/payment_service.cc): BuyGoods, BuyGoodsList
  // (echoing the order id) and BuyShoppingCart answer `url_params` naming
  // "/pay?token=..." of this backend with a new token; a cart's token id
  // is cancelled once by CancelShoppingCartOrder, any other answers
  // 2210002. "PaymentLogServer.QueryPaymentState" (payment_log_service.cc)
  // answers the seeded order of the game and account, or none.
  // "GiftServer.QueryUserGift" (gift_service.cc) lists the account's gifts
  // of the asked kind (0: all). "PriceServer.GetShoppingCartPrice"
  // (price_service.cc) prices each line from the in-game purchase
  // catalogue (SeedProducts; an unknown line answers 2200001), echoes a
  // chosen activity at the discount price and takes the account's gifts
  // off the line or, for the cart's own gifts, off the total.
  void SeedPaymentState(uint64_t game_id, uint64_t xkqid,
                        const SeededPaymentState& state);
  void SeedGifts(uint64_t xkqid, std::vector<SeededGift> gifts);
  void SetPaymentSwitches(const PaymentSwitches& switches);

  // "StorageServer" (services/storage_server_service.cc): each player's
  // folders and files by game, named by the stamp, which must be the
  // caller's. List answers a folder's files newest version first (-45078
  // for a missing folder), CreateDir -45043 for one that exists, CreateFile
  // -45078 without its folder and takes a file whose content the player
  // already stores as finished, UploadFile takes slices in order (checking
  // each slice's MD5 and at the end the file's SHA-1) and answers where the
  // next starts, DownLoadFile answers a range "bytes=A-B", QueryVersion a
  // new version from 1 up per player.
  void SetStorageServerSwitches(const StorageServerSwitches& switches);
  // The next calls of "StorageServer.`method`" answer these retcodes in
  // turn, doing nothing (0: as usual).
  void ScriptStorageServerRetcodes(const std::string& method,
                                   std::vector<int32_t> retcodes);
  // A finished file at the server path "folder/name", its folder and the
  // root created as needed.
  void SeedStorageServerFile(uint64_t game_id, uint64_t velk_id,
                             const std::string& path, const std::string& data);
  // The player's files by server path.
  std::map<std::string, StorageServerFile> StorageServerFiles(
      uint64_t game_id, uint64_t velk_id) const;

  std::vector<DecodedCall> Calls() const;
  std::vector<RecordedRequest> Requests() const;
  // The peer's port of each recorded request: requests that share one came
  // over one connection.
  std::vector<std::string> RequestPeerPorts() const;
  void ClearRequests();

  // The QoS endpoint: the next `count` posts are answered as `answer`.
  void AnswerNextQos(QosAnswer answer, int count = 1);
  // The report texts that arrived at the QoS endpoint (the form part
  // "vitalz" without its "vitalz=" prefix), in arrival order.
  std::vector<std::string> QosReports() const;

  class State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_BACKEND_SANDBOX_BACKEND_H_
