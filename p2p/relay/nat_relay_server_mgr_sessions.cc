// The relay server link's side of the relay sessions: data packages as the
// carrier of client messages, the connect handshake, disconnects, the
// server's quit and route notices, sending a session's transport packets on
// its current link, and delivering whole messages to the game.
#include <string>

#include "p2p/p2sp/package_handler.h"
#include "p2p/relay/nat_relay_server_mgr.h"
#include "p2p/relay/nat_relay_sess_mgr.h"
#include "p2p/relay/relay_data_reader.h"
#include "p2p/relay/velk_config.h"
#include "relay_client_comm.pb.h"
#include "relay_svr_message.pb.h"
#include "sdk/common/velk_log.h"

namespace velk::service {

namespace {

// The printf-style log calls need an argument that matches %llu exactly, and uint64_t is plain
// unsigned long on some platforms, so ids pass through this cast.
unsigned long long U64(uint64_t value) {
  return static_cast<unsigned long long>(value);
}

// Tokens printed with %d go through here, so one above 2147483647 shows as negative: 4294967295 is
// logged as -1. Lines that use %u show the same token unsigned, which matters when matching log
// lines by token.
int Tok(uint32_t token) { return static_cast<int>(token); }

// Accepts 1 and 101 to 254. The link's own flags 3 and 4 fall outside, and so do 0 and 255, which
// lets the receive paths separate what goes to the game callbacks from what the link handles
// itself.
bool IsGameFlag(uint8_t flag) {
  return flag == 1 || (flag >= 101 && flag <= 254);
}

// The peer information this side sends in its connect requests and
// responses.
void FillPeerInfo(const SessData& session, uint64_t local_id, uint32_t nat_type,
                  uint32_t node_id, RelayPeerInfo* info) {
  info->set_master_id(local_id);
  info->set_token(session.token);
  info->set_sess_key(session.sess_key);
  // The names are from the receiver's point of view: this side's own_key travels as peer_key,
  // because on the other end it is the key of the peer.
  info->set_peer_key(session.own_key);
  info->set_nat_type(nat_type);
  info->set_node_id(node_id);
}

}  // namespace

// --- The carrier ------------------------------------------------------------

bool NatRelayServerMgr::MakeDataPkg(RelayClientMessage* message,
                                    const uint8_t* payload, uint32_t length,
                                    SessData* session) {
  if (message == nullptr || session == nullptr) return false;
  uint32_t seq = 0;
  uint32_t lost = 0;
  // The sequence fields must be set before the message is serialised below, since they travel
  // inside the client message. They are drawn before anything can fail, so the failure log can
  // show the numbers the package would have carried.
  session->NextSendSeqAndLost(&seq, &lost);
  message->set_sess_seq(seq);
  message->set_sess_lost(lost);
  RelayDataPkg& body = *send_body_;
  // The body object is shared by every data package, so whatever the previous one left must be
  // cleared first. Clear keeps the nested messages allocated, which is why the object is reused
  // and not rebuilt.
  body.Clear();
  body.set_token(login_token_);
  body.mutable_from_user()->set_user_id(session->local_id);
  body.mutable_from_user()->set_game_id(env_.game_id());
  body.mutable_to_user()->set_user_id(session->peer_id);
  body.mutable_to_user()->set_game_id(env_.game_id());
  session->p2s_record.FillNewData(body.mutable_qos_item(), message->cmd());
  std::string& ext = client_message_bytes_;
  if (!message->SerializeToString(&ext)) {
    VELK_LOGF_ERROR("MakeDataPkg, SerializeToString failed, token=%d",
                    Tok(session->token));
    return false;
  }
  bool sent = false;
  int packed = -1;
  // The length of the client message is passed as 16 bits, so 65535 bytes is the most it can
  // describe; at 65536 the cast would give 0. A larger message leaves packed at -1 and ends in the
  // failure log without being sent.
  if (ext.size() <= 0xFFFF) {
    packed = DoPackPkgEx(RELAY_CMD_DATA_PKG, body, ext.data(),
                         static_cast<uint16_t>(ext.size()), payload, length,
                         send_buffer_, kBufferSize);
  }
  if (packed > 0) {
    sent = SendToServer(send_buffer_, static_cast<uint32_t>(packed));
  }
  // Only a package that really left counts as link traffic, and it counts with its full packed
  // size, head and body included, not just the payload.
  if (sent) {
    session->p2s_record.OnLinkSent(static_cast<uint32_t>(packed));
    return true;
  }
  VELK_LOGF_ERROR(
      "NatRelayServerMgr::MakeDataPkg, cmd=%u, failed, size=%d, sess_seq=%u, "
      "sess_lost=%u",
      message->cmd(), packed, seq, lost);
  return false;
}

// Unpacks one data package from the receive buffer, laid out as head, body, client message and
// payload. The body names the two users, the client message says what is wanted, and the payload
// is handed on as a pointer into the buffer, without a copy here.
void NatRelayServerMgr::OnDataPkg() {
  // Both messages of nearly every package have the plain shape the reader
  // takes; the decoder sees the others.
  RelayDataPkg& package = *received_body_;
  // An empty body is refused before either parser runs. ParseFromArray clears the message first,
  // so anything the in-place reader filled in before giving up does not leak into the second
  // attempt.
  if (head_.body_len == 0 ||
      !(ReadRelayDataPkgInPlace(body(), head_.body_len, &package) ||
        package.ParseFromArray(body(), head_.body_len))) {
    VELK_LOGF_ERROR("NatRelayServerMgr::OnDataPkg, parse body error!");
    return;
  }
  // Without a client message there is no cmd to dispatch, so the package is dropped without a log
  // line.
  if (head_.ext_len == 0) return;
  const uint8_t* ext = body() + head_.body_len;
  RelayClientMessage& message = *received_message_;
  if (!ReadRelayClientMessageInPlace(ext, head_.ext_len, &message) &&
      !message.ParseFromArray(ext, head_.ext_len)) {
    return;
  }
  if (!CheckDataPackage(package, message)) return;
  // The head's check guarantees that the parts fit in pkg_len.
  const uint8_t* payload = ext + head_.ext_len;
  // The payload has no length field of its own; it is what remains. With a body of 40 bytes, a
  // client message of 12 and pkg_len equal to the head length plus 152, the payload is 100 bytes.
  // The subtraction is unsigned, so it relies on the parts fitting.
  const uint32_t payload_length =
      head_.pkg_len - kRelayPkgHeadLen - head_.body_len - head_.ext_len;
  // The directions turn round on receipt: the package's to_user is the local id here and its
  // from_user is the peer, the reverse of how MakeDataPkg fills them.
  HandleClientMessage(package.to_user().user_id(),
                      package.from_user().user_id(), message, payload,
                      payload_length);
}

// Decides whether a data package may be dispatched and, when its session exists, also updates that
// session's traffic and quality records. It therefore has to run exactly once for each package,
// before HandleClientMessage.
bool NatRelayServerMgr::CheckDataPackage(const RelayDataPkg& package,
                                         const RelayClientMessage& message) {
  const uint64_t local_id = package.to_user().user_id();
  const uint64_t peer_id = package.from_user().user_id();
  if (!sessions_->IsLocalId(local_id, nullptr)) {
    VELK_LOGF_ERROR(
        "NatRelayServerMgr::CheckDataPackage, the local_velk_id is not "
        "activated. local_velk_id=%llu, cmd=%d, token=%u",
        U64(local_id), static_cast<int>(message.cmd()), message.token());
    return false;
  }
  if (SessData* session = sessions_->GetSessData(local_id, peer_id)) {
    // Counts length_, the whole datagram, to match the sending side, which counts the full packed
    // size.
    session->p2s_record.OnLinkReceived(length_);
    if (package.has_qos_item()) {
      session->OnP2sDataPackage(message, package.qos_item());
    }
    // The transport adapter is made for whatever cmd arrives first while the session is still
    // connecting, and before the message is dispatched, so data that overtakes the connect
    // response finds the adapter in place.
    if (session->connecting()) {
      VELK_LOGF_ERROR(
          "NatRelayServerMgr::CheckDataPackage, session is completed!, "
          "token=%u",
          session->token);
      session->CreateRtransAdapter(local_id, peer_id);
    }
    return true;
  }
  // With no session, only the handshake messages pass. A request is what creates a session in
  // OnConnectReq, and a response without one is dropped later by OnConnectRsp.
  if (message.cmd() == VELK_CLIENT_MSG_CONNECT_REQ ||
      message.cmd() == VELK_CLIENT_MSG_CONNECT_RSP) {
    return true;
  }
  VELK_LOGF_ERROR(
      "NatRelayServerMgr::CheckDataPackage, Unreconized data pckage! cmd=%u, "
      "token=%u",
      message.cmd(), message.token());
  // Only game data and address reports are answered, as they show that the peer still believes in
  // the session. A disconnect for an unknown session gets no answer; otherwise two sides that both
  // lack the session would keep sending disconnects to each other.
  if (message.cmd() == VELK_CLIENT_MSG_GAMEDATA ||
      message.cmd() == VELK_CLIENT_MSG_ADDR_CHANGED) {
    SendInvalidDataPackage(local_id, peer_id, message.token());
  }
  return false;
}

// --- The handshake ----------------------------------------------------------

bool NatRelayServerMgr::MakeConnectReq(uint64_t local_id, uint64_t peer_id,
                                       uint8_t message_flag) {
  SessData* session = sessions_->GetSessData(local_id, peer_id);
  if (session == nullptr) return false;
  RelayClientMessage message;
  message.set_cmd(VELK_CLIENT_MSG_CONNECT_REQ);
  message.set_token(session->token);
  RelayClientConnInfo* request = message.mutable_conn_req();
  request->set_message_flag(message_flag);
  FillPeerInfo(*session, local_id, sessions_->local_nat_type(), server_.node_id,
               request->mutable_peer_info());
  const bool sent = MakeDataPkg(&message, nullptr, 0, session);
  // The substate advances only when the request left, whereas the count and the timer below move
  // in either case. OnExceptionNotify compares that count with the configured maximum to decide
  // whether a missing route is final.
  if (sent) session->SetSubstate(SESS_SUBSTATE_APPROVED);
  ++session->connect_req_count;
  session->connecting_ms = sessions_->TickCounterStart();
  VELK_LOGF_ERROR(
      "NatRelayServerMgr::MakeConnectReq, %s, message_flag=%u, "
      "local_velk_id=%llu, peer_velk_id=%llu, \nclient_msg=\n%s",
      sent ? "succeeded" : "failed", unsigned{message_flag}, U64(local_id),
      U64(peer_id), message.DebugString().c_str());
  return sent;
}

void NatRelayServerMgr::OnConnectReq(uint64_t local_id, uint64_t peer_id,
                                     const RelayClientConnInfo& request) {
  sessions_->NoteTimedTraffic();
  const uint8_t flag = static_cast<uint8_t>(request.message_flag());
  VELK_LOGF_ERROR(
      "NatRelayServerMgr::OnConnectReq received! message_flag=%u, "
      "local_velk_id=%llu, peer_velk_id=%llu, conn_info=\n%s",
      request.message_flag(), U64(local_id), U64(peer_id),
      request.DebugString().c_str());
  const RelayPeerInfo& info = request.peer_info();
  // Both keys and the token are required before any session is touched. has_token tests for
  // presence, so a token explicitly sent as 0 is accepted. An incomplete request is dropped
  // without an answer to the peer.
  if (info.sess_key().empty() || info.peer_key().empty() || !info.has_token()) {
    VELK_LOGF_ERROR(
        "NatRelayServerMgr::OnConnectReq, no guid or token in connect "
        "request.");
    return;
  }
  SessData* session = sessions_->GetSessData(local_id, peer_id);
  if (session == nullptr) {
    VELK_LOGF_TRACE(
        "NatRelayServerMgr::OnConnectReq, have no semi-connection.");
    // The first request of a peer makes this side the slave and leaves the session waiting for
    // permission. Session and peer information must be in place before the game is told, because a
    // callback may answer at once and MakeConnectRsp looks the session up and needs its key. No
    // response is sent from here.
    session = sessions_->CreateSession(
        local_id, peer_id, flag, SESS_SUBSTATE_ACQUIRE_PERM, VELK_ROLE_SLAVE);
    session->UpdatePeerInfo(info, true);
    NotifyP2PRequest(local_id, peer_id, flag);
    return;
  }
  // A request that meets a half-open session has several outcomes: information that does not fit
  // replaces the session, an approved one is answered at once, and one still waiting for
  // permission asks the game again.
  if (session->connecting()) {
    VELK_LOGF_ERROR("NatRelayServerMgr::OnConnectReq, A semi-connection.");
    if (!session->UpdatePeerInfo(info, false)) {
      // Copied out because DestroySession ends the object that session points to; the replacement
      // is created with the same substate.
      const uint32_t sub_state = session->sub_state;
      sessions_->DestroySession(local_id, peer_id, kSessEndReplaced, 0, true);
      session = sessions_->CreateSession(local_id, peer_id, flag, sub_state,
                                         VELK_ROLE_SLAVE);
      session->UpdatePeerInfo(info, true);
      MakeConnectRsp(local_id, peer_id);
      return;
    }
    // The substate is also APPROVED when this side has sent its own request, so two players who
    // ask each other at the same time connect without a further question to the game. In
    // ACQUIRE_PERM a repeated request calls the callbacks again, so they must expect the same
    // request more than once.
    if (session->sub_state == SESS_SUBSTATE_APPROVED) {
      MakeConnectRsp(local_id, peer_id);
    } else if (session->sub_state == SESS_SUBSTATE_ACQUIRE_PERM) {
      NotifyP2PRequest(local_id, peer_id, flag);
    }
    return;
  }
  // A session that is neither connecting nor connected ignores the request.
  if (!session->connected()) return;
  VELK_LOGF_ERROR(
      "NatRelayServerMgr::OnConnectReq, A completed session exists.");
  // A request that validates against the completed session is treated as a repeat, as when the
  // earlier response was lost: the session is kept and the response is simply sent again.
  if (session->ValidateConnectReq(info)) {
    session->UpdatePeerInfo(info, false);
    MakeConnectRsp(local_id, peer_id);
    return;
  }
  VELK_LOGF_ERROR(
      "NatRelayServerMgr::OnConnectReq, ValidateConnectReq return false.");
  // The request belongs to a new attempt, so the old session cannot go on. The game hears of the
  // loss (kind 6) before the old session is destroyed, and the new request is then announced like
  // a first one, so the callbacks see the exception and the request in that order.
  NotifyP2PException(local_id, peer_id, 6);
  sessions_->DestroySession(local_id, peer_id, kSessEndRevalidated, 0, true);
  session = sessions_->CreateSession(
      local_id, peer_id, flag, SESS_SUBSTATE_ACQUIRE_PERM, VELK_ROLE_SLAVE);
  session->UpdatePeerInfo(info, true);
  NotifyP2PRequest(local_id, peer_id, flag);
}

bool NatRelayServerMgr::MakeConnectRsp(uint64_t local_id, uint64_t peer_id) {
  SessData* session = sessions_->GetSessData(local_id, peer_id);
  // The session key is the proof that a peer's information has been taken. A session without one
  // has nothing to accept, so the caller gets false and no package leaves.
  if (session == nullptr || session->sess_key.empty()) {
    VELK_LOGF_ERROR(
        "NatRelayServerMgr::MakeConnectRsp, No related sess_key, "
        "local_velk_id=%llu, peer_velk_id=%llu",
        U64(local_id), U64(peer_id));
    return false;
  }
  RelayClientMessage message;
  message.set_cmd(VELK_CLIENT_MSG_CONNECT_RSP);
  message.set_token(session->token);
  RelayClientConnInfo* answer = message.mutable_conn_rsp();
  answer->set_message_flag(session->message_flag);
  answer->set_is_accept(true);
  FillPeerInfo(*session, local_id, sessions_->local_nat_type(), server_.node_id,
               answer->mutable_peer_info());
  VELK_LOGF_ERROR(
      "NatRelayServerMgr::MakeConnectRsp, local_velk_id=%llu, "
      "peer_velk_id=%llu, client_msg=\n%s",
      U64(local_id), U64(peer_id), message.DebugString().c_str());
  // The session becomes approved and connected only after the response has left. If sending fails,
  // neither step happens and the call can be repeated. The order also puts the response on the
  // socket ahead of anything OnSessionConnected may send.
  if (!MakeDataPkg(&message, nullptr, 0, session)) return false;
  session->SetSubstate(SESS_SUBSTATE_APPROVED);
  sessions_->OnSessionConnected(local_id, peer_id);
  return true;
}

void NatRelayServerMgr::OnConnectRsp(uint64_t local_id, uint64_t peer_id,
                                     const RelayClientConnInfo& answer) {
  sessions_->NoteTimedTraffic();
  SessData* session = sessions_->GetSessData(local_id, peer_id);
  if (session == nullptr) return;
  if (!answer.is_accept()) {
    VELK_LOGF_ERROR(
        "NatRelayServerMgr::OnConnectRsp, request denied, peer_velk_id=%llu",
        U64(peer_id));
    // The session is gone before the callbacks run, so a callback that asks for a new session with
    // the same peer does not meet the refused one. OnExceptionNotify keeps the same order.
    sessions_->DestroySession(local_id, peer_id, kSessEndDenied, 0, true);
    NotifyP2PException(local_id, peer_id, 4);
    return;
  }
  const RelayPeerInfo& info = answer.peer_info();
  VELK_LOGF_ERROR(
      "NatRelayServerMgr::OnConnectRsp, receive success! local_velk_id=%llu, "
      "peer_velk_id=%llu, conn_info=\n%s",
      U64(local_id), U64(peer_id), answer.DebugString().c_str());
  // The two branches differ only in what they log. A response for an already completed session
  // still goes through UpdatePeerInfo and OnSessionConnected below.
  if (session->connecting()) {
    VELK_LOGF_ERROR(
        "NatRelayServerMgr::OnConnectRsp, connection session is completed!, "
        "session_guid=%s, token=%d",
        info.sess_key().c_str(), Tok(info.token()));
  } else {
    VELK_LOGF_ERROR(
        "NatRelayServerMgr::OnConnectRsp, connection session is already "
        "completed! new_guid=%s, saved_guid=%s, new_token=%d, saved_token=%d",
        info.sess_key().c_str(), session->sess_key.c_str(), Tok(info.token()),
        Tok(session->token));
  }
  // Peer information that the session does not accept ends the handling here; the session is
  // neither connected nor destroyed.
  if (!session->UpdatePeerInfo(info, false)) return;
  sessions_->OnSessionConnected(local_id, peer_id);
}

// Only sends the notice; it does not end the session, which is left to the caller. It reads
// nothing but the session object it is given, so SendInvalidDataPackage can pass one that the
// session manager does not know.
bool NatRelayServerMgr::MakeDisconn(SessData* session, uint32_t flag) {
  if (session == nullptr) return false;
  RelayClientMessage message;
  message.set_cmd(VELK_CLIENT_MSG_DISCONN);
  message.set_token(session->token);
  RelayClientDisconnInfo* info = message.mutable_disconn();
  info->set_sess_key(session->sess_key);
  info->set_token(session->token);
  info->set_flag(flag);
  VELK_LOGF_TRACE(
      "NatRelayServerMgr::MakeDisconn, flag = %u, local_velk_id=%llu, "
      "peer_velk_id=%llu, \nclient_msg=\n%s",
      flag, U64(session->local_id), U64(session->peer_id),
      message.DebugString().c_str());
  return MakeDataPkg(&message, nullptr, 0, session);
}

void NatRelayServerMgr::OnDisconn(uint64_t local_id, uint64_t peer_id,
                                  const RelayClientDisconnInfo& info) {
  sessions_->NoteTimedTraffic();
  VELK_LOGF_ERROR(
      "NatRelayServerMgr::OnDisconn received! local_velk_id=%llu, "
      "peer_velk_id=%llu, disconn=\n%s",
      U64(local_id), U64(peer_id), info.DebugString().c_str());
  sessions_->OnDisconn(local_id, peer_id, info);
}

void NatRelayServerMgr::CloseClientSession(uint64_t local_id,
                                           uint64_t peer_id) {
  SessData* session = sessions_->GetSessData(local_id, peer_id);
  if (session == nullptr) return;
  VELK_LOGF_ERROR(
      "NatRelayServerMgr::CloseClientSession, local_velk_id=%llu, "
      "peer_velk_id=%llu",
      U64(local_id), U64(peer_id));
  // The notice must go out before the session is destroyed, because the package takes its token,
  // key and sequence numbers from it. The result is ignored: the session ends here even when the
  // peer cannot be told.
  MakeDisconn(session, VELK_CLIENT_DISCONN_FLAG_DESTROY);
  sessions_->DestroySession(local_id, peer_id, kSessEndClosedByGame, 0, true);
}

void NatRelayServerMgr::SendInvalidDataPackage(uint64_t local_id,
                                               uint64_t peer_id,
                                               uint32_t token) {
  VELK_LOGF_ERROR(
      "NatRelayServerMgr::SendInvalidDataPackage, local_velk_id=%llu, "
      "peer_velk_id=%llu, token=%d",
      U64(local_id), U64(peer_id), Tok(token));
  // Building a data package needs a session for the two ids, the sequence numbers and the quality
  // record, so a short-lived one stands in. It is never registered with the session manager and
  // disappears when this method returns.
  SessData temporary(&sessions_->env(), local_id, peer_id, token);
  MakeDisconn(&temporary, VELK_CLIENT_DISCONN_FLAG_DESTROY);
}

// --- The server's notices ---------------------------------------------------

void NatRelayServerMgr::OnUserQuitNotify() {
  RelayUserQuitNotify notice;
  if (!notice.ParseFromArray(body(), head_.body_len)) {
    VELK_LOGF_ERROR("NatRelayServerMgr::OnUserQuitNotify, parse body error!");
    return;
  }
  VELK_LOGF_ERROR(
      "NatRelayServerMgr::OnUserQuitNotify, reason=%d, "
      "to_user_key=\n%s",
      static_cast<int>(notice.reason()),
      notice.to_user().DebugString().c_str());
  // Only a logout ends sessions; a notice with another reason is logged and nothing else happens.
  if (notice.reason() != RELAY_USER_QUIT_LOGOUT) return;
  for (const RelayUserKey& user : notice.quit_users()) {
    VELK_LOGF_TRACE("NatRelayServerMgr::OnUserQuitNotify, quit_user_key=\n%s",
                    user.DebugString().c_str());
    // The notice lists only the users who left, so the session is looked up by peer id alone, with
    // no local id given.
    sessions_->DestroySessionByPeer(user.user_id(), RELAY_USER_QUIT_LOGOUT);
  }
}

void NatRelayServerMgr::OnExceptionNotify() {
  RelayExceptionNotify notice;
  if (!notice.ParseFromArray(body(), head_.body_len)) {
    VELK_LOGF_ERROR("NatRelayServerMgr::OnExceptionNotify, parse body error!");
    return;
  }
  const uint64_t local_id = notice.user().user_id();
  // A notice without a target user leaves the peer id at 0, so the lookup below is made with 0 as
  // the peer.
  const uint64_t peer_id =
      notice.has_to_user() ? notice.to_user().user_id() : 0;
  // The notice's token is the login's credential: not written.
  VELK_LOGF_ERROR(
      "NatRelayServerMgr::OnExceptionNotify, type=%d, code=%d, "
      "user=%llu, to_user=%llu",
      static_cast<int>(notice.type()), static_cast<int>(notice.code()),
      U64(local_id), U64(peer_id));
  if (notice.type() != RELAY_NOTIFY_USER_ROUTE) return;
  SessData* session = sessions_->GetSessData(local_id, peer_id);
  // A route notice can end only a session that is still connecting. A connected session is left
  // alone, and a notice with code 0 is not taken as a failure.
  if (session == nullptr || !session->connecting() || notice.code() == 0) {
    return;
  }
  // Two players that start together log in to the node one after the
  // other: a request that reached it before the peer did finds no route,
  // though the peer is a moment away. The session keeps its waiting
  // packages and repeats the request (UpdateSess); only a route failure of
  // its last request ends it here.
  if (session->connect_req_count < env_.config->p2s_connect_request_max_count) {
    VELK_LOGF_ERROR(
        "NatRelayServerMgr::OnExceptionNotify, no route yet after request "
        "%u of %u, waiting for the next one",
        session->connect_req_count, env_.config->p2s_connect_request_max_count);
    return;
  }
  sessions_->DestroySession(local_id, peer_id, kSessEndObsolete,
                            static_cast<uint32_t>(notice.code()), true);
  NotifyP2PException(local_id, peer_id, 2);
}

// --- Fan-outs ---------------------------------------------------------------

void NatRelayServerMgr::NotifyP2PRequest(uint64_t local_id, uint64_t peer_id,
                                         uint8_t message_flag) {
  ForEachCallback([&](IP2PNetworkingCallback* callback) {
    callback->OnUserP2PRequestNotify(local_id, peer_id, message_flag);
  });
}

void NatRelayServerMgr::NotifyP2PException(uint64_t local_id, uint64_t peer_id,
                                           uint32_t kind) {
  // The worker is told first, and also when no callback is registered, so its record does not
  // depend on anyone listening.
  worker_->NoteFailureTold(local_id, peer_id);
  ForEachCallback([&](IP2PNetworkingCallback* callback) {
    callback->OnP2PNetworkingException(local_id, peer_id, kind);
  });
}

// --- Peer data
// ----------------------------------------------------------------

bool NatRelayServerMgr::SendToPeer(uint64_t local_id, uint64_t peer_id,
                                   const uint8_t* data, uint32_t length,
                                   uint8_t message_flag, bool rtrans_internal) {
  // Flags 3 and 4 are the link's own messages and are sorted out before the data path. Every other
  // flag, 0 included, travels as data on the link the session currently uses.
  SessData* session = sessions_->GetSessData(local_id, peer_id);
  if (session == nullptr) {
    VELK_LOGF_ERROR("NatRelayServerMgr::SendToPeer, GetSessData failed");
    return false;
  }
  if (message_flag == kAddrMessageFlag) {
    return MakeAddrChangedReq(session, data, length);
  }
  if (message_flag == kInfoMessageFlag) {
    return DispInfoChangePkgToPeer(session, data, length);
  }
  // The session counts only messages handed in from outside: a message of 100 bytes with flag 1
  // adds 100, while flag 0 and the transport's internal packets add nothing.
  if (message_flag != 0 && !rtrans_internal) session->OnSend(length);
  // The transport's own packets (acknowledgements) belong to a reliable
  // stream.
  if (rtrans_internal) sessions_->NoteTimedTraffic();
  return DispDataPkgToPeer(session, data, length);
}

bool NatRelayServerMgr::DispDataPkgToPeer(SessData* session,
                                          const uint8_t* data,
                                          uint32_t length) {
  // The relay link wins whenever it is marked in use. Otherwise the direct connection must exist,
  // be in use and be communicating. There is no fallback from one to the other: if the direct link
  // is not ready, the package is not sent and the caller gets false.
  if (session->p2s_in_use) {
    return MakeClientPkg(VELK_CLIENT_MSG_GAMEDATA, session, data, length);
  }
  INatP2PConnection* connection = session->p2p();
  if (connection != nullptr && connection->in_use() &&
      session->p2p_communicating()) {
    return connection->SendToPeer(data, length);
  }
  VELK_LOGF_ERROR(
      "NatRelayServerMgr::DispDataPkgToPeer, P2P Connection is not ready, "
      "token=%d",
      Tok(session->token));
  return false;
}

bool NatRelayServerMgr::DispInfoChangePkgToPeer(SessData* session,
                                                const uint8_t* data,
                                                uint32_t length) {
  // Chooses the link exactly as DispDataPkgToPeer does, and the two must stay in step. The
  // difference is how the kind is marked: by the cmd on the relay link, by a separate call on the
  // direct one.
  if (session->p2s_in_use) {
    return MakeClientPkg(VELK_CLIENT_MSG_INFO_CHANGE, session, data, length);
  }
  INatP2PConnection* connection = session->p2p();
  if (connection != nullptr && connection->in_use() &&
      session->p2p_communicating()) {
    return connection->SendInfoChange(data, length);
  }
  VELK_LOGF_ERROR(
      "NatRelayServerMgr::DispInfoChangePkgToPeer, P2P Connection is not "
      "ready, token=%d",
      Tok(session->token));
  return false;
}

bool NatRelayServerMgr::MakeClientPkg(uint32_t cmd, SessData* session,
                                      const uint8_t* data, uint32_t length) {
  RelayClientMessage message;
  message.set_cmd(cmd);
  message.set_token(session->token);
  return MakeDataPkg(&message, data, length, session);
}

bool NatRelayServerMgr::MakeAddrChangedReq(SessData* session,
                                           const uint8_t* data,
                                           uint32_t length) {
  // Goes through the relay server without looking at p2s_in_use, because the report carries the
  // addresses from which the direct connection is made in the first place.
  const bool sent =
      MakeClientPkg(VELK_CLIENT_MSG_ADDR_CHANGED, session, data, length);
  VELK_LOGF_ERROR(
      "MakeAddrChangedReq, local_velk_id=%llu, peer_velk_id=%llu, "
      "result=%s, token=%d",
      U64(session->local_id), U64(session->peer_id),
      sent ? "succeeded" : "failed", Tok(session->token));
  return sent;
}

bool NatRelayServerMgr::MakeP2sHeartbeatReq(SessData* session) {
  if (session == nullptr) return false;
  const bool sent =
      MakeClientPkg(VELK_CLIENT_MSG_HEARTBEAT_REQ, session, nullptr, 0);
  // Each session's link test sends one every 100 ms: an integer statement
  // the logger formats off this thread; the token shows unsigned, in full.
  if (sent) {
    VELK_LOGI_TRACE("MakeP2sHeartbeatReq, succeed, token={}", session->token);
  } else {
    VELK_LOGI_TRACE("MakeP2sHeartbeatReq, fail, token={}", session->token);
  }
  // The time is stamped only for a heartbeat that left, so after a failed send it still shows the
  // last one that was really sent.
  if (sent) session->last_revive_hb_time = env_.now_ms();
  return sent;
}

bool NatRelayServerMgr::MakeP2sHeartbeatRsp(uint64_t local_id,
                                            uint64_t peer_id) {
  SessData* session = sessions_->GetSessData(local_id, peer_id);
  if (session == nullptr) return false;
  const bool sent =
      MakeClientPkg(VELK_CLIENT_MSG_HEARTBEAT_RSP, session, nullptr, 0);
  // As the requests: one every 100 ms for each session's link test.
  if (sent) {
    VELK_LOGI_TRACE("MakeP2sHeartbeatRsp, succeed, token={}", session->token);
  } else {
    VELK_LOGI_TRACE("MakeP2sHeartbeatRsp, fail, token={}", session->token);
  }
  return sent;
}

// The result says only whether the session exists; what the heartbeat means for the link is
// decided inside the session.
bool NatRelayServerMgr::OnP2sHeartbeatRsp(uint64_t local_id, uint64_t peer_id) {
  SessData* session = sessions_->GetSessData(local_id, peer_id);
  if (session == nullptr) return false;
  session->OnP2sHeartbeatRsp();
  return true;
}

bool NatRelayServerMgr::RecvFromPeer(uint64_t peer_id, uint64_t local_id,
                                     const uint8_t* data, uint32_t length,
                                     uint32_t message_type,
                                     uint8_t message_flag) {
  // The session may be null here. Game packages are delivered without it and a link change works
  // by the two ids; only the address report needs it and checks for it.
  SessData* session = sessions_->GetSessData(local_id, peer_id);
  if (IsGameFlag(message_flag)) {
    return SendDataToLocal(peer_id, local_id, data, length, message_type,
                           message_flag);
  }
  // The link's own messages change the session.
  sessions_->NoteTimedTraffic();
  if (message_flag == kAddrMessageFlag) {
    RelayPeerInfo info;
    if (session == nullptr || data == nullptr ||
        !info.ParseFromArray(data, static_cast<int>(length))) {
      return false;
    }
    // The new addresses must be stored before the connection is made, since MakeP2pConnection
    // takes no arguments and has only the session to go by.
    session->UpdatePeerInfo(info, false);
    session->MakeP2pConnection();
    return true;
  }
  if (message_flag == kInfoMessageFlag) {
    RelayClientInfoChange change;
    if (data == nullptr ||
        !change.ParseFromArray(data, static_cast<int>(length))) {
      return false;
    }
    // Both fields are optional and handled independently. Without the presence tests an absent
    // field would read as its default value and cause a link switch or a NAT type nobody sent.
    if (change.has_switch_link()) {
      sessions_->SwitchLink(local_id, peer_id, change.switch_link());
    }
    if (change.has_nat_type()) sessions_->SetPeerNatType(change.nat_type());
    return true;
  }
  return false;
}

bool NatRelayServerMgr::IsBlockedForLocal(uint64_t local_id,
                                          uint32_t message_type,
                                          uint8_t message_flag) {
  // Shared by the reliable and the unreliable delivery, so the log line names SendDataToLocal for
  // both. Each caller turns the answer into its own result: the reliable path returns true for a
  // blocked message, the unreliable one false.
  if (!PackageHandler::Instance().IsBlockingMsgType(local_id, message_type,
                                                    message_flag)) {
    return false;
  }
  VELK_LOGF_TRACE(
      "NatRelayServerMgr::SendDataToLocal, Message is blocked. "
      "message_type=%u, message_flag=%u",
      message_type, unsigned{message_flag});
  return true;
}

bool NatRelayServerMgr::RecvReliableFromPeer(
    uint64_t peer_id, uint64_t local_id, const uint8_t* data, uint32_t length,
    uint32_t message_type, uint8_t message_flag) {
  if (!IsGameFlag(message_flag)) {
    // The result is dropped on purpose: a link message that cannot be parsed would fail in the
    // same way if it were offered again, so it is reported as taken.
    RecvFromPeer(peer_id, local_id, data, length, message_type, message_flag);
    return true;
  }
  sessions_->NoteTimedTraffic();
  // Refused for good, as SendDataToLocal refuses it.
  if (IsBlockedForLocal(local_id, message_type, message_flag)) return true;
  bool taken = true;
  ForEachCallback([&](IP2PNetworkingCallback* callback) {
    // The first refusal stops the offering, because && skips HandPackage for the callbacks after
    // it. With three callbacks of which the second refuses, the third is not asked and the result
    // is false. With no callbacks the message counts as taken.
    taken = taken && HandPackage(callback, /*reliable=*/true, peer_id, local_id,
                                 data, length, message_type, message_flag);
  });
  return taken;
}

bool NatRelayServerMgr::SendDataToLocal(uint64_t peer_id, uint64_t local_id,
                                        const uint8_t* data, uint32_t length,
                                        uint32_t message_type,
                                        uint8_t message_flag) {
  if (IsBlockedForLocal(local_id, message_type, message_flag)) return false;
  // Only the game network's packages are read by the game in its frames;
  // another consumer hears of its own as they come.
  if (message_flag != kNetworkApiMessageFlag) sessions_->NoteTimedTraffic();
  // Unlike the reliable path, no callback can refuse here. True means only that the package was
  // not blocked, and it is returned even when no callback is registered.
  ForEachCallback([&](IP2PNetworkingCallback* callback) {
    callback->OnUserPackageReceived(peer_id, local_id, data, length,
                                    message_type, message_flag);
  });
  return true;
}

}  // namespace velk::service
