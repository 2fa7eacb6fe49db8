#include "sdk/common/cache_prefetch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace velk {
namespace {

// Callers hint at addresses they have not checked (an empty string's missing
// block, a slot past the end): none of them faults, and the memory hinted
// at keeps its contents.
TEST(CachePrefetchTest, AnyAddressIsOnlyAHint) {
  auto block = std::make_unique<unsigned char[]>(256);
  std::memset(block.get(), 0x5a, 256);
  const void* addresses[] = {
      nullptr,
      block.get(),
      block.get() + 255,
      reinterpret_cast<const void*>(uintptr_t{0x10}),
      reinterpret_cast<const void*>(~uintptr_t{0} - 63),
  };
  for (const void* address : addresses) {
    Prefetch(address, LineUse::kWrite);
    Prefetch(address, LineUse::kRead);
  }
  for (int i = 0; i < 256; ++i) ASSERT_EQ(block[i], 0x5a) << i;
}

}  // namespace
}  // namespace velk
