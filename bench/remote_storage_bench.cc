// What a running save synchronisation costs the driving program's frame:
// the time of one VelkFireEvents while a space-work transfer runs, its
// progress procedure sampling the work and firing progress events from its
// own queue, measured against a 16 ms frame. The work's clock runs fifty
// times fast, so a sample (and its event) comes about every 10 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "sdk/common/callback_mgr.h"
#include "sdk/modules/velk_sdk/space_work/space_work.h"
#include "sdk/modules/velk_sdk/storage/remote_storage_events.h"
#include "sdk/modules/velk_sdk/storage/remote_storage_test_support.h"
#include "sdk/modules/velk_sdk/storage/velk_remote_storage.h"
#include "sdk/modules/velk_sdk_game/mediator/velk_game_mediator.h"

namespace velk {
namespace {

using testing_remote_storage::Inside;

constexpr double kFrameBudgetNs = 16e6;
constexpr uint64_t kTotalBytes = 1ull << 40;  // never done within a run

std::atomic<uint32_t> fake_now{1000};

// A transfer whose finished bytes grow with the fake clock.
class EndlessWork : public SpaceWork {
 public:
  EndlessWork() : SpaceWork(nullptr) {}
  int32_t Release() override { return 0; }
  VelkResult GetSyncProgress(VelkSpaceWorkSyncProgress* progress) override {
    const uint64_t finished = uint64_t{fake_now.load()} * 4096;
    progress->finished_bytes = finished;
    progress->total_bytes = kTotalBytes;
    progress->progress = std::max(
        0.002f, static_cast<float>(finished) / static_cast<float>(kTotalBytes));
    progress->current_state = kVelkSpaceWorkSyncStateDownloading;
    return kSuccess;
  }
};

// The platform client's side: counts what reaches it.
class Receiver : public IVelkEvent {
 public:
  void OnVelkEvent(int32_t, EventBase*) override { ++events; }
  uint64_t events = 0;
};

void BM_FireEventsDuringTransfer(benchmark::State& state) {
  RemoteStorageOutside outside;
  outside.tick_ms = [] { return fake_now.load(); };
  outside.sleep_ms = [](uint32_t ms) {
    fake_now += ms;
    std::this_thread::sleep_for(std::chrono::microseconds(ms * 20));
  };
  outside.report_qos = [](const qos::QosRecord&) { return true; };
  outside.debug_output = [](const std::string&) {};
  outside.offline = [] { return false; };
  outside.storage_helper = [] {
    return static_cast<IStorageXkqHelper*>(nullptr);
  };
  outside.user_space = [] {
    return static_cast<UserSpaceBaseHelper*>(nullptr);
  };
  outside.sync_start_tick = [](IVelkSpaceWork*) { return uint32_t{1}; };
  VelkRemoteStorage* storage = VelkRemoteStorage::Create(outside);
  StorageGameInfo info;
  std::memset(&info, 0, sizeof(info));
  info.game_id = 1234;
  info.user_id = 7;
  const char16_t folder[] = u"/tmp/velk_remote_storage_bench/cloud_storage";
  std::memcpy(
      reinterpret_cast<uint8_t*>(&info) + offsetof(StorageGameInfo, file_path),
      folder, sizeof(folder));
  storage->Initial(&info);

  Receiver receiver;
  VelkGameMediator& mediator = VelkGameMediator::Instance();
  mediator.VelkRegisterEvent(kRemoteStorageSyncProgress, &receiver);
  EndlessWork work;
  Inside(storage).space_work_ = &work;
  Inside(storage).is_syncing_ = true;
  storage->StartFireProgressProc();

  // The first frames build the mediator's singletons: not a sync's cost.
  for (int i = 0; i < 20; ++i) mediator.VelkFireEvents();
  receiver.events = 0;
  std::vector<double> frame_ns;
  frame_ns.reserve(state.max_iterations);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    mediator.VelkFireEvents();
    const double ns = std::chrono::duration<double, std::nano>(
                          std::chrono::steady_clock::now() - start)
                          .count();
    frame_ns.push_back(ns);
    // The rest of the game's frame, not measured.
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    state.ResumeTiming();
  }
  Inside(storage).is_syncing_ = false;
  while (!Inside(storage).progress_proc_idle_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  Inside(storage).space_work_ = nullptr;
  mediator.VelkUnregisterEvent(kRemoteStorageSyncProgress, &receiver);
  storage->Release();
  mediator.VelkFireEvents();

  if (frame_ns.empty()) return;
  std::sort(frame_ns.begin(), frame_ns.end());
  const double p99 = frame_ns[frame_ns.size() * 99 / 100];
  const double worst = frame_ns.back();
  state.counters["events_per_frame"] =
      static_cast<double>(receiver.events) / frame_ns.size();
  state.counters["p99_frame_us"] = p99 / 1e3;
  state.counters["worst_frame_us"] = worst / 1e3;
  state.counters["p99_of_16ms_pct"] = p99 / kFrameBudgetNs * 100;
}
BENCHMARK(BM_FireEventsDuringTransfer)
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velk

BENCHMARK_MAIN();
