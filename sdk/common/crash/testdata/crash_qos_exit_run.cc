// A program that ends while its crash QoS post is still running, for the
// HTTP handler's tests: it reports one HTTP-routed record to the web
// endpoint at QOS_URL, gives the post time to go out and returns from main.
//   crash_qos_exit_run QOS_URL CACHE_FOLDER
// A program of its own: the exit it tests is a whole process's.
#include <chrono>
#include <thread>

#include "sdk/common/crash/crash_log.h"
#include "sdk/common/crash/crash_qos_settings.h"
#include "sdk/common/crash/qos_t.h"

int main(int argc, char** argv) {
  if (argc != 3) return 100;
  velk::crash::CrashLogInit(velk::crash::kCrashLogDebug);
  velk::crash::CrashQosSettings settings = velk::crash::GetCrashQosSettings();
  settings.http_url = argv[1];
  settings.old_http_url = argv[1];
  // The failure records of cancelled posts go to no server at all.
  settings.udp_host = "127.0.0.1";
  settings.udp_port = 9;
  settings.old_udp_host = "127.0.0.1";
  settings.old_udp_port = 9;
  settings.cache_folder = argv[2];
  velk::crash::SetCrashQosSettings(settings);
  velk::qos::QosRecord http;
  http.qos_id = velk::crash::kCrashQosKindHttp;
  http.int_values = {8};
  if (!velk::crash::qos_t::GetInstance().Report(http)) return 101;
  // Long enough for the post to reach the server in an instrumented build.
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  return 0;
}
