/*
 * Runs one direct link between two peers over a UDP socket: it punches through NATs, then carries
 * data, info changes and heartbeats. Start sends INIT datagrams to the peer's inner and outer
 * address, OnUpdate repeats them, and the first ACK accepted fixes the peer's address and moves
 * the link to COMMUNICATING. Received packages pass ParseP2PPackage and then
 * HandlePackageRecveied, which checks token and source, feeds the QoS record and dispatches by
 * command. Outgoing ones are packed into a single send buffer that DoSendRequest transmits, so
 * each Pack must be followed by its sends before the next Pack. Traffic of the session also needs
 * BeginUse, which is independent of the punching state.
 */
#include "p2p/relay/nat_p2p_connection.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "p2p/p2sp/nat_relay_server_mgr_interface.h"
#include "p2p/p2sp/relay_utils.h"
#include "p2p/relay/relay_data_reader.h"
#include "p2p/relay/relay_pkg_head.h"
#include "p2p/relay/relay_qos_context.h"
#include "p2p/relay/velk_config.h"
#include "platform/socket_io.h"
#include "relay_client_comm.pb.h"
#include "sdk/common/velk_log.h"

namespace velk::service {

namespace {

unsigned SocketText(platform::SocketHandle socket) {
  return static_cast<unsigned>(socket);
}

// Tokens are logged as signed numbers, so 4294967295 shows as -1. The receive line in OnDataRsp
// prints the same token unsigned, which matters when matching log lines.
int Token(uint32_t token) { return static_cast<int>(token); }

const char* YesNo(bool value) { return value ? "true" : "false"; }

}  // namespace

// Writes the message as one line for the log. Presence decides what is printed, not the value, so
// a field explicitly set to 0 still appears. With cmd 4, token 9 and an item holding seq 2 the
// text is "cmd: 4 token: 9 qos_item { seq: 2 }".
std::string P2PPackageText(const RelayClientP2P& message) {
  // The general printer walks the descriptors, about 7 us a message; an
  // answer line of every heartbeat spent the line's budget on it. Unknown
  // fields are rare enough to leave to it.
  if (!message.unknown_fields().empty() ||
      (message.has_qos_item() &&
       !message.qos_item().unknown_fields().empty())) {
    return message.ShortDebugString();
  }
  std::string text;
  text.reserve(160);
  // "name: value" pairs one space apart; a nested message's go between
  // "name {" and "}", spaced the same.
  auto put = [&text](const char* word) {
    if (!text.empty()) text += ' ';
    text += word;
  };
  auto field = [&put, &text](const char* name, uint64_t value) {
    put(name);
    text += ": ";
    text += std::to_string(value);
  };
  if (message.has_cmd()) field("cmd", message.cmd());
  if (message.has_token()) field("token", message.token());
  if (message.has_sess_seq()) field("sess_seq", message.sess_seq());
  if (message.has_sess_lost()) field("sess_lost", message.sess_lost());
  if (message.has_qos_item()) {
    const RelayQosItem& item = message.qos_item();
    put("qos_item {");
    if (item.has_seq()) field("seq", item.seq());
    if (item.has_lost()) field("lost", item.lost());
    if (item.has_send_time_ms()) field("send_time_ms", item.send_time_ms());
    if (item.has_carry_time_ms()) field("carry_time_ms", item.carry_time_ms());
    if (item.has_time_span_ms()) field("time_span_ms", item.time_span_ms());
    put("}");
  }
  return text;
}

// The environment used outside tests: the process's configuration, and punch results passed on to
// the process's QoS context. The lambda captures nothing, so it does not depend on the lifetime of
// any connection.
NatP2PConnectionEnv ProcessNatP2PConnectionEnv() {
  NatP2PConnectionEnv env;
  env.config = &VelkConfig::Instance();
  env.report_result = [](uint64_t local_id, uint64_t peer_id, uint32_t result,
                         uint32_t which) {
    RelayQosContext::Instance().SetP2PResult(local_id, peer_id, result, which);
  };
  return env;
}

// Splits a datagram into head, body, extension and payload. The payload is not copied: `*payload`
// points into `data` and is valid only as long as that buffer. Both payload outputs are written
// only on success, whereas `message` may already have been changed when the result is false.
bool ParseP2PPackage(const uint8_t* data, uint32_t length,
                     RelayClientP2P* message, const uint8_t** payload,
                     uint32_t* payload_length) {
  if (data == nullptr) return false;
  RelayPkgHead head;
  // The datagram may be longer than the package it names, but not shorter. Bytes after pkg_len are
  // ignored, since the payload length is derived from pkg_len and not from `length`.
  if (head.Unpack(data, length) != static_cast<int>(kRelayPkgHeadLen) ||
      head.cmd != RELAY_CMD_P2P || head.pkg_len > length) {
    return false;
  }
  const uint8_t* body = data + kRelayPkgHeadLen;
  // The in-place reader is tried first; what it declines goes to the general protobuf parser, so
  // only a body that both refuse is rejected.
  if (!ReadRelayClientP2PInPlace(body, head.body_len, message) &&
      !message->ParseFromArray(body, head.body_len)) {
    return false;
  }
  const uint32_t used = kRelayPkgHeadLen + head.body_len + head.ext_len;
  *payload = data + used;
  *payload_length = head.pkg_len - used;
  return true;
}

// The table is indexed by the state's value, so its order must follow the P2PState enumerators and
// P2P_STATE_FAILED must stay the last. Values outside the range give an empty string, never null,
// which keeps the result usable with %s.
const char* NatP2PConnection::StateName(int32_t state) {
  static const char* const kNames[] = {
      "P2P_STATE_UNINITED", "P2P_STATE_PUNCHING", "P2P_STATE_COMMUNICATING",
      "P2P_STATE_COMPLETED", "P2P_STATE_FAILED"};
  return state >= 0 && state <= P2P_STATE_FAILED ? kNames[state] : "";
}

// `env` is moved into env_ first and record_ is then built from env_.record, so env_ has to be
// declared before record_ in the class. The server and session pointers are kept raw and are not
// deleted here; both may be null, and the methods test for that.
NatP2PConnection::NatP2PConnection(platform::SocketHandle socket,
                                   INatRelayServerMgr* server,
                                   P2PConnectionSession* session,
                                   NatP2PConnectionEnv env)
    : env_(std::move(env)),
      link_socket_(socket),
      server_(server),
      session_(session),
      record_(SessRecord::kLinkP2P, env_.record),
      send_message_(std::make_unique<RelayClientP2P>()) {}

// Defined here, where RelayClientP2P is a complete type, as the unique_ptr needs when it deletes
// the message.
NatP2PConnection::~NatP2PConnection() = default;

const VelkConfig& NatP2PConnection::Config() const {
  return env_.config != nullptr ? *env_.config : VelkConfig::Instance();
}

// Logs each transition it makes. Init writes state_ directly, so the reset at a start leaves no
// line of its own.
void NatP2PConnection::EnterState(P2PState state) {
  VELK_LOGF_TRACE(
      "NatP2PConnection::EnterState. previous state=%s, new state=%s, "
      "sess_token=%d",
      StateName(state_), StateName(state), Token(sess_token_));
  state_ = state;
}

// Begins punching towards the addresses in `record`. Allowed only from UNINITED or FAILED: a link
// that is punching, communicating or stopped refuses and keeps its current record. The result is
// that of the first INIT burst.
bool NatP2PConnection::Start(const P2PStartRecord& record) {
  if (state_ != P2P_STATE_UNINITED && state_ != P2P_STATE_FAILED) {
    VELK_LOGF_ERROR("NatP2PConnection::Start, current state=%d, sess_token=%d",
                    int(state_), Token(info_.token));
    return false;
  }
  // Stop and a failed punch invalidate socket_, so a restart takes the handle again from
  // link_socket_, which keeps the original value.
  socket_ = link_socket_;
  info_ = record;
  sess_token_ = record.token;
  VELK_LOGF_ERROR(
      "NatP2PConnection::Start, peer_inner_ip:port=%s:%u, "
      "peer_outer_ip:port=%s:%u, local_role=%d, state=%d, socket=%u, "
      "sess_token=%d",
      IpToText(record.peer_inner_ip).c_str(),
      unsigned(ntohs(record.peer_inner_port)),
      IpToText(record.peer_outer_ip).c_str(),
      unsigned(ntohs(record.peer_outer_port)), int(record.role), int(state_),
      SocketText(socket_), Token(sess_token_));
  // Must follow the assignment of info_, from which it copies the addresses, and precede the first
  // burst, which sends to them.
  Init();
  // A restart after FAILED punches as long as the first start did; counting
  // on from the old bursts would give it a single one.
  init_count_ = 0;
  return MakeP2PInitReq();
}

bool NatP2PConnection::Init() {
  peer_outer_ip_ = info_.peer_outer_ip;
  peer_outer_port_ = info_.peer_outer_port;
  peer_inner_ip_ = info_.peer_inner_ip;
  peer_inner_port_ = info_.peer_inner_port;
  state_ = P2P_STATE_UNINITED;
  return true;
}

// Forgets the socket handle without closing it. COMPLETED is final for this object because Start
// refuses it, and packages that still arrive get no further than the QoS figures.
void NatP2PConnection::Stop() {
  VELK_LOGF_TRACE("NatP2PConnection::Stop, sess_token=%d", Token(sess_token_));
  socket_ = platform::kInvalidSocket;
  EnterState(P2P_STATE_COMPLETED);
}

// Drives the retries. With an interval of 100 ms and a count of 3, Start sends the first burst at
// 0, ticks send the others at 100 and 200, and the link fails at 300, so the last burst also gets
// a full interval to be answered.
void NatP2PConnection::OnUpdate(uint64_t elapsed_ms) {
  // The record is kept up in every state, so this comes before the return for links that are not
  // punching.
  record_.AddIdleTime(elapsed_ms);
  record_.UpdateQosCalc();
  if (state_ != P2P_STATE_PUNCHING) return;
  since_init_ms_ += elapsed_ms;
  const VelkConfig& config = Config();
  if (since_init_ms_ < config.hole_punching_interval) return;
  if (init_count_ < config.hole_punching_count) {
    MakeP2PInitReq();
    return;
  }
  // A failed punch reports 0 as the address, since no peer address has answered.
  if (env_.report_result) {
    env_.report_result(info_.local_id, info_.peer_id, kP2PResultFailed, 0);
  }
  socket_ = platform::kInvalidSocket;
  EnterState(P2P_STATE_FAILED);
}

// How long the owner may wait before the next OnUpdate has work. `untimed_ms` is time that has
// passed but has not been handed to OnUpdate yet: with an interval of 100, 60 counted and 30
// untimed, 10 ms remain.
uint64_t NatP2PConnection::MsUntilDue(uint64_t untimed_ms) const {
  const uint64_t stats = record_.MsUntilQosDue();
  if (state_ != P2P_STATE_PUNCHING) return stats;
  const uint64_t waited = since_init_ms_ + untimed_ms;
  const uint64_t interval = Config().hole_punching_interval;
  // The comparison comes before the subtraction because the values are unsigned: 110 ms waited of
  // 100 must give 0, not a huge number.
  return std::min(stats, waited < interval ? interval - waited : 0);
}

// Builds the whole datagram in send_buffer_ and its size in send_length_, overwriting the previous
// one. A result of 0 or less counts as failure and clears the length, so no stale size stays
// behind.
bool NatP2PConnection::Pack(const RelayClientP2P& message,
                            const uint8_t* payload, uint32_t length) {
  const int packed = DoPackPkgEx(RELAY_CMD_P2P, message, nullptr, 0, payload,
                                 length, send_buffer_, kSendBufferSize);
  if (packed <= 0) {
    send_length_ = 0;
    return false;
  }
  send_length_ = static_cast<uint32_t>(packed);
  return true;
}

// Sends one INIT burst: the same packed datagram goes to the inner and then the outer address.
// Only the outer send decides the result and the move to PUNCHING; the inner address is tried in
// addition, and its failure is ignored.
bool NatP2PConnection::MakeP2PInitReq() {
  // Counted before packing and sending, so a burst that fails uses up an attempt too and a dead
  // socket cannot prolong the punching.
  ++init_count_;
  RelayClientP2P message;
  message.set_cmd(VELK_P2P_MSG_INIT);
  message.set_token(sess_token_);
  bool sent = false;
  if (Pack(message, nullptr, 0)) {
    VELK_LOGF_TRACE(
        "NatP2PConnection::MakeP2PInitReq, size=%d, socket=%u, sess_token=%d",
        int(send_length_), SocketText(socket_), Token(sess_token_));
    DoSendRequest(peer_inner_ip_, peer_inner_port_);
    sent = DoSendRequest(peer_outer_ip_, peer_outer_port_);
    if (sent) EnterState(P2P_STATE_PUNCHING);
  }
  // Reset even when nothing was sent, so a failed burst is retried after a full interval and not
  // at the next tick.
  since_init_ms_ = 0;
  return sent;
}

bool NatP2PConnection::MakeP2PAckReq(uint32_t ip, uint16_t port) {
  RelayClientP2P message;
  message.set_cmd(VELK_P2P_MSG_ACK);
  message.set_token(sess_token_);
  if (!Pack(message, nullptr, 0)) return false;
  VELK_LOGF_ERROR(
      "NatP2PConnection::MakeP2PAckReq, size=%d, socket=%u, sess_token=%d",
      int(send_length_), SocketText(socket_), Token(sess_token_));
  return DoSendRequest(ip, port);
}

// Handles the peer's INIT by acknowledging it at the address and port it came from, which may
// differ from the port the relay named. Our own state does not change: this side becomes
// COMMUNICATING only when the peer acknowledges our INIT.
void NatP2PConnection::OnP2PInitRsp(uint32_t ip, uint16_t port) {
  VELK_LOGF_TRACE("NatP2PConnection::OnP2PInitRsp, sess_token=%d",
                  Token(sess_token_));
  MakeP2PAckReq(ip, port);
}

void NatP2PConnection::OnP2PAckRsp(uint32_t ip, uint16_t port) {
  // A burst goes to two addresses and may bring two ACKs. The first one ends the punching, and the
  // second is dropped here, so the chosen address does not change afterwards.
  if (state_ != P2P_STATE_PUNCHING) {
    VELK_LOGF_TRACE(
        "OnP2PAckRsp, incorrect state!, p2p state=%d, sess_token=%d",
        int(state_), Token(sess_token_));
    return;
  }
  // Only the address tells which of the peer's addresses answered: a NAT
  // may well have given the answer another port.
  which_peer_addr_ = ip == peer_outer_ip_   ? kPeerAddrOuter
                     : ip == peer_inner_ip_ ? kPeerAddrInner
                                            : kPeerAddrOther;
  EnterState(P2P_STATE_COMMUNICATING);
  record_.set_token(sess_token_);
  if (env_.report_result) {
    env_.report_result(info_.local_id, info_.peer_id, kP2PResultPunched,
                       static_cast<uint32_t>(which_peer_addr_));
  }
  peer_ip_ = ip;
  peer_port_ = port;
  VELK_LOGF_TRACE(
      "OnP2PAckRsp, p2p connection is successful!, p2p state=%d, "
      "sess_token=%d, which_peer_addr=%d",
      int(state_), Token(sess_token_), int(which_peer_addr_));
  if (session_ != nullptr) session_->SetHighFreqTest(true);
}

// Fills what data, info changes and heartbeats have in common. INIT and ACK are built without it
// and therefore carry no QoS item and no session figures.
void NatP2PConnection::FillP2PMessage(RelayClientP2P* message, P2PCmd cmd) {
  // The callers pass the reused send_message_; without clearing, optional fields of the previous
  // package would go out again.
  message->Clear();
  message->set_cmd(cmd);
  message->set_token(sess_token_);
  // mutable_qos_item marks the item as present, which is what the receiving side tests with
  // has_qos_item.
  record_.FillNewData(message->mutable_qos_item(), cmd);
  if (session_ != nullptr) {
    uint32_t seq = 0, lost = 0;
    session_->NextSendSeqAndLost(&seq, &lost);
    message->set_sess_seq(seq);
    message->set_sess_lost(lost);
  }
}

// Sends a payload to the address fixed by the ACK. While that is unknown nothing is packed and no
// QoS or session sequence is drawn.
bool NatP2PConnection::MakeDataReq(const uint8_t* payload, uint32_t length) {
  if (which_peer_addr_ == kPeerAddrUnknown) {
    VELK_LOGF_TRACE(
        "NatP2PConnection::MakeDataReq, peer_addr not determined yet, "
        "sess_token=%d",
        Token(sess_token_));
    return false;
  }
  RelayClientP2P& message = *send_message_;
  FillP2PMessage(&message, VELK_P2P_MSG_DATA);
  if (!Pack(message, payload, length)) return false;
  // Every package of the link's: deferred to the logger's writer.
  VELK_LOGFD_TRACE("NatP2PConnection::MakeDataReq, size=%d, sess_token=%d",
                   int(send_length_), Token(sess_token_));
  if (DoSendRequest(peer_ip_, peer_port_)) return true;
  uint32_t seq = 0, lost = 199;
  if (session_ != nullptr) session_->NextSendSeqAndLost(&seq, &lost);
  VELK_LOGF_ERROR(
      "NatP2PConnection::MakeDataReq, failed, size=%d, sess_seq=%u, "
      "sess_lost=%u",
      int(send_length_), seq, lost);
  return false;
}

// Takes the same route as MakeDataReq under another command, which lets the receiver leave it out
// of the session's count of received data.
bool NatP2PConnection::MakeInfoChangeReq(const uint8_t* payload,
                                         uint32_t length) {
  if (which_peer_addr_ == kPeerAddrUnknown) {
    VELK_LOGF_TRACE(
        "NatP2PConnection::MakeInfoChangeReq, peer address has not "
        "determined yet, socket=%u, sess_token=%d",
        SocketText(socket_), Token(sess_token_));
    return false;
  }
  RelayClientP2P& message = *send_message_;
  FillP2PMessage(&message, VELK_P2P_MSG_INFO_CHANGE);
  if (!Pack(message, payload, length)) return false;
  VELK_LOGF_TRACE(
      "NatP2PConnection::MakeInfoChangeReq, size=%d, socket=%u, "
      "sess_token=%d",
      int(send_length_), SocketText(socket_), Token(sess_token_));
  return DoSendRequest(peer_ip_, peer_port_);
}

bool NatP2PConnection::MakeHeartbeatReq() {
  return SendHeartbeat(VELK_P2P_MSG_HEARTBEAT_REQ, "MakeHeartbeatReq");
}

bool NatP2PConnection::MakeHeartbeatRsp() {
  return SendHeartbeat(VELK_P2P_MSG_HEARTBEAT_RSP, "MakeHeartbeatRsp");
}

// Needs only a known peer address, not in_use_, so a punched link can be measured while the
// session sends elsewhere.
bool NatP2PConnection::SendHeartbeat(P2PCmd cmd, velk::LogLiteral caller) {
  if (which_peer_addr_ == kPeerAddrUnknown) return false;
  RelayClientP2P& message = *send_message_;
  FillP2PMessage(&message, cmd);
  if (!Pack(message, nullptr, 0)) return false;
  // Deferred, as the packages' lines.
  VELK_LOGFD_TRACE("NatP2PConnection::%s, size=%d, socket=%u, sess_token=%d",
                   caller, int(send_length_), SocketText(socket_),
                   Token(sess_token_));
  return DoSendRequest(peer_ip_, peer_port_);
}

// Only logs: the delay and loss carried by the answer were already taken over by
// HandlePackageRecveied before the dispatch.
void NatP2PConnection::OnHeartbeatRsp(const RelayClientP2P& message) {
  VELK_LOGF_TRACE("NatP2PConnection::OnHeartbeatRsp, sess_token=%d, pkg=\n%s",
                  Token(sess_token_), P2PPackageText(message).c_str());
}

// Hands the payload to the session manager and then counts it on the session. in_use_ is not
// consulted, so data is accepted on a link this side does not send on. Empty payloads are refused.
bool NatP2PConnection::OnDataRsp(const uint8_t* payload, uint32_t length) {
  // Every package received: deferred, as the sends.
  VELK_LOGFD_TRACE("NatP2PConnection::OnDataRsp, sess_token=%u", sess_token_);
  if (state_ != P2P_STATE_COMMUNICATING || payload == nullptr || length == 0 ||
      server_ == nullptr) {
    return false;
  }
  server_->sess_mgr()->RecvInPackage(info_.local_id, info_.peer_id, payload,
                                     length);
  if (session_ != nullptr) session_->OnReceive(length, false);
  return true;
}

bool NatP2PConnection::OnInfoChange(const uint8_t* payload, uint32_t length) {
  if (state_ != P2P_STATE_COMMUNICATING || server_ == nullptr ||
      payload == nullptr || length == 0) {
    return false;
  }
  VELK_LOGF_TRACE("NatP2PConnection::OnInfoChange, sess_token=%d",
                  Token(sess_token_));
  server_->sess_mgr()->RecvInPackage(info_.local_id, info_.peer_id, payload,
                                     length);
  return true;
}

// Without a relay server there is nobody to deliver to, so every package is refused, whatever its
// token.
bool NatP2PConnection::CheckToken(const RelayClientP2P& message) {
  if (server_ == nullptr) {
    VELK_LOGF_ERROR(
        "NatP2PConnection::CheckToken, has no relayserver. sess_token=%d, "
        "pkg=\n%s",
        Token(sess_token_), P2PPackageText(message).c_str());
    return false;
  }
  return message.token() == sess_token_;
}

// False means only that the token did not match or there is no server. A package dropped for its
// source or the link's state still returns true, as do those whose handler refused them.
bool NatP2PConnection::HandlePackageRecveied(uint32_t ip, uint16_t port,
                                             const RelayClientP2P& message,
                                             const uint8_t* payload,
                                             uint32_t length) {
  if (!CheckToken(message)) return false;
  // Until the punch fixes the peer's address, only the addresses the relay
  // named for the peer may fix it or be answered (a NAT may remap the port,
  // so the address alone counts).
  if (which_peer_addr_ == kPeerAddrUnknown && ip != peer_outer_ip_ &&
      ip != peer_inner_ip_) {
    VELK_LOGF_TRACE(
        "NatP2PConnection::HandlePackageRecveied, not from the peer's "
        "addresses %s:%u, sess_token=%d",
        IpToText(ip).c_str(), unsigned(ntohs(port)), Token(sess_token_));
    return true;
  }
  // The token travels in the clear: once the peer's address is known, a
  // package from anywhere else is somebody else's, and must not reach the
  // session, its QoS figures or an answer.
  if (which_peer_addr_ != kPeerAddrUnknown &&
      (ip != peer_ip_ || port != peer_port_)) {
    VELK_LOGF_TRACE(
        "NatP2PConnection::HandlePackageRecveied, not from the peer %s:%u, "
        "sess_token=%d",
        IpToText(ip).c_str(), unsigned(ntohs(port)), Token(sess_token_));
    return true;
  }
  if (message.has_qos_item()) {
    // Done before the state check below, so a stopped link still takes in the peer's figures.
    const uint16_t delay = record_.UpdateData(
        message.qos_item(), server_ != nullptr ? server_->received_at_ms() : 0);
    if (session_ != nullptr) {
      // Loss values are percentages or codes below 256; a larger one is
      // held at the top rather than wrapped into a small loss.
      const uint32_t lost = message.sess_lost();
      // With the limit a loss of 300 is passed as 255; a plain cast would make it 44.
      session_->OnP2pQosData(message.sess_seq(),
                             static_cast<uint8_t>(lost > 255 ? 255 : lost),
                             delay);
    }
  }
  if (state_ == P2P_STATE_COMPLETED || state_ == P2P_STATE_FAILED) {
    VELK_LOGF_TRACE(
        "NatP2PConnection::HandlePackageRecveied. state=%d, sess_token=%d",
        int(state_), Token(sess_token_));
    return true;
  }
  switch (message.cmd()) {
    // Answered in COMMUNICATING as well: a peer whose ACK was lost keeps sending INIT and could
    // not finish its own punching otherwise.
    case VELK_P2P_MSG_INIT:
      OnP2PInitRsp(ip, port);
      break;
    case VELK_P2P_MSG_ACK:
      OnP2PAckRsp(ip, port);
      break;
    case VELK_P2P_MSG_DATA:
      OnDataRsp(payload, length);
      break;
    case VELK_P2P_MSG_HEARTBEAT_REQ:
      MakeHeartbeatRsp();
      break;
    case VELK_P2P_MSG_HEARTBEAT_RSP:
      OnHeartbeatRsp(message);
      break;
    case VELK_P2P_MSG_INFO_CHANGE:
      OnInfoChange(payload, length);
      break;
    default:
      break;
  }
  return true;
}

// Both conditions are required: the punch has succeeded and the session has chosen this link with
// BeginUse. Either one missing is logged and answered with false.
bool NatP2PConnection::SendToPeer(const uint8_t* payload, uint32_t length) {
  if (state_ == P2P_STATE_COMMUNICATING && in_use_) {
    return MakeDataReq(payload, length);
  }
  VELK_LOGF_ERROR(
      "NatP2PConnection::SendToPeer, state=%d, in_use=%s, sess_token=%d",
      int(state_), YesNo(in_use_), Token(sess_token_));
  return false;
}

bool NatP2PConnection::SendInfoChange(const uint8_t* payload, uint32_t length) {
  if (state_ == P2P_STATE_COMMUNICATING && in_use_) {
    return MakeInfoChangeReq(payload, length);
  }
  VELK_LOGF_ERROR(
      "NatP2PConnection::SendInfoChange, state=%d, in_use=%s, sess_token=%d",
      int(state_), YesNo(in_use_), Token(sess_token_));
  return false;
}

// Opens the link for the session's traffic and tells the record. The punching state is untouched,
// so this may come before the punch succeeds, and sends are then refused until it does.
void NatP2PConnection::BeginUse() {
  VELK_LOGF_ERROR("NatP2PConnection::OpenP2P. cur_state=%d, sess_token=%d",
                  int(state_), Token(sess_token_));
  in_use_ = true;
  record_.OnBeginUse();
}

// Ends the session's sending only: the link keeps its state and peer address, so a later BeginUse
// can resume without another punch.
void NatP2PConnection::EndUse() {
  VELK_LOGF_ERROR("NatP2PConnection::CloseP2P. cur_state=%d, sess_token=%d",
                  int(state_), Token(sess_token_));
  in_use_ = false;
  record_.OnEndUse();
}

// Transmits the contents of send_buffer_ as Pack left them. `ip` and `port` are in network byte
// order, hence the ntohs in the log lines.
bool NatP2PConnection::DoSendRequest(uint32_t ip, uint16_t port) {
  int error = 0;
  const long sent = platform::SendToIpv4(socket_, send_buffer_, send_length_,
                                         ip, port, &error);
  if (sent < 0) {
    // Holds the error of the latest failed send; a later success does not clear it.
    last_socket_error_ = error;
    VELK_LOGF_ERROR("NatP2PConnection::DoSendRequest, err=%d, sendto %s:%d",
                    error, IpToText(ip).c_str(), int(ntohs(port)));
    return false;
  }
  // Every datagram that went out is counted, including INIT, ACK and heartbeats; failed sends are
  // not.
  record_.OnLinkSent(send_length_);
  // Every datagram: deferred, the address's bytes as IpToText writes them.
  uint8_t b[4];
  std::memcpy(b, &ip, sizeof(b));
  VELK_LOGFD_TRACE(
      "NatP2PConnection::DoSendRequest, sendto %u.%u.%u.%u:%d, send_len=%d,",
      b[0], b[1], b[2], b[3], int(ntohs(port)), int(send_length_));
  return true;
}

}  // namespace velk::service
