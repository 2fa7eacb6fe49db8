// The friend list's membership test and its copy: every received id is found
// and no other, whatever the ids look like, and an id received twice keeps
// its later entry once.
#include "sdk/modules/velk_sdk_game/friends/friend_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace velk {
namespace {

std::vector<VelkFriendInfo> Received(const std::vector<uint64_t>& ids) {
  std::vector<VelkFriendInfo> out;
  for (uint64_t id : ids) {
    VelkFriendInfo info;
    info.friend_velk_id = id;
    out.push_back(info);
  }
  return out;
}

TEST(FriendListTest, HoldsExactlyTheReceivedIds) {
  std::vector<uint64_t> counters;
  for (uint64_t id = 1; id <= 100000; ++id) counters.push_back(id);
  // Ids alike in their low bits only, or in their high bits only, would
  // crowd a table indexed by the wrong end of the id.
  std::vector<uint64_t> strided;
  for (uint64_t i = 1; i <= 64; ++i) strided.push_back(i << 32);
  std::vector<uint64_t> high;
  for (uint64_t i = 1; i <= 64; ++i) high.push_back(i << 56);
  struct Case {
    const char* name;
    std::vector<uint64_t> ids;
    std::vector<uint64_t> absent;
  } cases[] = {
      {"empty", {}, {0, 1, UINT64_MAX}},
      {"one", {7}, {0, 6, 8, UINT64_MAX}},
      {"zero and the largest id", {0, UINT64_MAX}, {1, UINT64_MAX - 1}},
      {"a backend's counters", counters, {0, 100001, 200000, 1ull << 40}},
      {"strided", strided, {0, 1, 65ull << 32, (1ull << 32) + 1}},
      {"high bits", high, {0, 1, 65ull << 56, (1ull << 56) + 1}},
  };
  for (const Case& c : cases) {
    const FriendList list(Received(c.ids));
    EXPECT_EQ(list.size(), c.ids.size()) << c.name;
    for (uint64_t id : c.ids) EXPECT_TRUE(list.Contains(id)) << c.name << id;
    for (uint64_t id : c.absent) {
      EXPECT_FALSE(list.Contains(id)) << c.name << " " << id;
    }
  }
  EXPECT_FALSE(FriendList().Contains(0));
}

TEST(FriendListTest, AnIdReceivedTwiceKeepsItsLaterEntryInIdOrder) {
  std::vector<VelkFriendInfo> received = Received({9, 0, 3, 9, 0});
  received[0].friend_type = 1;  // the first 9, replaced by the second
  received[3].friend_type = 2;
  received[1].friend_type = 3;  // the first 0, replaced by the second
  received[4].friend_type = 4;
  const FriendList list(received);
  ASSERT_EQ(list.size(), 3u);
  VelkArray<VelkFriendInfo> copy;
  VelkFriendInfo held;
  held.friend_velk_id = 42;
  copy.push_back(held);
  ASSERT_TRUE(list.AppendTo(&copy));
  ASSERT_EQ(copy.size(), 4u);
  const uint64_t ids[] = {42, 0, 3, 9};
  const int32_t types[] = {0, 4, 0, 2};
  for (uint32_t i = 0; i < copy.size(); ++i) {
    EXPECT_EQ(copy.Item(i).friend_velk_id.id, ids[i]) << i;
    EXPECT_EQ(copy.Item(i).friend_type, types[i]) << i;
  }
}

}  // namespace
}  // namespace velk
