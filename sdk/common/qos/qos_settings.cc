/*
 * Keeps one settings value for the process behind a mutex. The first call of the getter or the
 * setter builds it from the defaults overlaid with the environment. After that the setter replaces
 * the whole value and the getter hands out copies.
 */
#include "sdk/common/qos/qos_settings.h"

#include <charconv>
#include <cstdlib>
#include <mutex>

#include "platform/environment.h"
#include "sdk/common/velk_log.h"

namespace velk::qos {
namespace {

// Longer than this and a quitting game would look hung.
constexpr uint32_t kMaxStopTimeoutMs = 600000;

struct SettingsHolder {
  std::mutex lock;
  QosSettings settings;

  SettingsHolder() {
    using platform::EnvironmentOr;
    // The default is passed as the fallback, so an unset variable leaves it in place.
    settings.endpoint_url =
        EnvironmentOr("VELK_QOS_ENDPOINT_URL", settings.endpoint_url);
    settings.ca_bundle = EnvironmentOr("VELK_CA_BUNDLE", settings.ca_bundle);
    settings.cache_folder =
        EnvironmentOr("VELK_QOS_CACHE_DIR", settings.cache_folder);
    std::string stop = EnvironmentOr("VELK_QOS_STOP_TIMEOUT_MS", "");
    if (!stop.empty()) {
      std::optional<uint32_t> ms = ParseStopTimeoutMs(stop);
      if (ms) {
        settings.stop_timeout_ms = *ms;
      } else {
        VELK_LOGF_ERROR(
            "[Qos]VELK_QOS_STOP_TIMEOUT_MS = [%s] is no number of "
            "milliseconds from 1 to %u, [%u] kept",
            stop.c_str(), kMaxStopTimeoutMs, settings.stop_timeout_ms);
      }
    }
  }
};

SettingsHolder& Holder() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static SettingsHolder* const holder = new SettingsHolder;
  return *holder;
}

}  // namespace

std::optional<uint32_t> ParseStopTimeoutMs(std::string_view text) {
  uint32_t value = 0;
  const char* end = text.data() + text.size();
  // from_chars takes no leading space or sign for an unsigned value and reports overflow as an
  // error. It stops at the first non-digit, so "5s" parses as 5 and is refused because `last` is
  // not the end.
  auto [last, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || last != end || value == 0 ||
      value > kMaxStopTimeoutMs) {
    return std::nullopt;
  }
  return value;
}

QosSettings GetQosSettings() {
  SettingsHolder& h = Holder();
  std::lock_guard<std::mutex> hold(h.lock);
  // The copy is made while the lock is held, so a concurrent SetQosSettings cannot change the
  // strings during it.
  return h.settings;
}

void SetQosSettings(const QosSettings& settings) {
  SettingsHolder& h = Holder();
  std::lock_guard<std::mutex> hold(h.lock);
  h.settings = settings;
}

}  // namespace velk::qos
