// Default construction of the public events and structures inside velk_api,
// on storage the caller allocated: the flat constructors build their records
// with these, so a record made here has the layout and the defaults that the
// implementation library gives the same class. The table is generated from
// binding_table.json; any thread may use it.
#ifndef VELK_LOADER_BINDING_CLASSES_H_
#define VELK_LOADER_BINDING_CLASSES_H_

#include <cstddef>
#include <cstdint>

namespace velk::binding {

struct ClassOps {
  const char* name;  // the binding class name, "ZoneInfo"
  size_t size;
  void (*construct)(void* storage);
  void (*destroy)(void* object);
  // Gives every field (and an event's base fields) the distinct value of
  // its position below; Check answers the first field that differs, or null.
  void (*fill)(void* object);
  const char* (*check)(const void* object);
};

// The distinct values of the field at `index`: a flag the opposite of its
// default, a string "f<index>", a character pointer "p<index>", an array of
// index + 1 elements. The base fields of an event take the indexes from
// kDistinctBaseIndex on: velk_id, game_id, user_data, result.
inline constexpr int kDistinctBaseIndex = 90;
inline constexpr int64_t DistinctInt(int index) { return 1000 + index; }
inline constexpr uint64_t DistinctWide(int index) {
  return (static_cast<uint64_t>(index) + 1) << 33 |
         static_cast<uint64_t>(index);
}
inline constexpr double DistinctReal(int index) { return index + 0.25; }
inline constexpr uint64_t DistinctId(int index) {
  return (static_cast<uint64_t>(index) + 1) << 40 | 7;
}

// RoomOptions has no default constructor; the table builds it with this id.
inline constexpr uint64_t kRoomOptionsZoneId = 0x123456789abcdef0ull;

// Null for a name the table does not list.
const ClassOps* FindClassOps(const char* name);

}  // namespace velk::binding

#endif  // VELK_LOADER_BINDING_CLASSES_H_
