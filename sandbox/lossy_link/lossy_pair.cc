// The in-process lossy pair; see lossy_pair.h.
#include "sandbox/lossy_link/lossy_pair.h"

#include <algorithm>
#include <utility>

namespace velk::sandbox {

// Each direction has its own fate stream, send counter, queue and receiver. Sending turns the
// drawn fate into sort keys, and pumping sorts by them and calls the opposite side's receiver.
LossyPair::LossyPair(const ImpairmentSettings& settings, uint64_t seed)
    : impairments_{Impairment(settings, Impairment::DirectionSeed(seed, 0)),
                   Impairment(settings, Impairment::DirectionSeed(seed, 1))} {}

void LossyPair::SetReceiver(Side side, Receiver receiver) {
  receivers_[side] = std::move(receiver);
}

void LossyPair::Send(Side from, const uint8_t* data, size_t size) {
  const Fate fate = impairments_[from].Next();
  const uint64_t index = sent_[from]++;
  for (uint32_t copy = 0; copy < fate.copies; ++copy) {
    // Index 5 held by 3 gets key 8: 6 and 7 can pass it, while 8 at best ties on the key and loses
    // on order (10 against 16).
    queues_[from].push_back({index + fate.hold + copy, index * 2 + copy,
                             std::vector<uint8_t>(data, data + size)});
  }
}

size_t LossyPair::Pump() {
  size_t delivered = 0;
  for (int from = 0; from < 2; ++from) {
    std::vector<Queued> batch;
    // Emptying the queue first keeps a receiver's own Send from growing the batch under the loop.
    batch.swap(queues_[from]);
    std::sort(batch.begin(), batch.end(), [](const Queued& a, const Queued& b) {
      return a.key != b.key ? a.key < b.key : a.order < b.order;
    });
    const Receiver& receiver = receivers_[1 - from];
    for (const Queued& datagram : batch) {
      if (receiver) receiver(datagram.bytes.data(), datagram.bytes.size());
      ++delivered;
    }
  }
  return delivered;
}

std::string LossyPair::CountsJsonLine() const {
  return "{\"a_to_b\":" + CountsJson(counts(kA)) +
         ",\"b_to_a\":" + CountsJson(counts(kB)) + "}";
}

}  // namespace velk::sandbox
