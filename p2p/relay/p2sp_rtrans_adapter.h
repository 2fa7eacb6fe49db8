// The binding of one relay session to one connection of the relay path's
// reliable transport: packages of the session go into the connection, the
// connection's finished packets go to the server link's current link for
// the session, and finished packages come back through the server link's
// delivery. A session makes its adapter when it connects.
#ifndef VELK_P2P_RELAY_P2SP_RTRANS_ADAPTER_H_
#define VELK_P2P_RELAY_P2SP_RTRANS_ADAPTER_H_

#include <cstdint>

#include "p2p/rtrans/connection.h"

namespace velk::service {

class INatRelayServerMgr;

// What a package of `size` bytes counts in its pair's send backlog
// (relay_send_backlog.h): the transport's measure of a reliable one, which
// also stands for what an unreliable one costs while it waits.
inline uint64_t RelaySendCost(uint32_t size) {
  return rtrans::Connection::ReliableQueueCost(size);
}

// Relay worker thread only, like the connection it wraps.
class P2spRtransAdapter final : public rtrans::NetworkAdapter {
 public:
  // The shortest liveness threshold a connection gets, whatever the setting.
  static constexpr uint32_t kMinAliveIntervalMs = 5000;

  // `server_link` may be null (then nothing is sent or delivered);
  // `connections` makes and ends the connection. Unbound until Start.
  P2spRtransAdapter(INatRelayServerMgr* server_link,
                    rtrans::ConnectionMgr* connections, uint32_t token);
  // Stops.
  ~P2spRtransAdapter() override;
  P2spRtransAdapter(const P2spRtransAdapter&) = delete;
  P2spRtransAdapter& operator=(const P2spRtransAdapter&) = delete;

  // Binds a new connection of the pair whose liveness threshold is
  // `keep_alive_ms`, at least kMinAliveIntervalMs. True when there is one.
  bool Start(uint64_t local_id, uint64_t peer_id, uint32_t keep_alive_ms);
  // Hands the connection back; safe to repeat. Not from inside the
  // connection's own calls (the session manager ends sessions after the
  // transport's tick).
  void Stop();

  // Puts a package into the connection: reliable ones up to 1228800 bytes
  // (cut into fragments above 1200), unreliable ones 1 to 1200. Without a
  // connection it logs "conn is null"; a refused package is logged with the
  // result false. True when the connection took it.
  bool AppSend(const uint8_t* data, uint32_t size, bool reliable,
               uint32_t message_type, uint8_t message_flag);
  // Feeds the bytes that arrived for the session to the connection; false
  // without one.
  bool OnNetRecieved(const uint8_t* data, uint32_t size);

  // --- rtrans::NetworkAdapter ------------------------------------------
  bool NetSend(const uint8_t* buffer, uint32_t size, bool rtrans_internal,
               uint32_t message_type, uint8_t message_flag) override;
  // Always true; the package sequence is not used.
  bool RecvToApp(uint32_t package_seq, int reliable, uint32_t message_type,
                 uint8_t message_flag, const uint8_t* data,
                 uint32_t size) override;
  // Only marks the adapter: the session manager ends the session once the
  // transport's tick has returned.
  void OnUnreachable() override { unreachable_ = true; }
  void OnRtt(uint32_t) override {}

  rtrans::Connection* connection() const { return connection_; }
  bool unreachable() const { return unreachable_; }
  // The session manager took the report: a later silence reports again.
  void ClearUnreachable() { unreachable_ = false; }
  uint64_t local_id() const { return local_id_; }
  uint64_t peer_id() const { return peer_id_; }
  uint32_t token() const { return token_; }

 private:
  INatRelayServerMgr* const server_link_;
  rtrans::ConnectionMgr* const connections_;
  const uint32_t token_;
  rtrans::Connection* connection_ = nullptr;
  uint64_t local_id_ = 0;
  uint64_t peer_id_ = 0;
  bool unreachable_ = false;
};

}  // namespace velk::service

#endif  // VELK_P2P_RELAY_P2SP_RTRANS_ADAPTER_H_
