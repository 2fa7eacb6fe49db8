#include "platform/virtual_display.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace velk::platform {
namespace {

// The server's socket, by which clients reach display ":N".
std::string SocketOf(const std::string& name) {
  return "/tmp/.X11-unix/X" + name.substr(1);
}

// Which file the socket is (its inode and change time), empty when there is
// none: a server that another test starts as soon as this one's number is
// free makes a socket of the same name, but not the same file.
std::string SocketFile(const std::string& name) {
  struct stat info {};
  if (stat(SocketOf(name).c_str(), &info) != 0) return {};
  return std::to_string(info.st_ino) + "@" +
         std::to_string(info.st_ctim.tv_sec) + "." +
         std::to_string(info.st_ctim.tv_nsec);
}

TEST(VirtualDisplayTest, TwoServersGetDisplaysOfTheirOwnAndStop) {
  if (VirtualDisplay::FindXvfb().empty()) GTEST_SKIP() << "no Xvfb";
  VirtualDisplay first, second;
  std::string error;
  ASSERT_TRUE(first.Start(&error)) << error;
  ASSERT_TRUE(second.Start(&error, 640, 480)) << error;
  EXPECT_NE(first.name(), second.name());
  ASSERT_EQ(first.name()[0], ':');
  EXPECT_FALSE(SocketFile(first.name()).empty());
  const std::string name = second.name();
  const std::string socket = SocketFile(name);
  ASSERT_FALSE(socket.empty());
  second.Stop();
  second.Stop();
  EXPECT_TRUE(second.name().empty());
  EXPECT_NE(SocketFile(name), socket);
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
