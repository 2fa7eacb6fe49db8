// Games and the managed binding call every operation of an interface by its
// position in the virtual table: each operation of the binding table's
// interfaces sits in the slot the table's order and destructors give it.
#include <gtest/gtest.h>

#include "loader/binding_slots_gen.h"

namespace velk::binding::generated {
namespace {

TEST(BindingSlotsTest, EveryOperationSitsInTheSlotOfTheTable) {
  for (const SlotRow& row : kSlotRows) {
    EXPECT_EQ(row.slot, row.expected) << row.interface << "::" << row.operation;
  }
}

TEST(BindingSlotsTest, EveryTableEndsWhereTheTableSays) {
  for (const SlotRow& row : kSlotEnds) {
    EXPECT_EQ(row.slot, row.expected) << row.interface;
  }
}

}  // namespace
}  // namespace velk::binding::generated
