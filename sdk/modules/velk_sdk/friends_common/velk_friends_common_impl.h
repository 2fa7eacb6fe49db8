// The friends metadata service the friends component calls: a friend's
// metadata, invite command line and played games, and clearing the player's
// own metadata, all kept by the backend's personal game-data service. An
// object made without its implementation answers 1 to every operation.
#ifndef VELK_SDK_MODULES_VELK_SDK_FRIENDS_COMMON_VELK_FRIENDS_COMMON_IMPL_H_
#define VELK_SDK_MODULES_VELK_SDK_FRIENDS_COMMON_VELK_FRIENDS_COMMON_IMPL_H_

#include <cstdint>
#include <memory>
#include <string>

#include "sdk/common/velk_array.h"
#include "sdk/common/velk_id.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"
#include "sdk/public/velk_friends_types.h"

namespace velk {

// Which event a key list asks for.
enum class FriendMetadataType : uint32_t {
  kInvalid = 0,            // an empty list: no event
  kMetadata = 1,           // 12003
  kInviteCommandLine = 2,  // 12005: only "velk_friend_commandline"
  kPlayedGames = 3,        // 12011: only "velk_meta_data_play_game"
};

inline constexpr char kFriendCommandLineKey[] = "velk_friend_commandline";
inline constexpr char kPlayedGameKey[] = "velk_meta_data_play_game";

FriendMetadataType GetFriendMetadataType(const VelkArray<VelkString>& keys);

// Appends the one record a played-game value describes, or nothing when the
// text is empty, not JSON, not an object or lacks "game_id" or "velk_id".
void ParseQueryFriendPlayedGamesResult(
    const std::string& text, VelkArray<VelkFriendPlayedGameInfo>* list);

// Called by the friends component on the game's thread; each operation
// posts its backend call and answers at once.
class VelkFriendsCommonImpl {
 public:
  // Made with its implementation on first use.
  static VelkFriendsCommonImpl& Instance();
  // Without an implementation.
  VelkFriendsCommonImpl();
  ~VelkFriendsCommonImpl();
  VelkFriendsCommonImpl(const VelkFriendsCommonImpl&) = delete;
  VelkFriendsCommonImpl& operator=(const VelkFriendsCommonImpl&) = delete;

  // Each takes the game id and the player's own id first. The played games
  // are the friend's metadata under the one key the library keeps for them.
  VelkResult AsyncGetFriendMetadata(uint64_t game_id, const VelkID& velk_id,
                                    const VelkID& friend_velk_id,
                                    const VelkArray<VelkString>& keys,
                                    const VelkString& user_data);
  VelkResult AsyncClearAllMyMetadata(uint64_t game_id, const VelkID& velk_id,
                                     const VelkString& user_data);
  VelkResult AsyncGetInviteCommandLine(uint64_t game_id, const VelkID& velk_id,
                                       const VelkID& friend_velk_id,
                                       const VelkString& user_data);

  class Pimpl;

 private:
  explicit VelkFriendsCommonImpl(std::shared_ptr<Pimpl> pimpl);

  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_FRIENDS_COMMON_VELK_FRIENDS_COMMON_IMPL_H_
