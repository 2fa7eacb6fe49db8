// Remembers which unreliable packet sequences of the peer arrived lately, so
// a datagram the path repeated is handed up once. A sequence far below the
// highest seen means the peer's connection started again from 1: the window
// starts over instead of dropping the new connection's packets.
#ifndef VELK_P2P_RTRANS_UNRELIABLE_FILTER_H_
#define VELK_P2P_RTRANS_UNRELIABLE_FILTER_H_

#include <bitset>
#include <cstdint>

namespace rtrans_core {

class UnreliableFilter {
 public:
  static constexpr uint32_t kWindow = 1024;

  // True the first time `packet_seq` is offered within the window.
  bool Admit(uint32_t packet_seq);

 private:
  bool SeenBit(uint32_t seq) const { return seen_[seq % kWindow]; }

  bool started_ = false;
  uint32_t highest_ = 0;
  std::bitset<kWindow> seen_;  // bit seq % kWindow, for seqs near highest_
};

}  // namespace rtrans_core

#endif  // VELK_P2P_RTRANS_UNRELIABLE_FILTER_H_
