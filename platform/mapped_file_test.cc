/*
 * Checks MappedFile against real files that each test writes into a folder of its own, removed
 * again after the test.
 */
#include "platform/mapped_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace velk::platform {
namespace {

namespace fs = std::filesystem;

class MappedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folder.
    dir_ = fs::path(::testing::TempDir()) /
           ("mapped_file_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& content) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }

  fs::path dir_;
};

TEST_F(MappedFileTest, ShowsTheFileBytes) {
  // The explicit length 5 keeps the bytes after the embedded NUL; without it the string would end
  // at "ab".
  auto file = MappedFile::Open(Write("a", std::string("ab\0cd", 5)));
  ASSERT_TRUE(file.has_value());
  auto bytes = file->bytes();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string("ab\0cd", 5));
}

TEST_F(MappedFileTest, EmptyFileIsAnEmptyView) {
  auto file = MappedFile::Open(Write("empty", ""));
  ASSERT_TRUE(file.has_value());
  EXPECT_TRUE(file->bytes().empty());
}

TEST_F(MappedFileTest, MissingFileOrFolderIsRefused) {
  EXPECT_FALSE(MappedFile::Open((dir_ / "missing").string()).has_value());
  // A folder can be opened read-only, so it takes the regular-file check to refuse it.
  EXPECT_FALSE(MappedFile::Open(dir_.string()).has_value());
}

TEST_F(MappedFileTest, MovedViewKeepsTheMapping) {
  auto file = MappedFile::Open(Write("b", "xyz"));
  ASSERT_TRUE(file.has_value());
  MappedFile moved = std::move(*file);
  EXPECT_EQ(moved.bytes().size(), 3u);
  EXPECT_EQ(moved.bytes()[2], 'z');
}

}  // namespace
}  // namespace velk::platform
