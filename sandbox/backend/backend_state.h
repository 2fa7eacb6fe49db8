// The sandbox backend's state, shared by the server in sandbox_backend.cc and
// the service handlers in services/: sessions it issued, what the tests told
// it to answer, and what it was sent.
#ifndef VELK_SANDBOX_BACKEND_BACKEND_STATE_H_
#define VELK_SANDBOX_BACKEND_BACKEND_STATE_H_

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sandbox/backend/sandbox_backend.h"
#include "sandbox/backend/services/call_script.h"
#include "sandbox/backend/storage_server_state.h"
#include "sandbox/backend/user_space_state.h"
#include "sandbox/object_store/sandbox_object_store.h"

namespace velk::sandbox {

std::string RandomBytes(size_t n);
uint32_t RandomWord();

// What the request log adds about the call being served; set by a handler and
// read by the server's logger, both on the thread serving the request.
std::string& ServedNote();

// The server threads and the tests share it under `lock_`; a handler takes
// the lock only around the fields it reads or writes.
class SandboxBackend::State {
 public:
  explicit State(BackendOptions options) : options_(std::move(options)) {}

  bool Start(std::string* error);
  void Stop();

  BackendOptions options_;
  std::unique_ptr<httplib::Server> server_;
  std::thread listener_;
  // Set once the server's threads are made: it accepts nothing before.
  std::atomic<bool> serving_{false};
  int listen_socket_ = -1;
  int port_ = 0;

  struct Session {
    uint64_t userid = 0;
    uint64_t gameid = 0;  // 0 for a platform ticket
    std::string session_key;
  };

  mutable std::mutex lock_;  // guards the fields below
  std::deque<BackendFailure> failures_;
  std::vector<RecordedRequest> requests_;
  std::deque<QosAnswer> qos_answers_;
  std::vector<std::string> qos_reports_;
  bool stopping_ = false;
  std::condition_variable stop_cv_;
  std::vector<std::string> record_connections_;  // peer port per record
  std::vector<DecodedCall> calls_;
  std::map<std::string, Session> sessions_;  // by ticket bytes
  std::map<uint64_t, uint64_t> velkid_of_xkqid_;
  uint64_t next_key_id_ = 1;
  uint32_t heartbeat_interval_ = 60;
  uint32_t ip_country_result_ = 0;
  std::string ip_country_code_ = "NZ";
  uint32_t server_unix_time_ = 0;  // 0: the real clock
  RelayAnswer relay_answer_;
  uint64_t next_channel_id_ = 9001;
  ClientConfigAnswer client_config_answer_;
  bool hold_next_relay_reply_ = false;
  bool relay_reply_held_ = false;
  uint32_t today_duration_ = 0;  // the online-time service's answer
  struct Leaderboard {
    uint64_t game_id = 0;
    uint64_t leaderboard_id = 0;
    SeededLeaderboard board;
  };
  std::vector<Leaderboard> leaderboards_;
  uint64_t next_leaderboard_id_ = 7001;
  LeaderboardSwitches leaderboard_switches_;
  std::map<uint64_t, std::vector<uint64_t>> friends_of_;  // by velk id
  // The session-keeper and anti-cheat services (session_keeper_service.cc).
  struct SessionTicket {
    uint64_t velkid = 0;
    uint64_t gameid = 0;
    int32_t start_time = 0;
    int32_t scene = 0;
    std::string url;
    bool cancelled = false;
    bool expired = false;
  };
  std::map<std::string, SessionTicket> session_tickets_;
  std::vector<std::string> session_ticket_order_;
  std::vector<std::string> auth_urls_;
  // Accepted checks: tracker, then the player it tracks.
  std::multimap<uint64_t, uint64_t> tracked_sessions_;
  std::vector<uint64_t> banned_velkids_;
  SessionKeeperAnswer session_keeper_answer_;
  bool hold_next_session_reply_ = false;
  bool session_reply_held_ = false;
  // HoldNextReplyOf: the method whose next call waits, and whether one does.
  std::string hold_next_method_;
  bool method_reply_held_ = false;
  std::map<uint64_t, AchievementServerSeed> achievement_seeds_;  // by game
  // The game servers (game_server_service.cc) and their pairs
  // (personal_gamedata_service.cc).
  struct GameServerPlayer {
    std::string nickname;
    int64_t score = 0;
  };
  struct GameServer {
    uint64_t game_id = 0;
    uint64_t owner = 0;  // the user that logged it on
    // Its latest heartbeat said it is listed (state 3 without the end flag).
    bool listed = false;
    std::map<uint64_t, GameServerPlayer> players;  // by player id
  };
  std::map<uint64_t, GameServer> game_servers_;  // by server id
  uint64_t next_game_server_id_ = 880001;
  std::vector<ReceivedServerHeartbeat> server_heartbeats_;
  std::map<uint64_t, std::map<std::string, std::string>> game_server_data_;
  GameServerSwitches game_server_switches_;
  // Players' persistent values (personal_gamedata_service.cc), by (game,
  // player), then by key.
  std::map<std::pair<uint64_t, uint64_t>, std::map<std::string, std::string>>
      player_persistent_data_;
  // The players' pairs (personal_gamedata_service.cc) by (game, player),
  // then by key.
  struct PlayerDataEntry {
    std::string value;
    bool failed = false;
  };
  std::map<std::pair<uint64_t, uint64_t>,
           std::map<std::string, PlayerDataEntry>>
      player_data_;
  uint32_t player_data_result_ = 0;
  bool player_data_repeats_entries_ = false;
  // GetPlayerAllDatas: entries per page, a cursor that never ends, and
  // replies of every players' call without `result`.
  uint32_t player_data_page_size_ = 50;
  bool player_data_repeats_next_index_ = false;
  bool player_data_omits_result_ = false;
  // "AssetsServer" (assets_service.cc): inventories by game, then player.
  std::map<std::pair<uint64_t, uint64_t>, std::vector<SeededAsset>> assets_;
  AssetsSwitches assets_switches_;
  uint64_t next_asset_id_ = 900001;
  UserSpaceState user_space_;  // services/user_space_service.cc
  // "InGamePurchaseServer" (in_game_purchase_service.cc).
  struct PurchaseOrder {
    uint64_t game_id = 0;
    uint64_t velk_id = 0;
    bool to_assets = false;
    bool delivered = false;
    std::vector<std::pair<uint32_t, uint32_t>> items;  // product, count
    std::vector<uint64_t> asset_ids;  // once delivered into the assets
  };
  std::map<uint64_t, std::vector<SeededProduct>> products_;  // by game
  std::map<std::string, PurchaseOrder> purchase_orders_;     // by order id
  uint64_t next_purchase_order_ = 1;
  InGamePurchaseSwitches purchase_switches_;
  // What tests scripted for the coming calls, by method: every handler reads
  // it through ServeCall, the server its connection failures.
  CallScript script_;
  // The friends and id services (friends_service.cc, velk_id_service.cc).
  std::map<uint64_t, uint64_t> xkqid_of_velkid_;
  std::map<uint64_t, std::vector<SeededFriend>> friend_lists_;  // by xkq id
  std::map<uint64_t, SeededProfile> profiles_;                  // by velk id
  std::map<uint64_t, SeededCoPlay> coplay_;                     // by velk id
  FriendsSwitches friends_switches_;
  std::map<uint64_t, StatsServerSeed> stats_seeds_;  // by game
  // Players' achievement states by (game, player), then by id.
  std::map<std::pair<uint64_t, uint64_t>,
           std::map<uint32_t, SeededAchievementState>>
      player_achievements_;
  PlayerAchievementSwitches player_achievement_switches_;
  // The room service (room_service.cc).
  std::map<uint64_t, SeededRoom> rooms_;  // by room id
  uint64_t next_room_id_ = 5001;
  RoomServiceSwitches room_switches_;
  // The object store whose signatures "UserSpaceServer.BatchGetTicket" and
  // "SimpleObjectService.FetchArcaReadSignature" hand out (not owned; null
  // answers a failure).
  SandboxObjectStore* object_store_ = nullptr;
  // What each player's platform client is still to push, by velk id.
  std::map<uint64_t, std::vector<std::string>> room_notices_;
  std::vector<std::string> TakeRoomNotices(uint64_t velk_id) {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::string> notices;
    auto found = room_notices_.find(velk_id);
    if (found != room_notices_.end()) {
      notices.swap(found->second);
      room_notices_.erase(found);
    }
    return notices;
  }
  // The player push messages kept per recipient, by velk id.
  std::map<uint64_t, std::vector<std::string>> push_messages_;
  std::vector<std::string> TakePushMessages(uint64_t velk_id) {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::string> messages;
    auto found = push_messages_.find(velk_id);
    if (found != push_messages_.end()) {
      messages.swap(found->second);
      push_messages_.erase(found);
    }
    return messages;
  }
  std::map<uint64_t, std::vector<SeededZone>> zones_;  // by game
  // "PriceServer" (price_service.cc) and the subscription list
  // (subscribe_list_query.cc).
  std::map<std::pair<uint64_t, uint64_t>, SeededPrice> prices_;
  PriceSwitches price_switches_;
  std::map<uint64_t, std::string> subscriptions_;  // by xkq id
  SubscribeListAnswer subscribe_answer_ = SubscribeListAnswer::kList;
  // "PaymentServer", "PaymentLogServer", "GiftServer" and the cart price
  // of "PriceServer" (payment_service.cc, payment_log_service.cc,
  // gift_service.cc, price_service.cc).
  std::map<std::pair<uint64_t, uint64_t>, SeededPaymentState>
      payment_states_;                                 // by game, account
  std::map<uint64_t, std::vector<SeededGift>> gifts_;  // by account
  PaymentSwitches payment_switches_;
  uint64_t next_payment_token_ = 1;
  std::map<std::string, bool> cart_orders_;  // by token: cancelled
  StorageServerState storage_server_;  // services/storage_server_service.cc

  IssuedPlatformTicket IssuePlatformTicket(uint64_t xkqid, uint64_t velkid) {
    IssuedPlatformTicket t;
    t.xkqid = xkqid;
    t.session_key = RandomBytes(16);
    t.ticket = RandomBytes(64);
    std::lock_guard<std::mutex> hold(lock_);
    sessions_[t.ticket] = Session{xkqid, 0, t.session_key};
    velkid_of_xkqid_[xkqid] = velkid;
    return t;
  }

  // True when a platform ticket was issued for `velkid`. With the lock held.
  bool SignedIn(uint64_t velkid) const {
    for (const auto& [xkqid, signed_in] : velkid_of_xkqid_) {
      if (signed_in == velkid) return true;
    }
    return false;
  }

  IssuedGameCredential IssueGameCredential(uint64_t velkid, uint64_t game_id) {
    IssuedGameCredential c;
    c.velkid = velkid;
    c.game_id = game_id;
    c.session_key = RandomBytes(16);
    c.encrypted_ticket = RandomBytes(96);
    c.server_random = RandomWord() & 0x7FFF;
    c.ticket_expire_time = 4102444800u;  // far ahead; the sandbox never expires
    std::lock_guard<std::mutex> hold(lock_);
    c.key_id = next_key_id_++;
    sessions_[c.encrypted_ticket] = Session{velkid, game_id, c.session_key};
    return c;
  }

  BackendFailure TakeFailure() {
    std::lock_guard<std::mutex> hold(lock_);
    if (failures_.empty()) return BackendFailure::kNone;
    BackendFailure f = failures_.front();
    failures_.pop_front();
    return f;
  }

 private:
  void Record(const httplib::Request& req);
  // The body arrives after routing starts: it joins the record of the same
  // connection's latest request.
  void RecordBody(const httplib::Request& req);
  void Route();
  void HandleRpc(const httplib::Request& req, httplib::Response& res);
  void HandleQos(const httplib::Request& req, httplib::Response& res);
};

// The online-time query (online_time_query.cc).
void AnswerOnlineTimeQuery(SandboxBackend::State& state,
                           const httplib::Request& req, httplib::Response& res);
// The wish-play subscription list (subscribe_list_query.cc).
void AnswerSubscribeListQuery(SandboxBackend::State& state,
                              const httplib::Request& req,
                              httplib::Response& res);

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_BACKEND_BACKEND_STATE_H_
