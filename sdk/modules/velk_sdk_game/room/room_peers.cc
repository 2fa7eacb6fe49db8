#include "sdk/modules/velk_sdk_game/room/room_peers.h"

#include <mutex>
#include <vector>

namespace velk {
namespace {

struct Sources {
  std::mutex lock;
  std::vector<std::weak_ptr<RoomPeerSource>> list;
};

Sources& TheSources() {
  static Sources* sources = new Sources();  // asked until the very end
  return *sources;
}

std::vector<std::shared_ptr<RoomPeerSource>> LiveSources() {
  Sources& s = TheSources();
  std::lock_guard<std::mutex> hold(s.lock);
  std::vector<std::shared_ptr<RoomPeerSource>> live;
  for (const auto& weak : s.list) {
    if (auto source = weak.lock()) live.push_back(std::move(source));
  }
  return live;
}

}  // namespace

void AddRoomPeerSource(std::weak_ptr<RoomPeerSource> source) {
  Sources& s = TheSources();
  std::lock_guard<std::mutex> hold(s.lock);
  std::erase_if(s.list, [](const auto& weak) { return weak.expired(); });
  s.list.push_back(std::move(source));
}

bool IsRoomPeer(uint64_t velk_id) {
  // The sources are asked outside the list's lock: each takes its own.
  for (const auto& source : LiveSources()) {
    if (source->HasMember(velk_id)) return true;
  }
  return false;
}

bool IsHeldRoomOwner(uint64_t velk_id) {
  if (velk_id == 0) return false;
  for (const auto& source : LiveSources()) {
    if (source->IsOwnedBy(velk_id)) return true;
  }
  return false;
}

}  // namespace velk
