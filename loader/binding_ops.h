// The operations behind the generated flat-binding exports. Each export checks
// its pointers and then runs one of these; growth that the heap cannot give is
// reported like a null argument and leaves the array or string as it was.
// Called on whatever thread the game calls the export from; no state.
#ifndef VELK_LOADER_BINDING_OPS_H_
#define VELK_LOADER_BINDING_OPS_H_

#include <cstdint>
#include <new>

#include "loader/binding_runtime.h"
#include "sdk/common/velk_array.h"
#include "sdk/common/velk_event.h"
#include "sdk/common/velk_string.h"

namespace velk::binding {

inline constexpr char kGrowthFailed[] =
    "velk::VelkArray growth failed: out of memory";

inline VelkString* NewEmptyString() { return new (std::nothrow) VelkString(); }

// A null text gives the empty string.
inline VelkString* NewString(const char* text) {
  VelkString* string = new (std::nothrow) VelkString();
  if (string != nullptr && !string->SetValue(text)) {
    ReportNullArgument(kGrowthFailed);
    delete string;
    return nullptr;
  }
  return string;
}

inline void SetText(VelkString* string, const char* text) {
  if (!string->SetValue(text)) ReportNullArgument(kGrowthFailed);
}

inline void AssignText(VelkString* string, const char* data, uint32_t length) {
  if (!string->assign(data, length)) ReportNullArgument(kGrowthFailed);
}

// Frees a record that holds one string and nothing else, built as that string.
inline void VelkStringHolderDelete(void* object) {
  delete static_cast<VelkString*>(object);
}

// Ids are built as 8-byte integer cells (the constructors share their bodies
// with NewInt64), so they are freed as such.
inline void DeleteIdCell(void* id) { delete static_cast<uint64_t*>(id); }

template <typename T>
VelkArray<T>* NewReservedArray(uint32_t count) {
  auto* array = new (std::nothrow) VelkArray<T>();
  if (array == nullptr) return nullptr;
  // resize reserves with the growth rule; the array then stays empty.
  if (!array->resize(count)) {
    ReportNullArgument(kGrowthFailed);
    delete array;
    return nullptr;
  }
  array->resize(0);
  return array;
}

template <typename T>
VelkArray<T>* NewAssignedArray(const T* data, uint32_t count) {
  auto* array = new (std::nothrow) VelkArray<T>();
  if (array == nullptr) return nullptr;
  if (!array->assign(data, count)) {
    ReportNullArgument(kGrowthFailed);
    delete array;
    return nullptr;
  }
  return array;
}

template <typename T>
void AssignArray(VelkArray<T>* array, const T* data, uint32_t count,
                 bool same_array) {
  if (same_array) return;
  if (!array->assign(data, count)) ReportNullArgument(kGrowthFailed);
}

// Null for an index outside the elements in use: no address beyond them is
// handed out.
template <typename T>
T* ArrayItem(VelkArray<T>* array, uint32_t index) {
  return index < array->size() ? array->buf() + index : nullptr;
}

template <typename T>
void ResizeArray(VelkArray<T>* array, uint32_t count) {
  if (!array->resize(count)) ReportNullArgument(kGrowthFailed);
}

template <typename T>
void PushBack(VelkArray<T>* array, const T& element) {
  if (!array->push_back(element)) ReportNullArgument(kGrowthFailed);
}

// The heap copy of an id an operation answers by value, built as the id
// constructors build theirs, so the id's delete_ export frees it.
template <typename Id>
Id* NewIdCopy(const Id& id) {
  static_assert(sizeof(Id) == sizeof(uint64_t));
  return reinterpret_cast<Id*>(new (std::nothrow) uint64_t(id.id));
}

// A default-built record on the binding's allocator (the class's own for
// events); null when there is no memory.
template <typename T>
T* NewRecord() {
  return new (std::nothrow) T();
}

// A record of class E holding the base fields of `source` only, whatever the
// source's own class; null when there is no memory for it or its text.
template <typename E>
EventBase* CopyEventBase(const EventBase& source) {
  E* copy = new (std::nothrow) E();
  if (copy == nullptr) return nullptr;
  copy->velk_id = source.velk_id;
  copy->game_id = source.game_id;
  const auto& text = static_cast<const VelkArray<char>&>(source.user_data);
  if (!static_cast<VelkArray<char>&>(copy->user_data)
           .assign(text.buf(), text.size())) {
    delete copy;
    return nullptr;
  }
  copy->result = source.result;
  return copy;
}

}  // namespace velk::binding

#endif  // VELK_LOADER_BINDING_OPS_H_
