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
};

// RoomOptions has no default constructor; the table builds it with this id.
inline constexpr uint64_t kRoomOptionsZoneId = 0x123456789abcdef0ull;

// Null for a name the table does not list.
const ClassOps* FindClassOps(const char* name);

}  // namespace velk::binding

#endif  // VELK_LOADER_BINDING_CLASSES_H_
