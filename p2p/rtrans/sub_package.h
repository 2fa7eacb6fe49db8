// The sub-package behind the packet head: the package sequence, in the
// relay-path build the game's message type and flag, in a fragment its count
// and index, then the game bytes. The two builds differ only in those two
// relay fields; each reads and writes its own form.
#ifndef VELK_P2P_RTRANS_SUB_PACKAGE_H_
#define VELK_P2P_RTRANS_SUB_PACKAGE_H_

#include <cstdint>

namespace rtrans_core {

// Which form of the sub-package a build speaks.
enum class SubPackageForm { kDirect, kRelay };

// Bytes before the game data: 4 (direct) or 9 (relay), 4 more in a fragment.
constexpr uint32_t SubPackageHeaderSize(SubPackageForm form, bool fragment) {
  return (form == SubPackageForm::kRelay ? 9u : 4u) + (fragment ? 4u : 0u);
}

// A plain record pointing into a packet buffer.
struct RtransSubPackage {
  uint32_t package_seq = 0;
  uint32_t message_type = 0;      // relay form only
  uint8_t message_flag = 0;       // relay form only
  uint16_t packet_count = 0;      // fragments only
  uint16_t packet_index = 0;      // fragments only
  const uint8_t* data = nullptr;  // null when no game bytes follow
  uint32_t data_len = 0;

  // Reads `length` bytes; `big` (head flag 0x04) says whether the count and
  // index are there. False when the fields do not fit.
  bool Unserialize(SubPackageForm form, const uint8_t* bytes, uint32_t length,
                   bool big);

  // Writes the fields and `data_len` bytes of `data` into `buffer`; count
  // and index go in when `packet_count` is above 1. Answers the bytes
  // written, 0 when `capacity` is too small.
  uint32_t Serialize(SubPackageForm form, uint8_t* buffer,
                     uint32_t capacity) const;
};

}  // namespace rtrans_core

#endif  // VELK_P2P_RTRANS_SUB_PACKAGE_H_
