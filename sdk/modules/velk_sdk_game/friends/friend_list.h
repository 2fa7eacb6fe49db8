// The user's friend list as the friends component holds it: the entries in
// id order for the copies a game asks for, and a hash set of the ids for the
// per-frame "is this a friend" test.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_FRIENDS_FRIEND_LIST_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_FRIENDS_FRIEND_LIST_H_

#include <algorithm>
#include <cstdint>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sdk/public/velk_friends_types.h"

namespace velk {

// Not thread-safe: the component guards it with its lock, and makes a new
// list outside the lock before swapping it in.
class FriendList {
 public:
  FriendList() = default;
  // The entries as received; of an id received twice the later entry
  // stays.
  explicit FriendList(const std::vector<VelkFriendInfo>& received) {
    entries_.reserve(received.size());
    ids_.reserve(received.size());
    // Backwards, so the first entry of an id met is the later received.
    for (auto it = received.rbegin(); it != received.rend(); ++it) {
      if (ids_.insert(it->friend_velk_id.id).second) entries_.push_back(*it);
    }
    std::sort(entries_.begin(), entries_.end(),
              [](const VelkFriendInfo& a, const VelkFriendInfo& b) {
                return a.friend_velk_id.id < b.friend_velk_id.id;
              });
  }

  void swap(FriendList& other) {
    entries_.swap(other.entries_);
    ids_.swap(other.ids_);
  }

  bool Contains(uint64_t velk_id) const { return ids_.count(velk_id) != 0; }
  size_t size() const { return entries_.size(); }

  // Appends the entries in id order; false (and `out` holding only some of
  // them, or none) when the heap had no room.
  bool AppendTo(VelkArray<VelkFriendInfo>* out) const {
    // Grown once: entry by entry the array would copy itself at each
    // doubling.
    const uint64_t first = out->size();
    if (first + entries_.size() > UINT32_MAX ||
        !out->resize(static_cast<uint32_t>(first + entries_.size()))) {
      return false;
    }
    std::copy(entries_.begin(), entries_.end(), out->buf() + first);
    return true;
  }

 private:
  std::vector<VelkFriendInfo> entries_;  // ascending by id
  std::unordered_set<uint64_t> ids_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_FRIENDS_FRIEND_LIST_H_
