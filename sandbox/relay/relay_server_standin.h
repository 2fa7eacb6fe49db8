// Stand-ins of relay server nodes on the addresses given (UDP, one port per
// node), serving whoever sends to them: they log players in with a random token
// and their source (or the address a test tells one user) as client_addr, echo
// heartbeats, append and remove further users with per-user results, record
// logouts, forward data packages (10215) unchanged to the logged-in `to_user`
// (through a seeded loss, reordering and a fixed delay when asked, counted per
// pair), tell a user's peers when it logs out (10217) and report data for
// unknown users as a route exception (10219). Tests may inject client messages
// as if a peer had sent them. Switches per node make it silent or answer
// wrongly. Each request is kept as a JSON line without its token, the last
// kKeptRequests of them.
//
// A node reads its datagrams in batches and passes data packages on as the
// bytes it received, the sends of one batch together and before anything
// else the node sends: a node in the players' path forwards the whole of a
// game's traffic, and the time a package waits in it counts in every round
// trip of the pair's transport.
#ifndef VELK_SANDBOX_RELAY_RELAY_SERVER_STANDIN_H_
#define VELK_SANDBOX_RELAY_RELAY_SERVER_STANDIN_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "p2p/relay/relay_pkg_head.h"
#include "platform/net.h"
#include "platform/socket_io.h"
#include "sandbox/lossy_link/impairment.h"

namespace velk::sandbox {

// What a heartbeat answer tells of the caller's address.
enum class HeartbeatAddr {
  kSource,   // the caller's source, as at the login
  kChanged,  // the source with its port one higher
  kMissing,  // no client_addr
};

struct RelayServerScript {
  bool silent = false;  // reads every request and answers none
  // The login answer's result (0 accepts); a number that is no result
  // value (12, for one) is written as it stands, so the answer does not
  // parse.
  uint32_t login_result = 0;
  // Every answer leaves with a broken head (bad magic).
  bool bad_head = false;
  // Heartbeats whose time_ms is at or after this stay unanswered (0: none).
  uint64_t heartbeat_silent_from_ms = 0;
  bool duplicate_answers = false;  // every heartbeat answer twice
  // Each heartbeat answer is held back and sent after the next one's.
  bool late_answers = false;
  // The echoed time_ms is lowered by this (a longer round trip) or, with
  // `echo_ahead_ms`, raised (a time from the future).
  uint64_t echo_lag_ms = 0;
  uint64_t echo_ahead_ms = 0;
  HeartbeatAddr heartbeat_addr = HeartbeatAddr::kSource;
  // The client_addr told to one user in its login and heartbeat answers in
  // place of its source (which still gets the answers and the forwarded
  // data): an outer address that may point at nothing.
  struct ToldAddr {
    uint32_t ip = 0;  // host order
    uint16_t port = 0;
  };
  std::map<uint64_t, ToldAddr> told_addrs;
  uint32_t client_isp = 0;
  uint32_t client_province = 0;
  // Append and remove answers: the overall result, and per user (others 0).
  uint32_t users_result = 0;
  std::map<uint64_t, uint32_t> user_results;
  // What becomes of forwarded data packages (nothing by default), from
  // `forward_seed`.
  ImpairmentSettings forward_impairment;
  uint64_t forward_seed = 1;
  // Data packages that carry a session's destroy notice (a client message
  // of the disconnect kind) are not forwarded: what a lossy link does to
  // the notice a quitting player sends last.
  bool drop_disconn = false;
  // One-way losses of a set-up, of the next N packages of a kind only, each
  // of `loss_user` (0: anyone's): requests by their command (a login 10201,
  // a heartbeat 10205, an append 10207) lost on their way in, the answers
  // to requests by the request's command on their way out, and data
  // packages by the kind of client message they carry (a connect request 1,
  // its answer 2, game data 6) lost on their way to the peer, `loss_user`
  // being their sender.
  std::map<uint32_t, uint32_t> lost_requests;
  std::map<uint32_t, uint32_t> lost_answers;
  std::map<uint32_t, uint32_t> lost_client_messages;
  uint64_t loss_user = 0;
};

// The route exception sent for data to an unknown user.
inline constexpr uint32_t kUnknownUserRouteCode = 100;

class RelayServerStandIn {
 public:
  RelayServerStandIn() = default;
  // What the serving thread is called (/proc/self/task/*/comm), so that a
  // profile or a benchmark in the same process can tell it from the players'.
  static constexpr char kThreadName[] = "sb-relay-node";
  ~RelayServerStandIn() { Stop(); }
  RelayServerStandIn(const RelayServerStandIn&) = delete;
  RelayServerStandIn& operator=(const RelayServerStandIn&) = delete;

  // Opens a node's UDP socket on `ip` (network order; port 0 picks one)
  // before Start: its port (host order), or 0 when it cannot be had. Nodes
  // are numbered from 0 in the order added.
  uint16_t AddNode(uint32_t ip, uint16_t port, const RelayServerScript& script);
  // Replaces a node's switches, also while serving.
  void SetScript(size_t node, const RelayServerScript& script);
  // Serves every node on one thread until Stop.
  bool Start();
  void Stop();

  // Pushes a quit notice to a user logged in (or appended) on `node`: `quit`
  // left for `reason`. False when the user is not there.
  bool SendQuitNotice(size_t node, uint64_t to_user,
                      const std::vector<uint64_t>& quit, uint32_t reason);
  // Pushes a route exception about (`user`, `to_user`) to `user`.
  bool SendExceptionNotice(size_t node, uint64_t user, uint64_t to_user,
                           uint32_t type, uint32_t code);
  // Pushes a data package from `from_user` to `to_user` (logged in on
  // `node`) carrying `client_message` (a serialised client message) and
  // `payload`, as if the peer had sent it. False when the user is not there
  // or the package cannot be packed.
  bool InjectClientMessage(size_t node, uint64_t from_user, uint64_t to_user,
                           const std::string& client_message,
                           const std::string& payload = {});

  // True when every datagram that reached a node has been handled and
  // answered, and none waits out the forwarding delay (what is held back
  // for reordering stays held).
  bool Idle();

  // Data packages forwarded from `from` to `to` (the copies of duplicates
  // count, dropped ones do not).
  uint64_t forwarded(uint64_t from, uint64_t to);
  // Bytes that may wait out a forwarding delay, over all nodes: past them a
  // node drops what comes, as a router with a full queue does, and counts
  // it.
  static constexpr size_t kDelayedBytesBound = size_t{4} << 20;
  // The data packages dropped for the bound above.
  uint64_t delay_overflows();
  // The impairment's counts of a node's forwarding.
  ImpairmentCounts forward_counts(size_t node);

  // The records kept: the last kKeptRequests requests, oldest first.
  static constexpr size_t kKeptRequests = 16384;

  // {"cmd":10201,"node":0,"user_id":..,"game_id":..,"guid":".."} and so on,
  // the ones kept.
  std::vector<std::string> requests();
  // The records from number `*next` on (counted from 0 over the node's
  // life) that are still kept, with `*next` moved past the last; `*passed`
  // (may be null) gets how many from `*next` on were no longer kept.
  std::vector<std::string> RequestsSince(uint64_t* next,
                                         uint64_t* passed = nullptr);
  // The token a node issued to a user's last login; 0 without one.
  uint64_t token_of(size_t node, uint64_t user_id);
  // The one-way losses a node's script still holds, over all kinds.
  uint32_t losses_left(size_t node);

 private:
  struct Login {
    uint32_t ip = 0;  // network order
    uint16_t port = 0;
    uint64_t token = 0;
    uint64_t owner = 0;  // the logged-in user this id belongs to
  };
  struct Node {
    RelayServerScript script;
    platform::SocketHandle socket = platform::kInvalidSocket;
    uint16_t port = 0;  // host order
    std::map<uint64_t, Login> users;
    // Pairs that exchanged data, for the quit notices.
    std::set<std::pair<uint64_t, uint64_t>> peers;
    std::vector<uint8_t> held;  // a late heartbeat answer
    // Forwarding through the impairment: made with the script.
    std::unique_ptr<Impairment> impairment;
    struct Held {
      std::vector<uint8_t> bytes;
      uint32_t ip = 0;
      uint16_t port = 0;
      uint32_t left = 0;  // forwards still to pass it
    };
    std::vector<Held> overtaken;
    // Forwarded packages waiting out the impairment's delay, oldest first:
    // a node farther away than the players are from each other.
    struct Delayed {
      std::chrono::steady_clock::time_point due;
      std::vector<uint8_t> bytes;
      uint32_t ip = 0;
      uint16_t port = 0;
    };
    std::deque<Delayed> delayed;
    // The forwards of the batch being served, sent at its end or before
    // anything else the node sends.
    std::vector<platform::OutgoingDatagramIpv4> forwards;
  };

  void Serve();
  // Reads and serves what waits on the node's socket, a batch at a time,
  // into `rooms` (kReadBatch datagrams of kDatagramRoom bytes).
  void Handle(size_t index, uint8_t* rooms);
  void Answer(Node* node, const uint8_t* data, size_t length, uint32_t ip,
              uint16_t port, bool allow_bad_head = true);
  void OnRequest(size_t index, const uint8_t* data, size_t length, uint32_t ip,
                 uint16_t port);
  // A data package (10215): recorded, then forwarded to its user or
  // answered with a route exception.
  void OnDataPackage(Node* node, size_t index,
                     const service::RelayPkgHead& head, const uint8_t* data,
                     uint32_t ip, uint16_t port);
  // Forwards one data package to `ip`:`port` through the node's impairment.
  // `data` stays until the batch's end.
  void Forward(Node* node, const uint8_t* data, size_t length, uint32_t ip,
               uint16_t port, uint64_t from, uint64_t to);
  // Sends a forwarded package with the batch, or queues it for the delay.
  // `batched`: `data` stays until the batch's end (a received datagram),
  // so it leaves with the batch's sends; otherwise it leaves now.
  void Deliver(Node* node, const uint8_t* data, size_t length, uint32_t ip,
               uint16_t port, bool batched);
  // Sends the forwards of the batch so far, in order.
  void FlushForwards(Node* node);
  void Record(std::string line);
  // With `lock_` held: sends the delayed packages that are due and answers
  // the milliseconds until the next one (`longest` when none waits).
  int SendDueLocked(int longest);

  std::mutex
      lock_;  // guards the nodes' scripts, users and peers, and requests_
  std::vector<Node> nodes_;
  std::deque<std::string> requests_;
  uint64_t requests_total_ = 0;  // ever recorded
  std::map<std::pair<uint64_t, uint64_t>, uint64_t> forwarded_;
  // What waits in all nodes' `delayed`, against kDelayedBytesBound.
  size_t delayed_bytes_ = 0;
  uint64_t delay_overflows_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_RELAY_RELAY_SERVER_STANDIN_H_
