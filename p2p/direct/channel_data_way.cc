// The way of a channel's data packages; see channel_data_way.h.
#include "p2p/direct/channel_data_way.h"

#include <cstring>

#include "p2p/direct/data_package_view.h"
#include "platform/socket_io.h"

namespace velk::service {

using Hold = std::lock_guard<std::mutex>;

ChannelDataWay::ChannelDataWay(uint64_t local_id, bool is_private)
    : local_id_(local_id),
      is_private_(is_private),
      pkg_(std::make_unique<NatChannelPkg>()) {
  pkg_->head.magic = NAT_CHANNEL_PKG_MAGIC;
  pkg_->head.cmd = NAT_CHANNEL_CMD_DATA;
  pkg_->head.user_id = local_id_;
}

void ChannelDataWay::Open(platform::SocketHandle socket, uint32_t relay_ip,
                          uint16_t relay_port, uint32_t token) {
  Hold hold(lock_);
  if (ended_) return;
  socket_ = socket;
  relay_ip_ = relay_ip;
  relay_port_ = relay_port;
  pkg_->head.token = token;
  packed_length_ = 0;
  open_ = socket != platform::kInvalidSocket;
}

void ChannelDataWay::Close() {
  Hold hold(lock_);
  open_ = false;
}

void ChannelDataWay::End() {
  Hold hold(lock_);
  open_ = false;
  ended_ = true;
  socket_ = platform::kInvalidSocket;
}

void ChannelDataWay::SetMembers(const std::set<uint64_t>& members) {
  Hold hold(lock_);
  members_ = members;
}

void ChannelDataWay::SetControlSeq(uint32_t pkg_seq) {
  Hold hold(lock_);
  pkg_->head.pkg_seq = pkg_seq;
  packed_length_ = 0;
}

uint32_t ChannelDataWay::data_seq() const {
  Hold hold(lock_);
  return data_seq_;
}

void ChannelDataWay::AdvanceDataSeq() {
  Hold hold(lock_);
  ++data_seq_;
}

uint32_t ChannelDataWay::sent_count() const {
  Hold hold(lock_);
  return sent_count_;
}

uint32_t ChannelDataWay::sent_bytes() const {
  Hold hold(lock_);
  return sent_bytes_;
}

ChannelDataWay::Sent ChannelDataWay::Send(uint64_t receiver,
                                          const uint8_t* data, uint32_t len,
                                          uint32_t message_flags,
                                          uint32_t message_flag, int* error) {
  Hold hold(lock_);
  if (ended_) return Sent::kEnded;
  if (!open_ || receiver == local_id_ ||
      (is_private_ && members_.count(receiver) == 0)) {
    return Sent::kClosed;
  }
  if (data == nullptr || len == 0) return Sent::kFailed;
  NatChannelData& body = pkg_->body.data;
  if (packed_length_ != 0 && body.msg_flags == message_flags &&
      body.message_flag == message_flag) {
    // A game sends each frame to every peer in turn: the receiver changes
    // from one package to the next, and its field has one width whatever
    // its value, so it is written over like the sequence.
    if (body.receiver != receiver) {
      WriteDataPackageReceiver(packed_, receiver);
      body.receiver = receiver;
    }
    WriteDataPackageSequence(packed_, data_seq_, len);
    return SendPacked(packed_length_, data, len, error);
  }
  body.data_seq = data_seq_;
  body.data_len = len;
  body.msg_flags = message_flags;
  body.message_flag = message_flag;
  body.receiver = receiver;
  uint32_t written = 0;
  if (pkg_->Pack(packed_, sizeof(packed_), &written) != kNatPkgOk) {
    packed_length_ = 0;
    return Sent::kFailed;
  }
  // Only a package laid out as the reader takes it is written over later.
  DataPackageView view;
  packed_length_ =
      ReadDataPackageInPlace(packed_, written, &view) ? written : 0;
  return SendPacked(written, data, len, error);
}

ChannelDataWay::Sent ChannelDataWay::SendPacked(uint32_t head_length,
                                                const uint8_t* data,
                                                uint32_t len, int* error) {
  if (sizeof(packed_) - head_length < len) return Sent::kFailed;
  std::memcpy(packed_ + head_length, data, len);
  if (platform::SendToIpv4(socket_, packed_, head_length + len, relay_ip_,
                           relay_port_, error) <= 0) {
    return Sent::kFailed;
  }
  ++data_seq_;
  ++sent_count_;
  sent_bytes_ += len;
  return Sent::kSent;
}

}  // namespace velk::service
