/*
 * Answers UDP pings for any number of ping servers and relay nodes from one thread. Peers are
 * added first, each with its own sockets and script; Start then launches Serve, which polls the
 * sockets and passes each readable one to Handle. Handle drains that socket, records each valid
 * ping as JSON and sends the reply its script asks for. The peer list must not change between
 * Start and Stop, because Serve uses it without the lock; the recorded requests are guarded by
 * lock_ and can be read at any time.
 */
#include "sandbox/relay/ping_standin.h"

#include <json/json.h>
#include <pthread.h>

#include "p2p/relay/relay_pkg_head.h"
#include "ping_svr_message.pb.h"
#include "platform/socket_io.h"

namespace velk::sandbox {
namespace {

using service::RelayPkgHead;

uint16_t Swap16(uint16_t v) {
  return static_cast<uint16_t>((v >> 8) | (v << 8));
}

// The `to` and `port` fields tell which peer was pinged, as the requests of all peers end up in
// one list. The ids appear only when the ping carries them.
std::string RequestJson(bool relay_node, uint16_t port,
                        const velk::PingPkg& ping) {
  Json::Value line;
  line["cmd"] = service::RELAY_CMD_PING_REQ;
  line["to"] = relay_node ? "relay_node" : "ping_server";
  line["port"] = port;
  line["seq"] = ping.seq();
  line["bit_flag"] = ping.bit_flag();
  line["time_ms"] = Json::UInt64(ping.time_ms());
  if (ping.has_user_id()) line["user_id"] = Json::UInt64(ping.user_id());
  if (ping.has_game_id()) line["game_id"] = Json::UInt64(ping.game_id());
  if (ping.has_node_id()) line["node_id"] = ping.node_id();
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, line);
}

}  // namespace

uint16_t PingStandIn::Add(uint32_t ip, uint16_t port, Peer peer) {
  uint16_t bound = 0;
  peer.socket = platform::BindUdp(ip, port, &bound, nullptr);
  if (peer.socket == platform::kInvalidSocket) return 0;
  // Handle reads until nothing is left. On a blocking socket that last read would hang the one
  // thread that serves all peers.
  platform::SetSocketNonBlocking(peer.socket, true, nullptr);
  // A second socket on a port the system picks, from which kOtherPort answers leave.
  peer.other = platform::BindUdp(ip, 0, nullptr, nullptr);
  peer.port = Swap16(bound);
  // Copied out because the peer is moved into the list before the return.
  const uint16_t host_port = peer.port;
  std::lock_guard<std::mutex> hold(lock_);
  peers_.push_back(std::move(peer));
  return host_port;
}

uint16_t PingStandIn::AddPingServer(uint32_t ip, uint16_t port,
                                    const PingServerScript& script) {
  Peer peer;
  peer.server = script;
  return Add(ip, port, std::move(peer));
}

uint16_t PingStandIn::AddRelayNode(uint32_t ip, uint16_t port,
                                   const RelayNodeScript& script) {
  Peer peer;
  peer.relay_node = true;
  peer.node = script;
  // Each node has its own generator, so its loss pattern depends on its own pings and not on the
  // traffic of other nodes.
  peer.loss.seed(script.loss_seed);
  return Add(ip, port, std::move(peer));
}

bool PingStandIn::Start() {
  stop_ = false;
  thread_ = std::thread([this] { Serve(); });
  pthread_setname_np(thread_.native_handle(), kThreadName);
  return true;
}

// The thread is joined before any socket is closed, since it polls them. Clearing the list makes a
// second call, such as the destructor's, harmless; the recorded requests are kept.
void PingStandIn::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> hold(lock_);
  for (Peer& peer : peers_) {
    if (peer.socket != platform::kInvalidSocket) {
      platform::CloseSocket(peer.socket);
    }
    if (peer.other != platform::kInvalidSocket) {
      platform::CloseSocket(peer.other);
    }
  }
  peers_.clear();
}

std::vector<std::string> PingStandIn::requests() {
  std::lock_guard<std::mutex> hold(lock_);
  return requests_;
}

void PingStandIn::Serve() {
  // The peer list is fixed while serving.
  std::vector<platform::PollEntry> entries;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Entries are built in the order of the peers, so entries[i] belongs to peers_[i] in the loop
    // below.
    for (const Peer& peer : peers_) {
      platform::PollEntry entry;
      entry.socket = peer.socket;
      entry.want_read = true;
      entries.push_back(entry);
    }
  }
  while (!stop_) {
    // Flags from the previous pass are cleared, so that they cannot send a quiet peer to Handle.
    for (platform::PollEntry& e : entries) e.readable = e.failed = false;
    int error = 0;
    if (platform::PollSockets(entries.data(), entries.size(), 50, &error) <=
        0) {
      continue;
    }
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].readable) Handle(&peers_[i]);
    }
  }
}

// Takes every datagram waiting on the socket and returns when a receive yields nothing, so one
// wakeup can serve many pings.
void PingStandIn::Handle(Peer* peer) {
  for (;;) {
    uint8_t buffer[2048];
    uint32_t ip = 0;
    uint16_t port = 0;
    int error = 0;
    const long got = platform::ReceiveFromIpv4(
        peer->socket, buffer, sizeof buffer, &ip, &port, &error);
    if (got <= 0) return;
    RelayPkgHead head;
    velk::PingPkg ping;
    // A datagram must hold a whole package with the ping command and a body that parses. Others
    // are dropped without an answer or a record, and the loop goes on with the next.
    if (head.Unpack(buffer, static_cast<uint32_t>(got)) <= 0 ||
        head.cmd != service::RELAY_CMD_PING_REQ ||
        head.pkg_len > static_cast<uint32_t>(got) ||
        !ping.ParseFromArray(buffer + service::kRelayPkgHeadLen,
                             head.body_len)) {
      continue;
    }
    const PingAnswer how =
        peer->relay_node ? peer->node.answer : peer->server.answer;
    {
      std::lock_guard<std::mutex> hold(lock_);
      requests_.push_back(RequestJson(peer->relay_node, peer->port, ping));
    }
    // Checked after the recording, so pings that get no answer, here or through the loss below,
    // still show up in requests().
    if (how == PingAnswer::kSilence) continue;
    velk::PingPkg answer = ping;
    answer.set_bit_flag(velk::PingPkg::PING_FLAG_BIT_FROM_SERVER);
    if (peer->relay_node) {
      const RelayNodeScript& node = peer->node;
      // The draw falls in 0 to 99, so 30 percent loses the draws 0 to 29 and 100 loses all. At 0
      // percent no number is drawn.
      if (node.loss_percent != 0 && peer->loss() % 100 < node.loss_percent) {
        continue;
      }
      const uint64_t sent = ping.time_ms();
      // The caller takes the echo from its clock, so a lower echo reads as a longer trip: sent
      // 1000 with a delay of 50 echoes 950, 50 ms more. A ping sent at 30 echoes 0 instead of
      // wrapping below zero. A future_ms other than 0 overrides the delay.
      answer.set_time_ms(node.future_ms != 0    ? sent + node.future_ms
                         : sent > node.delay_ms ? sent - node.delay_ms
                                                : 0);
    } else {
      // The caller's source, in host order as relay messages carry it.
      answer.set_client_ip(__builtin_bswap32(ip));
      answer.set_client_isp(peer->server.client_isp);
      answer.set_client_province(peer->server.client_province);
    }
    uint8_t out[512];
    int length = 0;
    if (how == PingAnswer::kGarbage) {
      static const char kGarbage[] = "no relay package at all";
      // Leaves out the terminating NUL.
      length = sizeof kGarbage - 1;
      std::memcpy(out, kGarbage, static_cast<size_t>(length));
    } else {
      const uint16_t cmd = how == PingAnswer::kCommand100
                               ? service::RELAY_CMD_PING_REQ
                               : service::RELAY_CMD_PING_RSP;
      // Returns the length of head and body together; when that is not positive there is nothing
      // to send.
      length = service::DoPackPkgCmd(cmd, answer, out, sizeof out);
      if (length <= 0) continue;
    }
    const platform::SocketHandle from =
        how == PingAnswer::kOtherPort ? peer->other : peer->socket;
    const int copies = how == PingAnswer::kDuplicates ? 2 : 1;
    for (int i = 0; i < copies; ++i) {
      platform::SendToIpv4(from, out, static_cast<size_t>(length), ip, port,
                           &error);
    }
  }
}

}  // namespace velk::sandbox
