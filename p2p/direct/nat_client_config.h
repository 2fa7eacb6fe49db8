// The direct mode's client configuration: the two NAT online servers and the
// timing of the online manager and the channels, taken from the backend's
// "ChannelRelayServer.GetClientConfig" when the NAT manager's worker starts,
// and the relay-mode choice that the same answer feeds to the run-mode
// switch, at the start and periodically.
#ifndef VELK_P2P_DIRECT_NAT_CLIENT_CONFIG_H_
#define VELK_P2P_DIRECT_NAT_CLIENT_CONFIG_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "p2p/p2sp/relay_utils.h"
#include "velk/share/proto/cs/nat_channel_message.pb.h"

namespace velk::service {

// The NAT online service's host when the backend names none; a setting
// (environment) with this default.
inline constexpr char kNatOnlineHostSetting[] = "VELK_NAT_ONLINE_HOST";
inline constexpr char kDefaultNatOnlineHost[] = "nat-online.velk.invalid";
inline constexpr uint16_t kDefaultNatOnlinePortBase = 6500;
inline constexpr uint32_t kDefaultRelayModeUpdateIntervalMs = 300000;

struct NatServerAddr {
  std::string domain;
  uint16_t port = 0;
};

// A value; its readers copy it at each use.
struct NatClientConfig {
  NatServerAddr online_servers[2];
  // Entries with a domain and a port other than 0.
  uint32_t online_server_count = 0;
  uint32_t online_login_retry_base_interval_sec = 2;
  uint32_t online_login_retry_max_interval_sec = 62;
  uint32_t online_login_retry_step_sec = 4;
  uint32_t online_login_retry_max_count = 70;
  uint32_t online_disconnect_relogin_round = 2;
  uint32_t online_heartbeat_interval_sec = 60;
  uint32_t channel_ping_interval_sec = 10;
  uint32_t channel_req_addr_timeout_sec = 5;
  uint32_t channel_nego_timeout_sec = 3;
  uint32_t channel_nego_retry_interval_sec = 2;  // kept, read by no one
  uint32_t channel_nego_retry_count = 3;         // kept, read by no one
  uint32_t channel_user_pkg_cache_sec = 5;

  // Both servers at the host setting, each on a port drawn from 6500 to
  // 6509; the twelve settings at their defaults.
  static NatClientConfig Defaults();
  // Counts the usable servers anew.
  void CountServers();
};

// Where the online manager and the channels read the configuration, at the
// moment they need a value. Implementations are read from the NAT manager's
// worker and written from its threads.
class NatConfigSource {
 public:
  virtual ~NatConfigSource() = default;
  virtual NatClientConfig Current() const = 0;
};

// The source's configuration, or the defaults (drawn once per process) when
// there is none.
NatClientConfig CurrentNatConfig(const NatConfigSource* source);

// The run-mode switch's choice: base mode, target mode, match ratio.
using RelayModeSink =
    std::function<void(uint32_t base, uint32_t target, uint32_t ratio)>;
// The run-mode switch's UpdateRelayMode as a sink (null: a sink that does
// nothing).
RelayModeSink RunModeSwitchSink(
    std::function<void(int32_t base, int32_t target, int32_t ratio)> update);

// The live configuration of the NAT manager and its two backend exchanges.
// Thread-safe: the worker runs RequestClientConfig, the timer thread
// UpdateRelayModeConfig, any thread reads Current().
class NatClientConfigStore : public NatConfigSource {
 public:
  struct Options {
    uint64_t velk_id = 0;  // 0: the service layer's velk id
    RelayModeSink relay_mode;
    // Set while the direct mode stops: no relay mode is chosen then.
    const std::atomic<bool>* stop_requested = nullptr;
    RelayClock now_ms;  // null: the relay clock
  };
  explicit NatClientConfigStore(Options options);

  NatClientConfig Current() const override;
  void Replace(const NatClientConfig& config);

  // The start-up exchange: the settings and servers of an answer with
  // result 0 replace the current ones and the relay mode is chosen (with
  // zeros for keys the answer lacks); any other outcome keeps everything.
  // Out values (each may be null): the HTTP status, the answer's result (0
  // without an answer), the milliseconds it took.
  void RequestClientConfig(int32_t* resp_code, uint32_t* result,
                           uint32_t* elapsed_ms);
  // Applies one answer as RequestClientConfig does.
  void ParseClientConfig(const ClientConfigResponse& reply);
  // The periodic exchange: only the relay-mode keys count; the mode is
  // chosen when all three came (and no stop is under way), and
  // `relay_mode_update_interval` replaces `*interval`. False, `*interval`
  // unchanged, when the call or its result failed. `interval` may be null.
  bool UpdateRelayModeConfig(uint32_t* interval);

  // The timer's period in milliseconds: 300000 until an answer names one.
  uint32_t relay_mode_update_interval() const {
    return relay_mode_update_interval_.load();
  }

 private:
  uint64_t Now() const;

  Options options_;
  mutable std::mutex lock_;  // guards config_
  NatClientConfig config_;
  std::atomic<uint32_t> relay_mode_update_interval_{
      kDefaultRelayModeUpdateIntervalMs};
};

}  // namespace velk::service

#endif  // VELK_P2P_DIRECT_NAT_CLIENT_CONFIG_H_
