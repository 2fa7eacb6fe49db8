/*
 * Drives the elements through a real WindowThread with an injected clock, and checks what the
 * paint callbacks received and what the surfaces, the composed image and the PNG then hold.
 * RecordPaint logs each call and fills the surface with the current `paint_colour`, so a pixel
 * tells which paint reached it. PumpPending is the step that delivers waiting paints, and a test
 * that needs a paint sooner calls RefreshElement. The element table outlives each test, so the
 * tests destroy the elements they leave in it. The last test covers the registry of windows and
 * their timers instead.
 */
#include "installer/kit/drawn_elements.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "installer/kit/clock.h"
#include "installer/kit/journal.h"
#include "installer/kit/picture_decoder.h"
#include "installer/kit/window_thread.h"

namespace setup::kit {
namespace {

struct Paint {
  intptr_t element, event, graphics, packed;
};
// Shared by all tests in the process, as the plain function pointer of a callback can carry no
// state of its own; SetUp empties it.
std::vector<Paint> paints;
Argb paint_colour = 0xFF336699u;

intptr_t RecordPaint(intptr_t element, intptr_t event, intptr_t graphics,
                     intptr_t packed) {
  paints.push_back({element, event, graphics, packed});
  reinterpret_cast<Graphics*>(graphics)->Clear(paint_colour);
  return 0;
}

// Erases the element together with the Graphics whose address it was handed, so it must not draw
// afterwards.
intptr_t DestroyWhilePainting(intptr_t element, intptr_t, intptr_t, intptr_t) {
  DestroyDrawnElement(static_cast<int32_t>(element));
  return 0;
}

class DrawnElementsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    paints.clear();
    Journal::Get().Redirect("");
  }
  DrawnElementCreation Creation(Rect place, bool visible = true) {
    DrawnElementCreation creation;
    creation.parent = thread_.window();
    creation.place = place;
    creation.paint = reinterpret_cast<uintptr_t>(&RecordPaint);
    creation.visible = visible;
    return creation;
  }
  // Declared before the thread, which keeps its address: members are destroyed in reverse order,
  // so the clock outlives the thread.
  Clock clock_{Clock::Mode::kInjected};
  WindowThread thread_{"elements", &clock_};
};

TEST_F(DrawnElementsTest, APaintCarriesTheSurfaceAndItsPackedSize) {
  int32_t handle = CreateDrawnElement(Creation({10, 20, 300, 70}));
  ASSERT_NE(handle, 0);
  EXPECT_TRUE(paints.empty());  // not inside the creation
  thread_.PumpPending();
  ASSERT_EQ(paints.size(), 1u);
  const DrawnElement* element = FindDrawnElement(handle);
  EXPECT_EQ(paints[0].element, handle);
  EXPECT_EQ(paints[0].event, kPaintEvent);
  EXPECT_EQ(paints[0].graphics,
            reinterpret_cast<intptr_t>(element->graphics.get()));
  EXPECT_EQ(paints[0].packed, 70 * 65536 + 300);
  // The far corner of the 300 × 70 surface: the fill reached the whole of it.
  EXPECT_EQ(element->surface->At(299, 69), paint_colour);
  thread_.PumpPending();
  EXPECT_EQ(paints.size(), 1u);  // one paint per request
  // A refresh needs no pump and no earlier request.
  EXPECT_TRUE(RefreshElement(handle));
  EXPECT_EQ(paints.size(), 2u);
  EXPECT_TRUE(SetElementState(handle, 1));
  EXPECT_EQ(element->state, 1);
  EXPECT_TRUE(PresentElement(handle));
  EXPECT_EQ(element->presented, 1);
  // From here on `element` dangles; the checks that follow go by the handle.
  EXPECT_TRUE(DestroyDrawnElement(handle));
  EXPECT_FALSE(RefreshElement(handle));
  EXPECT_FALSE(PresentElement(handle));
}

TEST_F(DrawnElementsTest, HiddenElementsAreNotPaintedUntilShown) {
  int32_t handle = CreateDrawnElement(Creation({0, 0, 4, 4}, false));
  thread_.PumpPending();
  EXPECT_FALSE(RefreshElement(handle));
  EXPECT_TRUE(paints.empty());
  EXPECT_TRUE(ShowElement(handle));
  // The earlier pump found nothing due; ShowElement made the request that this one delivers.
  thread_.PumpPending();
  EXPECT_EQ(paints.size(), 1u);
  EXPECT_TRUE(HideElement(handle));
  EXPECT_FALSE(RefreshElement(handle));
  DestroyDrawnElement(handle);
}

TEST_F(DrawnElementsTest, SidesThePackedSizeCannotHoldAreRefused) {
  // One above kMaxElementSide: 65536 needs a 17th bit and would run into the height's half of the
  // packed size.
  EXPECT_EQ(CreateDrawnElement(Creation({0, 0, 65536, 2})), 0);
  EXPECT_EQ(CreateDrawnElement(Creation({0, 0, 2, 0})), 0);
  EXPECT_EQ(CreateDrawnElement(Creation({0, 0, -3, 2})), 0);
}

TEST_F(DrawnElementsTest, AnElementMayDestroyItselfWhilePainting) {
  DrawnElementCreation creation = Creation({0, 0, 3, 3});
  creation.paint = reinterpret_cast<uintptr_t>(&DestroyWhilePainting);
  int32_t handle = CreateDrawnElement(creation);
  thread_.PumpPending();
  // Reaching this line also shows that the delivery did not touch the element after its callback
  // had erased it.
  EXPECT_EQ(FindDrawnElement(handle), nullptr);
}

TEST_F(DrawnElementsTest, TheWindowImageComposesShownElementsWithOpacity) {
  int32_t back = CreateDrawnElement(Creation({0, 0, 6, 6}));
  DrawnElementCreation half = Creation({2, 2, 2, 2});
  // Over opaque blue, an opaque red at 128 / 255 leaves red at 128 and blue at 255 - 128 = 127;
  // the checks allow 1 for rounding.
  half.opacity = 128;
  int32_t front = CreateDrawnElement(half);
  int32_t hidden = CreateDrawnElement(Creation({4, 4, 2, 2}, false));
  paint_colour = 0xFF0000FFu;
  // Each refresh paints at once, so the two elements take different colours from the one shared
  // variable. A pump would have painted both with the same one.
  RefreshElement(back);
  paint_colour = 0xFFFF0000u;
  RefreshElement(front);
  // Shown and hidden with no pump between, so the request is dropped and the element must leave no
  // trace at (5, 5), which its place covers.
  ShowElement(hidden);
  HideElement(hidden);
  auto image = ComposeWindowImage(thread_.window(), 8, 8);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->At(0, 0), 0xFF0000FFu);
  Argb mixed = image->At(3, 3);
  EXPECT_NEAR(RedOf(mixed), 128, 1);
  EXPECT_NEAR(BlueOf(mixed), 127, 1);
  EXPECT_EQ(image->At(5, 5), 0xFF0000FFu);  // the hidden one is left out
  EXPECT_EQ(image->At(7, 7), 0u);
  // SetUp does not reset the colour, so it is put back here for the tests that follow.
  paint_colour = 0xFF336699u;
  for (int32_t handle : {back, front, hidden}) DestroyDrawnElement(handle);
}

// The snapshot folder is a setting read once per process: the window is
// composed and written in a child started afresh, which makes the folder
// named after its parent's process id; the parent reads and removes it.
std::string SnapshotFolder(pid_t parent) {
  return ::testing::TempDir() + "/drawn_elements_snapshot_" +
         std::to_string(parent);
}

void WriteSnapshotAndExit() {
  std::string folder = SnapshotFolder(getppid());
  std::filesystem::create_directories(folder);
  // Set before anything in this child takes a snapshot, since a later change would not be noticed.
  setenv("SETUP_KIT_SNAPSHOT_DIR", folder.c_str(), 1);
  Clock clock(Clock::Mode::kInjected);
  WindowThread window("snapshot", &clock);
  DrawnElementCreation creation;
  creation.parent = window.window();
  creation.place = {1, 1, 2, 2};
  creation.paint = reinterpret_cast<uintptr_t>(&RecordPaint);
  paint_colour = 0xFF00FF00u;
  CreateDrawnElement(creation);
  window.PumpPending();
  // The exit code carries the result to the parent, which expects 0.
  std::exit(SnapshotWindow(window.window(), 4, 3, "window") ? 0 : 1);
}

TEST(WindowSnapshotTest, TheComposedWindowGoesToAPng) {
  // This style runs the test binary again for the child rather than going on from a fork, so
  // settings already read in the parent are not inherited.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string folder = SnapshotFolder(getpid());
  EXPECT_EXIT(WriteSnapshotAndExit(), ::testing::ExitedWithCode(0), "");
  std::ifstream in(folder + "/window.png", std::ios::binary);
  std::vector<uint8_t> png{std::istreambuf_iterator<char>(in),
                           std::istreambuf_iterator<char>()};
  // Removed before the checks, so a failing one leaves no folder behind. The bytes are already in
  // `png`, which is empty if the file could not be opened.
  std::filesystem::remove_all(folder);
  auto image = DecodePicture(png, 100);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width(), 4);
  EXPECT_EQ(image->height(), 3);
  EXPECT_EQ(image->At(0, 0), 0u);
  // The 2 × 2 element at (1, 1) covers columns and rows 1 and 2, so this is its last pixel, while
  // (0, 0) lies outside it and stays transparent.
  EXPECT_EQ(image->At(2, 2), 0xFF00FF00u);
}

TEST(WindowRegistryTest, TheFirstShownWindowAndItsTimersByHandle) {
  Clock clock(Clock::Mode::kInjected);
  WindowThread first("first", &clock), second("second", &clock);
  EXPECT_EQ(FindWindowThread(second.window()), &second);
  EXPECT_EQ(FirstVisibleWindow(), 0u);
  second.Show();
  EXPECT_EQ(FirstVisibleWindow(), second.window());
  // Shown later than `second`, yet it becomes the answer: the order in which windows were shown
  // does not decide.
  first.Show();
  EXPECT_EQ(FirstVisibleWindow(), first.window());
  EXPECT_EQ(SetWindowTimer(0, 5, 10, nullptr), 0u);
  EXPECT_EQ(SetWindowTimer(second.window(), 5, 10, nullptr), 5u);
  // Removes the one timer set with a null callback, so killing it by its number afterwards finds
  // nothing.
  EXPECT_EQ(KillTimersCalling(nullptr), 1u);
  EXPECT_FALSE(KillWindowTimer(second.window(), 5));
}

}  // namespace
}  // namespace setup::kit
