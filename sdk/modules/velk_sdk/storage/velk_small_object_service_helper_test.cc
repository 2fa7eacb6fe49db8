#include "sdk/modules/velk_sdk/storage/velk_small_object_service_helper.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>

#include "sdk/modules/velk_sdk_game/factory/slot_order.h"
#include "sdk/modules/velk_sdk_game/factory/virtual_slot.h"

namespace velk {
namespace {

TEST(VelkSmallObjectServiceHelperTest, OperationsSitInTheirSlots) {
  // Slots 0 and 1: the destructor, declared first.
  EXPECT_EQ(
      SlotOrderMismatches(
          {
              {"AsyncDownloadObjects",
               VirtualSlotOf(
                   &IVelkSmallObjectServiceHelper::AsyncDownloadObjects)},
              {"GetObjectContent",
               VirtualSlotOf(&IVelkSmallObjectServiceHelper::GetObjectContent)},
              {"AsyncQueryObjectState",
               VirtualSlotOf(
                   &IVelkSmallObjectServiceHelper::AsyncQueryObjectState)},
          },
          SlotAfter<IVelkSmallObjectServiceHelper>(), 0, 2),
      "");
}

TEST(VelkSmallObjectServiceHelperTest, WithoutImplementationIsNeutral) {
  VelkSmallObjectServiceHelper& helper =
      VelkSmallObjectServiceHelper::Instance();
  VelkArray<uint32_t> indexes;
  indexes.push_back(1);
  VelkString content("kept");
  struct Case {
    const char* operation;
    std::function<bool()> answers_neutral;
  } const kCases[] = {
      {"AsyncDownloadObjects",
       [&] {
         return helper.AsyncDownloadObjects(indexes, VelkString("u")) ==
                kFailure;
       }},
      {"GetObjectContent",
       [&] {
         return helper.GetObjectContent(1, &content) == kFailure &&
                std::string(content.c_str()) == "kept";
       }},
      {"AsyncQueryObjectState",
       [&] {
         return helper.AsyncQueryObjectState(VelkString("u")) == kFailure;
       }},
  };
  for (const Case& c : kCases) EXPECT_TRUE(c.answers_neutral()) << c.operation;
  helper.Finalize();
  EXPECT_EQ(&helper, &VelkSmallObjectServiceHelper::Instance());
}

}  // namespace
}  // namespace velk
