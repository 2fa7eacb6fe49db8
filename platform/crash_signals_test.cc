#include "platform/crash_signals.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <thread>

namespace velk::platform {
namespace {

size_t PageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

// True while `address` lies in a mapping of this process.
bool IsMapped(void* address) {
  return msync(address, PageSize(), MS_ASYNC) == 0 || errno != ENOMEM;
}

stack_t CurrentAltStack() {
  stack_t current{};
  sigaltstack(nullptr, &current);
  return current;
}

// A thread keeps the stack it was given for as long as it runs (a second
// call makes none), and the stack goes with the thread.
TEST(CrashSignalsTest, AnAltStackLastsAsLongAsItsThread) {
  stack_t given{};
  bool same_again = false;
  bool mapped_while_running = false;
  std::thread([&] {
    if (!EnsureAltSignalStack()) return;
    given = CurrentAltStack();
    same_again =
        EnsureAltSignalStack() && CurrentAltStack().ss_sp == given.ss_sp;
    mapped_while_running = IsMapped(given.ss_sp);
  }).join();
  ASSERT_NE(given.ss_sp, nullptr);
  EXPECT_EQ(given.ss_flags & SS_DISABLE, 0);
  EXPECT_EQ(given.ss_size, kAltSignalStackBytes);
  EXPECT_TRUE(same_again);
  EXPECT_TRUE(mapped_while_running);
  EXPECT_FALSE(IsMapped(given.ss_sp));
}

// A stack the thread had already (its own code's) is used as it is, and left
// to its owner when the thread ends.
TEST(CrashSignalsTest, AThreadsOwnAltStackIsKept) {
  void* own = mmap(nullptr, kAltSignalStackBytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(own, MAP_FAILED);
  void* used = nullptr;
  std::thread([&] {
    stack_t stack{};
    stack.ss_sp = own;
    stack.ss_size = kAltSignalStackBytes;
    if (sigaltstack(&stack, nullptr) != 0) return;
    if (EnsureAltSignalStack()) used = CurrentAltStack().ss_sp;
  }).join();
  EXPECT_EQ(used, own);
  EXPECT_TRUE(IsMapped(own));
  munmap(own, kAltSignalStackBytes);
}

// A thread whose stack was switched off is given a new one; the one made
// before is taken down at once, not left behind.
TEST(CrashSignalsTest, AStackSwitchedOffIsReplacedWithoutALeftOver) {
  void* first = nullptr;
  void* second = nullptr;
  bool first_gone = false;
  std::thread([&] {
    if (!EnsureAltSignalStack()) return;
    first = CurrentAltStack().ss_sp;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    if (!EnsureAltSignalStack()) return;
    second = CurrentAltStack().ss_sp;
    first_gone = !IsMapped(first);
  }).join();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_TRUE(first_gone);
  EXPECT_FALSE(IsMapped(second));
}

}  // namespace
}  // namespace velk::platform
