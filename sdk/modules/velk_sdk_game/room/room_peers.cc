#include "sdk/modules/velk_sdk_game/room/room_peers.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace velk {
namespace {

using SourceList = std::vector<std::weak_ptr<RoomPeerSource>>;

// The list changes when a room object is made; it is read for every packet
// and session request a member sends. So each change publishes a new list
// and a count, and a reading thread keeps the list it took until the count
// moves: a packet costs no lock and no copy of the list.
struct Sources {
  std::mutex lock;  // guards `list`
  std::shared_ptr<const SourceList> list = std::make_shared<SourceList>();
  std::atomic<uint64_t> generation{1};
};

Sources& TheSources() {
  static Sources* sources = new Sources();  // asked until the very end
  return *sources;
}

struct ThreadSources {
  uint64_t generation = 0;
  std::shared_ptr<const SourceList> list;
};

const SourceList& CurrentSources() {
  thread_local ThreadSources mine;
  Sources& s = TheSources();
  const uint64_t generation = s.generation.load(std::memory_order_acquire);
  if (mine.generation != generation) {
    std::lock_guard<std::mutex> hold(s.lock);
    mine.list = s.list;
    mine.generation = s.generation.load(std::memory_order_relaxed);
  }
  return *mine.list;
}

// The sources are asked outside the list's lock: each takes its own.
template <class Ask>
bool AnySource(Ask ask) {
  for (const auto& weak : CurrentSources()) {
    if (auto source = weak.lock(); source && ask(*source)) return true;
  }
  return false;
}

}  // namespace

void AddRoomPeerSource(std::weak_ptr<RoomPeerSource> source) {
  Sources& s = TheSources();
  std::lock_guard<std::mutex> hold(s.lock);
  auto list = std::make_shared<SourceList>();
  for (const auto& weak : *s.list) {
    if (!weak.expired()) list->push_back(weak);
  }
  list->push_back(std::move(source));
  s.list = std::move(list);
  s.generation.fetch_add(1, std::memory_order_release);
}

bool IsRoomPeer(uint64_t velk_id) {
  return AnySource(
      [velk_id](RoomPeerSource& source) { return source.HasMember(velk_id); });
}

bool IsHeldRoomOwner(uint64_t velk_id) {
  if (velk_id == 0) return false;
  return AnySource(
      [velk_id](RoomPeerSource& source) { return source.IsOwnedBy(velk_id); });
}

}  // namespace velk
