#include "installer/globals.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace setup {
namespace {

std::vector<std::string>* seen = nullptr;

void Observe(const char* slot, bool built) {
  seen->push_back(std::string(built ? "+" : "-") + slot);
}

TEST(GlobalsTest, BuiltAndDestroyedInOneOrder) {
  std::vector<std::string> order;
  seen = &order;
  SetGlobalsObserver(&Observe);
  ConstructGlobals();
  ConstructGlobals();  // a second call builds nothing more
  // The background's codec has loaded the blur library by now, before any
  // start-up check could run.
  ASSERT_NE(TheGlobals().background, nullptr);
  EXPECT_NE(TheGlobals().background->codec().blurEntry, 0u);
  DestroyGlobals();
  DestroyGlobals();
  SetGlobalsObserver(nullptr);
  const std::vector<std::string> slots = {
      "window_animator", "carousel_pictures", "carousel",
      "engine",          "window_texts",      "engine_texts",
      "background",      "window_records",    "engine_records"};
  std::vector<std::string> expected;
  for (const auto& s : slots) expected.push_back("+" + s);
  for (const auto& s : slots) expected.push_back("-" + s);
  EXPECT_EQ(order, expected);
  EXPECT_EQ(TheGlobals().background, nullptr);
  EXPECT_EQ(TheGlobals().engine, nullptr);
}

}  // namespace
}  // namespace setup
