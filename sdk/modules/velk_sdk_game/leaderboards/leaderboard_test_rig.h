// Test set-up of the leaderboard code: the sandbox backend on loopback with
// a signed-in game, posted tasks that run when the test says, a tick that
// moves 7 ms per read, and the QoS records and events that went out.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_LEADERBOARDS_LEADERBOARD_TEST_RIG_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_LEADERBOARDS_LEADERBOARD_TEST_RIG_H_

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "leaderboard_message.pb.h"
#include "sandbox/backend/test_backend.h"
#include "sdk/common/common_info.h"
#include "sdk/modules/velk_sdk_game/leaderboards/leaderboard_outside.h"
#include "sdk/modules/velk_share/auth/ticket_slots.h"
#include "sdk/modules/velk_share/service/service_endpoint.h"
#include "sdk/modules/velk_share/service/service_settings.h"
#include "sdk/modules/velk_share/service/service_test_support.h"

namespace velk::leaderboard_test {

inline constexpr uint64_t kGame = 3201;
inline constexpr uint64_t kPlayer = 0x0100000000000051ull;
// The error code of a call the channel passed: the HTTP status.
inline constexpr int32_t kHttpOk = 200;
// Every task reads the tick twice: at its start and for its QoS record.
inline constexpr int32_t kElapsedMs = 7;

// One way a backend call fails, and what the task reports for it.
struct CallFailure {
  const char* name;
  std::function<void(sandbox::SandboxBackend&)> arrange;
  VelkResult event_result;
  int32_t response_result;  // in the QoS record
};

// The call never gets a usable reply (every attempt fails), or the backend
// answers `backend_result`.
inline std::vector<CallFailure> CallFailures(uint32_t backend_result) {
  return {
      {"failed call",
       [](sandbox::SandboxBackend& b) {
         b.FailNext(sandbox::BackendFailure::kStatus502, 3);
       },
       kErrorNetworkError, 1},
      {"backend result",
       [backend_result](sandbox::SandboxBackend& b) {
         b.SetLeaderboardSwitches({false, backend_result});
       },
       kFailure, static_cast<int32_t>(backend_result)},
  };
}

struct Outside {
  std::atomic<uint32_t> tick{0xFFFFFFF0u};  // wraps during the tests
  std::mutex lock;
  std::vector<std::function<void()>> posted;
  std::vector<qos::QosRecord> qos;
  std::vector<std::unique_ptr<EventBase>> events;
  std::atomic<bool> offline{false};

  LeaderboardOutside Make() {
    LeaderboardOutside o;
    o.tick_ms = [this] { return tick.fetch_add(kElapsedMs); };
    o.post = [this](std::function<void()> task) {
      std::lock_guard<std::mutex> hold(lock);
      posted.push_back(std::move(task));
    };
    o.report_qos = [this](const qos::QosRecord& r) {
      std::lock_guard<std::mutex> hold(lock);
      qos.push_back(r);
    };
    o.fire_event = [this](int32_t id, EventBase* e) {
      EXPECT_EQ(id, e->get_event_id());
      std::lock_guard<std::mutex> hold(lock);
      events.emplace_back(e);
    };
    o.offline = [this] { return offline.load(); };
    return o;
  }

  // Runs what was posted so far, on this thread; how many tasks ran.
  size_t RunPosted() {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard<std::mutex> hold(lock);
      tasks.swap(posted);
    }
    for (auto& task : tasks) task();
    return tasks.size();
  }
  size_t PostedCount() {
    std::lock_guard<std::mutex> hold(lock);
    return posted.size();
  }
  // The last event fired, as `Event` (null when there is none or it is of
  // another kind).
  template <typename Event>
  Event* Last() {
    std::lock_guard<std::mutex> hold(lock);
    if (events.empty()) return nullptr;
    return dynamic_cast<Event*>(events.back().get());
  }
  qos::QosRecord LastQos() {
    std::lock_guard<std::mutex> hold(lock);
    return qos.empty() ? qos::QosRecord() : qos.back();
  }
};

// The backend on loopback with the game signed in for kPlayer.
class BackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    backend_ = testing::StartServiceBackend(&error);
    ASSERT_TRUE(backend_) << error;
    share::SetGameTicketSlot(sandbox::GameTicketSlotOf(
        backend_->IssueGameCredential(kPlayer, kGame)));
    CommonInfo::Instance().SetLongValue(common_info_key::kGameId, kGame);
    CommonInfo::Instance().SetLongValue(common_info_key::kVelkId, kPlayer);
  }
  void TearDown() override {
    share::SetGameTicketSlot(share::GameTicketSlotRecord{});
  }

  // The requests of `method` the backend received, decoded.
  template <typename Request>
  std::vector<Request> Sent(const std::string& method) {
    return testing::SentRequests<Request>(*backend_, method);
  }

  std::unique_ptr<sandbox::SandboxBackend> backend_;
  Outside outside_;
};

}  // namespace velk::leaderboard_test

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_LEADERBOARDS_LEADERBOARD_TEST_RIG_H_
