#include "sdk/modules/velk_sdk_game/room/room_peers.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <utility>

#include "sdk/common/published_snapshot.h"

namespace velk {
namespace {

using SourceList = std::vector<std::weak_ptr<RoomPeerSource>>;

// Every room's members in one sorted list. A type of its own, so that its
// per-thread copy is not traded against another snapshot's.
struct PeerIds {
  std::vector<uint64_t> sorted;
};

// The lists change when a room object is made, and when a room's members
// change; they are read for every packet and session request a member
// sends, so a packet costs no lock and no copy of them.
struct Sources {
  std::mutex change_lock;  // one change at a time; guards `members`
  PublishedSnapshot<SourceList> list;
  std::map<const RoomPeerSource*, std::vector<uint64_t>> members;
  PublishedSnapshot<PeerIds> peers;
  std::atomic<void (*)()> members_listener{nullptr};
};

// Up to this many peers (a cache line of ids) IsRoomPeer scans them.
constexpr size_t kScannedPeers = 8;

// Inlined: every packet a member sends asks it, through IsRoomPeer.
__attribute__((always_inline)) inline Sources& TheSources() {
  static Sources* sources = new Sources();  // asked until the very end
  return *sources;
}

// The sources are asked outside the list's lock: each takes its own.
template <class Ask>
bool AnySource(Ask ask) {
  for (const auto& weak : TheSources().list.Read()) {
    if (auto source = weak.lock(); source && ask(*source)) return true;
  }
  return false;
}

}  // namespace

void AddRoomPeerSource(std::weak_ptr<RoomPeerSource> source) {
  Sources& s = TheSources();
  std::lock_guard<std::mutex> hold(s.change_lock);
  auto list = std::make_shared<SourceList>();
  for (const auto& weak : s.list.Read()) {
    if (!weak.expired()) list->push_back(weak);
  }
  list->push_back(std::move(source));
  s.list.Publish(std::move(list));
}

void PublishRoomMembers(const RoomPeerSource* source,
                        const std::vector<uint64_t>& members) {
  Sources& s = TheSources();
  {
    std::lock_guard<std::mutex> hold(s.change_lock);
    if (members.empty()) {
      s.members.erase(source);
    } else {
      s.members[source] = members;
    }
    auto peers = std::make_shared<PeerIds>();
    for (const auto& [room, ids] : s.members) {
      peers->sorted.insert(peers->sorted.end(), ids.begin(), ids.end());
    }
    std::sort(peers->sorted.begin(), peers->sorted.end());
    peers->sorted.erase(std::unique(peers->sorted.begin(), peers->sorted.end()),
                        peers->sorted.end());
    s.peers.Publish(std::move(peers));
  }
  if (auto listener = s.members_listener.load()) listener();
}

void SetRoomMembersListener(void (*listener)()) {
  TheSources().members_listener.store(listener);
}

bool IsRoomPeer(uint64_t velk_id) {
  const std::vector<uint64_t>& sorted = TheSources().peers.Read().sorted;
  // A game's rooms mostly name a few players, whom a scan finds in fewer
  // steps than a search, and without its branches that go either way.
  if (sorted.size() <= kScannedPeers) {
    for (uint64_t id : sorted) {
      if (id == velk_id) return true;
    }
    return false;
  }
  return std::binary_search(sorted.begin(), sorted.end(), velk_id);
}

bool IsHeldRoomOwner(uint64_t velk_id) {
  if (velk_id == 0) return false;
  return AnySource(
      [velk_id](RoomPeerSource& source) { return source.IsOwnedBy(velk_id); });
}

}  // namespace velk
