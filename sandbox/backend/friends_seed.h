// The friends seed file of the sandbox backend, so a demo's player has
// friends without a test to seed them:
//
//   {"accounts": [{"xkq_id": 900, "velk_id": 5}],
//    "friend_lists": [{"xkq_id": 900,
//                      "friends": [{"velk_id": 7, "online_state": 1,
//                                   "game_playing_state": 0}]}],
//    "profiles": [{"velk_id": 7, "nick_name": "Ann", "avatar_url": "...",
//                  "velk_level": 3, "state": 0}],
//    "coplay": [{"velk_id": 5, "friends": [7],
//                "times": [{"velk_id": 7, "play_time": 60}],
//                "games": [{"velk_id": 7, "game_ids": [2100]}]}]}
//
// Every member is optional; ids are unsigned integers.
#ifndef VELK_SANDBOX_BACKEND_FRIENDS_SEED_H_
#define VELK_SANDBOX_BACKEND_FRIENDS_SEED_H_

#include <json/json.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sandbox/backend/sandbox_backend.h"

namespace velk::sandbox {

struct FriendsSeed {
  std::vector<std::pair<uint64_t, uint64_t>> accounts;  // xkq id, velk id
  std::vector<std::pair<uint64_t, std::vector<SeededFriend>>> friend_lists;
  std::vector<SeededProfile> profiles;
  std::vector<std::pair<uint64_t, SeededCoPlay>> coplay;
};

// Parses a seed file's text as JSON; false with "not JSON: " and the parser's
// reason in `*error` (the parser's exceptions are caught).
bool ParseSeedJson(const std::string& text, Json::Value* root,
                   std::string* error);

// False with the reason (naming the member) in `*error` for a text that is
// not such a document; `*seed` is then unspecified.
bool ParseFriendsSeed(const std::string& text, FriendsSeed* seed,
                      std::string* error);

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_BACKEND_FRIENDS_SEED_H_
