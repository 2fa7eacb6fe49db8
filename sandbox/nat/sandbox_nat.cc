// The NAT online server and the channel relay stand-ins; see sandbox_nat.h.
#include "sandbox/nat/sandbox_nat.h"

#include <arpa/inet.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "p2p/direct/nat_channel_pkg.h"
#include "p2p/direct/nat_online_body.h"
#include "platform/net.h"
#include "platform/socket_io.h"
#include "sandbox/nat/relay_data_package.h"
#include "sdk/modules/velk_share/codec/online_pkg_head.h"
#include "velk/share/proto/cs/nat_online_message.pb.h"

namespace velk::sandbox {
namespace {

namespace pf = velk::platform;
using service::NatChannelPkg;

// Datagrams one read takes, each with room for the largest.
constexpr int kReadBatch = 32;
// A UDP datagram over IPv4 carries at most 65507 bytes, so none is cut short. The 32 rooms
// together take 2 MiB.
constexpr size_t kDatagramRoom = 65536;

// The kernel refuses a thread name longer than 15 characters.
static_assert(sizeof kNatOnlineThreadName <= 16);
// sizeof counts the closing zero as well, so 16 here means 15 visible characters.
static_assert(sizeof kChannelRelayThreadName <= 16);

}  // namespace

// --- UdpStandIn ----------------------------------------------------------

UdpStandIn::~UdpStandIn() { StopServing(); }

// Takes address and port in host order. Port 0 lets the system choose a free one, which `bound`
// then reports. `error` may be null. When a later step fails the socket stays open, and the
// destructor closes it.
bool UdpStandIn::Open(uint32_t address, uint16_t port, std::string* error) {
  int code = 0;
  uint16_t bound = 0;
  socket_ = pf::BindUdp(htonl(address), htons(port), &bound, &code);
  if (socket_ == pf::kInvalidSocket) {
    if (error != nullptr)
      *error = "bind failed: " + std::string(strerror(code));
    return false;
  }
  // The serving loop reads again after a full batch. With exactly 32 datagrams waiting, the second
  // read finds nothing, and on a blocking socket it would hang there without looking at stop_.
  if (!pf::SetSocketNonBlocking(socket_, true, &code)) {
    if (error != nullptr)
      *error = "non-blocking: " + std::string(strerror(code));
    return false;
  }
  // The channel relay forwards bursts of players' packages; the system's
  // default receive buffer overflows within a few hundred of them.
  pf::SetSocketBufferSize(socket_, pf::SocketBuffer::kReceive, 4 << 20, &code);
  // Kept in host order, so it can be printed or handed to htons as it is.
  port_ = ntohs(bound);
  return true;
}

// Starts the one thread that reads the socket and hands batches to the derived class's ServeBatch.
// Open must have succeeded first.
void UdpStandIn::StartServing(const char* thread_name) {
  thread_ = std::thread([this] {
    // Left uninitialised: only the pages datagrams fill are touched.
    std::unique_ptr<uint8_t[]> rooms(new uint8_t[kReadBatch * kDatagramRoom]);
    pf::ReceivedDatagramIpv4 batch[kReadBatch];
    while (!stop_) {
      // The 20 ms limit is what lets an idle thread notice stop_.
      if (pf::WaitSocket(socket_, pf::SocketWaitFor::kRead, 20) !=
          pf::SocketWaitResult::kReady) {
        continue;
      }
      for (;;) {
        // Each slot points at its own part of the block, and the next read writes over all of
        // them. Whatever ServeBatch keeps pointers to must therefore be sent before it returns.
        for (int i = 0; i < kReadBatch; ++i) {
          batch[i] = {rooms.get() + i * kDatagramRoom, kDatagramRoom};
        }
        int code = 0;
        const int n = pf::ReceiveBatchIpv4(socket_, batch, kReadBatch, &code);
        // Nothing left to read and a failed read are treated alike: back to the wait.
        if (n <= 0) break;
        ServeBatch(batch, n);
        // A read that did not fill the batch emptied the socket: the wait
        // tells when more comes, one call fewer than a read that finds none.
        if (n < kReadBatch) break;
      }
    }
  });
  // Named by the starter, so that the name is there once Start returns.
  pthread_setname_np(thread_.native_handle(), thread_name);
}

// Runs twice for a derived server, from its destructor and from the base's, so every step
// tolerates being done already. The join comes before the close, or the thread could still be
// using the closed socket.
void UdpStandIn::StopServing() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (socket_ != pf::kInvalidSocket) {
    pf::CloseSocket(socket_);
    socket_ = pf::kInvalidSocket;
  }
}

// Address and port are in network order, as received datagrams carry them. A failed send is not
// reported; to the receiver it looks like a lost datagram.
void UdpStandIn::SendTo(const std::string& bytes, uint32_t address,
                        uint16_t port) {
  int code = 0;
  pf::SendToIpv4(socket_, bytes.data(), bytes.size(), address, port, &code);
}

void UdpStandIn::SendAll(const pf::OutgoingDatagramIpv4* datagrams, int count) {
  pf::SendBatchIpv4(socket_, datagrams, count, nullptr);
}

// Adds a datagram to the log, which keeps the latest kNatKeptDatagrams with bodies cut to
// kNatKeptBodyBytes. The counts are kept apart, so they stay right after old entries fall out. The
// caller holds lock_.
void UdpStandIn::Record(NatDatagram seen) {
  if (seen.body.size() > kNatKeptBodyBytes) seen.body.resize(kNatKeptBodyBytes);
  Count(seen.command);
  if (received_.size() == kNatKeptDatagrams) received_.pop_front();
  received_.push_back(std::move(seen));
}

// Called alone for the relay's data packages: they raise CountOf but do not appear in Received.
// The caller holds lock_.
void UdpStandIn::Count(uint16_t command) { ++counts_[command]; }

// Looks up without inserting, so asking about a command not yet seen gives 0 and leaves the table
// as it was. The caller holds lock_.
size_t UdpStandIn::CountLocked(uint16_t command) const {
  auto it = counts_.find(command);
  return it == counts_.end() ? 0 : static_cast<size_t>(it->second);
}

std::vector<NatDatagram> UdpStandIn::Received() const {
  std::lock_guard<std::mutex> hold(lock_);
  return std::vector<NatDatagram>(received_.begin(), received_.end());
}

size_t UdpStandIn::CountOf(uint16_t command) const {
  std::lock_guard<std::mutex> hold(lock_);
  return CountLocked(command);
}

// Compares with the total since the start or the last ClearReceived, not with new arrivals: with
// one already counted, a `count` of 2 waits for one more. Returns at once when the total is
// already there, and false when the time runs out first.
bool UdpStandIn::WaitFor(uint16_t command, size_t count, int timeout_ms) const {
  std::unique_lock<std::mutex> hold(lock_);
  return received_cv_.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                               [&] { return CountLocked(command) >= count; });
}

// Clears the counts too, so a later WaitFor starts again from zero.
void UdpStandIn::ClearReceived() {
  std::lock_guard<std::mutex> hold(lock_);
  received_.clear();
  counts_.clear();
}

// --- NatOnlineServer -----------------------------------------------------

std::unique_ptr<NatOnlineServer> NatOnlineServer::Start(uint16_t port,
                                                        std::string* error,
                                                        uint32_t address) {
  // On failure the half-opened server is destroyed here, which closes its socket, and `error`
  // holds the reason.
  std::unique_ptr<NatOnlineServer> server(new NatOnlineServer());
  if (!server->Open(address, port, error)) return nullptr;
  // Serving begins before Start returns, so datagrams that arrive before SetSwitches meet the
  // default switches.
  server->StartServing(kNatOnlineThreadName);
  return server;
}

// The thread calls this class's ServeBatch and uses its members. Leaving the stop to the base's
// destructor would be too late, as both would be gone by then.
NatOnlineServer::~NatOnlineServer() { StopServing(); }

// Replaces the counters for dropped and refused logins as well. Serve counts them down in this
// same copy, so setting the switches again starts them over.
void NatOnlineServer::SetSwitches(const NatOnlineSwitches& switches) {
  std::lock_guard<std::mutex> hold(lock_);
  switches_ = switches;
}

std::vector<uint64_t> NatOnlineServer::Users() const {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<uint64_t> ids;
  for (const auto& [id, address] : users_) ids.push_back(id);
  return ids;
}

// Sends one package to a client. `seq` and `skey` repeat the request's, or are 0 for a notice that
// answers none. The caller holds lock_, which guards next_msg_id_ and the switches.
void NatOnlineServer::Answer(uint16_t command, uint32_t seq, uint64_t skey,
                             const std::string& body, uint32_t address,
                             uint16_t port) {
  share::OnlinePkgHead head;
  // The lengths and ids have to be set before Pack, which builds the wire bytes from them.
  head.body_length = static_cast<uint32_t>(body.size());
  head.command = command;
  head.seq = seq;
  head.skey = skey;
  head.msg_id = next_msg_id_++;
  head.Pack();
  std::string bytes(head.wire().begin(), head.wire().end());
  bytes += body;
  SendTo(bytes, address, port);
  // The second copy has the same bytes and so the same msg_id, unlike two separate answers.
  if (switches_.duplicate) SendTo(bytes, address, port);
}

void NatOnlineServer::ServeBatch(pf::ReceivedDatagramIpv4* datagrams,
                                 int count) {
  for (int i = 0; i < count; ++i) {
    Serve(datagrams[i].data, datagrams[i].size, datagrams[i].address,
          datagrams[i].port);
  }
}

void NatOnlineServer::Serve(const uint8_t* bytes, size_t size, uint32_t address,
                            uint16_t port) {
  share::OnlinePkgHead head;
  const int head_length = head.Unpack(bytes, size);
  if (head_length <= 0 || head.body_length > size - head_length) return;
  const std::string body(reinterpret_cast<const char*>(bytes) + head_length,
                         head.body_length);
  NatDatagram seen;
  seen.command = head.command;
  seen.msg_id = head.msg_id;
  seen.from_port = ntohs(port);
  seen.body = body;
  std::lock_guard<std::mutex> hold(lock_);
  switch (head.command) {
    case p2p::kNatCmdLoginReq: {
      NatUserLoginReq in;
      if (!in.ParseFromString(body)) break;
      seen.user_id = in.user().velk_id();
      if (switches_.silent) break;
      if (switches_.drop_logins > 0) {
        --switches_.drop_logins;
        break;
      }
      NatUserLoginRsp out;
      *out.mutable_user() = in.user();
      if (switches_.refuse_logins > 0) {
        --switches_.refuse_logins;
        out.set_result(switches_.refuse_result);
      } else {
        out.set_result(0);
        users_[in.user().velk_id()] = {address, port};
      }
      Answer(p2p::kNatCmdLoginRsp, head.seq, head.skey, out.SerializeAsString(),
             address, port);
      break;
    }
    case p2p::kNatCmdLogout: {
      NatUserLogout in;
      if (!in.ParseFromString(body)) break;
      seen.user_id = in.user().velk_id();
      users_.erase(in.user().velk_id());
      break;
    }
    case p2p::kNatCmdHeartbeatReq: {
      NatUserHeartbeatReq in;
      if (!in.ParseFromString(body)) break;
      seen.user_id = in.user().velk_id();
      if (switches_.silent) break;
      NatUserHeartbeatRsp out;
      *out.mutable_user() = in.user();
      if (switches_.svr_restart) out.set_svr_restart(1);
      Answer(p2p::kNatCmdHeartbeatRsp, head.seq, head.skey,
             out.SerializeAsString(), address, port);
      break;
    }
    case p2p::kNatCmdAppendUsersReq: {
      NatAppendUsersReq in;
      if (!in.ParseFromString(body)) break;
      seen.user_id = in.user().velk_id();
      if (switches_.silent) break;
      NatAppendUsersRsp out;
      out.set_result(0);
      *out.mutable_user() = in.user();
      for (const NatUserKey& user : in.append_users()) {
        auto* entry = out.add_append_users_result();
        *entry->mutable_user() = user;
        if (switches_.refused_appends.count(user.velk_id()) != 0) {
          entry->set_result(NatOperUserResult::ENUM_OPER_USER_LIMIT);
        } else {
          entry->set_result(NatOperUserResult::ENUM_OPER_USER_SUCC);
          users_[user.velk_id()] = {address, port};
        }
      }
      Answer(p2p::kNatCmdAppendUsersRsp, head.seq, head.skey,
             out.SerializeAsString(), address, port);
      break;
    }
    case p2p::kNatCmdRemoveUsersReq: {
      NatRemoveUsersReq in;
      if (!in.ParseFromString(body)) break;
      seen.user_id = in.user().velk_id();
      if (switches_.silent) break;
      NatRemoveUsersRsp out;
      out.set_result(0);
      *out.mutable_user() = in.user();
      for (const NatUserKey& user : in.remove_users()) {
        users_.erase(user.velk_id());
        auto* entry = out.add_remove_users_result();
        *entry->mutable_user() = user;
        entry->set_result(NatOperUserResult::ENUM_OPER_USER_SUCC);
      }
      Answer(p2p::kNatCmdRemoveUsersRsp, head.seq, head.skey,
             out.SerializeAsString(), address, port);
      break;
    }
    case p2p::kNatCmdInviteUserReq: {
      NatInviteUserReq in;
      if (!in.ParseFromString(body)) break;
      seen.user_id = in.user().velk_id();
      if (switches_.silent) break;
      NatInviteUserRsp out;
      out.set_result(0);
      *out.mutable_user() = in.user();
      out.set_channel_id(in.relay_chl().channel_id());
      for (const NatUserKey& invitee : in.invited_users()) {
        auto* entry = out.add_invited_users_result();
        *entry->mutable_user() = invitee;
        auto it = users_.find(invitee.velk_id());
        if (it == users_.end()) {
          entry->set_result(NatInvitedUserResult::ENUM_INVITEED_USER_OFFLINE);
          continue;
        }
        entry->set_result(NatInvitedUserResult::ENUM_INVITEED_USER_SUCC);
        if (switches_.lost_invite_notices > 0) {
          --switches_.lost_invite_notices;
          continue;
        }
        NatInviteUserNotify notify;
        *notify.mutable_from_user() = in.user();
        *notify.mutable_relay_chl() = in.relay_chl();
        *notify.mutable_to_user() = invitee;
        Answer(p2p::kNatCmdInviteUserNotify, 0, 0, notify.SerializeAsString(),
               it->second.ip, it->second.port);
      }
      Answer(p2p::kNatCmdInviteUserRsp, head.seq, head.skey,
             out.SerializeAsString(), address, port);
      break;
    }
    default:
      break;
  }
  Record(std::move(seen));
  received_cv_.notify_all();
}

// --- ChannelRelayServer --------------------------------------------------

std::unique_ptr<ChannelRelayServer> ChannelRelayServer::Start(
    uint16_t port, std::string* error, uint32_t address) {
  std::unique_ptr<ChannelRelayServer> server(new ChannelRelayServer());
  if (!server->Open(address, port, error)) return nullptr;
  server->StartServing(kChannelRelayThreadName);
  return server;
}

// Stops the thread while this class's channels and queue still exist, as the online server does.
ChannelRelayServer::~ChannelRelayServer() { StopServing(); }

void ChannelRelayServer::SetSwitches(const ChannelRelaySwitches& switches) {
  std::lock_guard<std::mutex> hold(lock_);
  switches_ = switches;
  // A new generator starts the seed's sequence from its beginning, so setting the same switches
  // again repeats the same fates. Until the first call there is none, and PassOn uses a default
  // Fate.
  data_fates_ =
      std::make_unique<Impairment>(switches.data_loss, switches.loss_seed);
}

std::vector<uint64_t> ChannelRelayServer::Members(uint64_t channel_id) const {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<uint64_t> ids;
  // Searching with find keeps a question about an unknown channel from creating it; the answer is
  // then an empty list.
  auto it = channels_.find(channel_id);
  if (it == channels_.end()) return ids;
  for (const auto& [id, member] : it->second.members) ids.push_back(id);
  return ids;
}

// Gives one port, in host order, for each channel the user is in, so a user in two channels can
// show the same port twice.
std::vector<uint16_t> ChannelRelayServer::PortsOf(uint64_t user_id) const {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<uint16_t> ports;
  for (const auto& [channel_id, channel] : channels_) {
    auto it = channel.members.find(user_id);
    if (it != channel.members.end()) ports.push_back(ntohs(it->second.port));
  }
  return ports;
}

// Sends from the relay's own socket, so the receiver sees it come from the relay's address. It
// goes to loopback, with `port` in host order.
void ChannelRelayServer::SendFromRelay(const std::string& bytes,
                                       uint16_t port) {
  SendTo(bytes, htonl(kNatLoopback), htons(port));
}

// A channel whose last member quit or was kicked is still listed; ending it is what removes it.
std::vector<uint64_t> ChannelRelayServer::Channels() const {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<uint64_t> ids;
  for (const auto& [id, channel] : channels_) ids.push_back(id);
  return ids;
}

namespace {

// Whether a loss meant for `loss_user` (0: anyone) takes `user`'s package.
bool LossOf(uint64_t loss_user, uint64_t user) {
  return loss_user == 0 || loss_user == user;
}

// Packs the head and body, then appends the game's bytes. The 2048 bytes limit the packed part
// alone, not the payload. Gives an empty string when packing fails.
std::string PackOf(const NatChannelPkg& pkg, const uint8_t* payload = nullptr,
                   size_t payload_size = 0) {
  uint8_t buffer[2048];
  uint32_t written = 0;
  if (pkg.Pack(buffer, sizeof(buffer), &written) != 0) return std::string();
  std::string bytes(reinterpret_cast<char*>(buffer), written);
  if (payload != nullptr) {
    bytes.append(reinterpret_cast<const char*>(payload), payload_size);
  }
  return bytes;
}

}  // namespace

void ChannelRelayServer::Notify(const Channel& channel, uint64_t about,
                                uint32_t type, uint16_t reason,
                                uint64_t only_to) {
  auto pkg = std::make_unique<NatChannelPkg>();
  pkg->head.magic = service::NAT_CHANNEL_PKG_MAGIC;
  pkg->head.cmd = service::NAT_CHANNEL_CMD_NOTIFY;
  pkg->head.token = channel.token;
  pkg->head.user_id = about;
  pkg->body.notify.notify_type = type;
  pkg->body.notify.info.user = about;
  pkg->body.notify.info.quit_user = about;
  pkg->body.notify.info.reason = reason;
  pkg->body.notify.info.kick.reason = reason;
  const std::string bytes = PackOf(*pkg);
  // A loss counts where it took a notice: the entry into a channel of one
  // tells only the entrant.
  const bool lost = type == service::NAT_CHANNEL_NOTIFY_USER_ENTRY &&
                    switches_.lost_entry_notices > 0 &&
                    LossOf(switches_.loss_user, about) &&
                    channel.members.size() > 1;
  if (lost) --switches_.lost_entry_notices;
  for (const auto& [id, member] : channel.members) {
    if (only_to != 0 && id != only_to) continue;
    if (only_to == 0 && id == about && (type == 1 || type == 3)) continue;
    if (lost && id != about) continue;
    SendTo(bytes, member.ip, member.port);
  }
}

bool ChannelRelayServer::EndChannel(uint64_t channel_id, uint16_t reason) {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = channels_.find(channel_id);
  if (it == channels_.end()) return false;
  // Sent before the erase, because Notify takes the addresses from the channel's members.
  // Afterwards the old token matches no channel and packages with it are dropped; negotiating the
  // same id again makes a new channel with a new token.
  Notify(it->second, 0, service::NAT_CHANNEL_NOTIFY_END_BY_SERVER, reason, 0);
  channels_.erase(it);
  return true;
}

// Members stay listed but no longer match any real sender, so their data is dropped until they
// negotiate again. That stores the new address without an entry notice, since they never left.
void ChannelRelayServer::ForgetMemberAddresses() {
  std::lock_guard<std::mutex> hold(lock_);
  for (auto& [id, channel] : channels_) {
    for (auto& [user, member] : channel.members) member = Member{};
  }
}

void ChannelRelayServer::EndAllChannels(uint16_t reason) {
  std::lock_guard<std::mutex> hold(lock_);
  for (const auto& [id, channel] : channels_) {
    Notify(channel, 0, service::NAT_CHANNEL_NOTIFY_END_BY_SERVER, reason, 0);
  }
  // Cleared after the loop, which still needs the members. next_token_ runs on, so channels made
  // later do not start again from the old tokens.
  channels_.clear();
}

bool ChannelRelayServer::Kick(uint64_t channel_id, uint64_t user_id,
                              uint16_t reason) {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = channels_.find(channel_id);
  if (it == channels_.end() || it->second.members.count(user_id) == 0) {
    return false;
  }
  // Notify sends to current members alone, so erasing the user first would put that user out of
  // its reach.
  Notify(it->second, user_id, service::NAT_CHANNEL_NOTIFY_USER_KICKED, reason,
         0);
  it->second.members.erase(user_id);
  return true;
}

// Serves a batch under one hold of lock_. Data packages in the usual shape are stamped in their
// receive buffer and queued without copying; anything else goes to ServeDecoded.
void ChannelRelayServer::ServeBatch(pf::ReceivedDatagramIpv4* datagrams,
                                    int count) {
  std::lock_guard<std::mutex> hold(lock_);
  for (int i = 0; i < count; ++i) {
    pf::ReceivedDatagramIpv4& d = datagrams[i];
    RelayDataView data;
    if (!ReadRelayDataInPlace(d.data, d.size, &data)) {
      // What came before it leaves first, as it would one datagram at a
      // time.
      FlushForwards();
      ServeDecoded(d.data, d.size, d.address, d.port);
      continue;
    }
    // Counted before the silent check, so a test can see that data arrived even when the relay
    // passes nothing on.
    Count(service::NAT_CHANNEL_CMD_DATA);
    if (switches_.silent) continue;
    uint64_t sender = 0;
    const Channel* channel = SenderOf(data.token, d.address, d.port, &sender);
    if (channel == nullptr) continue;  // not a member's: dropped
    // The claimed sender is replaced by the one found from the address. This must come before
    // PassOn, which may queue pointers to these very bytes.
    StampRelayDataSender(d.data, sender);
    PassOn(*channel, sender, data.receiver, d.data, d.size, data.payload_at);
  }
  // The queue points into the batch's rooms, which the next read writes over, so it has to be
  // empty before returning.
  FlushForwards();
  received_cv_.notify_all();
}

// Finds the channel by token and the sender by the address and port the package came from,
// ignoring the id it claims. `*sender` must be 0 on entry, as 0 is what marks no match. If two
// members share an address and port, the later one in the map's order is taken. The caller holds
// lock_, and the returned pointer is good while the channel stays.
ChannelRelayServer::Channel* ChannelRelayServer::SenderOf(uint32_t token,
                                                          uint32_t address,
                                                          uint16_t port,
                                                          uint64_t* sender) {
  for (auto& [channel_id, channel] : channels_) {
    if (channel.token != token) continue;
    for (const auto& [id, member] : channel.members) {
      if (member.ip == address && member.port == port) *sender = id;
    }
    return *sender != 0 ? &channel : nullptr;
  }
  return nullptr;
}

// Forwards a package to its receivers, never back to the sender. Queued entries point at `bytes`,
// so the caller must keep them unchanged until FlushForwards. `payload_at` must not exceed `size`.
void ChannelRelayServer::PassOn(const Channel& channel, uint64_t sender,
                                uint64_t receiver, const uint8_t* bytes,
                                size_t size, size_t payload_at) {
  for (const auto& [id, member] : channel.members) {
    if (id == sender) continue;
    // A `receiver` of 0 means every other member, and data_to_all treats any receiver that way. A
    // receiver who is not in the channel gets nothing, and nor does anyone else.
    if (!switches_.data_to_all && receiver != 0 && id != receiver) continue;
    // Drawn for each receiver after the filters, not once for each package: one package to three
    // others uses three fates and may reach just some of them. A fate with 0 copies is a drop,
    // with 2 a duplicate.
    const Fate fate = data_fates_ ? data_fates_->Next() : Fate{};
    if (fate.noise != 0) {
      // The channel head stays readable; the game's bytes become noise.
      FlushForwards();
      // The one noisy_ buffer serves every corrupted copy, so the copy is sent at once instead of
      // queued. Flushing first keeps it behind the packages queued before it.
      noisy_.assign(bytes, bytes + size);
      // With 60 bytes and payload_at 50, bytes 0 to 49 stay as they are and the last 10 become
      // noise.
      FillNoise(fate.noise, reinterpret_cast<char*>(noisy_.data()) + payload_at,
                size - payload_at);
      const pf::OutgoingDatagramIpv4 copy = {noisy_.data(), noisy_.size(),
                                             member.ip, member.port};
      for (uint32_t i = 0; i < fate.copies; ++i) SendAll(&copy, 1);
      continue;
    }
    for (uint32_t i = 0; i < fate.copies; ++i) {
      // Sending a full queue before adding keeps it within kForwardBatch entries.
      if (forwards_.size() == kForwardBatch) FlushForwards();
      forwards_.push_back({bytes, size, member.ip, member.port});
    }
  }
}

void ChannelRelayServer::FlushForwards() {
  if (forwards_.empty()) return;
  SendAll(forwards_.data(), static_cast<int>(forwards_.size()));
  forwards_.clear();
}

void ChannelRelayServer::ServeDecoded(const uint8_t* bytes, size_t size,
                                      uint32_t address, uint16_t port) {
  auto pkg = std::make_unique<NatChannelPkg>();
  uint32_t consumed = 0;
  if (pkg->Unpack(bytes, static_cast<uint32_t>(size), &consumed) != 0) return;
  NatDatagram seen;
  seen.command = pkg->head.cmd;
  seen.user_id = pkg->head.user_id;
  seen.from_port = ntohs(port);
  if (pkg->head.cmd == service::NAT_CHANNEL_CMD_DATA) {
    Count(service::NAT_CHANNEL_CMD_DATA);
    if (switches_.silent) return;
    uint64_t sender = 0;
    const Channel* channel = SenderOf(pkg->head.token, address, port, &sender);
    if (channel == nullptr) return;  // not a member's: dropped
    // Another shape than the channels write: encoded anew, as its members
    // read it.
    pkg->head.user_id = sender;
    const std::string out = PackOf(*pkg, bytes + consumed, size - consumed);
    const size_t payload_at =
        out.size() >= size - consumed ? out.size() - (size - consumed) : 0;
    PassOn(*channel, sender, pkg->body.data.receiver,
           reinterpret_cast<const uint8_t*>(out.data()), out.size(),
           payload_at);
    FlushForwards();
    return;
  }
  if (switches_.silent) {
    Record(std::move(seen));
    return;
  }
  switch (pkg->head.cmd) {
    case service::NAT_CHANNEL_CMD_NEG_REQ: {
      if (switches_.neg_silent) break;
      const uint64_t channel_id = pkg->body.neg_req.channel_id;
      const uint64_t user = pkg->head.user_id;
      // A join: into a channel that has another member.
      auto known = channels_.find(channel_id);
      const bool join =
          known != channels_.end() &&
          std::any_of(
              known->second.members.begin(), known->second.members.end(),
              [user](const auto& member) { return member.first != user; });
      const bool may_lose = LossOf(switches_.loss_user, user) &&
                            (join || !switches_.loss_in_joins);
      if (switches_.lost_neg_requests > 0 && may_lose) {
        --switches_.lost_neg_requests;
        break;
      }
      auto reply = std::make_unique<NatChannelPkg>();
      reply->head = pkg->head;
      reply->head.cmd = switches_.neg_answer_cmd;
      reply->body.neg_rsp.result = switches_.neg_result;
      reply->body.neg_rsp.outer_ip = ntohl(address);
      reply->body.neg_rsp.uniq = pkg->body.neg_req.uniq;
      if (switches_.neg_result == 0) {
        Channel& channel = channels_[channel_id];
        if (channel.token == 0) channel.token = next_token_++;
        const bool entered = channel.members.count(user) == 0;
        channel.members[user] = {address, port};
        reply->head.token = channel.token;
        uint16_t n = 0;
        for (const auto& [id, member] : channel.members) {
          if (n < service::kNatChannelMaxMembers) {
            reply->body.neg_rsp.members.ids[n++] = id;
          }
        }
        reply->body.neg_rsp.members.count = n;
        if (entered) {
          Notify(channel, user, service::NAT_CHANNEL_NOTIFY_USER_ENTRY, 0, 0);
        }
      }
      if (switches_.lost_neg_answers > 0 && may_lose) {
        --switches_.lost_neg_answers;
        break;
      }
      SendTo(PackOf(*reply), address, port);
      break;
    }
    case service::NAT_CHANNEL_CMD_PING_REQ: {
      pkg->head.cmd = service::NAT_CHANNEL_CMD_PING_RSP;
      SendTo(PackOf(*pkg), address, port);
      break;
    }
    case service::NAT_CHANNEL_CMD_NOTIFY: {
      seen.data_seq = pkg->body.notify.data_seq;
      seen.notify_type = pkg->body.notify.notify_type;
      if (pkg->body.notify.notify_type !=
          service::NAT_CHANNEL_NOTIFY_USER_QUIT) {
        break;
      }
      for (auto& [channel_id, channel] : channels_) {
        if (channel.token != pkg->head.token) continue;
        auto it = channel.members.find(pkg->head.user_id);
        if (it == channel.members.end() || it->second.ip != address ||
            it->second.port != port) {
          break;
        }
        channel.members.erase(it);
        Notify(channel, pkg->head.user_id,
               service::NAT_CHANNEL_NOTIFY_USER_QUIT, 0, 0);
        break;
      }
      break;
    }
    default:
      break;
  }
  Record(std::move(seen));
}

}  // namespace velk::sandbox
