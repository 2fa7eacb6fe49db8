// A NAT channel: one local user's traffic through one relay channel. It
// finds its relay (from an invitation the online manager kept, else from the
// backend on the task pool), negotiates its membership, then carries data
// packages, membership notices and pings until it ends. A private channel
// (user data = the private marker) holds packages for peers that have not
// joined and invites them. Everything runs on the NAT manager's worker.
#ifndef VELK_P2P_DIRECT_NAT_CHANNEL_H_
#define VELK_P2P_DIRECT_NAT_CHANNEL_H_

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "p2p/direct/channel_data_way.h"
#include "p2p/direct/direct_clock.h"
#include "p2p/direct/nat_channel_pkg.h"
#include "p2p/direct/nat_channel_stats.h"
#include "p2p/direct/nat_client_config.h"
#include "platform/net.h"
#include "platform/socket_io.h"
#include "velk/share/proto/cs/nat_online_message.pb.h"

namespace velk::service {

class OnlineMgr;

// What a channel reports, on the worker thread. The NAT manager implements
// it; the channel calls OnChannelCreated, OnChannelJoined and
// OnChannelException to OnChannelEnd.
class INatChannelCallback {
 public:
  virtual ~INatChannelCallback() = default;
  // A channel this side created has its id.
  virtual void OnChannelCreated(uint64_t local_id, uint64_t channel_id,
                                const std::string& user_data) = 0;
  // A channel this side joined is ready; `members` as the relay named them.
  virtual void OnChannelJoined(uint64_t local_id, uint64_t channel_id,
                               const std::string& user_data,
                               const std::vector<uint64_t>& members) = 0;
  virtual void OnChannelInvited(uint64_t inviter_id, uint64_t invitee_id,
                                uint64_t channel_id,
                                const std::string& user_data) = 0;
  virtual void OnChannelInviteResult(uint64_t inviter_id, uint64_t invitee_id,
                                     uint64_t channel_id, uint8_t result) = 0;
  // The channel failed or ends (kinds in NatChannelException).
  virtual void OnChannelException(uint64_t local_id, uint64_t channel_id,
                                  const std::string& user_data,
                                  uint32_t exception_kind) = 0;
  // A user entered (0), quit (1) or was kicked (2). A private channel
  // reports no entry: flushing its held packages is its answer to one.
  virtual void OnChannelUserChanged(uint64_t local_id, uint64_t channel_id,
                                    uint64_t user_id, uint32_t change) = 0;
  virtual void OnChannelPingResult(uint64_t local_id, uint64_t channel_id,
                                   uint32_t delay_ms) = 0;
  // `message_flags` and `message_flag`: the data package's fields 3 and 5
  // (1 when the package had no field 5). `private_channel`: the channel's
  // user data names a private channel, so that a package needs no look for
  // its channel among all of them.
  virtual void OnPackageReceived(uint64_t sender_id, uint64_t local_id,
                                 uint64_t channel_id, bool private_channel,
                                 const uint8_t* data, uint32_t len,
                                 uint32_t message_flags,
                                 uint32_t message_flag) = 0;
  virtual void OnChannelEnd(uint64_t local_id, uint64_t channel_id,
                            const std::string& user_data) = 0;
};

enum NatChannelException : uint32_t {
  kChannelExceptionProtocol = 0,  // a bad answer, or an end with reason != 1
  kChannelExceptionSocket = 1,
  kChannelExceptionNoRelay = 2,
  kChannelExceptionNegSend = 3,
  kChannelExceptionNegTimeout = 6,
  kChannelExceptionNegResult1 = 7,  // 7 to 10: negotiation results 1 to 4
  kChannelExceptionEndByServer = 11,
  kChannelExceptionIdle = 12,
};

inline constexpr int kChannelSetupQosId = 3476;
inline constexpr int kChannelEndQosId = 17856;

class NatChannel {
 public:
  struct Options {
    OnlineMgr* online = nullptr;  // required: invitations and their cache
    const NatConfigSource* config = nullptr;  // null: the defaults
    DirectClock clock;
    // The loopback port (host order) of the one socket hand-overs come
    // from, the NAT manager's; 0 takes none.
    uint16_t hand_over_port = 0;
    // Called from another thread when a backend call of the channel ends,
    // so a worker waiting on its sockets takes the answer at once; may be
    // empty.
    std::function<void()> wake;
  };

  NatChannel(uint32_t serial, Options options);
  ~NatChannel();
  NatChannel(const NatChannel&) = delete;
  NatChannel& operator=(const NatChannel&) = delete;

  // Stores who and what; a channel id of 0 creates a channel. The state is
  // still 0: the next RunState makes the socket.
  void Start(uint64_t local_id, uint64_t owner_id, uint64_t channel_id,
             const std::string& user_data);
  // Ends the channel in its next RunState (from any state).
  void Stop();
  // Held packages' expiry, the idle check, the statistics timer.
  void OnTick();
  // The handler of the current state.
  void RunState();
  // The socket is readable: accepted datagrams are handled one by one, each
  // by the state's handler, up to 256 in one call (the rest wait for the
  // next); the timers are OnTick's.
  void OnReadable();

  // Keeps a package for `receiver` until it joins (private channels, own
  // packages only) and invites it.
  void CacheUserPackage(uint64_t sender, uint64_t receiver, const uint8_t* data,
                        uint32_t len, uint32_t flags, uint32_t message_flag);
  // The server found `invitee` offline when this channel invited it: a
  // player whose game is still logging in. While packages for it wait, it
  // is invited again soon, kFirstOfflineReinviteMs after the first such
  // answer and twice as long after each next one up to
  // kLastOfflineReinviteMs, instead of with the first package after the
  // whole cache time, which would let them expire.
  void OnInviteeOffline(uint64_t invitee);
  static constexpr uint64_t kFirstOfflineReinviteMs = 20;
  static constexpr uint64_t kLastOfflineReinviteMs = 640;
  // Whether an invitee found offline is still to be invited again.
  bool reinvites_pending() const { return !offline_invitees_.empty(); }
  // Asks the relay to block (or unblock) a message type; in any state.
  void HandleBlockMessageTypeRequest(bool is_block, uint32_t message_type);
  // Negotiates again on the same channel, so that its relay learns anew
  // where this side is (after an outage the NAT's mapping may have
  // changed, or the relay may have lost the channel) and the channel lives
  // on. Only an online channel starts (true); the data handed to it
  // meanwhile is dropped (the transport sends it again). Unanswered through
  // the negotiation's tries, the channel stays online and silent and
  // negotiates again at the relay's next package (its ping answer once the
  // network is back), the next idle time-out or call; a refusing answer
  // ends it as at its set-up.
  bool Renegotiate();

  void set_callback(INatChannelCallback* callback) { callback_ = callback; }
  bool active() const { return active_; }
  bool creator() const { return creator_; }
  bool online() const { return online_; }
  bool is_private() const { return is_private_; }
  uint64_t local_id() const { return local_id_; }
  uint64_t owner_id() const { return owner_id_; }
  uint64_t channel_id() const { return channel_id_; }
  uint32_t serial() const { return serial_; }
  int state() const { return state_; }
  const std::string& name() const { return name_; }
  const std::string& user_data() const { return user_data_; }
  // Whether user_data() is the private channels' (IsPrivateChannelUserData),
  // decided when it is set: the manager asks for every package.
  bool private_user_data() const { return private_user_data_; }
  const std::set<uint64_t>& members() const { return members_; }
  platform::SocketHandle socket() const { return socket_; }
  uint32_t loopback_ip() const { return loopback_ip_; }
  // The way of the channel's data packages, which the NAT manager sends on
  // from its own threads; null before Start. It is open while the channel is
  // online and ended before the channel closes its socket.
  const std::shared_ptr<ChannelDataWay>& data_way() const { return way_; }
  // With the data packages sent so far, on whichever thread.
  const ChannelStats& stats() {
    SyncSentStats();
    return stats_;
  }
  size_t cached_package_count() const { return cached_.size(); }

 private:
  struct RelayCall;
  struct CachedUserPackage {
    uint64_t receiver = 0;
    uint32_t flags = 0;
    uint32_t message_flag = 1;
    std::vector<uint8_t> data;
    uint64_t cached_time = 0;
  };

  NatClientConfig Config() const;
  uint64_t Now() const { return options_.clock.Now(); }
  void BuildName();
  void PrepareTemplate(NatChannelPkg* pkg, uint16_t cmd);

  void StateStart();
  void StateRequestRelayAddr();
  void StateNegRequest();
  // Fills the negotiation request and sends it.
  bool SendNegRequest(int* error);
  void StateNegWaitResponse();
  void StateOnline();
  void StateEnd();
  bool UseRelay(const NetRelayChlInfo& relay);
  void FailRelay();

  // The next datagram from the relay or the hand-over port into the
  // pending one, at most `most` more of them read from the socket; false
  // when none waits. Datagrams come in batches of one system call, and a
  // batch that did not fill drained the socket: no empty receive follows.
  bool ReadPackage(int most);
  bool UnpackPackage(NatChannelPkg* pkg, uint32_t* length);
  bool SendPackage(NatChannelPkg* pkg, int* error);
  // `flags` and `message_flag` go in the data package's fields 3 and 5.
  void SendRelayPackage(uint64_t receiver, const uint8_t* data, uint32_t len,
                        uint32_t flags, uint32_t message_flag);
  // `length`: the package's, `received`: the datagram's; `heard`: the
  // worker's clock when it came.
  // Whether `user` is a member. The member found last is kept: a channel's
  // data packages come from few members (a joined private channel's from its
  // owner alone), and the list changes only at the relay's notices.
  bool IsMember(uint64_t user);
  // After each change of members_: the data way's copy and the kept member.
  void MembersChanged();
  void HandleRelayDataPackage(uint32_t length, uint32_t received,
                              uint64_t heard);
  void HandleLocalDataPackage(uint32_t length, uint32_t received);
  void HandleNotifyPackage();
  void HandlePingRequest();
  void HandlePingRspPackage();
  void HandleUserEndRequest();
  void OnPackageReceived(uint64_t sender, const uint8_t* data, uint32_t len,
                         uint32_t flags, uint32_t message_flag);
  void OnChannelCreated(const std::vector<uint64_t>& members);
  void OnChannelException(uint32_t kind);
  void EnterException(uint32_t kind);
  // Online (state 4): the data way opens with the relay's token.
  void EnterOnline();
  void SyncSentStats();
  void ReportSetupQos();
  void ReportEndQos();

  void InviteMissingReceivers();
  void FlushCachedPackages();
  void PruneInvitedUsers();
  // Invites again the offline invitees whose retry is due.
  void ReinviteOffline(uint64_t now);
  // An own private channel asks its relay who is in (a negotiation request
  // on the channel it is in, its data way open) while packages wait for an
  // invitee that has not entered a negotiation time-out after its
  // invitation, once per time-out: the notice of its entry may have been
  // lost, and an invitee in the channel already takes every further
  // invitation for done, so nothing else would tell.
  void QueryMembers(uint64_t now);
  // The relay's answer to the query: the invitees it names entered.
  void TakeMembersAnswer(uint64_t now);
  void ExpireCachedPackages();

  Options options_;
  bool active_ = false;
  bool creator_ = true;
  bool online_ = false;
  bool is_private_ = false;
  bool ended_by_server_ = false;
  bool renegotiating_ = false;
  // A renegotiation went unanswered: the relay's next package starts one.
  bool renegotiation_owed_ = false;
  uint64_t local_id_ = 0;
  uint64_t owner_id_ = 0;
  uint64_t channel_id_ = 0;
  uint32_t serial_;
  std::string user_data_;
  bool private_user_data_ = false;  // IsPrivateChannelUserData(user_data_)
  std::string relay_ip_text_;
  NetRelayChlInfo relay_chl_;
  ChannelStats stats_;
  int32_t resp_code_ = 0;
  uint32_t result_ = 0;
  uint32_t request_elapsed_ms_ = 0;
  std::shared_ptr<RelayCall> relay_call_;  // a backend call under way
  uint64_t relay_call_started_ = 0;
  uint64_t neg_request_time_ = 0;
  uint64_t neg_send_time_ = 0;
  uint32_t neg_elapsed_ms_ = 0;
  int64_t start_time_ = 0;
  int64_t end_time_ = 0;
  uint32_t online_seconds_ = 0;
  uint32_t end_reason_ = 0;
  uint64_t cache_expiry_stamp_ = 0;
  int state_ = 0;
  int32_t exception_kind_ = 0;
  INatChannelCallback* callback_ = nullptr;
  std::string name_;
  std::vector<uint8_t> buffer_;
  std::list<CachedUserPackage> cached_;
  uint32_t token_ = 0;
  std::map<uint64_t, uint64_t> invitation_times_;
  // Invitees found offline: when to invite them again, and the wait after
  // the last offline answer.
  struct OfflineInvitee {
    uint64_t reinvite_at = 0;
    uint64_t wait_ms = 0;
    bool due = true;
  };
  std::map<uint64_t, OfflineInvitee> offline_invitees_;
  platform::SocketHandle socket_ = platform::kInvalidSocket;
  uint32_t relay_ip_ = 0;    // network order
  uint16_t relay_port_ = 0;  // network order
  // The datagram the state takes next: pending_length_ bytes at
  // pending_data_, a slot of the batch.
  const uint8_t* pending_data_ = nullptr;
  uint32_t pending_length_ = 0;
  bool pending_from_relay_ = false;
  // The last batched read: its slots, how many came, the next to take, and
  // whether it drained the socket.
  std::vector<uint8_t> batch_buffer_;
  std::vector<platform::ReceivedDatagramIpv4> batch_;
  int batch_count_ = 0;
  int batch_next_ = 0;
  bool batch_drained_ = false;
  // The clock when the last batch was read: its packages' arrival.
  uint64_t batch_read_at_ = 0;
  uint32_t loopback_ip_ = 0;  // network order
  std::unique_ptr<NatChannelPkg> neg_template_;
  std::unique_ptr<NatChannelPkg> control_template_;
  std::unique_ptr<NatChannelPkg> neg_response_;
  std::unique_ptr<NatChannelPkg> online_package_;
  std::set<uint64_t> members_;
  // The member IsMember last found, 0 for none; cleared with each change of
  // members_ (MembersChanged).
  uint64_t known_member_ = 0;
  // Holds the data sequence; made at Start.
  std::shared_ptr<ChannelDataWay> way_;
  uint64_t last_ping_time_ = 0;
  uint64_t last_receive_time_ = 0;
  // The configuration's ping interval as the last tick read it: the online
  // state's steps take it per datagram.
  uint64_t ping_interval_ms_ = 0;
  uint64_t statistic_time_ = 0;
  uint32_t pkg_seq_ = 1;
  uint32_t ping_seq_ = 1;
  uint32_t neg_retries_ = 0;
  // The request of this attempt went again early (StateNegWaitResponse).
  bool neg_asked_again_ = false;
  // When the open member query left (QueryMembers); 0: none is open.
  uint64_t members_query_at_ = 0;
  std::string outer_ip_text_;
  uint32_t outer_isp_ = 0;
};

}  // namespace velk::service

#endif  // VELK_P2P_DIRECT_NAT_CHANNEL_H_
