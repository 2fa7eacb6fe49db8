// The friend list, profiles and co-play seeds, and how their answers bend.
// What tests seed and switch; the handlers live in friends_service.cc.
#ifndef VELK_SANDBOX_BACKEND_SERVICES_FRIENDS_SERVICE_H_
#define VELK_SANDBOX_BACKEND_SERVICES_FRIENDS_SERVICE_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velk::sandbox {

// One friend of a player's list in "UserProfileServer.QueryUserFriendList".
struct SeededFriend {
  uint64_t velk_id = 0;
  uint32_t online_state = 0;
  uint32_t game_playing_state = 0;
};

// One profile of "UserProfileServer.GetBatchUserProfile"; a `state` other
// than 0 is a failed entry.
struct SeededProfile {
  uint64_t velk_id = 0;
  uint32_t state = 0;
  std::string nick_name;
  std::string avatar_url;
  uint32_t velk_level = 0;
};

// What "FriendsServer" answers for one player.
struct SeededCoPlay {
  std::vector<uint64_t> friends;                     // GetCoPlayFriend
  std::vector<std::pair<uint64_t, uint32_t>> times;  // id, play time
  std::vector<std::pair<uint64_t, std::vector<uint64_t>>> games;  // id, games
};

// How the friend-list, profile and co-play answers bend (nothing at start).
struct FriendsSwitches {
  uint32_t page_size = 50;
  // The friend-list page of this index (0 the first) answers a reply without
  // `result`; -1 none.
  int fail_page = -1;
  // Every page but the last names the second page's start as the next one.
  bool repeat_next_start = false;
  int32_t friend_list_result = 0;
  uint32_t profile_result = 0;
  // The profile reply adds one for velk id 999999, whom nobody asked for.
  bool unasked_profile = false;
  // The profile reply lists the profiles last asked first.
  bool reverse_profiles = false;
  uint32_t coplay_result = 0;  // of every "FriendsServer" call
  // "VelkIDServer.GetBatchXkqid" leaves `velk_id` out of its elements.
  bool batch_xkqid_without_velk_id = false;
  // The result of "FriendsServer.PushMessageToBatchUser" (7 refuses it; a
  // failing call is a method failure). Only 0 keeps the messages.
  uint32_t push_result = 0;
};

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_BACKEND_SERVICES_FRIENDS_SERVICE_H_
