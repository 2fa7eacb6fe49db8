/*
 * Checks the ring by what ends up in its file: each layout test writes through a ring, closes it,
 * reads the file back and compares byte ranges. The cases cover refused texts, the wrap at the end
 * of the view, blocks of lines against single lines, and reopening over old content. Two more open
 * a ring whose file cannot be had and expect it to take lines all the same.
 */
#include "sdk/common/mapped_log_ring.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>

#include "sdk/common/log_test_support.h"

namespace g3log {
namespace {

using velk::testing::ReadFile;
using velk::testing::ScopedTempDir;

constexpr size_t kSize = MappedLogRing::kSize;

class MappedLogRingTest : public ::testing::Test {
 protected:
  std::string path() const { return dir_.path() + "/velk.game.log"; }
  ScopedTempDir dir_;
};

TEST_F(MappedLogRingTest, FileIsAlwaysExactlyThreeMiB) {
  MappedLogRing ring;
  ring.Open(path());
  EXPECT_TRUE(ring.backed_by_file());
  EXPECT_TRUE(ring.WriteBytes("\nabc", 4));
  ring.Close();
  std::string content = ReadFile(path());
  ASSERT_EQ(content.size(), kSize);
  EXPECT_EQ(content.substr(0, 4), "\nabc");
  // Bytes the ring has not reached yet read as zero in a newly created file.
  EXPECT_EQ(content[4], '\0');
}

TEST_F(MappedLogRingTest, RefusesWhatCannotBeAWholeLine) {
  MappedLogRing ring;
  EXPECT_FALSE(ring.WriteBytes("x", 1));  // Nothing mapped yet.
  ring.Open(path());
  std::string huge(kSize, 'h');
  EXPECT_FALSE(ring.WriteBytes(huge.data(), kSize));
  EXPECT_FALSE(ring.WriteBytes(nullptr, 3));
  EXPECT_FALSE(ring.WriteBytes("x", 0));
  // One byte under kSize is the longest text taken; on a fresh ring it fits in place and leaves a
  // room of 1.
  EXPECT_TRUE(ring.WriteBytes(huge.data(), kSize - 1));
}

TEST_F(MappedLogRingTest, LineThatExactlyFillsTheRoomWrapsToTheStart) {
  MappedLogRing ring;
  ring.Open(path());
  std::string first(kSize - 100, 'a');
  ASSERT_TRUE(ring.WriteBytes(first.data(), first.size()));
  std::string exact(100, 'b');  // Exactly the room left.
  ASSERT_TRUE(ring.WriteBytes(exact.data(), exact.size()));
  ring.Close();
  std::string content = ReadFile(path());
  EXPECT_EQ(content.substr(0, 100), exact);
  // The 100 bytes at the end became spaces and the first 100 became 'b', so of the kSize - 100
  // letters 'a' only kSize - 200 are left between them.
  EXPECT_EQ(content.substr(100, kSize - 200), std::string(kSize - 200, 'a'));
  EXPECT_EQ(content.substr(kSize - 100), std::string(100, ' '));
}

// Lines written as one block land as they would one by one: each that does
// not fit the room left wraps on its own, an empty or overlong one is
// refused and the rest still go.
TEST_F(MappedLogRingTest, BlockOfLinesLandsAsLineByLine) {
  // The sizes force a wrap in the middle of the block: near_full leaves 150 bytes, fits leaves 50,
  // wraps needs 80 and so goes to offset 0, and after follows it at offset 80.
  const std::string near_full(kSize - 150, 'a');
  const std::string fits(100, 'b');
  const std::string wraps(80, 'c');
  const std::string after(20, 'd');
  std::string block = near_full + fits + wraps + after;
  const size_t ends[] = {near_full.size(), near_full.size() + fits.size(),
                         near_full.size() + fits.size(),  // an empty line
                         near_full.size() + fits.size() + wraps.size(),
                         block.size()};
  MappedLogRing one_by_one;
  one_by_one.Open(path());
  for (const std::string* line : {&near_full, &fits, &wraps, &after}) {
    ASSERT_TRUE(one_by_one.WriteBytes(line->data(), line->size()));
  }
  one_by_one.Close();
  const std::string expected = ReadFile(path());
  // Open keeps what a file already holds, so without this removal the second ring could match on
  // bytes left by the first.
  std::filesystem::remove(path());

  MappedLogRing blocked;
  blocked.Open(path());
  // Five ends but four lines written: the repeated end makes an empty line, which is refused
  // without stopping the rest.
  EXPECT_EQ(blocked.WriteLines(block, ends, std::size(ends)), 4u);
  blocked.Close();
  const std::string content = ReadFile(path());
  EXPECT_EQ(content, expected);
  EXPECT_EQ(content.substr(0, 80), wraps);
  EXPECT_EQ(content.substr(80, 20), after);
}

TEST_F(MappedLogRingTest, WrapOverwritesTheStartAndKeepsTheTail) {
  MappedLogRing ring;
  ring.Open(path());
  std::string line(1000, 'o');
  size_t fitted = 0;
  // kSize is 3145728, so the loop stops after 3145 lines, at offset 3145000 with 728 bytes of
  // room, too few for one more line of 1000.
  while ((fitted + 1) * line.size() < kSize) {
    ASSERT_TRUE(ring.WriteBytes(line.data(), line.size()));
    ++fitted;
  }
  std::string fresh(1000, 'n');  // More than the room left.
  ASSERT_TRUE(ring.WriteBytes(fresh.data(), fresh.size()));
  ring.Close();
  std::string content = ReadFile(path());
  ASSERT_EQ(content.size(), kSize);
  EXPECT_EQ(content.substr(0, 1000), fresh);
  EXPECT_EQ(content.substr(1000, 1000), line);
  EXPECT_EQ(content.substr(fitted * 1000),
            std::string(kSize - fitted * 1000, ' '));
}

TEST_F(MappedLogRingTest, RestartWritesFromTheStartOverOldContent) {
  {
    MappedLogRing ring;
    ring.Open(path());
    // The ring's destructor closes the file at the end of this scope, before the next ring opens
    // it.
    ring.WriteBytes("old run line", 12);
  }
  MappedLogRing ring;
  ring.Open(path());
  ring.WriteBytes("NEW", 3);
  ring.Close();
  // Three bytes are replaced and the rest of the old text stays, which shows that opening neither
  // clears the file nor resumes at the old offset.
  EXPECT_EQ(ReadFile(path()).substr(0, 12), "NEW run line");
}

TEST_F(MappedLogRingTest, HeldFileLeavesTheSecondRingInMemory) {
  MappedLogRing first;
  // The first ring has to stay open while the second one opens, since its exclusive hold is what
  // sends the second to memory.
  first.Open(path());
  MappedLogRing second;
  second.Open(path());
  EXPECT_TRUE(first.backed_by_file());
  EXPECT_FALSE(second.backed_by_file());
  EXPECT_TRUE(second.WriteBytes("memory only", 11));
  EXPECT_TRUE(first.WriteBytes("on disk", 7));
  first.Close();
  second.Close();
  EXPECT_EQ(ReadFile(path()).substr(0, 7), "on disk");
}

TEST_F(MappedLogRingTest, UnopenableFileStillTakesLines) {
  MappedLogRing ring;
  ring.Open(dir_.path() + "/missing/folder/velk.log");
  EXPECT_FALSE(ring.backed_by_file());
  EXPECT_TRUE(ring.WriteBytes("kept in memory", 14));
}

}  // namespace
}  // namespace g3log
