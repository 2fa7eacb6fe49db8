// A channel data package read and rewritten in place, without the codec:
// the system's channels write the fixed form with every field once and in
// order, so each value of such a package lies at the same place whatever it
// is. A receiving channel reads each data package this way, a relay on the
// way writes its sender over, and a sender writes each package's sequence,
// length and receiver into the head it packed once. A package of any other
// shape (the variable form, fields unknown, repeated or out of order, a message
// flag of 1 written out) is not read here: it is the full decoder's.
#ifndef VELK_P2P_DIRECT_DATA_PACKAGE_VIEW_H_
#define VELK_P2P_DIRECT_DATA_PACKAGE_VIEW_H_

#include <cstddef>
#include <cstdint>

#include "p2p/direct/nat_channel_pkg.h"

namespace velk::service {

// What NatChannelPkg::Unpack gives of a data package: its head and its
// data, with the presence bits the decoder sets (a message flag of 1 when
// the package has none).
struct DataPackageView {
  NatChannelPkgHead head;
  NatChannelData data;
  // The package's total length: the game's bytes follow.
  uint32_t length = 0;
};

// True with `*view` filled when `bytes` start with a data package in the
// fixed form laid out exactly as NatChannelPkg::Pack writes one; false for
// anything else, `*view` then undefined. Any thread; reads nothing past
// `size`.
bool ReadDataPackageInPlace(const uint8_t* bytes, size_t size,
                            DataPackageView* view);

// On a package ReadDataPackageInPlace took (or one Pack wrote that it
// takes), each writes its values over the package's own, leaving it one
// that Pack writes for the changed values.
void WriteDataPackageSender(uint8_t* bytes, uint64_t sender);
void WriteDataPackageSequence(uint8_t* bytes, uint32_t data_seq,
                              uint32_t data_len);
void WriteDataPackageReceiver(uint8_t* bytes, uint64_t receiver);

}  // namespace velk::service

#endif  // VELK_P2P_DIRECT_DATA_PACKAGE_VIEW_H_
