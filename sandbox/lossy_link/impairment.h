// The seeded impairment core of the lossy-link stand-ins: for each datagram
// of one direction it decides, from the seed alone, whether it is dropped
// (on its own or in a burst), sent twice, and how many later datagrams may
// overtake it. The same seed gives the n-th datagram the same fate in the
// in-process pair and in the UDP forwarder, whatever the timing.
#ifndef VELK_SANDBOX_LOSSY_LINK_IMPAIRMENT_H_
#define VELK_SANDBOX_LOSSY_LINK_IMPAIRMENT_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace velk::sandbox {

struct ImpairmentSettings {
  double drop_percent = 0;       // each datagram on its own
  double burst_percent = 0;      // chance that a datagram starts a burst
  uint32_t burst_length = 0;     // datagrams a burst drops, itself included
  double duplicate_percent = 0;  // delivered twice
  double reorder_percent = 0;    // held back behind later datagrams
  uint32_t reorder_window = 0;   // a held datagram lets 1..N-1 pass it
  uint32_t delay_ms = 0;         // fixed delay; the UDP and relay forwarders
  // Delivered with its payload replaced by noise (the stand-ins that know
  // where a payload starts apply it; drawn last, so settings without it
  // keep the fates they had).
  double corrupt_percent = 0;
};

// What becomes of one datagram.
struct Fate {
  bool dropped = false;
  uint32_t copies = 1;  // 1, or 2 for a duplicate; 0 when dropped
  uint32_t hold = 0;    // later datagrams that may pass it
  uint64_t noise = 0;   // not 0: the payload becomes noise drawn from it
};

struct ImpairmentCounts {
  uint64_t received = 0;
  uint64_t dropped = 0;
  uint64_t duplicated = 0;
  uint64_t reordered = 0;
  uint64_t delivered = 0;  // copies handed on
  uint64_t corrupted = 0;
};

// Overwrites `size` bytes at `bytes` with noise from `noise` (a fate's).
void FillNoise(uint64_t noise, char* bytes, size_t size);

// One direction's fates. Not thread-safe; one owner.
class Impairment {
 public:
  Impairment(const ImpairmentSettings& settings, uint64_t seed);

  // The next datagram's fate; counts it.
  Fate Next();

  const ImpairmentSettings& settings() const { return settings_; }
  const ImpairmentCounts& counts() const { return counts_; }

  // A seed of its own for one direction of a link, so the two directions'
  // fates never depend on how their datagrams interleave.
  static uint64_t DirectionSeed(uint64_t seed, int direction);

 private:
  uint64_t NextRandom();
  // True with `percent` % probability.
  bool Chance(double percent);

  // The corruption's stream, apart from the direction streams (0 and 1).
  static constexpr int kNoiseStream = 7;

  ImpairmentSettings settings_;
  uint64_t state_;
  uint64_t noise_state_;
  uint32_t burst_left_ = 0;
  ImpairmentCounts counts_;
};

// {"received":..,"dropped":..,"duplicated":..,"reordered":..,"delivered":..}
std::string CountsJson(const ImpairmentCounts& counts);

// Checks each setting against its range; false with `error` naming the
// first one outside it.
bool CheckImpairmentSettings(const ImpairmentSettings& settings,
                             std::string* error);

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_LOSSY_LINK_IMPAIRMENT_H_
