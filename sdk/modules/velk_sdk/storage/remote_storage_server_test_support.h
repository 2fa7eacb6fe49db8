// Test set-up of the storage-server mode: the sandbox backend behind the
// service channel, with a game credential of the player for game 2000001.
#ifndef VELK_SDK_MODULES_VELK_SDK_STORAGE_REMOTE_STORAGE_SERVER_TEST_SUPPORT_H_
#define VELK_SDK_MODULES_VELK_SDK_STORAGE_REMOTE_STORAGE_SERVER_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "sandbox/backend/test_backend.h"
#include "sdk/modules/velk_share/auth/ticket_slots.h"
#include "sdk/modules/velk_share/service/service_test_support.h"

namespace velk::remote_storage_test {

// Runs a test against a sandbox backend that lives as long as the test. The backend has to be up
// before it can issue the credential that fills the ticket slot.
class StorageServiceTest : public ::testing::Test {
 protected:
  static constexpr uint64_t kGame = 2000001;
  static constexpr uint64_t kPlayer = 7;

  void SetUp() override {
    std::string error;
    backend_ = testing::StartServiceBackend(&error);
    ASSERT_TRUE(backend_) << error;
    share::SetGameTicketSlot(sandbox::GameTicketSlotOf(
        backend_->IssueGameCredential(kPlayer, kGame)));
  }
  // GoogleTest calls TearDown even when the assertion in SetUp failed, so backend_ may be null
  // here. The ticket slot lives outside the fixture and is reset so that the next test does not
  // inherit this credential.
  void TearDown() override {
    share::SetGameTicketSlot(share::GameTicketSlotRecord{});
    if (backend_) backend_->Stop();
  }

  size_t CallsOf(const std::string& method) const {
    size_t n = 0;
    // The comparison adds 1 for an exact name match and 0 otherwise.
    for (const auto& call : backend_->Calls()) n += call.method == method;
    return n;
  }

  std::unique_ptr<sandbox::SandboxBackend> backend_;
};

}  // namespace velk::remote_storage_test

#endif  // VELK_SDK_MODULES_VELK_SDK_STORAGE_REMOTE_STORAGE_SERVER_TEST_SUPPORT_H_
