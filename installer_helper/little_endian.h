// Little-endian fields of the executable, icon and version-record formats,
// read and written byte by byte so that no layout depends on the host.
#ifndef VELK_INSTALLER_HELPER_LITTLE_ENDIAN_H_
#define VELK_INSTALLER_HELPER_LITTLE_ENDIAN_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quarvel {

inline uint16_t Read16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

inline uint32_t Read32(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint32_t>(Read16(b, at)) |
         static_cast<uint32_t>(Read16(b, at + 2)) << 16;
}

inline void Write16(std::vector<uint8_t>* b, size_t at, uint16_t v) {
  (*b)[at] = static_cast<uint8_t>(v);
  (*b)[at + 1] = static_cast<uint8_t>(v >> 8);
}

inline void Write32(std::vector<uint8_t>* b, size_t at, uint32_t v) {
  Write16(b, at, static_cast<uint16_t>(v));
  Write16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

inline void Append16(std::vector<uint8_t>* b, uint16_t v) {
  b->push_back(static_cast<uint8_t>(v));
  b->push_back(static_cast<uint8_t>(v >> 8));
}

inline void Append32(std::vector<uint8_t>* b, uint32_t v) {
  Append16(b, static_cast<uint16_t>(v));
  Append16(b, static_cast<uint16_t>(v >> 16));
}

}  // namespace quarvel

#endif  // VELK_INSTALLER_HELPER_LITTLE_ENDIAN_H_
