#include "platform/file_version.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/paths.h"

// The revision 300 needs both of its bytes, 0x2c and 0x01, so a lost high byte would show.
VELK_MODULE_FILE_VERSION(1, 9, 8, 300);

namespace velk::platform {
namespace {

TEST(FileVersionTest, ModuleRecordReadsBack) {
  FileVersion version;
  int error = 0;
  ASSERT_TRUE(ReadFileVersion(ExecutablePath(), &version, &error)) << error;
  EXPECT_EQ(version.most_significant, (1u << 16) | 9u);
  EXPECT_EQ(version.least_significant, (8u << 16) | 300u);
}

// The record in memory reads as the file's does; a record cut short or
// without the magic is refused and leaves the answer as it was.
TEST(FileVersionTest, RecordInMemoryReadsAsTheFilesDoes) {
  FileVersion from_file;
  ASSERT_TRUE(ReadFileVersion(ExecutablePath(), &from_file, nullptr));
  FileVersion in_memory;
  ASSERT_TRUE(ParseFileVersionRecord(
      velk_module_file_version, sizeof(velk_module_file_version), &in_memory));
  EXPECT_EQ(in_memory.most_significant, from_file.most_significant);
  EXPECT_EQ(in_memory.least_significant, from_file.least_significant);

  unsigned char other_magic[16];
  std::memcpy(other_magic, velk_module_file_version, sizeof(other_magic));
  other_magic[0] = 'X';
  struct Case {
    const unsigned char* record;
    size_t size;
  } kCases[] = {
      {nullptr, 16},
      {velk_module_file_version, 15},
      {other_magic, sizeof(other_magic)},
  };
  for (const Case& c : kCases) {
    FileVersion untouched{7, 8};
    EXPECT_FALSE(ParseFileVersionRecord(c.record, c.size, &untouched));
    EXPECT_EQ(untouched.most_significant, 7u);
    EXPECT_EQ(untouched.least_significant, 8u);
  }
}

TEST(FileVersionTest, FilesWithoutARecordAreRefused) {
  std::string text =
      TempDir() + "/velk_file_version_" + std::to_string(getpid()) + ".txt";
  std::ofstream(text) << "not a module";
  // A module cut short after its ELF header: the section table lies past
  // the end.
  const std::string cut = text + ".cut";
  {
    std::ifstream module(ExecutablePath(), std::ios::binary);
    // 256 bytes hold the whole 64-byte ELF header, so the lookup gets past the header checks and
    // fails at the section table.
    char head[256];
    module.read(head, sizeof(head));
    std::ofstream(cut, std::ios::binary).write(head, module.gcount());
  }
  // A folder opens for reading but yields no bytes, hence ENODATA and not an open error.
  struct Case {
    std::string path;
    int error;
  } kCases[] = {
      {text, ENODATA},
      {"/bin/sh", ENODATA},  // a module of its own, without our record
      {cut, ENODATA},
      {TempDir(), ENODATA},  // a folder
      {TempDir() + "/velk_no_such_file", ENOENT},
  };
  for (const Case& c : kCases) {
    FileVersion version;
    int error = 0;
    EXPECT_FALSE(ReadFileVersion(c.path, &version, &error)) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
  }
  unlink(text.c_str());
  unlink(cut.c_str());
}

}  // namespace
}  // namespace velk::platform
