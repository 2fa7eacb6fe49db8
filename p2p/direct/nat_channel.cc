// A NAT channel; see nat_channel.h.
#include "p2p/direct/nat_channel.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>

#include "p2p/direct/data_package_view.h"
#include "p2p/direct/nat_channel_client.h"
#include "p2p/direct/online_mgr.h"
#include "p2p/p2sp/relay_utils.h"
#include "platform/socket_io.h"
#include "sdk/common/async_task_mgr.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_share/service/qos_item.h"
#include "sdk/modules/velk_share/service/service_endpoint.h"
#include "sdk/modules/velk_share/service/socket_utils.h"

namespace velk::service {
namespace {

using ull = unsigned long long;

constexpr uint32_t kBufferSize = 2048;
constexpr uint64_t kStatisticIntervalMs = 65000;
constexpr uint32_t kNegMaxRetries = 3;
constexpr uint32_t kFlagCreator = 2;
constexpr uint32_t kFlagPrivate = 4;
constexpr int kReadsPerPass = 256;
// Datagrams one system call reads; a drain of a frame's state finds one or
// two a channel.
constexpr int kBatchDatagrams = 8;
// A decoded package's own presence bits: its head and its body.
constexpr uint32_t kPackagePresent = 0x3;

std::string Dotted(uint32_t host_order) { return p2p::Ipv4Text(host_order); }

}  // namespace

// The backend call, run on the task pool; the channel polls it from its
// state handler, so the worker serves the other channels meanwhile. Shared
// with the task, so a channel that ends first leaves it nothing to touch.
struct NatChannel::RelayCall {
  // Guards the fields below. The task fills them and sets done in one hold, so a worker that sees
  // done also sees the whole result.
  std::mutex lock;
  bool done = false;
  std::optional<NetRelayChlInfo> relay;
  p2p::ChannelRelayCallInfo info;
};

NatChannel::NatChannel(uint32_t serial, Options options)
    : options_(std::move(options)),
      serial_(serial),
      neg_template_(std::make_unique<NatChannelPkg>()),
      control_template_(std::make_unique<NatChannelPkg>()),
      neg_response_(std::make_unique<NatChannelPkg>()),
      online_package_(std::make_unique<NatChannelPkg>()) {}

NatChannel::~NatChannel() {
  // End takes the way's lock, so a send under way on another thread finishes before the socket is
  // closed, and later ones are turned away. The way is null when Start never ran.
  if (way_) way_->End();
  if (socket_ != platform::kInvalidSocket) platform::CloseSocket(socket_);
}

NatClientConfig NatChannel::Config() const {
  return CurrentNatConfig(options_.config);
}

// A channel's name in its lines, from its id: one format for the name kept
// and for the per-package line that writes it from the id later.
#define VELK_NAT_CHANNEL_NAME_FORMAT "<channel_id:%llu>"

void NatChannel::BuildName() {
  char name[256];
  std::snprintf(name, sizeof(name), VELK_NAT_CHANNEL_NAME_FORMAT,
                static_cast<ull>(channel_id_));
  name[sizeof(name) - 1] = '\0';
  name_ = name;
}

// Fills what stays the same in all packages made from this template. The sequence is set at each
// send, and the control template gets the relay's token when a negotiation succeeds.
void NatChannel::PrepareTemplate(NatChannelPkg* pkg, uint16_t cmd) {
  *pkg = NatChannelPkg();
  pkg->head.magic = NAT_CHANNEL_PKG_MAGIC;
  pkg->head.cmd = cmd;
  pkg->head.user_id = local_id_;
}

// Sets up the fields and templates without touching the network; the socket, the relay's address
// and the negotiation follow one step at a time in RunState. BuildName has to come after
// channel_id_ is set, and the templates after local_id_, which goes into their heads.
void NatChannel::Start(uint64_t local_id, uint64_t owner_id,
                       uint64_t channel_id, const std::string& user_data) {
  local_id_ = local_id;
  owner_id_ = owner_id;
  channel_id_ = channel_id;
  user_data_ = user_data;
  private_user_data_ = IsPrivateChannelUserData(user_data_);
  // Taken from the argument, because channel_id_ stops being 0 when the backend names the new
  // channel, while the creator's role must last.
  creator_ = channel_id == 0;
  // Decided once, here: the way is built with the same value as a constant, so changing it later
  // would let the channel and its senders disagree about who may receive.
  is_private_ = IsPrivateChannelUserData(user_data);
  way_ = std::make_shared<ChannelDataWay>(local_id_, is_private_);
  BuildName();
  VELK_LOGF_TRACE("[NatChannel]Start %s, user_data=%s", name_.c_str(),
                  user_data_.c_str());
  loopback_ip_ = htonl(0x7F000001);
  ping_interval_ms_ = uint64_t{Config().channel_ping_interval_sec} * 1000;
  PrepareTemplate(neg_template_.get(), NAT_CHANNEL_CMD_NEG_REQ);
  PrepareTemplate(control_template_.get(), NAT_CHANNEL_CMD_PING_REQ);
  active_ = true;
}

bool NatChannel::Renegotiate() {
  if (state_ != 4) return false;
  VELK_LOGF_ERROR("[NatChannel]Renegotiate %s", name_.c_str());
  renegotiating_ = true;
  // Its answer names the members: no query stays open beside it.
  members_query_at_ = 0;
  // The relay may answer with another token; until then data is dropped.
  way_->Close();
  neg_retries_ = 0;
  last_ping_time_ = 0;
  state_ = 2;
  return true;
}

// Marks the channel for its end, which the next RunState carries out in StateEnd. Closing the way
// at once keeps other threads from sending in between; the way is null if Start has not run.
void NatChannel::Stop() {
  VELK_LOGF_TRACE("[NatChannel]Stop %s", name_.c_str());
  if (way_) way_->Close();
  state_ = 6;
}

// Takes one step of the channel per call. A good start goes 0 (socket), 1 (relay address), 2
// (request), 3 (answer), 4 (online). A timeout leads from 3 back to 2, a renegotiation from 4 to
// 2, and failures and Stop lead to 6, where the channel ends.
void NatChannel::RunState() {
  switch (state_) {
    case 0:
      StateStart();
      break;
    case 1:
      StateRequestRelayAddr();
      break;
    case 2:
      StateNegRequest();
      break;
    case 3:
      StateNegWaitResponse();
      break;
    case 4:
      StateOnline();
      break;
    case 5:
      state_ = 6;
      break;
    case 6:
      StateEnd();
      break;
    default:
      break;
  }
}

void NatChannel::OnTick() {
  ExpireCachedPackages();
  const uint64_t now = Now();
  ReinviteOffline(now);
  QueryMembers(now);
  ping_interval_ms_ = uint64_t{Config().channel_ping_interval_sec} * 1000;
  const uint64_t idle = ping_interval_ms_ * 10;
  if (state_ == 4 && last_receive_time_ != 0 &&
      now >= last_receive_time_ + idle) {
    // Silent for ten ping intervals: the relay has lost this side, or the
    // way to it changed. Ending the channel would leave the game's sends
    // with no way out; negotiating again makes it anew.
    VELK_LOGF_ERROR("[NatChannel]OnTick %s, idle, negotiates again",
                    name_.c_str());
    Renegotiate();
  }
  if (statistic_time_ == 0) {
    statistic_time_ = now;
  } else if (now >= statistic_time_ + kStatisticIntervalMs) {
    statistic_time_ = now;
    SyncSentStats();
    stats_.Summarize();
    const ChannelStatistic& s = stats_.statistic();
    VELK_LOGF_TRACE(
        "[NatChannel]LogStatistic %s, delay_avg=%u,delay_min=%u,delay_max=%u,"
        "delay_amp=%u,lost_avg=%u,total_send_count=%u,total_recv_count=%u,"
        "total_send_bytes=%u,total_recv_bytes=%u,total_test_send_count=%u,"
        "total_test_recv_count=%u,last_delay_avg=%u,last_lost_avg=%u",
        name_.c_str(), s.delay_avg, s.delay_min, s.delay_max, s.delay_amp,
        s.lost_avg, s.total_send_count, s.total_recv_count, s.total_send_bytes,
        s.total_recv_bytes, s.total_test_send_count, s.total_test_recv_count,
        s.last_delay_avg, s.last_lost_avg);
  }
}

void NatChannel::OnReadable() {
  // The timers ran at the start of the pass; each datagram takes the step
  // of the state it finds. A channel that is fed without a pause leaves the
  // rest to the next pass, so the other channels and the transports' ticks
  // still have theirs.
  // No batch asks for more than the call has left to take, so none
  // outlasts the call.
  batch_count_ = batch_next_ = 0;
  // What the last call found out about an empty socket no longer holds: datagrams may have come
  // since.
  batch_drained_ = false;
  // Counts the datagrams ReadPackage hands over; those it drops inside are not counted. So the
  // rest can be smaller than a batch: after 254 handed over, the next batch asks for 2 instead of
  // 8.
  for (int read = 0; active_ && read < kReadsPerPass; ++read) {
    if (!ReadPackage(kReadsPerPass - read)) return;
    RunState();
  }
}

// --- states --------------------------------------------------------------

void NatChannel::StateStart() {
  VELK_LOGF_TRACE("[NatChannel]StateStart %s", name_.c_str());
  int error = 0;
  socket_ = platform::CreateUdpSocket(&error);
  // The socket must not block: ReadPackage reads until nothing is left, and on a blocking socket
  // that last read would hold up the worker and the other channels. A socket that cannot be
  // switched is closed and treated as one that could not be made.
  if (socket_ != platform::kInvalidSocket &&
      !platform::SetSocketNonBlocking(socket_, true, &error)) {
    platform::CloseSocket(socket_);
    socket_ = platform::kInvalidSocket;
  }
  if (socket_ == platform::kInvalidSocket) {
    EnterException(kChannelExceptionSocket);
    return;
  }
  SetSocketBufferSizes(socket_);
  state_ = 1;
}

void NatChannel::StateRequestRelayAddr() {
  // The first pass either finds the relay locally or posts the backend call; later passes come
  // back with relay_call_ set and poll it further down.
  if (relay_call_ == nullptr) {
    // A channel that already has an id may be known to the online manager, for which no backend
    // call is needed. A new channel, with id 0, has nothing to look up.
    if (channel_id_ != 0) {
      NetRelayChlInfo cached;
      if (options_.online != nullptr &&
          options_.online->GetChannelInfo(channel_id_, &cached)) {
        relay_chl_ = cached;
        if (!UseRelay(relay_chl_)) FailRelay();
        return;
      }
      VELK_LOGF_ERROR(
          "[NatChannel]StateRequestRelayAddr %s,GetChannelInfo not found from "
          "local, will request from server",
          name_.c_str());
    }
    VELK_LOGF_TRACE(
        "[NatChannel]StateRequestRelayAddr %s, will request from server",
        name_.c_str());
    resp_code_ = 0;
    p2p::ChannelRelayAsk ask;
    ask.channel_id = channel_id_;
    ask.user_data = user_data_;
    ask.velk_id = local_id_;
    ask.timeout_seconds =
        static_cast<int>(Config().channel_req_addr_timeout_sec);
    relay_call_ = std::make_shared<RelayCall>();
    // Stored before the task is posted, so the elapsed time reported later includes the wait in
    // the task pool.
    relay_call_started_ = Now();
    std::shared_ptr<RelayCall> call = relay_call_;
    Async_task_mgr::Instance().PostTask(
        [call, ask, wake = options_.wake] {
          p2p::ChannelRelayCallInfo info;
          std::optional<NetRelayChlInfo> relay =
              p2p::RequestChannelRelay(ask, &info);
          {
            std::lock_guard<std::mutex> hold(call->lock);
            call->relay = std::move(relay);
            call->info = info;
            call->done = true;
          }
          // Comes after done is set and the lock is released, so the woken worker finds the result
          // in its next pass and does not wait for the lock.
          if (wake) wake();
        },
        false, nullptr, nullptr);
    return;
  }
  // This copy keeps the call alive past relay_call_.reset() below. It is declared before the lock
  // guard and so destroyed after it; otherwise the mutex could be gone before it is unlocked.
  std::shared_ptr<RelayCall> call = relay_call_;
  std::lock_guard<std::mutex> hold(call->lock);
  if (!call->done) return;  // still under way: the worker goes on
  relay_call_.reset();
  // Kept for a failed call as well, since the setup report carries both values.
  resp_code_ = call->info.http_status;
  result_ = call->info.result;
  if (!call->relay) {
    VELK_LOGF_ERROR(
        "[NatChannel]StateRequestRelayAddr %s, Service Invoke failed,"
        "resp_code=%d,result=%u",
        name_.c_str(), resp_code_, result_);
    FailRelay();
    return;
  }
  // A clock that stands still or steps back gives 0 here instead of an unsigned difference that
  // wraps to a huge time.
  const uint64_t now = Now();
  request_elapsed_ms_ = now > relay_call_started_
                            ? static_cast<uint32_t>(now - relay_call_started_)
                            : 0;
  relay_chl_ = *call->relay;
  // A new channel takes its id from the answer, while a joined one keeps the id it was started
  // with. Writing the id back to the record makes later invitations, which pass this record on,
  // name the same channel.
  if (channel_id_ == 0) channel_id_ = relay_chl_.channel_id();
  relay_chl_.set_channel_id(channel_id_);
  // The backend's user data replaces the caller's, and the callbacks pass it on from here.
  // BuildName follows because the id may just have changed.
  user_data_ = relay_chl_.user_data();
  private_user_data_ = IsPrivateChannelUserData(user_data_);
  BuildName();
  VELK_LOGF_TRACE(
      "[NatChannel]StateRequestRelayAddr %s, Service Invoke success, "
      "resp_code=%d",
      name_.c_str(), resp_code_);
  if (!UseRelay(relay_chl_)) FailRelay();
}

bool NatChannel::UseRelay(const NetRelayChlInfo& relay) {
  // The port is a wider number in the record and is cut to 16 bits below, where 65536 would turn
  // into 0. A refused port changes nothing, and the callers then fail the channel.
  if (relay.relay_port() == 0 || relay.relay_port() > 65535) return false;
  relay_ip_text_ = Dotted(relay.relay_ip());
  // The record holds the address in host order. It is kept in network order, as the sends and the
  // comparison with a datagram's sender need it, while the text above is made from the host order
  // value.
  relay_ip_ = htonl(relay.relay_ip());
  relay_port_ = htons(static_cast<uint16_t>(relay.relay_port()));
  state_ = 2;
  VELK_LOGF_TRACE(
      "[NatChannel]StateRequestRelayAddr %s, success,relay_svr_ip=%s,"
      "relay_svr_port=%u",
      name_.c_str(), relay_ip_text_.c_str(), relay.relay_port());
  return true;
}

void NatChannel::FailRelay() {
  VELK_LOGF_ERROR(
      "[NatChannel]StateRequestRelayAddr %s, failed, will enter exception",
      name_.c_str());
  EnterException(kChannelExceptionNoRelay);
}

void NatChannel::StateNegRequest() {
  // A package read before the request answers nothing of it, and the
  // request is packed where it lies: read as the answer, it would be the
  // request's own bytes (a protocol failure). The transport sends data
  // again.
  pending_length_ = 0;
  neg_request_time_ = Now();
  neg_asked_again_ = false;
  VELK_LOGF_TRACE("[NatChannel]StateNegRequest %s, begin", name_.c_str());
  int error = 0;
  if (SendNegRequest(&error)) {
    neg_send_time_ = Now();
    state_ = 3;
    return;
  }
  EnterException(kChannelExceptionNegSend);
  VELK_LOGF_ERROR("[NatChannel]StateNegRequest %s, send error=%d",
                  name_.c_str(), error);
}

bool NatChannel::SendNegRequest(int* error) {
  NatChannelNegReq& req = neg_template_->body.neg_req;
  req.req_num += 1;
  req.game_id = GetServiceGameId();
  req.channel_id = channel_id_;
  req.reserved4 = 0;
  req.reserved5 = 0;
  req.uniq = NatChannelUniq();
  req.uniq.uniq_type = 0;
  const std::string& uniq = relay_chl_.uniq();
  std::copy_n(uniq.begin(), std::min<size_t>(uniq.size(), 16), req.uniq.bytes);
  req.flags = (creator_ ? kFlagCreator : 0) | (is_private_ ? kFlagPrivate : 0);
  return SendPackage(neg_template_.get(), error);
}

void NatChannel::StateNegWaitResponse() {
  const uint64_t now = Now();
  if (now > neg_request_time_) {
    neg_elapsed_ms_ = static_cast<uint32_t>(now - neg_request_time_);
  }
  if (pending_length_ != 0) {
    const bool from_relay = pending_from_relay_;
    uint32_t length = 0;
    const bool unpacked =
        from_relay && UnpackPackage(neg_response_.get(), &length);
    pending_length_ = 0;
    if (from_relay && !unpacked) {
      VELK_LOGF_ERROR("[NatChannel]StateNegWaitResponse %s, recv unpack error",
                      name_.c_str());
      VELK_LOGF_ERROR("[NatChannel]StateNegWaitResponse %s, failed, error=%d",
                      name_.c_str(), 0);
      EnterException(kChannelExceptionProtocol);
      return;
    }
    // Only the relay's negotiation answer counts; a notice or ping that
    // overtook it, or a hand-over, is not one.
    if (unpacked && neg_response_->head.cmd == NAT_CHANNEL_CMD_NEG_RSP) {
      const NatChannelNegRsp& rsp = neg_response_->body.neg_rsp;
      VELK_LOGF_TRACE("[NatChannel]StateNegWaitResponse %s, neg result=%d",
                      name_.c_str(), static_cast<int>(rsp.result));
      if (rsp.result == 0) {
        token_ = neg_response_->head.token;
        control_template_->head.token = token_;
        std::vector<uint64_t> members(
            rsp.members.ids,
            rsp.members.ids +
                std::min<uint32_t>(rsp.members.count, kNatChannelMaxMembers));
        outer_ip_text_ = Dotted(rsp.outer_ip);
        outer_isp_ = rsp.outer_isp;
        VELK_LOGF_TRACE(
            "[NatChannel]StateNegWaitResponse %s, success, outer_ip=%s, "
            "outer_isp=%u",
            name_.c_str(), outer_ip_text_.c_str(), outer_isp_);
        online_ = true;
        state_ = 4;
        last_receive_time_ = Now();
        renegotiating_ = false;
        renegotiation_owed_ = false;
        OnChannelCreated(members);
        if (state_ == 4) EnterOnline();
        return;
      }
      const uint32_t kind = rsp.result <= 4
                                ? kChannelExceptionNegResult1 + rsp.result - 1
                                : kChannelExceptionProtocol;
      VELK_LOGF_ERROR("[NatChannel]StateNegWaitResponse %s, failed, error=%d",
                      name_.c_str(), static_cast<int>(kind));
      EnterException(kind);
      return;
    }
    // A ping's answer proves nothing: it may answer a ping sent before the
    // request (the one that ended a silence and set off this negotiation).
    if (unpacked && !neg_asked_again_ &&
        neg_response_->head.cmd != NAT_CHANNEL_CMD_PING_RSP) {
      // The relay sends on the channel before its answer came: it took the
      // request, and the answer was lost or is still behind. Asked again at
      // once rather than after the whole time-out, once a request.
      neg_asked_again_ = true;
      VELK_LOGF_ERROR(
          "[NatChannel]StateNegWaitResponse %s, the relay sends before its "
          "answer, asks again",
          name_.c_str());
      int error = 0;
      if (!SendNegRequest(&error)) {
        VELK_LOGF_ERROR("[NatChannel]StateNegWaitResponse %s, send error=%d",
                        name_.c_str(), error);
      }
    }
  }
  if (now >
      neg_send_time_ + uint64_t{Config().channel_nego_timeout_sec} * 1000) {
    if (neg_retries_ >= kNegMaxRetries && renegotiating_) {
      // The outage goes on: the channel waits online, silent, and negotiates
      // again when it hears the relay, after the next ten ping intervals or
      // when the online login is back. Ending it would drop the streams the
      // game still sends on.
      VELK_LOGF_ERROR(
          "[NatChannel]StateNegWaitResponse %s, timeout, negotiates again "
          "later",
          name_.c_str());
      renegotiating_ = false;
      renegotiation_owed_ = true;
      state_ = 4;
      EnterOnline();
      last_receive_time_ = now;
      return;
    }
    if (neg_retries_ >= kNegMaxRetries) {
      VELK_LOGF_ERROR("[NatChannel]StateNegWaitResponse %s, timeout",
                      name_.c_str());
      EnterException(kChannelExceptionNegTimeout);
      return;
    }
    ++neg_retries_;
    VELK_LOGF_ERROR(
        "[NatChannel]StateNegWaitResponse %s, timeout, will retry, retry "
        "count=%u",
        name_.c_str(), neg_retries_);
    state_ = 2;
  }
}

void NatChannel::StateOnline() {
  // A package takes the clock its batch was read at, for itself and the
  // ping's turn after it, and a pass without one reads it once: this runs
  // for every datagram of a stream, and a batch is handled in microseconds
  // where the intervals it is held to are seconds.
  const uint64_t now = pending_length_ != 0 ? batch_read_at_ : Now();
  if (pending_length_ != 0) {
    const bool from_relay = pending_from_relay_;
    uint32_t length = 0;
    const bool unpacked = UnpackPackage(online_package_.get(), &length);
    const uint32_t received = pending_length_;
    pending_length_ = 0;
    // Heard again after three ping intervals of silence: an outage, after
    // which the way to the relay may have changed (a new NAT mapping hears
    // the relay's answers while the relay still sends to the old one).
    // Negotiating again tells the relay where this side is now.
    const bool after_silence =
        from_relay && unpacked &&
        (renegotiation_owed_ ||
         (last_receive_time_ != 0 &&
          now >= last_receive_time_ + ping_interval_ms_ * 3));
    if (unpacked) {
      const uint16_t cmd = online_package_->head.cmd;
      if (cmd == NAT_CHANNEL_CMD_DATA) {
        if (from_relay) {
          HandleRelayDataPackage(length, received, now);
        } else {
          HandleLocalDataPackage(length, received);
        }
      } else if (!from_relay) {
        // Hand-overs are data only.
      } else if (cmd == NAT_CHANNEL_CMD_NOTIFY) {
        HandleNotifyPackage();
      } else if (cmd == NAT_CHANNEL_CMD_PING_RSP) {
        HandlePingRspPackage();
      } else if (cmd == NAT_CHANNEL_CMD_NEG_RSP && members_query_at_ != 0) {
        TakeMembersAnswer(now);
      } else {
        VELK_LOGF_TRACE("[NatChannel]StateOnline %s, cmd=%hu", name_.c_str(),
                        cmd);
      }
    }
    if (after_silence && state_ == 4) {
      VELK_LOGF_ERROR("[NatChannel]StateOnline %s, heard after a silence",
                      name_.c_str());
      Renegotiate();
    }
  }
  if (state_ != 4) return;
  if (last_ping_time_ == 0) {
    last_ping_time_ = now;
  } else if (last_ping_time_ + ping_interval_ms_ < now) {
    last_ping_time_ = now;
    HandlePingRequest();
  }
}

void NatChannel::StateEnd() {
  // No sender uses the socket from here on, and the user-end notice takes
  // a data sequence no data package can take after it.
  way_->End();
  // online_ also stays true during a renegotiation, so a channel stopped then still says goodbye
  // and reports its end. One that was never accepted by a relay skips both.
  if (online_) {
    if (!ended_by_server_) HandleUserEndRequest();
    online_ = false;
    end_time_ = options_.clock.Wall();
    online_seconds_ = end_time_ > start_time_
                          ? static_cast<uint32_t>(end_time_ - start_time_)
                          : 0;
    // The way has ended, so the counters no longer move and the report gets the final totals.
    SyncSentStats();
    stats_.Summarize();
    ReportEndQos();
  }
  VELK_LOGF_TRACE("[NatChannel]OnChannelEnd %s", name_.c_str());
  // Called for a channel that failed before it was online too, so the listener hears of the end
  // either way.
  if (callback_ != nullptr) {
    callback_->OnChannelEnd(local_id_, channel_id_, user_data_);
  }
  // Has to follow both End, after which no sender holds the socket, and the quit notice, which
  // still leaves through it.
  if (socket_ != platform::kInvalidSocket) platform::CloseSocket(socket_);
  socket_ = platform::kInvalidSocket;
  buffer_.clear();
  buffer_.shrink_to_fit();
  batch_buffer_.clear();
  batch_buffer_.shrink_to_fit();
  // The entries point into batch_buffer_, which has just been freed, and so does pending_data_;
  // clearing the counts and the pending length keeps either from being read again.
  batch_.clear();
  batch_count_ = batch_next_ = 0;
  pending_length_ = 0;
  // Stops the loop in OnReadable. The channel must not be run after this, since another pass
  // through this state would report the end a second time.
  active_ = false;
}

// --- packages ------------------------------------------------------------

bool NatChannel::ReadPackage(int most) {
  if (socket_ == platform::kInvalidSocket) return false;
  while (true) {
    if (batch_next_ == batch_count_) {
      batch_next_ = batch_count_ = 0;
      if (batch_drained_) return false;
      if (batch_.empty()) {
        batch_buffer_.resize(size_t{kBufferSize} * kBatchDatagrams);
        batch_.resize(kBatchDatagrams);
        for (int i = 0; i < kBatchDatagrams; ++i) {
          batch_[i].data = batch_buffer_.data() + size_t{kBufferSize} * i;
          batch_[i].capacity = kBufferSize;
        }
      }
      const int want = std::clamp(most, 1, kBatchDatagrams);
      int error = 0;
      const int came =
          platform::ReceiveBatchIpv4(socket_, batch_.data(), want, &error);
      if (came < 1) {
        if (came < 0 && !platform::IsWouldBlock(error)) {
          VELK_LOGF_ERROR("[NatChannel]ReadPackage %s, error = %d",
                          name_.c_str(), error);
        }
        return false;
      }
      batch_count_ = came;
      batch_drained_ = came < want;
      batch_read_at_ = Now();
    }
    const platform::ReceivedDatagramIpv4& datagram = batch_[batch_next_++];
    if (datagram.size == 0) {
      VELK_LOGF_ERROR("[NatChannel]ReadPackage %s, recv zero", name_.c_str());
      continue;
    }
    // The relay, or the one socket the NAT manager hands over from; any
    // other loopback sender could otherwise speak for the local user. Each
    // datagram of a batch is judged alone: a stranger's is dropped, the
    // rest are read.
    const bool from_relay = relay_port_ != 0 && datagram.address == relay_ip_ &&
                            datagram.port == relay_port_;
    const bool from_hand_over = options_.hand_over_port != 0 &&
                                datagram.address == loopback_ip_ &&
                                datagram.port == htons(options_.hand_over_port);
    if (!from_relay && !from_hand_over) continue;
    pending_data_ = datagram.data;
    pending_length_ = static_cast<uint32_t>(datagram.size);
    pending_from_relay_ = from_relay;
    return true;
  }
}

bool NatChannel::UnpackPackage(NatChannelPkg* pkg, uint32_t* length) {
  // Nearly every datagram of a stream is a data package as the channels
  // write it: its values are read where they lie, as the decoder would give
  // them, without the walk over its tags.
  DataPackageView data;
  if (ReadDataPackageInPlace(pending_data_, pending_length_, &data)) {
    pkg->head = data.head;
    pkg->body.data = data.data;
    pkg->present = kPackagePresent;
    *length = data.length;
    return true;
  }
  pkg->Init();
  const int rc = pkg->Unpack(pending_data_, pending_length_, nullptr);
  const int32_t total = NatTlvGetMsgLength(pending_data_, pending_length_);
  *length = total > 0 ? static_cast<uint32_t>(total) : 0;
  return rc == kNatPkgOk;
}

bool NatChannel::SendPackage(NatChannelPkg* pkg, int* error) {
  // Negotiation and control packages share this one sequence; data packages count their own in the
  // way.
  pkg->head.pkg_seq = pkg_seq_;
  // Data packages carry the sequence of the control template's last.
  if (pkg == control_template_.get()) way_->SetControlSeq(pkg_seq_);
  if (buffer_.size() < kBufferSize) buffer_.resize(kBufferSize);
  uint32_t written = 0;
  if (pkg->Pack(buffer_.data(), kBufferSize, &written) != kNatPkgOk) {
    VELK_LOGF_ERROR("[NatChannel]SendPackage %s, pack error", name_.c_str());
    return false;
  }
  if (platform::SendToIpv4(socket_, buffer_.data(), written, relay_ip_,
                           relay_port_, error) <= 0) {
    return false;
  }
  // A package that could not be packed or sent leaves the sequence as it was, so the next one
  // takes the same number.
  ++pkg_seq_;
  return true;
}

// Sends through the way that other threads use too, so the channel's own packages share its
// sequence and counts. A package the way does not take is logged and not kept or tried again.
void NatChannel::SendRelayPackage(uint64_t receiver, const uint8_t* data,
                                  uint32_t len, uint32_t flags,
                                  uint32_t message_flag) {
  int error = 0;
  const ChannelDataWay::Sent sent =
      way_->Send(receiver, data, len, flags, message_flag, &error);
  if (sent != ChannelDataWay::Sent::kSent) {
    VELK_LOGF_ERROR(
        "[NatChannel]SendRelayPackage %s, send error=%d, "
        "receiver_velk_id=%llu, data_len=%u, data_seq=%u",
        name_.c_str(), error, static_cast<ull>(receiver), len,
        way_->data_seq());
    return;
  }
  // The way has already counted this package, so the sequence logged here is the one after it.
  VELK_LOGF_TRACE(
      "[NatChannel]SendRelayPackage %s, send success, receiver_velk_id=%llu, "
      "data_len=%u, data_seq=%u",
      name_.c_str(), static_cast<ull>(receiver), len, way_->data_seq());
}

void NatChannel::HandleRelayDataPackage(uint32_t length, uint32_t received,
                                        uint64_t heard) {
  // Set before the checks below, so even a package that is then dropped shows that the relay's
  // side is not silent.
  last_receive_time_ = heard;
  if (length == 0 || received < length) return;  // cut short
  const NatChannelData& data = online_package_->body.data;
  // Receiver 0 addresses all members; any other id has to be the local user.
  if (data.receiver != 0 && data.receiver != local_id_) return;
  // The relay's address is no proof: anyone can write it on a datagram.
  // Only a user the relay said is in the channel may send in it, and never
  // as the local user; in a private channel joined on an invitation only
  // its owner sends, each peer through a private channel of its own.
  const uint64_t sender = online_package_->head.user_id;
  if (sender == local_id_ || !IsMember(sender)) return;
  if (is_private_ && !creator_ && sender != owner_id_) return;
  // The data is what follows the message: of 1060 bytes received with a message of 60, the last
  // 1000 are passed on.
  OnPackageReceived(sender, pending_data_ + length, received - length,
                    data.msg_flags, data.message_flag);
}

// Remembers the last member found, so a stream from one sender is looked up in the set once. User
// 0 skips the shortcut, because 0 in known_member_ means that nobody is remembered.
bool NatChannel::IsMember(uint64_t user) {
  if (user != 0 && user == known_member_) return true;
  if (members_.count(user) == 0) return false;
  known_member_ = user;
  return true;
}

// Must follow each change of members_: the way checks receivers against a copy of its own, and the
// remembered member may be the one who has just left.
void NatChannel::MembersChanged() {
  way_->SetMembers(members_);
  known_member_ = 0;
}

// Data the NAT manager handed over on loopback goes one of three ways: back to the local user if
// it is the receiver, into the cache if a private channel's receiver has not joined, and otherwise
// out to the relay.
void NatChannel::HandleLocalDataPackage(uint32_t length, uint32_t received) {
  if (length == 0 || received < length) return;
  const NatChannelData& data = online_package_->body.data;
  const uint8_t* bytes = pending_data_ + length;
  const uint32_t size = received - length;
  if (data.receiver == local_id_) {
    OnPackageReceived(local_id_, bytes, size, data.msg_flags,
                      data.message_flag);
  } else if (is_private_ && members_.count(data.receiver) == 0) {
    CacheUserPackage(local_id_, data.receiver, bytes, size, data.msg_flags,
                     data.message_flag);
  } else {
    SendRelayPackage(data.receiver, bytes, size, data.msg_flags,
                     data.message_flag);
  }
}

void NatChannel::HandleNotifyPackage() {
  last_receive_time_ = Now();
  const NatChannelNotify& notify = online_package_->body.notify;
  const uint64_t user = online_package_->head.user_id;
  switch (notify.notify_type) {
    case NAT_CHANNEL_NOTIFY_USER_ENTRY:
      VELK_LOGF_TRACE("[NatChannel]HandleNotifyUserEntry %s, velk_id=%llu",
                      name_.c_str(), static_cast<ull>(user));
      // Bounded as the relay's own member lists are, whoever claims to
      // enter.
      if (user == 0 || (members_.count(user) == 0 &&
                        members_.size() >= kNatChannelMaxMembers)) {
        break;
      }
      members_.insert(user);
      // Has to come before the flush below, since the way refuses a private receiver that is
      // missing from its copy of the members.
      MembersChanged();
      if (is_private_) {
        FlushCachedPackages();
        PruneInvitedUsers();
      } else if (callback_ != nullptr) {
        // The last argument tells the change: 0 for a user who entered, 1 for one who left, 2 for
        // one who was kicked.
        callback_->OnChannelUserChanged(local_id_, channel_id_, user, 0);
      }
      break;
    case NAT_CHANNEL_NOTIFY_USER_QUIT:
      VELK_LOGF_TRACE("[NatChannel]HandleNotifyUserQuit %s, velk_id=%llu",
                      name_.c_str(), static_cast<ull>(user));
      members_.erase(user);
      MembersChanged();
      // A private channel reports a leaving peer too: the peer's next
      // connection starts afresh, and so must this side's.
      if (callback_ != nullptr) {
        callback_->OnChannelUserChanged(local_id_, channel_id_, user, 1);
      }
      break;
    case NAT_CHANNEL_NOTIFY_USER_KICKED:
      VELK_LOGF_TRACE(
          "[NatChannel]HandleNotifyUserKicked %s, velk_id=%llu, reason=%u",
          name_.c_str(), static_cast<ull>(user),
          static_cast<unsigned>(notify.info.kick.reason));
      members_.erase(user);
      MembersChanged();
      if (callback_ != nullptr) {
        callback_->OnChannelUserChanged(local_id_, channel_id_, user, 2);
      }
      break;
    case NAT_CHANNEL_NOTIFY_END_BY_SERVER:
      VELK_LOGF_TRACE("[NatChannel]HandleNotifyEndByServer %s, reason=%u",
                      name_.c_str(), static_cast<unsigned>(notify.info.reason));
      end_reason_ = notify.info.reason;
      // Keeps StateEnd from sending a quit notice to a relay that has ended the channel itself.
      ended_by_server_ = true;
      // Called directly rather than through EnterException: the channel was online, so its setup
      // has been reported, and StateEnd sends the end report.
      OnChannelException(notify.info.reason == 1 ? kChannelExceptionEndByServer
                                                 : kChannelExceptionProtocol);
      break;
    default:
      break;
  }
}

void NatChannel::HandlePingRequest() {
  NatChannelPkg& pkg = *control_template_;
  pkg.head.cmd = NAT_CHANNEL_CMD_PING_REQ;
  pkg.body.ping.ping_seq = ping_seq_;
  // The send time travels in the ping and is read back from the answer, so no list of open pings
  // is needed to work out the delay.
  pkg.body.ping.send_time_ms = Now();
  int error = 0;
  if (!SendPackage(&pkg, &error)) {
    VELK_LOGF_ERROR("[NatChannel]HandlePingRequest %s, send error=%d",
                    name_.c_str(), error);
    return;
  }
  VELK_LOGF_TRACE("[NatChannel]HandlePingRequest %s, seq=%d", name_.c_str(),
                  static_cast<int>(ping_seq_));
  // Reached for a ping the socket took; one it refused is not recorded, and its number goes to the
  // next ping.
  stats_.RecordPingSent(ping_seq_);
  ++ping_seq_;
}

// Works out the delay from the time the ping carried: sent at 4960 and answered at 5000, it is 40
// ms. Differences too large for 32 bits are held at UINT32_MAX.
void NatChannel::HandlePingRspPackage() {
  const uint64_t now = Now();
  last_receive_time_ = now;
  const NatChannelPing& ping = online_package_->body.ping;
  // An answer stamped after now (a peer's clock, or a forged one) is no
  // delay at all rather than a huge one.
  const uint32_t delay = now > ping.send_time_ms
                             ? static_cast<uint32_t>(std::min<uint64_t>(
                                   now - ping.send_time_ms, UINT32_MAX))
                             : 0;
  VELK_LOGF_TRACE("[NatChannel]HandlePingRspPackage %s, seq=%u, delay=%u",
                  name_.c_str(), ping.ping_seq, delay);
  if (callback_ != nullptr) {
    callback_->OnChannelPingResult(local_id_, channel_id_, delay);
  }
  stats_.RecordPingDelay(ping.ping_seq, delay);
}

void NatChannel::HandleUserEndRequest() {
  NatChannelPkg& pkg = *control_template_;
  pkg.head.cmd = NAT_CHANNEL_CMD_NOTIFY;
  pkg.body.notify = NatChannelNotify();
  // The way has ended by now, so no sender can move this sequence between reading it and advancing
  // it below.
  pkg.body.notify.data_seq = way_->data_seq();
  pkg.body.notify.notify_type = NAT_CHANNEL_NOTIFY_USER_QUIT;
  pkg.body.notify.info.quit_user = local_id_;
  VELK_LOGF_TRACE("[NatChannel]HandleUserEndRequest %s, data_seq_=%u",
                  name_.c_str(), pkg.body.notify.data_seq);
  int error = 0;
  if (!SendPackage(&pkg, &error)) {
    VELK_LOGF_ERROR("[NatChannel]HandleUserEndRequest %s, send error=%d",
                    name_.c_str(), error);
    return;
  }
  // SendPackage has already moved the sequence on, so the notice's own number is one less.
  VELK_LOGF_TRACE("[NatChannel]HandleUserEndRequest %s, seq=%d", name_.c_str(),
                  static_cast<int>(pkg_seq_ - 1));
  way_->AdvanceDataSeq();
}

// Asks the relay to hold back a message type or to let it through again, without waiting for an
// answer. It may be called before the socket is made or after it is closed, and then just logs the
// failure.
void NatChannel::HandleBlockMessageTypeRequest(bool is_block,
                                               uint32_t message_type) {
  NatChannelPkg& pkg = *control_template_;
  pkg.head.cmd = is_block ? NAT_CHANNEL_CMD_BLOCK_MSG_TYPE
                          : NAT_CHANNEL_CMD_UNBLOCK_MSG_TYPE;
  pkg.body.block.msg_type = message_type;
  int error = 0;
  if (socket_ == platform::kInvalidSocket || !SendPackage(&pkg, &error)) {
    VELK_LOGF_ERROR(
        "[NatChannel]HandleBlockMessageTypeRequest %s, failed, "
        "message_type=%u, is_block=%s, error=%d",
        name_.c_str(), message_type, is_block ? "true" : "false", error);
    return;
  }
  VELK_LOGF_TRACE(
      "[NatChannel]HandleBlockMessageTypeRequest %s, message_type=%u, "
      "is_block=%s",
      name_.c_str(), message_type, is_block ? "true" : "false");
}

void NatChannel::OnPackageReceived(uint64_t sender, const uint8_t* data,
                                   uint32_t len, uint32_t flags,
                                   uint32_t message_flag) {
  // Every package of the channel: deferred to the logger's writer, the name
  // written from the channel's id as BuildName writes it (the name is empty
  // only before the channel started).
  if (!name_.empty()) {
    VELK_LOGFD_TRACE(
        "[NatChannel]OnPackageReceived " VELK_NAT_CHANNEL_NAME_FORMAT
        ", sender=%llu, receiver=%llu, len=%u",
        static_cast<ull>(channel_id_), static_cast<ull>(sender),
        static_cast<ull>(local_id_), len);
  } else {
    VELK_LOGF_TRACE(
        "[NatChannel]OnPackageReceived %s, sender=%llu, receiver=%llu, len=%u",
        name_.c_str(), static_cast<ull>(sender), static_cast<ull>(local_id_),
        len);
  }
  if (sender != local_id_) stats_.CountReceived(len);
  if (callback_ != nullptr) {
    callback_->OnPackageReceived(sender, local_id_, channel_id_,
                                 private_user_data_, data, len, flags,
                                 message_flag);
  }
}

// Runs after each successful negotiation, so a renegotiated channel replaces its members with the
// relay's new list and calls the listener's created or joined callback again.
void NatChannel::OnChannelCreated(const std::vector<uint64_t>& members) {
  start_time_ = options_.clock.Wall();
  members_ = std::set<uint64_t>(members.begin(), members.end());
  MembersChanged();
  // Packages may have been cached before the channel was online, when no invitation could go out;
  // their receivers are invited now.
  if (is_private_) InviteMissingReceivers();
  if (creator_) {
    VELK_LOGF_TRACE("[NatChannel]OnChannelCreated %s, OnChannelCreated",
                    name_.c_str());
    if (callback_ != nullptr) {
      callback_->OnChannelCreated(local_id_, channel_id_, user_data_);
    }
  } else {
    VELK_LOGF_TRACE("[NatChannel]OnChannelCreated %s, OnChannelJoined",
                    name_.c_str());
    if (callback_ != nullptr) {
      callback_->OnChannelJoined(local_id_, channel_id_, user_data_, members);
    }
  }
  ReportSetupQos();
}

// Tells the listener first and then sets the state, so the channel goes on to its end whatever the
// callback did. StateEnd runs in the next pass, and OnChannelEnd follows from there.
void NatChannel::OnChannelException(uint32_t kind) {
  exception_kind_ = static_cast<int32_t>(kind);
  VELK_LOGF_ERROR("[NatChannel]OnChannelException %s, exception kind=%d",
                  name_.c_str(), static_cast<int>(kind));
  if (callback_ != nullptr) {
    callback_->OnChannelException(local_id_, channel_id_, user_data_, kind);
  }
  way_->Close();
  state_ = 6;
}

void NatChannel::EnterOnline() {
  way_->Open(socket_, relay_ip_, relay_port_, token_);
}

void NatChannel::SyncSentStats() {
  // Hands over totals since the start, not what was added since the last call, so it can run at
  // every summary and again at the end.
  if (way_) stats_.SetSent(way_->sent_count(), way_->sent_bytes());
}

// For failures while the channel is being set up or negotiated: besides ending the channel it
// sends the setup report, which then carries the exception kind.
void NatChannel::EnterException(uint32_t kind) {
  OnChannelException(kind);
  ReportSetupQos();
}

void NatChannel::ReportSetupQos() {
  QosItem item;
  item.qos_id = kChannelSetupQosId;
  // The values are told apart by their place in the list, so one added in the middle or moved
  // changes the meaning of those after it. The same holds for the end report.
  item.int_values = {is_private_ ? 1 : 0,
                     creator_ ? 1 : 0,
                     exception_kind_,
                     resp_code_,
                     static_cast<int32_t>(result_),
                     static_cast<int32_t>(request_elapsed_ms_),
                     static_cast<int32_t>(neg_elapsed_ms_),
                     static_cast<int32_t>(relay_chl_.relay_port() & 0xFFFF),
                     static_cast<int32_t>(outer_isp_)};
  item.str_values = {relay_ip_text_, UInt64ToString(local_id_),
                     UInt64ToString(channel_id_), outer_ip_text_};
  item.Report();
}

// Reads the statistics as they stand, so the sent totals have to be synced and summarized first,
// as StateEnd does.
void NatChannel::ReportEndQos() {
  const ChannelStatistic& s = stats_.statistic();
  QosItem item;
  item.qos_id = kChannelEndQosId;
  item.int_values = {is_private_ ? 1 : 0,
                     creator_ ? 1 : 0,
                     static_cast<int32_t>(online_seconds_),
                     ended_by_server_ ? 1 : 0,
                     static_cast<int32_t>(end_reason_),
                     static_cast<int32_t>(s.delay_avg),
                     static_cast<int32_t>(s.delay_amp),
                     static_cast<int32_t>(s.lost_avg),
                     static_cast<int32_t>(s.last_delay_avg),
                     static_cast<int32_t>(s.last_lost_avg),
                     static_cast<int32_t>(s.total_send_count),
                     static_cast<int32_t>(s.total_recv_count),
                     static_cast<int32_t>(s.total_send_bytes),
                     static_cast<int32_t>(s.total_recv_bytes),
                     static_cast<int32_t>(relay_chl_.relay_port() & 0xFFFF),
                     static_cast<int32_t>(outer_isp_)};
  item.str_values = {relay_ip_text_, UInt64ToString(local_id_),
                     UInt64ToString(channel_id_), outer_ip_text_};
  item.Report();
}

// --- private delivery ----------------------------------------------------

void NatChannel::CacheUserPackage(uint64_t sender, uint64_t receiver,
                                  const uint8_t* data, uint32_t len,
                                  uint32_t flags, uint32_t message_flag) {
  if (!is_private_ || sender != local_id_) return;
  VELK_LOGF_TRACE("[NatChannel]CacheUserPackage %s, sender=%llu, receiver=%llu",
                  name_.c_str(), static_cast<ull>(sender),
                  static_cast<ull>(receiver));
  // The data is copied, since the caller's pointer leads into the batch buffer, which the next
  // batch overwrites.
  CachedUserPackage package;
  package.receiver = receiver;
  package.flags = flags;
  package.message_flag = message_flag;
  package.data.assign(data, data + len);
  package.cached_time = Now();
  // Added at the back, which keeps the oldest package in front; ExpireCachedPackages relies on
  // that order.
  cached_.push_back(std::move(package));
  InviteMissingReceivers();
}

void NatChannel::InviteMissingReceivers() {
  if (!is_private_ || !online_) return;
  // A set, so a receiver with many waiting packages gets a single invitation.
  std::set<uint64_t> receivers;
  for (const CachedUserPackage& package : cached_) {
    if (members_.count(package.receiver) == 0) {
      receivers.insert(package.receiver);
    }
  }
  const uint64_t now = Now();
  const uint64_t cache_ms =
      uint64_t{Config().channel_user_pkg_cache_sec} * 1000;
  std::vector<uint64_t> invite;
  for (uint64_t receiver : receivers) {
    // A receiver is invited again once the cache time has passed. With 30 seconds, an invitation
    // at 0 covers a package cached at 10, and one cached at 30 leads to a new invitation.
    auto it = invitation_times_.find(receiver);
    if (it == invitation_times_.end()) {
      invitation_times_[receiver] = now;
      invite.push_back(receiver);
    } else if (now >= it->second + cache_ms) {
      it->second = now;
      invite.push_back(receiver);
    }
  }
  if (options_.online != nullptr && !invite.empty()) {
    options_.online->InviteUsers(local_id_, relay_chl_, invite);
  }
}

void NatChannel::FlushCachedPackages() {
  if (!is_private_) return;
  for (auto it = cached_.begin(); it != cached_.end();) {
    // Packages for receivers still absent stay, in their order.
    if (members_.count(it->receiver) == 0) {
      ++it;
      continue;
    }
    SendRelayPackage(it->receiver, it->data.data(),
                     static_cast<uint32_t>(it->data.size()), it->flags,
                     it->message_flag);
    // The package is removed whether or not the way took it, so it is tried once.
    it = cached_.erase(it);
  }
}

// Forgets the invitations of users who have joined. If one leaves later, the next package for it
// invites it at once, and the waits for an offline user start again from the shortest.
void NatChannel::PruneInvitedUsers() {
  if (!is_private_) return;
  for (uint64_t member : members_) {
    invitation_times_.erase(member);
    offline_invitees_.erase(member);
  }
}

void NatChannel::OnInviteeOffline(uint64_t invitee) {
  // An answer counts for a user this channel invited and who has not joined since; a late or
  // unrelated one is ignored.
  if (!is_private_ || members_.count(invitee) != 0 ||
      invitation_times_.count(invitee) == 0) {
    return;
  }
  // A new entry starts with a wait of 0, which picks the first delay; after that the wait doubles
  // with each offline answer, to twice and four times the first, up to kLastOfflineReinviteMs.
  OfflineInvitee& offline = offline_invitees_[invitee];
  offline.wait_ms = offline.wait_ms == 0
                        ? kFirstOfflineReinviteMs
                        : std::min(offline.wait_ms * 2, kLastOfflineReinviteMs);
  offline.reinvite_at = Now() + offline.wait_ms;
  offline.due = true;
}

void NatChannel::ReinviteOffline(uint64_t now) {
  if (offline_invitees_.empty() || !online_) return;
  std::vector<uint64_t> invite;
  for (auto it = offline_invitees_.begin(); it != offline_invitees_.end();) {
    const uint64_t receiver = it->first;
    // Only while something still waits for it: expired packages end the
    // retries.
    const bool waiting =
        members_.count(receiver) == 0 &&
        std::any_of(cached_.begin(), cached_.end(),
                    [receiver](const CachedUserPackage& package) {
                      return package.receiver == receiver;
                    });
    if (!waiting) {
      // erase returns the next entry, so this branch must not step the iterator itself; the other
      // path does so before its checks.
      it = offline_invitees_.erase(it);
      continue;
    }
    OfflineInvitee& offline = it->second;
    ++it;
    // An entry that is not due stays in the map, so its wait is still known when the next offline
    // answer doubles it.
    if (!offline.due || now < offline.reinvite_at) continue;
    // The next answer sets the next retry.
    offline.due = false;
    // Also holds back InviteMissingReceivers, which would otherwise invite the same user again for
    // the next cached package.
    invitation_times_[receiver] = now;
    invite.push_back(receiver);
  }
  if (options_.online != nullptr && !invite.empty()) {
    options_.online->InviteUsers(local_id_, relay_chl_, invite);
  }
}

void NatChannel::QueryMembers(uint64_t now) {
  if (!is_private_ || !creator_ || state_ != 4 || renegotiating_ ||
      invitation_times_.empty()) {
    return;
  }
  const uint64_t wait = uint64_t{Config().channel_nego_timeout_sec} * 1000;
  if (members_query_at_ != 0 && now < members_query_at_ + wait) return;
  members_query_at_ = 0;
  uint64_t awaited = 0;
  for (const auto& [invitee, invited_at] : invitation_times_) {
    if (now < invited_at + wait || members_.count(invitee) != 0) continue;
    const bool waiting =
        std::any_of(cached_.begin(), cached_.end(),
                    [invitee = invitee](const CachedUserPackage& package) {
                      return package.receiver == invitee;
                    });
    if (waiting) {
      awaited = invitee;
      break;
    }
  }
  if (awaited == 0) return;
  VELK_LOGF_ERROR(
      "[NatChannel]QueryMembers %s, velk_id=%llu has not entered, asks the "
      "relay",
      name_.c_str(), static_cast<ull>(awaited));
  // Once per time-out, answered or not: a lost answer is asked again.
  members_query_at_ = now;
  int error = 0;
  if (!SendNegRequest(&error)) {
    VELK_LOGF_ERROR("[NatChannel]QueryMembers %s, send error=%d", name_.c_str(),
                    error);
  }
}

void NatChannel::TakeMembersAnswer(uint64_t now) {
  members_query_at_ = 0;
  last_receive_time_ = now;
  const NatChannelNegRsp& rsp = online_package_->body.neg_rsp;
  // A refusal now changes nothing: the channel carries on as it is, and the
  // entry notices still come.
  if (rsp.result != 0) {
    VELK_LOGF_ERROR("[NatChannel]QueryMembers %s, neg result=%d", name_.c_str(),
                    static_cast<int>(rsp.result));
    return;
  }
  // Data goes under the token the relay answers with.
  if (online_package_->head.token != token_) {
    token_ = online_package_->head.token;
    control_template_->head.token = token_;
    EnterOnline();
  }
  bool entered = false;
  const uint32_t count =
      std::min<uint32_t>(rsp.members.count, kNatChannelMaxMembers);
  for (uint32_t i = 0; i < count; ++i) {
    // Only the invitees awaited: a late answer of an older request may
    // still name a member that has quit since.
    const uint64_t user = rsp.members.ids[i];
    if (user == 0 || members_.count(user) != 0 ||
        invitation_times_.count(user) == 0 ||
        members_.size() >= kNatChannelMaxMembers) {
      continue;
    }
    VELK_LOGF_ERROR("[NatChannel]QueryMembers %s, velk_id=%llu is in",
                    name_.c_str(), static_cast<ull>(user));
    members_.insert(user);
    entered = true;
  }
  if (!entered) return;
  // As its entry notice would have: the held packages leave now.
  MembersChanged();
  FlushCachedPackages();
  PruneInvitedUsers();
}

void NatChannel::ExpireCachedPackages() {
  if (!is_private_) return;
  const uint64_t now = Now();
  if (cache_expiry_stamp_ == 0) {
    cache_expiry_stamp_ = now;
    return;
  }
  if (now <= cache_expiry_stamp_ + 1000) return;
  const uint64_t cache_ms =
      uint64_t{Config().channel_user_pkg_cache_sec} * 1000;
  // All packages have the same lifetime and the oldest is in front, so the first one still good
  // ends the search. With 30 seconds, a package cached at 1000 ms goes at 31000.
  while (!cached_.empty() && now >= cached_.front().cached_time + cache_ms) {
    cached_.pop_front();
  }
}

}  // namespace velk::service
