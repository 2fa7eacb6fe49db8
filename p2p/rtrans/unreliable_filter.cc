// The unreliable stream's repeat filter; see unreliable_filter.h.
#include "p2p/rtrans/unreliable_filter.h"

namespace rtrans_core {

// Slides a ring of 1024 bits along with the highest sequence. With 5000 highest, 3977 is still
// looked up, while 3976 starts the window over.
bool UnreliableFilter::Admit(uint32_t seq) {
  if (!started_ || (seq < highest_ && highest_ - seq >= kWindow)) {
    started_ = true;
    highest_ = seq;
    seen_.reset();
    seen_[seq % kWindow] = true;
    return true;
  }
  if (seq > highest_) {
    const uint32_t step = seq - highest_;
    if (step >= kWindow) {
      seen_.reset();
    } else {
      // Skipped slots may hold bits from 1024 sequences earlier, which would reject late packets.
      for (uint32_t s = highest_ + 1; s != seq; ++s) seen_[s % kWindow] = false;
    }
    highest_ = seq;
    seen_[seq % kWindow] = true;
    return true;
  }
  if (SeenBit(seq)) return false;
  seen_[seq % kWindow] = true;
  return true;
}

}  // namespace rtrans_core
