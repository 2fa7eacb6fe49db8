// A helper library for the start-up check's tests: its block check answers
// what SETUP_TEST_CHECK_ANSWER says and, on 1, hands over a Res of
// SETUP_TEST_RES_BYTES bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/process_heap.h"

extern "C" __attribute__((visibility("default"))) int32_t
IntegrityCheckProcedure(int32_t, uint8_t** res, uint8_t**) {
  const char* answer = std::getenv("SETUP_TEST_CHECK_ANSWER");
  int32_t result = answer != nullptr ? std::atoi(answer) : 1;
  const char* size = std::getenv("SETUP_TEST_RES_BYTES");
  uint32_t length = size != nullptr ? std::atoi(size) : 0;
  if (result == 1 && length > 0) {
    auto* block =
        static_cast<uint8_t*>(velk::platform::ProcessHeapAlloc(8 + length));
    uint32_t header[2] = {1, length};
    std::memcpy(block, header, 8);
    *res = block;
  }
  return result;
}
