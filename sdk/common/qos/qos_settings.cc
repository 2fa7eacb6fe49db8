#include "sdk/common/qos/qos_settings.h"

#include <charconv>
#include <cstdlib>
#include <mutex>

#include "sdk/common/velk_log.h"

namespace velk::qos {
namespace {

// Longer than this and a quitting game would look hung.
constexpr uint32_t kMaxStopTimeoutMs = 600000;

struct SettingsHolder {
  std::mutex lock;
  QosSettings settings;

  SettingsHolder() {
    const char* url = std::getenv("VELK_QOS_ENDPOINT_URL");
    if (url != nullptr && url[0] != '\0') settings.endpoint_url = url;
    const char* ca = std::getenv("VELK_CA_BUNDLE");
    if (ca != nullptr && ca[0] != '\0') settings.ca_bundle = ca;
    const char* cache = std::getenv("VELK_QOS_CACHE_DIR");
    if (cache != nullptr && cache[0] != '\0') settings.cache_folder = cache;
    const char* stop = std::getenv("VELK_QOS_STOP_TIMEOUT_MS");
    if (stop != nullptr && stop[0] != '\0') {
      std::optional<uint32_t> ms = ParseStopTimeoutMs(stop);
      if (ms) {
        settings.stop_timeout_ms = *ms;
      } else {
        VELK_LOGF_ERROR(
            "[Qos]VELK_QOS_STOP_TIMEOUT_MS = [%s] is no number of "
            "milliseconds from 1 to %u, [%u] kept",
            stop, kMaxStopTimeoutMs, settings.stop_timeout_ms);
      }
    }
  }
};

SettingsHolder& Holder() {
  static SettingsHolder holder;
  return holder;
}

}  // namespace

std::optional<uint32_t> ParseStopTimeoutMs(std::string_view text) {
  uint32_t value = 0;
  const char* end = text.data() + text.size();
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
  return h.settings;
}

void SetQosSettings(const QosSettings& settings) {
  SettingsHolder& h = Holder();
  std::lock_guard<std::mutex> hold(h.lock);
  h.settings = settings;
}

}  // namespace velk::qos
