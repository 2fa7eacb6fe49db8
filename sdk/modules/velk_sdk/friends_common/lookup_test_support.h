// Test set-up of the friends metadata, invitation and player look-up code:
// the sandbox backend on loopback with the game signed in, and the events
// as the game's VelkFireEvents hands them over.
#ifndef VELK_SDK_MODULES_VELK_SDK_FRIENDS_COMMON_LOOKUP_TEST_SUPPORT_H_
#define VELK_SDK_MODULES_VELK_SDK_FRIENDS_COMMON_LOOKUP_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/common/velk_id_mapping.h"
#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_share/service/service_test_support.h"

namespace velk::lookup_test {

inline constexpr uint64_t kGame = 2100;
inline constexpr uint64_t kPlayer = (1ull << 52) | 5;  // a velk id
inline constexpr uint64_t kFriend = (1ull << 52) | 9;
inline constexpr uint64_t kPlayerAccount = 900;
inline constexpr int32_t kPlatformOnline = 1;
inline constexpr int32_t kPlatformOffline = 2;

// Copies of the events of one class that reach a registered handler.
template <typename Event>
class EventCatcher : public IVelkEvent {
 public:
  EventCatcher() {
    CallbackMgr::Instance().AddCallback(Event::kInternalVelkEventEventId, this);
  }
  ~EventCatcher() {
    CallbackMgr::Instance().RemoveCallback(Event::kInternalVelkEventEventId,
                                           this);
  }
  void OnVelkEvent(int32_t event_id, EventBase* event) override {
    EXPECT_EQ(event_id, Event::kInternalVelkEventEventId);
    std::lock_guard<std::mutex> hold(lock_);
    events_.push_back(*static_cast<Event*>(event));
  }
  // Pumps the callback manager until `count` events arrived (10 s at most).
  bool Wait(size_t count = 1) {
    for (int i = 0; i < 2000; ++i) {
      CallbackMgr::Instance().PeekEvents();
      if (size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  size_t size() {
    std::lock_guard<std::mutex> hold(lock_);
    return events_.size();
  }
  Event Last() {
    std::lock_guard<std::mutex> hold(lock_);
    return events_.empty() ? Event() : events_.back();
  }

 private:
  std::mutex lock_;
  std::vector<Event> events_;
};

// Pumps a while and says whether anything of `catcher`'s class came.
template <typename Event>
bool NoneArrives(EventCatcher<Event>& catcher) {
  for (int i = 0; i < 40; ++i) {
    CallbackMgr::Instance().PeekEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return catcher.size() == 0;
}

// An id-mapping table of the test's own in the process-wide one's place.
class ScopedIdMapping {
 public:
  explicit ScopedIdMapping(bool translation_on)
      : table_(kPlayer, translation_on) {
    UseVelkIdMappingForTesting(&table_);
  }
  ~ScopedIdMapping() { UseVelkIdMappingForTesting(nullptr); }
  VelkIdMapping& table() { return table_; }

 private:
  VelkIdMapping table_;
};

// The backend on loopback, the game signed in for kPlayer, the platform
// online.
class LookupBackendTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    backend_ = velk::testing::StartServiceBackend(&error).release();
    ASSERT_NE(backend_, nullptr) << error;
    velk::testing::SignInGame(*backend_, kPlayer, kGame);
    CommonInfo::Instance().SetLongValue(common_info_key::kPlatformAccountId,
                                        kPlayerAccount);
  }
  static void TearDownTestSuite() {
    velk::testing::SignOutGame();
    delete backend_;
    backend_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(backend_, nullptr);
    backend_->ClearRequests();
    backend_->SetPlayerDataResult(0);
    backend_->SetPlayerDataRepeatsEntries(false);
    VelkSDKGlobal::Instance().SetPlatformSystemState(kPlatformOnline);
  }

  template <typename Request>
  std::vector<Request> Sent(const std::string& method) {
    return velk::testing::SentRequests<Request>(*backend_, method);
  }

  static sandbox::SandboxBackend* backend_;
};

inline sandbox::SandboxBackend* LookupBackendTest::backend_ = nullptr;

}  // namespace velk::lookup_test

#endif  // VELK_SDK_MODULES_VELK_SDK_FRIENDS_COMMON_LOOKUP_TEST_SUPPORT_H_
