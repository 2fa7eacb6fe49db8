// The NAT online manager: keeps the direct mode's local users logged in at
// the NAT online server (UDP, a 38-byte head and a protobuf body), with a
// login back-off, heartbeats and a relogin when the server falls silent;
// registers further local ids, sends invitations into relay channels and
// hands the invitations addressed to local users to its callbacks, keeping
// the relay of each invited channel for the channel that joins it.
#ifndef VELK_P2P_DIRECT_ONLINE_MGR_H_
#define VELK_P2P_DIRECT_ONLINE_MGR_H_

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "p2p/direct/direct_clock.h"
#include "p2p/direct/nat_client_config.h"
#include "platform/net.h"
#include "sdk/common/published_snapshot.h"
#include "velk/share/proto/cs/nat_online_message.pb.h"

namespace velk::service {

// The private-channel marker: the user data of every private channel,
// compared over all its 49 characters.
inline constexpr char kPrivateChannelUserData[] =
    "VELK_PRIVATE_229EADE4-EB49-4895-A8AC-80AE997E30D8";
bool IsPrivateChannelUserData(const std::string& user_data);

// What the online manager reports, on the NAT manager's worker thread.
class IOnlineCallback {
 public:
  virtual ~IOnlineCallback() = default;
  // `from` invites the local user `to` into `relay_chl`.
  virtual void OnInviteUserNotify(const NatUserKey& from, const NatUserKey& to,
                                  const NetRelayChlInfo& relay_chl) = 0;
  // The server's verdict on one invitee of an invitation this side sent: 0
  // success, 2 processing time-out, 3 notification failed, 1 otherwise.
  virtual void OnInviteUserResult(const NatUserKey& inviter,
                                  const NatUserKey& invitee,
                                  uint64_t channel_id, uint8_t result) = 0;
  // The server answered a login again after the last one was lost to
  // silent heartbeats: the network was out, and the relays of the channels
  // may no longer know where this host is.
  virtual void OnLoginRegained() {}
};

inline constexpr int kOnlineLoginQosId = 16624;

class OnlineMgr {
 public:
  struct Options {
    // The P2P module's own user: logged in, and always activated and online.
    // 0: the module's id at each use.
    uint64_t local_id = 0;
    // Null: the defaults.
    const NatConfigSource* config = nullptr;
    DirectClock clock;
  };

  // The process's manager, with default options until Configure.
  static OnlineMgr& Instance();

  explicit OnlineMgr(Options options);
  ~OnlineMgr();
  OnlineMgr(const OnlineMgr&) = delete;
  OnlineMgr& operator=(const OnlineMgr&) = delete;

  // Before the worker starts it.
  void Configure(Options options);

  // --- The NAT manager's worker drives these --------------------------

  // Resolves the first usable server of the configuration, else the second;
  // false (logged) when neither resolves.
  bool InitServerAddress();
  // The socket the NAT manager created (non-blocking UDP); the manager
  // closes it after Stop.
  void SetSocket(platform::SocketHandle socket) { socket_ = socket; }
  platform::SocketHandle socket() const { return socket_; }
  bool started() const { return started_; }
  void set_started(bool started) { started_ = started; }
  // Callbacks are called in the order added; not owned.
  void AddCallback(IOnlineCallback* callback);
  // Sends the first login.
  void Start();
  // Sends the logout and waits 100 ms for it to leave.
  void Stop();
  // Login retries, the relogin after a silent server, heartbeats and the
  // queued operations. Every pass of the worker.
  void OnTick();
  // Drains the socket: the server's answers and invitations.
  void ReadPackage();
  // A new round of logging in; nothing once the rounds of the configuration
  // are used up.
  void Relogin();

  // --- Users: any thread ------------------------------------------------

  void MarkVelkIdsActivated(const std::vector<uint64_t>& ids);
  void UnmarkVelkIdsActivated(const std::vector<uint64_t>& ids);
  bool IsVelkIdActivated(uint64_t id) const;
  // Confirmed by the server (the module's own id always).
  bool IsVelkIdOnline(uint64_t id) const;

  // --- Queued for the next tick while logged in: the worker --------------

  // Registers further local ids with the server; nothing for an empty list.
  void ActivateUsers(const std::vector<uint64_t>& ids);
  void InactivateUsers(const std::vector<uint64_t>& ids);
  // Invites `invitees` into `relay_chl` for `inviter`; it waits until the
  // server confirmed the inviter, and is dropped for an inviter it does not
  // know.
  void InviteUsers(uint64_t inviter, const NetRelayChlInfo& relay_chl,
                   const std::vector<uint64_t>& invitees);

  // --- Invitations received: the worker ----------------------------------

  // The relay of a channel an invitation named; false when none did.
  bool GetChannelInfo(uint64_t channel_id, NetRelayChlInfo* out) const;
  // The private channel `peer_id` invited `local_id` into, the latest one.
  bool GetPrivateChannelId(uint64_t local_id, uint64_t peer_id,
                           uint64_t* channel_id) const;

  bool logged_in() const { return logged_in_; }
  uint32_t retry_interval_ms() const { return retry_interval_ms_; }

 private:
  struct PendingOperation {
    int kind = 0;  // 1 invite, 2 activate, 3 inactivate
    uint64_t user_id = 0;
    NetRelayChlInfo relay_chl;
    std::vector<NatUserKey> users;
  };

  uint64_t LocalId() const;
  NatClientConfig Config() const;
  NatUserKey KeyOf(uint64_t id) const;
  uint64_t NextMsgId();
  // The next seq and a fresh msg_id, before every request.
  uint64_t Advance();
  bool Send(uint16_t command, const google::protobuf::MessageLite& body,
            uint64_t msg_id);

  bool RequestLogin();
  bool RequestLogout();
  bool RequestHeartbeat();
  bool RequestNatInviteUser(uint64_t inviter, const NetRelayChlInfo& relay_chl,
                            const std::vector<NatUserKey>& users);
  bool RequestActivateVelkId(const std::vector<NatUserKey>& users);
  bool RequestInactivateVelkId(const std::vector<NatUserKey>& users);

  void CheckRetryLogin();
  void NextRetryInterval();
  void ProcessPendingOperations();
  bool RunPending(PendingOperation* operation);
  void ReactivateUsers();
  void ReportLogin(int32_t result);

  void Dispatch(const uint8_t* bytes, size_t size);
  bool IsNewMessage(uint64_t user_id, uint64_t msg_id);
  void OnLoginRsp(const uint8_t* body, size_t size);
  void OnHeartbeatRsp(const uint8_t* body, size_t size);
  void OnInviteUserRsp(const uint8_t* body, size_t size);
  void OnInviteNotify(const uint8_t* body, size_t size);
  void OnActivateUsersRsp(const uint8_t* body, size_t size);
  void OnInactivateUsersRsp(const uint8_t* body, size_t size);

  Options options_;
  bool started_ = false;
  bool logged_in_ = false;
  bool server_switched_ = false;
  platform::SocketHandle socket_ = platform::kInvalidSocket;
  uint64_t login_request_time_ = 0;
  uint64_t last_heartbeat_sent_ = 0;
  uint64_t last_heartbeat_response_ = 0;
  uint32_t seq_ = 0;
  uint32_t msg_counter_ = 0;
  std::vector<IOnlineCallback*> callbacks_;
  uint32_t server_ip_ = 0;  // network order
  uint16_t server_port_ = 0;
  std::string server_ip_text_;
  uint64_t skey_ = 0;
  uint32_t retry_interval_ms_ = 4;
  uint32_t relogin_rounds_ = 0;
  // Rounds since the last successful login: the round limit counts these,
  // so every outage of a long game gets its rounds.
  uint32_t rounds_since_login_ = 0;
  // The login was lost and not yet regained.
  bool login_lost_ = false;
  uint32_t login_attempts_ = 0;
  uint8_t send_buffer_[2048] = {};
  uint8_t receive_buffer_[2048] = {};
  uint64_t received_msg_id_ = 0;
  uint32_t received_seq_ = 0;
  std::map<uint64_t, NetRelayChlInfo> channel_infos_;
  // (invitee, inviter) -> channel id.
  std::map<std::pair<uint64_t, uint64_t>, uint64_t> private_channels_;
  std::set<std::pair<uint64_t, uint64_t>> seen_messages_;
  std::deque<std::pair<std::pair<uint64_t, uint64_t>, uint64_t>> seen_order_;

  // Sorted. Asked of every send to a peer, on the game thread: read without
  // a lock, changed under users_lock_.
  struct ActivatedIds {
    std::vector<uint64_t> ids;
  };
  PublishedSnapshot<ActivatedIds> activated_ids_;
  mutable std::recursive_mutex users_lock_;  // guards the changes above
  std::map<uint64_t, bool> online_ids_;      // id -> confirmed, under it too

  std::list<PendingOperation> pending_ops_;
  bool has_pending_ = false;
};

}  // namespace velk::service

#endif  // VELK_P2P_DIRECT_ONLINE_MGR_H_
