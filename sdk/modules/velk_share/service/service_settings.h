// Settings of the service layer that a deployment may change: the default
// service host, the request scheme, where libcurl finds the trusted
// certificate authorities, the network probe and two security-software names.
// The environment can set them for a whole process (VELK_SERVICE_SCHEME,
// VELK_CA_BUNDLE, VELK_NETWORK_PROBE_URL), so a sandbox run reaches its
// stand-in backend without code changes.
#ifndef VELK_SHARE_SERVICE_SERVICE_SETTINGS_H_
#define VELK_SHARE_SERVICE_SERVICE_SETTINGS_H_

#include <string>

namespace velk::service {

struct ServiceSettings {
  // Host of a tunnel before `SetHost`, and of the endpoint before
  // `InitService`.
  std::string default_service_host = "api.velk.invalid";
  // Scheme of backend calls. "https" (peer and host checked) unless a
  // deployment names "http" on purpose; the service layer never falls back
  // from https to http by itself.
  std::string service_scheme = "https";
  // PEM bundle of trusted authorities; empty uses the system store.
  std::string ca_bundle;
  // Fetched by the credential store to tell a dead network from a dead
  // backend.
  std::string network_probe_url = "www.example.com:80";
  // Entries 2 and 6 of the security-software table.
  std::string security_suite_tray_name = "qsecsuite_tray.exe";
  std::string platform_service_name = "velk_client_service.exe";
};

// A copy of the current settings (the environment is read on first use).
ServiceSettings GetServiceSettings();

void SetServiceSettings(const ServiceSettings& settings);

}  // namespace velk::service

#endif  // VELK_SHARE_SERVICE_SERVICE_SETTINGS_H_
