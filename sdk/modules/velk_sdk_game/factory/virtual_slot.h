// Test support for the binary interface of the public objects: games and the
// managed binding call every operation by its position in the virtual table,
// so tests read that position back and compare it with the intended order.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_FACTORY_VIRTUAL_SLOT_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_FACTORY_VIRTUAL_SLOT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace velk {

// The zero-based table position of a virtual operation, or -1 for a
// non-virtual one. On this ABI a member pointer to a virtual function holds
// 1 + the byte offset of its slot; a declared virtual destructor takes two
// slots (the complete and the deleting destructor).
template <typename Class, typename Member>
std::ptrdiff_t VirtualSlotOf(Member Class::*member) {
  uintptr_t raw;
  static_assert(sizeof(member) >= sizeof(raw));
  std::memcpy(&raw, &member, sizeof(raw));
  if ((raw & 1) == 0) return -1;
  return static_cast<std::ptrdiff_t>((raw - 1) / sizeof(void*));
}

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_FACTORY_VIRTUAL_SLOT_H_
