/*
 * Runs the screenshot helper and a screenshot object, both default-constructed, through their
 * interfaces and expects each checked call to give a neutral answer. The calls sit in a table of
 * named lambdas, which one loop runs in order. A second test checks that the helper's getter keeps
 * returning the same object.
 */
#include "sdk/modules/velk_sdk/screenshot/velk_screenshot.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>

#include "sdk/modules/velk_sdk/screenshot/velk_screenshot_helper.h"

namespace velk {
namespace {

TEST(VelkScreenshotTest, WithoutImplementationEveryOperationIsNeutral) {
  VelkScreenshotHelper no_implementation;
  IVelkScreenshotHelper& helper = no_implementation;
  IVelkScreenshot* shot = new VelkScreenshot();
  // Twelve bytes fit a 2 by 2 picture at three bytes a pixel (2 * 2 * 3 = 12), so the null answer
  // cannot be put down to a size that disagrees with the dimensions.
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
         // Hooks first, so that a false answer means the request had no effect and not just that
         // nobody had asked.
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
  // EXPECT lets the loop go on after a failure, and the operation's name tells which row failed.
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
