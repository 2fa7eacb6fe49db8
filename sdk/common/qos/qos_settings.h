// Settings of the QoS reporter that a deployment may change: where reports
// are posted, how long the shut-down waits for the posts still running and
// where offline runs keep theirs. The environment can set them for a whole
// process (VELK_QOS_ENDPOINT_URL, VELK_QOS_STOP_TIMEOUT_MS,
// VELK_QOS_CACHE_DIR, VELK_CA_BUNDLE), so a sandbox run reports to its stand-in
// backend and keeps its own cache without code changes.
#ifndef VELK_SDK_COMMON_QOS_QOS_SETTINGS_H_
#define VELK_SDK_COMMON_QOS_QOS_SETTINGS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velk::qos {

struct QosSettings {
  // Plain HTTP, path "/".
  std::string endpoint_url = "http://qos.velk.invalid:80/";
  // What WaitForStop gives the posts still running before cancelling them.
  uint32_t stop_timeout_ms = 5000;
  // The offline cache's folder; empty means "CacheData/QoS/" beside the
  // executable.
  std::string cache_folder;
  // Certificate authorities for an https endpoint; empty means the
  // system's. The same setting as the service channel's (VELK_CA_BUNDLE).
  std::string ca_bundle;
};

// A copy of the current settings (the environment is read on first use).
// The facade reads them once, when it is built.
QosSettings GetQosSettings();

void SetQosSettings(const QosSettings& settings);

// A stop limit written as decimal milliseconds, 1 to 600000; none for
// anything else.
std::optional<uint32_t> ParseStopTimeoutMs(std::string_view text);

}  // namespace velk::qos

#endif  // VELK_SDK_COMMON_QOS_QOS_SETTINGS_H_
