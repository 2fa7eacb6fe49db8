// The direct mode's client configuration; see nat_client_config.h.
#include "p2p/direct/nat_client_config.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <random>
#include <string_view>
#include <utility>

#include "p2p/direct/nat_channel_client.h"
#include "p2p/p2sp/relay_utils.h"
#include "sdk/common/velk_log.h"

namespace velk::service {
namespace {

// Turns the backend's client-configuration answer into a NatClientConfig and a relay-mode choice.
// ParseClientConfig lays the recognised entries and both servers over a copy of the current
// configuration and swaps the copy in under the lock, so a reader of Current() gets the old or the
// new one as a whole. UpdateRelayModeConfig makes the same backend call but uses just the
// relay-mode keys. Both read values through SettingValue, which refuses malformed ones, and both
// call the sink only when base, target and ratio all came.
struct SettingKey {
  const char* key;
  // A pointer to member lets one loop write whichever field the matching row names, so a setting
  // in this table has to be a uint32_t.
  uint32_t NatClientConfig::*member;
  // An interval, a time-out or a cache time: 0 would stall or spin a timer.
  bool nonzero;
};

// Keys are compared exactly, capitals included. A new setting needs both its field in the struct
// and a row here; without the row its entry is passed over silently.
constexpr SettingKey kSettings[] = {
    {"online_login_retry_base_interval_sec",
     &NatClientConfig::online_login_retry_base_interval_sec, true},
    {"online_login_retry_max_interval_sec",
     &NatClientConfig::online_login_retry_max_interval_sec, true},
    {"online_login_retry_step_sec",
     &NatClientConfig::online_login_retry_step_sec, false},
    {"online_login_retry_max_count",
     &NatClientConfig::online_login_retry_max_count, false},
    {"online_disconnect_relogin_round",
     &NatClientConfig::online_disconnect_relogin_round, false},
    {"online_heartbeat_interval_sec",
     &NatClientConfig::online_heartbeat_interval_sec, true},
    {"channel_ping_interval_sec", &NatClientConfig::channel_ping_interval_sec,
     true},
    {"channel_req_addr_timeout_sec",
     &NatClientConfig::channel_req_addr_timeout_sec, true},
    {"channel_nego_timeout_sec", &NatClientConfig::channel_nego_timeout_sec,
     true},
    {"channel_nego_retry_interval_sec",
     &NatClientConfig::channel_nego_retry_interval_sec, true},
    {"channel_nego_retry_count", &NatClientConfig::channel_nego_retry_count,
     false},
    {"channel_user_pkg_cache_sec", &NatClientConfig::channel_user_pkg_cache_sec,
     true},
};

// These four have no field in NatClientConfig and so no row above: three go to the sink, the last
// is the timer's period.
constexpr char kBaseRelayMode[] = "base_relay_mode";
constexpr char kTargetRelayMode[] = "target_relay_mode";
constexpr char kRelayMatchRatio[] = "relay_match_ratio";
constexpr char kRelayModeUpdateInterval[] = "relay_mode_update_interval";

// A whole decimal number that fits 32 bits; anything else is refused rather
// than read as its leading digits (or as 0).
std::optional<uint32_t> WholeNumber(const std::string& text) {
  // UINT32_MAX has ten digits, so the length cap keeps strtoull clear of overflow. The digit check
  // refuses "+5" and " 5", which strtoull alone would read as 5.
  if (text.empty() || text.size() > 10 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const unsigned long long number = std::strtoull(text.c_str(), nullptr, 10);
  // Ten digits can still be too large: "4294967296" passes the checks above, and the cast would
  // make it 0.
  if (number > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(number);
}

// Empty for a malformed number and for a 0 where `nonzero` is set. Callers write only when a
// number came back, which is how a bad entry leaves the earlier value standing.
std::optional<uint32_t> SettingValue(const std::string& key,
                                     const std::string& value, bool nonzero) {
  std::optional<uint32_t> number = WholeNumber(value);
  if (!number || (nonzero && *number == 0)) {
    VELK_LOGF_ERROR(
        "[NatMgr]ClientConfig, %s=%s is not a usable value, kept the current "
        "one",
        key.c_str(), value.c_str());
    return std::nullopt;
  }
  return number;
}

// An empty slot means that the key was absent or its value refused; a plain 0 could not show that,
// since 0 is accepted for base, target and ratio.
struct RelayModeKeys {
  std::optional<uint32_t> base;
  std::optional<uint32_t> target;
  std::optional<uint32_t> ratio;
  std::optional<uint32_t> interval;
};

// Reads the relay-mode keys of one entry; true when the key was one of them.
bool ReadRelayModeKey(const std::string& key, const std::string& value,
                      RelayModeKeys* keys) {
  std::optional<uint32_t>* slot = nullptr;
  bool nonzero = false;
  if (key == kBaseRelayMode) {
    slot = &keys->base;
  } else if (key == kTargetRelayMode) {
    slot = &keys->target;
  } else if (key == kRelayMatchRatio) {
    slot = &keys->ratio;
  } else if (key == kRelayModeUpdateInterval) {
    slot = &keys->interval;
    // Timer() waits this many milliseconds between rounds; with 0 it would run one backend
    // exchange after another.
    nonzero = true;
  } else {
    return false;
  }
  if (std::optional<uint32_t> number = SettingValue(key, value, nonzero)) {
    *slot = number;
  }
  // True even when the value was refused: the key is known, so ParseClientConfig need not look for
  // it in kSettings.
  return true;
}

// The remainder is 0 to 9, so a remainder of 7 gives port 6507. Two draws may land on the same
// port.
uint16_t DrawPort(std::minstd_rand& random) {
  return static_cast<uint16_t>(kDefaultNatOnlinePortBase + random() % 10);
}

std::string DefaultHost() {
  const char* host = std::getenv(kNatOnlineHostSetting);
  // A variable that is set but empty counts as unset; taken as it is, it would give servers
  // without a domain, which CountServers leaves out.
  return host != nullptr && *host != '\0' ? std::string(host)
                                          : std::string(kDefaultNatOnlineHost);
}

}  // namespace

NatClientConfig NatClientConfig::Defaults() {
  NatClientConfig config;
  // The seed comes from the clock, so two calls may draw different ports. A caller that needs
  // steady ones has to keep the result, as CurrentNatConfig does.
  std::minstd_rand random(static_cast<uint32_t>(
      std::chrono::steady_clock::now().time_since_epoch().count()));
  const std::string host = DefaultHost();
  for (NatServerAddr& server : config.online_servers) {
    server.domain = host;
    server.port = DrawPort(random);
  }
  config.CountServers();
  return config;
}

// Nothing keeps the count in step by itself: code that changes online_servers has to call this
// before it hands the configuration on.
void NatClientConfig::CountServers() {
  online_server_count = 0;
  for (const NatServerAddr& server : online_servers) {
    // Unusable entries stay in their place, so a count of 1 does not say which index is the usable
    // one.
    if (!server.domain.empty() && server.port != 0) ++online_server_count;
  }
}

NatClientConfig CurrentNatConfig(const NatConfigSource* source) {
  if (source != nullptr) return source->Current();
  // Never destroyed: the direct path's threads may read it while the
  // process exits.
  static const NatClientConfig* const defaults =
      new NatClientConfig(NatClientConfig::Defaults());
  return *defaults;
}

RelayModeSink RunModeSwitchSink(
    std::function<void(int32_t base, int32_t target, int32_t ratio)> update) {
  return [update = std::move(update)](uint32_t base, uint32_t target,
                                      uint32_t ratio) {
    if (!update) return;
    update(static_cast<int32_t>(base), static_cast<int32_t>(target),
           static_cast<int32_t>(ratio));
  };
}

NatClientConfigStore::NatClientConfigStore(Options options)
    : options_(std::move(options)), config_(NatClientConfig::Defaults()) {
  // Calling an empty std::function throws, and the two exchanges call the sink without a check, so
  // there has to be one from here on.
  if (!options_.relay_mode) options_.relay_mode = RunModeSwitchSink(nullptr);
}

NatClientConfig NatClientConfigStore::Current() const {
  std::lock_guard<std::mutex> hold(lock_);
  return config_;
}

void NatClientConfigStore::Replace(const NatClientConfig& config) {
  std::lock_guard<std::mutex> hold(lock_);
  config_ = config;
}

uint64_t NatClientConfigStore::Now() const {
  return options_.now_ms ? options_.now_ms() : NowMs();
}

// The lock is not held while the backend call is out: readers of Current() get the previous
// configuration meanwhile instead of waiting.
void NatClientConfigStore::RequestClientConfig(int32_t* resp_code,
                                               uint32_t* result,
                                               uint32_t* elapsed_ms) {
  const uint64_t started = Now();
  ClientConfigResponse reply;
  int status = 0;
  const bool called =
      p2p::InvokeClientConfig(options_.velk_id, &reply, &status);
  if (!called) {
    VELK_LOGF_ERROR("[NatMgr]RequestClientConfig, failed, resp_code=%d",
                    status);
  } else if (reply.result() == 0) {
    ParseClientConfig(reply);
    VELK_LOG_TRACE("[NatMgr]RequestClientConfig, success");
  }
  const uint64_t now = Now();
  if (resp_code != nullptr) *resp_code = status;
  // A 0 alone does not prove success, as it also stands for a call that brought no answer.
  if (result != nullptr) *result = called ? reply.result() : 0;
  // If the clock went back, say from 1000 to 990, the unsigned difference would wrap to a huge
  // number; 0 is reported instead.
  if (elapsed_ms != nullptr) {
    *elapsed_ms = now > started ? static_cast<uint32_t>(now - started) : 0;
  }
}

void NatClientConfigStore::ParseClientConfig(
    const ClientConfigResponse& reply) {
  // Starting from the current values, not from Defaults(), keeps what an earlier answer set and
  // this one does not name.
  NatClientConfig next = Current();
  RelayModeKeys modes;
  for (const std::string& entry : reply.other_configs()) {
    std::string key;
    std::string value;
    if (!p2p::ReadConfigEntry(entry, &key, &value)) continue;
    if (ReadRelayModeKey(key, value, &modes)) continue;
    for (const SettingKey& setting : kSettings) {
      if (key != setting.key) continue;
      if (std::optional<uint32_t> number =
              SettingValue(key, value, setting.nonzero)) {
        // Of two good entries for one key the later stands: 3 then 4 gives 4, while 3 then "ten"
        // stays 3.
        next.*setting.member = *number;
      }
    }
  }
  if (modes.interval) relay_mode_update_interval_.store(*modes.interval);
  const ClientConfigResponse::OnlineServerInfo* servers[] = {
      &reply.first_online_svr(), &reply.second_online_svr()};
  // Servers have no fallback to their earlier values: an empty domain or a port turned to 0 is
  // written too, and CountServers then leaves that server out.
  for (int i = 0; i < 2; ++i) {
    next.online_servers[i].domain = servers[i]->online_server_domain();
    next.online_servers[i].port =
        p2p::OnlineServerPort(servers[i]->online_server_port());
  }
  next.CountServers();
  // Replace has released the lock before the sink runs, so a sink that reads Current() gets the
  // new configuration and does not deadlock on the mutex.
  Replace(next);
  // An answer without the three keys says nothing of the mode: zeros would
  // turn the game's configured relay mode off under its live sessions.
  if (modes.base && modes.target && modes.ratio) {
    options_.relay_mode(*modes.base, *modes.target, *modes.ratio);
  }
}

bool NatClientConfigStore::UpdateRelayModeConfig(uint32_t* interval) {
  ClientConfigResponse reply;
  int status = 0;
  if (!p2p::InvokeClientConfig(options_.velk_id, &reply, &status) ||
      reply.result() != 0) {
    VELK_LOGF_ERROR("[nat_mgr] UpdateRelayModeConfig failed, resp_code=%d",
                    status);
    return false;
  }
  RelayModeKeys modes;
  for (const std::string& entry : reply.other_configs()) {
    std::string key;
    std::string value;
    if (p2p::ReadConfigEntry(entry, &key, &value)) {
      // The return value is not needed: a key that is not a relay-mode one is simply passed over
      // here.
      ReadRelayModeKey(key, value, &modes);
    }
  }
  // The answer's period comes first, then the caller's own, then the default. A caller that passes
  // 60000 and gets an answer without the key keeps 60000.
  const uint32_t next_interval = modes.interval.value_or(
      interval != nullptr ? *interval : kDefaultRelayModeUpdateIntervalMs);
  // Read after the exchange, so a stop that began while the call was out still holds the mode
  // back. The interval is handed over and true returned all the same.
  const bool stopping =
      options_.stop_requested != nullptr && options_.stop_requested->load();
  if (!stopping && modes.base && modes.target && modes.ratio) {
    options_.relay_mode(*modes.base, *modes.target, *modes.ratio);
  }
  if (interval != nullptr) *interval = next_interval;
  VELK_LOGF_ERROR(
      "[nat_mgr] UpdateRelayModeConfig success, relay_update_interval=%u, "
      "base_relay_mode=%u, target_relay_mode=%u, relay_match_ratio=%u",
      next_interval, modes.base.value_or(0), modes.target.value_or(0),
      modes.ratio.value_or(0));
  return true;
}

}  // namespace velk::service
