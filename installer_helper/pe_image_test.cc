#include "installer_helper/pe_image.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "installer_helper/little_endian.h"
#include "installer_helper/test_files.h"

namespace quarvel {
namespace {

using testing::Bytes;
using testing::ReadAll;
using testing::Testdata;

const ResourceKey kVersionKey{ResourceName::Id(kRtVersion), ResourceName::Id(1),
                              0x0804};
const ResourceKey kManifestKey{ResourceName::Id(24), ResourceName::Id(1),
                               0x409};
const ResourceKey kNamedTypeKey{ResourceName::Text(u"TEMPLATEDATA"),
                                ResourceName::Id(101), 0};

uint32_t U32(const std::vector<uint8_t>& b, size_t at) { return Read32(b, at); }

TEST(PeImageTest, ReadsTheTemplatesResources) {
  auto image = PeImage::Parse(ReadAll(Testdata("with_resources.exe")));
  ASSERT_TRUE(image.has_value());
  ASSERT_EQ(image->resources().size(), 2u);
  EXPECT_EQ(image->resources().at(kNamedTypeKey).bytes, Bytes("template!"));
  EXPECT_TRUE(image->resources().contains(kManifestKey));
  auto plain = PeImage::Parse(ReadAll(Testdata("plain.exe")));
  ASSERT_TRUE(plain.has_value());
  EXPECT_TRUE(plain->resources().empty());
}

// Every layout of template keeps its resources and gains the new one, and
// the rebuilt image reads back the same way.
TEST(PeImageTest, RebuiltImageHoldsOldAndNewResources) {
  struct Case {
    const char* file;
    size_t sections_after;
    size_t old_resources;
  } kCases[] = {
      {"plain.exe", 2, 0},           // a new section
      {"with_resources.exe", 2, 2},  // rewritten in place
      {"rsrc_middle.exe", 4, 2},     // a new last section
  };
  for (const Case& c : kCases) {
    std::vector<uint8_t> file = ReadAll(Testdata(c.file));
    auto image = PeImage::Parse(file);
    ASSERT_TRUE(image.has_value()) << c.file;
    image->SetResource(kVersionKey, Bytes("version record"));
    auto built = image->Build();
    ASSERT_TRUE(built.has_value()) << c.file;
    EXPECT_EQ(built->size() % 0x200, 0u) << c.file;
    size_t pe = U32(*built, 0x3C);
    EXPECT_EQ((*built)[pe + 6], c.sections_after) << c.file;
    auto reread = PeImage::Parse(*built);
    ASSERT_TRUE(reread.has_value()) << c.file;
    EXPECT_EQ(reread->resources().size(), c.old_resources + 1) << c.file;
    EXPECT_EQ(reread->resources().at(kVersionKey).bytes,
              Bytes("version record"));
    for (const auto& [key, data] : image->resources()) {
      EXPECT_EQ(reread->resources().at(key).bytes, data.bytes) << c.file;
    }
    // The code section is where it was, byte for byte.
    EXPECT_TRUE(std::equal(file.begin() + 0x200, file.begin() + 0x400,
                           built->begin() + 0x200))
        << c.file;
  }
}

TEST(PeImageTest, ReplacingAnEntryKeepsOneOfIt) {
  auto image = PeImage::Parse(ReadAll(Testdata("with_resources.exe")));
  ASSERT_TRUE(image.has_value());
  image->SetResource(kNamedTypeKey, Bytes("replaced"));
  auto reread = PeImage::Parse(*image->Build());
  ASSERT_TRUE(reread.has_value());
  EXPECT_EQ(reread->resources().size(), 2u);
  EXPECT_EQ(reread->resources().at(kNamedTypeKey).bytes, Bytes("replaced"));
}

TEST(PeImageTest, AppendedDataIsNotCarriedOver) {
  std::vector<uint8_t> file = ReadAll(Testdata("with_resources.exe"));
  size_t image_size = file.size();
  std::vector<uint8_t> appended = Bytes("||appended block data");
  file.insert(file.end(), appended.begin(), appended.end());
  auto image = PeImage::Parse(file);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->image_end(), image_size);
  image->SetResource(kVersionKey, Bytes("v"));
  auto built = image->Build();
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(std::search(built->begin(), built->end(), appended.begin(),
                        appended.end()),
            built->end());
}

TEST(PeImageTest, NoRoomForASectionHeaderIsAFailure) {
  auto image = PeImage::Parse(ReadAll(Testdata("crowded.exe")));
  ASSERT_TRUE(image.has_value());
  image->SetResource(kVersionKey, Bytes("v"));
  EXPECT_FALSE(image->Build().has_value());
}

TEST(PeImageTest, DamagedImagesAreRefused) {
  std::vector<uint8_t> good = ReadAll(Testdata("with_resources.exe"));
  size_t pe = U32(good, 0x3C);
  size_t opt = pe + 24;
  size_t rsrc_header = opt + 224 + 40;
  auto with = [&](size_t at, uint32_t value) {
    std::vector<uint8_t> b = good;
    for (int i = 0; i < 4; ++i)
      b.at(at + i) = static_cast<uint8_t>(value >> 8 * i);
    return b;
  };
  std::vector<uint8_t> pe32_plus = good;
  pe32_plus[opt] = 0x0B;
  pe32_plus[opt + 1] = 0x02;
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
  } kCases[] = {
      {"not an executable", Bytes("plain text, no MZ header at all here ...")},
      {"header offset past the end", with(0x3C, 0x7FFFFFF0)},
      {"64-bit image", pe32_plus},
      {"section data past the end", with(rsrc_header + 16, 0x100000)},
      {"resource tree outside every section", with(opt + 96 + 16, 0x90000)},
      {"resource entry count past the section",
       with(U32(good, rsrc_header + 20) + 12, 0x7FFF7FFF)},
      {"cut short", std::vector<uint8_t>(good.begin(), good.begin() + 0x300)},
  };
  for (const Case& c : kCases) {
    EXPECT_FALSE(PeImage::Parse(c.file).has_value()) << c.what;
  }
}

// Headers that the rebuild would write past, alignments that would blow a
// small file up, and trees that reach one entry by two paths are refused with
// a reason instead of being read or rebuilt.
TEST(PeImageTest, MalformedHeadersAndTreesAreRefusedWithAReason) {
  std::vector<uint8_t> good = ReadAll(Testdata("with_resources.exe"));
  size_t pe = U32(good, 0x3C);
  size_t opt = pe + 24;
  size_t rsrc_header = opt + 224 + 40;
  size_t tree = U32(good, rsrc_header + 20);
  auto with = [&](std::vector<std::pair<size_t, uint32_t>> changes) {
    std::vector<uint8_t> b = good;
    for (auto [at, value] : changes) {
      for (int i = 0; i < 4; ++i)
        b.at(at + i) = static_cast<uint8_t>(value >> 8 * i);
    }
    return b;
  };
  // The root's second entry (a type) leads to the first type's directory.
  uint32_t first_type_target = U32(good, tree + 16 + 4);
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    const char* reason;
  } kCases[] = {
      {"headers of size 0", with({{opt + 60, 0}}),
       "header size does not cover the section table"},
      {"headers ending inside the section table", with({{opt + 60, 0x100}}),
       "header size does not cover the section table"},
      {"file alignment of 1 GiB", with({{opt + 36, 0x40000000}}),
       "file or section alignment out of range"},
      {"file alignment not a power of two", with({{opt + 36, 0x300}}),
       "file or section alignment out of range"},
      {"file alignment 0", with({{opt + 36, 0}}),
       "file or section alignment out of range"},
      {"two types share one name directory",
       with({{tree + 24 + 4, first_type_target}}),
       "resource tree reaches one entry twice"},
      {"a type pointing back at the root", with({{tree + 16 + 4, 0x80000000}}),
       "resource tree reaches one entry twice"},
  };
  for (const Case& c : kCases) {
    std::string why;
    EXPECT_FALSE(PeImage::Parse(c.file, &why).has_value()) << c.what;
    EXPECT_EQ(why, c.reason) << c.what;
  }
}

// Two sections at one address: the tree and its data are read from the same
// (first) section, so the walk neither underflows nor leaves the file.
TEST(PeImageTest, SectionsAtOneAddressAreReadFromTheFirst) {
  std::vector<uint8_t> good = ReadAll(Testdata("with_resources.exe"));
  size_t pe = U32(good, 0x3C);
  size_t opt = pe + 24;
  size_t text_header = opt + 224;
  size_t rsrc_header = text_header + 40;
  std::vector<uint8_t> file = good;
  auto put = [&file](size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
      file.at(at + i) = static_cast<uint8_t>(value >> 8 * i);
  };
  // .text now sits at the resource address and holds the tree's bytes; the
  // resource section header points at the code and is shorter than it.
  put(text_header + 12, U32(good, rsrc_header + 12));
  put(text_header + 16, U32(good, rsrc_header + 16));
  put(text_header + 20, U32(good, rsrc_header + 20));
  put(rsrc_header + 16, 0x100);
  put(rsrc_header + 20, U32(good, text_header + 20));
  auto original = PeImage::Parse(good);
  auto image = PeImage::Parse(file);
  ASSERT_TRUE(original.has_value());
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->resources().size(), original->resources().size());
  for (const auto& [key, data] : original->resources()) {
    EXPECT_EQ(image->resources().at(key).bytes, data.bytes);
  }
}

// A section whose raw data runs on over the resource section's would be cut
// off by a rewrite in place: Build writes the resources elsewhere (or
// refuses), and what it writes reads back with every section whole.
TEST(PeImageTest, SectionRunningOverTheResourcesIsNotCutOff) {
  std::vector<uint8_t> file = ReadAll(Testdata("with_resources.exe"));
  size_t pe = U32(file, 0x3C);
  size_t text_header = pe + 24 + 224;
  size_t rsrc_header = text_header + 40;
  uint32_t text_raw = U32(file, text_header + 20);
  uint32_t rsrc_raw = U32(file, rsrc_header + 20);
  uint32_t rsrc_size = U32(file, rsrc_header + 16);
  ASSERT_LT(text_raw, rsrc_raw);
  // .text's raw data now ends with the resource section's.
  uint32_t text_size = rsrc_raw + rsrc_size - text_raw;
  for (int i = 0; i < 4; ++i) {
    file.at(text_header + 16 + i) = static_cast<uint8_t>(text_size >> 8 * i);
  }
  auto image = PeImage::Parse(file);
  ASSERT_TRUE(image.has_value());
  image->SetResource(kVersionKey, Bytes("v"));
  auto built = image->Build();
  if (!built) return;  // refused: nothing written that would not read back
  auto reread = PeImage::Parse(*built);
  ASSERT_TRUE(reread.has_value());
  EXPECT_TRUE(reread->resources().contains(kVersionKey));
  ASSERT_GE(built->size(), size_t{text_raw} + text_size);
  EXPECT_TRUE(std::equal(file.begin() + text_raw,
                         file.begin() + text_raw + text_size,
                         built->begin() + text_raw))
      << ".text's bytes are kept";
}

// A template whose last section ends near the top of the 32-bit address
// space has no room for a resource tree after it: Build refuses rather than
// write entries whose addresses wrap around to outside the file.
TEST(PeImageTest, NoAddressRoomAfterTheLastSectionIsAFailure) {
  std::vector<uint8_t> file = ReadAll(Testdata("plain.exe"));
  size_t pe = U32(file, 0x3C);
  size_t opt = pe + 24;
  size_t section_count = Read16(file, pe + 6);
  uint32_t section_alignment = U32(file, opt + 32);
  size_t last_header = opt + Read16(file, pe + 20) + (section_count - 1) * 40;
  auto put = [&file](size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
      file.at(at + i) = static_cast<uint8_t>(value >> 8 * i);
  };
  // The last section, empty now, sits at the highest aligned address.
  put(last_header + 8, 0);
  put(last_header + 12, 0xFFFFFFFFu / section_alignment * section_alignment);
  put(last_header + 16, 0);
  auto image = PeImage::Parse(file);
  ASSERT_TRUE(image.has_value());
  image->SetResource(kVersionKey,
                     std::vector<uint8_t>(section_alignment + 1, 0x5A));
  auto built = image->Build();
  EXPECT_FALSE(built.has_value());
  if (built) {
    EXPECT_TRUE(PeImage::Parse(*built).has_value());
  }
}

// An empty entry laid out last sits where the tree ends; at every tree size,
// including those that fill the section to its last aligned byte, the built
// image must read back with it.
TEST(PeImageTest, AnEmptyResourceLaidOutLastReadsBack) {
  const ResourceKey empty_key{ResourceName::Id(0xFFFF), ResourceName::Id(1), 0};
  auto base = PeImage::Parse(ReadAll(Testdata("plain.exe")));
  ASSERT_TRUE(base.has_value());
  for (size_t filler = 0; filler <= 1100; ++filler) {
    PeImage image = *base;
    image.SetResource(kVersionKey, std::vector<uint8_t>(filler, 0x5A));
    image.SetResource(empty_key, {});
    auto built = image.Build();
    ASSERT_TRUE(built.has_value()) << filler;
    std::string why;
    auto reread = PeImage::Parse(*built, &why);
    ASSERT_TRUE(reread.has_value()) << "filler " << filler << ": " << why;
    EXPECT_TRUE(reread->resources().at(empty_key).bytes.empty());
    EXPECT_EQ(reread->resources().at(kVersionKey).bytes.size(), filler);
  }
}

}  // namespace
}  // namespace quarvel
