// The switch's connect-state table with the packages saved before a session
// is accepted, and its run statistics.

#include <iterator>
#include <utility>
#include <vector>

#include "p2p/p2sp/relay_run_mode.h"
#include "sdk/common/velk_log.h"

namespace velk::service {
namespace {
using ull = unsigned long long;
}  // namespace

// Returns whether anything changed. A new record counts as a change even if the given state equals
// its default; a repeated state returns false and leaves the epoch alone.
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

// Caller holds connect_lock_. The sizes come off saved_bytes_ before the packages go; otherwise
// the total would keep counting them and SavePkg would refuse packages of other sessions for it.
void RelayRunMode::DropSavedLocked(ConnectState* record) {
  for (const SavedPackage& p : record->saved) saved_bytes_ -= p.data.size();
  record->saved.clear();
}

// The record's delivery number goes with it, which is how a DeliverPkgSaved running meanwhile
// learns of the close and stops. Without a record only the log line is written.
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

// True if the pair has an accepted record under a flag other than except_flag. Flags are not
// negative, so a negative except_flag leaves none out.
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

// Asking creates the record if there is none, and then *state keeps the caller's value, so the
// caller must set it beforehand. From then on SavePkg finds a record and saves for it.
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

// False only when the byte bound refuses the package. The local side is the receiver here, so the
// key is receiver, sender, flag.
bool RelayRunMode::SavePkg(uint8_t source, int32_t mode, uint64_t sender,
                           uint64_t receiver, const void* data,
                           uint32_t data_len, uint32_t message_type,
                           uint8_t message_flag, bool reliable) {
  std::lock_guard<std::recursive_mutex> hold(connect_lock_);
  auto it = connect_states_.find({receiver, sender, message_flag});
  // True does not mean kept: without a record nothing is saved.
  if (it == connect_states_.end()) return true;
  // No bound by count: the saved packages are the first of the peer's
  // reliable stream, which its transport has acknowledged and never sends
  // again, so dropping the oldest would lose them for good. The byte bound
  // below keeps the memory in check.
  if (saved_bytes_ + data_len > max_saved_bytes_) {
    VELK_LOGF_ERROR(
        "[RelayRunMode]SavePkg, %llu bytes already saved for sessions not "
        "accepted or not taken, package not kept. sender_velk_id=%llu, "
        "receiver_velk_id=%llu, len=%u, reliable=%d",
        static_cast<ull>(saved_bytes_), static_cast<ull>(sender),
        static_cast<ull>(receiver), data_len, reliable ? 1 : 0);
    return false;
  }
  KeepSavedLocked(&it->second, source, mode, data, data_len, message_type,
                  reliable);
  return true;
}

// Caller holds connect_lock_. Copies the data, so the caller's buffer may go after the call; null
// or zero-length data still queues an empty package. The byte bound is checked in SavePkg, not
// here.
void RelayRunMode::KeepSavedLocked(ConnectState* record, uint8_t source,
                                   int32_t mode, const void* data,
                                   uint32_t data_len, uint32_t message_type,
                                   bool reliable) {
  SavedPackage package{message_type, std::string(), mode, source, reliable};
  if (data_len > 0 && data != nullptr) {
    package.data.assign(static_cast<const char*>(data), data_len);
  }
  // Counts the size copied rather than data_len, because the same size is subtracted when the
  // package leaves the queue.
  saved_bytes_ += package.data.size();
  record->saved.push_back(std::move(package));
}

// Caller holds connect_lock_. Claims the record for one hand-on and returns the number
// DeliverPkgSaved needs, or 0 if there is no record or a hand-on is already running. Two at once
// could mix up the order of the packages.
uint64_t RelayRunMode::BeginDeliveryLocked(uint64_t local_id, uint64_t peer_id,
                                           uint8_t message_flag) {
  auto it = connect_states_.find({local_id, peer_id, message_flag});
  if (it == connect_states_.end() || it->second.delivery != 0) return 0;
  // A fresh number instead of a flag lets a hand-on tell its own record from one made anew under
  // the same key.
  it->second.delivery = ++last_delivery_;
  return it->second.delivery;
}

// Caller holds connect_lock_. While a hand-on runs, a live package is queued behind the saved ones
// so that it cannot overtake them. False means nothing was saved and the package is still the
// caller's to deal with, also when the record is held.
bool RelayRunMode::SaveIfDeliveringLocked(uint8_t source, int32_t mode,
                                          uint64_t sender, uint64_t receiver,
                                          const void* data, uint32_t data_len,
                                          uint32_t message_type,
                                          uint8_t message_flag, bool reliable) {
  auto it = connect_states_.find({receiver, sender, message_flag});
  if (it == connect_states_.end() || it->second.delivery == 0 ||
      it->second.held) {
    return false;
  }
  KeepSavedLocked(&it->second, source, mode, data, data_len, message_type,
                  reliable);
  return true;
}

// Caller holds connect_lock_. Held begins when the consumer refuses a saved package and lasts
// through later offers until DeliverPkgSaved finds the queue empty.
bool RelayRunMode::HoldsSavedLocked(uint64_t receiver, uint64_t sender,
                                    uint8_t message_flag) {
  auto it = connect_states_.find({receiver, sender, message_flag});
  return it != connect_states_.end() && it->second.held;
}

// Hands the saved packages to the consumer in order, with connect_lock_ released during the calls.
// `delivery` is the number the record was claimed with, by BeginDeliveryLocked or OfferHeldSaved;
// it is compared each time the lock is taken again.
void RelayRunMode::DeliverPkgSaved(uint64_t local_id, uint64_t peer_id,
                                   uint8_t message_flag, uint64_t delivery) {
  VELK_LOGF_INFO(
      "RelayRunMode::DeliverPkgSaved, local_velk_id=%llu, peer_velk_id=%llu, "
      "message_flag=%u",
      static_cast<ull>(local_id), static_cast<ull>(peer_id),
      static_cast<unsigned>(message_flag));
  // Batch by batch: what arrived while a batch was handed on was saved
  // behind it and is the next batch.
  for (;;) {
    std::deque<SavedPackage> batch;
    {
      std::lock_guard<std::recursive_mutex> hold(connect_lock_);
      auto it = connect_states_.find({local_id, peer_id, message_flag});
      // Closed meanwhile, and maybe made anew: what a new record saves is
      // for its own accept.
      if (it == connect_states_.end() || it->second.delivery != delivery) {
        return;
      }
      ConnectState& record = it->second;
      // The hand-on ends under the same lock that found the queue empty, so SaveIfDeliveringLocked
      // cannot put a package behind a hand-on that has already finished.
      if (record.saved.empty()) {
        record.delivery = 0;
        record.held = false;
        return;
      }
      if (record.state != kSessAccepted) {
        record.delivery = 0;  // they wait for the accept
        return;
      }
      // The swap leaves an empty queue for what arrives during the calls. The batch's bytes leave
      // the total with it, so a close meanwhile subtracts only what is still queued.
      batch.swap(record.saved);
      for (const SavedPackage& p : batch) saved_bytes_ -= p.data.size();
    }
    // Through the hand-over live packages take: a reliable one is offered.
    auto refused = batch.begin();
    // Stops at the first refusal, since going on would deliver later packages before the refused
    // one.
    while (refused != batch.end() &&
           NotifyUserPackageReceived(
               refused->source, refused->mode, peer_id, local_id,
               refused->data.data(),
               static_cast<uint32_t>(refused->data.size()),
               refused->message_type, message_flag, refused->reliable)) {
      ++refused;
    }
    // The delivery number stays set, so new packages keep queueing until the next round finds
    // none.
    if (refused == batch.end()) continue;
    std::lock_guard<std::recursive_mutex> hold(connect_lock_);
    // Looked up again because the record may have been erased while the lock was free.
    auto it = connect_states_.find({local_id, peer_id, message_flag});
    // A session closed meanwhile drops what it saved, as a close does.
    if (it == connect_states_.end() || it->second.delivery != delivery) return;
    ConnectState& record = it->second;
    // The package not taken and all behind it, then what came meanwhile.
    for (auto p = refused; p != batch.end(); ++p) {
      saved_bytes_ += p->data.size();
    }
    // Put back in front to keep the order: with A, B, C in the batch, B refused and D saved
    // meanwhile, the queue becomes B, C, D. The sizes were added above, before the move empties
    // the strings.
    record.saved.insert(record.saved.begin(), std::make_move_iterator(refused),
                        std::make_move_iterator(batch.end()));
    // Ends this claim, so that OfferHeldSaved can make a new one.
    record.delivery = 0;
    // Logged on the first refusal only; later offers that fail again stay quiet.
    if (!record.held) {
      record.held = true;
      VELK_LOGF_INFO(
          "RelayRunMode::DeliverPkgSaved, the consumer did not take a saved "
          "reliable package, %zu wait for it. local_velk_id=%llu, "
          "peer_velk_id=%llu, message_flag=%u",
          record.saved.size(), static_cast<ull>(local_id),
          static_cast<ull>(peer_id), static_cast<unsigned>(message_flag));
    }
    // Set under connect_lock_, where OfferHeldSaved also clears it, so a clear cannot wipe out
    // this mark unseen.
    saved_held_.store(true, std::memory_order_release);
    // The session's next packages look at the record again, and wait.
    connect_epoch_.fetch_add(1, std::memory_order_release);
    return;
  }
}

// Offers held packages to the consumer again. With nothing held it costs one atomic load and no
// lock. Records are claimed under the lock and handed on after it; a further refusal sets the mark
// for a later call, so this one does not loop on it.
void RelayRunMode::OfferHeldSaved() {
  if (!saved_held_.load(std::memory_order_acquire)) return;
  // Keys are copied, not iterators, because records may be erased once the lock is released; the
  // number then shows whether the record is still the claimed one.
  std::vector<std::pair<ConnectKey, uint64_t>> offers;
  {
    std::lock_guard<std::recursive_mutex> hold(connect_lock_);
    // Cleared before the look: a hand-on that ends holding sets it again.
    saved_held_.store(false, std::memory_order_relaxed);
    for (auto& [key, record] : connect_states_) {
      if (!record.held) continue;
      if (record.delivery != 0) {
        // Being handed on now: that hand-on marks it again if it stops.
        continue;
      }
      record.delivery = ++last_delivery_;
      offers.emplace_back(key, record.delivery);
    }
  }
  for (const auto& [key, delivery] : offers) {
    DeliverPkgSaved(std::get<0>(key), std::get<1>(key), std::get<2>(key),
                    delivery);
  }
}

// Counts the queue only: a batch that DeliverPkgSaved is handing on at the moment is not in it.
size_t RelayRunMode::SavedPackageCount(uint64_t local_id, uint64_t peer_id,
                                       uint8_t message_flag) {
  std::lock_guard<std::recursive_mutex> hold(connect_lock_);
  auto it = connect_states_.find({local_id, peer_id, message_flag});
  return it == connect_states_.end() ? 0 : it->second.saved.size();
}

// Goes through the session's row, asking for its statistics but no record, and returns a plain
// copy that later counting does not change.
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
  // Sessions are published again only if a row was really removed, and still under mode_lock_.
  if (run_stats_.erase({local_id, peer_id}) != 0) PublishSessionsLocked();
}

std::string RelayRunMode::GetRunStatQos(uint64_t local_id, uint64_t peer_id) {
  // One copy serves both the log and the report, so their numbers agree even while the counters
  // move on.
  const RelayRunStat stat = GetRunStat(local_id, peer_id);
  // Any mode that does not resolve to dual gives an empty string and no log line.
  if (Resolve(SessionRunMode(local_id, peer_id)) != kRunModeDual) return "";
  VELK_LOGF_INFO(
      "[RelayRunMode]GetRunStatQos, local_velk_id=%llu, peer_velk_id=%llu, "
      "static=\n%s",
      static_cast<ull>(local_id), static_cast<ull>(peer_id),
      stat.ToText().c_str());
  return stat.ToQosText();
}

}  // namespace velk::service
