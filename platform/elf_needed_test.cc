#include "platform/elf_needed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

namespace velk::platform {
namespace {

std::string ReadWhole(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)),
                     std::istreambuf_iterator<char>());
}

TEST(ElfNeededTest, AnObjectNamesTheLibrariesItNeeds) {
  const std::string self = ReadWhole("/proc/self/exe");
  const std::vector<std::string> needed = ElfNeededLibraries(self);
  EXPECT_NE(std::find(needed.begin(), needed.end(), "libc.so.6"), needed.end());
  EXPECT_NE(std::find(needed.begin(), needed.end(), "libstdc++.so.6"),
            needed.end());
}

// Whatever is not a whole 64-bit ELF object names nothing, and no cut or
// changed byte of one is read past its end.
TEST(ElfNeededTest, AnythingElseNamesNothing) {
  const std::string self = ReadWhole("/proc/self/exe");
  ASSERT_GT(self.size(), 4096u);
  std::string other_class = self;
  other_class[4] = 1;  // ELFCLASS32
  std::string other_order = self;
  other_order[5] = 2;  // big-endian
  std::string far_headers = self;
  far_headers[0x20 + 7] = 0x7f;  // e_phoff beyond any file
  const struct {
    const char* name;
    std::string image;
  } cases[] = {
      {"empty", ""},
      {"not an object", std::string(4096, 'x')},
      {"header only", self.substr(0, 64)},
      {"cut in the headers", self.substr(0, 200)},
      {"other class", other_class},
      {"other byte order", other_order},
      {"headers past the end", far_headers},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(ElfNeededLibraries(c.image).empty()) << c.name;
  }
  // Every cut of the first pages ends well (an empty list or a true one).
  for (size_t size = 0; size < 4096; size += 7) {
    ElfNeededLibraries(std::string_view(self).substr(0, size));
  }
}

}  // namespace
}  // namespace velk::platform
