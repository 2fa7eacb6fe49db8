// The switch's connect-state table with the packages saved before a session
// is accepted, and its run statistics.

#include "p2p/p2sp/relay_run_mode.h"
#include "sdk/common/velk_log.h"

namespace velk::service {
namespace {
using ull = unsigned long long;
}  // namespace

bool RelayRunMode::UpdateSessConnectState(uint64_t local_id, uint64_t peer_id,
                                          uint8_t message_flag, int32_t state) {
  std::lock_guard<std::recursive_mutex> hold(connect_lock_);
  auto [it, created] =
      connect_states_.try_emplace({local_id, peer_id, message_flag});
  if (!created && it->second.state == state) return false;
  it->second.state = state;
  connect_epoch_.fetch_add(1, std::memory_order_release);
  VELK_LOGF_INFO(
      "RelayRunMode::UpdateSessConnectState, local_velk_id=%llu, "
      "peer_velk_id=%llu, message_flag=%u, state=%u",
      static_cast<ull>(local_id), static_cast<ull>(peer_id),
      static_cast<unsigned>(message_flag), static_cast<unsigned>(state));
  return true;
}

void RelayRunMode::DropSavedLocked(ConnectState* record) {
  for (const SavedPackage& p : record->saved) saved_bytes_ -= p.data.size();
  record->saved.clear();
}

void RelayRunMode::DeleteSessConnectState(uint64_t local_id, uint64_t peer_id,
                                          uint8_t message_flag) {
  {
    std::lock_guard<std::recursive_mutex> hold(connect_lock_);
    auto it = connect_states_.find({local_id, peer_id, message_flag});
    if (it != connect_states_.end()) {
      DropSavedLocked(&it->second);
      connect_states_.erase(it);
      connect_epoch_.fetch_add(1, std::memory_order_release);
    }
  }
  VELK_LOGF_INFO(
      "RelayRunMode::DeleteSessConnectState, local_velk_id=%llu, "
      "peer_velk_id=%llu, message_flag=%u",
      static_cast<ull>(local_id), static_cast<ull>(peer_id),
      static_cast<unsigned>(message_flag));
}

bool RelayRunMode::IsSessionStateAccepted(uint64_t local_id, uint64_t peer_id,
                                          int except_flag) {
  std::lock_guard<std::recursive_mutex> hold(connect_lock_);
  // The records of one pair are adjacent: the flag is the last key.
  for (auto it = connect_states_.lower_bound({local_id, peer_id, 0});
       it != connect_states_.end() && std::get<0>(it->first) == local_id &&
       std::get<1>(it->first) == peer_id;
       ++it) {
    VELK_LOGF_TRACE(
        "RelayRunMode::IsSessionStateAccepted, local_velk_id=%llu, "
        "peer_velk_id=%llu, message_flag=%u, connect_stat=%u",
        static_cast<ull>(local_id), static_cast<ull>(peer_id),
        static_cast<unsigned>(std::get<2>(it->first)),
        static_cast<unsigned>(it->second.state));
    if (it->second.state == kSessAccepted &&
        static_cast<int>(std::get<2>(it->first)) != except_flag) {
      return true;
    }
  }
  return false;
}

void RelayRunMode::GetSessionState(uint64_t local_id, uint64_t peer_id,
                                   uint8_t message_flag, int32_t* state) {
  if (state == nullptr) return;
  std::lock_guard<std::recursive_mutex> hold(connect_lock_);
  auto [it, created] =
      connect_states_.try_emplace({local_id, peer_id, message_flag});
  if (created) {
    VELK_LOGF_INFO(
        "RelayRunMode::GetSessionState, local_velk_id=%llu, "
        "peer_velk_id=%llu, message_flag=%u, state=%u",
        static_cast<ull>(local_id), static_cast<ull>(peer_id),
        static_cast<unsigned>(message_flag),
        static_cast<unsigned>(it->second.state));
    return;
  }
  *state = it->second.state;
}

bool RelayRunMode::SavePkg(uint8_t source, int32_t mode, uint64_t sender,
                           uint64_t receiver, const void* data,
                           uint32_t data_len, uint32_t message_type,
                           uint8_t message_flag) {
  std::lock_guard<std::recursive_mutex> hold(connect_lock_);
  auto it = connect_states_.find({receiver, sender, message_flag});
  if (it == connect_states_.end()) return true;
  // No bound by count: the saved packages are the first of the peer's
  // reliable stream, which its transport has acknowledged and never sends
  // again, so dropping the oldest would lose them for good. The byte bound
  // below keeps the memory in check.
  if (saved_bytes_ + data_len > max_saved_bytes_) {
    VELK_LOGF_ERROR(
        "[RelayRunMode]SavePkg, %llu bytes already saved for sessions not "
        "accepted, package not kept. sender_velk_id=%llu, "
        "receiver_velk_id=%llu, len=%u",
        static_cast<ull>(saved_bytes_), static_cast<ull>(sender),
        static_cast<ull>(receiver), data_len);
    return false;
  }
  KeepSavedLocked(&it->second, source, mode, data, data_len, message_type);
  return true;
}

void RelayRunMode::KeepSavedLocked(ConnectState* record, uint8_t source,
                                   int32_t mode, const void* data,
                                   uint32_t data_len, uint32_t message_type) {
  SavedPackage package{message_type, std::string(), mode, source};
  if (data_len > 0 && data != nullptr) {
    package.data.assign(static_cast<const char*>(data), data_len);
  }
  saved_bytes_ += package.data.size();
  record->saved.push_back(std::move(package));
}

bool RelayRunMode::BeginDeliveryLocked(uint64_t local_id, uint64_t peer_id,
                                       uint8_t message_flag) {
  auto it = connect_states_.find({local_id, peer_id, message_flag});
  if (it == connect_states_.end() || it->second.delivering) return false;
  it->second.delivering = true;
  return true;
}

bool RelayRunMode::SaveIfDeliveringLocked(uint8_t source, int32_t mode,
                                          uint64_t sender, uint64_t receiver,
                                          const void* data, uint32_t data_len,
                                          uint32_t message_type,
                                          uint8_t message_flag) {
  auto it = connect_states_.find({receiver, sender, message_flag});
  if (it == connect_states_.end() || !it->second.delivering) return false;
  KeepSavedLocked(&it->second, source, mode, data, data_len, message_type);
  return true;
}

void RelayRunMode::DeliverPkgSaved(uint64_t local_id, uint64_t peer_id,
                                   uint8_t message_flag) {
  VELK_LOGF_INFO(
      "RelayRunMode::DeliverPkgSaved, local_velk_id=%llu, peer_velk_id=%llu, "
      "message_flag=%u",
      static_cast<ull>(local_id), static_cast<ull>(peer_id),
      static_cast<unsigned>(message_flag));
  // Batch by batch: what arrived while a batch was handed on was saved
  // behind it and is the next batch.
  for (;;) {
    std::deque<SavedPackage> saved;
    {
      std::lock_guard<std::recursive_mutex> hold(connect_lock_);
      auto it = connect_states_.find({local_id, peer_id, message_flag});
      if (it == connect_states_.end()) return;
      ConnectState& record = it->second;
      saved.swap(record.saved);
      for (const SavedPackage& p : saved) saved_bytes_ -= p.data.size();
      if (record.state != kSessAccepted || saved.empty()) {
        record.delivering = false;
        return;
      }
    }
    for (const SavedPackage& p : saved) {
      NotifyUserPackageReceived(
          p.source, p.mode, peer_id, local_id, p.data.data(),
          static_cast<uint32_t>(p.data.size()), p.message_type, message_flag);
    }
  }
}

size_t RelayRunMode::SavedPackageCount(uint64_t local_id, uint64_t peer_id,
                                       uint8_t message_flag) {
  std::lock_guard<std::recursive_mutex> hold(connect_lock_);
  auto it = connect_states_.find({local_id, peer_id, message_flag});
  return it == connect_states_.end() ? 0 : it->second.saved.size();
}

RelayRunStat RelayRunMode::GetRunStat(uint64_t local_id, uint64_t peer_id) {
  SessionRow made;
  return Session(local_id, peer_id, /*with_record=*/false, /*with_stat=*/true,
                 &made)
      .stat->Load();
}

void RelayRunMode::DeleteRelayStat(uint64_t local_id, uint64_t peer_id) {
  VELK_LOGF_INFO(
      "[RelayRunMode]DeleteRelayStat, local_velk_id=%llu, peer_velk_id=%llu",
      static_cast<ull>(local_id), static_cast<ull>(peer_id));
  CriticalSectionGuard hold(&mode_lock_);
  if (run_stats_.erase({local_id, peer_id}) != 0) PublishSessionsLocked();
}

std::string RelayRunMode::GetRunStatQos(uint64_t local_id, uint64_t peer_id) {
  const RelayRunStat stat = GetRunStat(local_id, peer_id);
  if (Resolve(SessionRunMode(local_id, peer_id)) != kRunModeDual) return "";
  VELK_LOGF_INFO(
      "[RelayRunMode]GetRunStatQos, local_velk_id=%llu, peer_velk_id=%llu, "
      "static=\n%s",
      static_cast<ull>(local_id), static_cast<ull>(peer_id),
      stat.ToText().c_str());
  return stat.ToQosText();
}

}  // namespace velk::service
