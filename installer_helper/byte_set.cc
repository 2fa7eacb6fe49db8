/*
 * Builds, reads and replaces heap blocks that carry their length in front of the bytes, with null
 * standing for no bytes.
 */
#include "installer_helper/byte_set.h"

#include <cstring>
#include <limits>

#include "platform/process_heap.h"

namespace quarvel {
namespace {

constexpr size_t kHeaderSize = 8;
constexpr uint32_t kMarker = 1;

}  // namespace

// The span points into the block, so it is valid only until the block is freed or replaced.
std::span<const uint8_t> ByteSetBytes(const ByteSet* variable) {
  if (variable == nullptr || *variable == nullptr) return {};
  uint32_t length;
  std::memcpy(&length, *variable + 4, sizeof(length));
  return {*variable + kHeaderSize, length};
}

ByteSet NewByteSet(std::span<const uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) {
    return nullptr;
  }
  auto* block = static_cast<uint8_t*>(
      velk::platform::ProcessHeapAlloc(kHeaderSize + bytes.size()));
  if (block == nullptr) return nullptr;
  uint32_t length = static_cast<uint32_t>(bytes.size());
  std::memcpy(block, &kMarker, sizeof(kMarker));
  std::memcpy(block + 4, &length, sizeof(length));
  std::memcpy(block + kHeaderSize, bytes.data(), bytes.size());
  return block;
}

bool ReplaceByteSet(ByteSet* variable, std::span<const uint8_t> bytes) {
  if (variable == nullptr) return bytes.empty();
  // The old block goes first, so `bytes` must not point into it, and a failed allocation leaves
  // null rather than the old data.
  velk::platform::ProcessHeapFree(*variable);
  *variable = NewByteSet(bytes);
  return *variable != nullptr || bytes.empty();
}

}  // namespace quarvel
