#include "sdk/modules/velk_share/service/service_settings.h"

#include <mutex>

#include "platform/environment.h"

namespace velk::service {
namespace {

void TakeFromEnvironment(const char* name, std::string* value) {
  *value = platform::EnvironmentOr(name, *value);
}

struct SettingsHolder {
  std::mutex lock;
  ServiceSettings settings;

  SettingsHolder() {
    TakeFromEnvironment("VELK_SERVICE_SCHEME", &settings.service_scheme);
    TakeFromEnvironment("VELK_CA_BUNDLE", &settings.ca_bundle);
    TakeFromEnvironment("VELK_NETWORK_PROBE_URL", &settings.network_probe_url);
  }
};

// Never destroyed: a pool worker may still be inside a call at exit (a game
// that ends without finalizing, a worker the stop left behind), and a holder
// made on first use would be destroyed before the pool, made earlier, stops
// its workers.
SettingsHolder& Holder() {
  static SettingsHolder* const holder = new SettingsHolder;
  return *holder;
}

}  // namespace

ServiceSettings GetServiceSettings() {
  SettingsHolder& h = Holder();
  std::lock_guard<std::mutex> hold(h.lock);
  return h.settings;
}

void SetServiceSettings(const ServiceSettings& settings) {
  SettingsHolder& h = Holder();
  std::lock_guard<std::mutex> hold(h.lock);
  h.settings = settings;
}

}  // namespace velk::service
