// The value cells the installer hands to outside libraries: a byte-set cell
// holds the address of a process-heap block {32-bit 1, 32-bit length, bytes},
// or null for no bytes.
#ifndef VELK_INSTALLER_VALUE_CELLS_H_
#define VELK_INSTALLER_VALUE_CELLS_H_

#include <cstdint>
#include <cstring>
#include <span>

#include "platform/process_heap.h"

namespace setup {

// A byte-set cell; frees its block when destroyed.
class ByteSetCell {
 public:
  ByteSetCell() = default;
  ByteSetCell(const ByteSetCell&) = delete;
  ByteSetCell& operator=(const ByteSetCell&) = delete;
  ~ByteSetCell() { velk::platform::ProcessHeapFree(block_); }

  // What an outside library is given to fill.
  uint8_t** address() { return &block_; }

  std::span<const uint8_t> bytes() const {
    if (block_ == nullptr) return {};
    uint32_t length;
    std::memcpy(&length, block_ + 4, sizeof(length));
    return {block_ + 8, length};
  }

 private:
  uint8_t* block_ = nullptr;
};

}  // namespace setup

#endif  // VELK_INSTALLER_VALUE_CELLS_H_
