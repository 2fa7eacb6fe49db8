// The message types of one pair's packages on the direct path. The direct
// transport's packets have no field for the game's message type; the NAT
// channel's data package has one (its 32-bit message flags, which today's
// peers send as 0 and never read), so each datagram carries the type of the
// package it belongs to there. The sender notes the type of each package
// it hands to the transport and looks it up by the package sequence of the
// datagrams the transport makes of it (retransmissions included); the
// receiver notes the type each arriving datagram carries under its package
// sequence and takes it when the transport delivers that package.
#ifndef VELK_P2P_DIRECT_PACKAGE_TYPES_H_
#define VELK_P2P_DIRECT_PACKAGE_TYPES_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <utility>

namespace velk::service {

class PackageTypes {
 public:
  // At most this many types kept per stream and direction: a sender whose
  // oldest unacknowledged package is further back sends it as type 0, and
  // a peer cannot grow the receiving side without bound.
  static constexpr std::size_t kMaxKept = 65536;

  // The package the transport numbers `package_seq` in the stream
  // (`reliable`) goes out as `type`.
  void NoteSent(bool reliable, uint32_t package_seq, uint32_t type);
  // The type to send a datagram of `package_seq` with; 0 when unknown.
  uint32_t SentType(bool reliable, uint32_t package_seq) const;

  // A datagram of `package_seq` arrived carrying `type`.
  void NoteArrived(bool reliable, uint32_t package_seq, uint32_t type);
  // The package `package_seq` was delivered: its type (0 when none came),
  // and what is kept for it and for older packages of the stream is gone.
  uint32_t TakeDelivered(bool reliable, uint32_t package_seq);

  // The type a datagram carries, from its transport head: of the package
  // its sub-package belongs to, 0 for a datagram without data (or one that
  // does not read).
  uint32_t TypeOfDatagram(const uint8_t* datagram, uint32_t size) const;
  // Notes the type an arriving datagram carries (see NoteArrived).
  void NoteArrivedDatagram(const uint8_t* datagram, uint32_t size,
                           uint32_t type);

 private:
  // Package sequences and the type from there on, oldest first; a run
  // starts only where the type changes.
  std::deque<std::pair<uint32_t, uint32_t>> sent_[2];
  // Package sequence to a type other than 0.
  std::map<uint32_t, uint32_t> arrived_[2];
};

}  // namespace velk::service

#endif  // VELK_P2P_DIRECT_PACKAGE_TYPES_H_
