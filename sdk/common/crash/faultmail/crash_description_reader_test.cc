// faultmail's reader: what the handler packs reads back whole, and an area
// with any offset or block outside it is refused with its reason.
#include "sdk/common/crash/faultmail/crash_description_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "sdk/common/crash/crash_desc_layout.h"
#include "sdk/common/crash/crash_description.h"
#include "sdk/common/crash/crash_utils.h"

namespace velk::crash {
namespace {

// Reads the file afresh on each call, so a change made to one copy never reaches another case.
std::vector<uint8_t> GoldenArea() {
  std::ifstream in(std::string(VELK_CRASH_TESTDATA) + "/golden_area.bin",
                   std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

// Writes the low byte first, as the reader expects. The area must already reach `offset` + 4, so
// cases that add blocks resize it first.
void Put32(std::vector<uint8_t>* area, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*area)[offset + i] = uint8_t(value >> (8 * i));
}
// Copies in the host's byte order, which matches Put32 on a little-endian machine; memcpy allows
// any alignment.
uint32_t Get32(const std::vector<uint8_t>& area, size_t offset) {
  uint32_t v = 0;
  std::memcpy(&v, area.data() + offset, 4);
  return v;
}

// Packs a description with the handler's own code and reads it back, so the two sides are held to
// the same layout.
TEST(CrashDescriptionReaderTest, ReadsBackWhatTheHandlerPacked) {
  std::u16string guid;
  ASSERT_EQ(CreateGuidText(&guid, nullptr), 0);
  CrashDescriptionSettings settings;
  settings.flags = 0x100000;
  settings.project_id = 99;
  // The halves differ, all ones above and 1 below, so swapped or dropped halves would show.
  settings.uin = 0xFFFFFFFF00000001ULL;
  settings.passthrough_number = -3;
  settings.log_level = 4;
  settings.app_name = u"Game \u00e9t\u00e9";
  settings.unsent_reports_folder = u"/tmp/unsent";
  CrashFileMap files;
  files[u"a.log"] = {u"/logs/a.log", u"a.log", u"extra file"};
  CrashDataMap data;
  CrashDataSlot& slot = data[u"comment"];
  // Sixteen bytes of room with three in use, so capacity and valid length can't be mistaken for
  // each other.
  slot.buffer.assign(16, 0);
  std::memcpy(slot.buffer.data(), "abc", 3);
  // The item points into the slot's own buffer, which must not be reallocated after this.
  slot.item = {slot.buffer.data(), 16, 3};
  CCrashSharedMemory area;
  CrashDescription description;
  uint8_t* header = description.PackCrashInfoIntoSharedMem(
      &area, false, guid, 0, settings, files, &data, nullptr);
  ASSERT_NE(header, nullptr);
  // Adds just one of the three optional texts, so a present and an absent one can both be checked
  // below.
  ASSERT_TRUE(description.PackHeaderText(desc::kInvalidParamFile, u"x.cc"));
  // Maps the area from its start to its full size, since the reader finds the used part by itself.
  uint8_t* whole = area.MapRange(0, static_cast<uint32_t>(area.GetSize()));
  ASSERT_NE(whole, nullptr);

  CrashReportDescription read;
  std::string error;
  ASSERT_TRUE(ReadCrashDescription(whole, area.GetSize(), &read, &error))
      << error;
  EXPECT_EQ(read.flags, 0x100000u);
  EXPECT_EQ(read.project_id, 99u);
  EXPECT_EQ(read.uin, 0xFFFFFFFF00000001ULL);
  EXPECT_EQ(read.passthrough_number, -3);
  EXPECT_EQ(read.log_level, 4);
  EXPECT_EQ(read.Text(desc::kAppName), settings.app_name);
  EXPECT_EQ(read.Text(desc::kSharedMemName), guid);
  // Nothing above sets this text, yet it comes back at its full fixed length.
  EXPECT_EQ(read.Text(desc::kConfigText).size(), desc::kConfigTextUnits);
  EXPECT_EQ(read.Text(desc::kInvalidParamFile), u"x.cc");
  // Looks in the map, because Text would return an empty string for a missing entry as well.
  EXPECT_EQ(read.texts.count(desc::kInvalidParamExpression), 0u);
  ASSERT_EQ(read.files.size(), 1u);
  EXPECT_EQ(read.files[0].source, u"/logs/a.log");
  EXPECT_EQ(read.files[0].destination, u"a.log");
  ASSERT_EQ(read.data.size(), 1u);
  EXPECT_EQ(read.data[0].name, u"comment");
  EXPECT_EQ(read.data[0].capacity, 16u);
  EXPECT_EQ(read.data[0].bytes, "abc");
  area.UnmapRange(whole);
}

// Each case damages a fresh copy of a good area and names part of the reason it expects.
TEST(CrashDescriptionReaderTest, AreasWithAnythingOutsideAreRefused) {
  using Mutation = std::function<void(std::vector<uint8_t>*)>;
  // Lets cases aim at the end of the blocks: a text at used - 4 has four bytes left, too few for
  // its six-byte header.
  const uint32_t used = Get32(GoldenArea(), desc::kUsedSize);
  struct Case {
    const char* what;
    Mutation mutate;
    const char* reason;
  } kCases[] = {
      {"shorter than the header", [](auto* a) { a->resize(255); },
       "smaller than its header"},
      {"another tag", [](auto* a) { (*a)[2] = 'X'; }, "no CRD tag"},
      {"another header size", [](auto* a) { (*a)[4] = 0xFF; }, "header size"},
      {"another version", [](auto* a) { Put32(a, 12, 1003); }, "version"},
      {"used size past the area",
       [](auto* a) { Put32(a, 8, static_cast<uint32_t>(a->size()) + 1); },
       "used size"},
      {"text offset in the header",
       [](auto* a) { Put32(a, desc::kAppName, 8); }, "outside the area"},
      {"text offset past the end",
       [used](auto* a) { Put32(a, desc::kAppName, used - 4); },
       "outside the area"},
      {"text block larger than the area",
       [](auto* a) {
         uint32_t at = Get32(*a, desc::kConfigText);
         (*a)[at + 4] = 0xFF;
         (*a)[at + 5] = 0xFF;
       },
       "outside the area"},
      {"odd text size",
       [](auto* a) { (*a)[Get32(*a, desc::kAppName) + 4] ^= 1; },
       "outside the area"},
      {"counted file missing", [](auto* a) { Put32(a, desc::kFileCount, 1); },
       "counts"},
      {"stray bytes after the blocks",
       [used](auto* a) {
         // The added zeros become part of the used size, so the walk reaches them and finds no
         // known tag.
         a->resize(used + 16, 0);
         Put32(a, 8, used + 16);
       },
       "unknown block"},
      {"file block naming a text past the end",
       [used](auto* a) {
         a->resize(used + 28, 0);
         std::memcpy(a->data() + used, "FIL", 3);
         // The source text is said to be at used + 100, beyond the new end at used + 28, so the
         // reader stops before it compares counts.
         Put32(a, used + 8, used + 100);
         Put32(a, 8, used + 28);
         Put32(a, desc::kFileCount, 1);
       },
       "file block names a text outside"},
      {"data block whose BIN holds more than it has",
       [used](auto* a) {
         // CPB, its name (an empty text) and a BIN of capacity 4 with a
         // valid length of 5.
         a->resize(used + 16 + 6 + 16, 0);
         // The data block takes 16 bytes, its name 6 and the BIN 16, which puts them at used, used
         // + 16 and used + 22, with the end at used + 38.
         std::memcpy(a->data() + used, "CPB", 3);
         Put32(a, used + 8, used + 16);
         Put32(a, used + 12, used + 22);
         std::memcpy(a->data() + used + 16, "STR", 3);
         (*a)[used + 20] = 6;
         std::memcpy(a->data() + used + 22, "BIN", 3);
         // Size 16 less the 12-byte header leaves room for 4 bytes, one fewer than the valid
         // length of 5. The walk meets the data block first, so the refusal comes from there.
         Put32(a, used + 26, 16);
         Put32(a, used + 30, 5);
         Put32(a, 8, used + 38);
         Put32(a, desc::kCpbCount, 1);
       },
       "data block names a block outside"},
      {"binary block past the end",
       [used](auto* a) {
         a->resize(used + 12, 0);
         std::memcpy(a->data() + used, "BIN", 3);
         // Claims 13 bytes where 12 are left, the smallest possible overrun.
         Put32(a, used + 4, 13);
         Put32(a, 8, used + 12);
       },
       "binary block runs past"},
  };
  for (const Case& c : kCases) {
    std::vector<uint8_t> area = GoldenArea();
    ASSERT_FALSE(area.empty());
    c.mutate(&area);
    CrashReportDescription read;
    std::string error;
    EXPECT_FALSE(ReadCrashDescription(area.data(), area.size(), &read, &error))
        << c.what;
    // The reason must match as well, or a case could pass by being refused for something else.
    EXPECT_NE(error.find(c.reason), std::string::npos)
        << c.what << ": " << error;
  }
  // The unchanged area has to be accepted, which shows that the refusals above come from the
  // changes.
  std::vector<uint8_t> golden = GoldenArea();
  CrashReportDescription read;
  std::string error;
  EXPECT_TRUE(ReadCrashDescription(golden.data(), golden.size(), &read, &error))
      << error;
}

}  // namespace
}  // namespace velk::crash
