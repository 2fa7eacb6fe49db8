/*
 * Checks the byte layout, the search and the append rules of named blocks against real files in a
 * temporary folder. Several tests append blocks through WriteNamedDataBlock and read them back
 * through ReadNamedDataBlock; the layout and broken-block tests build bytes by hand from tags and
 * Rc4Crypt output, so a mistake shared by writer and reader would still show. Payload vectors
 * often start out as "stale" to show that a failed read empties them. The later tests cover
 * refused and half-finished writes and a file of 400 MiB.
 */
#include "installer_helper/named_data_block.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>

#include "installer_helper/default_key.h"
#include "installer_helper/rc4.h"
#include "installer_helper/test_files.h"
#include "platform/exclusive_file.h"

namespace quarvel {
namespace {

using testing::Bytes;
using testing::ReadAll;
using testing::TempFolder;

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The name is enciphered in a run of its own, with the key stream started afresh, so both tags
// carry the same bytes for it. RC4 keeps lengths, so the block for "Res" and "data" is 2 + 3 + 8 +
// 4 + 2 + 3 + 7 = 29 bytes.
TEST(NamedDataBlockTest, BlockIsLaidOutToTheByte) {
  std::vector<uint8_t> name = Rc4Crypt(Bytes("Res"), "k");
  std::vector<uint8_t> expected =
      Cat({Bytes("||"), name, Bytes("_Start||"), Rc4Crypt(Bytes("data"), "k"),
           Bytes("||"), name, Bytes("_Over||")});
  EXPECT_EQ(EncodeNamedDataBlock("Res", Bytes("data"), "k"), expected);

  TempFolder dir;
  std::string file = dir.Write("setup.exe", "IMAGE");
  ASSERT_TRUE(WriteNamedDataBlock(file, "Res", Bytes("data"), "k"));
  EXPECT_EQ(ReadAll(file), Cat({Bytes("IMAGE"), expected}));
}

TEST(NamedDataBlockTest, EmptyKeyTextMeansTheDefaultKey) {
  // A changed default would leave blocks already sealed under an empty key text unreadable, so the
  // text itself is pinned here.
  EXPECT_EQ(std::string(kDefaultKeyText), "7#%519??63.270");
  TempFolder dir;
  std::string file = dir.Write("setup.exe", "IMAGE");
  ASSERT_TRUE(WriteNamedDataBlock(file, "Key", Bytes("secret"), ""));

  struct Case {
    std::string_view key;
    bool found;
  } kCases[] = {{"", true}, {kDefaultKeyText, true}, {"other", false}};
  for (const Case& c : kCases) {
    std::vector<uint8_t> payload = Bytes("stale");
    EXPECT_EQ(ReadNamedDataBlock(file, "Key", &payload, c.key), c.found)
        << c.key;
    EXPECT_EQ(payload, c.found ? Bytes("secret") : std::vector<uint8_t>{});
  }
}

// The tags hold the enciphered name, so a search under "two" does not match the earlier "Res"
// block under "one" and goes on to its own.
TEST(NamedDataBlockTest, KeysAndNamesKeepBlocksApart) {
  TempFolder dir;
  std::string file = dir.Write("setup.exe", "IMAGE");
  ASSERT_TRUE(WriteNamedDataBlock(file, "Res", Bytes("under one"), "one"));
  ASSERT_TRUE(WriteNamedDataBlock(file, "Res", Bytes("under two"), "two"));
  ASSERT_TRUE(WriteNamedDataBlock(file, "BiD", Bytes("library"), "one"));
  std::vector<uint8_t> payload;
  ASSERT_TRUE(ReadNamedDataBlock(file, "Res", &payload, "one"));
  EXPECT_EQ(payload, Bytes("under one"));
  ASSERT_TRUE(ReadNamedDataBlock(file, "Res", &payload, "two"));
  EXPECT_EQ(payload, Bytes("under two"));
  ASSERT_TRUE(ReadNamedDataBlock(file, "BiD", &payload, "one"));
  EXPECT_EQ(payload, Bytes("library"));
  EXPECT_FALSE(ReadNamedDataBlock(file, "Md5", &payload, "one"));
}

// Writing appends and does not replace, and the search stops at the first match, so a second "Res"
// under the same key stays in the file unread.
TEST(NamedDataBlockTest, EarlierBlockOfTheSameNameWins) {
  TempFolder dir;
  std::string file = dir.Write("setup.exe", "IMAGE");
  ASSERT_TRUE(WriteNamedDataBlock(file, "Res", Bytes("first"), "k"));
  ASSERT_TRUE(WriteNamedDataBlock(file, "Res", Bytes("newer"), "k"));
  std::vector<uint8_t> payload;
  ASSERT_TRUE(ReadNamedDataBlock(file, "Res", &payload, "k"));
  EXPECT_EQ(payload, Bytes("first"));
}

TEST(NamedDataBlockTest, BrokenBlocksReadAsAbsentOrCutShort) {
  std::vector<uint8_t> name = Rc4Crypt(Bytes("Res"), "k");
  std::vector<uint8_t> opening = Cat({Bytes("||"), name, Bytes("_Start||")});
  std::vector<uint8_t> closing = Cat({Bytes("||"), name, Bytes("_Over||")});
  // A payload whose enciphered form is "ab", the closing tag, then more.
  std::vector<uint8_t> tail = Bytes("more");
  // RC4 is its own inverse: enciphering this again gives back "ab", the closing tag and "more".
  // The reader stops at that inner tag and keeps two enciphered bytes, which decipher to the first
  // two bytes here, since the key stream depends on position alone.
  std::vector<uint8_t> plain_with_tag =
      Rc4Crypt(Cat({Bytes("ab"), closing, tail}), "k");

  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    bool found;
    std::vector<uint8_t> payload;
  } kCases[] = {
      {"opening tag without closing tag",
       Cat({Bytes("MZ"), opening, Rc4Crypt(Bytes("data"), "k")}),
       false,
       {}},
      {"closing tag before the opening tag",
       Cat({closing, Bytes("MZ"), opening, Bytes("x")}),
       false,
       {}},
      {"nothing between the tags",
       Cat({Bytes("MZ"), opening, closing}),
       false,
       {}},
      {"enciphered payload holding the closing tag",
       Cat({opening, Rc4Crypt(plain_with_tag, "k"), closing}),
       true,
       {plain_with_tag[0], plain_with_tag[1]}},
      {"empty file", {}, false, {}},
      {"file ending in the opening tag",
       Cat({Bytes("MZ"), opening}),
       false,
       {}},
      {"block at the very start",
       Cat({opening, Rc4Crypt(Bytes("z"), "k"), closing}), true, Bytes("z")},
  };
  TempFolder dir;
  for (const Case& c : kCases) {
    std::string file = dir.Write("case.bin", c.file);
    std::vector<uint8_t> payload = Bytes("stale");
    EXPECT_EQ(ReadNamedDataBlock(file, "Res", &payload, "k"), c.found)
        << c.what;
    EXPECT_EQ(payload, c.payload) << c.what;
  }
}

TEST(NamedDataBlockTest, UnreadableFileReadsAsEmpty) {
  TempFolder dir;
  std::vector<uint8_t> payload = Bytes("stale");
  // A missing path and a path that is a folder both give a plain false.
  EXPECT_FALSE(ReadNamedDataBlock(dir.Path("missing"), "Res", &payload, ""));
  EXPECT_TRUE(payload.empty());
  EXPECT_FALSE(ReadNamedDataBlock(dir.path(), "Res", &payload, ""));
}

TEST(NamedDataBlockTest, RefusedWritesLeaveEverythingAsItWas) {
  TempFolder dir;
  std::string file = dir.Write("setup.exe", "IMAGE");
  EXPECT_FALSE(WriteNamedDataBlock(file, "Res", {}, "k"));
  EXPECT_EQ(ReadAll(file), Bytes("IMAGE"));

  EXPECT_FALSE(
      WriteNamedDataBlock(dir.Path("missing.exe"), "Res", Bytes("data"), "k"));
  EXPECT_FALSE(std::filesystem::exists(dir.Path("missing.exe")));

  // Another writer holds the file: this one is refused, the file kept.
  auto holder = velk::platform::ExclusiveFile::OpenExisting(file);
  // `holder` lives to the end of the test, so the file is still held during the write below.
  ASSERT_TRUE(holder.has_value());
  EXPECT_FALSE(WriteNamedDataBlock(file, "Res", Bytes("data"), "k"));
  EXPECT_EQ(ReadAll(file), Bytes("IMAGE"));
}

// A file-size limit makes the first write short and the next one fail,
// the way a full disk would.
TEST(NamedDataBlockTest, FailedWriteIsUndoneAndNeverDeletesTheFile) {
  TempFolder dir;
  std::string file = dir.Write("setup.exe", "IMAGE");
  struct rlimit old_limit {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // Going over the limit raises SIGXFSZ, whose default action ends the process; ignored, it lets
  // the write return an error instead.
  sighandler_t old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = old_limit;
  // Five bytes of IMAGE plus ten: the block needs 2 + 3 + 8 + 100 + 2 + 3 + 7 = 125, so it is cut
  // inside its opening tag. The hard limit is left alone, so the soft one can be raised again.
  limit.rlim_cur = 5 + 10;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  bool written =
      WriteNamedDataBlock(file, "Res", std::vector<uint8_t>(100, 'x'), "k");
  // The limit and the handler are put back before the first expectation, as a failed assertion
  // leaves the test at once and would carry them into later tests.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(written);
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(ReadAll(file), Bytes("IMAGE"));
}

// Several hundred megabytes, most of it a hole, with blocks near its start,
// in its middle and at its end.
TEST(NamedDataBlockTest, BlocksAreFoundAnywhereInALargeFile) {
  constexpr uint64_t kSize = 400ull << 20;
  TempFolder dir;
  std::string file = dir.Write("large.exe", "MZ");
  ASSERT_TRUE(WriteNamedDataBlock(file, "Key", Bytes("near the start"), ""));
  // Growing the file fills it with zero bytes, so the next append starts at exactly 200 MiB and
  // the one after it at 400 MiB.
  std::filesystem::resize_file(file, kSize / 2);
  ASSERT_TRUE(WriteNamedDataBlock(file, "Res", Bytes("in the middle"), "k"));
  std::filesystem::resize_file(file, kSize);
  ASSERT_TRUE(WriteNamedDataBlock(file, "BiD", Bytes("at the end"), "k"));
  ASSERT_GE(std::filesystem::file_size(file), kSize);

  struct Case {
    const char* name;
    const char* key;
    const char* payload;
  } kCases[] = {{"Key", "", "near the start"},
                {"Res", "k", "in the middle"},
                {"BiD", "k", "at the end"}};
  for (const Case& c : kCases) {
    std::vector<uint8_t> payload;
    ASSERT_TRUE(ReadNamedDataBlock(file, c.name, &payload, c.key)) << c.name;
    EXPECT_EQ(payload, Bytes(c.payload));
  }
}

}  // namespace
}  // namespace quarvel
