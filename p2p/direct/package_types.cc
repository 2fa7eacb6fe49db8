// The direct path's message types and flags by package sequence; see
// package_types.h.
#include "p2p/direct/package_types.h"

#include <algorithm>
#include <cstring>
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
  // An untagged one clears what an earlier stream of the peer left under
  // this number.
  if (tag == PackageTag()) {
    kept.erase(package_seq);
    return;
  }
  kept[package_seq] = tag;
  if (kept.size() > kMaxKept) kept.erase(kept.begin());
}

PackageTag PackageTypes::TakeDelivered(bool reliable, uint32_t package_seq) {
  auto& kept = arrived_[reliable ? 1 : 0];
  auto it = kept.find(package_seq);
  const PackageTag tag = it == kept.end() ? PackageTag() : it->second;
  kept.erase(kept.begin(), kept.upper_bound(package_seq));
  return tag;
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
                                       uint32_t type) {
  rtrans_core::RtransPacketHead head;
  bool reliable = false;
  uint32_t package_seq = 0;
  if (!DatagramPackage(datagram, size, &head, &reliable, &package_seq)) {
    return;
  }
  PackageTag tag;
  tag.type = type;
  if (head.has_reserved16 && head.reserved16 != 0 && head.reserved16 <= 255) {
    tag.flag = static_cast<uint8_t>(head.reserved16);
  }
  NoteArrived(reliable, package_seq, tag);
}

bool PackageTypes::WithFlag(const uint8_t* datagram, uint32_t size,
                            uint8_t flag, std::vector<uint8_t>* out) {
  if (flag == kNetworkApiMessageFlag || datagram == nullptr) return false;
  rtrans_core::RtransPacketHead head;
  // A reserved item the transport itself set (its own mark) is left as it
  // is: the package then travels as one of flag 1.
  if (!head.Unserialize(datagram, size) || head.sub_package == nullptr ||
      head.has_reserved16) {
    return false;
  }
  const uint32_t old_head = static_cast<uint32_t>(head.sub_package - datagram);
  const uint32_t sub_length = head.length;
  head.has_reserved16 = true;
  head.reserved16 = flag;
  std::vector<uint8_t> bytes(old_head + sub_length + 16);
  const uint32_t new_head = head.Serialize(
      bytes.data(), static_cast<uint32_t>(bytes.size()), sub_length);
  if (new_head == 0) return false;
  std::memcpy(bytes.data() + new_head, datagram + old_head, sub_length);
  bytes.resize(new_head + sub_length);
  *out = std::move(bytes);
  return true;
}

}  // namespace velk::service
