// The direct path's message types by package sequence; see package_types.h.
#include "p2p/direct/package_types.h"

#include <algorithm>

#include "p2p/rtrans/packet_head.h"

namespace velk::service {
namespace {

// The stream and package sequence of a data datagram; false for one
// without data or that does not read.
bool DatagramPackage(const uint8_t* datagram, uint32_t size, bool* reliable,
                     uint32_t* package_seq) {
  if (datagram == nullptr) return false;
  rtrans_core::RtransPacketHead head;
  if (!head.Unserialize(datagram, size)) return false;
  if ((head.flags & rtrans_core::kFlagData) == 0 || head.length < 4 ||
      head.sub_package == nullptr) {
    return false;
  }
  *reliable = (head.flags & rtrans_core::kFlagReliable) != 0;
  *package_seq = rtrans_core::GetU32(head.sub_package);
  return true;
}

}  // namespace

void PackageTypes::NoteSent(bool reliable, uint32_t package_seq,
                            uint32_t type) {
  auto& runs = sent_[reliable ? 1 : 0];
  if (!runs.empty() && runs.back().first >= package_seq) {
    // A sequence noted again (a send the transport refused): the newest
    // note holds from there on.
    while (!runs.empty() && runs.back().first >= package_seq) runs.pop_back();
  }
  if (!runs.empty() && runs.back().second == type) return;
  runs.emplace_back(package_seq, type);
  if (runs.size() > kMaxKept) runs.pop_front();
}

uint32_t PackageTypes::SentType(bool reliable, uint32_t package_seq) const {
  const auto& runs = sent_[reliable ? 1 : 0];
  auto after = std::upper_bound(
      runs.begin(), runs.end(), package_seq,
      [](uint32_t seq, const std::pair<uint32_t, uint32_t>& run) {
        return seq < run.first;
      });
  if (after == runs.begin()) return 0;
  return std::prev(after)->second;
}

void PackageTypes::NoteArrived(bool reliable, uint32_t package_seq,
                               uint32_t type) {
  auto& kept = arrived_[reliable ? 1 : 0];
  // A 0 clears what an earlier stream of the peer left under this number.
  if (type == 0) {
    kept.erase(package_seq);
    return;
  }
  kept[package_seq] = type;
  if (kept.size() > kMaxKept) kept.erase(kept.begin());
}

uint32_t PackageTypes::TakeDelivered(bool reliable, uint32_t package_seq) {
  auto& kept = arrived_[reliable ? 1 : 0];
  auto it = kept.find(package_seq);
  const uint32_t type = it == kept.end() ? 0 : it->second;
  kept.erase(kept.begin(), kept.upper_bound(package_seq));
  return type;
}

uint32_t PackageTypes::TypeOfDatagram(const uint8_t* datagram,
                                      uint32_t size) const {
  bool reliable = false;
  uint32_t package_seq = 0;
  if (!DatagramPackage(datagram, size, &reliable, &package_seq)) return 0;
  return SentType(reliable, package_seq);
}

void PackageTypes::NoteArrivedDatagram(const uint8_t* datagram, uint32_t size,
                                       uint32_t type) {
  bool reliable = false;
  uint32_t package_seq = 0;
  if (!DatagramPackage(datagram, size, &reliable, &package_seq)) return;
  NoteArrived(reliable, package_seq, type);
}

}  // namespace velk::service
