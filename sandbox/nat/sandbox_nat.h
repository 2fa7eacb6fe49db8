// The direct mode's two outside peers, on loopback unless given another
// address: a NAT online server (UDP,
// the 38-byte online head and a protobuf body: logins, heartbeats, further
// users, invitations with per-user results and a notice to each logged-in
// invitee) and a channel relay (UDP, channel packages: negotiation, data to
// one member or all others, entry and quit notices, ping echo). Each serves
// on a thread of its own, reading datagrams in batches; switches bend their
// answers for tests. The relay passes a data package on as a relay would:
// the bytes it received, with only the sender written over (see
// relay_data_package.h), in batched sends.
#ifndef VELK_SANDBOX_NAT_SANDBOX_NAT_H_
#define VELK_SANDBOX_NAT_SANDBOX_NAT_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket_io.h"
#include "sandbox/lossy_link/impairment.h"

namespace velk::sandbox {

inline constexpr uint32_t kNatLoopback = 0x7F000001;  // host order

// The names the two stand-ins' serving threads carry (what
// /proc/<pid>/task/<tid>/comm shows), so that a benchmark or a profile in the
// same process can tell the relay's thread from the players' ones.
inline constexpr char kNatOnlineThreadName[] = "sb-nat-online";
inline constexpr char kChannelRelayThreadName[] = "sb-chan-relay";

// One datagram a stand-in received, as it read it.
struct NatDatagram {
  uint16_t command = 0;
  uint64_t user_id = 0;   // the body's user key, or the channel head's user
  uint64_t msg_id = 0;    // online packages
  uint32_t data_seq = 0;  // channel data and notices
  uint32_t notify_type = 0;
  uint16_t from_port = 0;  // host order
  std::string body;        // online packages: the protobuf body, its first
                           // kNatKeptBodyBytes
};

// What a stand-in keeps of the datagrams it served, whoever sends them: the
// last kNatKeptDatagrams records (data packages only counted), the first
// bytes of each body, and a count of each command.
inline constexpr size_t kNatKeptDatagrams = 1024;
inline constexpr size_t kNatKeptBodyBytes = 4096;

struct NatOnlineSwitches {
  uint32_t drop_logins = 0;    // the next N logins get no answer
  uint32_t refuse_logins = 0;  // the next N logins are refused ...
  uint32_t refuse_result = 5;  // ... with this result
  bool duplicate = false;      // every answer leaves twice, alike
  bool svr_restart = false;    // heartbeat answers say the server restarted
  bool silent = false;         // nothing is answered
  std::set<uint64_t> refused_appends;  // further users it will not take
  // The next N invitation notices are lost on their way to the invitee.
  uint32_t lost_invite_notices = 0;
};

// Base of both servers: a UDP socket and its serving thread. It serves
// whoever sends to the address it is bound to.
class UdpStandIn {
 public:
  virtual ~UdpStandIn();
  uint16_t port() const { return port_; }
  // The records of the datagrams received so far, oldest first: the last
  // kNatKeptDatagrams, without the channel relay's data packages.
  std::vector<NatDatagram> Received() const;
  // Every datagram of `command` received so far, data packages too.
  size_t CountOf(uint16_t command) const;
  // Waits until `count` datagrams of `command` came; false after `timeout_ms`.
  bool WaitFor(uint16_t command, size_t count, int timeout_ms) const;
  // Forgets the records and the counts.
  void ClearReceived();

 protected:
  bool Open(uint32_t address, uint16_t port, std::string* error);
  // Starts the serving thread under `thread_name` (at most 15 characters).
  void StartServing(const char* thread_name);
  void StopServing();
  // The datagrams one read took, in the order they came; each one's bytes
  // may be changed in place until the call returns.
  virtual void ServeBatch(platform::ReceivedDatagramIpv4* datagrams,
                          int count) = 0;
  void SendTo(const std::string& bytes, uint32_t address, uint16_t port);
  void SendAll(const platform::OutgoingDatagramIpv4* datagrams, int count);
  // Under lock_: keeps `seen` and counts its command, or counts it only.
  void Record(NatDatagram seen);
  void Count(uint16_t command);

  mutable std::mutex lock_;
  mutable std::condition_variable received_cv_;

 private:
  size_t CountLocked(uint16_t command) const;

  int socket_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::deque<NatDatagram> received_;     // guarded by lock_
  std::map<uint16_t, uint64_t> counts_;  // guarded by lock_
};

class NatOnlineServer : public UdpStandIn {
 public:
  // On `address` (host order; 127.0.0.1 by default):`port` (0 picks one);
  // null with `*error` when it cannot bind.
  static std::unique_ptr<NatOnlineServer> Start(
      uint16_t port, std::string* error, uint32_t address = kNatLoopback);
  ~NatOnlineServer() override;

  void SetSwitches(const NatOnlineSwitches& switches);
  // The ids logged in or added, in id order.
  std::vector<uint64_t> Users() const;

 protected:
  void ServeBatch(platform::ReceivedDatagramIpv4* datagrams,
                  int count) override;

 private:
  NatOnlineServer() = default;
  void Serve(const uint8_t* bytes, size_t size, uint32_t address,
             uint16_t port);
  void Answer(uint16_t command, uint32_t seq, uint64_t skey,
              const std::string& body, uint32_t address, uint16_t port);

  NatOnlineSwitches switches_;
  struct Address {
    uint32_t ip = 0;
    uint16_t port = 0;
  };
  std::map<uint64_t, Address> users_;
  uint64_t next_msg_id_ = 1;
};

struct ChannelRelaySwitches {
  uint32_t neg_result = 0;  // the result of every negotiation answer
  bool neg_silent = false;  // negotiation requests get no answer
  // The command a negotiation answer goes out with (a broken relay's other).
  uint16_t neg_answer_cmd = 1002;
  bool silent = false;       // nothing is answered or passed on
  bool data_to_all = false;  // data reaches every other member, whoever
                             // its receiver
  // Forwarded data packages meet the lossy link's seeded fates (drops,
  // bursts, duplicates); notices and answers never do.
  ImpairmentSettings data_loss;
  uint64_t loss_seed = 1;
  // One-way losses of a set-up, of the next N packages of a kind only, each
  // of `loss_user` (0: anyone's): negotiation requests lost on their way in,
  // negotiation answers on their way out (with `loss_in_joins`, only those of
  // a channel that has another member), and the notices of its entry on
  // their way to the other members.
  uint32_t lost_neg_requests = 0;
  uint32_t lost_neg_answers = 0;
  uint32_t lost_entry_notices = 0;
  uint64_t loss_user = 0;
  bool loss_in_joins = false;
};

class ChannelRelayServer : public UdpStandIn {
 public:
  // As NatOnlineServer::Start.
  static std::unique_ptr<ChannelRelayServer> Start(
      uint16_t port, std::string* error, uint32_t address = kNatLoopback);
  ~ChannelRelayServer() override;

  void SetSwitches(const ChannelRelaySwitches& switches);
  // Ends a channel for all its members with `reason`; false when unknown.
  bool EndChannel(uint64_t channel_id, uint16_t reason);
  // Kicks `user_id`, telling every member; false when not a member.
  bool Kick(uint64_t channel_id, uint64_t user_id, uint16_t reason);
  // Every channel's members at once (the program's timed switches).
  void EndAllChannels(uint16_t reason);
  // Forgets where every member is, telling nobody, as after the players'
  // NAT mappings changed: nothing reaches them and what they send is not a
  // member's until each negotiates again.
  void ForgetMemberAddresses();
  std::vector<uint64_t> Members(uint64_t channel_id) const;
  std::vector<uint64_t> Channels() const;
  // The loopback ports (host order) `user_id` talks to the relay from, one
  // for each channel it is in: where a forger aims.
  std::vector<uint16_t> PortsOf(uint64_t user_id) const;
  // Sends `bytes` from the relay's own address and port to loopback `port`
  // (host order): what a forger that writes the relay's address on its
  // datagrams sends.
  void SendFromRelay(const std::string& bytes, uint16_t port);

 protected:
  void ServeBatch(platform::ReceivedDatagramIpv4* datagrams,
                  int count) override;

 private:
  ChannelRelayServer() = default;
  struct Member {
    uint32_t ip = 0;
    uint16_t port = 0;
  };
  struct Channel {
    uint32_t token = 0;
    std::map<uint64_t, Member> members;
  };
  void Notify(const Channel& channel, uint64_t about, uint32_t type,
              uint16_t reason, uint64_t only_to);
  // The rest under lock_, on the serving thread.
  // Any datagram but a data package read in place: decoded in full.
  void ServeDecoded(const uint8_t* bytes, size_t size, uint32_t address,
                    uint16_t port);
  // The channel of `token` and the member that sends from `address`:`port`;
  // null when there is none.
  Channel* SenderOf(uint32_t token, uint32_t address, uint16_t port,
                    uint64_t* sender);
  // Passes on a data package from `sender`, its game's bytes at
  // `payload_at`, to the members it is for, each with its fate. `bytes` must
  // stay until FlushForwards.
  void PassOn(const Channel& channel, uint64_t sender, uint64_t receiver,
              const uint8_t* bytes, size_t size, size_t payload_at);
  void FlushForwards();

  ChannelRelaySwitches switches_;
  std::unique_ptr<Impairment> data_fates_;  // set with the switches
  std::map<uint64_t, Channel> channels_;
  uint32_t next_token_ = 0x5000;
  // The sends of one batch, flushed before anything else leaves and once
  // they reach kForwardBatch.
  static constexpr size_t kForwardBatch = 64;
  std::vector<platform::OutgoingDatagramIpv4> forwards_;
  std::vector<uint8_t> noisy_;  // a corrupted copy, sent at once
};

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_NAT_SANDBOX_NAT_H_
