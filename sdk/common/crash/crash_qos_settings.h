// Where the crash component's own QoS reports go: the QoS servers it reaches
// by UDP through the probe and by HTTP, and the folder of its offline cache.
// The environment can set each address for a whole process, so a sandbox run
// reports to its stand-ins without code changes.
#ifndef VELK_SDK_COMMON_CRASH_CRASH_QOS_SETTINGS_H_
#define VELK_SDK_COMMON_CRASH_CRASH_QOS_SETTINGS_H_

#include <string>

namespace velk::crash {

struct CrashQosSettings {
  // The new QoS server: UDP probe reports (VELK_CRASH_QOS_UDP_HOST,
  // VELK_CRASH_QOS_UDP_PORT) and web posts (VELK_CRASH_QOS_URL).
  std::string udp_host = "crashqos.velk.invalid";
  int udp_port = 8000;
  std::string http_url = "http://crashqos.velk.invalid:8001/";
  // The old servers (VELK_CRASH_QOS_OLD_UDP_HOST, VELK_CRASH_QOS_OLD_UDP_PORT,
  // VELK_CRASH_QOS_OLD_URL). No route selects them today, but the first probe
  // handle must open for the second one to be used.
  std::string old_udp_host = "crashqos-old.velk.invalid";
  int old_udp_port = 8000;
  std::string old_http_url = "http://crashqos-old.velk.invalid:8001/";
  // Certificate authorities for an https address (VELK_CA_BUNDLE); empty
  // means the system's.
  std::string ca_bundle;
  // The offline cache (VELK_CRASH_QOS_CACHE_DIR), for a library installed in
  // a folder the game cannot write; empty means "CacheData/CrashQoS/" beside
  // the library.
  std::string cache_folder;
};

// A copy of the current settings (the environment is read on first use).
CrashQosSettings GetCrashQosSettings();
void SetCrashQosSettings(const CrashQosSettings& settings);

}  // namespace velk::crash

#endif  // VELK_SDK_COMMON_CRASH_CRASH_QOS_SETTINGS_H_
