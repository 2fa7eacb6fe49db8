// What the direct mode's tests share: a sandbox backend that the service
// layer calls with a game credential, the bodies it was sent, and the QoS
// items reported.
#ifndef VELK_P2P_DIRECT_DIRECT_TEST_SUPPORT_H_
#define VELK_P2P_DIRECT_DIRECT_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sandbox/backend/test_backend.h"
#include "sdk/modules/velk_share/service/qos_item.h"
#include "sdk/modules/velk_share/service/service_endpoint.h"
#include "sdk/modules/velk_share/service/service_settings.h"

namespace velk::direct_test {

inline constexpr uint64_t kGameId = 1001;
inline constexpr uint64_t kVelkId = 5005;

class BackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto settings = service::GetServiceSettings();
    settings.ca_bundle = sandbox::SharedTestPki().ca.ca_path();
    service::SetServiceSettings(settings);
    std::string error;
    backend_ = sandbox::StartTestBackend(sandbox::TestCert::kServer, &error);
    ASSERT_TRUE(backend_) << error;
    service::ServiceEndpointInit();
    service::InitService("localhost", static_cast<uint16_t>(backend_->port()),
                         "https");
    service::VelkService::SetServiceParam(kGameId, kVelkId, 3, 4);
    share::SetPlatformTicketSlot(share::PlatformTicketSlotRecord{});
    share::SetGameTicketSlot(sandbox::GameTicketSlotOf(
        backend_->IssueGameCredential(kVelkId, kGameId)));
  }
  void TearDown() override {
    if (backend_) backend_->ReleaseHeldReply();
    share::SetGameTicketSlot(share::GameTicketSlotRecord{});
  }

  // The body of the last call of `method`, empty when none came.
  std::string LastBody(const char* method) const {
    std::string body;
    for (const auto& call : backend_->Calls()) {
      if (call.method == method) body = call.body;
    }
    return body;
  }
  int CallCount(const char* method) const {
    int count = 0;
    for (const auto& call : backend_->Calls()) count += call.method == method;
    return count;
  }

  std::unique_ptr<sandbox::SandboxBackend> backend_;
};

// Catches the QoS items reported while it lives.
class QosRecorder {
 public:
  QosRecorder() {
    old_ = service::SetQosReportHook([this](const service::QosItem& item) {
      std::lock_guard<std::mutex> hold(lock_);
      items_.push_back(item);
      return true;
    });
  }
  ~QosRecorder() { service::SetQosReportHook(old_); }
  std::vector<service::QosItem> Of(int id) {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<service::QosItem> out;
    for (const service::QosItem& item : items_) {
      if (item.qos_id == id) out.push_back(item);
    }
    return out;
  }

 private:
  service::QosReportHook old_;
  std::mutex lock_;
  std::vector<service::QosItem> items_;
};

}  // namespace velk::direct_test

#endif  // VELK_P2P_DIRECT_DIRECT_TEST_SUPPORT_H_
