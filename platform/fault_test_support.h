// Test helper: real faults for the programs that test the crash handler. In
// the address build the undefined-behaviour checks would end such a program
// at the faulting statement, with a report and exit code 1, before the
// signal the handler under test is there to catch.
#ifndef VELK_PLATFORM_FAULT_TEST_SUPPORT_H_
#define VELK_PLATFORM_FAULT_TEST_SUPPORT_H_

namespace velk::platform {

// Raises SIGSEGV by a store through a null pointer.
__attribute__((noinline, no_sanitize("undefined"))) inline void
StoreThroughNull(int value) {
  // Read back from memory, so the compiler cannot see the store is undefined
  // and drop it.
  volatile int* volatile target = nullptr;
  *target = value;
}

// Raises SIGFPE by an integer division by zero.
__attribute__((noinline, no_sanitize("undefined"))) inline int DivideByZero() {
  volatile int a = 1;
  volatile int b = 0;
  a = a / b;
  return a;
}

}  // namespace velk::platform

#endif  // VELK_PLATFORM_FAULT_TEST_SUPPORT_H_
