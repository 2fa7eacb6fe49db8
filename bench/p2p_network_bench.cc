// The receive path of the game network API against its anchors, interleaved:
// packages from the direct-path adapter through the run-mode switch into the
// component's queue and out through IsDataReady / ReadData, against a locked
// std::deque of malloc'ed copies (goal: at most 3 times its cost), once with
// the process logger not started and once started as a game has it; and the
// switch's accepted-session look-up over 10,000 connect records against one
// std::map::find (goal: at most 2 times).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "bench/game_logger.h"
#include "bench/interleaved_ratio.h"
#include "p2p/p2sp/relay_run_mode.h"
#include "sdk/common/common_info.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk/utils/velk_utils.h"
#include "sdk/modules/velk_sdk_game/network/velk_network_pimpl.h"

namespace {

constexpr uint64_t kGame = 2100;
constexpr uint64_t kUser = 0x0100000000000a01ull;
constexpr uint64_t kPeer = 0x0100000000000b02ull;
constexpr uint32_t kPackageBytes = 64;

// What the anchor does for a package: a locked queue of heap copies.
class LockedDeque {
 public:
  void Push(const void* data, uint32_t len) {
    void* copy = std::malloc(len);
    std::memcpy(copy, data, len);
    std::lock_guard<std::mutex> hold(lock_);
    queue_.push_back({copy, len});
  }
  bool Pop(void* out, uint32_t capacity) {
    std::lock_guard<std::mutex> hold(lock_);
    if (queue_.empty() || queue_.front().second > capacity) return false;
    std::memcpy(out, queue_.front().first, queue_.front().second);
    std::free(queue_.front().first);
    queue_.pop_front();
    return true;
  }

 private:
  std::mutex lock_;
  std::deque<std::pair<void*, uint32_t>> queue_;
};

void BM_ReceiveToReadData(benchmark::State& state) {
  const int queued = static_cast<int>(state.range(0));
  velk::CommonInfo::Instance().SetLongValue(velk::common_info_key::kGameId,
                                            kGame);
  velk::CommonInfo::Instance().SetLongValue(velk::common_info_key::kVelkId,
                                            kUser);
  velk::VelkUtils::Instance().SetLaunchAppType(1);
  auto network = std::make_shared<velk::VelkNetwork::Pimpl>();
  if (!network->Initialize()) {
    state.SkipWithError("the component did not start");
    return;
  }
  network->AcceptSessionRequest(velk::VelkID(kUser), velk::VelkID(kPeer));
  velk::service::IP2PNetworkingCallback* direct =
      velk::service::RelayRunMode::GetInstance().direct_adapter();
  const std::vector<char> package(kPackageBytes, 'p');
  std::vector<char> out(kPackageBytes);
  LockedDeque anchor_queue;

  auto ours = [&] {
    for (int i = 0; i < queued; ++i) {
      direct->OnUserPackageReceived(kPeer, kUser, package.data(), kPackageBytes,
                                    0, 1);
    }
    for (int i = 0; i < queued; ++i) {
      velk::VelkID ready;
      velk::VelkID sender;
      uint32_t len = 0;
      if (!network->IsDataReady(&ready, &len, nullptr)) return false;
      if (network->ReadData(ready, &sender, out.data(), kPackageBytes, 0) !=
          velk::kSuccess) {
        return false;
      }
    }
    benchmark::DoNotOptimize(out.data());
    return true;
  };
  auto anchor = [&] {
    for (int i = 0; i < queued; ++i) {
      anchor_queue.Push(package.data(), kPackageBytes);
    }
    for (int i = 0; i < queued; ++i) {
      if (!anchor_queue.Pop(out.data(), kPackageBytes)) return false;
    }
    benchmark::DoNotOptimize(out.data());
    return true;
  };
  velk::bench::MeasureAgainstAnchor(state, 20, ours, anchor);
  state.counters["packages_per_s"] = benchmark::Counter(
      state.counters["ours_ns"] > 0 ? queued * 1e9 / state.counters["ours_ns"]
                                    : 0);
  network->Uninitialize();
}
BENCHMARK(BM_ReceiveToReadData)
    ->Name("BM_ReceiveToReadData/logger_off")
    ->Arg(1)
    ->Arg(100)
    ->Arg(1000);

// What a game runs with: the process logger started at the default text
// level, so trace lines reach the ring file.
void StartLogger(const benchmark::State&) { velk::bench::StartGameLogger(); }
BENCHMARK(BM_ReceiveToReadData)
    ->Name("BM_ReceiveToReadData/logger_on")
    ->Setup(StartLogger)
    ->Arg(1)
    ->Arg(100)
    ->Arg(1000);

void BM_IsSessionStateAccepted(benchmark::State& state) {
  constexpr uint64_t kRecords = 10000;
  velk::service::RelayRunMode run_mode;
  std::map<std::tuple<uint64_t, uint64_t, uint8_t>, int32_t> plain;
  for (uint64_t i = 0; i < kRecords; ++i) {
    run_mode.UpdateSessConnectState(kUser, kPeer + i, 1,
                                    velk::service::kSessAccepted);
    plain[{kUser, kPeer + i, 1}] = velk::service::kSessAccepted;
  }
  uint64_t next = 0;
  auto ours = [&] {
    next = (next + 7919) % kRecords;
    return run_mode.IsSessionStateAccepted(kUser, kPeer + next);
  };
  uint64_t next_plain = 0;
  auto anchor = [&] {
    next_plain = (next_plain + 7919) % kRecords;
    auto it = plain.find({kUser, kPeer + next_plain, 1});
    benchmark::DoNotOptimize(it);
    return it != plain.end() && it->second == velk::service::kSessAccepted;
  };
  velk::bench::MeasureAgainstAnchor(state, 1000, ours, anchor);
}
BENCHMARK(BM_IsSessionStateAccepted);

}  // namespace

BENCHMARK_MAIN();
