// The messages a relay session's receiver reads on every package: the body
// (RelayDataPkg) of a relay data package (10215) and the head of the client
// message behind it, and the message of a host-to-host package (1), read
// straight from the wire instead of through the general decoder. Only the plain
// shape the system's links write is read here: every field once, in field
// order, one-byte tags, values in range, every required field present. Anything
// else (unknown, repeated or reordered fields, a client message carrying a
// connect or disconnect structure) answers false, and the caller decodes that
// part in full as before; so a package read here gives the very messages the
// decoder gives.
#ifndef VELK_P2P_RELAY_RELAY_DATA_READER_H_
#define VELK_P2P_RELAY_RELAY_DATA_READER_H_

#include <cstdint>

namespace velk {
class RelayClientMessage;
class RelayClientP2P;
class RelayDataPkg;
}  // namespace velk

namespace velk::service {

// True with `*package` cleared and filled as ParseFromArray fills it when
// the `size` bytes at `bytes` are a body of the plain shape; false for any
// other bytes, `*package` then unspecified (decode it in full).
bool ReadRelayDataPkgInPlace(const uint8_t* bytes, uint32_t size,
                             RelayDataPkg* package);

// The same for a client message: only one made of cmd, token, sess_seq and
// sess_lost (game data, heartbeats, address and info changes) is read here.
bool ReadRelayClientMessageInPlace(const uint8_t* bytes, uint32_t size,
                                   RelayClientMessage* message);

// The same for the message of a host-to-host package (RelayClientP2P), whose
// fields all have the plain shape.
bool ReadRelayClientP2PInPlace(const uint8_t* bytes, uint32_t size,
                               RelayClientP2P* message);

}  // namespace velk::service

#endif  // VELK_P2P_RELAY_RELAY_DATA_READER_H_
