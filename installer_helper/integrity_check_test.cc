/*
 * Builds small installers from optional blocks and runs the integrity check on them, comparing
 * result codes and the caller's output vectors. MakeInstaller appends the blocks in the fixed
 * order Key, Res, Md5, BiD, and the damage tests count bytes back from the end of the file on that
 * basis. Both variants of the check run on the same files, since they map the same outcome to
 * different codes. Output vectors are filled with marker text beforehand, so a test can tell an
 * untouched vector from an emptied one.
 */
#include "installer_helper/integrity_check.h"

#include <gtest/gtest.h>

#include "installer_helper/md5_text.h"
#include "installer_helper/named_data_block.h"
#include "installer_helper/test_files.h"

namespace quarvel {
namespace {

using testing::Bytes;
using testing::TempFolder;

// Plays two parts: it is the payload of the Key block and the key under which the other three
// blocks are written.
constexpr char kKey[] = "installer key";

// A field without a value leaves its block out. An empty string is not the same:
// WriteNamedDataBlock refuses an empty payload, so the helper would report a failure.
struct Blocks {
  std::optional<std::string> key;  // written under the default key
  std::optional<std::string> res;
  // "<real>" stands for Md5Text(res), "<both>" for that and Md5Text(bid).
  std::optional<std::string> md5;
  std::optional<std::string> bid;
};

std::string MakeInstaller(TempFolder& dir, const Blocks& b) {
  std::string file = dir.Write("setup.exe", "MZ image bytes");
  // ASSERT_TRUE needs a function returning void, which this lambda is. A failed write ends only
  // the lambda; MakeInstaller goes on with the next block.
  auto put = [&](const char* name, const std::string& payload,
                 std::string_view key) {
    ASSERT_TRUE(WriteNamedDataBlock(file, name, Bytes(payload), key)) << name;
  };
  // A missing Res counts as empty input for the markers below, just as the check digests an absent
  // block as no bytes.
  std::string res = b.res.value_or("");
  if (b.key) put("Key", *b.key, "");
  if (b.res) put("Res", res, kKey);
  if (b.md5) {
    std::string md5 = *b.md5;
    if (md5 == "<real>") md5 = Md5Text(Bytes(res));
    if (md5 == "<both>")
      md5 = Md5Text(Bytes(res)) + Md5Text(Bytes(b.bid.value_or("")));
    put("Md5", md5, kKey);
  }
  // BiD goes last, so cutting the end of the file damages it first; without a BiD, the Md5 block
  // is the last one.
  if (b.bid) put("BiD", *b.bid, kKey);
  return file;
}

TEST(IntegrityCheckTest, ResultsFollowTheBlocks) {
  std::string res = "[Setup]\r\nTitle=Patch";
  std::string real = Md5Text(Bytes(res));
  std::string lower = real;
  // Md5Text gives upper case and the check compares bytes, so the same digest in lower case has to
  // fail.
  for (char& c : lower) c = static_cast<char>(std::tolower(c));
  // The cases of 14 and 15 bytes sit on either side of the shortest accepted Md5 payload. 14 bytes
  // count as missing; 15 get past the length test and then differ from the 32-character text,
  // which is a mismatch.
  struct Case {
    const char* what;
    Blocks blocks;
    int32_t result;
    int32_t trx_result;
  } kCases[] = {
      {"no blocks", {}, kCheckNoKey, kCheckPassed},
      {"key without md5",
       {kKey, res, {}, "lib"},
       kCheckMd5Missing,
       kCheckTrxFailed},
      {"md5 of 14 bytes",
       {kKey, res, real.substr(0, 14), "lib"},
       kCheckMd5Missing,
       kCheckTrxFailed},
      {"md5 of 15 bytes",
       {kKey, res, real.substr(0, 15), "lib"},
       kCheckMd5Mismatch,
       kCheckTrxFailed},
      {"md5 in lower case",
       {kKey, res, lower, "lib"},
       kCheckMd5Mismatch,
       kCheckTrxFailed},
      {"md5 of nothing for a real res",
       {kKey, res, "D41D8CD98F00B204E9800998ECF8427E", "lib"},
       kCheckMd5Mismatch,
       kCheckTrxFailed},
      {"all present", {kKey, res, "<real>", "lib"}, kCheckPassed, kCheckPassed},
  };
  for (const Case& c : kCases) {
    TempFolder dir;
    std::string file = MakeInstaller(dir, c.blocks);
    std::vector<uint8_t> out_res = Bytes("caller res");
    std::vector<uint8_t> out_bid = Bytes("caller bid");
    EXPECT_EQ(CheckNamedFileBlocks(file, &out_res, &out_bid), c.result)
        << c.what;
    // A failed check must leave both vectors alone, so a caller never sees blocks that did not
    // pass.
    if (c.result != kCheckPassed) {
      EXPECT_EQ(out_res, Bytes("caller res")) << c.what;
      EXPECT_EQ(out_bid, Bytes("caller bid")) << c.what;
    }
    // Only the result code of this variant is compared here; what it hands over is tested
    // separately below.
    std::vector<uint8_t> trx_first = Bytes("caller first");
    std::vector<uint8_t> trx_bid = Bytes("caller bid");
    EXPECT_EQ(CheckNamedFileBlocksTrx(file, 0, &trx_first, &trx_bid),
              c.trx_result)
        << c.what;
  }
}

TEST(IntegrityCheckTest, PassingCheckHandsOverResAndBid) {
  TempFolder dir;
  std::string file =
      MakeInstaller(dir, {kKey, "resource data", "<real>", "core library"});
  std::vector<uint8_t> res = Bytes("old");
  std::vector<uint8_t> bid = Bytes("old");
  ASSERT_EQ(CheckNamedFileBlocks(file, &res, &bid), kCheckPassed);
  EXPECT_EQ(res, Bytes("resource data"));
  EXPECT_EQ(bid, Bytes("core library"));

  // This variant hands over the MD5 text of Res in its first vector, not Res itself.
  std::vector<uint8_t> first, trx_bid;
  ASSERT_EQ(CheckNamedFileBlocksTrx(file, 0, &first, &trx_bid), kCheckPassed);
  EXPECT_EQ(first, Bytes(Md5Text(Bytes("resource data"))));
  EXPECT_EQ(trx_bid, Bytes("core library"));
}

// A damaged core library is never handed on: a flipped byte in BiD fails the
// check when the Md5 block covers it, and a file cut inside any block fails
// whichever form the Md5 block has.
TEST(IntegrityCheckTest, DamagedOrCutBlocksFail) {
  std::string res = "[Setup]\r\nTitle=Patch";
  // With a 3-byte name the closing tag takes 2 + 3 + 7 = 12 bytes, so the BiD payload and its
  // closing tag are the last 312 bytes of the file. The cuts and the flip below are measured
  // against that.
  std::string bid(300, 'L');
  struct Case {
    const char* md5;
    // The byte 200 from the end is byte 112 of the 300-byte payload.
    bool flip;      // flip one byte in the middle of the BiD payload
    // Cutting 150 takes the closing tag and 138 payload bytes. Cutting 320 also takes 8 bytes of
    // the 13-byte opening tag, so BiD then reads as absent, not cut, and only the "<both>" digest
    // reveals the loss.
    size_t cut_at;  // bytes cut off the end (0: none)
    int32_t result;
  } kCases[] = {
      {"<both>", false, 0, kCheckPassed},
      {"<both>", true, 0, kCheckMd5Mismatch},
      {"<real>", false, 1, kCheckMd5Mismatch},  // BiD's closing tag cut
      {"<real>", false, 150, kCheckMd5Mismatch},
      {"<both>", false, 150, kCheckMd5Mismatch},
      {"<both>", false, 320, kCheckMd5Mismatch},  // no BiD payload left
  };
  for (const Case& c : kCases) {
    TempFolder dir;
    std::string file = MakeInstaller(dir, {kKey, res, c.md5, bid});
    std::vector<uint8_t> bytes = testing::ReadAll(file);
    // The cipher works byte by byte, so one flipped bit in the file flips one bit of the payload
    // and leaves the tags readable.
    if (c.flip) bytes[bytes.size() - 200] ^= 0x01;
    bytes.resize(bytes.size() - c.cut_at);
    testing::WriteAll(file, bytes);
    std::vector<uint8_t> out_res = Bytes("caller res");
    std::vector<uint8_t> out_bid = Bytes("caller bid");
    EXPECT_EQ(CheckNamedFileBlocks(file, &out_res, &out_bid), c.result)
        << c.md5 << " flip " << c.flip << " cut " << c.cut_at;
    if (c.result != kCheckPassed) {
      EXPECT_EQ(out_bid, Bytes("caller bid"));
    }
  }
  // A cut Md5 block counts as missing.
  TempFolder dir;
  // Without a BiD block the Md5 block ends the file, so removing 3 bytes breaks its closing tag.
  std::string file = MakeInstaller(dir, {kKey, res, "<both>", {}});
  std::vector<uint8_t> bytes = testing::ReadAll(file);
  bytes.resize(bytes.size() - 3);
  testing::WriteAll(file, bytes);
  std::vector<uint8_t> out_res, out_bid;
  EXPECT_EQ(CheckNamedFileBlocks(file, &out_res, &out_bid), kCheckMd5Missing);
}

TEST(IntegrityCheckTest, MissingResAndBidStillPass) {
  TempFolder dir;
  // No Res block: the Md5 block must then hold the text of empty input.
  std::string file =
      MakeInstaller(dir, {kKey, {}, "D41D8CD98F00B204E9800998ECF8427E", {}});
  std::vector<uint8_t> res = Bytes("old");
  std::vector<uint8_t> bid = Bytes("old");
  ASSERT_EQ(CheckNamedFileBlocks(file, &res, &bid), kCheckPassed);
  // Success replaces the old contents even when the blocks are absent: both vectors end up empty.
  EXPECT_TRUE(res.empty());
  EXPECT_TRUE(bid.empty());
}

TEST(IntegrityCheckTest, FileWithoutKeyPassesTrxUntouched) {
  TempFolder dir;
  std::string file = MakeInstaller(dir, {});
  std::vector<uint8_t> first = Bytes("mine");
  std::vector<uint8_t> bid = Bytes("mine too");
  // A result of kCheckPassed does not mean that the vectors were filled: without a key this
  // variant returns before it writes to them.
  EXPECT_EQ(CheckNamedFileBlocksTrx(file, 0, &first, &bid), kCheckPassed);
  EXPECT_EQ(first, Bytes("mine"));
  EXPECT_EQ(bid, Bytes("mine too"));
}

TEST(IntegrityCheckTest, HostWithoutBlocksAndEmptyPathGiveNoKey) {
  std::vector<uint8_t> res = Bytes("mine");
  std::vector<uint8_t> bid = Bytes("mine");
  // This test program carries no blocks.
  EXPECT_EQ(CheckHostExecutableBlocks(0, &res, &bid), kCheckNoKey);
  // An empty path is not replaced by the host's executable here, as the Trx variant does; nothing
  // is opened and the file reads as empty.
  EXPECT_EQ(CheckNamedFileBlocks("", &res, &bid), kCheckNoKey);
  EXPECT_EQ(res, Bytes("mine"));
  EXPECT_EQ(bid, Bytes("mine"));
}

}  // namespace
}  // namespace quarvel
