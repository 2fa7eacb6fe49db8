// The invitation service the users component calls: an invitation is the
// inviter's own player data, under a key chosen by the invitation type. An
// object made without its implementation answers false or 1 to every
// operation.
#ifndef VELK_SDK_MODULES_VELK_SDK_USERS_COMMON_VELK_USERS_COMMON_IMPL_H_
#define VELK_SDK_MODULES_VELK_SDK_USERS_COMMON_VELK_USERS_COMMON_IMPL_H_

#include <cstdint>
#include <memory>

#include "sdk/common/velk_array.h"
#include "sdk/common/velk_key_value.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"
#include "sdk/public/velk_enums.h"

namespace velk {

class SetPlayerDatasRequest;

// Called by the users component on the game's thread; the Async operations
// post their backend call and answer at once.
class VelkUsersCommonImpl {
 public:
  // Made with its implementation on first use.
  static VelkUsersCommonImpl& Instance();
  // Without an implementation.
  VelkUsersCommonImpl();
  ~VelkUsersCommonImpl();
  VelkUsersCommonImpl(const VelkUsersCommonImpl&) = delete;
  VelkUsersCommonImpl& operator=(const VelkUsersCommonImpl&) = delete;

  // Writes the player-data key of `invite_type` to `key` when the command
  // line, if given, carries every switch the type needs. False for a null
  // `key`.
  bool GetInviteCommandLine(EnumVelkUsersInviteType invite_type,
                            VelkString* key, const VelkString* command_line);
  // Fills `request` to store `key_values` as the player's own data, under a
  // fresh session GUID. False for a null `request`.
  bool GenerateSetPlayerDataRequest(const VelkArray<VelkKeyValue>& key_values,
                                    uint64_t velk_id, uint64_t game_id,
                                    SetPlayerDatasRequest* request);
  // The command line `inviter_id` stored (event 13506). The player's own id
  // reads the player's own invitation.
  VelkResult AsyncGetInviteDetail(uint64_t inviter_id, uint64_t game_id,
                                  EnumVelkUsersInviteType invite_type,
                                  const VelkString& user_data);
  // Stores the empty text under the type's key, or every type's (event
  // 13507, `invite_type` 0 for all).
  VelkResult AsyncCancelInvite(uint64_t velk_id, uint64_t game_id,
                               EnumVelkUsersInviteType invite_type,
                               const VelkString& user_data);
  VelkResult AsyncCancelAllInvites(uint64_t velk_id, uint64_t game_id,
                                   const VelkString& user_data);

  class Pimpl;

 private:
  explicit VelkUsersCommonImpl(std::shared_ptr<Pimpl> pimpl);

  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_USERS_COMMON_VELK_USERS_COMMON_IMPL_H_
