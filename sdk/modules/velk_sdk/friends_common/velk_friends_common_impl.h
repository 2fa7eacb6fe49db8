// The friends metadata service the friends component calls: a friend's
// metadata, invite command line and played games, and clearing the player's
// own metadata. Until the service joins, it has no implementation and every
// operation answers 1.
#ifndef VELK_SDK_MODULES_VELK_SDK_FRIENDS_COMMON_VELK_FRIENDS_COMMON_IMPL_H_
#define VELK_SDK_MODULES_VELK_SDK_FRIENDS_COMMON_VELK_FRIENDS_COMMON_IMPL_H_

#include <cstdint>
#include <memory>

#include "sdk/common/velk_array.h"
#include "sdk/common/velk_id.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"

namespace velk {

// Called by the friends component on the game's thread; each operation
// posts its backend call and answers at once.
class VelkFriendsCommonImpl {
 public:
  static VelkFriendsCommonImpl& Instance();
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
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_FRIENDS_COMMON_VELK_FRIENDS_COMMON_IMPL_H_
