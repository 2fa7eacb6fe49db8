/*
 * Runs the text log sink against real files, from the two helpers that build its path to the
 * header, lines and footer on disk. The sinks whose files are read in full live in an inner block,
 * because the footer is written and the file closed in the destructor. Most sinks are made without
 * a time stamp, so a test can name the file beforehand. The failure cases block a path with a
 * plain file, a folder or a link and follow the sink to its fallback. Working folder and
 * environment belong to the whole process, so the tests that change them put them back at the end.
 */
#include "sdk/common/text_file_sink.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "sdk/common/log_test_support.h"

namespace g3 {
namespace {

using velk::testing::ReadFile;
using velk::testing::ScopedTempDir;
using velk::testing::WriteFile;

TEST(JoinLogPathTest, OneForwardSlashBeforeTheName) {
  struct Case {
    const char* folder;
    const char* joined;
  } kCases[] = {
      {"C:\\game\\log\\", "C:/game/log/velk.log"},
      {"/opt/game/log/", "/opt/game/log/velk.log"},
      {"/opt/game/log", "/opt/game/log/velk.log"},
      {"/opt/game/log/ / ", "/opt/game/log/velk.log"},
      {"", "velk.log"},
  };
  // Trimming takes slashes and blanks in any mix: "/opt/game/log/ / " loses four characters before
  // the one "/" is added. An empty folder gets no "/", which would otherwise turn the relative
  // name into one at the root.
  for (const Case& c : kCases) {
    EXPECT_EQ(JoinLogPath(c.folder, "velk.log"), c.joined) << c.folder;
  }
}

TEST(LogFileNameTest, PartsJoinedByPoints) {
  EXPECT_EQ(LogFileName("velk", "game", false), "velk.game.log");
  EXPECT_EQ(LogFileName("velk", "", false), "velk.log");
  // The stamp is the current time, so only its shape can be checked: 8 digits of date, 6 of time
  // and 6 of microseconds. regex_match has to cover the whole name, so stray text at either end
  // fails too.
  std::string stamped = LogFileName("velk", "game", true);
  EXPECT_TRUE(std::regex_match(
      stamped, std::regex(R"(velk\.game\.\d{8}-\d{6}-\d{6}\.log)")))
      << stamped;
}

TEST(TextFileSinkTest, HeaderFirstFooterLast) {
  ScopedTempDir dir;
  std::string path;
  {
    TextFileSink sink("velk", dir.path(), "game", false);
    ASSERT_TRUE(sink.is_open());
    path = sink.GetFileName();
    EXPECT_EQ(path, dir.path() + "/velk.game.log");
    // The line brings its own leading newline, since neither the header nor the sink ends a line
    // with one.
    sink.WriteLine("\n[t][1][ERROR][a.cc(1)]\tm");
    // Flushed after every line: readable while the sink is open.
    EXPECT_NE(ReadFile(path).find("\tm"), std::string::npos);
  }
  std::string text = ReadFile(path);
  // rfind from position 0 can match only at the very start, so nothing may come before the byte
  // order mark.
  EXPECT_EQ(text.rfind("\xEF\xBB\xBFlog created at: ", 0), 0u);
  size_t format = text.find(
      "\nLOG format: [YYYY-MM-DD_hh:mm:ss.xxxxxxx][tid][LEVEL][FILE(LINE)]"
      "FUNCTION\tmessage\n[t]");
  EXPECT_NE(format, std::string::npos);
  // The footer must follow the last line directly and end the text.
  EXPECT_TRUE(std::regex_search(
      text,
      std::regex(
          R"(\tm\nlog shutdown at: \d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.\d{6}$)")));
}

// A file that reaches the cap closes with its footer and the lines go on in
// a new file with its own header; one run keeps the current file and the one
// before it, so a flood of lines cannot fill the disk.
TEST(TextFileSinkTest, FullFileRollsOverAndTheRunKeepsTwo) {
  // The two namings roll over differently: a stamped sink simply takes a new name, while a fixed
  // name first has its full file renamed to ".old". Both must end with two files.
  for (bool stamped : {true, false}) {
    SCOPED_TRACE(stamped ? "stamped" : "fixed name");
    ScopedTempDir dir;
    constexpr uint64_t kCap = 2000;
    std::string last;
    std::string path;
    {
      TextFileSink sink("velk", dir.path(), "game", stamped);
      ASSERT_TRUE(sink.is_open());
      sink.set_max_file_bytes_for_testing(kCap);
      // The 200 lines come to 6290 bytes, more than three files of 2000 can hold, so there are at
      // least three rollovers and the removal of older files runs as well.
      for (int i = 0; i < 200; ++i) {
        last = "\n[t][1][ERROR][a.cc(1)]\tline " + std::to_string(i);
        sink.WriteLine(last);
        if (stamped) usleep(20);  // every new file gets a new stamp
      }
      // Read only after the loop, as each rollover with a new name changes the path.
      path = sink.GetFileName();
    }
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      files.push_back(entry.path());
    }
    ASSERT_EQ(files.size(), 2u);
    for (const auto& file : files) {
      std::string text = ReadFile(file.string());
      EXPECT_EQ(text.rfind("\xEF\xBB\xBFlog created at: ", 0), 0u) << file;
      EXPECT_NE(text.find("\nlog shutdown at: "), std::string::npos) << file;
      // The cap is checked for lines only, so the footer may pass it: 18 bytes of text and a
      // 26-byte time make 44, within the 64 allowed.
      EXPECT_LE(text.size(), kCap + 64) << file;
    }
    EXPECT_NE(ReadFile(path).find(last + "\nlog shutdown at: "),
              std::string::npos);
  }
}

// A full file that cannot step aside (a folder holds its ".old" name) keeps
// its lines: the run goes on in a file of another name.
TEST(TextFileSinkTest, FullFileThatCannotStepAsideKeepsItsLines) {
  ScopedTempDir dir;
  // Renaming a file onto an existing folder fails, which forces the branch that leaves the full
  // file under its own name.
  std::filesystem::create_directories(dir.path() + "/velk.game.log.old/in");
  {
    TextFileSink sink("velk", dir.path(), "game", false);
    ASSERT_TRUE(sink.is_open());
    sink.set_max_file_bytes_for_testing(2000);
    // The count matters: with a header of 127 bytes, 60 lines fit the first file and the other 40
    // fit the second. A second rollover would remove the first file, which is by then the previous
    // one, and the checks below would find nothing.
    for (int i = 0; i < 100; ++i) {
      sink.WriteLine("\n[t][1][ERROR][a.cc(1)]\tline " + std::to_string(i));
    }
    EXPECT_NE(sink.GetFileName(), dir.path() + "/velk.game.log");
  }
  const std::string first = ReadFile(dir.path() + "/velk.game.log");
  EXPECT_NE(first.find("\tline 0\n"), std::string::npos);
  EXPECT_NE(first.find("\nlog shutdown at: "), std::string::npos);
}

TEST(TextFileSinkTest, ExistingFileIsTruncated) {
  ScopedTempDir dir;
  // Far longer than the header and footer of an empty log, so without truncation a tail of "z"
  // would remain.
  WriteFile(dir.path() + "/velk.game.log", std::string(10000, 'z'));
  { TextFileSink sink("velk", dir.path(), "game", false); }
  EXPECT_EQ(ReadFile(dir.path() + "/velk.game.log").find('z'),
            std::string::npos);
}

TEST(TextFileSinkTest, FileIsTheUsersAlone) {
  ScopedTempDir dir;
  const std::string old_path = dir.path() + "/velk.game.log";
  WriteFile(old_path, "an older run's lines");
  // The file exists already and is readable by others, so a mode applied only on creation would
  // not pass.
  chmod(old_path.c_str(), 0644);
  { TextFileSink sink("velk", dir.path(), "game", false); }
  struct stat st {};
  ASSERT_EQ(stat(old_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(TextFileSinkTest, LinkAtTheFileIsNeverWrittenThrough) {
  ScopedTempDir dir;
  const std::string logs = dir.path() + "/logs";
  ASSERT_TRUE(std::filesystem::create_directory(logs));
  const std::string target = dir.path() + "/other_file";
  WriteFile(target, "another file's bytes");
  std::filesystem::create_symlink(target, logs + "/velk.game.log");
  std::string cwd = std::filesystem::current_path().string();
  // The sink is expected to refuse the link and fall back to the current folder, so that folder is
  // moved into the temporary one first.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  {
    TextFileSink sink("velk", logs, "game", false);
    EXPECT_EQ(sink.GetFileName(), "./velk.game.log");
    sink.WriteLine("a line");
  }
  EXPECT_EQ(ReadFile(target), "another file's bytes");
  ASSERT_EQ(chdir(cwd.c_str()), 0);
}

TEST(TextFileSinkTest, FallsBackToTheCurrentFolder) {
  ScopedTempDir dir;
  std::string blocked = dir.path() + "/not_a_folder";
  // A plain file in the folder's place makes the open fail for every user, while permission bits
  // would not stop root.
  WriteFile(blocked, "a file where the folder should be");
  std::string cwd = std::filesystem::current_path().string();
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  {
    TextFileSink sink("velk", blocked, "game", false);
    EXPECT_TRUE(sink.is_open());
    EXPECT_EQ(sink.GetFileName(), "./velk.game.log");
  }
  EXPECT_TRUE(std::filesystem::exists(dir.path() + "/velk.game.log"));
  ASSERT_EQ(chdir(cwd.c_str()), 0);
}

// A library installed where its user cannot write logs where a Linux
// program keeps its state, the folders made on the first run; a writable log
// folder beside the library stays the one.
TEST(TextFileSinkTest, ReadOnlyInstallLogsBelowTheUsersStateFolder) {
  ScopedTempDir dir;
  const std::string beside_ok = dir.path() + "/lib/log/";
  std::filesystem::create_directories(beside_ok);
  WriteFile(dir.path() + "/ro_lib", "a file where the library folder is");
  const std::string beside_blocked = dir.path() + "/ro_lib/log/";
  const char* old_state = std::getenv("XDG_STATE_HOME");
  // Copied before setenv, which may invalidate the pointer getenv returned; afterwards old_state
  // is only compared with null.
  const std::string kept = old_state != nullptr ? old_state : "";
  const std::string state = dir.path() + "/state";
  setenv("XDG_STATE_HOME", state.c_str(), 1);
  EXPECT_EQ(DefaultLogFolder(beside_ok), beside_ok);
  // A usable folder beside the library must be answered before anything is created below the state
  // folder.
  EXPECT_FALSE(std::filesystem::exists(state));
  const std::string folder = DefaultLogFolder(beside_blocked);
  EXPECT_EQ(folder, state + "/velk/log/");
  {
    TextFileSink sink("velk", folder, "game", false);
    EXPECT_TRUE(sink.is_open());
  }
  EXPECT_TRUE(std::filesystem::exists(state + "/velk/log/velk.game.log"));
  if (old_state != nullptr) {
    setenv("XDG_STATE_HOME", kept.c_str(), 1);
  } else {
    unsetenv("XDG_STATE_HOME");
  }
}

TEST(TextFileSinkTest, StaysClosedWhenNoFolderTakesIt) {
  ScopedTempDir dir;
  std::string blocked = dir.path() + "/not_a_folder";
  WriteFile(blocked, "x");
  std::string cwd = std::filesystem::current_path().string();
  ASSERT_EQ(chdir(blocked.substr(0, blocked.rfind('/')).c_str()), 0);
  // An identifier with a folder in it that does not exist here either.
  TextFileSink sink("velk", blocked, "no/such", false);
  // Only the first part is checked for illegal characters, so the "/" reaches the file name. The
  // fallback "./velk.no/such.log" then needs a folder "velk.no" that is not there, and both opens
  // fail.
  EXPECT_FALSE(sink.is_open());
  sink.WriteLine("dropped");  // No crash.
  ASSERT_EQ(chdir(cwd.c_str()), 0);
}

TEST(TextFileSinkTest, IllegalFirstPartLeavesTheSinkClosed) {
  ScopedTempDir dir;
  // "*" is not among the characters stripped from the prefix, so the check refuses it and the
  // constructor returns before opening anything.
  TextFileSink sink("ve*lk", dir.path(), "game", false);
  EXPECT_FALSE(sink.is_open());
  TextFileSink spaced("ve lk", dir.path(), "game", false);  // Blanks removed.
  EXPECT_TRUE(spaced.is_open());
  EXPECT_EQ(spaced.GetFileName(), dir.path() + "/velk.game.log");
}

}  // namespace
}  // namespace g3
