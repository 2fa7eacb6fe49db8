// The way a NAT channel's data packages take to its relay, shared by the
// channel (on the NAT manager's worker) and the manager's senders (the game's
// thread and the worker, under the manager's adapter lock): a transport
// datagram leaves as one data package, in one send from the channel's socket,
// on the thread that made it, instead of going over loopback to the channel
// first and waiting there for the worker's next pass. Every data package of
// the channel goes this way, so they share one data sequence and one count.
#ifndef VELK_P2P_DIRECT_CHANNEL_DATA_WAY_H_
#define VELK_P2P_DIRECT_CHANNEL_DATA_WAY_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

#include "p2p/direct/nat_channel_pkg.h"
#include "platform/net.h"

namespace velk::service {

// Any thread; one lock, taken after every other lock of the direct mode and
// held across the send, so the channel's socket is never closed under one.
class ChannelDataWay {
 public:
  enum class Sent {
    kSent,
    // The socket did not take it (or it did not fit a datagram); the data
    // sequence stays.
    kFailed,
    // Not online now (not yet, or negotiating again), or a receiver that
    // has not joined a private channel: the channel itself decides (it holds
    // packages for a receiver that has not joined, and drops data while it
    // negotiates).
    kClosed,
    // The channel ended: nothing sends on this way again.
    kEnded,
  };

  // `local_id`: whose packages these are (head field 5); `is_private`: only
  // members receive.
  ChannelDataWay(uint64_t local_id, bool is_private);
  ChannelDataWay(const ChannelDataWay&) = delete;
  ChannelDataWay& operator=(const ChannelDataWay&) = delete;

  // --- The channel's side (its worker) ---------------------------------

  // Online: data leaves from `socket` to the relay at `relay_ip` and
  // `relay_port` (network order) under the relay's `token`.
  void Open(platform::SocketHandle socket, uint32_t relay_ip,
            uint16_t relay_port, uint32_t token);
  // Negotiating again or failing: sends answer kClosed until the next Open.
  void Close();
  // Before the channel closes its socket; sends answer kEnded from now on.
  void End();
  // Who may receive in a private channel: the members the relay named.
  void SetMembers(const std::set<uint64_t>& members);
  // The package sequence of the last package sent through the channel's
  // control template, which data packages carry (0 before any).
  void SetControlSeq(uint32_t pkg_seq);
  // The sequence the next data package takes; the channel's user-end notice
  // carries it, and advances it once sent (the way is ended by then, so no
  // data package takes the same number).
  uint32_t data_seq() const;
  void AdvanceDataSeq();
  // Data packages sent and their data bytes, since the start.
  uint32_t sent_count() const;
  uint32_t sent_bytes() const;

  // --- Any sender --------------------------------------------------------

  // One data package of `len` bytes (1 to what fits a 2048-byte datagram
  // behind its head) for `receiver` (0: every member), with the data
  // package's fields 3 and 5. `*error`: the socket's error on kFailed.
  Sent Send(uint64_t receiver, const uint8_t* data, uint32_t len,
            uint32_t message_flags, uint32_t message_flag, int* error);

 private:
  static constexpr uint32_t kDatagramBytes = 2048;

  // Under lock_: the package whose head is the first `head_length` bytes of
  // packed_, with `len` bytes of `data` behind it, to the relay; the
  // sequence and counts move on once it left.
  Sent SendPacked(uint32_t head_length, const uint8_t* data, uint32_t len,
                  int* error);

  const uint64_t local_id_;
  const bool is_private_;
  mutable std::mutex lock_;
  // Under lock_.
  bool open_ = false;
  bool ended_ = false;
  platform::SocketHandle socket_ = platform::kInvalidSocket;
  uint32_t relay_ip_ = 0;
  uint16_t relay_port_ = 0;
  std::set<uint64_t> members_;
  uint32_t data_seq_ = 1;
  uint32_t sent_count_ = 0;
  uint32_t sent_bytes_ = 0;
  // The data package, its head filled at Open: two member lists make it
  // large, so not on a sender's stack.
  std::unique_ptr<NatChannelPkg> pkg_;
  // The last package packed, without its data: the next one with the same
  // flags and head differs only in its sequence, length and receiver, which
  // are written over it (data_package_view.h) instead of packing it anew.
  // packed_length_ 0: none to reuse.
  uint8_t packed_[kDatagramBytes];
  uint32_t packed_length_ = 0;
};

}  // namespace velk::service

#endif  // VELK_P2P_DIRECT_CHANNEL_DATA_WAY_H_
