// Measures a path of ours against its anchor (the plain system call or library
// doing the same work) in one run: batches of each alternate, so the load of a
// shared machine falls on both alike, and the figure kept is the ratio of the
// two medians. A regression shows as a ratio, whatever the machine's speed.
#ifndef VELK_BENCH_INTERLEAVED_RATIO_H_
#define VELK_BENCH_INTERLEAVED_RATIO_H_

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace velk::bench {

inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// "ratio" (our median over the anchor's), "ours_ns" and "anchor_ns".
inline void SetRatioCounters(benchmark::State& state,
                             const std::vector<double>& ours_ns,
                             const std::vector<double>& anchor_ns) {
  double o = Median(ours_ns);
  double a = Median(anchor_ns);
  state.counters["ratio"] = a > 0 ? o / a : 0;
  state.counters["ours_ns"] = o;
  state.counters["anchor_ns"] = a;
}

// Each benchmark iteration runs `batch` calls of `ours` and `batch` calls of
// `anchor`, in alternating order. `ours` and `anchor` answer false to stop the
// run with an error. Counters: "ratio" (our median over the anchor's),
// "ours_ns" and "anchor_ns" (medians per call, for orientation only).
// The same for a path with a peer behind it (a receiver in another process):
// `settle` runs untimed after every batch of either side and returns once
// the peer has caught up (false stops the run), so each batch starts from
// the same state. Without it the batch after the slower side's meets a peer
// still busy with that side's backlog, which leaves the shared lines with
// the sender and flatters whichever side comes second.
template <class Settle, class Ours, class Anchor>
void MeasureAgainstAnchorSettled(benchmark::State& state, int batch,
                                 Settle&& settle, Ours&& ours,
                                 Anchor&& anchor) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> ours_ns;
  std::vector<double> anchor_ns;
  auto timed = [batch, &settle](auto& body, std::vector<double>* out) {
    auto start = Clock::now();
    for (int i = 0; i < batch; ++i) {
      if (!body()) return false;
    }
    std::chrono::duration<double, std::nano> took = Clock::now() - start;
    out->push_back(took.count() / batch);
    return settle();
  };
  bool ours_first = true;
  for (auto _ : state) {
    bool ok = ours_first ? timed(ours, &ours_ns) && timed(anchor, &anchor_ns)
                         : timed(anchor, &anchor_ns) && timed(ours, &ours_ns);
    if (!ok) {
      state.SkipWithError("a call failed");
      return;
    }
    ours_first = !ours_first;
  }
  SetRatioCounters(state, ours_ns, anchor_ns);
}

template <class Ours, class Anchor>
void MeasureAgainstAnchor(benchmark::State& state, int batch, Ours&& ours,
                          Anchor&& anchor) {
  MeasureAgainstAnchorSettled(
      state, batch, [] { return true; }, ours, anchor);
}

// The same for calls that use their job up: `prepare_ours` runs untimed
// before each call of `ours`, `prepare_anchor` before each of `anchor` (each
// answers false to stop the run), so each call is timed on its own. For
// calls long enough that two clock reads do not count.
template <class PrepareOurs, class Ours, class PrepareAnchor, class Anchor>
void MeasureAgainstAnchorPrepared(benchmark::State& state, int batch,
                                  PrepareOurs&& prepare_ours, Ours&& ours,
                                  PrepareAnchor&& prepare_anchor,
                                  Anchor&& anchor) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> ours_ns;
  std::vector<double> anchor_ns;
  auto timed = [batch](auto& before, auto& body, std::vector<double>* out) {
    std::chrono::duration<double, std::nano> took{0};
    for (int i = 0; i < batch; ++i) {
      if (!before()) return false;
      auto start = Clock::now();
      bool ok = body();
      took += Clock::now() - start;
      if (!ok) return false;
    }
    out->push_back(took.count() / batch);
    return true;
  };
  bool ours_first = true;
  for (auto _ : state) {
    bool ok = ours_first ? timed(prepare_ours, ours, &ours_ns) &&
                               timed(prepare_anchor, anchor, &anchor_ns)
                         : timed(prepare_anchor, anchor, &anchor_ns) &&
                               timed(prepare_ours, ours, &ours_ns);
    if (!ok) {
      state.SkipWithError("a call failed");
      return;
    }
    ours_first = !ours_first;
  }
  SetRatioCounters(state, ours_ns, anchor_ns);
}

}  // namespace velk::bench

#endif  // VELK_BENCH_INTERLEAVED_RATIO_H_
