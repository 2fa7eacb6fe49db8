/*
 * Pins down how local changes, store results and downloads compete for the same achievement id.
 * Most rules sit in one table: a row's steps run against a new cache, then the cached states, the
 * ids known to be unlocked and the pending states are compared with the row's lists. The fixture
 * tests after it cover what a row can't express, such as a change of signed-in user, a null output
 * pointer or eight threads at once. Reading the pending states removes them, so a check of them
 * comes after the steps it judges.
 */
#include "sdk/modules/velk_sdk_game/achievements/achievement_data_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <ostream>
#include <thread>
#include <vector>

namespace velk {

// Sits in velk and not in the unnamed namespace, because std::vector's comparison and gtest find
// it by argument-dependent lookup on AchievementState.
bool operator==(const AchievementState& a, const AchievementState& b) {
  return a.velk_id.id == b.velk_id.id && a.achievement_id == b.achievement_id &&
         a.unlock_time == b.unlock_time &&
         a.current_process == b.current_process &&
         a.max_process == b.max_process;
}

// Found by gtest through the same lookup, also for vector elements; without it a failed comparison
// would print raw bytes.
void PrintTo(const AchievementState& s, std::ostream* out) {
  *out << "{player " << s.velk_id.id << ", id " << s.achievement_id
       << ", unlock " << s.unlock_time << ", " << s.current_process << "/"
       << s.max_process << "}";
}

namespace {

constexpr uint64_t kUser = 0x0100000000000042;
constexpr uint64_t kOther = 0x0100000000000077;

// Rows that pass 20 as max do so to tell apart two states with equal id, unlock time and progress.
AchievementState S(uint64_t player, uint32_t id, uint32_t unlock,
                   uint32_t current, uint32_t max = 10) {
  AchievementState state;
  state.velk_id = player;
  state.achievement_id = id;
  state.unlock_time = unlock;
  state.current_process = current;
  state.max_process = max;
  return state;
}

AchievementState U(uint32_t id, uint32_t unlock, uint32_t current,
                   uint32_t max = 10) {
  return S(kUser, id, unlock, current, max);
}

class AchievementDataCacheTest : public ::testing::Test {
 protected:
  AchievementDataCacheTest() {
    // Runs after cache_ was built from info_, which works because the cache asks info_ at each
    // call instead of keeping the user id.
    info_.SetLongValue(common_info_key::kVelkId, kUser);
  }

  std::vector<AchievementState> Cached(uint64_t player) {
    std::vector<AchievementState> states;
    cache_.GetStatesForLocalCache(player, &states);
    return states;
  }
  // Moves the states out, so a second call with no change in between returns an empty list.
  std::vector<AchievementState> TakePending() {
    std::vector<AchievementState> states;
    cache_.GetPendingAchievements(kUser, &states);
    return states;
  }

  // Must stay declared before cache_, which holds a reference to it: members are built in this
  // order and destroyed in reverse.
  CommonInfo info_;
  AchievementDataCache cache_{info_};
};

struct Case {
  const char* name;
  std::function<void(AchievementDataCache&)> steps;
  uint64_t player;  // whose cached states `cached` lists
  std::vector<AchievementState> cached;
  std::vector<AchievementState> pending;  // the signed-in user's
  // In ascending order and below 8, since the loop that collects the ids probes 0 to 7 only.
  std::vector<uint32_t> known_unlocked;
};

const Case kCases[] = {
    // The merge rule.
    {"a first update takes every state, also into pending",
     [](auto& c) {
       // Given as 2, 1 and expected as 1, 2: the order comes from the id, not from the call.
       c.UpdateAchievements(kUser, {U(2, 0, 1), U(1, 0, 2)});
     },
     kUser,
     {U(1, 0, 2), U(2, 0, 1)},
     {U(1, 0, 2), U(2, 0, 1)},
     {}},
    {"within a first update a later state of one id replaces an earlier",
     [](auto& c) {
       // With nothing cached for the user, progress isn't compared inside the batch, so 2 replaces
       // 6. The same drop in two separate calls is refused, as the next row shows.
       c.UpdateAchievements(kUser, {U(1, 0, 6), U(1, 0, 2)});
     },
     kUser,
     {U(1, 0, 2)},
     {U(1, 0, 2)},
     {}},
    {"progress 5 then 3 leaves 5 cached and pending",
     [](auto& c) {
       c.SetAchievement(kUser, U(1, 0, 5));
       c.SetAchievement(kUser, U(1, 0, 3));
     },
     kUser,
     {U(1, 0, 5)},
     {U(1, 0, 5)},
     {}},
    {"equal progress with a new unlock time leaves the old state",
     [](auto& c) {
       c.SetAchievement(kUser, U(1, 0, 5));
       // Progress must be strictly higher. 5 is not above 5, so unlock time 900 reaches neither
       // the cached nor the pending state.
       c.SetAchievement(kUser, U(1, 900, 5));
     },
     kUser,
     {U(1, 0, 5)},
     {U(1, 0, 5)},
     {}},
    {"higher progress replaces the cached and the pending state",
     [](auto& c) {
       c.SetAchievement(kUser, U(1, 0, 5));
       c.UpdateAchievements(kUser, {U(1, 0, 7), U(2, 0, 1)});
     },
     kUser,
     {U(1, 0, 7), U(2, 0, 1)},
     {U(1, 0, 7), U(2, 0, 1)},
     {}},
    {"another player's update changes nothing",
     [](auto& c) { c.UpdateAchievements(kOther, {S(kOther, 1, 0, 5)}); },
     kOther,
     {},
     {},
     {}},
    // CancelAchievement.
    {"a cancel forgets the state and queues one with every counter 0",
     [](auto& c) {
       c.UpdateAchievements(kUser, {U(1, 300, 10), U(2, 0, 4)});
       // The queued state takes the place of the pending 10/10 one, and its max is 0 too, not the
       // 10 it had.
       c.CancelAchievement(kUser, 1);
     },
     kUser,
     {U(2, 0, 4)},
     {U(1, 0, 0, 0), U(2, 0, 4)},
     {}},
    {"a cancel of an uncached user still queues the zero state",
     [](auto& c) { c.CancelAchievement(kUser, 3); },
     kUser,
     {},
     {U(3, 0, 0, 0)},
     {}},
    {"another player's cancel changes nothing",
     [](auto& c) {
       // Seeds the other player by a download, because UpdateAchievements would ignore a player
       // who isn't signed in.
       c.SetPlayerAchievements(kOther, {S(kOther, 1, 300, 10)});
       c.CancelAchievement(kOther, 1);
     },
     kOther,
     {S(kOther, 1, 300, 10)},
     {},
     {}},
    // ResetPlayer.
    {"a reset empties the user's states, pending and unlocked",
     [](auto& c) {
       // The download fills the cached states and the unlocked ids, the next step the pending
       // ones, so the reset has something to clear in all three maps.
       c.SetPlayerAchievements(kUser, {U(1, 300, 10)});
       c.SetAchievement(kUser, U(2, 0, 4));
       c.ResetPlayer(kUser);
     },
     kUser,
     {},
     {},
     {}},
    {"another player's reset changes nothing",
     [](auto& c) {
       c.SetPlayerAchievements(kUser, {U(1, 300, 10)});
       c.SetAchievement(kUser, U(2, 0, 4));
       c.ResetPlayer(kOther);
     },
     kUser,
     {U(1, 300, 10), U(2, 0, 4)},
     {U(2, 0, 4)},
     {1}},
    // ApplyStoreResult.
    {"an unlocked result drops a pending state of higher progress",
     [](auto& c) {
       c.SetAchievement(kUser, U(1, 0, 8));
       // Two rules part here: progress 5 is below 8, so the cached state stays without an unlock
       // time, yet the unlock alone drops the pending state and makes id 1 known.
       c.ApplyStoreResult(kUser, U(1, 500, 5));
     },
     kUser,
     {U(1, 0, 8)},
     {},
     {1}},
    {"a result that is not unlocked forgets the id as unlocked",
     [](auto& c) {
       c.SetPlayerAchievements(kUser, {U(1, 300, 10)});
       // Progress 12 is above 10, but the cached state has unlock time 300 and so stays. The set
       // of known ids follows the result regardless and loses id 1.
       c.ApplyStoreResult(kUser, U(1, 0, 12));
     },
     kUser,
     {U(1, 300, 10)},  // an unlocked state is never replaced here
     {},
     {}},
    {"a result behind the pending progress keeps it pending",
     [](auto& c) {
       c.SetAchievement(kUser, U(1, 0, 8));
       c.ApplyStoreResult(kUser, U(1, 0, 5));
     },
     kUser,
     {U(1, 0, 8)},
     {U(1, 0, 8)},
     {}},
    {"a result that reached the pending progress drops it",
     [](auto& c) {
       c.SetAchievement(kUser, U(1, 0, 5));
       // Equal progress is enough to drop the pending state but not to replace the cached one,
       // whose max therefore stays 10 and doesn't become 20.
       c.ApplyStoreResult(kUser, U(1, 0, 5, 20));
     },
     kUser,
     {U(1, 0, 5)},  // equal progress replaces nothing
     {},
     {}},
    {"a result ahead of a state not unlocked replaces it",
     [](auto& c) {
       c.SetAchievement(kUser, U(1, 0, 3));
       // 6 is above 3, so one result both replaces the cached state and settles the pending one.
       c.ApplyStoreResult(kUser, U(1, 0, 6));
     },
     kUser,
     {U(1, 0, 6)},
     {},
     {}},
    {"a result for an uncached id is added as it is",
     [](auto& c) {
       c.SetAchievement(kUser, U(1, 0, 3));
       c.ApplyStoreResult(kUser, U(2, 0, 6));
     },
     kUser,
     {U(1, 0, 3), U(2, 0, 6)},
     {U(1, 0, 3)},
     {}},
    {"a result for an uncached player makes its states",
     [](auto& c) { c.ApplyStoreResult(kOther, S(kOther, 4, 200, 1)); },
     kOther,
     {S(kOther, 4, 200, 1)},
     {},
     {}},
    {"another player's result changes its state, not the user's lists",
     [](auto& c) {
       c.SetPlayerAchievements(kOther, {S(kOther, 1, 0, 2)});
       c.SetAchievement(kUser, U(1, 0, 3));
       // Uses the user's pending id 1 on purpose: progress 5 with an unlock would drop that state
       // if the player were not checked.
       c.ApplyStoreResult(kOther, S(kOther, 1, 100, 5));
     },
     kOther,
     {S(kOther, 1, 100, 5)},
     {U(1, 0, 3)},
     {}},
    // SetPlayerAchievements.
    {"a download keeps a pending state whose id it lacks",
     [](auto& c) {
       c.SetAchievement(kUser, U(1, 0, 3));
       // Id 1 must survive in the cached states as well, or a change not yet stored would vanish
       // from view after a download.
       c.SetPlayerAchievements(kUser, {U(2, 0, 1)});
     },
     kUser,
     {U(1, 0, 3), U(2, 0, 1)},
     {U(1, 0, 3)},
     {}},
    {"a download behind a pending state that is not unlocked keeps it",
     [](auto& c) {
       c.SetAchievement(kUser, U(1, 0, 5));
       c.SetAchievement(kUser, U(2, 0, 5));
       // Id 1 is behind (4 against 5), id 2 is level (5 against 5). Level progress keeps the
       // pending state here, whereas a store result at the same progress drops it; max 10 instead
       // of 20 shows whose state was kept.
       c.SetPlayerAchievements(kUser, {U(1, 0, 4), U(2, 0, 5, 20)});
     },
     kUser,
     {U(1, 0, 5), U(2, 0, 5)},
     {U(1, 0, 5), U(2, 0, 5)},
     {}},
    {"an unlocked download drops the pending state",
     [](auto& c) {
       c.SetAchievement(kUser, U(1, 0, 5));
       // The unlock outranks progress: 2 replaces the local 5.
       c.SetPlayerAchievements(kUser, {U(1, 300, 2)});
     },
     kUser,
     {U(1, 300, 2)},
     {},
     {1}},
    {"a download ahead of the pending progress drops it",
     [](auto& c) {
       c.SetAchievement(kUser, U(1, 0, 5));
       c.SetPlayerAchievements(kUser, {U(1, 0, 7)});
     },
     kUser,
     {U(1, 0, 7)},
     {},
     {}},
    {"a download replaces the unlocked ids with its own",
     [](auto& c) {
       c.SetPlayerAchievements(kUser, {U(1, 300, 10), U(2, 0, 1)});
       // Id 1 is missing from the second list, so it leaves the cached states and the known ids
       // together; nothing is merged from the earlier download.
       c.SetPlayerAchievements(kUser, {U(2, 400, 10), U(3, 500, 10)});
     },
     kUser,
     {U(2, 400, 10), U(3, 500, 10)},
     {},
     {2, 3}},
    {"another player's download leaves the user's pending and unlocked",
     [](auto& c) {
       c.SetPlayerAchievements(kUser, {U(2, 400, 10)});
       c.SetAchievement(kUser, U(1, 0, 5));
       c.SetPlayerAchievements(kOther, {S(kOther, 1, 200, 9)});
     },
     kOther,
     {S(kOther, 1, 200, 9)},
     {U(1, 0, 5)},
     {2}},
    // A store that failed hands its states back.
    {"a failed store's unlock is pending again though the cache holds it",
     [](auto& c) {
       // A local unlock alone doesn't make the id known as unlocked; the row expects that list to
       // stay empty.
       c.SetAchievement(kUser, U(1, 700, 1, 0));
       std::vector<AchievementState> taken;
       c.GetPendingAchievements(kUser, &taken);
       // The cached state equals the returned one, so the higher-progress rule would refuse it and
       // the unlock would never be sent again. Requeueing therefore goes by what is pending, not
       // by what is cached.
       c.RequeueAchievements(kUser, taken);
     },
     kUser,
     {U(1, 700, 1, 0)},
     {U(1, 700, 1, 0)},
     {}},
    {"a state queued while the store was out wins over the requeued one",
     [](auto& c) {
       c.SetAchievement(kUser, U(1, 0, 3));
       c.CancelAchievement(kUser, 2);
       std::vector<AchievementState> taken;
       c.GetPendingAchievements(kUser, &taken);
       // The taken list holds id 1 at progress 3 and the zero state of id 2. Id 1 is queued again
       // at 5 before the list comes back, so 3 is discarded, while id 2 has no newer state and
       // returns.
       c.SetAchievement(kUser, U(1, 0, 5));
       c.RequeueAchievements(kUser, taken);
     },
     kUser,
     {U(1, 0, 5)},
     {U(1, 0, 5), U(2, 0, 0, 0)},
     {}},
    {"another player's states are not requeued",
     [](auto& c) { c.RequeueAchievements(kOther, {S(kOther, 1, 0, 3)}); },
     kUser,
     {},
     {},
     {}},
};

// Gives each row its own CommonInfo and cache, so rows can't affect one another. The checks are
// EXPECTs tagged with the row's name, so one failing row doesn't stop the rest.
TEST(AchievementDataCacheEdgeTest, EdgeCases) {
  for (const Case& c : kCases) {
    CommonInfo info;
    info.SetLongValue(common_info_key::kVelkId, kUser);
    AchievementDataCache cache(info);
    c.steps(cache);

    std::vector<AchievementState> cached;
    cache.GetStatesForLocalCache(c.player, &cached);
    EXPECT_EQ(cached, c.cached) << c.name;
    std::vector<uint32_t> known;
    for (uint32_t id = 0; id < 8; ++id) {
      if (cache.IsUnlockKnown(kUser, id)) known.push_back(id);
    }
    EXPECT_EQ(known, c.known_unlocked) << c.name;
    std::vector<AchievementState> pending;
    // Comes last because it empties the pending map.
    cache.GetPendingAchievements(kUser, &pending);
    EXPECT_EQ(pending, c.pending) << c.name;
  }
}

TEST_F(AchievementDataCacheTest, PendingStatesAreHandedOutOnce) {
  cache_.SetAchievement(kUser, U(1, 0, 5));
  EXPECT_EQ(TakePending().size(), 1u);
  EXPECT_TRUE(TakePending().empty());
  EXPECT_EQ(Cached(kUser), std::vector<AchievementState>{U(1, 0, 5)});
}

TEST_F(AchievementDataCacheTest, AnotherPlayerGetsAnEmptiedPendingList) {
  cache_.SetAchievement(kUser, U(1, 0, 5));
  // Starts with a leftover element, so an early return that skipped clearing the list would show.
  std::vector<AchievementState> list = {U(9, 9, 9)};
  cache_.GetPendingAchievements(kOther, &list);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(TakePending(), std::vector<AchievementState>{U(1, 0, 5)});
}

TEST_F(AchievementDataCacheTest, UnlocksAreKnownOnlyForTheSignedInUser) {
  cache_.SetPlayerAchievements(kUser, {U(1, 300, 10)});
  EXPECT_TRUE(cache_.IsUnlockKnown(kUser, 1));
  EXPECT_FALSE(cache_.IsUnlockKnown(kOther, 1));
  // Another user signs in: the same set no longer answers for the first.
  info_.SetLongValue(common_info_key::kVelkId, kOther);
  // The set still holds id 1; the answer changes only because kUser is no longer the signed-in
  // user.
  EXPECT_FALSE(cache_.IsUnlockKnown(kUser, 1));
}

TEST_F(AchievementDataCacheTest, GetAchievementAnswersAnyCachedPlayer) {
  cache_.SetPlayerAchievements(kOther, {S(kOther, 3, 0, 4)});
  AchievementState state = U(9, 9, 9);
  EXPECT_TRUE(cache_.GetAchievement(kOther, 3, &state));
  EXPECT_EQ(state, S(kOther, 3, 0, 4));

  const AchievementState untouched = U(9, 9, 9);
  state = untouched;
  EXPECT_FALSE(cache_.GetAchievement(kOther, 4, &state));
  EXPECT_FALSE(cache_.GetAchievement(kUser, 3, &state));
  EXPECT_EQ(state, untouched);
  // Id 3 is cached for this player, so the false comes from the null pointer alone.
  EXPECT_FALSE(cache_.GetAchievement(kOther, 3, nullptr));
}

TEST_F(AchievementDataCacheTest, CountAchievedCountsUnlockedStates) {
  EXPECT_EQ(cache_.CountAchieved(kOther), 0u);
  // The unlock time decides, not progress: id 1 counts with progress 0, id 2 doesn't with progress
  // 3, which gives 2.
  cache_.SetPlayerAchievements(
      kOther, {S(kOther, 1, 100, 0), S(kOther, 2, 0, 3), S(kOther, 3, 5, 9)});
  EXPECT_EQ(cache_.CountAchieved(kOther), 2u);
}

TEST_F(AchievementDataCacheTest, EveryListIsInAscendingIdOrder) {
  // 4000000000 exceeds the largest signed 32-bit value, so comparing ids as signed would put it
  // first; 0 checks that the lowest id is kept too.
  const std::vector<uint32_t> shuffled = {30, 4, 1000, 17, 0, 4000000000u};
  std::vector<AchievementState> states;
  for (uint32_t id : shuffled) states.push_back(U(id, 0, 1));
  cache_.UpdateAchievements(kUser, states);
  cache_.SetPlayerAchievements(
      kOther, {S(kOther, 9, 0, 1), S(kOther, 2, 0, 1), S(kOther, 5, 0, 1)});

  auto ids = [](const std::vector<AchievementState>& list) {
    std::vector<uint32_t> out;
    for (const AchievementState& s : list) out.push_back(s.achievement_id);
    return out;
  };
  const std::vector<uint32_t> ascending = {0, 4, 17, 30, 1000, 4000000000u};
  EXPECT_EQ(ids(Cached(kUser)), ascending);
  EXPECT_EQ(ids(Cached(kOther)), (std::vector<uint32_t>{2, 5, 9}));
  EXPECT_EQ(ids(TakePending()), ascending);
}

TEST_F(AchievementDataCacheTest, InstanceIsOneCache) {
  EXPECT_EQ(&AchievementDataCache::Instance(),
            &AchievementDataCache::Instance());
}

// Eight workers advance the user's progress, fold in store results and take
// the pending states while one reader copies the states out. Run under
// ThreadSanitizer it shows the lock covers every map; in any build the
// reader sees each id's progress only rise and every list in order.
TEST_F(AchievementDataCacheTest, EightWritersAndOneReader) {
  constexpr uint32_t kIds = 16;
  constexpr uint32_t kTopProgress = 200;
  std::atomic<int> writers_left{8};
  std::vector<std::thread> writers;
  for (int w = 0; w < 8; ++w) {
    writers.emplace_back([this, w, &writers_left] {
      std::vector<AchievementState> taken;
      for (uint32_t progress = 1; progress <= kTopProgress; ++progress) {
        for (uint32_t id = 0; id < kIds; ++id) {
          // For a given progress and id the eight values of w hit each remainder twice: two
          // workers apply a result, two take the pending states, four set progress. Each id is
          // thus written at 200 by six workers, and the final check can rely on it.
          switch ((progress + id + w) % 4) {
            case 0:
              // Unlock time stays 0, since an unlocked cached state would refuse later results.
              cache_.ApplyStoreResult(kUser, U(id, 0, progress, kTopProgress));
              break;
            case 1:
              cache_.GetPendingAchievements(kUser, &taken);
              break;
            default:
              cache_.SetAchievement(kUser, U(id, 0, progress, kTopProgress));
          }
        }
      }
      --writers_left;
    });
  }

  std::vector<uint32_t> seen(kIds, 0);
  bool ordered = true;
  bool monotonic = true;
  while (writers_left > 0) {
    std::vector<AchievementState> states;
    cache_.GetStatesForLocalCache(kUser, &states);
    for (size_t i = 0; i < states.size(); ++i) {
      if (i > 0 && states[i - 1].achievement_id >= states[i].achievement_id) {
        ordered = false;
      }
      // Indexing is in range because the writers use ids below kIds only.
      uint32_t& last = seen[states[i].achievement_id];
      if (states[i].current_process < last) monotonic = false;
      last = states[i].current_process;
    }
    cache_.CountAchieved(kUser);
    cache_.IsUnlockKnown(kUser, 3);
  }
  // Joining comes before the checks: a fatal assertion that returned with joinable threads would
  // end the process, and the final states are complete only now.
  for (std::thread& t : writers) t.join();

  EXPECT_TRUE(ordered);
  EXPECT_TRUE(monotonic);
  std::vector<AchievementState> final_states = Cached(kUser);
  ASSERT_EQ(final_states.size(), kIds);
  for (const AchievementState& s : final_states) {
    EXPECT_EQ(s.current_process, kTopProgress) << s.achievement_id;
  }
}

}  // namespace
}  // namespace velk
