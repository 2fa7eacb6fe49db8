#include "sandbox/relay/relay_server_standin.h"

#include <json/json.h>
#include <pthread.h>

#include <algorithm>
#include <cstring>

#include "p2p/relay/relay_pkg_head.h"
#include "platform/random.h"
#include "platform/socket_io.h"
#include "relay_client_comm.pb.h"
#include "relay_svr_message.pb.h"

namespace velk::sandbox {
namespace {

using service::RelayPkgHead;

// Turns a port from network order to host order on a little-endian machine, and back: 0x1234
// becomes 0x3412. The shift works on an int, so the cast is what drops the surplus high byte.
uint16_t Swap16(uint16_t v) {
  return static_cast<uint16_t>((v >> 8) | (v << 8));
}

std::string JsonLine(const Json::Value& line) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, line);
}

// An empty list gives an empty array and not null, because the value is created as an array.
Json::Value Ids(const google::protobuf::RepeatedPtrField<RelayUserKey>& keys) {
  Json::Value ids(Json::arrayValue);
  for (const RelayUserKey& key : keys) ids.append(Json::UInt64(key.user_id()));
  return ids;
}

// The body with field 1 (a result) set to `value` even when that is no value
// of its enumeration: the field is written by hand behind the rest.
std::string WithResult(const google::protobuf::MessageLite& rest,
                       uint32_t value) {
  // A partial serialize, since callers leave the result unset and a full one would insist on
  // required fields.
  std::string bytes = rest.SerializePartialAsString();
  // 0x08 is the tag of field 1 as a varint. The loop then writes seven bits at a time, low ones
  // first, with the top bit set while more follow: 300 gives 08 AC 02. It runs at least once, so 0
  // is written out as 08 00 and not left off.
  bytes.push_back(0x08);
  do {
    const uint8_t low = value & 0x7F;
    value >>= 7;
    bytes.push_back(static_cast<char>(value != 0 ? (low | 0x80) : low));
  } while (value != 0);
  return bytes;
}

// A package of `cmd` around prepared body bytes.
int PackRaw(uint16_t cmd, const std::string& body, uint8_t* out,
            size_t capacity) {
  // The body length travels in 16 bits, so a longer body is refused even where the buffer has room
  // for it. -1 tells the caller to send nothing.
  if (body.size() + service::kRelayPkgHeadLen > capacity ||
      body.size() > 0xFFFF) {
    return -1;
  }
  RelayPkgHead head;
  head.cmd = cmd;
  head.body_len = static_cast<uint16_t>(body.size());
  head.pkg_len = static_cast<uint32_t>(service::kRelayPkgHeadLen + body.size());
  if (head.Pack(out) <= 0) return -1;
  std::memcpy(out + service::kRelayPkgHeadLen, body.data(), body.size());
  return static_cast<int>(head.pkg_len);
}

// Datagrams one read takes, each with room for the largest a node serves.
constexpr int kReadBatch = 32;
constexpr size_t kDatagramRoom = 10240;

// The record of a data package without a session's destroy notice, as
// JsonLine writes it (keys in order), without building the tree: a node
// writes one for every package of the players' traffic.
std::string DataRecord(size_t node, uint64_t from, uint64_t to, size_t size,
                       const uint32_t* client_cmd) {
  // With 64-bit numbers at their widest the two parts come to 25 and 137 characters, 162 in all,
  // so nothing is cut and n stays inside the buffer. A new key needs this sum done again.
  char line[192];
  int n = 0;
  if (client_cmd != nullptr) {
    n = std::snprintf(line, sizeof line, "{\"client_cmd\":%u,", *client_cmd);
  } else {
    line[n++] = '{';
  }
  n += std::snprintf(line + n, sizeof line - n,
                     "\"cmd\":%u,\"from_user\":%llu,\"node\":%zu,\"size\":%zu,"
                     "\"to_user\":%llu}",
                     unsigned{service::RELAY_CMD_DATA_PKG},
                     static_cast<unsigned long long>(from), node, size,
                     static_cast<unsigned long long>(to));
  return std::string(line, static_cast<size_t>(n));
}

// Never returns 0, because 0 is the token of an id that was appended without a login of its own,
// and what token_of gives for an unknown user. A zero draw is repeated; if no random bytes can be
// had the token is 1.
uint64_t RandomToken() {
  uint64_t token = 0;
  while (token == 0) {
    if (!platform::RandomBytes(&token, sizeof token, nullptr)) return 1;
  }
  return token;
}

RelayUserKey Key(uint64_t user_id, uint64_t game_id) {
  RelayUserKey key;
  key.set_user_id(user_id);
  key.set_game_id(game_id);
  return key;
}

// Whether a loss of `losses` takes the package of `kind` from `user`; a
// loss that takes it is used up.
bool LoseOne(std::map<uint32_t, uint32_t>* losses, uint32_t kind,
             uint64_t loss_user, uint64_t user) {
  auto loss = losses->find(kind);
  if (loss == losses->end() || loss->second == 0) return false;
  if (loss_user != 0 && loss_user != user) return false;
  --loss->second;
  return true;
}

}  // namespace

// Returns the bound port in host order, or 0 if the socket could not be bound, in which case no
// node is added and the indexes of the others stay as they are. A node's index is its place in the
// order of successful calls.
uint16_t RelayServerStandIn::AddNode(uint32_t ip, uint16_t port,
                                     const RelayServerScript& script) {
  Node node;
  node.script = script;
  node.impairment = std::make_unique<Impairment>(script.forward_impairment,
                                                 script.forward_seed);
  uint16_t bound = 0;
  node.socket = platform::BindUdp(ip, port, &bound, nullptr);
  if (node.socket == platform::kInvalidSocket) return 0;
  // Handle reads again after a full batch and may then find nothing; on a blocking socket that
  // read could wait with the lock held and stall every other node.
  platform::SetSocketNonBlocking(node.socket, true, nullptr);
  // A node forwards bursts of players' packages; the system's default
  // receive buffer overflows within a few hundred of them.
  platform::SetSocketBufferSize(node.socket, platform::SocketBuffer::kReceive,
                                4 << 20, nullptr);
  node.port = Swap16(bound);
  const uint16_t host_port = node.port;
  std::lock_guard<std::mutex> hold(lock_);
  nodes_.push_back(std::move(node));
  return host_port;
}

// May be called while the thread serves, as the lock keeps it from changing a script in the middle
// of a request. Logged-in users and packages already delayed or held stay. The impairment is made
// anew from the script's seed, and forward_counts reads the new one from then on. An unknown index
// is ignored.
void RelayServerStandIn::SetScript(size_t node,
                                   const RelayServerScript& script) {
  std::lock_guard<std::mutex> hold(lock_);
  if (node >= nodes_.size()) return;
  nodes_[node].script = script;
  nodes_[node].impairment = std::make_unique<Impairment>(
      script.forward_impairment, script.forward_seed);
}

bool RelayServerStandIn::Start() {
  // Cleared before the thread exists, or a start after an earlier Stop would end its loop at once.
  stop_ = false;
  thread_ = std::thread([this] { Serve(); });
  pthread_setname_np(thread_.native_handle(), kThreadName);
  return true;
}

// The thread is joined before the lock is taken: Serve needs the lock in each round, so joining
// with it held would hang. Only then are the sockets closed, when nobody polls them any more. The
// joinable test lets Stop run twice or without a Start. The record and the forwarded counts
// outlive it.
void RelayServerStandIn::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> hold(lock_);
  for (Node& node : nodes_) {
    if (node.socket != platform::kInvalidSocket) {
      platform::CloseSocket(node.socket);
    }
  }
  nodes_.clear();
  // The delay queues went with their nodes, so the bytes they held no longer count against the
  // bound.
  delayed_bytes_ = 0;
}

std::vector<std::string> RelayServerStandIn::requests() {
  std::lock_guard<std::mutex> hold(lock_);
  return {requests_.begin(), requests_.end()};
}

std::vector<std::string> RelayServerStandIn::RequestsSince(uint64_t* next,
                                                           uint64_t* passed) {
  std::lock_guard<std::mutex> hold(lock_);
  const uint64_t first_kept = requests_total_ - requests_.size();
  const uint64_t from = std::max(*next, first_kept);
  if (passed != nullptr) *passed = from - std::min(*next, from);
  *next = std::max(*next, requests_total_);
  if (from >= requests_total_) return {};
  return {requests_.begin() + static_cast<std::ptrdiff_t>(from - first_kept),
          requests_.end()};
}

// Keeps the newest kKeptRequests lines. The total also counts those pushed out, which is how
// RequestsSince finds the number of the first one kept. The caller holds the lock.
void RelayServerStandIn::Record(std::string line) {
  if (requests_.size() == kKeptRequests) requests_.pop_front();
  requests_.push_back(std::move(line));
  ++requests_total_;
}

// 0 stands for an unknown node, for a user who is not logged in, and for an id that was only
// appended to another's login.
uint64_t RelayServerStandIn::token_of(size_t node, uint64_t user_id) {
  std::lock_guard<std::mutex> hold(lock_);
  if (node >= nodes_.size()) return 0;
  auto it = nodes_[node].users.find(user_id);
  return it == nodes_[node].users.end() ? 0 : it->second.token;
}

uint32_t RelayServerStandIn::losses_left(size_t node) {
  std::lock_guard<std::mutex> hold(lock_);
  if (node >= nodes_.size()) return 0;
  const RelayServerScript& script = nodes_[node].script;
  uint32_t left = 0;
  for (const auto* losses : {&script.lost_requests, &script.lost_answers,
                             &script.lost_client_messages}) {
    for (const auto& [kind, count] : *losses) left += count;
  }
  return left;
}

void RelayServerStandIn::Serve() {
  // Left uninitialised: only the pages datagrams fill are touched.
  std::unique_ptr<uint8_t[]> rooms(new uint8_t[kReadBatch * kDatagramRoom]);
  // The node list is fixed while serving.
  std::vector<platform::PollEntry> entries;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Entry i belongs to node i, and Handle is given that same index, so the two lists must keep
    // one order.
    for (const Node& node : nodes_) {
      platform::PollEntry entry;
      entry.socket = node.socket;
      entry.want_read = true;
      entries.push_back(entry);
    }
  }
  while (!stop_) {
    for (platform::PollEntry& e : entries) e.readable = e.failed = false;
    int wait_ms = 0;
    {
      std::lock_guard<std::mutex> hold(lock_);
      // The wait is at most 20 ms, which bounds how long Stop waits for an idle thread, and is
      // shorter when a delayed package falls due sooner. The lock is let go before the poll so
      // that other threads can work meanwhile.
      wait_ms = SendDueLocked(20);
    }
    int error = 0;
    if (platform::PollSockets(entries.data(), entries.size(), wait_ms,
                              &error) <= 0) {
      // A timeout or an error goes round again, and the next round sends what has fallen due.
      continue;
    }
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].readable) Handle(i, rooms.get());
    }
  }
}

void RelayServerStandIn::Handle(size_t index, uint8_t* rooms) {
  platform::ReceivedDatagramIpv4 batch[kReadBatch];
  for (;;) {
    for (int i = 0; i < kReadBatch; ++i) {
      // Each datagram has its own slice of the shared room: number 2 starts at byte 20480.
      batch[i] = {rooms + i * kDatagramRoom, kDatagramRoom};
    }
    int error = 0;
    // Read under the lock too, so that Idle never sees a datagram that is
    // neither in the socket nor answered.
    std::lock_guard<std::mutex> hold(lock_);
    Node& node = nodes_[index];
    const int got =
        platform::ReceiveBatchIpv4(node.socket, batch, kReadBatch, &error);
    if (got <= 0) return;
    for (int i = 0; i < got; ++i) {
      OnRequest(index, batch[i].data, batch[i].size, batch[i].address,
                batch[i].port);
    }
    // Queued forwards may point into `rooms`, so they have to leave before the next read
    // overwrites it.
    FlushForwards(&node);
    // A read that did not fill the batch emptied the socket: the wait tells
    // when more comes, one call fewer than a read that finds none.
    if (got < kReadBatch) return;
  }
}

// The queue is emptied whether or not the send succeeded; the pointers in it do not outlive the
// batch, so nothing may be kept for another try.
void RelayServerStandIn::FlushForwards(Node* node) {
  if (node->forwards.empty()) return;
  platform::SendBatchIpv4(node->socket, node->forwards.data(),
                          static_cast<int>(node->forwards.size()), nullptr);
  node->forwards.clear();
}

void RelayServerStandIn::Answer(Node* node, const uint8_t* data, size_t length,
                                uint32_t ip, uint16_t port,
                                bool allow_bad_head) {
  // What the node forwarded before this leaves before it.
  FlushForwards(node);
  // A copy, because the head may be spoiled below while the caller still needs its own bytes, as
  // with a duplicate answer. Callers that pass false for allow_bad_head send their bytes intact
  // whatever the script says.
  std::vector<uint8_t> out(data, data + length);
  if (node->script.bad_head && allow_bad_head && out.size() >= 2) {
    out[0] ^= 0xFF;  // the magic no longer reads
  }
  int error = 0;
  platform::SendToIpv4(node->socket, out.data(), out.size(), ip, port, &error);
}

void RelayServerStandIn::OnRequest(size_t index, const uint8_t* data,
                                   size_t length, uint32_t ip, uint16_t port) {
  Node& node = nodes_[index];
  RelayServerScript& script = node.script;
  RelayPkgHead head;
  if (head.Unpack(data, static_cast<uint32_t>(length)) <= 0 ||
      head.pkg_len > length) {
    return;
  }
  if (head.cmd == service::RELAY_CMD_DATA_PKG) {
    OnDataPackage(&node, index, head, data, ip, port);
    return;
  }
  const uint8_t* body = data + service::kRelayPkgHeadLen;
  Json::Value line;
  line["cmd"] = head.cmd;
  line["node"] = Json::UInt64(index);
  uint8_t out[10240];
  int packed = -1;
  uint64_t requester = 0;  // whose request it is
  // A request lost on its way in is neither recorded nor answered.
  auto lost_in = [&] {
    return LoseOne(&script.lost_requests, head.cmd, script.loss_user,
                   requester);
  };
  auto source_addr = [&](RelayClientAddr* addr, uint64_t user,
                         uint16_t port_offset) {
    const auto told = script.told_addrs.find(user);
    const bool is_told = told != script.told_addrs.end();
    addr->set_client_ip(is_told ? told->second.ip : __builtin_bswap32(ip));
    addr->set_client_isp(script.client_isp);
    addr->set_client_port((is_told ? told->second.port : Swap16(port)) +
                          port_offset);
    addr->set_client_province(script.client_province);
  };
  switch (head.cmd) {
    case service::RELAY_CMD_USER_LOGIN_REQ: {
      RelayUserLoginReq request;
      if (!request.ParseFromArray(body, head.body_len)) return;
      requester = request.user().user_id();
      if (lost_in()) return;
      line["user_id"] = Json::UInt64(request.user().user_id());
      line["game_id"] = Json::UInt64(request.user().game_id());
      line["guid"] = request.guid();
      Record(JsonLine(line));
      if (script.silent) return;
      RelayUserLoginRsp answer;
      *answer.mutable_user() = request.user();
      answer.set_guid(request.guid());
      source_addr(answer.mutable_client_addr(), request.user().user_id(), 0);
      if (script.login_result == 0) {
        Login login{ip, port, RandomToken(), request.user().user_id()};
        answer.set_token(login.token);
        node.users[request.user().user_id()] = login;
      }
      packed =
          PackRaw(service::RELAY_CMD_USER_LOGIN_RSP,
                  WithResult(answer, script.login_result), out, sizeof out);
      break;
    }
    case service::RELAY_CMD_USER_HEARTBEAT_REQ: {
      RelayUserHeartbeatReq request;
      if (!request.ParseFromArray(body, head.body_len)) return;
      requester = request.user().user_id();
      if (lost_in()) return;
      auto login = node.users.find(request.user().user_id());
      line["user_id"] = Json::UInt64(request.user().user_id());
      line["seq"] = request.seq();
      line["time_ms"] = Json::UInt64(request.time_ms());
      line["comm_info"] = request.has_comm_info() &&
                          request.comm_info().has_p2s_all() &&
                          request.comm_info().has_p2p_all() &&
                          request.comm_info().has_p2s_bus() &&
                          request.comm_info().has_p2p_bus() &&
                          request.comm_info().has_user_count();
      line["token_ok"] =
          login != node.users.end() && login->second.token == request.token();
      Record(JsonLine(line));
      if (script.silent ||
          (script.heartbeat_silent_from_ms != 0 &&
           request.time_ms() >= script.heartbeat_silent_from_ms)) {
        return;
      }
      if (login != node.users.end() && login->second.token == request.token()) {
        // After an outage the user's NAT may have given it a new outer
        // address: what is forwarded to it, and to the ids it appended,
        // follows its heartbeats, as a relay server's forwarding does.
        for (auto& [id, entry] : node.users) {
          if (entry.owner != request.user().user_id()) continue;
          entry.ip = ip;
          entry.port = port;
        }
      }
      RelayUserHeartbeatRsp answer;
      answer.set_token(request.token());
      *answer.mutable_user() = request.user();
      answer.set_seq(request.seq());
      const uint64_t sent = request.time_ms();
      answer.set_time_ms(script.echo_ahead_ms != 0 ? sent + script.echo_ahead_ms
                         : sent > script.echo_lag_ms ? sent - script.echo_lag_ms
                                                     : 0);
      if (script.heartbeat_addr != HeartbeatAddr::kMissing) {
        source_addr(answer.mutable_client_addr(), request.user().user_id(),
                    script.heartbeat_addr == HeartbeatAddr::kChanged ? 1 : 0);
      }
      packed = service::DoPackPkg<service::RELAY_CMD_USER_HEARTBEAT_RSP>(
          answer, out, sizeof out);
      if (packed <= 0) return;
      if (script.late_answers) {
        std::vector<uint8_t> now(out, out + packed);
        std::swap(now, node.held);
        if (now.empty()) return;
        Answer(&node, now.data(), now.size(), ip, port);
        return;
      }
      if (script.duplicate_answers) {
        Answer(&node, out, static_cast<size_t>(packed), ip, port);
      }
      break;
    }
    case service::RELAY_CMD_APPEND_USERS_REQ:
    case service::RELAY_CMD_REMOVE_USERS_REQ: {
      const bool append = head.cmd == service::RELAY_CMD_APPEND_USERS_REQ;
      RelayAppendUsersReq request;  // the remove request has the same fields
      if (!request.ParseFromArray(body, head.body_len)) return;
      requester = request.user().user_id();
      if (lost_in()) return;
      line["user_id"] = Json::UInt64(request.user().user_id());
      line["users"] = Ids(request.append_users());
      Record(JsonLine(line));
      if (script.silent) return;
      RelayAppendUsersRsp answer;  // and so has the remove answer
      answer.set_token(request.token());
      *answer.mutable_user() = request.user();
      for (const RelayUserKey& key : request.append_users()) {
        auto result = script.user_results.find(key.user_id());
        const uint32_t code =
            result == script.user_results.end() ? 0 : result->second;
        RelayOperUserResult* entry = answer.add_append_users_result();
        entry->set_result(static_cast<RelaySvcErrCodeCS>(code));
        *entry->mutable_user() = key;
        if (script.users_result != 0 || code != 0) continue;
        if (append) {
          node.users[key.user_id()] =
              Login{ip, port, 0, request.user().user_id()};
        } else {
          node.users.erase(key.user_id());
        }
      }
      answer.clear_result();
      packed =
          PackRaw(append ? service::RELAY_CMD_APPEND_USERS_RSP
                         : service::RELAY_CMD_REMOVE_USERS_RSP,
                  WithResult(answer, script.users_result), out, sizeof out);
      break;
    }
    case service::RELAY_CMD_USER_LOGOUT_REQ: {
      RelayUserLogoutReq request;
      if (!request.ParseFromArray(body, head.body_len)) return;
      const uint64_t user = request.user().user_id();
      auto login = node.users.find(user);
      line["user_id"] = Json::UInt64(user);
      line["token_ok"] =
          login != node.users.end() && login->second.token == request.token();
      Record(JsonLine(line));
      if (login == node.users.end() || login->second.token != request.token()) {
        return;
      }
      // The user and every id appended to its login leave; their peers hear
      // of it.
      std::vector<uint64_t> gone;
      for (auto it = node.users.begin(); it != node.users.end();) {
        if (it->second.owner == user) {
          gone.push_back(it->first);
          it = node.users.erase(it);
        } else {
          ++it;
        }
      }
      for (uint64_t left : gone) {
        for (auto it = node.peers.begin(); it != node.peers.end();) {
          if (it->first != left && it->second != left) {
            ++it;
            continue;
          }
          const uint64_t peer = it->first == left ? it->second : it->first;
          it = node.peers.erase(it);
          auto to = node.users.find(peer);
          if (to == node.users.end()) continue;
          RelayUserQuitNotify notice;
          notice.set_token(0);
          notice.set_reason(RELAY_USER_QUIT_LOGOUT);
          *notice.mutable_to_user() = Key(peer, request.user().game_id());
          *notice.add_quit_users() = Key(left, request.user().game_id());
          const int n = service::DoPackPkg<service::RELAY_CMD_USER_QUIT_NOTIFY>(
              notice, out, sizeof out);
          if (n > 0) {
            Answer(&node, out, static_cast<size_t>(n), to->second.ip,
                   to->second.port, false);
          }
        }
      }
      return;
    }
    default:
      line["unknown"] = true;
      Record(JsonLine(line));
      return;
  }
  if (packed <= 0 ||
      LoseOne(&script.lost_answers, head.cmd, script.loss_user, requester)) {
    return;
  }
  Answer(&node, out, static_cast<size_t>(packed), ip, port);
}

void RelayServerStandIn::OnDataPackage(Node* node, size_t index,
                                       const service::RelayPkgHead& head,
                                       const uint8_t* data, uint32_t ip,
                                       uint16_t port) {
  const uint8_t* body = data + service::kRelayPkgHeadLen;
  RelayDataPkg package;
  if (!package.ParseFromArray(body, head.body_len)) return;
  const uint64_t from = package.from_user().user_id();
  const uint64_t to = package.to_user().user_id();
  RelayClientMessage message;
  const bool has_message =
      head.ext_len != 0 &&
      message.ParseFromArray(body + head.body_len, head.ext_len);
  if (has_message && message.has_disconn()) {
    Json::Value line;
    line["cmd"] = head.cmd;
    line["node"] = Json::UInt64(index);
    line["from_user"] = Json::UInt64(from);
    line["to_user"] = Json::UInt64(to);
    line["size"] = Json::UInt64(head.pkg_len);
    line["client_cmd"] = message.cmd();
    line["disconn_flag"] = message.disconn().flag();
    line["disconn_token"] = message.disconn().token();
    line["disconn_key"] = message.disconn().sess_key();
    Record(JsonLine(line));
  } else {
    const uint32_t client_cmd = message.cmd();
    Record(DataRecord(index, from, to, head.pkg_len,
                      has_message ? &client_cmd : nullptr));
  }
  RelayServerScript& script = node->script;
  if (script.silent) return;
  if (script.drop_disconn && message.has_disconn()) return;
  if (has_message && LoseOne(&script.lost_client_messages, message.cmd(),
                             script.loss_user, from)) {
    return;
  }
  auto target = node->users.find(to);
  if (target != node->users.end()) {
    node->peers.insert({std::min(from, to), std::max(from, to)});
    Forward(node, data, head.pkg_len, target->second.ip, target->second.port,
            from, to);
    return;
  }
  RelayExceptionNotify notice;
  notice.set_type(RELAY_NOTIFY_USER_ROUTE);
  notice.set_code(static_cast<RelaySvcErrCodeCS>(kUnknownUserRouteCode));
  notice.set_token(0);
  *notice.mutable_user() = package.from_user();
  *notice.mutable_to_user() = package.to_user();
  uint8_t out[512];
  const int packed = service::DoPackPkg<service::RELAY_CMD_EXCEPTION_NOTIFY>(
      notice, out, sizeof out);
  if (packed > 0) Answer(node, out, static_cast<size_t>(packed), ip, port);
}

// Sends a notice and changes nothing else: the users named in `quit` stay logged in and their
// pairs stay. False means that nothing was sent, for an unknown node, a reason outside the
// enumeration, a receiver who is not logged in, or a notice that could not be packed. True does
// not say that it arrived.
bool RelayServerStandIn::SendQuitNotice(size_t node_index, uint64_t to_user,
                                        const std::vector<uint64_t>& quit,
                                        uint32_t reason) {
  std::lock_guard<std::mutex> hold(lock_);
  if (node_index >= nodes_.size() ||
      !RelayUserQuitReason_IsValid(static_cast<int>(reason))) {
    return false;
  }
  Node& node = nodes_[node_index];
  auto to = node.users.find(to_user);
  if (to == node.users.end()) return false;
  RelayUserQuitNotify notice;
  notice.set_token(0);
  notice.set_reason(static_cast<RelayUserQuitReason>(reason));
  *notice.mutable_to_user() = Key(to_user, 0);
  for (uint64_t id : quit) *notice.add_quit_users() = Key(id, 0);
  uint8_t out[2048];
  const int n = service::DoPackPkg<service::RELAY_CMD_USER_QUIT_NOTIFY>(
      notice, out, sizeof out);
  if (n <= 0) return false;
  Answer(&node, out, static_cast<size_t>(n), to->second.ip, to->second.port,
         false);
  return true;
}

// As with SendQuitNotice, the receiver `user` must be logged in; `to_user` is only named in the
// notice and is not looked up. Type and code must both be values of their enumerations, or nothing
// is sent.
bool RelayServerStandIn::SendExceptionNotice(size_t node_index, uint64_t user,
                                             uint64_t to_user, uint32_t type,
                                             uint32_t code) {
  std::lock_guard<std::mutex> hold(lock_);
  if (node_index >= nodes_.size() ||
      !RelayNotifyType_IsValid(static_cast<int>(type)) ||
      !RelaySvcErrCodeCS_IsValid(static_cast<int>(code))) {
    return false;
  }
  Node& node = nodes_[node_index];
  auto to = node.users.find(user);
  if (to == node.users.end()) return false;
  RelayExceptionNotify notice;
  notice.set_type(static_cast<RelayNotifyType>(type));
  notice.set_code(static_cast<RelaySvcErrCodeCS>(code));
  notice.set_token(0);
  *notice.mutable_user() = Key(user, 0);
  *notice.mutable_to_user() = Key(to_user, 0);
  uint8_t out[512];
  const int n = service::DoPackPkg<service::RELAY_CMD_EXCEPTION_NOTIFY>(
      notice, out, sizeof out);
  if (n <= 0) return false;
  Answer(&node, out, static_cast<size_t>(n), to->second.ip, to->second.port,
         false);
  return true;
}

// Draws a fate for the package and sends, repeats, drops or holds it. A hold is counted in later
// packages through this node, whoever they are for, not in time: if A is held for 2 and B and C
// follow, the order out is B, C, A. A dropped package counts as one of those too.
void RelayServerStandIn::Forward(Node* node, const uint8_t* data, size_t length,
                                 uint32_t ip, uint16_t port, uint64_t from,
                                 uint64_t to) {
  const Fate fate = node->impairment->Next();
  std::vector<Node::Held> due;
  // Counted down before the present package is stored, so that it does not count itself.
  for (auto it = node->overtaken.begin(); it != node->overtaken.end();) {
    if (--it->left == 0) {
      due.push_back(std::move(*it));
      it = node->overtaken.erase(it);
    } else {
      ++it;
    }
  }
  if (!fate.dropped) {
    for (uint32_t copy = 0; copy < fate.copies; ++copy) {
      if (fate.hold != 0) {
        node->overtaken.push_back(
            {std::vector<uint8_t>(data, data + length), ip, port, fate.hold});
      } else {
        Deliver(node, data, length, ip, port, true);
      }
    }
    // Counts copies, so a doubled package adds 2. Held copies count at once, and so do those that
    // Deliver turns away for lack of room.
    forwarded_[{from, to}] += fate.copies;
  }
  // Sent last, so that the package which overtook them goes out first. They are not batched,
  // because the batch keeps only pointers and these bytes end with this function.
  for (const Node::Held& held : due) {
    Deliver(node, held.bytes.data(), held.bytes.size(), held.ip, held.port,
            false);
  }
}

// `batched` is the caller's word that `data` stays valid until the next FlushForwards. Without a
// delay such a package is queued by pointer and any other is sent at once; with a delay the bytes
// are copied, as the read buffer is soon used again.
void RelayServerStandIn::Deliver(Node* node, const uint8_t* data, size_t length,
                                 uint32_t ip, uint16_t port, bool batched) {
  const uint32_t delay_ms = node->script.forward_impairment.delay_ms;
  if (delay_ms == 0 && batched) {
    node->forwards.push_back({data, length, ip, port});
    return;
  }
  if (delay_ms == 0) {
    Answer(node, data, length, ip, port, false);
    return;
  }
  // The bound is shared by all nodes. Since nothing is queued beyond it, the subtraction cannot go
  // below zero. A package that does not fit is lost and counted.
  if (length > kDelayedBytesBound - delayed_bytes_) {
    ++delay_overflows_;
    return;
  }
  delayed_bytes_ += length;
  node->delayed.push_back(
      {std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms),
       std::vector<uint8_t>(data, data + length), ip, port});
}

// Sends what is due and returns how long the poll may wait, at most `longest`. Looking at the
// front of each queue is enough while the delay stays the same, because packages are then queued
// in the order they fall due. A front due in 4.2 ms gives 5.
int RelayServerStandIn::SendDueLocked(int longest) {
  const auto now = std::chrono::steady_clock::now();
  int wait_ms = longest;
  for (Node& node : nodes_) {
    while (!node.delayed.empty() && node.delayed.front().due <= now) {
      const Node::Delayed& next = node.delayed.front();
      Answer(&node, next.bytes.data(), next.bytes.size(), next.ip, next.port,
             false);
      // `next` refers to the front entry, so its size is taken off before the pop destroys it.
      delayed_bytes_ -= next.bytes.size();
      node.delayed.pop_front();
    }
    if (!node.delayed.empty()) {
      // Rounded up, so the poll does not end just short of the due time.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          node.delayed.front().due - now);
      wait_ms = std::min<int>(wait_ms, static_cast<int>(left.count()));
    }
  }
  return wait_ms;
}

// Sends a data package that no client sent. It goes straight to Answer, so it meets no impairment
// or delay and appears in neither the record nor the forwarded counts. The receiver must be logged
// in, but the sender need not be. The client message is limited to 0xFFFF bytes because its length
// is passed on in 16 bits.
bool RelayServerStandIn::InjectClientMessage(size_t node_index,
                                             uint64_t from_user,
                                             uint64_t to_user,
                                             const std::string& client_message,
                                             const std::string& payload) {
  std::lock_guard<std::mutex> hold(lock_);
  if (node_index >= nodes_.size() || client_message.size() > 0xFFFF) {
    return false;
  }
  Node& node = nodes_[node_index];
  auto to = node.users.find(to_user);
  if (to == node.users.end()) return false;
  RelayDataPkg package;
  package.set_token(0);
  *package.mutable_from_user() = Key(from_user, 0);
  *package.mutable_to_user() = Key(to_user, 0);
  uint8_t out[10240];
  const int n = service::DoPackPkgEx(
      service::RELAY_CMD_DATA_PKG, package, client_message.data(),
      static_cast<uint16_t>(client_message.size()), payload.data(),
      static_cast<uint32_t>(payload.size()), out, sizeof out);
  if (n <= 0) return false;
  Answer(&node, out, static_cast<size_t>(n), to->second.ip, to->second.port,
         false);
  return true;
}

// True when no datagram waits in a socket and no delayed package is queued. Packages held for
// later ones to overtake do not count, since they move only with new traffic and waiting would not
// bring them out.
bool RelayServerStandIn::Idle() {
  std::lock_guard<std::mutex> hold(lock_);
  for (const Node& node : nodes_) {
    if (!node.delayed.empty()) return false;
    if (platform::WaitSocket(node.socket, platform::SocketWaitFor::kRead, 0) ==
        platform::SocketWaitResult::kReady) {
      return false;
    }
  }
  return true;
}

// Each direction is counted apart, so 5 to 9 says nothing of 9 to 5. A pair never forwarded gives
// 0.
uint64_t RelayServerStandIn::forwarded(uint64_t from, uint64_t to) {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = forwarded_.find({from, to});
  return it == forwarded_.end() ? 0 : it->second;
}

uint64_t RelayServerStandIn::delay_overflows() {
  std::lock_guard<std::mutex> hold(lock_);
  return delay_overflows_;
}

// Returned by value, so the caller's counts do not change while the node goes on forwarding. An
// unknown node gives default counts.
ImpairmentCounts RelayServerStandIn::forward_counts(size_t node) {
  std::lock_guard<std::mutex> hold(lock_);
  return node < nodes_.size() ? nodes_[node].impairment->counts()
                              : ImpairmentCounts{};
}

}  // namespace velk::sandbox
