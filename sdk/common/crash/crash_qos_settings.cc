/*
 * Keeps one process-wide CrashQosSettings behind a mutex. The first get or set builds it from the
 * struct's defaults overlaid with the environment; changes to the environment after that go
 * unseen. Callers exchange whole copies, so changing one field means getting the settings, editing
 * the copy and setting it again.
 */
#include "sdk/common/crash/crash_qos_settings.h"

#include <charconv>
#include <mutex>

#include "platform/environment.h"

namespace velk::crash {
namespace {

// The whole text must be a decimal port: "8000x" stops parsing at the x and "70000" parses but
// lies above 65535, so both give the fallback.
int PortOr(const char* name, int fallback) {
  std::string text = platform::EnvironmentOr(name, "");
  int port = 0;
  auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size() || port < 1 ||
      port > 65535) {
    return fallback;
  }
  return port;
}

struct SettingsHolder {
  std::mutex lock;
  CrashQosSettings settings;

  // Each field's default is passed as its own fallback, so a variable that is not set leaves the
  // field as it was.
  SettingsHolder() {
    using platform::EnvironmentOr;
    CrashQosSettings& s = settings;
    s.udp_host = EnvironmentOr("VELK_CRASH_QOS_UDP_HOST", s.udp_host);
    s.udp_port = PortOr("VELK_CRASH_QOS_UDP_PORT", s.udp_port);
    s.http_url = EnvironmentOr("VELK_CRASH_QOS_URL", s.http_url);
    s.old_udp_host =
        EnvironmentOr("VELK_CRASH_QOS_OLD_UDP_HOST", s.old_udp_host);
    s.old_udp_port = PortOr("VELK_CRASH_QOS_OLD_UDP_PORT", s.old_udp_port);
    s.old_http_url = EnvironmentOr("VELK_CRASH_QOS_OLD_URL", s.old_http_url);
    s.ca_bundle = EnvironmentOr("VELK_CA_BUNDLE", s.ca_bundle);
    s.cache_folder = EnvironmentOr("VELK_CRASH_QOS_CACHE_DIR", s.cache_folder);
  }
};

// Never destroyed: the crash component's threads read it while a process
// that skipped crUninstall runs its exit handlers.
SettingsHolder& Holder() {
  static SettingsHolder* const holder = new SettingsHolder();
  return *holder;
}

}  // namespace

CrashQosSettings GetCrashQosSettings() {
  SettingsHolder& h = Holder();
  std::lock_guard<std::mutex> hold(h.lock);
  return h.settings;
}

void SetCrashQosSettings(const CrashQosSettings& settings) {
  SettingsHolder& h = Holder();
  std::lock_guard<std::mutex> hold(h.lock);
  h.settings = settings;
}

}  // namespace velk::crash
