/*
 * Checks that writes to the crash buffer stop at its capacity and that the valid length follows
 * them. A table drives SetData and AppendData over an 8-byte array, prefilled through AppendData,
 * and compares the bytes copied, the valid bytes and the capacity. A second test makes the same
 * calls on a default-constructed buffer, which has no memory behind it.
 */
#include "sdk/modules/velk_sdk/utils/velk_crash_buffer_impl.h"

#include <gtest/gtest.h>

#include <string>

namespace velk {
namespace {

// Each case starts from a buffer of 8 bytes that already holds `before`.
TEST(VelkCrashBufferImplTest, WritesStopAtTheCapacity) {
  // `after` is a std::string so that a case can hold zero bytes: 2 bytes set at offset 4 behind
  // "ab" make 6 valid bytes, two of them the gap.
  struct Case {
    const char* name;
    const char* before;
    bool append;       // else SetData at `offset`
    const char* data;  // null: a null pointer
    uint32_t length;
    uint32_t offset;
    uint32_t copied;
    std::string after;  // the valid bytes
  } const kCases[] = {
      {"set into empty", "", false, "abc", 3, 0, 3, "abc"},
      {"set past the valid end", "ab", false, "xy", 2, 4, 2,
       std::string("ab\0\0xy", 6)},
      {"set inside keeps the longer end", "abcdef", false, "X", 1, 1, 1,
       "aXcdef"},
      {"set cut at the capacity", "", false, "0123456789", 10, 5, 3,
       std::string(5, '\0') + "012"},
      {"set at the capacity", "ab", false, "x", 1, 8, 0, "ab"},
      {"set beyond the capacity", "ab", false, "x", 1, 9, 0, "ab"},
      {"set null", "ab", false, nullptr, 1, 0, 0, "ab"},
      {"append", "ab", true, "cd", 2, 0, 2, "abcd"},
      {"append cut at the capacity", "abcdef", true, "ghij", 4, 0, 2,
       "abcdefgh"},
      {"append to a full buffer", "abcdefgh", true, "z", 1, 0, 0, "abcdefgh"},
      {"append null", "ab", true, nullptr, 1, 0, 0, "ab"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Zeroed so that bytes skipped by a write past the valid end have a known value to compare.
    char memory[8] = {};
    VelkCrashBufferImpl buffer(memory, sizeof(memory));
    std::string before(c.before);
    buffer.AppendData(before.data(), static_cast<uint32_t>(before.size()));
    uint32_t copied = c.append ? buffer.AppendData(c.data, c.length)
                               : buffer.SetData(c.data, c.length, c.offset);
    EXPECT_EQ(copied, c.copied);
    // A write inside the valid bytes must not shorten them: 1 byte set at offset 1 of "abcdef"
    // leaves the length at 6.
    EXPECT_EQ(buffer.GetValidLength(), c.after.size());
    EXPECT_EQ(std::string(buffer.GetData(), buffer.GetValidLength()), c.after);
    EXPECT_EQ(buffer.GetBufferLength(), 8u);
  }
}

TEST(VelkCrashBufferImplTest, AnUnboundBufferTakesNothing) {
  VelkCrashBufferImpl buffer;
  EXPECT_EQ(buffer.SetData("a", 1), 0u);
  EXPECT_EQ(buffer.AppendData("a", 1), 0u);
  EXPECT_EQ(buffer.GetValidLength(), 0u);
  EXPECT_EQ(buffer.GetBufferLength(), 0u);
}

}  // namespace
}  // namespace velk
