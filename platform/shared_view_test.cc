#include "platform/shared_view.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "platform/mapped_file.h"
#include "platform/shared_memory.h"
#include "platform/writable_mapped_file.h"

namespace velk::platform {
namespace {

namespace fs = std::filesystem;

TEST(WholePagesTest, RoundsUpToTheNextPage) {
  const size_t page = PageSize();
  ASSERT_GT(page, 0u);
  const struct {
    size_t size;
    size_t whole;
  } kCases[] = {
      {0, 0},
      {1, page},
      {page - 1, page},
      {page, page},
      {page + 1, 2 * page},
      {3 * page - 1, 3 * page},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(WholePages(c.size), c.whole) << c.size;
  }
}

// Maps `size` bytes (of a file below `dir`, or of a shared-memory object
// named after `stem`), drops the mapping, and answers where it was; null
// when it could not be made.
using MapAndDrop =
    std::function<char*(size_t size, const fs::path& dir, const std::string&)>;

char* DropMappedFile(size_t size, const fs::path& dir, const std::string&) {
  const fs::path path = dir / "mapped";
  std::ofstream(path, std::ios::binary) << std::string(size, 'x');
  auto file = MappedFile::Open(path.string());
  if (!file || file->bytes().size() != size) return nullptr;
  return reinterpret_cast<char*>(const_cast<uint8_t*>(file->bytes().data()));
}

char* DropWritableFile(size_t size, const fs::path& dir, const std::string&) {
  WritableMappedFile file;
  if (!file.OpenExclusive((dir / "writable").string(), size)) return nullptr;
  char* at = reinterpret_cast<char*>(file.data());
  file.Close();
  return at;
}

char* DropSharedMemory(size_t size, const fs::path&, const std::string& stem) {
  SharedMemory memory;
  if (!memory.CreateOrOpen(stem + ".memory", size, /*unlink_on_close=*/true)) {
    return nullptr;
  }
  char* at = reinterpret_cast<char*>(memory.data());
  memory.Close();
  return at;
}

char* DropSharedView(size_t size, const fs::path&, const std::string& stem) {
  const std::string name = stem + ".view";
  int error = 0;
  const MappingHandle handle = OpenMappingHandle(name, size, true, &error);
  if (handle == kInvalidMapping) return nullptr;
  void* view = MapView(handle, 0, size, ViewAccess::kReadWrite, &error);
  CloseMappingHandle(handle);
  SharedMemory::Unlink(name);
  if (view == nullptr || !UnmapView(view)) return nullptr;
  return static_cast<char*>(view);
}

// Each way of ours to map memory: a mapping of a size that is no whole
// number of pages, made and dropped on one thread; then its pages mapped
// again behind the sanitizer's back (as the dynamic loader maps a library)
// and read on another thread that never synchronised with the first.
// Nothing of the dropped mapping may outlive it: in the thread-sanitizer
// build a trace of it would be reported as that thread's write racing with
// the read.
TEST(WholePagesTest, NothingOfADroppedMappingOutlivesIt) {
  const size_t page = PageSize();
  const size_t size = 2 * page + page / 2 + 3;
  const fs::path dir = fs::path(::testing::TempDir()) /
                       ("whole_pages_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string stem = "velk.test.whole." + std::to_string(::getpid());
  int checked = 0;
  const struct {
    const char* name;
    MapAndDrop map_and_drop;
  } kCases[] = {
      {"MappedFile", DropMappedFile},
      {"WritableMappedFile", DropWritableFile},
      {"SharedMemory", DropSharedMemory},
      {"MapView", DropSharedView},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> given{false};
    std::atomic<char*> dropped{nullptr};
    std::atomic<bool> remapped{false};
    // Started before the mapping is made, and told of it only by relaxed
    // stores: nothing orders its reads after the mapping thread's work.
    std::thread reader([&] {
      while (!given.load(std::memory_order_relaxed)) std::this_thread::yield();
      char* at = dropped.load(std::memory_order_relaxed);
      if (at == nullptr) return;
      void* again = reinterpret_cast<void*>(
          syscall(SYS_mmap, at, WholePages(size), PROT_READ | PROT_WRITE,
                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0));
      if (again != at) return;  // another mapping took the pages meanwhile
      remapped.store(true, std::memory_order_relaxed);
      int sum = 0;
      for (size_t i = 0; i < size; i += 8) sum += at[i];
      EXPECT_EQ(sum, 0);
      syscall(SYS_munmap, at, WholePages(size));
    });
    char* at = c.map_and_drop(size, dir, stem);
    EXPECT_NE(at, nullptr);
    dropped.store(at, std::memory_order_relaxed);
    given.store(true, std::memory_order_relaxed);
    reader.join();
    if (remapped.load()) ++checked;
  }
  fs::remove_all(dir);
  if (checked == 0) GTEST_SKIP() << "every dropped mapping's pages were taken";
}

}  // namespace
}  // namespace velk::platform
