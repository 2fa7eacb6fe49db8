// Test support for the object-store clients: the sandbox backend behind the
// real service channel, a signed-in game, and the sandbox object store whose
// signatures the backend hands out. The signature cache lives as long as
// the process, so every rig works in a storage id of its own.
#ifndef VELK_SDK_MODULES_VELK_SDK_STORAGE_OBJECT_STORE_TEST_SUPPORT_H_
#define VELK_SDK_MODULES_VELK_SDK_STORAGE_OBJECT_STORE_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "sandbox/backend/test_backend.h"
#include "sandbox/object_store/sandbox_object_store.h"
#include "sdk/common/common_info.h"
#include "sdk/modules/velk_sdk/user_space/user_space_required_datas.h"
#include "sdk/modules/velk_share/auth/ticket_slots.h"
#include "sdk/modules/velk_share/service/service_test_support.h"

namespace velk::testing_store {

inline constexpr uint64_t kPlayer = 0x0100000000000042ull;
inline constexpr uint64_t kGame = 4301;

inline uint64_t NextStorageId() {
  static std::atomic<uint64_t> next{7000};
  return ++next;
}

class ObjectStoreRig {
 public:
  bool Start(std::string* error) {
    backend_ = testing::StartServiceBackend(error);
    if (!backend_) return false;
    share::SetGameTicketSlot(sandbox::GameTicketSlotOf(
        backend_->IssueGameCredential(kPlayer, kGame)));
    const auto& pki = sandbox::SharedTestPki();
    sandbox::SandboxObjectStore::Options options;
    options.cert_path = pki.server.cert_path;
    options.key_path = pki.server.key_path;
    store_ = std::make_unique<sandbox::SandboxObjectStore>(options);
    if (!store_->Start(error)) return false;
    backend_->UseObjectStore(store_.get());
    CommonInfo& info = CommonInfo::Instance();
    info.SetLongValue(common_info_key::kVelkId, kPlayer);
    info.SetLongValue(common_info_key::kGameId, kGame);
    return true;
  }

  ~ObjectStoreRig() {
    if (backend_) backend_->UseObjectStore(nullptr);
    if (store_) store_->Stop();
    share::SetGameTicketSlot(share::GameTicketSlotRecord{});
  }

  UserSpaceRequiredDatas Record() const {
    UserSpaceRequiredDatas record;
    record.velk_id = kPlayer;
    record.game_id = kGame;
    record.user_data_path = "/tmp/cloud_storage";
    return record;
  }

  // How many BatchGetTicket calls the backend answered.
  size_t TicketCalls() const {
    size_t n = 0;
    for (const auto& call : backend_->Calls()) {
      n += call.method == "UserSpaceServer.BatchGetTicket";
    }
    return n;
  }

  sandbox::SandboxBackend& backend() { return *backend_; }
  sandbox::SandboxObjectStore& store() { return *store_; }

 private:
  std::unique_ptr<sandbox::SandboxBackend> backend_;
  std::unique_ptr<sandbox::SandboxObjectStore> store_;
};

}  // namespace velk::testing_store

#endif  // VELK_SDK_MODULES_VELK_SDK_STORAGE_OBJECT_STORE_TEST_SUPPORT_H_
