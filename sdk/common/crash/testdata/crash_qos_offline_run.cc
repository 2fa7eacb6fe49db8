// An earlier, offline run of a program with the crash QoS reporter, for the
// reporter's tests: it keeps one UDP-routed and one HTTP-routed report in
// its cache and ends.
//   crash_qos_offline_run CACHE_FOLDER
// A program of its own rather than a fork of the test: the test already runs
// the web endpoint's threads, and a forked copy of a threaded process may
// find a lock held for good by a thread that did not come along.
#include "sdk/common/crash/crash_qos_settings.h"
#include "sdk/common/crash/qos_t.h"

int main(int argc, char** argv) {
  if (argc != 2) return 100;
  velk::crash::CrashQosSettings settings = velk::crash::GetCrashQosSettings();
  settings.cache_folder = argv[1];
  velk::crash::SetCrashQosSettings(settings);
  velk::crash::qos_t& qos = velk::crash::qos_t::GetInstance();
  qos.set_client_mode(2);
  velk::qos::QosRecord udp;
  udp.qos_id = velk::crash::kCrashQosKindUdp;
  udp.int_values = {5, 7};
  qos.Report(udp);
  velk::qos::QosRecord http;
  http.qos_id = velk::crash::kCrashQosKindHttp;
  http.int_values = {8};
  qos.Report(http);
  return 0;
}
