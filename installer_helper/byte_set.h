// Byte data as it crosses the library boundary: a heap block holding a 32-bit
// 1, a 32-bit length and the bytes. A null pointer is an empty byte set. The
// receiver of a block frees it with velk::platform::ProcessHeapFree.
#ifndef VELK_INSTALLER_HELPER_BYTE_SET_H_
#define VELK_INSTALLER_HELPER_BYTE_SET_H_

#include <cstdint>
#include <span>

namespace quarvel {

using ByteSet = uint8_t*;

// The bytes a byte-set variable holds; a null variable address or a null
// block both read as empty.
std::span<const uint8_t> ByteSetBytes(const ByteSet* variable);

// A new block holding `bytes`; null for empty bytes, for bytes too long for
// the length field, or when the heap is exhausted.
ByteSet NewByteSet(std::span<const uint8_t> bytes);

// Frees the block `variable` holds and puts `bytes` in its place. False when
// non-empty bytes could not be given a block (the variable then holds null).
bool ReplaceByteSet(ByteSet* variable, std::span<const uint8_t> bytes);

}  // namespace quarvel

#endif  // VELK_INSTALLER_HELPER_BYTE_SET_H_
