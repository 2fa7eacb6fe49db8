// The lossy link's impairment core; see impairment.h.
#include "sandbox/lossy_link/impairment.h"

namespace velk::sandbox {
namespace {

// Moves the state on by a fixed step, then mixes it, so a seed of 0 works too.
uint64_t SplitMix64(uint64_t* state) {
  uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// NaN fails both comparisons and is refused as well.
bool IsPercent(double value) { return value >= 0 && value <= 100; }

}  // namespace

Impairment::Impairment(const ImpairmentSettings& settings, uint64_t seed)
    : settings_(settings),
      state_(seed),
      noise_state_(DirectionSeed(seed, kNoiseStream)) {}

uint64_t Impairment::DirectionSeed(uint64_t seed, int direction) {
  // The + 1 keeps direction 0 from leaving the seed unchanged before the mixing.
  uint64_t state =
      seed ^ (0xA5A5A5A5ull * (static_cast<uint64_t>(direction) + 1));
  return SplitMix64(&state);
}

uint64_t Impairment::NextRandom() { return SplitMix64(&state_); }

// The top 53 bits make a number from 0 up to but not including 1. With the strict comparison, 0
// never hits and 100 always does.
bool Impairment::Chance(double percent) {
  // Drawn even at 0 %, so a setting never shifts the other draws' stream.
  const double unit = static_cast<double>(NextRandom() >> 11) * 0x1.0p-53;
  return unit * 100.0 < percent;
}

Fate Impairment::Next() {
  ++counts_.received;
  Fate fate;
  // All five draws come before any branch, so each packet uses the same number of them and its
  // draws depend only on the seed and its position.
  const bool burst_starts = Chance(settings_.burst_percent);
  const bool single_drop = Chance(settings_.drop_percent);
  const bool duplicate = Chance(settings_.duplicate_percent);
  const bool reorder = Chance(settings_.reorder_percent);
  const uint64_t hold_draw = NextRandom();
  // A start drawn during a burst is ignored, not added. Length 3 drops this packet and the next
  // two.
  if (burst_left_ == 0 && burst_starts && settings_.burst_length > 0) {
    burst_left_ = settings_.burst_length;
  }
  // A single drop inside a burst counts once and still uses up one packet of the burst.
  if (burst_left_ > 0 || single_drop) {
    if (burst_left_ > 0) --burst_left_;
    fate.dropped = true;
    fate.copies = 0;
    ++counts_.dropped;
    return fate;
  }
  if (duplicate) {
    fate.copies = 2;
    ++counts_.duplicated;
  }
  if (reorder && settings_.reorder_window > 1) {
    // Holds for 1 to window - 1. Window 4 and draw 10 give 1 + 10 % 3 = 2; window 1 would divide
    // by zero, hence the check above.
    fate.hold =
        1 + static_cast<uint32_t>(hold_draw % (settings_.reorder_window - 1));
    ++counts_.reordered;
  }
  if (settings_.corrupt_percent > 0) {
    // A stream of its own: the seed's other fates stay as they were.
    const double unit =
        static_cast<double>(SplitMix64(&noise_state_) >> 11) * 0x1.0p-53;
    if (unit * 100.0 < settings_.corrupt_percent) {
      // The low bit keeps the noise non-zero, so FillNoise doesn't swap it for 1.
      fate.noise = SplitMix64(&noise_state_) | 1;
      ++counts_.corrupted;
    }
  }
  // Counts copies, so a duplicated packet adds 2, and a held one is counted now.
  counts_.delivered += fate.copies;
  return fate;
}

void FillNoise(uint64_t noise, char* bytes, size_t size) {
  // xorshift64: cheap, and the same noise for the same fate.
  uint64_t state = noise != 0 ? noise : 1;
  for (size_t i = 0; i < size; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    bytes[i] = static_cast<char>(state >> 56);
  }
}

std::string CountsJson(const ImpairmentCounts& c) {
  return "{\"received\":" + std::to_string(c.received) +
         ",\"dropped\":" + std::to_string(c.dropped) +
         ",\"duplicated\":" + std::to_string(c.duplicated) +
         ",\"reordered\":" + std::to_string(c.reordered) +
         ",\"delivered\":" + std::to_string(c.delivered) +
         // Only where corruption was asked for: readers of the older line
         // see it unchanged.
         (c.corrupted != 0 ? ",\"corrupted\":" + std::to_string(c.corrupted)
                           : std::string()) +
         "}";
}

// Stops at the first setting out of range. `error` may be null, and is left untouched on success.
bool CheckImpairmentSettings(const ImpairmentSettings& s, std::string* error) {
  auto fail = [error](const std::string& text) {
    if (error != nullptr) *error = text;
    return false;
  };
  if (!IsPercent(s.drop_percent)) return fail("drop percent outside 0..100");
  if (!IsPercent(s.burst_percent)) return fail("burst percent outside 0..100");
  if (!IsPercent(s.duplicate_percent)) {
    return fail("duplicate percent outside 0..100");
  }
  if (!IsPercent(s.reorder_percent)) {
    return fail("reorder percent outside 0..100");
  }
  if (!IsPercent(s.corrupt_percent)) {
    return fail("corrupt percent outside 0..100");
  }
  if (s.burst_length > 1000000) return fail("burst length above 1000000");
  if (s.reorder_window > 1000000) return fail("reorder window above 1000000");
  if (s.delay_ms > 60000) return fail("delay above 60000 ms");
  return true;
}

}  // namespace velk::sandbox
