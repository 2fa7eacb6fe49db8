// The message types and flags of one pair's packages on the direct path.
// The direct transport's packets have no field for the game's message type
// nor for the consumer's message flag. The NAT channel's data package has
// one for the type (its 32-bit message flags, which today's peers send as 0
// and never read); the flag of a package that is not the game network's
// (the room chat's) rides in the transport head's 16-bit reserved item,
// which today's peers read and ignore. Each datagram carries them for the
// package it belongs to: the sender notes the tag of each package it hands
// to the transport and looks it up by the package sequence of the datagrams
// the transport makes of it (retransmissions included); the receiver notes
// the tag each arriving datagram carries under its package sequence and
// takes it when the transport delivers that package.
#ifndef VELK_P2P_DIRECT_PACKAGE_TYPES_H_
#define VELK_P2P_DIRECT_PACKAGE_TYPES_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "p2p/p2sp/p2p_networking_callback.h"

namespace velk::service {

struct PackageTag {
  uint32_t type = 0;
  uint8_t flag = kNetworkApiMessageFlag;
  bool operator==(const PackageTag&) const = default;
};

class PackageTypes {
 public:
  // At most this many tags kept per stream and direction: a sender whose
  // oldest unacknowledged package is further back sends it untagged, and a
  // peer cannot grow the receiving side without bound.
  static constexpr std::size_t kMaxKept = 65536;

  // The package the transport numbers `package_seq` in the stream
  // (`reliable`) goes out with `tag`.
  void NoteSent(bool reliable, uint32_t package_seq, PackageTag tag);
  // The tag to send a datagram of `package_seq` with; untagged (type 0,
  // flag 1) when unknown.
  PackageTag SentTag(bool reliable, uint32_t package_seq) const;

  // A datagram of `package_seq` arrived carrying `tag`.
  void NoteArrived(bool reliable, uint32_t package_seq, PackageTag tag);
  // The package `package_seq` was delivered: its tag (untagged when none
  // came), and what is kept for it and for older packages of the stream is
  // gone.
  PackageTag TakeDelivered(bool reliable, uint32_t package_seq);

  // The tag of an outgoing datagram, from its transport head: of the
  // package its sub-package belongs to, untagged for one without data.
  PackageTag TagOfDatagram(const uint8_t* datagram, uint32_t size) const;
  // Notes the tag of an arriving datagram: its type from the channel's
  // message flags, its flag from the head's reserved item (1 without).
  void NoteArrivedDatagram(const uint8_t* datagram, uint32_t size,
                           uint32_t type);

  // `datagram` with `flag` in the head's reserved item, in `out`; false (and
  // `out` untouched) for a flag of 1, which travels as today's datagrams
  // do, a datagram that does not read, or one whose reserved item is set
  // already (the transport's own use of it wins).
  static bool WithFlag(const uint8_t* datagram, uint32_t size, uint8_t flag,
                       std::vector<uint8_t>* out);

 private:
  struct Run {
    uint32_t first_seq;
    PackageTag tag;
  };
  // Runs oldest first; a run starts only where the tag changes.
  std::deque<Run> sent_[2];
  // Package sequence to a tag other than the untagged one.
  std::map<uint32_t, PackageTag> arrived_[2];
};

}  // namespace velk::service

#endif  // VELK_P2P_DIRECT_PACKAGE_TYPES_H_
