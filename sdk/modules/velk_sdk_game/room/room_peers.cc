#include "sdk/modules/velk_sdk_game/room/room_peers.h"

#include <mutex>
#include <vector>

#include "sdk/common/published_snapshot.h"

namespace velk {
namespace {

using SourceList = std::vector<std::weak_ptr<RoomPeerSource>>;

// The list changes when a room object is made; it is read for every packet
// and session request a member sends, so a packet costs no lock and no copy
// of the list.
struct Sources {
  std::mutex change_lock;  // one change at a time
  PublishedSnapshot<SourceList> list;
};

Sources& TheSources() {
  static Sources* sources = new Sources();  // asked until the very end
  return *sources;
}

const SourceList& CurrentSources() { return TheSources().list.Read(); }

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
  std::lock_guard<std::mutex> hold(s.change_lock);
  auto list = std::make_shared<SourceList>();
  for (const auto& weak : s.list.Read()) {
    if (!weak.expired()) list->push_back(weak);
  }
  list->push_back(std::move(source));
  s.list.Publish(std::move(list));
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
