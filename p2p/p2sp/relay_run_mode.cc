// The switch's mode choice, routing of outgoing operations, callback list and
// handling of the paths' reports. Connect states and statistics live in
// relay_sess_connect_state.cc.
#include "p2p/p2sp/relay_run_mode.h"

#include <algorithm>

#include "p2p/p2sp/nat_mgr.h"
#include "p2p/p2sp/p2p_settings.h"
#include "p2p/p2sp/relay_mgr_interface.h"
#include "p2p/p2sp/velk_nat.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_share/service/service_endpoint.h"

namespace velk::service {
namespace {

using ull = unsigned long long;

velk::LogLiteral SourceName(uint8_t source) {
  return source == kSourceP2SP ? velk::LogLiteral("P2SP")
                               : velk::LogLiteral("Original");
}

bool IsOriginalRunMode(int32_t mode) {
  return mode == kRunModeOriginal || mode == kRunModeOriginalFirst ||
         mode == kRunModeOriginalFix;
}
bool IsP2SPRunMode(int32_t mode) {
  return mode == kRunModeP2SPFirst || mode == kRunModeP2SPFix;
}

// Generations of callback lists, over every switch of the process: a thread
// that kept one switch's list never takes it for another's.
std::atomic<uint64_t> next_callback_generation{1};

// The list a thread took last: plain values, so that reports made while
// the process exits find it whole.
struct ThreadCallbackList {
  uint64_t generation;
  const void* list;
};
thread_local ThreadCallbackList thread_callbacks{0, nullptr};

// A received package in the counters of the path it came by.
void CountReceived(RelayRunCounters* stat, uint8_t source, uint32_t bytes) {
  if (source == kSourceP2SP) {
    stat->new_recv.Add(bytes);
  } else {
    stat->ori_recv.Add(bytes);
  }
}

// What a session record keeps of an accepted flag.
uint64_t AcceptedMark(uint64_t connect_epoch, uint8_t message_flag) {
  return connect_epoch << 8 | message_flag;
}

}  // namespace

// --- Adapters --------------------------------------------------------------

void SourceTaggedCallback::OnUserPackageReceived(
    uint64_t remote_peer, uint64_t local_peer, const void* data,
    uint32_t data_len, uint32_t message_type, uint8_t message_flag) {
  if (RelayRunMode* owner = owner_) {
    owner->OnUserPackageReceived(source_, remote_peer, local_peer, data,
                                 data_len, message_type, message_flag);
  }
}

bool SourceTaggedCallback::OnReliablePackageReceived(
    uint64_t remote_peer, uint64_t local_peer, const void* data,
    uint32_t data_len, uint32_t message_type, uint8_t message_flag) {
  RelayRunMode* owner = owner_;
  return owner == nullptr || owner->OnReliablePackageReceived(
                                 source_, remote_peer, local_peer, data,
                                 data_len, message_type, message_flag);
}

void SourceTaggedCallback::OnUserP2PRequestNotify(uint64_t local_peer,
                                                  uint64_t remote_peer,
                                                  uint8_t message_flag) {
  if (RelayRunMode* owner = owner_) {
    owner->OnUserP2PRequestNotify(source_, local_peer, remote_peer,
                                  message_flag);
  }
}

void SourceTaggedCallback::OnP2PNetworkingException(uint64_t local_peer,
                                                    uint64_t remote_peer,
                                                    uint32_t exception_kind) {
  if (RelayRunMode* owner = owner_) {
    owner->OnP2PNetworkingException(source_, local_peer, remote_peer,
                                    exception_kind);
  }
}

void SourceTaggedCallback::OnVelkIdActivated(uint64_t velk_id,
                                             uint32_t result) {
  if (RelayRunMode* owner = owner_) {
    owner->OnVelkIdActivated(source_, velk_id, result);
  }
}

void SourceTaggedCallback::OnVelkIdDeactivated(uint64_t velk_id,
                                               uint32_t result) {
  if (RelayRunMode* owner = owner_) {
    owner->OnVelkIdDeactivated(source_, velk_id, result);
  }
}

// --- Life and mode choice --------------------------------------------------

RelayRunMode& RelayRunMode::GetInstance() {
  // Never destroyed: the network component and the room chat unregister in
  // their own static destructors, and the paths' threads may still report
  // while the process exits.
  static RelayRunMode* instance = new RelayRunMode();
  return *instance;
}

RunModeCallbacks RelayRunMode::ProcessPathCallbacks() {
  RunModeCallbacks callbacks;
  callbacks.update_relay_mode = [](int32_t base, int32_t target,
                                   int32_t ratio) {
    GetInstance().UpdateRelayMode(base, target, ratio);
  };
  callbacks.delete_relay_session = [](uint64_t local_id, uint64_t peer_id) {
    GetInstance().DeleteRelaySession(local_id, peer_id);
  };
  callbacks.offer_held_saved = [] { GetInstance().OfferHeldSaved(); };
  callbacks.delete_relay_stat = [](uint64_t local_id, uint64_t peer_id) {
    GetInstance().DeleteRelayStat(local_id, peer_id);
  };
  callbacks.run_stat_qos = [](uint64_t local_id, uint64_t peer_id) {
    return GetInstance().GetRunStatQos(local_id, peer_id);
  };
  return callbacks;
}

RelayRunMode::RelayRunMode()
    : max_saved_bytes_(ByteBoundSetting(kSavedBytesSetting, kDefaultSavedBytes,
                                        kLargestPackageBytes)),
      direct_adapter_(this),
      relay_adapter_(this),
      callbacks_generation_(next_callback_generation.fetch_add(1)) {
  int32_t base = 0;
  int32_t target = 0;
  int32_t ratio = 0;
  GetRelayModeParams(&base, &target, &ratio);
  base_relay_mode_ = base;
  target_relay_mode_ = target;
  relay_match_ratio_ = ratio;
  ChooseRunMode();
  VELK_LOGF_TRACE(
      "relay_run_mode_=%d, base_relay_mode=%d, target_relay_mode=%d, "
      "relay_match_ratio=%d, random=%d",
      relay_run_mode_.load(), base, target, ratio, bucket_.load());
}

RelayRunMode::~RelayRunMode() {
  // The paths may still hold the adapters: they go inert, not away.
  direct_adapter_.Detach();
  relay_adapter_.Detach();
}

void RelayRunMode::ChooseRunMode() {
  // Before any master id the bucket is 0.
  const int32_t bucket = static_cast<int32_t>(GetNatVelkId() % 100);
  bucket_ = bucket;
  relay_run_mode_ = bucket <= relay_match_ratio_.load()
                        ? target_relay_mode_.load()
                        : base_relay_mode_.load();
}

int32_t RelayRunMode::Resolve(int32_t mode) const {
  return mode == kRunModeFollowGlobal ? relay_run_mode_.load() : mode;
}

void RelayRunMode::UpdateRelayMode(int32_t base_relay_mode,
                                   int32_t target_relay_mode,
                                   int32_t relay_match_ratio) {
  SetRelayModeParams(base_relay_mode, target_relay_mode, relay_match_ratio);
  if (base_relay_mode == base_relay_mode_ &&
      target_relay_mode == target_relay_mode_ &&
      relay_match_ratio == relay_match_ratio_) {
    return;
  }
  base_relay_mode_ = base_relay_mode;
  target_relay_mode_ = target_relay_mode;
  relay_match_ratio_ = relay_match_ratio;
  ChooseRunMode();
  const bool ready = IsP2SPRelayInited();
  VELK_LOGF_INFO(
      "UpdateRelayMode, relay_run_mode_=%d, p2sp_relay_inited=%s, "
      "base_relay_mode=%d, target_relay_mode=%d, relay_match_ratio=%d, "
      "random=%d",
      relay_run_mode_.load(), ready ? "true" : "false", base_relay_mode,
      target_relay_mode, relay_match_ratio, bucket_.load());
  // A worker that cannot start now is tried again by the next change.
  if (!ready && relay_run_mode_ != kRunModeOriginal) StartRelayPath();
}

bool RelayRunMode::IsP2SPRelayInited() {
  // Without P: StopRelayPath holds it while the relay worker ends, and the
  // worker's packages ask this on the way.
  return p2sp_relay_inited_;
}

void RelayRunMode::AttachToDirectPath() {
  if (direct_adapter_added_.exchange(true)) return;
  NatMgr::Instance().AddCallback(&direct_adapter_);
}

bool RelayRunMode::StartRelayPath() {
  std::lock_guard<std::mutex> hold(relay_lock_);
  if (p2sp_relay_inited_) return true;
  std::shared_ptr<IRelayMgr> relay = CurrentRelayMgr();
  if (!relay) return false;
  // The callback goes in before the worker runs: a cluster request that fails
  // inside the worker's first pass reports at once, and must find it.
  if (!relay_adapter_added_) {
    relay_adapter_added_ = true;
    relay->AddP2PCallback(&relay_adapter_);
  }
  // Ready only with a running worker: items queued to a manager whose loop
  // never runs would wait for ever.
  if (!relay->StartWorker()) return false;
  return InitP2SPRelayLocked();
}

bool RelayRunMode::InitP2SPRelayLocked() {
  std::shared_ptr<IRelayMgr> relay = CurrentRelayMgr();
  if (!relay) return false;
  p2sp_relay_inited_ = true;
  for (uint64_t id : pending_activations_) {
    relay->PushOperation(std::make_unique<NatOperActivateUser>(id));
  }
  for (const BlockRule& rule : pending_block_rules_) {
    relay->PushOperation(std::make_unique<NatOperBlockMessageType>(
        rule.local_id, rule.message_type, rule.message_flag, 1));
  }
  return true;
}

void RelayRunMode::StopRelayPath() {
  std::lock_guard<std::mutex> hold(relay_lock_);
  if (!p2sp_relay_inited_) return;
  p2sp_relay_inited_ = false;
  if (std::shared_ptr<IRelayMgr> relay = CurrentRelayMgr()) relay->Stop();
}

void RelayRunMode::PushRelayItem(std::unique_ptr<NatOperationItem> item) {
  if (std::shared_ptr<IRelayMgr> relay = CurrentRelayMgr()) {
    relay->PushOperation(std::move(item));
  }
}

// --- Outgoing operations ---------------------------------------------------

void RelayRunMode::ActivateUser(uint64_t local_id) {
  if (auto direct = NatMgr::Instance().impl()) direct->ActivateUser(local_id);
  std::lock_guard<std::mutex> hold(relay_lock_);
  if (p2sp_relay_inited_) {
    PushRelayItem(std::make_unique<NatOperActivateUser>(local_id));
  } else {
    pending_activations_.insert(local_id);
  }
}

void RelayRunMode::DeactivateUser(uint64_t local_id) {
  if (auto direct = NatMgr::Instance().impl()) {
    direct->DeactivateUser(local_id);
  }
  std::lock_guard<std::mutex> hold(relay_lock_);
  if (p2sp_relay_inited_) {
    PushRelayItem(std::make_unique<NatOperDeactivateUser>(local_id));
  } else {
    pending_activations_.erase(local_id);
  }
}

void RelayRunMode::BlockMessageType(uint64_t local_id, uint32_t message_type) {
  if (auto direct = NatMgr::Instance().impl()) {
    direct->BlockMessageType(local_id, message_type, true);
  }
  std::lock_guard<std::mutex> hold(relay_lock_);
  if (p2sp_relay_inited_) {
    PushRelayItem(std::make_unique<NatOperBlockMessageType>(
        local_id, message_type, kNetworkApiMessageFlag, 1));
  } else {
    pending_block_rules_.insert(
        {local_id, kNetworkApiMessageFlag, message_type});
  }
}

void RelayRunMode::UnblockMessageType(uint64_t local_id,
                                      uint32_t message_type) {
  if (auto direct = NatMgr::Instance().impl()) {
    direct->BlockMessageType(local_id, message_type, false);
  }
  std::lock_guard<std::mutex> hold(relay_lock_);
  if (p2sp_relay_inited_) {
    PushRelayItem(std::make_unique<NatOperBlockMessageType>(
        local_id, message_type, kNetworkApiMessageFlag, 0));
  } else {
    pending_block_rules_.erase(
        {local_id, kNetworkApiMessageFlag, message_type});
  }
}

int32_t RelayRunMode::OpenSessionForSend(uint64_t local_id, uint64_t peer_id,
                                         uint8_t message_flag) {
  // Taken before mutex C, which the record's making must not nest in.
  SessionRow made;
  const std::shared_ptr<SessionRecord> record =
      Session(local_id, peer_id, /*with_record=*/true, /*with_stat=*/false,
              &made)
          .record;
  int32_t before = kSessCreated;
  uint64_t delivery = 0;
  {
    // Sending opens the session; what the peer sent before is the game's
    // now. A package arriving until the saved ones are handed on is saved
    // behind them, never handed on before them.
    std::lock_guard<std::recursive_mutex> hold(connect_lock_);
    GetSessionState(local_id, peer_id, message_flag, &before);
    if (UpdateSessConnectState(local_id, peer_id, message_flag,
                               kSessAccepted)) {
      delivery = BeginDeliveryLocked(local_id, peer_id, message_flag);
    }
    // Marked as the packages in mark it: only with nothing saved waiting to
    // go first, so that neither a send nor a package in skips the hand-on.
    auto it = connect_states_.find({local_id, peer_id, message_flag});
    if (record != nullptr && it != connect_states_.end() &&
        it->second.state == kSessAccepted && it->second.delivery == 0 &&
        !it->second.held) {
      record->accepted.store(
          AcceptedMark(connect_epoch_.load(std::memory_order_relaxed),
                       message_flag),
          std::memory_order_relaxed);
    }
  }
  if (delivery != 0) {
    DeliverPkgSaved(local_id, peer_id, message_flag, delivery);
  }
  const int32_t mode = Resolve(SessionRunMode(local_id, peer_id));
  // A game that answers a request (16001) by sending, without accepting,
  // accepts it: the path that asked waits for the answer, and the peer's
  // packages with it.
  if (before == kSessAnnounced &&
      !IsSessionStateAccepted(local_id, peer_id, message_flag)) {
    AcceptOnPath(local_id, peer_id, mode);
  }
  return mode;
}

bool RelayRunMode::SendPackageToUser(uint64_t local_id, uint64_t peer_id,
                                     const void* data, uint32_t data_len,
                                     bool reliable, uint32_t message_type,
                                     uint8_t message_flag) {
  // Refused before it opens anything: no path can carry it, and the relay
  // path would copy from the null buffer.
  if (local_id == 0 || peer_id == 0 || (data == nullptr && data_len != 0)) {
    VELK_LOGF_ERROR(
        "[RelayRunMode]SendPackageToUser, invalid package, local_velk_id=%llu, "
        "peer_velk_id=%llu, data_len=%u",
        static_cast<ull>(local_id), static_cast<ull>(peer_id), data_len);
    return false;
  }
  int32_t mode = kRunModeFollowGlobal;
  {
    // A session whose flag is accepted, while the connect states stand as
    // they did then, is open already: its sends take no look at them and
    // no mutex C, as its packages in.
    SessionRow made;
    const SessionRecord& record = *Session(local_id, peer_id,
                                           /*with_record=*/true,
                                           /*with_stat=*/false, &made)
                                       .record;
    if (record.accepted.load(std::memory_order_relaxed) ==
        AcceptedMark(connect_epoch_.load(std::memory_order_acquire),
                     message_flag)) [[likely]] {
      mode = Resolve(record.mode.load(std::memory_order_relaxed));
    } else {
      mode = OpenSessionForSend(local_id, peer_id, message_flag);
    }
  }
  if (mode == kRunModeDual) {
    SessionRow made;
    RelayRunCounters& stat = *Session(local_id, peer_id, /*with_record=*/false,
                                      /*with_stat=*/true, &made)
                                  .stat;
    stat.ori_send.Add(data_len);
    stat.new_send.Add(data_len);
  }
  auto send_direct = [&] {
    return NatMgr::Instance().SendPackageToUser(local_id, peer_id, data,
                                                data_len, reliable,
                                                message_type, message_flag);
  };
  auto send_relay = [&] {
    std::shared_ptr<IRelayMgr> relay = CurrentRelayMgr();
    return relay &&
           relay->SendPackageToUser(local_id, peer_id, data, data_len, reliable,
                                    message_type, message_flag);
  };
  if (IsOriginalRunMode(mode)) return send_direct();
  if (IsP2SPRunMode(mode)) return send_relay();
  if (mode == kRunModeDual) {
    // Without a running relay worker the direct path carries it alone.
    if (!IsP2SPRelayInited()) return send_direct();
    const bool relay_took = send_relay();
    send_direct();
    return relay_took;
  }
  VELK_LOGF_ERROR("[RelayRunMode]SendPackageToUser, wrong mode, mode=%d", mode);
  return false;
}

void RelayRunMode::AcceptP2PRequest(uint64_t local_id, uint64_t peer_id,
                                    uint8_t message_flag) {
  const int32_t stored = SessionRunMode(local_id, peer_id);
  const bool accepted_before = IsSessionStateAccepted(local_id, peer_id);
  VELK_LOGF_INFO(
      "[RelayRunMode]AcceptP2PRequest, cur_run_mode=%d, sess_connect_state=%s, "
      "local_velk_id=%llu, peer_velk_id=%llu, message_flag=%u",
      stored, accepted_before ? "accepted" : "not accepted",
      static_cast<ull>(local_id), static_cast<ull>(peer_id),
      static_cast<unsigned>(message_flag));
  uint64_t delivery = 0;
  {
    // As in SendPackageToUser: the saved packages go first.
    std::lock_guard<std::recursive_mutex> hold(connect_lock_);
    UpdateSessConnectState(local_id, peer_id, message_flag, kSessAccepted);
    delivery = BeginDeliveryLocked(local_id, peer_id, message_flag);
  }
  if (delivery != 0) {
    DeliverPkgSaved(local_id, peer_id, message_flag, delivery);
  }
  // Another consumer holding the pair has accepted it on the path; this
  // consumer's own earlier send has not (the peer's request came after it),
  // and the paths take a second accept of one session as nothing new.
  if (accepted_before &&
      IsSessionStateAccepted(local_id, peer_id, message_flag)) {
    return;
  }
  AcceptOnPath(local_id, peer_id, Resolve(stored));
}

void RelayRunMode::AcceptOnPath(uint64_t local_id, uint64_t peer_id,
                                int32_t mode) {
  if (IsOriginalRunMode(mode) || mode == kRunModeDual) {
    NatMgr::Instance().AcceptP2PRequest(local_id, peer_id);
  } else if (IsP2SPRunMode(mode)) {
    if (std::shared_ptr<IRelayMgr> relay = CurrentRelayMgr()) {
      relay->AcceptP2PRequest(local_id, peer_id);
    }
  } else {
    VELK_LOGF_ERROR("[RelayRunMode]AcceptP2PRequest, wrong mode, mode=%d",
                    mode);
  }
}

bool RelayRunMode::CloseUserP2PSession(uint64_t local_id, uint64_t peer_id) {
  const int32_t stored = SessionRunMode(local_id, peer_id);
  DeleteSessConnectState(local_id, peer_id, kNetworkApiMessageFlag);
  const bool others = IsSessionStateAccepted(local_id, peer_id);
  VELK_LOGF_INFO(
      "[RelayRunMode]CloseUserP2PSession, cur_run_mode=%d, message=%u, "
      "local_velk_id=%llu, peer_velk_id=%llu, has %s other connection",
      stored, static_cast<unsigned>(kNetworkApiMessageFlag),
      static_cast<ull>(local_id), static_cast<ull>(peer_id),
      others ? "some" : "no");
  if (others) return true;
  const int32_t mode = Resolve(stored);
  const bool direct = IsOriginalRunMode(mode) || mode == kRunModeDual;
  const bool relay = IsP2SPRunMode(mode) || mode == kRunModeDual;
  if (!direct && !relay) {
    VELK_LOGF_ERROR("[RelayRunMode]CloseUserP2PSession, wrong mode, mode=%d",
                    mode);
    return false;
  }
  if (direct) {
    if (auto path = NatMgr::Instance().impl()) {
      path->CloseSession(local_id, peer_id);
    }
  }
  if (relay) {
    std::lock_guard<std::mutex> hold(relay_lock_);
    // A relay path that never started has no session to close.
    if (p2sp_relay_inited_) {
      PushRelayItem(std::make_unique<NatOperCloseSession>(local_id, peer_id));
    }
  }
  return true;
}

// --- Callback list ---------------------------------------------------------

void RelayRunMode::AddP2PNetworkCallback(IP2PNetworkingCallback* callback,
                                         uint8_t message_flag) {
  VELK_LOGF_INFO(
      "[RelayRunMode]AddP2PNetworkCallback, cb = 0x%p, "
      "message_flag=%u",
      static_cast<void*>(callback), static_cast<unsigned>(message_flag));
  std::lock_guard<std::mutex> hold(callback_lock_);
  auto list = std::make_shared<std::vector<Registered>>(*callbacks_);
  list->push_back({callback, message_flag});
  retired_callbacks_.push_back(std::move(callbacks_));
  callbacks_ = std::move(list);
  callbacks_generation_.store(next_callback_generation.fetch_add(1),
                              std::memory_order_release);
}

void RelayRunMode::DeleteP2PNetworkCallback(IP2PNetworkingCallback* callback,
                                            uint8_t message_flag) {
  VELK_LOGF_INFO(
      "[RelayRunMode]DeleteP2PNetworkCallback, cb = 0x%p, "
      "message_flag=%u",
      static_cast<void*>(callback), static_cast<unsigned>(message_flag));
  std::lock_guard<std::mutex> hold(callback_lock_);
  auto list = std::make_shared<std::vector<Registered>>(*callbacks_);
  auto it = std::find_if(list->begin(), list->end(), [&](const Registered& r) {
    return r.callback == callback && r.message_flag == message_flag;
  });
  if (it == list->end()) return;
  list->erase(it);
  retired_callbacks_.push_back(std::move(callbacks_));
  callbacks_ = std::move(list);
  callbacks_generation_.store(next_callback_generation.fetch_add(1),
                              std::memory_order_release);
}

std::vector<RelayRunMode::Registered> RelayRunMode::GetCallbacks() {
  return *CallbackSnapshot();
}

std::shared_ptr<const std::vector<RelayRunMode::Registered>>
RelayRunMode::CallbackSnapshot() {
  std::lock_guard<std::mutex> hold(callback_lock_);
  return callbacks_;
}

inline const std::vector<RelayRunMode::Registered>&
RelayRunMode::ThreadCallbacks() {
  ThreadCallbackList& mine = thread_callbacks;
  if (mine.generation !=
      callbacks_generation_.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> hold(callback_lock_);
    mine.list = callbacks_.get();
    mine.generation = callbacks_generation_.load(std::memory_order_relaxed);
  }
  return *static_cast<const std::vector<Registered>*>(mine.list);
}

// --- Session run modes -----------------------------------------------------

const std::shared_ptr<RelayRunMode::SessionRecord>& RelayRunMode::GetSessRecord(
    uint64_t local_id, uint64_t peer_id, bool* changed) {
  auto [it, created] = session_modes_.try_emplace({local_id, peer_id});
  if (created) {
    it->second = std::make_shared<SessionRecord>(relay_run_mode_.load());
    *changed = true;
    VELK_LOGF_INFO(
        "RelayRunMode::GetSessRunMode, create new record, relay_run_mode_=%d",
        it->second->mode.load());
  }
  return it->second;
}

const std::shared_ptr<RelayRunCounters>& RelayRunMode::GetStatLocked(
    uint64_t local_id, uint64_t peer_id, bool* changed) {
  auto [it, created] = run_stats_.try_emplace({local_id, peer_id});
  if (created) {
    it->second = std::make_shared<RelayRunCounters>();
    *changed = true;
  }
  return it->second;
}

void RelayRunMode::PublishSessionsLocked() {
  // Both tables are ordered by the pair: one merge gives the rows in order.
  auto table = std::make_shared<SessionTable>();
  table->rows.reserve(std::max(session_modes_.size(), run_stats_.size()));
  auto record = session_modes_.begin();
  auto stat = run_stats_.begin();
  while (record != session_modes_.end() || stat != run_stats_.end()) {
    SessionRow row;
    if (stat == run_stats_.end() ||
        (record != session_modes_.end() && record->first <= stat->first)) {
      row.key = record->first;
      row.record = record->second;
      if (stat != run_stats_.end() && stat->first == record->first) {
        row.stat = (stat++)->second;
      }
      ++record;
    } else {
      row.key = stat->first;
      row.stat = (stat++)->second;
    }
    table->rows.push_back(std::move(row));
  }
  sessions_.Publish(std::move(table));
}

const RelayRunMode::SessionRow& RelayRunMode::MakeSession(uint64_t local_id,
                                                          uint64_t peer_id,
                                                          bool with_record,
                                                          bool with_stat,
                                                          SessionRow* made) {
  // Held in `made`, not through the table: a change on another thread may
  // publish a table without them before this report is done.
  CriticalSectionGuard hold(&mode_lock_);
  bool changed = false;
  made->key = {local_id, peer_id};
  if (with_record) made->record = GetSessRecord(local_id, peer_id, &changed);
  if (with_stat) made->stat = GetStatLocked(local_id, peer_id, &changed);
  if (changed) PublishSessionsLocked();
  return *made;
}

int32_t RelayRunMode::SessionRunMode(uint64_t local_id, uint64_t peer_id) {
  SessionRow made;
  return Session(local_id, peer_id, /*with_record=*/true, /*with_stat=*/false,
                 &made)
      .record->mode.load(std::memory_order_relaxed);
}

void RelayRunMode::UpdateSessionMode(uint64_t local_id, uint64_t peer_id,
                                     int32_t mode) {
  CriticalSectionGuard hold(&mode_lock_);
  auto it = session_modes_.find({local_id, peer_id});
  VELK_LOGF_INFO(
      "RelayRunMode::UpdateSessionMode, old relay_mode=%d, new relay_mode=%d, ",
      it == session_modes_.end() ? relay_run_mode_.load()
                                 : it->second->mode.load(),
      mode);
  if (it != session_modes_.end()) {
    it->second->mode.store(mode, std::memory_order_relaxed);
  }
}

void RelayRunMode::DeleteRelaySession(uint64_t local_id, uint64_t peer_id) {
  VELK_LOGF_INFO(
      "[RelayRunMode]DeleteRelaySession, local_velk_id=%llu, "
      "peer_velk_id=%llu",
      static_cast<ull>(local_id), static_cast<ull>(peer_id));
  CriticalSectionGuard hold(&mode_lock_);
  if (session_modes_.erase({local_id, peer_id}) != 0) PublishSessionsLocked();
}

// --- Reports ---------------------------------------------------------------

inline bool RelayRunMode::RelayFiltered(uint8_t source, int32_t mode) const {
  // A session on the relay path keeps hearing it when the global mode
  // turned to 0 after the session was made: its peer still sends there.
  const int32_t resolved = Resolve(mode);
  return source == kSourceP2SP &&
         (resolved == kRunModeDual ||
          (relay_run_mode_ == kRunModeOriginal && !IsP2SPRunMode(resolved)));
}

int32_t RelayRunMode::AdoptRelayPath(uint8_t source, uint64_t local_id,
                                     uint64_t peer_id, int32_t mode) {
  // A session made under mode 0 whose peer opened it on the relay path
  // (the peer's session was made before a mode change, or under another
  // configuration) follows the peer there: accepts and answers then take
  // the path the peer reads, instead of both sides talking past each other.
  if (source != kSourceP2SP || Resolve(mode) != kRunModeOriginal ||
      relay_run_mode_ == kRunModeDual || !IsP2SPRelayInited()) {
    return mode;
  }
  VELK_LOGF_INFO(
      "[RelayRunMode]the peer uses the relay path, set to p2sp_fix mode, "
      "local_velk_id=%llu, peer_velk_id=%llu",
      static_cast<ull>(local_id), static_cast<ull>(peer_id));
  UpdateSessionMode(local_id, peer_id, kRunModeP2SPFix);
  return kRunModeP2SPFix;
}

void RelayRunMode::OnUserPackageReceived(uint8_t source, uint64_t sender,
                                         uint64_t receiver, const void* data,
                                         uint32_t data_len,
                                         uint32_t message_type,
                                         uint8_t message_flag) {
  ReceivePackage(source, /*reliable=*/false, sender, receiver, data, data_len,
                 message_type, message_flag);
}

bool RelayRunMode::OnReliablePackageReceived(
    uint8_t source, uint64_t sender, uint64_t receiver, const void* data,
    uint32_t data_len, uint32_t message_type, uint8_t message_flag) {
  return ReceivePackage(source, /*reliable=*/true, sender, receiver, data,
                        data_len, message_type, message_flag);
}

bool RelayRunMode::ReceivePackage(uint8_t source, bool reliable,
                                  uint64_t sender, uint64_t receiver,
                                  const void* data, uint32_t data_len,
                                  uint32_t message_type, uint8_t message_flag) {
  // Valid until the package is handed on: nothing before that reads the
  // session table again on this thread.
  SessionRow made;
  const SessionRow& session = Session(receiver, sender, /*with_record=*/true,
                                      /*with_stat=*/true, &made);
  SessionRecord& record = *session.record;
  constexpr std::memory_order kAny = std::memory_order_relaxed;
  const int32_t mode = record.mode.load(kAny);
  const bool accepted =
      record.accepted.load(kAny) ==
      AcceptedMark(connect_epoch_.load(std::memory_order_acquire),
                   message_flag);
  // Every package of either path: deferred to the logger's writer.
  VELK_LOGFD_TRACE(
      "[RelayRunMode]OnUserPackageReceived, from %s, cur_run_mode=%d, "
      "sender_velk_id=%llu, receiver_velk_id=%llu, len=%u, message_type=%u, "
      "message_flag=%u",
      SourceName(source), mode, static_cast<ull>(sender),
      static_cast<ull>(receiver), data_len, message_type,
      static_cast<unsigned>(message_flag));
  if (reliable || !accepted || mode == kRunModeOriginalFirst ||
      mode == kRunModeP2SPFirst || source == kSourceP2SP) [[unlikely]] {
    return ReceiveOnSlowPath(source, reliable, sender, receiver, data, data_len,
                             message_type, message_flag, session, record, mode,
                             accepted);
  }
  // The steady path: an unreliable package of an accepted flag on the
  // direct path, in a session whose mode is fixed. The relay path's mode
  // adoption never applies to it.
  CountReceived(session.stat.get(), source, data_len);
  return DeliverToRegistered(source, mode, sender, receiver, data, data_len,
                             message_type, message_flag, /*reliable=*/false);
}

bool RelayRunMode::ReceiveOnSlowPath(
    uint8_t source, bool reliable, uint64_t sender, uint64_t receiver,
    const void* data, uint32_t data_len, uint32_t message_type,
    uint8_t message_flag, const SessionRow& session, SessionRecord& record,
    int32_t mode, bool accepted) {
  constexpr std::memory_order kAny = std::memory_order_relaxed;
  // Counted as it arrives. A reliable package not taken comes again, so it
  // is counted once taken, by counters held over the hand-on (which may read
  // the session table again on this thread, and so end `session`).
  std::shared_ptr<RelayRunCounters> stat_held;
  if (reliable) {
    stat_held = session.stat;
  } else {
    CountReceived(session.stat.get(), source, data_len);
  }
  if (mode == kRunModeOriginalFirst || mode == kRunModeP2SPFirst) {
    if (source == kSourceP2SP) {
      VELK_LOGF_INFO(
          "[RelayRunMode]OnUserPackageReceived, set to p2sp_fix mode, from "
          "P2sP, sender_velk_id=%llu, receiver_velk_id=%llu",
          static_cast<ull>(sender), static_cast<ull>(receiver));
      mode = kRunModeP2SPFix;
    } else {
      VELK_LOGF_INFO(
          "[RelayRunMode]OnUserPackageReceived, set to original_fix mode, "
          "from_p2sp=Original, sender_velk_id=%llu, receiver_velk_id=%llu",
          static_cast<ull>(sender), static_cast<ull>(receiver));
      mode = kRunModeOriginalFix;
    }
    UpdateSessionMode(receiver, sender, mode);
  }
  mode = AdoptRelayPath(source, receiver, sender, mode);
  const bool taken = [&] {
    if (!accepted) {
      int32_t state = kSessCreated;
      // Read and save in one hold: an accept between the two would hand the
      // saved packages on before this one is among them, and leave it saved.
      std::lock_guard<std::recursive_mutex> hold(connect_lock_);
      const uint64_t epoch = connect_epoch_.load(std::memory_order_relaxed);
      GetSessionState(receiver, sender, message_flag, &state);
      if (state == kSessAccepted &&
          HoldsSavedLocked(receiver, sender, message_flag)) {
        // Behind saved packages the consumer did not take: a reliable one
        // stays with its transport, which offers it again, and the saved
        // ones go first once the consumer takes again.
        if (reliable) return false;
        SavePkg(source, mode, sender, receiver, data, data_len, message_type,
                message_flag, /*reliable=*/false);
        return true;
      }
      if (state == kSessAccepted &&
          SaveIfDeliveringLocked(source, mode, sender, receiver, data, data_len,
                                 message_type, message_flag, reliable)) {
        return true;  // the delivery under way hands it on after the saved
      }
      accepted = state == kSessAccepted;
      if (accepted) {
        // The next packages of the session skip mutex C while nothing
        // changes. A record dropped meanwhile keeps the mark unseen.
        record.accepted.store(AcceptedMark(epoch, message_flag), kAny);
      } else {
        VELK_LOGF_INFO(
            "[RelayRunMode]OnUserPackageReceived, sess state is not "
            "connected, save it. sender_velk_id=%llu, receiver_velk_id=%llu, "
            "message_flag=%u",
            static_cast<ull>(sender), static_cast<ull>(receiver),
            static_cast<unsigned>(message_flag));
        if (!SavePkg(source, mode, sender, receiver, data, data_len,
                     message_type, message_flag, reliable) &&
            reliable) {
          // The transport keeps it until there is room; the game still
          // hears of the peer, or it would never accept and make that room.
          NotifyUserP2PRequest(source, mode, receiver, sender, message_flag);
          return false;
        }
      }
    }
    if (accepted) {
      return DeliverToRegistered(source, mode, sender, receiver, data, data_len,
                                 message_type, message_flag, reliable);
    }
    NotifyUserP2PRequest(source, mode, receiver, sender, message_flag);
    return true;
  }();
  if (stat_held && taken) CountReceived(stat_held.get(), source, data_len);
  return taken;
}

void RelayRunMode::OnUserP2PRequestNotify(uint8_t source, uint64_t local_id,
                                          uint64_t peer_id,
                                          uint8_t message_flag) {
  int32_t mode = SessionRunMode(local_id, peer_id);
  VELK_LOGF_INFO(
      "[RelayRunMode]OnUserP2PRequestNotify, from %s, cur_run_mode=%d, "
      "local_velk_id=%llu, peer_velk_id=%llu, message_flag=%u",
      SourceName(source).c_str(), mode, static_cast<ull>(local_id),
      static_cast<ull>(peer_id), static_cast<unsigned>(message_flag));
  if (source == kSourceP2SP && Resolve(mode) == kRunModeDual) {
    // The game hears of the session from the direct path.
    if (std::shared_ptr<IRelayMgr> relay = CurrentRelayMgr()) {
      relay->AcceptP2PRequest(local_id, peer_id);
    }
    return;
  }
  if (mode == kRunModeOriginalFirst || mode == kRunModeP2SPFirst) {
    if (source == kSourceP2SP) {
      VELK_LOGF_INFO(
          "[RelayRunMode]OnUserP2PRequestNotify, set to p2sp_fix mode, "
          "local_velk_id=%llu, peer_velk_id=%llu",
          static_cast<ull>(local_id), static_cast<ull>(peer_id));
      mode = kRunModeP2SPFix;
    } else {
      VELK_LOGF_INFO(
          "[RelayRunMode]OnUserP2PRequestNotify, set to original_fix mode, "
          "local_velk_id=%llu, peer_velk_id=%llu",
          static_cast<ull>(local_id), static_cast<ull>(peer_id));
      mode = kRunModeOriginalFix;
    }
    UpdateSessionMode(local_id, peer_id, mode);
  }
  mode = AdoptRelayPath(source, local_id, peer_id, mode);
  if (source == kSourceOriginal && message_flag == kNetworkApiMessageFlag &&
      HasCallbackOf(kRoomChatMessageFlag)) {
    // The direct path's invitation names no consumer: the room chat hears
    // it first, as its member data come that way too. A pair it accepts is
    // the game's only once the game's own packages come (they announce it);
    // one it leaves is the game's request now.
    NotifyUserP2PRequest(source, mode, local_id, peer_id, kRoomChatMessageFlag);
    if (IsSessionStateAccepted(local_id, peer_id, kNetworkApiMessageFlag)) {
      return;
    }
  }
  NotifyUserP2PRequest(source, mode, local_id, peer_id, message_flag);
}

bool RelayRunMode::HasCallbackOf(uint8_t message_flag) {
  for (const Registered& r : *CallbackSnapshot()) {
    if (r.callback != nullptr && r.message_flag == message_flag) return true;
  }
  return false;
}

void RelayRunMode::OnP2PNetworkingException(uint8_t source, uint64_t local_id,
                                            uint64_t peer_id,
                                            uint32_t exception_kind) {
  uint32_t relay_errors = 0;
  int32_t mode = kRunModeOriginal;
  {
    SessionRow made;
    const SessionRow& session = Session(local_id, peer_id, /*with_record=*/true,
                                        /*with_stat=*/true, &made);
    constexpr std::memory_order kAny = std::memory_order_relaxed;
    mode = session.record->mode.load(kAny);
    RelayRunCounters& stat = *session.stat;
    if (source == kSourceP2SP) {
      relay_errors = stat.new_erro_count.fetch_add(1, kAny) + 1;
      stat.new_err_no.store(exception_kind, kAny);
    } else {
      stat.ori_erro_count.fetch_add(1, kAny);
      relay_errors = stat.new_erro_count.load(kAny);
    }
  }
  VELK_LOGF_INFO(
      "[RelayRunMode]OnP2PNetworkingException, from %s, cur_run_mode=%d, "
      "local_velk_id=%llu, peer_velk_id=%llu",
      SourceName(source).c_str(), mode, static_cast<ull>(local_id),
      static_cast<ull>(peer_id));
  if (source == kSourceP2SP && Resolve(mode) == kRunModeDual &&
      relay_errors > 1) {
    VELK_LOGF_INFO(
        "[RelayRunMode]OnP2PNetworkingException, set to original_fix mode, "
        "local_velk_id=%llu, peer_velk_id=%llu",
        static_cast<ull>(local_id), static_cast<ull>(peer_id));
    mode = kRunModeOriginalFix;
    UpdateSessionMode(local_id, peer_id, mode);
  }
  NotifyP2PNetworkingException(source, mode, local_id, peer_id, exception_kind);
}

void RelayRunMode::OnVelkIdActivated(uint8_t source, uint64_t velk_id,
                                     uint32_t result) {
  const int32_t mode = relay_run_mode_;
  VELK_LOGF_TRACE(
      "[RelayRunMode]OnVelkIdActivated, from %s, cur_run_mode=%d, "
      "velk_id=%llu",
      SourceName(source).c_str(), mode, static_cast<ull>(velk_id));
  if (RelayFiltered(source, mode)) return;
  for (const Registered& r : *CallbackSnapshot()) {
    if (r.callback != nullptr) r.callback->OnVelkIdActivated(velk_id, result);
  }
}

void RelayRunMode::OnVelkIdDeactivated(uint8_t source, uint64_t velk_id,
                                       uint32_t result) {
  const int32_t mode = relay_run_mode_;
  VELK_LOGF_TRACE(
      "[RelayRunMode]OnVelkIdDeactivated, from %s, cur_run_mode=%d, "
      "velk_id=%llu",
      SourceName(source).c_str(), mode, static_cast<ull>(velk_id));
  if (RelayFiltered(source, mode)) return;
  for (const Registered& r : *CallbackSnapshot()) {
    if (r.callback != nullptr) {
      r.callback->OnVelkIdDeactivated(velk_id, result);
    }
  }
}

// --- Notifications ---------------------------------------------------------

inline bool RelayRunMode::DeliverToRegistered(
    uint8_t source, int32_t mode, uint64_t sender, uint64_t receiver,
    const void* data, uint32_t data_len, uint32_t message_type,
    uint8_t message_flag, bool reliable) {
  if (RelayFiltered(source, mode)) return true;
  for (const Registered& r : ThreadCallbacks()) {
    if (r.callback == nullptr || r.message_flag != message_flag) continue;
    if (!HandPackage(r.callback, reliable, sender, receiver, data, data_len,
                     message_type, message_flag)) {
      return false;
    }
  }
  return true;
}

bool RelayRunMode::NotifyUserPackageReceived(
    uint8_t source, int32_t mode, uint64_t sender, uint64_t receiver,
    const void* data, uint32_t data_len, uint32_t message_type,
    uint8_t message_flag, bool reliable) {
  return DeliverToRegistered(source, mode, sender, receiver, data, data_len,
                             message_type, message_flag, reliable);
}

void RelayRunMode::NotifyUserP2PRequest(uint8_t source, int32_t mode,
                                        uint64_t local_id, uint64_t peer_id,
                                        uint8_t message_flag) {
  if (RelayFiltered(source, mode)) return;
  bool accept_on_path = false;
  {
    // Read and mark in one hold: two paths reporting at once announce once.
    std::lock_guard<std::recursive_mutex> hold(connect_lock_);
    int32_t state = kSessCreated;
    GetSessionState(local_id, peer_id, message_flag, &state);
    if (state == kSessAccepted) {
      accept_on_path = true;
    } else if (state != kSessCreated) {
      return;
    } else {
      UpdateSessConnectState(local_id, peer_id, message_flag, kSessAnnounced);
    }
  }
  if (accept_on_path) {
    // The consumer opened the session by its own send (or accepted it):
    // when both players send first, the peer's request comes after that,
    // and the path that asked must hear the answer, or it waits for ever.
    VELK_LOGF_INFO(
        "[RelayRunMode]NotifyUserP2PRequest, already accepted, accept on the "
        "%s path, local_velk_id=%llu, peer_velk_id=%llu, message_flag=%u",
        SourceName(source).c_str(), static_cast<ull>(local_id),
        static_cast<ull>(peer_id), static_cast<unsigned>(message_flag));
    if (source == kSourceP2SP) {
      if (std::shared_ptr<IRelayMgr> relay = CurrentRelayMgr()) {
        relay->AcceptP2PRequest(local_id, peer_id);
      }
    } else {
      NatMgr::Instance().AcceptP2PRequest(local_id, peer_id);
    }
    return;
  }
  for (const Registered& r : *CallbackSnapshot()) {
    if (r.callback == nullptr || r.message_flag != message_flag) continue;
    r.callback->OnUserP2PRequestNotify(local_id, peer_id, message_flag);
  }
}

void RelayRunMode::NotifyP2PNetworkingException(uint8_t source, int32_t mode,
                                                uint64_t local_id,
                                                uint64_t peer_id,
                                                uint32_t exception_kind) {
  if (RelayFiltered(source, mode)) return;
  for (const Registered& r : *CallbackSnapshot()) {
    if (r.callback == nullptr) continue;
    r.callback->OnP2PNetworkingException(local_id, peer_id, exception_kind);
  }
}

}  // namespace velk::service
