/*
 * Checks the script text first and then the compiled record, reading the record back at computed
 * byte offsets. Most tests start from SampleTexts, change one entry, and run it through
 * BuildVersionScript and CompileVersionScript; one passes hand-written scripts straight to the
 * compiler. The offsets rest on the root taking 92 bytes: a 40-byte header with key, then 52 bytes
 * of fixed information.
 */
#include "installer_helper/version_script.h"

#include <gtest/gtest.h>

#include <string>

#include "installer_helper/little_endian.h"

namespace quarvel {
namespace {

uint16_t U16(const std::vector<uint8_t>& b, size_t at) { return Read16(b, at); }

uint32_t U32(const std::vector<uint8_t>& b, size_t at) { return Read32(b, at); }

// The key follows three 16-bit fields, hence the 6. The loop relies on a terminating zero unit
// being there.
std::u16string KeyAt(const std::vector<uint8_t>& b, size_t node) {
  std::u16string key;
  for (size_t at = node + 6; U16(b, at) != 0; at += 2)
    key.push_back(U16(b, at));
  return key;
}

VersionTexts SampleTexts() {
  VersionTexts t;
  for (size_t i = 0; i < t.size(); ++i) t[i] = "text " + std::to_string(i);
  // These two entries also feed the fixed versions, so they must be four numbers separated by
  // commas.
  t[3] = "1,2,0,8";
  t[10] = "3,4,5,6";
  return t;
}

TEST(VersionScriptTest, ScriptHasItsTwentyEightLines) {
  std::string script = BuildVersionScript(SampleTexts());
  // 19 characters, CR LF and 22 more make 43.
  EXPECT_EQ(script.substr(0, 43),
            "FILEVERSION 1,2,0,8\r\nPRODUCTVERSION 3,4,5,6");
  EXPECT_FALSE(script.ends_with("\r\n"));
  // Starts at 1 because the last line has no separator after it.
  size_t lines = 1;
  for (size_t at = script.find("\r\n"); at != std::string::npos;
       at = script.find("\r\n", at + 2)) {
    ++lines;
  }
  EXPECT_EQ(lines, 28u);
  EXPECT_NE(script.find("\r\nVALUE \"Comments\", \"text 0\"\r\n"),
            std::string::npos);
  EXPECT_NE(script.find("\r\nVALUE \"SpecialBuild\", \"text 11\"\r\n}\r\n}\r\n"
                        "BLOCK \"VarFileInfo\"\r\n{\r\n"
                        "VALUE \"Translation\", 0x0804 0x04B0\r\n}\r\n}"),
            std::string::npos);
}

// Walks the compiled record: root, fixed information, the string table with
// its twelve values, and the translation.
TEST(VersionScriptTest, RecordIsLaidOutToTheByte) {
  VersionTexts texts = SampleTexts();
  texts[0] = "fourteen chars";  // 14 characters
  auto record = CompileVersionScript(BuildVersionScript(texts));
  ASSERT_TRUE(record.has_value());
  const std::vector<uint8_t>& r = *record;
  ASSERT_EQ(r.size() % 4, 0u);
  EXPECT_EQ(U16(r, 0), r.size());
  EXPECT_EQ(U16(r, 2), 52);
  EXPECT_EQ(U16(r, 4), 0);
  EXPECT_EQ(KeyAt(r, 0), u"VS_VERSION_INFO");
  const uint32_t kFixed[13] = {
      0xFEEF04BD, 1, 0x00010002, 0x00000008, 0x00030004, 0x00050006, 0x3F,
      0,          4, 1,          0,          0,          0};
  // The value begins at 40: 6 header bytes plus 16 key units of 2 bytes is 38, padded to 40.
  for (int i = 0; i < 13; ++i) EXPECT_EQ(U32(r, 40 + 4 * i), kFixed[i]) << i;

  size_t sfi = 92;
  EXPECT_EQ(KeyAt(r, sfi), u"StringFileInfo");
  EXPECT_EQ(U16(r, sfi + 2), 0);
  EXPECT_EQ(U16(r, sfi + 4), 1);
  size_t table = sfi + 36;  // 6 + 30 key bytes, already a multiple of 4
  EXPECT_EQ(KeyAt(r, table), u"080404b0");
  // 6 header bytes and 9 key units of 2 bytes make 24, with no padding needed.
  size_t node = table + 24;
  for (size_t i = 0; i < kVersionValueNames.size(); ++i) {
    std::string_view name = kVersionValueNames[i];
    EXPECT_EQ(KeyAt(r, node), std::u16string(name.begin(), name.end()));
    EXPECT_EQ(U16(r, node + 4), 1);
    if (i == 0) {
      // 15 UTF-16 units with the terminator plus 2 bytes of padding.
      EXPECT_EQ(U16(r, node + 2), 16);
      // For "Comments", 6 plus 18 key bytes is 24, already aligned, so the node is 24 + 32 = 56
      // bytes long.
      size_t key_end = (node + 6 + (name.size() + 1) * 2 + 3) / 4 * 4;
      EXPECT_EQ(U16(r, node), key_end - node + 32);
    }
    // Adding the length reaches the next node only when it is a multiple of 4, as no padding is
    // written between siblings.
    ASSERT_EQ(U16(r, node) % 4, 0u);
    node += U16(r, node);
  }
  // The last value, its table and the StringFileInfo block all end at the same byte, so the walk
  // must land exactly there.
  EXPECT_EQ(node, sfi + U16(r, sfi));
  EXPECT_EQ(KeyAt(r, node), u"VarFileInfo");
  size_t translation = node + 32;  // 6 + 24 key bytes, padded to 32
  EXPECT_EQ(KeyAt(r, translation), u"Translation");
  EXPECT_EQ(U16(r, translation + 2), 4);
  EXPECT_EQ(U16(r, translation + 4), 0);
  EXPECT_EQ(U16(r, translation + 32), 0x0804);
  EXPECT_EQ(U16(r, translation + 34), 0x04B0);
  EXPECT_EQ(translation + 36, r.size());
}

TEST(VersionScriptTest, FixedVersionsReadAsTheHeaderSays) {
  struct Case {
    const char* file_version;
    uint32_t high;
    uint32_t low;
  } kCases[] = {
      {"1,2,0,8", 0x00010002, 0x00000008},
      {"1.2.0.8", 0, 0},                   // points, not commas
      {"1,2,3", 0, 0},                     // too few parts
      {"7, 8 ,x,9,10", 0x00070008, 0x09},  // a part that is no number is 0
      {"0,65536,0,0", 0x00010000, 0},      // nothing is masked
  };
  for (const Case& c : kCases) {
    VersionTexts texts = SampleTexts();
    texts[3] = c.file_version;
    auto record = CompileVersionScript(BuildVersionScript(texts));
    ASSERT_TRUE(record.has_value());
    // Offsets 48 and 52 are the third and fourth words of the fixed information that starts at 40.
    EXPECT_EQ(U32(*record, 48), c.high) << c.file_version;
    EXPECT_EQ(U32(*record, 52), c.low) << c.file_version;
  }
}

TEST(VersionScriptTest, HeaderHexAndTranslationFollowTheScript) {
  auto record = CompileVersionScript(
      "FILEOS 40004\r\nFILETYPE 0x2\r\n{\r\nBLOCK \"VarFileInfo\"\r\n{\r\n"
      "VALUE \"Translation\", 0x0409 4b0\r\n}\r\n}");
  ASSERT_TRUE(record.has_value());
  // Words nine and ten of the fixed information: 40 + 8 * 4 = 72, then 76. "40004" has no prefix
  // and is still read as hexadecimal.
  EXPECT_EQ(U32(*record, 72), 0x40004u);
  EXPECT_EQ(U32(*record, 76), 2u);
  // The translation is the last node written, so its two words are the record's final 4 bytes.
  EXPECT_EQ(U16(*record, record->size() - 4), 0x0409);
  EXPECT_EQ(U16(*record, record->size() - 2), 0x04B0);

  // A translation with one part adds nothing; the block stays, empty.
  auto without = CompileVersionScript(
      "{\r\nBLOCK \"VarFileInfo\"\r\n{\r\nVALUE \"Translation\", 0x0409\r\n}");
  ASSERT_TRUE(without.has_value());
  // The empty block is 6 + 24 key bytes, padded to 32. The script also lacks its last brace, which
  // does not stop the compile.
  EXPECT_EQ(without->size(), 92u + 32u);
}

TEST(VersionScriptTest, TextsBecomeUtf16) {
  VersionTexts texts = SampleTexts();
  texts[9] = "Pätch \xE6\xB1\x89";  // a-umlaut and a CJK character
  auto record = CompileVersionScript(BuildVersionScript(texts));
  ASSERT_TRUE(record.has_value());
  std::u16string expected = u"Pätch 汉";
  std::vector<uint8_t> wide;
  for (char16_t c : expected) {
    wide.push_back(static_cast<uint8_t>(c));
    wide.push_back(static_cast<uint8_t>(c >> 8));
  }
  // The expected bytes hold no terminator, so this finds the text wherever its value sits in the
  // record.
  EXPECT_NE(
      std::search(record->begin(), record->end(), wide.begin(), wide.end()),
      record->end());
}

TEST(VersionScriptTest, OverlongTextIsRefusedNotCut) {
  VersionTexts texts = SampleTexts();
  texts[0] = std::string(40000, 'x');
  // 40001 units take 80002 bytes, past the 65535 that a node's length can hold, although the unit
  // count itself would still fit in 16 bits.
  EXPECT_FALSE(CompileVersionScript(BuildVersionScript(texts)).has_value());
}

}  // namespace
}  // namespace quarvel
