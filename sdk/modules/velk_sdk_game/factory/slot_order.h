// Test support for the slot tables of the public interfaces: the operations
// of an interface listed in their intended order, checked against the table
// positions this ABI gives them.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_FACTORY_SLOT_ORDER_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_FACTORY_SLOT_ORDER_H_

#include <cstddef>
#include <initializer_list>
#include <string>

#include "sdk/modules/velk_sdk_game/factory/virtual_slot.h"

namespace velk {

struct NamedSlot {
  const char* operation;
  std::ptrdiff_t slot;
};

// The position of the first operation a class derived from `Interface`
// would add: past every operation and, where declared, the two destructor
// slots.
template <typename Interface>
std::ptrdiff_t SlotAfter() {
  struct Probe : Interface {
    virtual void Next() = 0;
  };
  return VirtualSlotOf(&Probe::Next);
}

// Empty when the i-th operation sits in slot `first_slot` + i and
// `slot_after` lies `destructor_slots` past the last one; otherwise one line
// per mismatch. `first_slot` is past what a base or a leading destructor
// takes (4 for the operations that follow those of IVelkComponent).
inline std::string SlotOrderMismatches(std::initializer_list<NamedSlot> slots,
                                       std::ptrdiff_t slot_after,
                                       std::ptrdiff_t destructor_slots,
                                       std::ptrdiff_t first_slot = 0) {
  std::string mismatches;
  std::ptrdiff_t expected = first_slot;
  for (const NamedSlot& named : slots) {
    if (named.slot != expected) {
      mismatches += std::string(named.operation) + " in slot " +
                    std::to_string(named.slot) + ", not " +
                    std::to_string(expected) + "\n";
    }
    ++expected;
  }
  if (slot_after != expected + destructor_slots) {
    mismatches += "table ends at " + std::to_string(slot_after) + ", not " +
                  std::to_string(expected + destructor_slots) + "\n";
  }
  return mismatches;
}

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_FACTORY_SLOT_ORDER_H_
