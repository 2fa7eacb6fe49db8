// The stand-in for the platform's backend services: a real HTTP(S) server on
// loopback that answers the backend calls from a small state of its own, can
// be told to fail in the ways a real backend fails, and records every request
// so a test can see what a client sent.
#ifndef VELK_SANDBOX_BACKEND_SANDBOX_BACKEND_H_
#define VELK_SANDBOX_BACKEND_SANDBOX_BACKEND_H_

#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

// Thread-safe: the server threads and the test share it under one lock.
// The relay that "ChannelRelayServer.GetChannelRelay" hands out; a port
// above 65535 shows how a client treats one that cannot be a UDP port.
struct RelayAnswer {
  uint32_t result = 0;  // not 0: an answer with that result and nothing else
  uint32_t relay_ip = 0x7F000001;  // 127.0.0.1
  uint32_t relay_port = 40000;
  uint32_t relay_isp = 1;
};

// The NAT online servers and settings of "ChannelRelayServer.GetClientConfig";
// `send_second` false leaves out the required second server.
struct ClientConfigAnswer {
  uint32_t result = 0;  // the answer's result; the rest comes along
  std::string first_domain = "127.0.0.1";
  uint32_t first_port = 40001;
  std::string second_domain = "127.0.0.1";
  uint32_t second_port = 40002;
  bool send_second = true;
  std::vector<std::string> other_configs = {
      "online_heartbeat_interval_sec = 30",
      "channel_req_addr_timeout_sec = 4",
  };
};

// How "SessionKeeperServer" and "AntiCheatServer" bend their answers.
struct SessionKeeperAnswer {
  bool other_velkid = false;     // replies name the asked velk id + 1
  bool other_gameid = false;     // replies name the asked game id + 1
  bool ticket_too_long = false;  // tickets of 1025 bytes
  bool omit_banned_status = false;
  bool unknown_banned_status = false;  // status 3, outside its enumeration
  uint32_t ban_query_result = 0;       // the ban query's `result`
};

// One achievement definition that "AchievementServer.GetStats" hands out.
struct SeededAchievementMeta {
  uint32_t achievement_id = 0;
  std::string name;
  std::string display_name;
  std::string description;
  std::string achieved_icon_url;
  std::string unachieved_icon_url;
  bool hidden = false;
  bool process = false;
  bool has_unlock_value = false;
  uint32_t unlock_value = 0;
};

// What "AchievementServer" answers for one game: its definitions, how many
// players unlocked each achievement, its player count, and how its replies
// fail. Pages follow the request's start_id and limit.
struct AchievementServerSeed {
  std::vector<SeededAchievementMeta> meta;
  std::vector<std::pair<uint32_t, uint32_t>> achieved;  // id, players
  uint32_t online_players = 0;
  uint32_t offline_players = 0;
  // The page of this index (0 the first) answers a reply that does not
  // decode; -1 none.
  int fail_meta_page = -1;           // of "GetStats"
  int fail_achieved_page = -1;       // of "GetGlobalAchievedNumber"
  int32_t meta_retcode = 0;          // of "GetStats"
  int32_t achieved_retcode = 0;      // of "GetGlobalAchievedNumber"
  int32_t player_count_retcode = 0;  // of "GetPlayerNumber"
  // "GetStats" answers the statistics sub-response in place of the
  // definitions.
  bool leave_out_sub_response = false;
};

// One statistic definition that "AchievementServer.GetStats" hands out.
struct SeededStatsMeta {
  uint32_t stats_id = 0;
  std::string name;
  int32_t type = 1;     // StatsMeta.ValueType: 1 INT, 2 FLOAT, 3 AVG
  uint32_t window = 0;  // 0: left out of the definition
  int64_t default_value = 0;
};

// One stored value of one player's statistic.
struct SeededStatValue {
  uint32_t stats_id = 0;
  int32_t type = 1;
  int64_t int_value = 0;
  double float_value = 0;
  std::vector<double> avg_values;  // oldest first
};

// One game-wide statistic: (timestamp, value) entries in the order sent;
// the timestamp 0xFFFFFFFF marks the current value.
struct SeededGlobalStat {
  uint32_t stats_id = 0;
  std::vector<std::pair<uint32_t, int64_t>> values;
};

// The statistics side of "AchievementServer" for one game: definitions,
// each player's values (changed by "StoreStats" and "ResetStats"), the
// game-wide values, and how the replies fail. Pages follow the request's
// start_id and limit.
struct StatsServerSeed {
  std::vector<SeededStatsMeta> meta;
  std::vector<std::pair<uint64_t, SeededStatValue>> values;  // velk id, value
  std::vector<SeededGlobalStat> global;
  // The page of this index (0 the first) answers a reply that does not
  // decode; -1 none.
  int fail_meta_page = -1;    // "GetStats" with stats_meta_req
  int fail_values_page = -1;  // "GetStats" with stats_req
  int fail_global_page = -1;  // "GetGlobalStats"
  int32_t meta_retcode = 0;
  int32_t values_retcode = 0;
  int32_t global_retcode = 0;
  // "GetStats" with stats_meta_req answers another sub-response in place of
  // the definitions.
  bool leave_out_meta_rsp = false;
  // "StoreStats": the result of this statistic fails with retcode 4000, and
  // this one is left out of the results (0: none).
  uint32_t failing_store_id = 0;
  uint32_t unanswered_store_id = 0;
  // "ResetStats" answers without reset_stats_retcode.
  bool reset_unconfirmed = false;
};

// One player's state of one achievement as "AchievementServer" keeps it.
struct SeededAchievementState {
  uint32_t achievement_id = 0;
  uint32_t unlock_time = 0;  // 0 while not unlocked
  uint32_t current_process = 0;
  uint32_t max_process = 0;
};

// How the player-achievement calls of "AchievementServer" misbehave
// (nothing at start).
struct PlayerAchievementSwitches {
  // "StoreStats" answers a reply that does not decode: a failed call.
  bool fail_store = false;
  // Not 0: "StoreStats" refuses the achievement of this id with
  // `refused_retcode`, echoing what it was sent and keeping nothing of it.
  uint32_t refused_id = 0;
  int32_t refused_retcode = 0;
  // The player's states in "GetStats": the retcode, and the page of this
  // index (0 the first) answers a reply that does not decode (-1 none).
  int32_t states_retcode = 0;
  int fail_states_page = -1;
  // "ResetStats" answers this `reset_achievement_retcode`.
  int32_t reset_retcode = 0;
};

// One player's line on a seeded board.
struct SeededLeaderboardEntry {
  uint64_t velk_id = 0;
  double score = 0.0;
  std::string additional_info;
  uint64_t ugc_id = 0;  // the attached space work, 0 none
};

// A board that "LeaderboardService" knows. Sort type 1 ranks the lowest
// score first, any other the highest; ties go to the lower velk id.
struct SeededLeaderboard {
  std::string name;
  int32_t sort_type = 2;
  int32_t display_type = 1;
  std::string json_param;
  std::vector<SeededLeaderboardEntry> entries;
};

// How "LeaderboardService" misbehaves (nothing at start).
struct LeaderboardSwitches {
  // "FindLeaderboard" of a known board answers result 0 and no description.
  bool find_without_meta = false;
  // Not 0: every leaderboard call answers this result and nothing else.
  uint32_t result = 0;
};

// One asset of a player as "AssetsServer" keeps it.
struct SeededAsset {
  uint64_t asset_id = 0;
  uint32_t product_id = 0;
  uint32_t quantity = 0;
  uint32_t state = 1;  // 2 in consumption
  uint32_t origin = 1;
  int32_t position = 0;
  std::string progress;
  uint32_t expire_time = 0;
};

// How "AssetsServer" bends its answers (nothing at start).
struct AssetsSwitches {
  uint32_t page_size = 100;  // assets per QueryAllAssets page
  // Every QueryAllAssets reply names the cursor it was asked with (the first
  // one "0"), or a present but empty cursor, so a listing never ends.
  bool repeat_cursor = false;
  bool empty_cursor = false;
  // Replies of every assets call leave out their required `result`.
  bool omit_result = false;
  // ExchangeAssets lists its new asset without the required `product_id`.
  bool new_asset_without_product_id = false;
  // Runs on the serving thread before each assets call is answered, while
  // the client waits for the reply (tests only: the backend in-process).
  std::function<void(const std::string& method)> on_call;
};

// One product of a game's catalogue in "InGamePurchaseServer". Names and
// descriptions are JSON objects of texts by language code, as the store
// sends them; the backend prices an order in cents of `discount_price`.
struct SeededProduct {
  uint32_t product_id = 0;
  std::string name_json;
  std::string desc_json;
  bool is_purchasable = true;
  float original_price = 0;
  float discount_price = 0;
  float discount_off = 0;
  int32_t discount_type = 1;
  std::string currency = "USD";
  std::string category;
  std::string thumbnail;
  std::string picture;
};

// How "InGamePurchaseServer" bends its answers (nothing at start).
struct InGamePurchaseSwitches {
  uint32_t page_size = 100;  // products per QueryProductList page
  // Every page names its own start as the next one, so the list never ends.
  bool stuck_paging = false;
  // QueryAndDeliver answers an order still unpaid (state 100), or the state
  // 2080011 of an order the backend does not know.
  bool unpaid = false;
  bool unknown_order_state = false;
  // FinishPurchase names another order than the one it was asked to finish.
  bool finish_other_order = false;
};
// A scripted answer of one "InGamePurchaseServer" call: this error code (or
// list `result`), or a reply that leaves that required field out.
inline constexpr int32_t kPurchaseReplyWithoutCode = INT32_MIN;

// How one "UserSpaceServer" method answers: as the state says, with only a
// non-zero `retcode`, or with a reply that lacks `retcode`. `after` calls
// are answered normally first, then `count` calls so (-1: all later ones).
enum class UserSpaceReply { kNormal, kRetcode, kNoRetcode };
struct UserSpaceAnswer {
  UserSpaceReply reply = UserSpaceReply::kNormal;
  int32_t retcode = 0;
  int after = 0;
  int count = -1;
};

// One friend of a player's list in "UserProfileServer.QueryUserFriendList".
struct SeededFriend {
  uint64_t velk_id = 0;
  uint32_t online_state = 0;
  uint32_t game_playing_state = 0;
};

// One profile of "UserProfileServer.GetBatchUserProfile"; a `state` other
// than 0 is a failed entry.
struct SeededProfile {
  uint64_t velk_id = 0;
  uint32_t state = 0;
  std::string nick_name;
  std::string avatar_url;
  uint32_t velk_level = 0;
};

// What "FriendsServer" answers for one player.
struct SeededCoPlay {
  std::vector<uint64_t> friends;                     // GetCoPlayFriend
  std::vector<std::pair<uint64_t, uint32_t>> times;  // id, play time
  std::vector<std::pair<uint64_t, std::vector<uint64_t>>> games;  // id, games
};

// How the friend-list, profile and co-play answers bend (nothing at start).
struct FriendsSwitches {
  uint32_t page_size = 50;
  // The friend-list page of this index (0 the first) answers a reply without
  // `result`; -1 none.
  int fail_page = -1;
  // Every page but the last names the second page's start as the next one.
  bool repeat_next_start = false;
  int32_t friend_list_result = 0;
  uint32_t profile_result = 0;
  // The profile reply adds one for velk id 999999, whom nobody asked for.
  bool unasked_profile = false;
  // The profile reply lists the profiles last asked first.
  bool reverse_profiles = false;
  uint32_t coplay_result = 0;  // of every "FriendsServer" call
  // "VelkIDServer.GetBatchXkqid" leaves `velk_id` out of its elements.
  bool batch_xkqid_without_velk_id = false;
  // The result of "FriendsServer.PushMessageToBatchUser" (7 refuses it; a
  // failing call is a method failure). Only 0 keeps the messages.
  uint32_t push_result = 0;
};

// A room that "RoomServer" knows from the start (a test's seed).
struct SeededRoom {
  uint64_t game_id = 0;
  uint64_t zone_id = 0;
  uint64_t owner = 0;
  std::vector<uint64_t> members;  // the owner is not added by itself
  uint32_t max_members = 2;
  int32_t type = 2;
  std::string name;
  std::string password;
  bool joinable = true;
  uint64_t game_server_id = 0;
  std::vector<std::pair<std::string, std::string>> values;
  // Each member's own key/values, by member id.
  std::map<uint64_t, std::vector<std::pair<std::string, std::string>>>
      member_values;
};

// How "RoomServer" bends its answers (nothing at start).
struct RoomServiceSwitches {
  // Not 0: the next room call (of `next_result_method` only, when it is not
  // empty) answers this result and nothing else; the switch then clears.
  uint32_t next_result = 0;
  std::string next_result_method;  // "RoomServer.JoinRoom", ...
  // The switched refusal still carries what the call would have answered
  // (and changed), as a server that fills its reply before it fails.
  bool switched_result_keeps_reply = false;
  // Every room reply waits this long before it leaves.
  uint32_t reply_delay_ms = 0;
  // Replies that echo the stamp ("GetUserRoomList") echo one whose
  // credential lacks the required `userid`.
  bool stamp_without_userid = false;
  // The zone and room lists answer this result beside their entries.
  uint32_t list_result = 0;
};

// A zone of a game that "RoomServer.QueryZoneList" lists; `name` is bytes
// and may hold a NUL.
struct SeededZone {
  uint64_t zone_id = 0;
  std::string name;
  uint32_t status = 1;
};

// One entry of a "GameServerServer.LogOnHeartbeat" as the backend took it.
struct ReceivedServerHeartbeat {
  uint64_t server_id = 0;
  uint64_t game_id = 0;
  uint64_t state = 0;
  bool has_end_flag = false;
  uint32_t end_flag = 0;
  uint32_t time = 0;    // seconds since 1970 when it arrived
  uint64_t caller = 0;  // the user id the call's credential named
};

// How "GameServerServer" and the game-server calls of
// "PersonalGamedataServer" answer. The three one-shot switches bend the next
// call of either service and then clear themselves.
struct GameServerSwitches {
  uint32_t heartbeat_interval = 30;  // seconds, in the logon reply
  uint32_t key_value_interval = 60;  // seconds, in the logon reply
  bool fail_next = false;            // answers a non-zero result
  bool omit_result_next = false;     // answers a reply without `result`
  bool other_server_next = false;    // a read names the asked server + 1
  // The next logon or renewal reply carries a session key of 17 bytes, or
  // an encrypted ticket of 1,025, one more than a credential may hold.
  bool oversized_session_key_next = false;
  bool oversized_ticket_next = false;
  // Seconds, in every PlayerJoin reply; 0 leaves the field out.
  uint32_t update_member_list_interval = 0;
};

// One product price of "PriceServer.GetProductPrice". The discount list
// holds `discount_count` entries, the n-th (from 0) priced cur_price - n
// cents; `url` may be longer than a client keeps.
struct SeededPrice {
  uint64_t game_id = 0;
  uint64_t product_id = 0;
  uint32_t state = 1;
  std::string name;
  std::string desc;
  std::string url;
  std::string category;
  std::string currency = "USD";
  float original_price = 0;
  uint32_t original_price_for_coinvale = 0;
  int32_t discount_type = 1;
  float cur_price = 0;
  uint32_t cur_price_for_coinvale = 0;
  uint32_t begin_time = 0;
  uint32_t end_time = 0;
  int32_t limit_type = 0;
  uint32_t downloadable_time = 0;
  uint32_t discount_count = 1;
};

// How "PriceServer.GetProductPrice" bends its answers (nothing at start).
struct PriceSwitches {
  bool other_xkqid = false;  // names the asked account + 1
  bool omit_product = false;
  bool omit_cur_time = false;
  bool omit_state = false;
  uint32_t cur_time = 0;  // the backend clock it names; 0 the real one
};

// The order of one game a player's payment state tells
// ("PaymentLogServer.QueryPaymentState").
struct SeededPaymentState {
  std::string token_id;
  int32_t payment_state = 0;  // a PaymentState number
  std::string err_msg;
};

// One gift a player holds ("GiftServer.QueryUserGift"). A cart priced with
// it ("PriceServer.GetShoppingCartPrice") costs `value_cents` less.
struct SeededGift {
  std::string gift;
  int32_t gift_type = 1;  // an EnumGiftType number
  uint32_t expire_time = 0;
  uint64_t limit_game_id = 0;  // 0: not written
  uint32_t limit_product_id = 0;
  std::string desc;
  int32_t used_state = 1;  // a GiftUsedState number
  uint32_t value_cents = 0;
};

// How "PaymentServer", "PaymentLogServer", "GiftServer" and the cart price
// of "PriceServer" bend their answers, until switched back (nothing at
// start).
struct PaymentSwitches {
  bool omit_result = false;      // replies leave the required `result` out
  int32_t failure_code = 0;      // replies answer this code and nothing else
  bool long_url_params = false;  // payment-page parameters of 300 bytes
  // Gift lists grow by enough gifts that their JSON passes 64 KiB.
  bool huge_gift_list = false;
};

// A file of a player's "StorageServer" store: the size CreateFile declared,
// the bytes received so far and whether the upload finished.
struct StorageServerFile {
  std::string data;
  uint64_t size = 0;
  std::string sha;  // 20 raw bytes, as CreateFile declared them
  bool complete = false;
};

// How "StorageServer" bends its answers, until switched back (nothing at
// start).
struct StorageServerSwitches {
  bool never_complete = false;  // UploadFile never answers flag 1
  bool empty_blocks = false;    // DownLoadFile answers retcode 0, no data
};

// How "/accumulate_count/fcg-bin/query_subitem_list.fcg" answers.
enum class SubscribeListAnswer {
  kList,  // {"sub_item_list": [the account's items]}
  kStatus404,
  kDrop,      // the connection ends in the middle of the reply
  kNotJson,   // 200 with a body that is no JSON
  kNotArray,  // {"sub_item_list": 5}
};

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
  // The next "ChannelRelayServer.GetChannelRelay" waits for its reply until
  // ReleaseHeldReply (or the backend stops).
  void HoldNextChannelRelayReply();
  void SetClientConfigAnswer(const ClientConfigAnswer& answer);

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
