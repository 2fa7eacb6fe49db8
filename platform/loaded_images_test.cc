#include "platform/loaded_images.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace velk::platform {
namespace {

// Zero pages of this program's data that nothing has written yet, and a
// page that starts with a value.
char g_unwritten[16 * 4096];
char g_written[4096] = {42};

// Whether the system populates pages on request at all (Linux 5.14 on).
bool SystemPopulates() {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* probe = mmap(nullptr, page, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (probe == MAP_FAILED) return false;
  const bool populates = madvise(probe, page, MADV_POPULATE_WRITE) == 0;
  munmap(probe, page);
  return populates;
}

long ThreadMinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

// Once populated, the image's writable pages take their first writes
// without a fault each, and keep what they held.
TEST(LoadedImagesTest, PopulatedWritablePagesTakeWritesWithoutFaults) {
  if (!SystemPopulates()) GTEST_SKIP() << "no MADV_POPULATE_WRITE here";
  ASSERT_TRUE(PopulateWritablePages(g_unwritten));
  volatile char* unwritten = g_unwritten;
  const long before = ThreadMinorFaults();
  for (size_t at = 0; at < sizeof(g_unwritten); at += 4096) unwritten[at] = 1;
  EXPECT_EQ(ThreadMinorFaults() - before, 0);
  EXPECT_EQ(g_written[0], 42);
}

TEST(LoadedImagesTest, AnAddressInNoImageIsNotPopulated) {
  int on_the_stack = 0;
  EXPECT_FALSE(PopulateWritablePages(nullptr));
  EXPECT_FALSE(PopulateWritablePages(&on_the_stack));
}

}  // namespace
}  // namespace velk::platform
