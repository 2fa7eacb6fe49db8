// The CRC-32 a packet's checksum is (zlib's crc32: the reflected 0xEDB88320
// polynomial, inverted before and after), computed by carry-less multiply
// where the processor has it: a packet's bytes pass through it on the game
// thread's every send and receive, where zlib's table walk cost several
// instructions a byte.
#ifndef VELK_P2P_RTRANS_PACKET_CRC_H_
#define VELK_P2P_RTRANS_PACKET_CRC_H_

#include <cstddef>
#include <cstdint>

namespace rtrans_core {

// What crc32(crc, data, size) of zlib answers, for every `crc` (0 to
// start; a former answer to go on over more bytes) and size. Any thread;
// `data` may be null when `size` is 0.
uint32_t PacketCrc32(uint32_t crc, const uint8_t* data, size_t size);

}  // namespace rtrans_core

#endif  // VELK_P2P_RTRANS_PACKET_CRC_H_
