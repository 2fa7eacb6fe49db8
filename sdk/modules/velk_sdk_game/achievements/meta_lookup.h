// The lookups every definitions cache (achievements, statistics) makes in
// its map by name: an entry by its name, or the first by its numeric id.
// The caller holds the cache's lock.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_ACHIEVEMENTS_META_LOOKUP_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_ACHIEVEMENTS_META_LOOKUP_H_

#include <cstdint>
#include <map>
#include <string>

#include "sdk/common/velk_result.h"

namespace velk {

template <typename Entry>
VelkResult FindMetaByName(const std::map<std::string, Entry>& by_name,
                          const std::string& name, Entry* out) {
  auto found = by_name.find(name);
  if (found == by_name.end()) return kFailure;
  *out = found->second;
  return kSuccess;
}

// `id_of` names the entry's id field.
template <typename Entry>
VelkResult FindMetaById(const std::map<std::string, Entry>& by_name,
                        uint32_t Entry::*id_of, uint32_t id, Entry* out) {
  for (const auto& [name, entry] : by_name) {
    if (entry.*id_of == id) {
      *out = entry;
      return kSuccess;
    }
  }
  return kFailure;
}

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_ACHIEVEMENTS_META_LOOKUP_H_
