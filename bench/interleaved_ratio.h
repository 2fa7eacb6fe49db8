// Measures a path of ours against its anchor (the plain system call or library
// doing the same work) in one run: batches of each alternate, so the load of a
// shared machine falls on both alike, and the figure kept is the ratio of the
// two medians. A regression shows as a ratio, whatever the machine's speed.
#ifndef VELK_BENCH_INTERLEAVED_RATIO_H_
#define VELK_BENCH_INTERLEAVED_RATIO_H_

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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

namespace detail {

// The rounds of MeasureAgainstAnchorSettled: `warmup` untimed rounds first,
// then one timed round per iteration of `state`, their figures in `ours_ns`
// and `anchor_ns` (the i-th of each from the same round). False when a call
// failed (the run is stopped with an error).
template <class Settle, class Ours, class Anchor>
bool AlternateRounds(benchmark::State& state, int batch, int warmup,
                     Settle& settle, Ours& ours, Anchor& anchor,
                     std::vector<double>* ours_ns,
                     std::vector<double>* anchor_ns) {
  using Clock = std::chrono::steady_clock;
  auto timed = [batch, &settle](auto& body, std::vector<double>* out) {
    auto start = Clock::now();
    for (int i = 0; i < batch; ++i) {
      if (!body()) return false;
    }
    std::chrono::duration<double, std::nano> took = Clock::now() - start;
    if (out != nullptr) out->push_back(took.count() / batch);
    return settle();
  };
  bool ours_first = true;
  auto round = [&](std::vector<double>* ours_out,
                   std::vector<double>* anchor_out) {
    bool ok = ours_first ? timed(ours, ours_out) && timed(anchor, anchor_out)
                         : timed(anchor, anchor_out) && timed(ours, ours_out);
    if (!ok) state.SkipWithError("a call failed");
    ours_first = !ours_first;
    return ok;
  };
  for (int i = 0; i < warmup; ++i) {
    if (!round(nullptr, nullptr)) return false;
  }
  for (auto _ : state) {
    if (!round(ours_ns, anchor_ns)) return false;
  }
  return true;
}

}  // namespace detail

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
  std::vector<double> ours_ns;
  std::vector<double> anchor_ns;
  if (!detail::AlternateRounds(state, batch, 0, settle, ours, anchor, &ours_ns,
                               &anchor_ns)) {
    return;
  }
  SetRatioCounters(state, ours_ns, anchor_ns);
}

template <class Ours, class Anchor>
void MeasureAgainstAnchor(benchmark::State& state, int batch, Ours&& ours,
                          Anchor&& anchor) {
  MeasureAgainstAnchorSettled(
      state, batch, [] { return true; }, ours, anchor);
}

// Each round's own ratio (the i-th of `ours` over the i-th of `anchor`: the
// two met the same load) and the median of those, with the bounds of its 95%
// confidence interval by rank: "round_ratio", "round_ratio_lo",
// "round_ratio_hi", and "rounds". Where the load of a shared machine drifts
// within a run, the rounds' ratio holds where the medians' ratio moves with
// it; a goal whose value lies between the bounds is not shown either way.
inline void SetRoundRatioCounters(benchmark::State& state,
                                  const std::vector<double>& ours,
                                  const std::vector<double>& anchor) {
  std::vector<double> ratios;
  for (size_t i = 0; i < std::min(ours.size(), anchor.size()); ++i) {
    if (anchor[i] > 0) ratios.push_back(ours[i] / anchor[i]);
  }
  state.counters["rounds"] = static_cast<double>(ratios.size());
  state.counters["round_ratio"] = Median(ratios);
  if (ratios.empty()) {
    state.counters["round_ratio_lo"] = 0;
    state.counters["round_ratio_hi"] = 0;
    return;
  }
  std::sort(ratios.begin(), ratios.end());
  // The ranks n/2 -+ 1.96 sqrt(n)/2 bound the median at 95%.
  const double n = static_cast<double>(ratios.size());
  const double half_width = 0.98 * std::sqrt(n);
  const auto lo = static_cast<size_t>(std::max(0.0, n / 2 - half_width));
  const auto hi = std::min(ratios.size() - 1,
                           static_cast<size_t>(std::ceil(n / 2 + half_width)));
  state.counters["round_ratio_lo"] = ratios[lo];
  state.counters["round_ratio_hi"] = ratios[hi];
}

// MeasureAgainstAnchor for rows whose calls are long (milliseconds each) and
// swing with the load: `warmup` rounds of both sides run first and are not
// kept (the connections' estimates and the caches settle in them), then one
// call of each side per iteration, alternating which goes first. Counters:
// those of SetRatioCounters and of SetRoundRatioCounters.
template <class Ours, class Anchor>
void MeasureRoundsAgainstAnchor(benchmark::State& state, int warmup,
                                Ours&& ours, Anchor&& anchor) {
  std::vector<double> ours_ns;
  std::vector<double> anchor_ns;
  auto settle = [] { return true; };
  if (!detail::AlternateRounds(state, 1, warmup, settle, ours, anchor, &ours_ns,
                               &anchor_ns)) {
    return;
  }
  SetRatioCounters(state, ours_ns, anchor_ns);
  SetRoundRatioCounters(state, ours_ns, anchor_ns);
}

// MeasureAgainstAnchor for rows whose level follows where the scheduler puts
// their threads (one core, hardware siblings, two cores): `place` runs
// untimed before each round (a batch of `ours` and one of `anchor`, the
// order alternating) and puts both sides' threads alike (false stops the
// run), so each round's ratio compares the two in one placement, whichever
// the round met. Counters: those of SetRatioCounters and of
// SetRoundRatioCounters.
template <class Place, class Ours, class Anchor>
void MeasurePlacedRoundsAgainstAnchor(benchmark::State& state, int batch,
                                      Place&& place, Ours&& ours,
                                      Anchor&& anchor) {
  std::vector<double> ours_ns;
  std::vector<double> anchor_ns;
  if (!place()) {
    state.SkipWithError("the threads could not be placed");
    return;
  }
  // After the second batch of each round, for the next.
  int batches = 0;
  auto settle = [&] { return ++batches % 2 != 0 || place(); };
  if (!detail::AlternateRounds(state, batch, 0, settle, ours, anchor, &ours_ns,
                               &anchor_ns)) {
    return;
  }
  SetRatioCounters(state, ours_ns, anchor_ns);
  SetRoundRatioCounters(state, ours_ns, anchor_ns);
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
