// A Chronik memory ring as another process may leave it in shared memory:
// the input is the ring's head and record area, and the writer reserves and
// commits records over it. Every write must stay inside the ring.
// Input: 36 head bytes, then the record area (at most 4096 bytes).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "framework/lib_src/chronik/chronik.h"
#include "framework/lib_src/chronik/chronik_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kChronikRingHead || size > kChronikRingHead + 4096) return 0;
  std::vector<char> ring(data, data + size);
  ChronikMemState state;
  state.ring = ring.data();
  state.capacity = static_cast<int32_t>(size - kChronikRingHead);
  const char body[700] = {};
  for (int32_t length : {0, 1, 100, 456, 699}) {
    char* slot = nullptr;
    if (chronik_mem_reserve(&state, &slot, length) == 0) {
      if (slot < ring.data() + kChronikRingHead ||
          slot + length > ring.data() + ring.size()) {
        __builtin_trap();
      }
    }
    ChronikRecordInfo info{{1, 2}, 300, nullptr, 1, body};
    chronik_mem_commit(&state, info, length);
  }
  state.ring = nullptr;
  return 0;
}
