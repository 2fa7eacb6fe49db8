// Test helpers of the crash QoS reporter: the probe's stand-in server for
// each route, the web endpoint, and the settings that point qos_t at them.
#ifndef VELK_SDK_COMMON_CRASH_CRASH_QOS_TEST_SUPPORT_H_
#define VELK_SDK_COMMON_CRASH_CRASH_QOS_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"
#include "sandbox/backend/sandbox_backend.h"
#include "sandbox/pulsed/pulsed_server_process.h"
#include "sdk/common/crash/crash_qos_settings.h"
#include "sdk/common/log_test_support.h"
#include "sdk/common/qos/qos_test_support.h"

namespace velk::crash {

// The new and the old UDP server, and the new server's web endpoint; the
// old web endpoint is a dead address.
class CrashQosServers {
 public:
  explicit CrashQosServers(const std::string& name)
      : new_udp_(name + "_new", {}), old_udp_(name + "_old", {}) {
    web_ = qos::StartQosBackend();
  }
  bool ok() const {
    return new_udp_.port() != 0 && old_udp_.port() != 0 && web_ != nullptr;
  }

  // Points qos_t at these servers, with the cache in `cache_folder`.
  void Apply(const std::string& cache_folder) {
    CrashQosSettings settings;
    settings.udp_host = "localhost";
    settings.udp_port = new_udp_.port();
    settings.old_udp_host = "localhost";
    settings.old_udp_port = old_udp_.port();
    settings.http_url = qos::QosUrl(*web_);
    settings.old_http_url = "http://127.0.0.1:9/";
    settings.cache_folder = cache_folder;
    SetCrashQosSettings(settings);
  }

  sandbox::PulsedServer& new_udp() { return new_udp_; }
  sandbox::PulsedServer& old_udp() { return old_udp_; }
  sandbox::SandboxBackend& web() { return *web_; }

  // The first quality item of each report the server received.
  static std::vector<Json::Value> Items(sandbox::PulsedServer& server,
                                        size_t at_least, int wait_ms = 2000) {
    std::vector<Json::Value> items;
    for (const Json::Value& line : server.Lines(at_least, wait_ms)) {
      items.push_back(line["body"]["QosList"][0]);
    }
    return items;
  }

  // The "Comm" part of each report the web endpoint received.
  std::vector<Json::Value> WebReports(size_t at_least) {
    std::vector<Json::Value> reports;
    qos::WaitUntil([&] { return web_->QosReports().size() >= at_least; });
    for (const std::string& text : web_->QosReports()) {
      reports.push_back(qos::ParseJson(text)["Body"]["QOSRep"]["QosList"][0]);
    }
    return reports;
  }

 private:
  sandbox::PulsedServer new_udp_;
  sandbox::PulsedServer old_udp_;
  std::unique_ptr<sandbox::SandboxBackend> web_;
};

inline std::vector<int> IntsOf(const Json::Value& list) {
  std::vector<int> out;
  for (const Json::Value& v : list) out.push_back(v.asInt());
  return out;
}

inline std::vector<std::string> TextsOf(const Json::Value& list) {
  std::vector<std::string> out;
  for (const Json::Value& v : list) out.push_back(v.asString());
  return out;
}

// Long enough for a short program on a loaded machine under a sanitizer;
// a program that has not ended by then never will.
inline constexpr int kChildLimitMs = 60000;

// Runs `program` with `args` to its end: its exit code, or -1 with the
// reason in `*failure` when it cannot start or has not ended in time (it
// is then killed).
inline int RunToEnd(const std::string& program,
                    const std::vector<std::string>& args, uint32_t* pid,
                    std::string* failure) {
  platform::ChildProcess child;
  if (!child.Start(program, args, failure)) return -1;
  *pid = static_cast<uint32_t>(child.pid());
  int code = -1;
  if (!child.Wait(kChildLimitMs, &code)) {
    *failure = program + " has not ended within " +
               std::to_string(kChildLimitMs) + " ms";
    return -1;
  }
  return code;
}

}  // namespace velk::crash

#endif  // VELK_SDK_COMMON_CRASH_CRASH_QOS_TEST_SUPPORT_H_
