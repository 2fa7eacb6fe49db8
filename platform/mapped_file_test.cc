#include "platform/mapped_file.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/shared_view.h"

namespace velk::platform {
namespace {

namespace fs = std::filesystem;

class MappedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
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
  EXPECT_FALSE(MappedFile::Open(dir_.string()).has_value());
}

TEST_F(MappedFileTest, MovedViewKeepsTheMapping) {
  auto file = MappedFile::Open(Write("b", "xyz"));
  ASSERT_TRUE(file.has_value());
  MappedFile moved = std::move(*file);
  EXPECT_EQ(moved.bytes().size(), 3u);
  EXPECT_EQ(moved.bytes()[2], 'z');
}

// A file of a size that is no whole number of pages, mapped and dropped on
// one thread, then its pages mapped again behind the sanitizer's back (as
// the dynamic loader maps a library) and read on another thread that never
// synchronised with the first. Nothing of the file's mapping may outlive
// it: in the thread-sanitizer build a trace of it would be reported as that
// thread's write racing with the read.
TEST_F(MappedFileTest, NothingOfAnUnmappedFileOutlivesItsMapping) {
  const size_t page = PageSize();
  const size_t size = 2 * page + page / 2 + 3;
  const std::string path = Write("odd", std::string(size, 'x'));
  std::atomic<bool> given{false};
  std::atomic<char*> dropped{nullptr};
  std::atomic<bool> remapped{false};
  // Started before the file is mapped, and told of it only by relaxed
  // stores: nothing orders its reads after the mapping thread's work.
  std::thread reader([&] {
    while (!given.load(std::memory_order_relaxed)) std::this_thread::yield();
    char* at = dropped.load(std::memory_order_relaxed);
    if (at == nullptr) return;
    const size_t whole = (size + page - 1) / page * page;
    void* again = reinterpret_cast<void*>(
        syscall(SYS_mmap, at, whole, PROT_READ | PROT_WRITE,
                MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0));
    if (again != at) return;  // another mapping took the pages meanwhile
    remapped.store(true, std::memory_order_relaxed);
    int sum = 0;
    for (size_t i = 0; i < size; i += 8) sum += at[i];
    EXPECT_EQ(sum, 0);
    syscall(SYS_munmap, at, whole);
  });
  char* at = nullptr;
  {
    auto file = MappedFile::Open(path);
    EXPECT_TRUE(file.has_value());
    if (file.has_value()) {
      EXPECT_EQ(file->bytes().size(), size);
      at = reinterpret_cast<char*>(const_cast<uint8_t*>(file->bytes().data()));
    }
  }
  dropped.store(at, std::memory_order_relaxed);
  given.store(true, std::memory_order_relaxed);
  reader.join();
  if (at != nullptr && !remapped.load()) {
    GTEST_SKIP() << "the file's pages were taken again";
  }
}

}  // namespace
}  // namespace velk::platform
