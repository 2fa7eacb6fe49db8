// Signs in, waits for the friend list and prints it: the player service
// (velk_player.h) and the friends service (velk_friends.h).
#include <cstdio>

#include "example_loop.h"
#include "sdk/public/velk_friends.h"
#include "sdk/public/velk_player.h"

namespace {

// Event 12010: the cached friend list was replaced.
class FriendsWatch : public velk::IVelkEvent {
 public:
  void OnVelkEvent(int32_t, velk::EventBase*) override {
    ++example::HandledEvents();
    changed = true;
  }
  bool changed = false;
};

}  // namespace

int main(int argc, char** argv) {
  example::ExitWatch watch;
  if (!example::Start(2100, argc, argv, &watch)) return 1;
  velk::IVelkPlayer* player = VelkFactory()->VelkPlayer();
  velk::VelkString name;
  player->GetPlayerName(&name);
  std::printf("getting_started: signed in as %s (%llu)\n", name.c_str(),
              static_cast<unsigned long long>(player->GetVelkID().id));

  FriendsWatch friends_watch;
  VelkRegisterEvent(velk::kVelkEventFriendsFriendsListChanged, &friends_watch);
  velk::IVelkFriends* friends = VelkFactory()->VelkFriends();
  // The list is also refreshed at start-up; an update asked too soon answers
  // kErrorFriendsUpdateTooFrequent and the start-up one's event still comes.
  friends->AsyncUpdateFriendsData("getting_started");
  example::RunFrames(&watch, [&] { return friends_watch.changed; });

  velk::VelkArray<velk::VelkFriendInfo> list;
  if (friends->GetFriendsList(&list) == velk::kSuccess) {
    for (uint32_t i = 0; i < list.size(); ++i) {
      std::printf(
          "friend %llu online state %d\n",
          static_cast<unsigned long long>(list.Item(i).friend_velk_id.id),
          list.Item(i).online_state.friend_online_state);
    }
  }
  example::RunFrames(&watch, [] { return false; });
  VelkUnregisterEvent(velk::kVelkEventFriendsFriendsListChanged,
                      &friends_watch);
  example::Stop(&watch);
  std::printf("getting_started: exited\n");
  return 0;
}
