// The lossy link's impairment core and in-process pair.
#include "sandbox/lossy_link/lossy_pair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace velk::sandbox {
namespace {

// Checks the fate generator by drawing long runs from fixed seeds, and the in-process pair by
// sending recognisable payloads and looking at what arrives. Small helpers draw the first fates of
// a seed and compare two such lists. The shared settings switch on drops, bursts, duplicates and
// reordering together but leave corruption off, so that the corruption test can add it on top.
// Nothing here sleeps or starts a thread, and with fixed seeds a run repeats exactly.
std::vector<Fate> Fates(const ImpairmentSettings& settings, uint64_t seed,
                        int n) {
  Impairment impairment(settings, seed);
  std::vector<Fate> fates;
  for (int i = 0; i < n; ++i) fates.push_back(impairment.Next());
  return fates;
}

// Noise is not compared, so the corruption test can use this to show that drops, copies and holds
// stay put while the noise differs.
bool SameFates(const std::vector<Fate>& a, const std::vector<Fate>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].dropped != b[i].dropped || a[i].copies != b[i].copies ||
        a[i].hold != b[i].hold) {
      return false;
    }
  }
  return true;
}

ImpairmentSettings Everything() {
  ImpairmentSettings s;
  s.drop_percent = 10;
  s.burst_percent = 1;
  s.burst_length = 4;
  s.duplicate_percent = 5;
  s.reorder_percent = 20;
  // The limit of 8 in the pair's window test rests on this value; change both together.
  s.reorder_window = 8;
  return s;
}

TEST(ImpairmentTest, SameSeedGivesSameFatesAndAnotherSeedOthers) {
  EXPECT_TRUE(
      SameFates(Fates(Everything(), 7, 5000), Fates(Everything(), 7, 5000)));
  EXPECT_FALSE(
      SameFates(Fates(Everything(), 7, 5000), Fates(Everything(), 8, 5000)));
}

TEST(ImpairmentTest, RatesFollowTheSettings) {
  struct Case {
    const char* name;
    ImpairmentSettings settings;
    // Shares of the datagrams drawn, scaled by n in the checks: 0.09 asks for at least 9000 drops
    // out of 100000.
    double dropped_low, dropped_high, duplicated_low, duplicated_high;
  };
  ImpairmentSettings none;
  ImpairmentSettings loss10;
  loss10.drop_percent = 10;
  ImpairmentSettings dup5;
  dup5.duplicate_percent = 5;
  ImpairmentSettings bursts;  // 1 % of datagrams start a burst of 10
  bursts.burst_percent = 1;
  // If bursts do not overlap, about 99 datagrams pass between two of them and 10 are lost in each,
  // so roughly 10 in 109, or 9 %, are dropped; the limits of 0.07 and 0.12 lie around that.
  bursts.burst_length = 10;
  const Case kCases[] = {
      {"none", none, 0, 0, 0, 0},
      {"loss 10", loss10, 0.09, 0.11, 0, 0},
      {"duplicate 5", dup5, 0, 0, 0.04, 0.06},
      {"bursts", bursts, 0.07, 0.12, 0, 0},
  };
  const int n = 100000;
  for (const Case& c : kCases) {
    Impairment impairment(c.settings, 42);
    for (int i = 0; i < n; ++i) impairment.Next();
    const ImpairmentCounts& counts = impairment.counts();
    EXPECT_EQ(counts.received, uint64_t(n)) << c.name;
    EXPECT_GE(counts.dropped, c.dropped_low * n) << c.name;
    EXPECT_LE(counts.dropped, c.dropped_high * n) << c.name;
    EXPECT_GE(counts.duplicated, c.duplicated_low * n) << c.name;
    EXPECT_LE(counts.duplicated, c.duplicated_high * n) << c.name;
    // A dropped datagram hands on no copy and a duplicated one two, so this balance is exact
    // whatever was drawn, unlike the ranges above.
    EXPECT_EQ(counts.delivered, n - counts.dropped + counts.duplicated)
        << c.name;
  }
}

TEST(ImpairmentTest, BurstDropsConsecutiveDatagrams) {
  ImpairmentSettings s;
  s.burst_percent = 2;
  s.burst_length = 6;
  std::vector<Fate> fates = Fates(s, 3, 20000);
  size_t i = 0;
  int bursts = 0;
  while (i < fates.size()) {
    if (!fates[i].dropped) {
      ++i;
      continue;
    }
    size_t run = 0;
    while (i < fates.size() && fates[i].dropped) ++run, ++i;
    // Bursts that follow each other directly merge into one run of 12 or 18, hence a multiple of 6
    // and not 6 itself. A burst still going at the last draw would fail this too, so another seed
    // or count may need a look here.
    EXPECT_EQ(run % 6, 0u) << "a burst cut short at " << i;
    ++bursts;
  }
  EXPECT_GT(bursts, 100);
}

// Corruption comes on top of the other fates: a seed keeps its drops,
// copies and holds, about the asked share of the delivered datagrams turns
// to noise, and the same fate always gives the same noise.
TEST(ImpairmentTest, CorruptionKeepsTheOtherFatesOfTheSeed) {
  ImpairmentSettings noisy = Everything();
  noisy.corrupt_percent = 30;
  const std::vector<Fate> plain = Fates(Everything(), 11, 20000);
  const std::vector<Fate> corrupted = Fates(noisy, 11, 20000);
  EXPECT_TRUE(SameFates(plain, corrupted));
  size_t noise = 0;
  size_t delivered = 0;
  for (size_t i = 0; i < corrupted.size(); ++i) {
    EXPECT_EQ(plain[i].noise, 0u);
    if (corrupted[i].dropped) continue;
    ++delivered;
    if (corrupted[i].noise != 0) ++noise;
  }
  EXPECT_GT(noise, delivered * 25 / 100);
  EXPECT_LT(noise, delivered * 35 / 100);
  char a[64] = {};
  char b[64] = {};
  // The fate may carry no noise, or be a drop; setting a bit makes the value nonzero in either
  // case, so there is a usable noise value to fill from.
  FillNoise(corrupted[3].noise | 2, a, sizeof a);
  FillNoise(corrupted[3].noise | 2, b, sizeof b);
  EXPECT_EQ(std::string(a, sizeof a), std::string(b, sizeof b));
  EXPECT_NE(std::string(a, sizeof a), std::string(sizeof a, '\0'));
  noisy.corrupt_percent = 101;
  std::string error;
  EXPECT_FALSE(CheckImpairmentSettings(noisy, &error));
  EXPECT_NE(error.find("corrupt"), std::string::npos);
}

TEST(ImpairmentTest, SettingsOutsideTheirRangeAreNamed) {
  ImpairmentSettings s;
  std::string error;
  EXPECT_TRUE(CheckImpairmentSettings(s, &error));
  s.drop_percent = 101;
  EXPECT_FALSE(CheckImpairmentSettings(s, &error));
  EXPECT_NE(error.find("drop"), std::string::npos);
  // Put back in range because the check names the first bad setting: left at 101, drop would be
  // named again and duplicate not reached.
  s.drop_percent = 0;
  s.duplicate_percent = -1;
  EXPECT_FALSE(CheckImpairmentSettings(s, &error));
  EXPECT_NE(error.find("duplicate"), std::string::npos);
}

// The pair delivers only when pumped, each datagram at most twice, and a
// datagram held back is overtaken by at most window - 1 later ones.
TEST(LossyPairTest, PumpDeliversImpairedDatagramsWithinTheWindow) {
  LossyPair link(Everything(), 11);
  std::vector<uint32_t> arrived;
  link.SetReceiver(LossyPair::kB, [&](const uint8_t* d, size_t n) {
    // A failed ASSERT returns only from this lambda, not from the test; the datagram is then
    // missing from the arrivals.
    ASSERT_EQ(n, 4u);
    arrived.push_back(uint32_t(d[0]) << 24 | uint32_t(d[1]) << 16 |
                      uint32_t(d[2]) << 8 | d[3]);
  });
  const uint32_t kSent = 2000;
  for (uint32_t i = 0; i < kSent; ++i) {
    uint8_t bytes[4] = {uint8_t(i >> 24), uint8_t(i >> 16), uint8_t(i >> 8),
                        uint8_t(i)};
    link.Send(LossyPair::kA, bytes, sizeof bytes);
  }
  EXPECT_TRUE(arrived.empty());
  // The core counts copies when Send draws the fate, the pump when it hands them over; the two
  // tallies must meet.
  EXPECT_EQ(link.Pump(), link.counts(LossyPair::kA).delivered);
  EXPECT_EQ(link.pending(), 0u);
  EXPECT_EQ(arrived.size(), link.counts(LossyPair::kA).delivered);

  std::map<uint32_t, int> times;
  bool out_of_order = false;
  uint32_t highest = 0;
  for (size_t at = 0; at < arrived.size(); ++at) {
    ++times[arrived[at]];
    if (at > 0 && arrived[at] < arrived[at - 1]) out_of_order = true;
    // Only datagrams sent at most window (+1 for a repeat's copy) after it
    // overtake one.
    highest = std::max(highest, arrived[at]);
    // Datagram 20 held by 7 has key 27 and its repeat key 28. Datagram 28 has at least key 28 and
    // a higher order, so 27 is the highest that can come before them, within the limit of 28.
    EXPECT_LE(highest, arrived[at] + 8) << "at arrival " << at;
  }
  EXPECT_TRUE(out_of_order);
  for (const auto& [value, count] : times) EXPECT_LE(count, 2) << value;
  // Repeats share a map entry, so the size counts the distinct datagrams that arrived, which is
  // all but the dropped ones.
  EXPECT_EQ(times.size(), kSent - link.counts(LossyPair::kA).dropped);
}

TEST(LossyPairTest, DirectionsKeepTheirFatesWhateverTheInterleaving) {
  ImpairmentSettings s = Everything();
  auto run = [&](bool interleave) {
    LossyPair link(s, 5);
    std::vector<std::vector<uint8_t>> at_b;
    link.SetReceiver(LossyPair::kB, [&](const uint8_t* d, size_t n) {
      at_b.emplace_back(d, d + n);
    });
    // The counter doubles as the one-byte payload, so the bound must stay within 255; with 256 it
    // would wrap to 0 and the loop would not end.
    for (uint8_t i = 0; i < 200; ++i) {
      link.Send(LossyPair::kA, &i, 1);
      // If both directions drew from one random stream, these sends would shift the draws of A to
      // B and the two runs would differ.
      if (interleave) link.Send(LossyPair::kB, &i, 1);
    }
    link.Pump();
    return at_b;
  };
  EXPECT_EQ(run(false), run(true));
}

TEST(LossyPairTest, CountsLineIsJson) {
  // Default settings impair nothing, so the counts are exact for any seed. The text is compared
  // whole, so the order of the fields matters as well.
  LossyPair link({}, 1);
  uint8_t byte = 1;
  link.Send(LossyPair::kA, &byte, 1);
  EXPECT_EQ(link.CountsJsonLine(),
            "{\"a_to_b\":{\"received\":1,\"dropped\":0,\"duplicated\":0,"
            "\"reordered\":0,\"delivered\":1},\"b_to_a\":{\"received\":0,"
            "\"dropped\":0,\"duplicated\":0,\"reordered\":0,\"delivered\":0}}");
}

}  // namespace
}  // namespace velk::sandbox
