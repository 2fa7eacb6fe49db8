// Runs velk_log_writer as its own process and reads the two files it leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "sdk/common/log_test_support.h"
#include "sdk/common/text_file_sink.h"

namespace velk {
namespace {

// Hands the child a folder and a line count, reads the text file's path from the first line it
// prints, and opens both files only once pclose has seen it exit. One loop then checks the text
// file and the ring against the same pattern, following each thread's line numbers from 0.
TEST(LogWriterTest, FourThreadsLeaveBothFilesWhole) {
  const char* bin = std::getenv("VELK_TEST_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  testing::ScopedTempDir dir;
  constexpr int kLines = 2000;
  std::string command = std::string(bin) + "/velk_log_writer '" + dir.path() +
                        "' " + std::to_string(kLines);
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char path[4096] = {};
  ASSERT_NE(std::fgets(path, sizeof(path), pipe), nullptr);
  ASSERT_EQ(pclose(pipe), 0);
  std::string text_path(path);
  text_path.pop_back();  // The line break.
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(text_path.rfind(dir.path() + "/velk.velk_log_writer.", 0), 0u);

  std::string ring =
      testing::ReadFile(dir.path() + "/velk.velk_log_writer.log");
  EXPECT_EQ(ring.size(), 0x300000u);
  std::string text = testing::ReadFile(text_path);
  EXPECT_EQ(text.rfind("\xEF\xBB\xBFlog created at: ", 0), 0u);
  EXPECT_TRUE(
      std::regex_search(text, std::regex(R"(\nlog shutdown at: [^\n]+$)")));

  static const std::regex kLine(
      R"(\[[0-9_.-]{26}\]\[(\d+)\]\[(TRACE|ERROR)\]\[log_writer_main\.cc\(\d+\)\]\t\[LogWriter\]Run, thread (\d) line (\d+))");
  // The ring takes every line; the text file the process's budget of them,
  // the first ones in the order they came.
  const int text_lines =
      std::min<int>(4 * kLines, static_cast<int>(g3::kTextLinesPerWindow));
  for (const std::string* content : {&text, &ring}) {
    std::map<std::string, int> next_line;  // Per thread, in order.
    std::map<std::string, std::string> tid_of;
    // The ring keeps its full size however little was logged, so its text ends at the first zero
    // byte; without one, substr takes everything.
    std::istringstream lines(content->substr(0, content->find('\0')));
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
      // Header, footer and budget notes lack this tag.
      if (line.find("[LogWriter]") == std::string::npos) continue;
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, kLine)) << line;
      std::string thread = m[3];
      // A new thread's entry starts at 0, so a lost, repeated or swapped line shows here.
      EXPECT_EQ(std::stoi(m[4]), next_line[thread]) << line;
      EXPECT_EQ(m[2], std::stoi(m[4]) % 2 == 0 ? "TRACE" : "ERROR");
      // Continuing from the number read reports one gap once, not on every later line.
      next_line[thread] = std::stoi(m[4]) + 1;
      if (tid_of.count(thread) == 0) tid_of[thread] = m[1];
      EXPECT_EQ(tid_of[thread], m[1]);
      ++count;
    }
    // Catches lines missing from a thread's end, which the order check cannot see: the ring must
    // hold 8000.
    EXPECT_EQ(count, content == &text ? text_lines : 4 * kLines);
  }
}

}  // namespace
}  // namespace velk
