/*
 * Answers relay cluster requests over TCP from one serving thread, one request and at most one
 * response per connection. Start opens the listener and launches Serve, which accepts a client,
 * lets Handle read and answer it, then closes it or, for silence, holds it open. The protobuf
 * state, the chosen answer and the recorded requests are shared with the caller's threads under
 * lock_, while stop_ is an atomic that the waits check every 50 ms. Stopping joins the thread
 * before the listener is closed, since Serve uses that socket without a lock.
 */
#include "sandbox/relay/cluster_standin.h"

#include <json/json.h>
#include <pthread.h>

#include <chrono>

#include "p2p/relay/relay_pkg_head.h"
#include "platform/socket_io.h"

namespace velk::sandbox {
namespace {

using service::RelayPkgHead;

// Waits in slices of 50 ms so that a client which sends nothing cannot hold up a stop. Returns
// false when the peer closes, a receive fails or the stop comes before `size` bytes are in; a size
// of 0 succeeds at once.
bool ReadExactly(platform::SocketHandle socket, uint8_t* out, size_t size,
                 const std::atomic<bool>& stop) {
  size_t done = 0;
  while (done < size && !stop) {
    if (platform::WaitSocket(socket, platform::SocketWaitFor::kRead, 50) !=
        platform::SocketWaitResult::kReady) {
      continue;
    }
    int error = 0;
    const long got =
        platform::ReceiveOnce(socket, out + done, size - done, &error);
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return done == size;
}

// Loops because one send may take only part of the data. The first failed send ends it without a
// report: the caller closes the connection next in either case.
void SendAll(platform::SocketHandle socket, const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    int error = 0;
    const long sent =
        platform::SendOnce(socket, data + done, size - done, &error);
    if (sent <= 0) return;
    done += static_cast<size_t>(sent);
  }
}

}  // namespace

// Optional fields are written only when the request carries them, so a reader can tell a field
// that was left out from one sent as 0 or empty.
std::string ClusterRequestJson(const velk::RelayClusterRequest& request) {
  Json::Value line;
  line["cmd"] = service::RELAY_CMD_CLUSTER_REQ;
  line["request_relay_nodes"] = request.request_relay_nodes();
  line["request_config"] = request.request_config();
  if (request.has_client_province()) {
    line["client_province"] = request.client_province();
  }
  if (request.has_client_isp()) line["client_isp"] = request.client_isp();
  if (request.has_client_ip()) line["client_ip"] = request.client_ip();
  if (request.has_flag()) line["flag"] = request.flag();
  if (request.has_user_key()) {
    line["user_id"] = Json::UInt64(request.user_key().user_id());
    line["game_id"] = Json::UInt64(request.user_key().game_id());
  }
  if (request.has_game_version()) line["game_version"] = request.game_version();
  if (request.has_client_version()) {
    line["client_version"] = request.client_version();
  }
  Json::StreamWriterBuilder writer;
  // An empty indentation makes the writer put the whole object on one line, which the line-by-line
  // output relies on.
  writer["indentation"] = "";
  return Json::writeString(writer, line);
}

bool ClusterStandIn::Start(uint32_t ip, uint16_t port, int /*backlog*/) {
  int error = 0;
  uint16_t bound = 0;
  listener_ = platform::ListenTcp(ip, port, &bound, &error);
  if (listener_ == platform::kInvalidSocket) return false;
  // The listener reports its port in network order, and port() promises host order: bytes B1 36
  // swapped give 0x36B1, which is 14001.
  port_ = static_cast<uint16_t>((bound >> 8) | (bound << 8));
  ip_ = ip;
  // Cleared before the thread exists; a flag left from an earlier stop would make Serve return at
  // once.
  stop_ = false;
  thread_ = std::thread([this] { Serve(); });
  pthread_setname_np(thread_.native_handle(), kThreadName);
  return true;
}

// Ends the thread but leaves the listener open, which the full backlog needs: connections must
// still queue with nobody accepting them. The join also waits for a request being handled.
void ClusterStandIn::StopServing() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

// Can be called again, as the destructor does: the thread is no longer joinable, the listener is
// marked invalid and the filler list is empty.
void ClusterStandIn::Stop() {
  StopServing();
  if (listener_ != platform::kInvalidSocket) {
    platform::CloseSocket(listener_);
    listener_ = platform::kInvalidSocket;
  }
  for (platform::SocketHandle s : fillers_) platform::CloseSocket(s);
  fillers_.clear();
}

// Connects to itself until a connect no longer completes: the accept queue
// is full, and the kernel drops later handshakes, so a client's connect
// stays pending.
void ClusterStandIn::FillBacklog() {
  const uint16_t wire_port = static_cast<uint16_t>((port_ >> 8) | (port_ << 8));
  // The bound ends the filling even if the queue never turns a connect away.
  for (int i = 0; i < 256; ++i) {
    int error = 0;
    const platform::SocketHandle s = platform::CreateTcpSocket(&error);
    if (s == platform::kInvalidSocket) return;
    platform::SetNonBlocking(s, &error);
    // Kept before the connect, so that Stop also closes the last socket, the one whose connect
    // stays pending.
    fillers_.push_back(s);
    platform::ConnectIpv4(s, ip_, wire_port);
    // A non-blocking connect is done when the socket turns writable. If that takes more than 200
    // ms on the own address, the queue is taken as full.
    if (platform::WaitSocket(s, platform::SocketWaitFor::kWrite, 200) !=
        platform::SocketWaitResult::kReady) {
      return;
    }
  }
}

void ClusterStandIn::SetState(const velk::RelayClusterResponse& state) {
  std::lock_guard<std::mutex> hold(lock_);
  state_ = state;
}

void ClusterStandIn::SetAnswer(ClusterAnswer answer) {
  {
    // The lock is held for this block only. Serve and Handle take it too, so joining the thread
    // below while holding it would deadlock.
    std::lock_guard<std::mutex> hold(lock_);
    answer_ = answer;
  }
  if (answer == ClusterAnswer::kFullBacklog) {
    // Serving must end first, or the thread would accept the fillers and the queue would never
    // fill. A later call with another answer does not start the serving again.
    StopServing();
    FillBacklog();
  } else if (answer == ClusterAnswer::kPortClosed) {
    StopServing();
    if (listener_ != platform::kInvalidSocket) {
      platform::CloseSocket(listener_);
      listener_ = platform::kInvalidSocket;
    }
  }
}

std::vector<std::string> ClusterStandIn::requests() {
  std::lock_guard<std::mutex> hold(lock_);
  return requests_;
}

void ClusterStandIn::Serve() {
  // Connections left unanswered on purpose. They stay open until serving ends, so the client meets
  // silence and not a close.
  std::vector<platform::SocketHandle> silent;
  while (!stop_) {
    if (platform::WaitSocket(listener_, platform::SocketWaitFor::kRead, 50) !=
        platform::SocketWaitResult::kReady) {
      continue;
    }
    int error = 0;
    const platform::SocketHandle client =
        platform::AcceptOnce(listener_, &error);
    if (client == platform::kInvalidSocket) continue;
    // Counted on accept, so a client that sends nothing or a broken request is included here but
    // not in requests().
    ++connections_;
    platform::SetTcpNoDelay(client, nullptr);
    uint32_t ip = 0;
    uint16_t port = 0;
    platform::PeerAddressIpv4(client, &ip, &port, nullptr);
    Handle(client, ip, port);
    bool keep;
    {
      std::lock_guard<std::mutex> hold(lock_);
      keep = answer_ == ClusterAnswer::kSilence;
    }
    if (keep) {
      silent.push_back(client);
    } else {
      platform::CloseSocket(client);
    }
  }
  for (platform::SocketHandle s : silent) platform::CloseSocket(s);
}

// Reads one request, records it and answers as the current switch says. On a request that does not
// read it returns without an answer; closing the client is left to Serve.
void ClusterStandIn::Handle(platform::SocketHandle client, uint32_t ip,
                            uint16_t port) {
  uint8_t head_bytes[service::kRelayPkgHeadLen];
  if (!ReadExactly(client, head_bytes, sizeof head_bytes, stop_)) return;
  RelayPkgHead head;
  if (head.Unpack(head_bytes, sizeof head_bytes) <= 0 || head.pkg_len > 65536) {
    return;
  }
  std::vector<uint8_t> body(head.pkg_len - service::kRelayPkgHeadLen);
  if (!ReadExactly(client, body.data(), body.size(), stop_)) return;
  velk::RelayClusterRequest request;
  if (!request.ParseFromArray(body.data(), head.body_len)) return;
  velk::RelayClusterResponse answer;
  ClusterAnswer how;
  {
    std::lock_guard<std::mutex> hold(lock_);
    requests_.push_back(ClusterRequestJson(request));
    answer = state_;
    how = answer_;
  }
  if (how == ClusterAnswer::kSilence) return;
  // A state that never had a result set answers as a success.
  if (!answer.has_result()) answer.set_result(velk::RELAY_ERR_CS_SUCC);
  // The caller's source, host order as every relay message carries it.
  answer.mutable_client_addr()->set_client_ip(__builtin_bswap32(ip));
  answer.mutable_client_addr()->set_client_port(
      static_cast<uint16_t>((port >> 8) | (port << 8)));
  if (!answer.client_addr().has_client_isp()) {
    answer.mutable_client_addr()->set_client_isp(0);
  }
  // 10300 bytes in one string are enough to take the body past 10240, whatever else the state
  // holds.
  if (how == ClusterAnswer::kOversized) {
    answer.add_client_configs(std::string(10300, 'x'));
  }
  // The 64 spare bytes leave room for the head, which goes in front of the body in the same
  // buffer.
  std::vector<uint8_t> out(answer.ByteSizeLong() + 64);
  const uint16_t cmd = how == ClusterAnswer::kCommand10101
                           ? service::RELAY_CMD_CLUSTER_REQ
                           : service::RELAY_CMD_CLUSTER_RSP;
  const size_t body_size = answer.ByteSizeLong();
  answer.SerializeToArray(out.data() + service::kRelayPkgHeadLen,
                          static_cast<int>(body_size));
  RelayPkgHead reply;
  reply.cmd = cmd;
  reply.pkg_len = static_cast<uint32_t>(service::kRelayPkgHeadLen + body_size);
  // body_len has 16 bits, so a larger body is capped at 65535 there, while pkg_len keeps the full
  // size.
  reply.body_len = static_cast<uint16_t>(body_size > 65535 ? 65535 : body_size);
  // pkg_len still counts the body, so the body is sent behind a head that denies it.
  if (how == ClusterAnswer::kBodyLenZero) reply.body_len = 0;
  if (how == ClusterAnswer::kPkgLen20) {
    reply.pkg_len = service::kRelayPkgHeadLen;
    reply.body_len = 0;
  }
  reply.Pack(out.data());
  // Both send the head alone. With kCloseAfterHead the head still announces a body that never
  // comes before Serve closes the connection.
  if (how == ClusterAnswer::kCloseAfterHead ||
      how == ClusterAnswer::kPkgLen20) {
    SendAll(client, out.data(), service::kRelayPkgHeadLen);
    return;
  }
  SendAll(client, out.data(), reply.pkg_len);
}

}  // namespace velk::sandbox
