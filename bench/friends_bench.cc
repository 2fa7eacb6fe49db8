// The game thread's friend-list reads (GetFriendsList, IsFriends) with 2,000
// friends while pool threads fetch personal information and rewrite the
// cache file, against copying a 2,000-entry std::map in the same run; and
// with the logger running as a game has it, both reads over 10 and 100,000
// friends against an unordered_map find and a vector copy (interleaved
// ratios).
#include <benchmark/benchmark.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench/game_logger.h"
#include "bench/interleaved_ratio.h"
#include "sdk/common/common_info.h"
#include "sdk/common/string_cipher.h"
#include "sdk/modules/velk_sdk_game/friends/velk_friends_pimpl.h"
#include "velk/share/proto/cs/user_profile_message.pb.h"

namespace {

// Builds a friends component over stub hooks that answer in the calling thread, then times its two
// reads. The rows named for cache rewrites read on the benchmark thread while Writers drives
// fetches through the same component. The other two read rows hand MeasureAgainstAnchor a pair of
// lambdas that each return whether the answer was right. MakeFriends loads the list before a row
// starts reading, and the ids it hands out, 1 to the count without gaps, are what the rows check
// against.
constexpr uint64_t kFriends = 2000;

// A component holding `count` friends whose backend answers at once and
// whose cache hand-over enciphers the list as the cache-data manager does.
std::shared_ptr<velk::VelkFriendsImpl::Pimpl> MakeFriends(
    std::atomic<uint32_t>* clock, uint64_t count = kFriends) {
  velk::CommonInfo::Instance().SetLongValue(velk::common_info_key::kGameId, 7);
  velk::FriendsOutside outside;
  // `count` is captured by value because the component keeps calling this hook after MakeFriends
  // has returned.
  outside.invoke = [count](const std::string& method,
                           const google::protobuf::MessageLite& request,
                           google::protobuf::MessageLite* reply, int*, int*) {
    if (method == "UserProfileServer.QueryUserFriendList") {
      auto* page = static_cast<velk::QueryUserFriendListResponse*>(reply);
      page->set_result(0);
      for (uint64_t id = 1; id <= count; ++id) {
        page->add_friend_infos()->set_velkid(id);
      }
      return true;
    }
    // Any method other than the friend list lands here with an unchecked cast, so another backend
    // call made by the component needs its own branch above.
    const auto& asked =
        static_cast<const velk::GetBatchUserProfileRequest&>(request);
    auto* profiles = static_cast<velk::GetBatchUserProfileResponse*>(reply);
    profiles->set_result(0);
    for (const auto& entry : asked.user_profile_list()) {
      auto* p = profiles->add_user_profile_list();
      p->set_velkid(entry.velkid());
      p->set_state(0);
      p->set_nick_name("player " + std::to_string(entry.velkid()));
      p->set_avatar_url("https://avatar.test/" +
                        std::to_string(entry.velkid()));
    }
    return true;
  };
  // The task runs inside the call that posts it, so a writer thread does the storing and
  // enciphering itself and no pool has to be drained.
  outside.post = [](std::function<void()> task) { task(); };
  outside.tick_ms = [] { return 0u; };
  // fetch_add returns the value before the addition: the first reading is 1700000000, the next
  // 1700030000. That jump is what makes cached records look old at the next fetch; the atomic lets
  // several writers read at once.
  outside.now_seconds = [clock] { return clock->fetch_add(30000); };
  outside.is_offline = [] { return false; };
  // The hook takes ownership of the event, so it has to free it; no listener exists here to do so.
  outside.fire = [](int32_t, velk::EventBase* event) { delete event; };
  outside.send_package = [](uint32_t,
                            const velk::velk_game_protocol::VelkGameMessage&) {
    return true;
  };
  outside.is_pipe_available = [](uint32_t) { return true; };
  outside.write_personal_info =
      [](const velk::velk_cache_data::VelkPersonalInfoList& list) {
        // The work stays on the calling thread and ends in memory: the bytes are built and
        // enciphered, and no disk time enters the rows.
        std::string bytes = list.SerializeAsString();
        velk::EncryptString(&bytes);
        benchmark::DoNotOptimize(bytes);
      };
  outside.max_friend_pages = 10;
  auto friends = std::make_shared<velk::VelkFriendsImpl::Pimpl>(outside);
  friends->Init();
  friends->AsyncUpdateFriendsData(velk::VelkString(), true);
  return friends;
}

// Pool threads fetching 50 friends at a time, each fetch older than the
// cache, so every task stores 50 records and rewrites the whole cache.
class Writers {
 public:
  // Keeps a raw pointer, so the component must outlive this object. A count of 0 starts no thread.
  Writers(velk::VelkFriendsImpl::Pimpl* friends, int count) {
    for (int t = 0; t < count; ++t) {
      threads_.emplace_back([this, friends, t] {
        uint64_t first = 1 + static_cast<uint64_t>(t) * 50;
        while (!stop_.load()) {
          velk::VelkArray<velk::VelkID> ids;
          for (uint64_t i = 0; i < 50; ++i) {
            // The modulo works on a zero-based position and the 1 is added afterwards, which keeps
            // ids within 1 to 2000: position 1999 gives id 2000, position 2000 wraps to id 1.
            ids.push_back(1 + (first + i) % kFriends);
          }
          friends->AsyncGetPersonalInfo(ids, velk::VelkString("bench"));
          // A step of 150 is three blocks of 50, so three threads starting at 1, 51 and 101 move
          // on side by side instead of repeating each other's block.
          first = (first + 150) % kFriends;
        }
      });
    }
  }
  // The flag is read only between fetches, so this waits for each thread's current fetch to end.
  // Destroying a thread that is still joinable would terminate the process.
  ~Writers() {
    stop_.store(true);
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// Shared by every component made here, so a later row carries on from the time the earlier one
// reached.
std::atomic<uint32_t> g_clock{1700000000};

void BM_GetFriendsListWhileCacheRewrites(benchmark::State& state) {
  auto friends = MakeFriends(&g_clock);
  // Declared after `friends` and so destroyed first: the threads are joined while the component
  // they use still exists. Arg 0 gives the read without writers.
  Writers writers(friends.get(), static_cast<int>(state.range(0)));
  for (auto _ : state) {
    velk::VelkArray<velk::VelkFriendInfo> list;
    friends->GetFriendsList(&list);
    benchmark::DoNotOptimize(list.size());
  }
}
BENCHMARK(BM_GetFriendsListWhileCacheRewrites)->Arg(0)->Arg(3)->UseRealTime();

void BM_IsFriendsWhileCacheRewrites(benchmark::State& state) {
  auto friends = MakeFriends(&g_clock);
  Writers writers(friends.get(), static_cast<int>(state.range(0)));
  uint64_t id = 0;
  for (auto _ : state) {
    // Cycles through 1 to 2010, so the last ten ids of each round are not friends and take the
    // miss path.
    id = id % (kFriends + 10) + 1;
    benchmark::DoNotOptimize(friends->IsFriends(id));
  }
}
BENCHMARK(BM_IsFriendsWhileCacheRewrites)->Arg(0)->Arg(3)->UseRealTime();

// The yardstick: one copy of a 2,000-entry map of friend records.
void BM_CopyTwoThousandEntryMap(benchmark::State& state) {
  std::map<uint64_t, velk::VelkFriendInfo> map;
  for (uint64_t id = 1; id <= kFriends; ++id) map[id].friend_velk_id = id;
  for (auto _ : state) {
    std::map<uint64_t, velk::VelkFriendInfo> copy = map;
    benchmark::DoNotOptimize(copy.size());
  }
}
BENCHMARK(BM_CopyTwoThousandEntryMap)->UseRealTime();

void BM_IsFriends(benchmark::State& state) {
  if (!velk::bench::StartGameLogger()) {
    state.SkipWithError("the logger did not start");
    return;
  }
  const uint64_t count = static_cast<uint64_t>(state.range(0));
  auto friends = MakeFriends(&g_clock, count);
  std::unordered_map<uint64_t, velk::VelkFriendInfo> plain;
  for (uint64_t id = 1; id <= count; ++id) plain[id].friend_velk_id = id;
  // Half the ids asked are friends, spread over the whole list.
  uint64_t next = 0;
  auto ours = [&] {
    // 7919 is prime and divides neither 20 nor 200000, so the walk reaches every position before
    // it repeats. With 10 friends it goes 19, 18, 17 and so on; position 9 asks for id 10, a
    // friend, and position 10 for id 11, not one.
    next = (next + 7919) % (2 * count);
    return friends->IsFriends(next + 1) == (next < count);
  };
  uint64_t next_plain = 0;
  // Has its own position, so both sides ask for the same sequence of ids however their calls are
  // interleaved.
  auto anchor = [&] {
    next_plain = (next_plain + 7919) % (2 * count);
    auto it = plain.find(next_plain + 1);
    benchmark::DoNotOptimize(it);
    return (it != plain.end()) == (next_plain < count);
  };
  velk::bench::MeasureAgainstAnchor(state, 1000, ours, anchor);
}
BENCHMARK(BM_IsFriends)->Arg(10)->Arg(100000);

void BM_GetFriendsList(benchmark::State& state) {
  if (!velk::bench::StartGameLogger()) {
    state.SkipWithError("the logger did not start");
    return;
  }
  const uint64_t count = static_cast<uint64_t>(state.range(0));
  auto friends = MakeFriends(&g_clock, count);
  std::vector<velk::VelkFriendInfo> plain(count);
  for (uint64_t id = 1; id <= count; ++id) plain[id - 1].friend_velk_id = id;
  // The list is new in each call, so its allocation and release are part of the cost, as they are
  // for the vector copy.
  auto ours = [&] {
    velk::VelkArray<velk::VelkFriendInfo> list;
    return friends->GetFriendsList(&list) == velk::kSuccess &&
           list.size() == count;
  };
  auto anchor = [&] {
    std::vector<velk::VelkFriendInfo> copy = plain;
    benchmark::DoNotOptimize(copy.data());
    return copy.size() == count;
  };
  velk::bench::MeasureAgainstAnchor(state, count < 1000 ? 1000 : 1, ours,
                                    anchor);
}
BENCHMARK(BM_GetFriendsList)->Arg(10)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
