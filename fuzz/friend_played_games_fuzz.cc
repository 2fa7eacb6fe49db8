// A friend's played-game value, as the personal game-data service hands it
// back: any text the friend's game stored.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/modules/velk_sdk/friends_common/velk_friends_common_impl.h"

namespace {

volatile uint64_t sink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  velk::VelkArray<velk::VelkFriendPlayedGameInfo> list;
  velk::ParseQueryFriendPlayedGamesResult(text, &list);
  for (uint32_t i = 0; i < list.size(); ++i) {
    const velk::VelkFriendPlayedGameInfo& info = list.Item(i);
    sink = sink + info.game_id.id + info.friend_id.id;
    for (uint32_t r = 0; r < info.room_id_list.size(); ++r) {
      sink = sink + info.room_id_list.Item(r);
    }
    for (uint32_t g = 0; g < info.game_server_id_list.size(); ++g) {
      sink = sink + info.game_server_id_list.Item(g);
    }
  }
  return 0;
}
