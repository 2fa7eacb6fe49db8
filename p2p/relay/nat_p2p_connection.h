// The direct UDP path between the two hosts of one relay session: both hosts
// punch holes through their NATs with INIT packages to the peer's inner and
// outer address and answer the other's INIT with an ACK; the first ACK fixes
// the peer's address, and from then on the connection carries heartbeats,
// link information and the session's transport packets directly. It sends
// on the socket of the relay-server link that carries its session, so the
// peer sees the public address that the relay server reported.
#ifndef VELK_P2P_RELAY_NAT_P2P_CONNECTION_H_
#define VELK_P2P_RELAY_NAT_P2P_CONNECTION_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "p2p/relay/nat_p2p_connection_interface.h"
#include "p2p/relay/velk_relay_sess_record.h"
#include "platform/net.h"
#include "sdk/common/deferred_printf.h"

namespace velk::service {

class INatRelayServerMgr;
class VelkConfig;

enum P2PState : int32_t {
  P2P_STATE_UNINITED = 0,
  P2P_STATE_PUNCHING = 1,
  P2P_STATE_COMMUNICATING = 2,
  P2P_STATE_COMPLETED = 3,
  P2P_STATE_FAILED = 4,
};

enum P2PCmd : uint32_t {
  VELK_P2P_MSG_P2P_BASE = 1,  // never sent
  VELK_P2P_MSG_INIT = 2,
  VELK_P2P_MSG_ACK = 3,
  VELK_P2P_MSG_DATA = 4,
  VELK_P2P_MSG_HEARTBEAT_REQ = 5,
  VELK_P2P_MSG_HEARTBEAT_RSP = 6,
  VELK_P2P_MSG_INFO_CHANGE = 7,
};

// Results of the P2P-result record.
inline constexpr uint32_t kP2PResultPunched = 1;
inline constexpr uint32_t kP2PResultFailed = 2;

// What the connection asks of the relay session that owns it: the relay
// session's own operations of these names.
class P2PConnectionSession {
 public:
  virtual ~P2PConnectionSession() = default;
  // The peer's session numbers (its loss value, 0 to 255) and the delay its
  // QoS item gave.
  virtual void OnP2pQosData(uint32_t sess_seq, uint8_t sess_lost,
                            uint16_t delay) = 0;
  // The direct link came up: the master measures it at a high rate.
  virtual void SetHighFreqTest(bool on) = 0;
  // The next sequence number of the session's packages and its loss value.
  virtual void NextSendSeqAndLost(uint32_t* seq, uint32_t* lost) = 0;
  // A transport package of `length` bytes arrived (`via_p2s` false: here).
  virtual void OnReceive(uint32_t length, bool via_p2s) = 0;
};

struct NatP2PConnectionEnv {
  // "hole_punching_count" and "hole_punching_interval", read at each tick
  // (null: VelkConfig::Instance()).
  const VelkConfig* config = nullptr;
  // Records a P2P result (local id, peer id, result, which_peer_addr) for
  // the session's QoS report (null: nothing).
  std::function<void(uint64_t, uint64_t, uint32_t, uint32_t)> report_result;
  // The link record's clock and tuning.
  SessRecordEnv record;
};

// VelkConfig and the relay QoS context.
NatP2PConnectionEnv ProcessNatP2PConnectionEnv();

// Reads one host-to-host datagram: a relay head with command 1 whose length
// fits the datagram, the message as its body, the payload behind the body
// (and a second part, skipped). False for anything else. `*payload` points
// into `data`.
bool ParseP2PPackage(const uint8_t* data, uint32_t length,
                     RelayClientP2P* message, const uint8_t** payload,
                     uint32_t* payload_length);

// The text of `message` for a log line, as ShortDebugString writes it.
std::string P2PPackageText(const RelayClientP2P& message);

// The hole-punching connection behind INatP2PConnection. Relay worker thread
// only (the socket loop, the session's tick and the session manager's link
// switches); no lock.
class NatP2PConnection final : public INatP2PConnection {
 public:
  static constexpr uint32_t kSendBufferSize = 10240;
  // which_peer_addr values.
  static constexpr int32_t kPeerAddrUnknown = 0;
  static constexpr int32_t kPeerAddrOuter = 1;
  static constexpr int32_t kPeerAddrInner = 2;
  static constexpr int32_t kPeerAddrOther = 3;

  // `socket` is the relay-server link's (not owned); `server` receives the
  // payloads (null: every package is refused); `session` may be null.
  NatP2PConnection(platform::SocketHandle socket, INatRelayServerMgr* server,
                   P2PConnectionSession* session,
                   NatP2PConnectionEnv env = ProcessNatP2PConnectionEnv());
  ~NatP2PConnection() override;
  NatP2PConnection(const NatP2PConnection&) = delete;
  NatP2PConnection& operator=(const NatP2PConnection&) = delete;

  // Begins hole punching: the first INIT burst, to the inner then the outer
  // address; every hole_punching_interval ms OnUpdate sends the next,
  // hole_punching_count in all, and one interval after the last the
  // connection fails (P2P result 2). The state is PUNCHING when the send to
  // the outer address succeeded, else UNINITED (the session may start
  // again); the result is that send's. False (logged) in PUNCHING,
  // COMMUNICATING and COMPLETED; a Start after FAILED punches afresh with a
  // full set of bursts.
  bool Start(const P2PStartRecord& record) override;
  // Builds the peer addresses from the start record; the state becomes
  // UNINITED. True.
  bool Init();
  // Ends the connection (COMPLETED, socket forgotten); nothing is sent.
  void Stop() override;
  // The session's tick, with the milliseconds since the previous one.
  void OnUpdate(uint64_t elapsed_ms) override;
  uint64_t MsUntilDue(uint64_t untimed_ms) const override;
  // A P2PState.
  int state() const override { return state_; }

  bool in_use() const override { return in_use_; }
  // The session carries its game data over this link from now on / no
  // longer (the session manager's link switch). The state is not looked at.
  void BeginUse() override;
  void EndUse() override;
  SessRecord& record() override { return record_; }
  const SessRecord& record() const override { return record_; }

  // Game transport data / link information to the peer; false (logged)
  // unless COMMUNICATING and in use, or when the send fails.
  bool SendToPeer(const uint8_t* payload, uint32_t length) override;
  bool SendInfoChange(const uint8_t* payload, uint32_t length) override;
  // A heartbeat to the peer's address; false while it is not fixed.
  bool MakeHeartbeatReq() override;

  // Offers one received package from `ip`:`port` (network order). True when
  // it belongs to this connection (its token matches), whatever is then done
  // with it: once the peer's address is fixed, packages from elsewhere are
  // dropped; in COMPLETED and FAILED every package is. False for another
  // session's token and without a server link.
  bool HandlePackageRecveied(uint32_t ip, uint16_t port,
                             const RelayClientP2P& message,
                             const uint8_t* payload, uint32_t length) override;
  // The errno of the last failed send, 0 until one fails.
  int last_send_error() const override { return last_socket_error_; }

  int32_t which_peer_addr() const { return which_peer_addr_; }
  uint32_t init_count() const { return init_count_; }
  // Network order; zero until the first ACK.
  uint32_t peer_ip() const { return peer_ip_; }
  uint16_t peer_port() const { return peer_port_; }

  static const char* StateName(int32_t state);

 private:
  const VelkConfig& Config() const;
  void EnterState(P2PState state);
  bool MakeP2PInitReq();
  bool MakeP2PAckReq(uint32_t ip, uint16_t port);
  void OnP2PInitRsp(uint32_t ip, uint16_t port);
  void OnP2PAckRsp(uint32_t ip, uint16_t port);
  bool MakeHeartbeatRsp();
  // A heartbeat request or answer to the fixed peer address; `caller` names
  // the trace line.
  bool SendHeartbeat(P2PCmd cmd, velk::LogLiteral caller);
  void OnHeartbeatRsp(const RelayClientP2P& message);
  bool MakeDataReq(const uint8_t* payload, uint32_t length);
  bool MakeInfoChangeReq(const uint8_t* payload, uint32_t length);
  bool OnDataRsp(const uint8_t* payload, uint32_t length);
  bool OnInfoChange(const uint8_t* payload, uint32_t length);
  bool CheckToken(const RelayClientP2P& message);
  void FillP2PMessage(RelayClientP2P* message, P2PCmd cmd);
  // Packs `message` (and the payload) into the send buffer; false when it
  // does not fit.
  bool Pack(const RelayClientP2P& message, const uint8_t* payload,
            uint32_t length);
  bool DoSendRequest(uint32_t ip, uint16_t port);

  NatP2PConnectionEnv env_;
  // The link's socket, and the one sends use: invalid outside punching and
  // communicating.
  platform::SocketHandle link_socket_;
  platform::SocketHandle socket_ = platform::kInvalidSocket;
  INatRelayServerMgr* server_;
  P2PConnectionSession* session_;
  bool in_use_ = false;
  P2PState state_ = P2P_STATE_UNINITED;
  uint32_t sess_token_ = 0;
  SessRecord record_;
  uint64_t since_init_ms_ = 0;
  uint32_t init_count_ = 0;
  uint32_t peer_outer_ip_ = 0;
  uint16_t peer_outer_port_ = 0;
  uint32_t peer_inner_ip_ = 0;
  uint16_t peer_inner_port_ = 0;
  int32_t which_peer_addr_ = kPeerAddrUnknown;
  uint32_t peer_ip_ = 0;
  uint16_t peer_port_ = 0;
  int32_t last_socket_error_ = 0;
  uint8_t send_buffer_[kSendBufferSize] = {};
  uint32_t send_length_ = 0;
  // The message of every package sent is filled in this one, which keeps
  // its quality item from package to package.
  std::unique_ptr<RelayClientP2P> send_message_;
  P2PStartRecord info_;
};

}  // namespace velk::service

#endif  // VELK_P2P_RELAY_NAT_P2P_CONNECTION_H_
