// The direct path's message types and flags by package sequence; see
// package_types.h.
#include "p2p/direct/package_types.h"

#include <algorithm>
#include <utility>

#include "p2p/rtrans/packet_head.h"

namespace velk::service {
namespace {

// The stream and package sequence of a data datagram; false for one
// without data or that does not read.
bool DatagramPackage(const uint8_t* datagram, uint32_t size,
                     rtrans_core::RtransPacketHead* head, bool* reliable,
                     uint32_t* package_seq) {
  if (datagram == nullptr) return false;
  if (!head->Unserialize(datagram, size)) return false;
  if ((head->flags & rtrans_core::kFlagData) == 0 || head->length < 4 ||
      head->sub_package == nullptr) {
    return false;
  }
  *reliable = (head->flags & rtrans_core::kFlagReliable) != 0;
  *package_seq = rtrans_core::GetU32(head->sub_package);
  return true;
}

// The first kept note at or after `package_seq`.
template <class Notes>
auto NoteAtOrAfter(Notes& kept, uint32_t package_seq) {
  // The common case first: a package newer than every note.
  if (kept.empty() || kept.back().seq < package_seq) return kept.end();
  return std::lower_bound(
      kept.begin(), kept.end(), package_seq,
      [](const auto& note, uint32_t seq) { return note.seq < seq; });
}

}  // namespace

void PackageTypes::NoteSent(bool reliable, uint32_t package_seq,
                            PackageTag tag) {
  auto& runs = sent_[reliable ? 1 : 0];
  // A sequence noted again (a send the transport refused): the newest note
  // holds from there on.
  while (!runs.empty() && runs.back().first_seq >= package_seq) {
    runs.pop_back();
  }
  if (!runs.empty() && runs.back().tag == tag) return;
  runs.push_back({package_seq, tag});
  if (runs.size() > kMaxKept) runs.pop_front();
}

PackageTag PackageTypes::SentTag(bool reliable, uint32_t package_seq) const {
  const auto& runs = sent_[reliable ? 1 : 0];
  auto after = std::upper_bound(
      runs.begin(), runs.end(), package_seq,
      [](uint32_t seq, const Run& run) { return seq < run.first_seq; });
  if (after == runs.begin()) return PackageTag();
  return std::prev(after)->tag;
}

void PackageTypes::NoteArrived(bool reliable, uint32_t package_seq,
                               PackageTag tag) {
  auto& kept = arrived_[reliable ? 1 : 0];
  auto at = NoteAtOrAfter(kept, package_seq);
  const bool noted = at != kept.end() && at->seq == package_seq;
  // An untagged one clears what an earlier stream of the peer left under
  // this number.
  if (tag == PackageTag()) {
    if (noted) kept.erase(at);
    return;
  }
  if (noted) {
    at->tag = tag;
    return;
  }
  // Appended, not inserted at the end: into a deque emptied by the takes,
  // an insert at its end is one at its front, which takes a fresh block for
  // every note where the back fills the block it has.
  if (at == kept.end()) {
    kept.push_back({package_seq, tag});
  } else {
    kept.insert(at, {package_seq, tag});
  }
  if (kept.size() > kMaxKept) kept.pop_front();
}

PackageTag PackageTypes::TakeDelivered(bool reliable, uint32_t package_seq) {
  auto& kept = arrived_[reliable ? 1 : 0];
  PackageTag tag;
  while (!kept.empty() && kept.front().seq <= package_seq) {
    if (kept.front().seq == package_seq) tag = kept.front().tag;
    kept.pop_front();
  }
  return tag;
}

PackageTag PackageTypes::ArrivedTag(bool reliable, uint32_t package_seq) const {
  const auto& kept = arrived_[reliable ? 1 : 0];
  auto at = NoteAtOrAfter(kept, package_seq);
  return at != kept.end() && at->seq == package_seq ? at->tag : PackageTag();
}

PackageTag PackageTypes::TagOfDatagram(const uint8_t* datagram,
                                       uint32_t size) const {
  rtrans_core::RtransPacketHead head;
  bool reliable = false;
  uint32_t package_seq = 0;
  if (!DatagramPackage(datagram, size, &head, &reliable, &package_seq)) {
    return PackageTag();
  }
  return SentTag(reliable, package_seq);
}

void PackageTypes::NoteArrivedDatagram(const uint8_t* datagram, uint32_t size,
                                       uint32_t type, uint32_t flag) {
  rtrans_core::RtransPacketHead head;
  bool reliable = false;
  uint32_t package_seq = 0;
  if (!DatagramPackage(datagram, size, &head, &reliable, &package_seq)) {
    return;
  }
  PackageTag tag;
  tag.type = type;
  if (flag != 0 && flag <= 255) tag.flag = static_cast<uint8_t>(flag);
  NoteArrived(reliable, package_seq, tag);
}

}  // namespace velk::service
