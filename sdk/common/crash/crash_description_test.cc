// The crash description to the byte: the header, the text blocks in their
// order, the file and data blocks, and the crash-time refresh.
#include "sdk/common/crash/crash_description.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sdk/common/crash/crash_desc_layout.h"
#include "sdk/common/crash/crash_log.h"
#include "sdk/common/crash/crash_test_support.h"

namespace velk::crash {
namespace {

// A GUID-shaped name of fixed length, so the golden area's layout holds.
std::u16string UniqueGuid() {
  static int counter = 0;
  char text[40];
  // Eight hex digits, the 16 fixed characters and twelve digits make 36 characters. The process id
  // separates test runs going on at once, and the counter separates the areas within one run.
  std::snprintf(text, sizeof(text), "%08X-AAAA-4BBB-8CCC-%012d",
                static_cast<unsigned>(getpid()), ++counter);
  return std::u16string(text, text + 36);
}

uint32_t U32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t U16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Little-endian writer for the expected bytes.
struct Bytes {
  std::vector<uint8_t> data;
  // Grows the vector with zeros when the value ends past it, so the same call patches a header
  // field or appends at the end.
  void At(size_t offset, uint64_t value, int width) {
    if (data.size() < offset + width) data.resize(offset + width);
    for (int i = 0; i < width; ++i)
      data[offset + i] = uint8_t(value >> (8 * i));
  }
  size_t AppendText(const std::u16string& text) {
    size_t offset = data.size();
    data.insert(data.end(), {'S', 'T', 'R', 0});
    // The size field starts just where the four tag bytes end, so At extends the data by two bytes
    // here and by two more for each unit.
    At(offset + 4, 6 + 2 * text.size(), 2);
    for (char16_t c : text) At(data.size(), c, 2);
    return offset;
  }
};

// The values differ from field to field where possible, and the 64-bit ones have eight different
// bytes, so a swapped field or byte order shows up in the comparison. The config text is replaced
// in place to keep its full length.
CrashDescriptionSettings GoldenSettings() {
  CrashDescriptionSettings s;
  s.flags = 0x1FFF;
  s.mail_recipient_port = 25;
  s.mail_relay_port = 2525;
  s.passthrough_numbers[0] = 7;
  s.passthrough_numbers[1] = 8;
  s.passthrough_numbers[2] = 9;
  s.dump_type = 0x21;
  s.passthrough_number = 60;
  s.process_id = 4321;
  s.project_id = 0x1122334455667788ULL;
  s.uin = 0x0102030405060708ULL;
  s.log_level = 4;
  s.app_name = u"VelkPlatformGame_77";
  s.app_version = u"1.2.3.4";
  s.image_path = u"/games/run.main";
  s.language_file = u"/sdk/crashrpt_lang.ini";
  s.dbghelp_path = u"/sdk/dbghelp.dll";
  s.passthrough_text_2 = u"two";
  s.unsent_reports_folder = u"/data/VelkCrashReport/UnsentCrashReports/g_1";
  s.report_title = u"VelkPlatformGame_77 1.2.3.4 Error Report";
  s.config_url = u"https://127.0.0.1/query_crash_config.php";
  s.meta_upload_url = u"https://127.0.0.1/upload_crash_meta.php";
  s.file_upload_url = u"https://127.0.0.1/upload_crash_file.php";
  const std::u16string config = u"{\"config\":1}";
  s.config_text.replace(0, config.size(), config);
  return s;
}

class CrashDescriptionTest : public ::testing::Test {
 protected:
  void SetUp() override { CrashLogInit(0); }

  uint8_t* Pack(const CrashDescriptionSettings& settings,
                const CrashFileMap& files, CrashDataMap* data,
                bool resend = false, uint64_t detail_max = 0) {
    // Each call takes a fresh name and keeps it in guid_, since the name is also one of the packed
    // texts and the tests need it for their expected values.
    guid_ = UniqueGuid();
    uint32_t error = 0;
    uint8_t* header = description_.PackCrashInfoIntoSharedMem(
        &area_, resend, guid_, detail_max, settings, files, data, &error);
    EXPECT_EQ(error, 0u);
    return header;
  }
  // The whole used part of the area.
  const uint8_t* Whole() {
    uint32_t used = U32(description_.header() + desc::kUsedSize);
    // The earlier view is unmapped, so pointers from a previous call are dead; tests take the
    // result again after each refresh. The length follows the current used size.
    if (whole_ != nullptr) area_.UnmapRange(whole_);
    whole_ = area_.MapRange(0, used);
    return whole_;
  }
  void TearDown() override {
    if (whole_ != nullptr) area_.UnmapRange(whole_);
  }

  // Must stay declared before description_: members are destroyed in reverse order, and the
  // destructor of the description still unmaps its views through this object.
  CCrashSharedMemory area_;
  CrashDescription description_;
  std::u16string guid_;
  uint8_t* whole_ = nullptr;
};

// Builds the expected area independently and compares all used bytes, then compares them again
// with a stored area.
TEST_F(CrashDescriptionTest, GoldenHeaderAndTextBlocks) {
  CrashDescriptionSettings settings = GoldenSettings();
  uint8_t* header = Pack(settings, {}, nullptr);
  ASSERT_NE(header, nullptr);

  Bytes expected;
  // Starting from zeros means that a header field missing from the tables below is expected to be
  // zero.
  expected.data.assign(desc::kHeaderSize, 0);
  expected.data[0] = 'C';
  expected.data[1] = 'R';
  expected.data[2] = 'D';
  // Offsets are literal numbers instead of the layout constants, so a changed constant fails here
  // and does not move both sides together.
  struct Field {
    uint32_t offset;
    uint64_t value;
    int width;
  } kFields[] = {
      {4, 256, 2},
      {12, 1002, 4},
      {32, 0x1FFF, 4},
      {36, 25, 4},
      {40, 2525, 4},
      {44, 7, 4},
      {48, 8, 4},
      {52, 9, 4},
      {56, 0x21, 4},
      {68, 95, 4},
      {92, 60, 4},
      {136, 4321, 4},
      {144, 0x1122334455667788ULL, 8},
      {152, 0x0102030405060708ULL, 8},
      {252, 4, 4},
  };
  for (const Field& f : kFields) expected.At(f.offset, f.value, f.width);
  // Rows stand in packing order, which the offsets depend on. Empty texts are listed too, since
  // each still has a 6-byte block and a nonzero offset.
  struct Text {
    uint32_t field;
    std::u16string text;
  } kTexts[] = {
      {76, settings.app_name},
      {80, settings.app_version},
      {100, guid_},
      {132, settings.image_path},
      {84, settings.language_file},
      {124, settings.dbghelp_path},
      {88, u""},
      {108, u"two"},
      {104, settings.unsent_reports_folder},
      {128, u""},
      {72, u""},
      {96, u""},
      {112, settings.report_title},
      {116, u""},
      {120, u""},
      {196, u""},
      {200, u""},
      {204, settings.config_url},
      {208, settings.meta_upload_url},
      {212, settings.file_upload_url},
      {216, settings.config_text},
  };
  for (const Text& t : kTexts) {
    // AppendText runs first, as an argument, and its result is the block's offset, which At then
    // stores in the header field.
    expected.At(t.field, expected.AppendText(t.text), 4);
  }
  // The used size can be filled in only now, after the last text has been appended.
  expected.At(8, expected.data.size(), 4);

  uint32_t used = U32(header + desc::kUsedSize);
  ASSERT_EQ(used, expected.data.size());
  const uint8_t* whole = Whole();
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(whole, whole + used), expected.data);
  // Spot checks of the rules the bytes follow.
  EXPECT_EQ(U16(whole + U32(header + 216) + 4), 20486);
  EXPECT_EQ(U16(whole + U32(header + 88) + 4), 6);
  EXPECT_EQ(U32(header + desc::kExceptionPointers), 0u);
  EXPECT_EQ(U32(header + desc::kReportUnderWay), 0u);

  // The same bytes as the kept golden area, its GUID aside.
  std::ifstream golden(std::string(VELK_CRASH_TESTDATA) + "/golden_area.bin",
                       std::ios::binary);
  std::vector<uint8_t> kept((std::istreambuf_iterator<char>(golden)),
                            std::istreambuf_iterator<char>());
  // A golden file that cannot be opened gives an empty vector and stops here, before the fills
  // below index into it.
  ASSERT_EQ(kept.size(), used);
  uint32_t name_block = U32(header + desc::kSharedMemName);
  std::vector<uint8_t> ours(whole, whole + used);
  // Blanks the 36 units, 72 bytes, behind the 6-byte block header on both sides. One offset serves
  // both because the GUID has a fixed length.
  std::fill(ours.begin() + name_block + 6,
            ours.begin() + name_block + 6 + 2 * guid_.size(), 0);
  std::fill(kept.begin() + name_block + 6,
            kept.begin() + name_block + 6 + 2 * guid_.size(), 0);
  EXPECT_EQ(ours, kept);
}

TEST_F(CrashDescriptionTest, FileBlocksInKeyOrder) {
  CrashFileMap files;
  // Inserted in reverse on purpose of the check: the map sorts by key, so the block for "a.log"
  // has to come first.
  files[u"b.log"] = {u"/logs/b.log", u"b.log", u"extra file"};
  files[u"a.log"] = {u"/logs/a.log", u"a.log", u"extra file"};
  uint8_t* header = Pack(GoldenSettings(), files, nullptr);
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(U32(header + desc::kFileCount), 2u);
  // The config text is the last header text, so the first file block begins where its 20486 bytes
  // end.
  uint32_t first = U32(header + 216) + 20486;
  const uint8_t* whole = Whole();
  const char16_t* order[] = {u"/logs/a.log", u"/logs/b.log"};
  uint32_t offset = first;
  for (const char16_t* source : order) {
    const uint8_t* fil = whole + offset;
    ASSERT_EQ(std::memcmp(fil, "FIL\0", 4), 0);
    std::u16string src(source);
    // The fixed part plus source, "b.log"-sized name and description: for an 11-unit source this
    // is 28 + 28 + 16 + 26 = 98.
    uint32_t size = 28 + (6 + 2 * src.size()) + (6 + 10) + (6 + 20);
    EXPECT_EQ(U16(fil + 4), size);
    EXPECT_EQ(U32(fil + 8), offset + 28);
    EXPECT_EQ(U32(fil + 12), offset + 28 + 6 + 2 * src.size());
    EXPECT_EQ(U32(fil + 20), 1u);
    EXPECT_EQ(U32(fil + 24), 0u);
    const uint8_t* text = whole + U32(fil + 8) + 6;
    EXPECT_EQ(
        std::u16string(reinterpret_cast<const char16_t*>(text), src.size()),
        src);
    offset += size;
  }
  // Equality shows that the two blocks follow each other without a gap and that nothing comes
  // after them.
  EXPECT_EQ(U32(header + desc::kUsedSize), offset);
}

TEST_F(CrashDescriptionTest, DataItemBlocksAndTheCrashTimeRefresh) {
  CrashDataMap data;
  CrashDataSlot& slot = data[u"comment"];
  slot.buffer.assign(100, 0);
  slot.item = {slot.buffer.data(), 100, 0};
  uint8_t* header = Pack(GoldenSettings(), {}, &data);
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(U32(header + desc::kCpbCount), 1u);
  uint32_t cpb = U32(header + 216) + 20486;
  EXPECT_EQ(slot.cpb_offset, cpb);
  const uint8_t* whole = Whole();
  EXPECT_EQ(std::memcmp(whole + cpb, "CPB\0", 4), 0);
  // 16 bytes of CPB, 6 + 2 * 7 = 20 for the name "comment" and 12 + 100 = 112 for the BIN block.
  // The BIN block therefore starts 36 bytes after the CPB block.
  EXPECT_EQ(U16(whole + cpb + 4), 16 + 20 + 112);
  EXPECT_EQ(U32(whole + cpb + 8), cpb + 16);
  uint32_t bin = U32(whole + cpb + 12);
  EXPECT_EQ(bin, cpb + 36);
  EXPECT_EQ(std::memcmp(whole + bin, "BIN\0", 4), 0);
  EXPECT_EQ(U32(whole + bin + 4), 112u);
  EXPECT_EQ(U32(whole + bin + 8), 0u);

  std::memcpy(slot.buffer.data(), "hello", 5);
  slot.item.valid_length = 5;
  // Needs the full kConfigTextUnits length: the refresh replaces the text only when the new block
  // has the size of the old one.
  std::u16string config(desc::kConfigTextUnits, u'\0');
  config.replace(0, 10, u"{\"config\":");
  description_.RefreshAtCrash(&config, data);
  whole = Whole();
  EXPECT_EQ(U32(whole + bin + 8), 5u);
  EXPECT_EQ(std::memcmp(whole + bin + 12, "hello", 5), 0);
  // Byte 17 is the first one behind the 12-byte BIN header and the five valid bytes, still zero
  // from packing.
  EXPECT_EQ(whole[bin + 17], 0);
  EXPECT_EQ(std::memcmp(whole + U32(header + 216) + 6, u"{\"config\":", 20), 0);

  // A valid length past the capacity never writes past the block.
  slot.item.valid_length = 500;
  description_.RefreshAtCrash(nullptr, data);
  whole = Whole();
  EXPECT_EQ(U32(whole + bin + 8), 100u);
}

TEST_F(CrashDescriptionTest, RepackingFollowsEachItemToItsNewBlock) {
  CrashDataMap data;
  // "detail" is inserted first, but the map packs "comment" first, so an item's offset has to
  // follow its name and not its insertion.
  for (const char16_t* name : {u"detail", u"comment"}) {
    CrashDataSlot& slot = data[name];
    slot.buffer.assign(8, 0);
    slot.item = {slot.buffer.data(), 8, 0};
  }
  ASSERT_NE(Pack(GoldenSettings(), {}, &data), nullptr);
  // The next description, as after a report: items in name order again.
  CCrashSharedMemory next_area;
  CrashDescription next;
  uint32_t error = 0;
  // Packing the same map into a second area replaces the offsets from the first, and the refresh
  // below must reach the new blocks.
  ASSERT_NE(
      next.PackCrashInfoIntoSharedMem(&next_area, false, UniqueGuid(), 0,
                                      GoldenSettings(), {}, &data, &error),
      nullptr);
  std::memcpy(data[u"detail"].buffer.data(), "DDDD", 4);
  data[u"detail"].item.valid_length = 4;
  next.RefreshAtCrash(nullptr, data);
  uint8_t* cpb = next_area.MapRange(data[u"detail"].cpb_offset, 16);
  uint32_t name_offset = U32(cpb + 8), bin_offset = U32(cpb + 12);
  next_area.UnmapRange(cpb);
  // 18 bytes are the 6-byte header and the six units of "detail". The BIN view below takes 20: its
  // 12-byte header and a capacity of 8.
  uint8_t* name = next_area.MapRange(name_offset, 18);
  EXPECT_EQ(std::memcmp(name + 6, u"detail", 12), 0);
  next_area.UnmapRange(name);
  uint8_t* bin = next_area.MapRange(bin_offset, 20);
  EXPECT_EQ(U32(bin + 8), 4u);
  EXPECT_EQ(std::memcmp(bin + 12, "DDDD", 4), 0);
  next_area.UnmapRange(bin);
}

TEST_F(CrashDescriptionTest, BlocksThatWouldNotFitAreRefused) {
  uint8_t* header = Pack(GoldenSettings(), {}, nullptr);
  ASSERT_NE(header, nullptr);
  uint32_t used = U32(header + desc::kUsedSize);
  std::vector<uint8_t> big(0xA00000);
  std::string log = CaptureDebugOutput([&] {
    // The capacity equals the size of the whole area, so the header and texts already in it leave
    // too little room.
    EXPECT_EQ(description_.PackDataItem(u"huge", {big.data(), 0xA00000, 0}),
              0u);
    // 32765 units would need 6 + 65530 = 65536 bytes, one more than the 16-bit size field can
    // hold. The last line of the test shows that 32764 units still pass.
    EXPECT_EQ(description_.PackString(std::u16string(32765, u'x')), 0u);
    // Each text would fit a block by itself, but the file's size field covers them all: 28 + 40006
    // + 40006 + 8 = 80048, above 65535.
    EXPECT_EQ(description_.PackFileItem({std::u16string(20000, u'a'),
                                         std::u16string(20000, u'b'), u"d"}),
              0u);
  });
  EXPECT_NE(log.find("PackData, no room"), std::string::npos) << log;
  EXPECT_NE(log.find("too long for a block"), std::string::npos) << log;
  // A refusal must leave no trace: neither the used size nor the two block counters may have
  // moved.
  EXPECT_EQ(U32(header + desc::kUsedSize), used);
  EXPECT_EQ(U32(header + desc::kCpbCount), 0u);
  EXPECT_EQ(U32(header + desc::kFileCount), 0u);
  EXPECT_NE(description_.PackString(std::u16string(32764, u'x')), 0u);
}

TEST_F(CrashDescriptionTest, ResendDescriptionAndAreaSize) {
  uint8_t* header = Pack(GoldenSettings(), {}, nullptr, /*resend=*/true,
                         /*detail_max=*/0x500000);
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(area_.GetSize(), 0xF00000u);
  EXPECT_EQ(area_.GetName(), guid_ + u"-tmp");
  EXPECT_EQ(U32(header + desc::kResendMarker), 1u);
  struct Case {
    uint64_t detail;
    uint64_t size;
  } kCases[] = {
      {0, 0xA00000},
      {0x4FFFFF, 0xA00000},
      {0x500000, 0xF00000},
      {0x1000000, 0x1A00000},
  };
  // The size stays at 0xA00000 up to a detail size of 0x4FFFFF; from 0x500000 on the detail size
  // is added, so 0x1000000 gives 0x1A00000.
  for (const Case& c : kCases) {
    EXPECT_EQ(desc::CrashSharedMemorySize(c.detail), c.size) << c.detail;
  }
}

}  // namespace
}  // namespace velk::crash
