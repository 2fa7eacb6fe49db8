// The queue under both controls of a connection: built packets ordered by
// their packet sequence, with the times they were added and last sent, and
// the delegate through which the controls reach their connection.
#ifndef VELK_P2P_RTRANS_PACKET_QUEUE_H_
#define VELK_P2P_RTRANS_PACKET_QUEUE_H_

#include <cstdint>
#include <map>

#include "p2p/rtrans/tick_clock.h"

namespace rtrans_core {

// The game's message type and flag a relay-path package carries; zero in the
// direct build and in acknowledgement-only packets.
struct PackageMeta {
  uint32_t message_type = 0;
  uint8_t message_flag = 0;
};

// Implemented by the connection; the controls call it and never touch
// sockets or heads themselves.
class NetworkDelegate {
 public:
  // Sends a queued packet now (its head refreshed); true when the adapter
  // took it. The buffer stays with the caller.
  virtual bool NetSend(uint32_t packet_seq, uint8_t* buffer, uint32_t size,
                       const PackageMeta& meta) = 0;
  // A received packet to hand up; the receive control passes reliable 1.
  // False when the receiver cannot take a reliable packet now (it holds all
  // it may): the control keeps the packet, unacknowledged, for a later
  // offer. A packet dropped for good (damaged, refused by a rule) is taken.
  virtual bool OnRecvPacket(uint32_t packet_seq, uint8_t* buffer, uint32_t size,
                            int reliable) = 0;
  virtual void SendStandAloneAckToPeer() = 0;
  // Gives a packet buffer back to the pool; null is ignored.
  virtual void FreeBuffer(uint8_t* buffer, uint32_t size) = 0;
  virtual ~NetworkDelegate() = default;
};

// Owns the buffers of its entries and gives them back through the delegate.
class PacketQueue {
 public:
  struct Entry {
    uint32_t added_time = 0;
    uint32_t first_send_time = 0;  // meaningful once send_count > 0
    uint32_t last_send_time = 0;   // meaningful once send_count > 0
    uint32_t send_count = 0;
    bool probed = false;  // the send side's tail probe took it
    uint8_t* buffer = nullptr;
    uint32_t size = 0;
    PackageMeta meta;
  };

  PacketQueue(NetworkDelegate* delegate, const TickClock* clock)
      : delegate_(delegate), clock_(clock) {}
  virtual ~PacketQueue() { Clear(); }
  PacketQueue(const PacketQueue&) = delete;
  PacketQueue& operator=(const PacketQueue&) = delete;

  // Queues a built packet and takes its buffer. False (the buffer stays with
  // the caller) for a null buffer or a sequence already queued.
  virtual bool AddPacket(uint32_t packet_seq, uint8_t* buffer, uint32_t size,
                         const PackageMeta& meta = {}) {
    if (buffer == nullptr || queue_.count(packet_seq) != 0) return false;
    Entry entry;
    entry.added_time = Now();
    entry.buffer = buffer;
    entry.size = size;
    entry.meta = meta;
    queue_.emplace(packet_seq, entry);
    queued_bytes_ += size;
    return true;
  }
  virtual void Update() {}

  size_t size() const { return queue_.size(); }
  bool empty() const { return queue_.empty(); }
  // Bytes of the queued packets.
  uint64_t queued_bytes() const { return queued_bytes_; }
  bool Contains(uint32_t packet_seq) const {
    return queue_.count(packet_seq) != 0;
  }
  // Discards every entry, giving its buffer back.
  void Clear() {
    while (!queue_.empty()) Release(queue_.begin());
  }

 protected:
  using Queue = std::map<uint32_t, Entry>;

  uint32_t Now() const { return clock_->Now(); }
  // Removes the entry and gives its buffer back.
  Queue::iterator Release(Queue::iterator it) {
    queued_bytes_ -= it->second.size;
    if (delegate_ != nullptr)
      delegate_->FreeBuffer(it->second.buffer, it->second.size);
    return queue_.erase(it);
  }

  NetworkDelegate* delegate_;
  const TickClock* clock_;
  Queue queue_;
  uint64_t queued_bytes_ = 0;
};

}  // namespace rtrans_core

#endif  // VELK_P2P_RTRANS_PACKET_QUEUE_H_
