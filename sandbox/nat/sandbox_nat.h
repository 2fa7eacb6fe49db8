// The direct mode's two outside peers, on loopback unless given another
// address: a NAT online server (UDP,
// the 38-byte online head and a protobuf body: logins, heartbeats, further
// users, invitations with per-user results and a notice to each logged-in
// invitee) and a channel relay (UDP, channel packages: negotiation, data to
// one member or all others, entry and quit notices, ping echo). Each serves
// on a thread of its own; switches bend their answers for tests.
#ifndef VELK_SANDBOX_NAT_SANDBOX_NAT_H_
#define VELK_SANDBOX_NAT_SANDBOX_NAT_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sandbox/lossy_link/impairment.h"

namespace velk::sandbox {

inline constexpr uint32_t kNatLoopback = 0x7F000001;  // host order

// One datagram a stand-in received, as it read it.
struct NatDatagram {
  uint16_t command = 0;
  uint64_t user_id = 0;   // the body's user key, or the channel head's user
  uint64_t msg_id = 0;    // online packages
  uint32_t data_seq = 0;  // channel data and notices
  uint32_t notify_type = 0;
  uint16_t from_port = 0;  // host order
  std::string body;        // online packages: the protobuf body
};

struct NatOnlineSwitches {
  uint32_t drop_logins = 0;    // the next N logins get no answer
  uint32_t refuse_logins = 0;  // the next N logins are refused ...
  uint32_t refuse_result = 5;  // ... with this result
  bool duplicate = false;      // every answer leaves twice, alike
  bool svr_restart = false;    // heartbeat answers say the server restarted
  bool silent = false;         // nothing is answered
  std::set<uint64_t> refused_appends;  // further users it will not take
};

// Base of both servers: a UDP socket and its serving thread. It serves
// whoever sends to the address it is bound to.
class UdpStandIn {
 public:
  virtual ~UdpStandIn();
  uint16_t port() const { return port_; }
  // Every datagram received so far, oldest first.
  std::vector<NatDatagram> Received() const;
  size_t CountOf(uint16_t command) const;
  // Waits until `count` datagrams of `command` came; false after `timeout_ms`.
  bool WaitFor(uint16_t command, size_t count, int timeout_ms) const;
  void ClearReceived();

 protected:
  bool Open(uint32_t address, uint16_t port, std::string* error);
  void StartServing();
  void StopServing();
  // One datagram from `address`:`port` (network order).
  virtual void Serve(const uint8_t* bytes, size_t size, uint32_t address,
                     uint16_t port) = 0;
  void SendTo(const std::string& bytes, uint32_t address, uint16_t port);

  mutable std::mutex lock_;
  mutable std::condition_variable received_cv_;

 private:
  int socket_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;

 protected:
  std::vector<NatDatagram> received_;  // guarded by lock_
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
  void Serve(const uint8_t* bytes, size_t size, uint32_t address,
             uint16_t port) override;

 private:
  NatOnlineServer() = default;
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
  void Serve(const uint8_t* bytes, size_t size, uint32_t address,
             uint16_t port) override;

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

  ChannelRelaySwitches switches_;
  std::unique_ptr<Impairment> data_fates_;  // set with the switches
  std::map<uint64_t, Channel> channels_;
  uint32_t next_token_ = 0x5000;
};

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_NAT_SANDBOX_NAT_H_
