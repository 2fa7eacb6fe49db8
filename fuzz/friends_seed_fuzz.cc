// The sandbox backend's friends seed file, as the demo hands it over.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sandbox/backend/friends_seed.h"

namespace {
// Parses the input as a seed, then walks the profiles, friend lists and coplay games it produced,
// or reads the error text if it was refused.
size_t g_touched = 0;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velk::sandbox::FriendsSeed seed;
  std::string error;
  size_t& touched = g_touched;
  if (velk::sandbox::ParseFriendsSeed(
          std::string(reinterpret_cast<const char*>(data), size), &seed,
          &error)) {
    for (const auto& profile : seed.profiles) {
      touched += profile.nick_name.size() + profile.avatar_url.size();
    }
    for (const auto& [id, friends] : seed.friend_lists)
      touched += friends.size();
    // Coplay is nested: each entry holds a map from a friend's id to the games counted here.
    for (const auto& [id, coplay] : seed.coplay) {
      for (const auto& [friend_id, games] : coplay.games)
        touched += games.size();
    }
  } else {
    touched += error.size();
  }
  return 0;
}
