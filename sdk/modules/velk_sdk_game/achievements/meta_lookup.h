// The definitions every cache of them (achievements, statistics) keeps by
// name, with an index by numeric id made beside them, so that both look-ups
// cost one search: a game resolves each of its achievements or statistics by
// id on every download and store.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_ACHIEVEMENTS_META_LOOKUP_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_ACHIEVEMENTS_META_LOOKUP_H_

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

#include "sdk/common/velk_result.h"

namespace velk {

// `kIdOf` names the entry's id field. Not thread-safe: the owning cache
// guards it with its lock, and makes a new table outside the lock before
// swapping it in.
template <typename Entry, uint32_t Entry::*kIdOf>
class MetaTable {
 public:
  MetaTable() = default;
  // Takes the entries and indexes each id to its first entry in name order.
  explicit MetaTable(std::map<std::string, Entry> by_name)
      : by_name_(std::move(by_name)) {
    by_id_.reserve(by_name_.size());
    for (const auto& [name, entry] : by_name_) {
      by_id_.try_emplace(entry.*kIdOf, &entry);
    }
  }
  // The index points into the map's nodes, which a copy would not share;
  // moves and swaps keep the nodes.
  MetaTable(const MetaTable&) = delete;
  MetaTable& operator=(const MetaTable&) = delete;
  MetaTable(MetaTable&&) = default;
  MetaTable& operator=(MetaTable&&) = default;

  void swap(MetaTable& other) {
    by_name_.swap(other.by_name_);
    by_id_.swap(other.by_id_);
  }

  // 0 found, 1 not.
  VelkResult FindByName(const std::string& name, Entry* out) const {
    auto found = by_name_.find(name);
    if (found == by_name_.end()) return kFailure;
    *out = found->second;
    return kSuccess;
  }
  VelkResult FindById(uint32_t id, Entry* out) const {
    auto found = by_id_.find(id);
    if (found == by_id_.end()) return kFailure;
    *out = *found->second;
    return kSuccess;
  }

  const std::map<std::string, Entry>& by_name() const { return by_name_; }

 private:
  std::map<std::string, Entry> by_name_;
  std::unordered_map<uint32_t, const Entry*> by_id_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_ACHIEVEMENTS_META_LOOKUP_H_
