// The message types and flags of one pair's packages on the direct path.
// The direct transport's packets have no field for the game's message type
// nor for the consumer's message flag. The NAT channel's data package has
// one for the type (its 32-bit message flags, which today's peers send as 0
// and never read) and takes a field 5 for the flag (written only for a flag
// other than the game network's 1; today's readers skip a field they do not
// know). Each datagram carries them for the package it belongs to: the
// sender notes the tag of each package it hands to the transport and looks
// it up by the package sequence of the datagrams the transport makes of it
// (retransmissions included); the receiver notes the tag each arriving
// datagram carries under its package sequence and takes it when the
// transport delivers that package.
#ifndef VELK_P2P_DIRECT_PACKAGE_TYPES_H_
#define VELK_P2P_DIRECT_PACKAGE_TYPES_H_

#include <cstddef>
#include <cstdint>
#include <deque>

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
  // The tag `package_seq` arrived with, kept: for a package offered that its
  // consumer may not take yet.
  PackageTag ArrivedTag(bool reliable, uint32_t package_seq) const;

  // The tag of an outgoing datagram, from its transport head: of the
  // package its sub-package belongs to, untagged for one without data.
  PackageTag TagOfDatagram(const uint8_t* datagram, uint32_t size) const;
  // Notes the tag of an arriving datagram: its type from the channel's
  // message flags, its flag from the package's field 5 (1 without; a value
  // above 255 counts as 1).
  void NoteArrivedDatagram(const uint8_t* datagram, uint32_t size,
                           uint32_t type, uint32_t flag);

 private:
  struct Run {
    uint32_t first_seq;
    PackageTag tag;
  };
  // Runs oldest first; a run starts only where the tag changes.
  std::deque<Run> sent_[2];
  struct Arrived {
    uint32_t seq;
    PackageTag tag;
  };
  // The tags other than the untagged one by package sequence, in its
  // order. Packages arrive in their order and are taken so: a note is
  // appended and taken from the front, with no allocation per note.
  std::deque<Arrived> arrived_[2];
};

}  // namespace velk::service

#endif  // VELK_P2P_DIRECT_PACKAGE_TYPES_H_
