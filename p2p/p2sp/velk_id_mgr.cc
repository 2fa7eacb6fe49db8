/*
 * Moves each id between two tables: `transition_` holds changes awaiting the server, `activated_`
 * the confirmed ids. AddVelkId and DeleteVelkId start a change, OnUpdate sends and repeats the
 * requests, and SetActivated or SetDeactivated ends it on the server's answer. Init has to come
 * first, because without a link OnUpdate does nothing and added ids merely wait.
 */
#include "p2p/p2sp/velk_id_mgr.h"

#include <algorithm>
#include <set>
#include <utility>

#include "p2p/p2sp/nat_relay_server_mgr_interface.h"
#include "sdk/common/velk_log.h"

namespace velk::service {

namespace {

// uint64_t is unsigned long on some platforms, while %llu requires unsigned long long.
unsigned long long U64(uint64_t value) {
  return static_cast<unsigned long long>(value);
}

}  // namespace

// An empty function would throw when called, so the default takes its place and timing_() can be
// called unchecked.
VelkIdMgr::VelkIdMgr(std::function<VelkIdTiming()> timing)
    : timing_(timing ? std::move(timing) : [] { return VelkIdTiming(); }) {}

void VelkIdMgr::Init(INatRelayServerMgr* link, uint64_t local_id) {
  link_ = link;
  local_id_ = local_id;
  // Comes after both assignments: AddVelkId runs OnUpdate, which recognises the local id by
  // local_id_ and would otherwise request it.
  AddVelkId(local_id);
}

void VelkIdMgr::AddVelkId(uint64_t id) {
  if (activated_.count(id) != 0) {
    VELK_LOGF_ERROR("VelkIdMgr::AddVelkId, repeat activate velk_id[%llu]",
                    U64(id));
    return;
  }
  if (transition_.count(id) != 0) {
    VELK_LOGF_ERROR("VelkIdMgr::AddVelkId, repeat transition velk_id[%llu]",
                    U64(id));
    return;
  }
  transition_[id] = VelkIdEntry{kActivating, 0, 0, id};
  VELK_LOGF_ERROR("VelkIdMgr::AddVelkId, velk_id =%llu", U64(id));
  // The forced pass covers pending removals too and costs every id it requests an attempt: adding
  // 7, then 8 leaves 7 with two attempts and 8 with one.
  OnUpdate(0, true);
}

void VelkIdMgr::DeleteVelkId(uint64_t id) {
  int32_t previous = 0;
  if (auto it = activated_.find(id); it != activated_.end()) {
    previous = it->second.state;
    activated_.erase(it);
    // Not forced: the removal leaves at its first due time.
    transition_[id] = VelkIdEntry{kDeactivating, 0, 0, id};
  } else if (auto t = transition_.find(id); t != transition_.end()) {
    previous = t->second.state;
    transition_.erase(t);
  }
  VELK_LOGF_ERROR("VelkIdMgr::DeleteVelkId, velk_id =%llu, state=%d", U64(id),
                  previous);
}

// Either pending state is accepted, so an append confirmation arriving during a removal makes the
// id activated again and ends the removal's retries.
bool VelkIdMgr::SetActivated(uint64_t id) {
  auto it = transition_.find(id);
  if (it == transition_.end()) return false;
  // A copy, because the erase below invalidates the iterator.
  VelkIdEntry entry = it->second;
  const int32_t previous = entry.state;
  transition_.erase(it);
  entry.state = kActivated;
  activated_[id] = entry;
  VELK_LOGF_ERROR("VelkIdMgr::SetActivated, velk_id =%llu, pre_state=%d",
                  U64(id), previous);
  // Reported last, when both tables already show the new state to a callback that asks.
  if (id != local_id_ && link_ != nullptr) link_->NotifyVelkIdActivated(id, 0);
  return true;
}

bool VelkIdMgr::SetDeactivated(uint64_t id) {
  auto it = transition_.find(id);
  if (it == transition_.end()) return false;
  const int32_t previous = it->second.state;
  transition_.erase(it);
  VELK_LOGF_ERROR("VelkIdMgr::SetDeactivated, velk_id =%llu, pre_state=%d",
                  U64(id), previous);
  if (id != local_id_ && link_ != nullptr) {
    link_->NotifyVelkIdDeactivated(id, 0);
  }
  return true;
}

void VelkIdMgr::OnUpdate(uint64_t elapsed_ms, bool force) {
  if (link_ == nullptr) return;
  // Read once, so all ids in this pass are judged by the same interval and count.
  const VelkIdTiming timing = timing_();
  std::set<uint64_t> append;
  std::set<uint64_t> remove;
  // Outcomes are reported after the walk: a callback may call back in.
  std::vector<std::pair<VelkIdEntry, bool>> given_up;
  for (auto it = transition_.begin(); it != transition_.end();) {
    VelkIdEntry& entry = it->second;
    if (entry.id == local_id_ ||
        (entry.state != kActivating && entry.state != kDeactivating)) {
      ++it;
      continue;
    }
    entry.elapsed += elapsed_ms;
    if (!force && entry.elapsed < timing.interval_ms) {
      ++it;
      continue;
    }
    // Checked before sending, so the last request still gets a full interval for its answer. With
    // 50 ms and 10 attempts, an id requested at 0 is asked for again at 50 to 450 and given up at
    // 500.
    if (entry.attempts >= timing.count) {
      given_up.emplace_back(entry, entry.state == kActivating);
      it = transition_.erase(it);
      continue;
    }
    ++entry.attempts;
    entry.elapsed = 0;
    (entry.state == kActivating ? append : remove).insert(entry.id);
    ++it;
  }
  if (!append.empty()) link_->MakeAppendUsersReq(append);
  if (!remove.empty()) link_->MakeRemoveUsersReq(remove);
  // The report names the state the id falls back to, with result 1 marking the failure.
  for (const auto& [entry, activating] : given_up) {
    if (activating) {
      link_->NotifyVelkIdDeactivated(entry.id, 1);
    } else {
      link_->NotifyVelkIdActivated(entry.id, 1);
    }
  }
}

uint64_t VelkIdMgr::MsUntilDue() const {
  if (link_ == nullptr) return UINT64_MAX;
  const uint64_t interval = timing_().interval_ms;
  uint64_t due = UINT64_MAX;
  for (const auto& [id, entry] : transition_) {
    // Must skip the same entries as OnUpdate, or the worker would wake for an id that the pass
    // ignores.
    if (entry.id == local_id_ ||
        (entry.state != kActivating && entry.state != kDeactivating)) {
      continue;
    }
    // 30 ms elapsed of 50 leaves 20. The comparison keeps the unsigned subtraction from wrapping
    // when the interval has since been shortened.
    due = std::min(
        due, entry.elapsed < interval ? interval - entry.elapsed : uint64_t{0});
  }
  return due;
}

bool VelkIdMgr::IsActivated(uint64_t id, bool* pending) const {
  if (activated_.count(id) != 0) return true;
  // Left untouched for an activated id, so callers should read it only after a false return.
  if (pending != nullptr) *pending = transition_.count(id) != 0;
  return false;
}

}  // namespace velk::service
