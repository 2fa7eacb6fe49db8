/*
 * Checks the line ending that the debug channel adds, by pointing standard error at a pipe while
 * the texts are written and comparing what comes out.
 */
#include "platform/debug_output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace velk::platform {
namespace {

// What `write` puts on standard error, read back through a pipe.
std::string Captured(const std::function<void()>& write) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  const int saved = dup(STDERR_FILENO);
  dup2(fds[1], STDERR_FILENO);
  write();
  dup2(saved, STDERR_FILENO);
  close(saved);
  // The dup2 above already replaced the other write end, so closing this one lets the read loop
  // meet end of file instead of blocking. Reading starts only after `write` returns, so the output
  // has to fit the pipe's buffer.
  close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof(buf))) > 0;) out.append(buf, n);
  close(fds[0]);
  return out;
}

TEST(DebugOutputTest, EveryTextEndsItsLine) {
  const struct {
    std::vector<std::string> texts;
    std::string shown;
  } kCases[] = {
      {{"[A]first", "[A]second"}, "[A]first\n[A]second\n"},
      {{"ends\n", "x"}, "ends\nx\n"},
      {{"", "y"}, "y\n"},
      {{"two\nlines"}, "two\nlines\n"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Captured([&] {
                for (const std::string& text : c.texts) OutputDebugText(text);
              }),
              c.shown);
  }
}

TEST(DebugOutputTest, WideTextEndsItsLine) {
  EXPECT_EQ(Captured([] { OutputDebugText16(u"caf\u00e9"); }), "caf\xc3\xa9\n");
}

}  // namespace
}  // namespace velk::platform
