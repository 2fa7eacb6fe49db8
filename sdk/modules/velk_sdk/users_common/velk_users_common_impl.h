// The invitation service the users component calls: an invitation is the
// inviter's own player data, under a key chosen by the invitation type. Until
// the service joins, it has no implementation and every operation answers
// false or 1.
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
  static VelkUsersCommonImpl& Instance();
  VelkUsersCommonImpl();
  ~VelkUsersCommonImpl();
  VelkUsersCommonImpl(const VelkUsersCommonImpl&) = delete;
  VelkUsersCommonImpl& operator=(const VelkUsersCommonImpl&) = delete;

  // Writes the player-data key of `invite_type` to `key` when the command
  // line, if given, carries every switch the type needs. False for a null
  // `key`.
  bool GetInviteCommandLine(EnumVelkUsersInviteType invite_type,
                            VelkString* key, const VelkString* command_line);
  // Fills `request` to store `key_values` as the player's own data. False
  // for a null `request`.
  bool GenerateSetPlayerDataRequest(const VelkArray<VelkKeyValue>& key_values,
                                    uint64_t velk_id, uint64_t game_id,
                                    SetPlayerDatasRequest* request);
  VelkResult AsyncGetInviteDetail(uint64_t inviter_id, uint64_t game_id,
                                  EnumVelkUsersInviteType invite_type,
                                  const VelkString& user_data);
  VelkResult AsyncCancelInvite(uint64_t velk_id, uint64_t game_id,
                               EnumVelkUsersInviteType invite_type,
                               const VelkString& user_data);
  VelkResult AsyncCancelAllInvites(uint64_t velk_id, uint64_t game_id,
                                   const VelkString& user_data);

  class Pimpl;

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_USERS_COMMON_VELK_USERS_COMMON_IMPL_H_
