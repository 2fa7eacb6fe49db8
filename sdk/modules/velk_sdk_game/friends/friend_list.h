// The user's friend list as the friends component holds it: the entries in
// id order for the copies a game asks for, and a flat hash table of the ids
// for the per-frame "is this a friend" test.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_FRIENDS_FRIEND_LIST_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_FRIENDS_FRIEND_LIST_H_

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "sdk/public/velk_friends_types.h"

namespace velk {

// Not changed once made: the component publishes each new list whole, and
// any thread reads the one it holds.
class FriendList {
 private:
  // The ids by open addressing: a power-of-two table at most half full,
  // probed linearly from a multiplicative hash. A test is a multiply and
  // mostly one slot read; a node set pays a division per node it passes
  // and, over a large list, a cache miss for the bucket and each node.
  class IdIndex {
   public:
    // Room for `count` ids.
    explicit IdIndex(size_t count = 0) {
      int bits = 1;
      while ((size_t{1} << bits) < 2 * count) ++bits;
      slots_.assign(size_t{1} << bits, kEmptySlot);
      mask_ = slots_.size() - 1;
      shift_ = 64 - bits;
    }
    // False when `id` was already held. At most the constructor's count.
    bool Insert(uint64_t id) {
      if (id == kEmptySlot) return !std::exchange(holds_empty_id_, true);
      for (size_t slot = SlotOf(id);; slot = (slot + 1) & mask_) {
        if (slots_[slot] == id) return false;
        if (slots_[slot] == kEmptySlot) {
          slots_[slot] = id;
          return true;
        }
      }
    }
    bool Contains(uint64_t id) const {
      if (id == kEmptySlot) return holds_empty_id_;
      for (size_t slot = SlotOf(id);; slot = (slot + 1) & mask_) {
        // One branch a probe, which the first probe nearly always takes:
        // whether the id is there is data, so a game asking about friends
        // and strangers by turns pays no mispredicted branch for it.
        const uint64_t held = slots_[slot];
        if ((held == id) | (held == kEmptySlot)) return held == id;
      }
    }

   private:
    // Id 0 marks a free slot; a list that holds it says so on the side.
    static constexpr uint64_t kEmptySlot = 0;
    // The top bits of the product: ids that differ only in their low bits,
    // as a backend's counters do, land far apart.
    size_t SlotOf(uint64_t id) const {
      return static_cast<size_t>((id * 0x9E3779B97F4A7C15ull) >> shift_);
    }

    std::vector<uint64_t> slots_;
    size_t mask_ = 0;
    int shift_ = 63;
    bool holds_empty_id_ = false;
  };

  // A block of exactly the entries' size: the array's own growth would
  // allocate and construct twice the list (millions of slots for a large
  // one) only for the game to free them. The layout stays the array's:
  // a process-heap block of live elements, so any module grows or frees it.
  class ExactBlock : public VelkArray<VelkFriendInfo> {
   public:
    bool Fill(const VelkArray<VelkFriendInfo>& head,
              const std::vector<VelkFriendInfo>& tail, uint32_t total) {
      // Every slot is written below, so no zero fill: calloc also passes
      // by the allocator's per-thread cache that a small list would hit.
      // The C run time's own block, which ProcessHeapFree releases.
      auto* block = static_cast<VelkFriendInfo*>(
          std::malloc(static_cast<size_t>(total) * sizeof(VelkFriendInfo)));
      if (block == nullptr) return false;
      VelkFriendInfo* end =
          std::uninitialized_copy(head.buf(), head.buf() + head.size(), block);
      std::uninitialized_copy(tail.begin(), tail.end(), end);
      buf_ = block;
      size_ = total;
      capacity_ = total;
      return true;
    }
    // `out` takes the block; its old one is freed with this object.
    void MoveInto(VelkArray<VelkFriendInfo>* out) { Swap(*out); }
  };

 public:
  FriendList() = default;
  // The entries as received; of an id received twice the later entry
  // stays.
  explicit FriendList(const std::vector<VelkFriendInfo>& received)
      : ids_(received.size()) {
    entries_.reserve(received.size());
    // Backwards, so the first entry of an id met is the later received.
    for (auto it = received.rbegin(); it != received.rend(); ++it) {
      if (ids_.Insert(it->friend_velk_id.id)) entries_.push_back(*it);
    }
    std::sort(entries_.begin(), entries_.end(),
              [](const VelkFriendInfo& a, const VelkFriendInfo& b) {
                return a.friend_velk_id.id < b.friend_velk_id.id;
              });
  }

  bool Contains(uint64_t velk_id) const { return ids_.Contains(velk_id); }
  size_t size() const { return entries_.size(); }

  // Appends the entries in id order; false (and `out` unchanged) when the
  // heap had no room.
  bool AppendTo(VelkArray<VelkFriendInfo>* out) const {
    if (entries_.empty()) return true;
    const uint64_t total = uint64_t{out->size()} + entries_.size();
    if (total > UINT32_MAX) return false;
    ExactBlock block;
    if (!block.Fill(*out, entries_, static_cast<uint32_t>(total))) {
      return false;
    }
    block.MoveInto(out);
    return true;
  }

 private:
  std::vector<VelkFriendInfo> entries_;  // ascending by id
  IdIndex ids_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_FRIENDS_FRIEND_LIST_H_
