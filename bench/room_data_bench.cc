// Packets between room members reaching a game that pumps its events once a
// 16 ms frame: a member sends 1,000 packets a second over the loopback
// direct path, under the run-mode switch; the game gets one 11006 per frame, so
// the waiting events grow to their bound and the rest are dropped. Reported
// beside the loopback's own packet rate with nobody pacing it; and one packet
// received from the direct path and delivered as its 11006 with the logger
// running as a game has it, against a plain locked queue of packet copies
// (interleaved ratio), also at each threshold a game may set.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "bench/game_logger.h"
#include "bench/interleaved_ratio.h"
#include "p2p/p2sp/p2p_loopback_test_support.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/modules/velk_sdk_game/room/room_chat_peer_rig.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint64_t kSelf = 0x0100000000000a01ull;
constexpr uint64_t kMember = 0x0100000000000b02ull;

class Counter : public velk::IVelkEvent {
 public:
  void OnVelkEvent(int32_t, velk::EventBase*) override { ++count; }
  std::atomic<uint64_t> count{0};
};

void Drain() {
  while (velk::VelkRoomChatDataMgr::Instance().PendingEvents() != 0) {
    velk::CallbackMgr::Instance().PeekEvents();
  }
}

// One second per iteration: a 1 kHz sender against a 16 ms frame.
void BM_RoomDataAtOneKilohertz(benchmark::State& state) {
  velk::P2PLoopback loopback;
  Counter counter;
  velk::RoomChatPeerRig game(kSelf, kMember, &counter);
  const std::string packet(64, 'p');
  uint32_t max_depth = 0;
  uint64_t delivered = 0;
  uint64_t sent = 0;
  for (auto _ : state) {
    const uint64_t before = counter.count;
    std::atomic<bool> sending{true};
    std::thread sender([&] {
      Clock::time_point next = Clock::now();
      while (sending) {
        loopback.ArriveFrom(kMember, kSelf, packet, 1,
                            velk::kVelkRoomChatMessageFlag);
        ++sent;
        next += std::chrono::milliseconds(1);
        std::this_thread::sleep_until(next);
      }
    });
    const Clock::time_point end = Clock::now() + std::chrono::seconds(1);
    Clock::time_point frame = Clock::now();
    while (Clock::now() < end) {
      velk::CallbackMgr::Instance().PeekEvents();
      max_depth = std::max(
          max_depth, velk::VelkRoomChatDataMgr::Instance().PendingEvents());
      frame += std::chrono::milliseconds(16);
      std::this_thread::sleep_until(frame);
    }
    sending = false;
    sender.join();
    loopback.WaitIdle();
    delivered += counter.count - before;
    state.PauseTiming();
    Drain();
    state.ResumeTiming();
  }
  state.counters["delivered_per_s"] = benchmark::Counter(
      static_cast<double>(delivered), benchmark::Counter::kIsRate);
  state.counters["sent_per_s"] = benchmark::Counter(
      static_cast<double>(sent), benchmark::Counter::kIsRate);
  state.counters["max_queue_depth"] = max_depth;
}
BENCHMARK(BM_RoomDataAtOneKilohertz)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// The loopback alone: packets through its worker into the manager, as fast
// as they go, drained by a game that pumps without pause.
void BM_LoopbackPacketRate(benchmark::State& state) {
  velk::P2PLoopback loopback;
  Counter counter;
  velk::RoomChatPeerRig game(kSelf, kMember, &counter);
  const std::string packet(64, 'p');
  for (auto _ : state) {
    for (int i = 0; i < 200; ++i) {
      loopback.ArriveFrom(kMember, kSelf, packet, 1,
                          velk::kVelkRoomChatMessageFlag);
    }
    loopback.WaitIdle();
    Drain();
  }
  state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_LoopbackPacketRate)->Unit(benchmark::kMicrosecond)->UseRealTime();

struct PlainEvent
    : velk::VelkEvent<velk::kVelkEventRoomNotifyRoomDataReceived> {};

// What the anchor does for a packet: a heap copy in a locked queue, taken
// out and handed to the handler in an event.
class PlainPacketQueue {
 public:
  void Push(const void* data, uint32_t len) {
    void* copy = std::malloc(len);
    std::memcpy(copy, data, len);
    std::lock_guard<std::mutex> hold(lock_);
    queue_.push_back({copy, len});
  }
  bool Deliver(velk::IVelkEvent* handler) {
    std::pair<void*, uint32_t> front;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (queue_.empty()) return false;
      front = queue_.front();
      queue_.pop_front();
    }
    PlainEvent event;
    handler->OnVelkEvent(event.get_event_id(), &event);
    std::free(front.first);
    return true;
  }

 private:
  std::mutex lock_;
  std::deque<std::pair<void*, uint32_t>> queue_;
};

void MeasureRoomPacketDelivered(benchmark::State& state) {
  velk::P2PLoopback loopback;
  Counter counter;
  velk::RoomChatPeerRig game(kSelf, kMember, &counter);
  velk::service::IP2PNetworkingCallback* direct =
      velk::service::RelayRunMode::GetInstance().direct_adapter();
  const std::string packet(64, 'p');
  Counter plain_counter;
  PlainPacketQueue plain;
  auto ours = [&] {
    const uint64_t before = counter.count;
    direct->OnUserPackageReceived(kMember, kSelf, packet.data(),
                                  static_cast<uint32_t>(packet.size()), 1,
                                  velk::kVelkRoomChatMessageFlag);
    velk::CallbackMgr::Instance().PeekEvents();
    return counter.count == before + 1;
  };
  auto anchor = [&] {
    plain.Push(packet.data(), static_cast<uint32_t>(packet.size()));
    return plain.Deliver(&plain_counter);
  };
  velk::bench::MeasureAgainstAnchor(state, 100, ours, anchor);
}

void BM_RoomPacketDelivered(benchmark::State& state) {
  if (!velk::bench::StartGameLogger()) {
    state.SkipWithError("the logger did not start");
    return;
  }
  MeasureRoomPacketDelivered(state);
}
BENCHMARK(BM_RoomPacketDelivered);

// The same at each text-file threshold a game may set in velk.cfg (see
// ScopedLogThreshold). Goal: <= 2x the plain queue at every one.
void BM_RoomPacketDeliveredAtThreshold(benchmark::State& state) {
  if (!velk::bench::StartGameLogger()) {
    state.SkipWithError("the logger did not start");
    return;
  }
  velk::bench::ScopedLogThreshold threshold(static_cast<int>(state.range(0)));
  MeasureRoomPacketDelivered(state);
}
BENCHMARK(BM_RoomPacketDeliveredAtThreshold)->DenseRange(0, 6);

}  // namespace

BENCHMARK_MAIN();
