// A game's frame with N answers of one event id (1, 100, 1,000 a frame): the
// game posts N requests to the SDK's task pool, a worker does each one's work
// and fires its answer (event 8003), and the frame takes the answers as the
// documented loop does (VelkFireEvents again while the call before handed the
// handler an event, within 4 ms) at the start of the next frame, before it
// asks again. The anchor is the same game doing the same
// work on a game worker of its own: requests on a locked queue with a
// condition variable, answers in a locked deque of events that the frame
// drains one at a time. Both run at 60 frames a second, in rounds that
// alternate. Counters: "cpu_ratio", the game thread's CPU per frame (posts and
// drain), ours over the anchor's (medians; goal <= 1.5); "delivery_ratio",
// the game thread's time per event taken (goal <= 3); "late_p99_ms" and
// "anchor_late_p99_ms", how late the frames start (goal: none late at
// 1,000); "ours_cpu_us", "anchor_cpu_us", "ours_event_ns",
// "anchor_event_ns", "ours_post_ns" and "anchor_post_ns" (a request's post)
// for orientation.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/instant_platform.h"
#include "bench/interleaved_ratio.h"
#include "bench/plain_event_queue.h"
#include "sdk/common/async_task_mgr.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_sdk/pipe/named_pipe_mgr.h"
#include "sdk/modules/velk_sdk_game/mediator/velk_game_mediator_pimpl.h"

namespace velk {
namespace {

using Clock = std::chrono::steady_clock;
using bench::CountingHandler;
using bench::PlainEventQueue;

constexpr int32_t kAnswerId = kVelkEventUtilsGetImageDataResult;
constexpr auto kFramePeriod = std::chrono::milliseconds(16);
constexpr auto kDrainBudget = std::chrono::milliseconds(4);
constexpr int kFramesPerRound = 30;

struct Answer : VelkEvent<kVelkEventUtilsGetImageDataResult> {
  int32_t value = 0;
};

// A request's work, the same on both sides: a little arithmetic.
int32_t Work(int32_t seed) {
  uint32_t x = static_cast<uint32_t>(seed) | 1u;
  for (int i = 0; i < 256; ++i) x = x * 1664525u + 1013904223u;
  return static_cast<int32_t>(x >> 1);
}

int64_t ThreadCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The game worker of the anchor's game.
class GameWorker {
 public:
  explicit GameWorker(PlainEventQueue* answers)
      : answers_(answers), thread_([this] { Run(); }) {}
  ~GameWorker() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
    }
    ready_.notify_one();
    thread_.join();
  }
  void Post(int32_t request) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      requests_.push_back(request);
    }
    ready_.notify_one();
  }

 private:
  void Run() {
    for (;;) {
      int32_t request = 0;
      {
        std::unique_lock<std::mutex> hold(lock_);
        ready_.wait(hold, [this] { return stop_ || !requests_.empty(); });
        if (stop_) return;
        request = requests_.front();
        requests_.pop_front();
      }
      auto* answer = new Answer;
      answer->value = Work(request);
      answers_->Fire(answer);
    }
  }

  PlainEventQueue* answers_;
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<int32_t> requests_;
  bool stop_ = false;
  std::thread thread_;
};

// What one side's frames measured.
struct Frames {
  std::vector<double> cpu_ns;
  std::vector<double> event_ns;
  std::vector<double> post_ns;
  std::vector<double> late_ms;
};

// Runs kFramesPerRound frames of `answers` requests each: `post` posts one,
// `take` takes at most one pass's events and answers whether the handler
// got one. Then, untimed, takes what is still on its way. A round starts
// with nothing on its way.
template <class Post, class Take>
bool RunRound(int answers, const CountingHandler& handler, Post&& post,
              Take&& take, Frames* out) {
  const int64_t expected = handler.count + int64_t{kFramesPerRound} * answers;
  auto next = Clock::now() + kFramePeriod;
  for (int frame = 0; frame < kFramesPerRound; ++frame) {
    std::this_thread::sleep_until(next);
    const auto start = Clock::now();
    out->late_ms.push_back(
        std::chrono::duration<double, std::milli>(start - next).count());
    next += kFramePeriod;
    // The frame takes what came since the last one (the answers of its
    // requests, done long before), then asks again.
    const int64_t cpu_start = ThreadCpuNs();
    const int64_t before = handler.count;
    const auto until = start + kDrainBudget;
    while (take() && Clock::now() < until) {
    }
    const auto drain_end = Clock::now();
    const int64_t taken = handler.count - before;
    if (taken > 0) {
      out->event_ns.push_back(
          std::chrono::duration<double, std::nano>(drain_end - start).count() /
          static_cast<double>(taken));
    }
    for (int i = 0; i < answers; ++i) post(frame * answers + i);
    out->post_ns.push_back(
        std::chrono::duration<double, std::nano>(Clock::now() - drain_end)
            .count() /
        answers);
    out->cpu_ns.push_back(static_cast<double>(ThreadCpuNs() - cpu_start));
  }
  const auto give_up = Clock::now() + std::chrono::seconds(10);
  while (handler.count < expected && Clock::now() < give_up) {
    if (!take()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return handler.count == expected;
}

double P99(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, values.size() * 99 / 100)];
}

// The started game all rows share: VelkInitialize runs once a process.
struct Game {
  std::string root;
  std::shared_ptr<bench::InstantPlatform> platform;
  std::shared_ptr<VelkGameMediator::Pimpl> mediator;
  bool started = false;
};

Game& StartedGame() {
  static Game* const game = [] {
    auto* made = new Game;
    made->root = bench::MakeGameFolder("velk_frame_bench");
    VelkSDKGlobal::Instance().SetVelkSDKType();
    uint64_t game_id = 11000 + static_cast<uint64_t>(getpid() % 10000) * 1000;
    made->platform = std::make_shared<bench::InstantPlatform>(game_id);
    made->mediator = std::make_shared<VelkGameMediator::Pimpl>();
    char arg0[] = "game";
    char* argv[] = {arg0};
    made->started = made->platform->Open(made->platform) &&
                    made->mediator->PrepareEnvironment(game_id, 1, argv) &&
                    made->mediator->VelkInitialize();
    // Whatever the start queued (results, heartbeat posts) is behind us.
    for (int i = 0; i < 1000 && made->started; ++i) {
      made->mediator->VelkFireEvents();
    }
    return made;
  }();
  return *game;
}

void BM_FrameOfAnswers(benchmark::State& state) {
  Game& game = StartedGame();
  if (!game.started) {
    state.SkipWithError("the game did not start");
    return;
  }
  const int answers = static_cast<int>(state.range(0));
  CountingHandler ours_handler;
  CountingHandler anchor_handler;
  game.mediator->VelkRegisterEvent(kAnswerId, &ours_handler);
  PlainEventQueue plain;
  GameWorker worker(&plain);

  auto ours_post = [](int32_t request) {
    AsyncPostTask(
        [request] {
          auto* answer = new Answer;
          answer->value = Work(request);
          CallbackMgr::Instance().FireEvent(kAnswerId, answer);
        },
        nullptr);
  };
  auto ours_take = [&] {
    const int64_t before = ours_handler.count;
    game.mediator->VelkFireEvents();
    return ours_handler.count != before;
  };
  auto anchor_post = [&](int32_t request) { worker.Post(request); };
  auto anchor_take = [&] {
    const int64_t before = anchor_handler.count;
    plain.Deliver(&anchor_handler);
    return anchor_handler.count != before;
  };

  Frames ours;
  Frames anchor;
  bool ours_first = true;
  for (auto _ : state) {
    bool ok = true;
    for (int side = 0; side < 2 && ok; ++side) {
      ok = (side == 0) == ours_first
               ? RunRound(answers, ours_handler, ours_post, ours_take, &ours)
               : RunRound(answers, anchor_handler, anchor_post, anchor_take,
                          &anchor);
    }
    if (!ok) {
      state.SkipWithError("an answer did not reach the game");
      break;
    }
    ours_first = !ours_first;
  }
  game.mediator->VelkUnregisterEvent(kAnswerId, &ours_handler);
  const double ours_cpu = bench::Median(ours.cpu_ns);
  const double anchor_cpu = bench::Median(anchor.cpu_ns);
  const double ours_event = bench::Median(ours.event_ns);
  const double anchor_event = bench::Median(anchor.event_ns);
  state.counters["cpu_ratio"] = anchor_cpu > 0 ? ours_cpu / anchor_cpu : 0;
  state.counters["delivery_ratio"] =
      anchor_event > 0 ? ours_event / anchor_event : 0;
  state.counters["late_p99_ms"] = P99(ours.late_ms);
  state.counters["anchor_late_p99_ms"] = P99(anchor.late_ms);
  state.counters["ours_cpu_us"] = ours_cpu / 1000;
  state.counters["anchor_cpu_us"] = anchor_cpu / 1000;
  state.counters["ours_event_ns"] = ours_event;
  state.counters["anchor_event_ns"] = anchor_event;
  state.counters["ours_post_ns"] = bench::Median(ours.post_ns);
  state.counters["anchor_post_ns"] = bench::Median(anchor.post_ns);
}
BENCHMARK(BM_FrameOfAnswers)
    ->Arg(1)
    ->Arg(100)
    ->Arg(1000)
    ->Iterations(6)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velk

BENCHMARK_MAIN();
