#include "platform/virtual_display.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace velk::platform {
namespace {

// The server's socket, by which clients reach display ":N".
std::string SocketOf(const std::string& name) {
  return "/tmp/.X11-unix/X" + name.substr(1);
}

TEST(VirtualDisplayTest, TwoServersGetDisplaysOfTheirOwnAndStop) {
  if (VirtualDisplay::FindXvfb().empty()) GTEST_SKIP() << "no Xvfb";
  VirtualDisplay first, second;
  std::string error;
  ASSERT_TRUE(first.Start(&error)) << error;
  ASSERT_TRUE(second.Start(&error, 640, 480)) << error;
  EXPECT_NE(first.name(), second.name());
  ASSERT_EQ(first.name()[0], ':');
  EXPECT_EQ(access(SocketOf(first.name()).c_str(), F_OK), 0);
  const std::string name = second.name();
  second.Stop();
  second.Stop();
  EXPECT_TRUE(second.name().empty());
  EXPECT_NE(access(SocketOf(name).c_str(), F_OK), 0);
}

TEST(VirtualDisplayTest, MissingServerIsAnError) {
  VirtualDisplay display;
  std::string error;
  EXPECT_FALSE(display.Start(&error, 640, 480, "/nonexistent/Xvfb"));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(display.name().empty());
}

}  // namespace
}  // namespace velk::platform
