// The sandbox backend's room-notice list as the platform stand-in reads it.
#include "sandbox/platform_client/room_notices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velk::sandbox {
namespace {

// Each case runs the parser once and checks the result, the output vector and the error together.
TEST(RoomNoticeListTest, ReadsHexBodiesOrRefusesTheWholeList) {
  struct Case {
    const char* name;
    // A std::string, so a case can build its text, such as the 64 opening brackets that exceed the
    // parser's limit of 16. Bodies holding a NUL byte are given with an explicit length, or they
    // would end at the NUL.
    std::string text;
    bool ok;
    std::vector<std::string> bodies;
  } const kCases[] = {
      {"empty list", "[]", true, {}},
      {"two bodies",
       R"(["0a02", "2200ff"])",
       true,
       {std::string("\x0a\x02", 2), std::string("\x22\x00\xff", 3)}},
      {"upper case", R"(["0A"])", true, {"\x0a"}},
      {"odd length", R"(["0a0"])", false, {}},
      {"no hex", R"(["zz"])", false, {}},
      {"a number", R"([12])", false, {}},
      {"no list", R"({"a": 1})", false, {}},
      {"cut", R"(["0a")", false, {}},
      {"empty text", "", false, {}},
      {"nested past the limit", std::string(64, '['), false, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The entry already present shows both that success appends and that a refusal leaves the
    // vector alone.
    std::vector<std::string> bodies = {"kept"};
    std::string error;
    EXPECT_EQ(ParseRoomNoticeList(c.text, &bodies, &error), c.ok);
    std::vector<std::string> expected = {"kept"};
    expected.insert(expected.end(), c.bodies.begin(), c.bodies.end());
    EXPECT_EQ(bodies, expected);
    EXPECT_EQ(error.empty(), c.ok);
  }
}

}  // namespace
}  // namespace velk::sandbox
