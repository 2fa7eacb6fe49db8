// A channel data package as the channel relay reads it on its way through:
// in place, without decoding the package around the game's bytes or copying
// either. The system's channels write the fixed form with every field once
// and in order; encoding such a package anew gives the same bytes but for
// the sender, which the relay writes over what the sender claimed, so it
// passes the received bytes on with that one field rewritten. A package of
// any other shape (the variable form, fields unknown, repeated or out of
// order, a message flag of 1 written out) is not read here: the relay
// decodes it in full and encodes it anew, as its members expect.
#ifndef VELK_SANDBOX_NAT_RELAY_DATA_PACKAGE_H_
#define VELK_SANDBOX_NAT_RELAY_DATA_PACKAGE_H_

#include <cstddef>
#include <cstdint>

namespace velk::sandbox {

// What the relay needs of a data package to pass it on.
struct RelayDataView {
  uint32_t token = 0;     // the channel's
  uint64_t receiver = 0;  // 0: every other member
  uint32_t data_seq = 0;
  uint32_t payload_at = 0;  // the package's total length: the game's bytes
                            // follow
};

// True with `*view` filled when `bytes` start with a data package in the
// fixed form laid out exactly as the system's channels write it; false for
// anything else, `*view` then undefined.
bool ReadRelayDataInPlace(const uint8_t* bytes, size_t size,
                          RelayDataView* view);

// Writes `sender` over the sender of a package ReadRelayDataInPlace took.
void StampRelayDataSender(uint8_t* bytes, uint64_t sender);

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_NAT_RELAY_DATA_PACKAGE_H_
