// Helpers of the QoS tests: a loopback backend with its QoS endpoint, and a
// wait for what another thread does.
#ifndef VELK_SDK_COMMON_QOS_QOS_TEST_SUPPORT_H_
#define VELK_SDK_COMMON_QOS_QOS_TEST_SUPPORT_H_

#include <json/json.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "sandbox/backend/sandbox_backend.h"

namespace velk::qos {

inline std::unique_ptr<sandbox::SandboxBackend> StartQosBackend() {
  auto backend =
      std::make_unique<sandbox::SandboxBackend>(sandbox::BackendOptions());
  std::string error;
  if (!backend->Start(&error)) return nullptr;
  return backend;
}

inline std::string QosUrl(const sandbox::SandboxBackend& backend) {
  return "http://127.0.0.1:" + std::to_string(backend.port()) + "/";
}

// True once `done` holds; gives up after 10 s so a fault fails, not hangs.
inline bool WaitUntil(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

inline Json::Value ParseJson(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  reader->parse(text.data(), text.data() + text.size(), &value, &errors);
  return value;
}

// The "Comm" object of a report text.
inline Json::Value CommOf(const std::string& text) {
  return ParseJson(text)["Body"]["QOSRep"]["QosList"][0]["AppendDesc"]["Comm"];
}

}  // namespace velk::qos

#endif  // VELK_SDK_COMMON_QOS_QOS_TEST_SUPPORT_H_
