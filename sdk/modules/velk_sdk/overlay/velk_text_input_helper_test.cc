#include "sdk/modules/velk_sdk/overlay/velk_text_input_helper.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>

#include "sdk/modules/velk_sdk_game/factory/slot_order.h"
#include "sdk/modules/velk_sdk_game/factory/virtual_slot.h"

namespace velk {
namespace {

TEST(VelkTextInputHelperTest, OperationsSitInTheirSlots) {
  struct Case {
    const char* operation;
    std::ptrdiff_t slot;
    std::ptrdiff_t expected;
  } const kCases[] = {
      {"ShowTextInputWindow",
       VirtualSlotOf(&IVelkTextInputHelper::ShowTextInputWindow), 0},
      {"GetTextInputContent",
       VirtualSlotOf(&IVelkTextInputHelper::GetTextInputContent), 1},
      {"HideTextInputWindow",
       VirtualSlotOf(&IVelkTextInputHelper::HideTextInputWindow), 2},
      // Slots 3 and 4: the destructor, declared between the two groups.
      {"EnableMultiLanguagesInput",
       VirtualSlotOf(&IVelkTextInputHelper::EnableMultiLanguagesInput), 5},
      {"SetCandidateListWindowPosition",
       VirtualSlotOf(&IVelkTextInputHelper::SetCandidateListWindowPosition), 6},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.slot, c.expected) << c.operation;
  // Nothing after the second group.
  EXPECT_EQ(SlotAfter<IVelkTextInputHelper>(), 7);
}

TEST(VelkTextInputHelperTest, WithoutImplementationEveryOperationIsNeutral) {
  VelkTextInputHelper helper;
  VelkString content("kept");
  VelkWindowPosition position;
  position.position_left = 3;
  struct Case {
    const char* operation;
    std::function<bool()> answers_neutral;
  } const kCases[] = {
      {"ShowTextInputWindow",
       [&] { return helper.ShowTextInputWindow({}) == kFailure; }},
      {"GetTextInputContent",
       [&] {
         helper.GetTextInputContent(&content);
         return std::string(content.c_str()) == "kept";
       }},
      {"HideTextInputWindow",
       [&] { return helper.HideTextInputWindow() == kFailure; }},
      {"EnableMultiLanguagesInput",
       [&] {
         return helper.EnableMultiLanguagesInput(true, position) == kFailure;
       }},
      {"SetCandidateListWindowPosition",
       [&] {
         return helper.SetCandidateListWindowPosition(position) == kFailure;
       }},
  };
  for (const Case& c : kCases) EXPECT_TRUE(c.answers_neutral()) << c.operation;
  helper.Update(1000);
  helper.ReceiveSoftKeyboardMessageFromPlatform(nullptr);
  helper.SyncGameInputLanguageStateToPlatForm(2052, 1);
  helper.SyncGameInputLanguageCandidateListToPlatForm(2052, "[]");
  helper.SyncGameInputLanguageSelectResultToPlatForm(2052, "x");
  helper.GetTextInputContent(nullptr);
}

}  // namespace
}  // namespace velk
