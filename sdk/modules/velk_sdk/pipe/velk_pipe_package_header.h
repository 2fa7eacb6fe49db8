// The 8-byte header in front of every package in a send buffer, and on the
// wire in sliced mode: the body's byte length, then a reserved word that must
// be 0. Little-endian, written field by field.
#ifndef VELK_SDK_MODULES_VELK_SDK_PIPE_VELK_PIPE_PACKAGE_HEADER_H_
#define VELK_SDK_MODULES_VELK_SDK_PIPE_VELK_PIPE_PACKAGE_HEADER_H_

#include <cstddef>
#include <cstdint>

namespace velk {

struct VelkPipePackageHeader {
  static constexpr size_t kSize = 8;

  uint32_t size = 0;
  uint32_t reserved = 0;

  void WriteTo(uint8_t* out) const;
  static VelkPipePackageHeader ReadFrom(const uint8_t* in);
};

// A send buffer and the read buffer are this large, so a body is at most
// kMaxPipeBodySize bytes.
constexpr size_t kPipeBufferSize = 102400;
constexpr size_t kMaxPipeBodySize =
    kPipeBufferSize - VelkPipePackageHeader::kSize;

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_PIPE_VELK_PIPE_PACKAGE_HEADER_H_
