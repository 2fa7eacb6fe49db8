// The direct host-to-host link of one relay session as the session and its
// manager use it: started once both peers know each other's addresses, asked
// whether it communicates, told when it carries the session's packages, and
// handed the datagrams its peer sends directly. The hole-punching connection
// implements it; relay sessions own one at most.
#ifndef VELK_P2P_P2SP_NAT_P2P_CONNECTION_H_
#define VELK_P2P_P2SP_NAT_P2P_CONNECTION_H_

#include <cstdint>

namespace velk {
class RelayClientP2P;
}  // namespace velk

namespace velk::service {

class SessRecord;

// What a session hands its direct connection when the peer's addresses are
// known (MakeP2pConnection). Addresses and ports in network byte order.
struct P2PStartRecord {
  uint64_t local_id = 0;
  uint64_t peer_id = 0;
  uint32_t token = 0;
  uint32_t role = 0;  // the session's role, 1 master, 2 slave
  uint32_t peer_outer_ip = 0;
  uint16_t peer_outer_port = 0;
  uint32_t peer_inner_ip = 0;
  uint16_t peer_inner_port = 0;
};

// Relay worker thread only, like the session that owns it.
class INatP2PConnection {
 public:
  // States, as the log names them; only a communicating connection carries
  // packages or takes part in the link choice.
  static constexpr int kStateIdle = 0;           // "P2P_STATE_IDLE"
  static constexpr int kStatePunching = 1;       // "P2P_STATE_PUNCHING"
  static constexpr int kStateCommunicating = 2;  // "P2P_STATE_COMMUNICATING"

  virtual ~INatP2PConnection() = default;

  // Starts (or restarts with a new record) hole punching towards the peer.
  // False when it cannot begin; the session then stays on the relay link.
  virtual bool Start(const P2PStartRecord& record) = 0;
  // Ends punching and traffic; the owner deletes the connection next.
  virtual void Stop() = 0;
  // The session's tick, with the milliseconds since the last one.
  virtual void OnUpdate(uint64_t elapsed_ms) = 0;
  // The ms from now until OnUpdate has something to do (its punching, its
  // record's statistics), `untimed_ms` having passed since the last one; 0
  // when it works at every tick, UINT64_MAX when nothing is due.
  virtual uint64_t MsUntilDue(uint64_t untimed_ms) const {
    (void)untimed_ms;
    return 0;
  }
  virtual int state() const = 0;

  // Whether the session's packages travel on this link; the session manager
  // switches it (BeginUse / EndUse) when the master decides.
  virtual bool in_use() const = 0;
  virtual void BeginUse() = 0;
  virtual void EndUse() = 0;

  // The link's traffic and quality record.
  virtual SessRecord& record() = 0;
  virtual const SessRecord& record() const = 0;

  // One transport packet of the session (game data or transport-internal);
  // true when sent.
  virtual bool SendToPeer(const uint8_t* data, uint32_t length) = 0;
  // One serialised link message (switch request, NAT type); true when sent.
  virtual bool SendInfoChange(const uint8_t* data, uint32_t length) = 0;
  // A heartbeat request on the direct link; true when sent.
  virtual bool MakeHeartbeatReq() = 0;

  // A host-to-host package from `ip`:`port` (network order) whose body is
  // `message`: true when it belongs to this connection (it is then handled),
  // false when the next session may try it.
  virtual bool HandlePackageRecveied(uint32_t ip, uint16_t port,
                                     const RelayClientP2P& message,
                                     const uint8_t* payload,
                                     uint32_t length) = 0;

  // The last socket error of a send on this link, 0 when none (QoS report).
  virtual int last_send_error() const = 0;
};

}  // namespace velk::service

#endif  // VELK_P2P_P2SP_NAT_P2P_CONNECTION_H_
