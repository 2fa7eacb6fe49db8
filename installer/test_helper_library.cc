// A helper library for the start-up check's tests: its block check answers
// what SETUP_TEST_CHECK_ANSWER says and, on 1, hands over a Res of
// SETUP_TEST_RES_BYTES bytes, or the bytes of the file SETUP_TEST_RES_FILE,
// and a BiD of the bytes of the file SETUP_TEST_BID_FILE.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/process_heap.h"

namespace {

uint8_t* Block(const std::vector<uint8_t>& bytes) {
  auto length = static_cast<uint32_t>(bytes.size());
  auto* block =
      static_cast<uint8_t*>(velk::platform::ProcessHeapAlloc(8 + length));
  uint32_t header[2] = {1, length};
  std::memcpy(block, header, 8);
  if (length > 0) std::memcpy(block + 8, bytes.data(), length);
  return block;
}

std::vector<uint8_t> FileNamedBy(const char* setting) {
  const char* path = std::getenv(setting);
  if (path == nullptr) return {};
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t
IntegrityCheckProcedure(int32_t, uint8_t** res, uint8_t** bid) {
  const char* answer = std::getenv("SETUP_TEST_CHECK_ANSWER");
  int32_t result = answer != nullptr
                       ? static_cast<int32_t>(std::strtol(answer, nullptr, 10))
                       : 1;
  if (result != 1) return result;
  std::vector<uint8_t> res_bytes = FileNamedBy("SETUP_TEST_RES_FILE");
  if (res_bytes.empty()) {
    const char* size = std::getenv("SETUP_TEST_RES_BYTES");
    res_bytes.resize(size != nullptr ? std::strtoul(size, nullptr, 10) : 0);
  }
  if (!res_bytes.empty()) *res = Block(res_bytes);
  std::vector<uint8_t> bid_bytes = FileNamedBy("SETUP_TEST_BID_FILE");
  if (!bid_bytes.empty()) *bid = Block(bid_bytes);
  return result;
}
