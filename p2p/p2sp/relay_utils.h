// Small functions shared by the relay engine and the direct path: the relay
// clock and the length prefix of the direct path's channel packages.
#ifndef VELK_P2P_P2SP_RELAY_UTILS_H_
#define VELK_P2P_P2SP_RELAY_UTILS_H_

#include <cstdint>

namespace velk::service {

// The relay clock: monotonic milliseconds that never go back. Every relay
// timer, every operation item's creation time and the worker's tick read it.
// Any thread.
uint64_t NowMs();

// The total length of a channel package (first byte 0xAA for the variable
// form, 0x99 for the fixed one, then the length as a 32-bit big-endian
// number): 0 for a null pointer or fewer than 5 bytes, -1 for another first
// byte or a length above 2^31 - 1 (which an int32 cannot carry). The length is
// not checked against `available`: the caller waits for the rest.
int32_t NatTlvGetMsgLength(const uint8_t* bytes, uint32_t available);

}  // namespace velk::service

#endif  // VELK_P2P_P2SP_RELAY_UTILS_H_
