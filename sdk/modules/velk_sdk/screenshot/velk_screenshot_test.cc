#include "sdk/modules/velk_sdk/screenshot/velk_screenshot.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>

#include "sdk/modules/velk_sdk/screenshot/velk_screenshot_helper.h"
#include "sdk/modules/velk_sdk_game/factory/virtual_slot.h"

namespace velk {
namespace {

struct SlotCase {
  const char* operation;
  std::ptrdiff_t slot;
  std::ptrdiff_t expected;
};

TEST(VelkScreenshotTest, OperationsSitInTheirSlots) {
  const SlotCase kCases[] = {
      {"CreateScreenshotWithRawData",
       VirtualSlotOf(&IVelkScreenshotHelper::CreateScreenshotWithRawData), 0},
      {"CreateScreenshotWithLocalImage",
       VirtualSlotOf(&IVelkScreenshotHelper::CreateScreenshotWithLocalImage),
       1},
      {"AsyncTakeScreenshot",
       VirtualSlotOf(&IVelkScreenshotHelper::AsyncTakeScreenshot), 2},
      {"HookScreenshotHotKey",
       VirtualSlotOf(&IVelkScreenshotHelper::HookScreenshotHotKey), 3},
      {"IsScreenshotHotKeyHooked",
       VirtualSlotOf(&IVelkScreenshotHelper::IsScreenshotHotKeyHooked), 4},
      {"GetComponentVersion",
       VirtualSlotOf(&IVelkScreenshot::GetComponentVersion), 0},
      {"Release", VirtualSlotOf(&IVelkScreenshot::Release), 1},
      // Slots 2 and 3: the destructor of IVelkComponent.
      {"SetLocation", VirtualSlotOf(&IVelkScreenshot::SetLocation), 4},
      {"SetUsers", VirtualSlotOf(&IVelkScreenshot::SetUsers), 5},
      {"AssociatePublishedFiles",
       VirtualSlotOf(&IVelkScreenshot::AssociatePublishedFiles), 6},
      {"AsyncPublishScreenshot",
       VirtualSlotOf(&IVelkScreenshot::AsyncPublishScreenshot), 7},
  };
  for (const SlotCase& c : kCases) EXPECT_EQ(c.slot, c.expected) << c.operation;
}

TEST(VelkScreenshotTest, WithoutImplementationEveryOperationIsNeutral) {
  IVelkScreenshotHelper& helper = VelkScreenshotHelper::Instance();
  IVelkScreenshot* shot = new VelkScreenshot();
  const unsigned char kPixels[12] = {};
  VelkArray<VelkID> users;
  users.push_back(VelkID(7));
  VelkArray<SpaceWorkID> works;
  works.push_back(SpaceWorkID(9));
  struct Case {
    const char* operation;
    std::function<bool()> answers_neutral;
  } const kCases[] = {
      {"CreateScreenshotWithRawData",
       [&] {
         return helper.CreateScreenshotWithRawData(kPixels, 12, 2, 2) ==
                nullptr;
       }},
      {"CreateScreenshotWithLocalImage",
       [&] {
         return helper.CreateScreenshotWithLocalImage(
                    VelkString("a.png"), VelkString("b.png")) == nullptr;
       }},
      // The one the game most often calls blind: it must not claim success.
      {"AsyncTakeScreenshot",
       [&] { return !helper.AsyncTakeScreenshot(VelkString("u")); }},
      {"IsScreenshotHotKeyHooked",
       [&] {
         helper.HookScreenshotHotKey(true);
         return !helper.IsScreenshotHotKeyHooked();
       }},
      {"GetComponentVersion", [&] { return shot->GetComponentVersion() == 0; }},
      {"SetLocation", [&] { return !shot->SetLocation(VelkString("here")); }},
      {"SetUsers", [&] { return !shot->SetUsers(users); }},
      {"AssociatePublishedFiles",
       [&] { return !shot->AssociatePublishedFiles(works); }},
      {"AsyncPublishScreenshot",
       [&] {
         return shot->AsyncPublishScreenshot(VelkString("w"),
                                             VelkString("u")) == kFailure;
       }},
  };
  for (const auto& c : kCases) EXPECT_TRUE(c.answers_neutral()) << c.operation;
  static_cast<VelkScreenshot*>(shot)->InitPath("a", "b", "c");
  shot->Release();
}

TEST(VelkScreenshotTest, GetterAnswersOneObject) {
  EXPECT_EQ(&VelkScreenshotHelper::Instance(),
            &VelkScreenshotHelper::Instance());
}

}  // namespace
}  // namespace velk
