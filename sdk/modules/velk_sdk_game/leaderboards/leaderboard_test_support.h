// Test set-up of the leaderboard code: the sandbox backend on loopback with
// a signed-in game, posted tasks that run when the test says, a tick that
// moves 7 ms per read, and the QoS records and events that went out.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_LEADERBOARDS_LEADERBOARD_TEST_SUPPORT_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_LEADERBOARDS_LEADERBOARD_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sandbox/backend/test_backend.h"
#include "sdk/common/common_info.h"
#include "sdk/common/task_recorder_test_support.h"
#include "sdk/modules/velk_sdk_game/leaderboards/leaderboard_outside.h"
#include "sdk/modules/velk_share/auth/ticket_slots.h"
#include "sdk/modules/velk_share/service/service_endpoint.h"
#include "sdk/modules/velk_share/service/service_settings.h"
#include "sdk/modules/velk_share/service/service_test_support.h"
#include "velk/share/proto/cs/leaderboard_message.pb.h"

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

struct Outside : testing::TaskRecorder {
  std::atomic<uint32_t> tick{0xFFFFFFF0u};  // wraps during the tests
  std::atomic<bool> offline{false};

  LeaderboardOutside Make() {
    // The real backend call; the rest are the rig's.
    LeaderboardOutside o = LeaderboardOutside::Library();
    Wire(o);
    o.tick_ms = [this] { return tick.fetch_add(kElapsedMs); };
    o.offline = [this] { return offline.load(); };
    return o;
  }
};

// The backend on loopback with the game signed in for kPlayer.
class BackendTest : public testing::SignedInBackendTest<kPlayer, kGame> {
 protected:
  // The requests of `method` the backend received, decoded.
  template <typename Request>
  std::vector<Request> Sent(const std::string& method) {
    return testing::SentRequests<Request>(*backend_, method);
  }

  Outside outside_;
};

}  // namespace velk::leaderboard_test

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_LEADERBOARDS_LEADERBOARD_TEST_SUPPORT_H_
