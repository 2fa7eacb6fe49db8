// The relay engine's tuning values and P2P forbid rules: built-in defaults,
// replaced as a whole by the relay cluster's configuration entries and, on
// developers' machines, read from or recorded to "relay.ini" beside the log.
#ifndef VELK_P2P_RELAY_VELK_CONFIG_H_
#define VELK_P2P_RELAY_VELK_CONFIG_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velk {
class RelayClientAddr;
class IniFile;
}  // namespace velk

namespace velk::service {

// Every numeric key in loading (and write-back) order: type, name, default.
// Durations are milliseconds.
#define VELK_RELAY_CONFIG_NUMBERS(X)                       \
  X(uint32_t, ping_server_timeout, 3000)                   \
  X(uint32_t, ping_max_count, 5)                           \
  X(uint32_t, server_measure_timeout, 3500)                \
  X(uint32_t, measure_ping_max_count, 90)                  \
  X(uint32_t, relay_server_top_count, 3)                   \
  X(bool, enable_lost_rate, true)                          \
  X(uint32_t, lost_rate_convert_coefficient, 7)            \
  X(uint8_t, lost_cvt_lost, 4)                             \
  X(uint8_t, lost_cvt_base, 100)                           \
  X(uint32_t, wave_cvt_s, 30)                              \
  X(uint32_t, wave_cvt_coefficient, 1)                     \
  X(bool, enable_nat_check, true)                          \
  X(std::string, stun_server_domain, "")                   \
  X(uint16_t, stun_server_port, 8000)                      \
  X(uint32_t, connect_relay_cluster_timeout, 5000)         \
  X(uint32_t, p2sp_link_checking_interval, 5000)           \
  X(uint32_t, run_mode, 0)                                 \
  X(uint32_t, rtrans_internal_keep_alive_ms, 30000)        \
  X(uint32_t, relay_svr_heartbeat_inter, 5000)             \
  X(uint32_t, relay_svr_heartbeat_timeout, 60000)          \
  X(uint32_t, heartbeat_in_use, 1000)                      \
  X(uint32_t, heartbeat_in_spare, 2000)                    \
  X(uint32_t, p2s_revive_heartbeat_count, 5)               \
  X(uint32_t, p2s_revive_heartbeat_inter, 500)             \
  X(uint32_t, p2sp_link_switch_interval, 30000)            \
  X(uint32_t, p2sp_link_switch_high_freq_test_time, 10000) \
  X(uint32_t, p2sp_link_obsolete_time, 300000)             \
  X(uint32_t, high_freq_heartbeat_in_use, 100)             \
  X(uint32_t, high_freq_heartbeat_in_spare, 100)           \
  X(uint32_t, prefer_p2p_delay_avg_low_end, 100)           \
  X(uint32_t, prefer_p2p_delay_avg_high_end, 300)          \
  X(uint32_t, prefer_p2p_quanlity_percentage, 20)          \
  X(uint32_t, relay_svr_login_request_num, 5)              \
  X(uint32_t, relay_svr_login_time_out, 10000)             \
  X(uint32_t, relay_svr_login_request_inter, 1000)         \
  X(uint32_t, relay_heartbeat_link_max_count, 3)           \
  X(uint16_t, qos_calc_unit, 1000)                         \
  X(uint16_t, qos_cycle_num, 60)                           \
  X(uint16_t, qos_pkg_in_cycle_min, 20)                    \
  X(uint16_t, lost_calc_delay, 200)                        \
  X(uint32_t, hole_punching_interval, 5000)                \
  X(uint32_t, hole_punching_count, 10)                     \
  X(uint32_t, p2s_connect_request_inter, 2000)             \
  X(uint32_t, p2s_connect_request_max_count, 10)           \
  X(uint32_t, reliable_data_pkg_retain_time, 120000)       \
  X(uint32_t, unreliable_data_pkg_retain_time, 30000)      \
  X(uint32_t, velk_id_activate_count, 10)                  \
  X(uint32_t, velk_id_activate_interval, 50)

// Where the built-in host names can be replaced.
inline constexpr char kRelayClusterHostSetting[] = "VELK_RELAY_CLUSTER_HOST";
inline constexpr char kStunServerHostSetting[] = "VELK_STUN_SERVER_HOST";
// A port (1 to 65535) that replaces the cluster port chosen at random.
inline constexpr char kRelayClusterPortSetting[] = "VELK_RELAY_CLUSTER_PORT";

// One condition of a forbid rule, such as "L:ISP:E:P" (the local ISP equals
// the peer's) or "P:PROVINCE:N:12" (the peer's province is not 12).
struct VelkP2PForbidCondition {
  char side = 'L';      // 'L' local, 'P' peer: whose attribute is tested
  char which = 'I';     // 'I' ISP, 'P' province
  char relation = 'E';  // 'E' equal, 'N' not equal
  uint32_t value = 0;
  char target_side = 'z';  // 'L' or 'P' when compared with a side
  bool is_value = true;

  // False for a text that is not a condition.
  static bool Parse(std::string_view text, VelkP2PForbidCondition* out);
  // Logs the condition and both addresses when it matches.
  bool IsMatch(const RelayClientAddr& local, const RelayClientAddr& peer) const;
};

// A rule forbids a direct connection when all its conditions match.
using VelkP2PForbidRule = std::vector<VelkP2PForbidCondition>;

// Relay worker thread and the threads it starts (the NAT check): updates and
// reads do not overlap while that holds, so there is no lock.
class VelkConfig {
 public:
  // The process's record, created on first use (on the relay worker) and kept
  // to the end of the process; its "relay.ini" is beside the log file while
  // the logger runs at level 2 or lower.
  static VelkConfig& Instance();

  // A record whose "relay.ini" is in `debug_folder` (ending in a separator;
  // empty: no file), for tests. The file's section "debug" decides here,
  // once, whether values are read from it ("read") and recorded to it
  // ("write").
  explicit VelkConfig(const std::string& debug_folder);
  VelkConfig(const VelkConfig&) = delete;
  VelkConfig& operator=(const VelkConfig&) = delete;

  // Replaces every value from the cluster's entries "key=value" (blanks
  // around both dropped; an entry without "=", or with it first or last, is
  // skipped; the first of two values wins). A key missing from the entries
  // goes back to its default, and so does a value too wide for its field (with
  // a log line). With an empty list nothing is read from or written to the
  // file.
  void UpdateConfig(const std::vector<std::string>& entries);
  // Replaces the rules; a rule that does not parse is dropped.
  void UpdateP2PForbidRules(const std::vector<std::string>& rules);
  const std::vector<VelkP2PForbidRule>& forbid_rules() const {
    return forbid_rules_;
  }
  // True when some rule forbids a direct connection between the two.
  bool IsP2PForbidden(const RelayClientAddr& local,
                      const RelayClientAddr& peer) const;

  // A delay and a loss in percent as one comparable number (see the tuning
  // keys "enable_lost_rate", "lost_rate_convert_coefficient", "lost_cvt_lost"
  // and "lost_cvt_base").
  uint32_t LossAdjustedDelay(uint32_t delay_ms, uint32_t loss_percent) const;

  const std::string& relay_cluster_host() const { return relay_cluster_host_; }
  // One of 14001 to 14003, drawn once.
  uint16_t relay_cluster_port() const { return relay_cluster_port_; }
  bool read_from_file() const { return read_from_file_; }
  bool write_to_file() const { return write_to_file_; }
  const std::string& relay_ini_path() const { return relay_ini_path_; }

#define VELK_RELAY_CONFIG_FIELD(type, name, def) type name = def;
  VELK_RELAY_CONFIG_NUMBERS(VELK_RELAY_CONFIG_FIELD)
#undef VELK_RELAY_CONFIG_FIELD

 private:
  using KeyMap = std::map<std::string, std::string, std::less<>>;

  void Load(const KeyMap& map);
  template <typename T>
  T GetConfigValue(const KeyMap& map, const char* key, T def, IniFile* file);
  bool GetConfigValue(const KeyMap& map, const char* key, bool def,
                      IniFile* file);
  std::string GetConfigValue(const KeyMap& map, const char* key,
                             std::string def, IniFile* file);

  std::string relay_cluster_host_;
  uint16_t relay_cluster_port_ = 14001;
  std::string default_stun_host_;
  std::string relay_ini_path_;
  bool read_from_file_ = false;
  bool write_to_file_ = false;
  std::vector<VelkP2PForbidRule> forbid_rules_;
};

// The process record's LossAdjustedDelay.
uint32_t LossAdjustedDelay(uint32_t delay_ms, uint32_t loss_percent);

// The log file's folder (with its separator) while the logger runs at level
// 2 or lower, where the developers' files "relay.ini" and "velk.cfg" are
// looked for; empty otherwise.
std::string RelayDebugFolder();

}  // namespace velk::service

#endif  // VELK_P2P_RELAY_VELK_CONFIG_H_
