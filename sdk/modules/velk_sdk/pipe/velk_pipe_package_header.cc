/*
 * Converts the package header to its eight bytes and back by shifting, so the layout doesn't
 * depend on the machine's byte order.
 */
#include "sdk/modules/velk_sdk/pipe/velk_pipe_package_header.h"

namespace velk {
namespace {

void PutUint32(uint32_t value, uint8_t* out) {
  // Lowest byte first: 258 (0x0102) is stored as 02 01 00 00.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetUint32(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
         static_cast<uint32_t>(in[2]) << 16 |
         static_cast<uint32_t>(in[3]) << 24;
}

}  // namespace

void VelkPipePackageHeader::WriteTo(uint8_t* out) const {
  PutUint32(size, out);
  PutUint32(reserved, out + 4);
}

VelkPipePackageHeader VelkPipePackageHeader::ReadFrom(const uint8_t* in) {
  VelkPipePackageHeader header;
  header.size = GetUint32(in);
  header.reserved = GetUint32(in + 4);
  return header;
}

}  // namespace velk
