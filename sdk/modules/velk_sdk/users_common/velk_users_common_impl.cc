// The invitation service's object: see velk_users_common_impl.h. Every
// operation answers false or 1 until the service's forwarding replaces it.
#include "sdk/modules/velk_sdk/users_common/velk_users_common_impl.h"

namespace velk {

VelkUsersCommonImpl& VelkUsersCommonImpl::Instance() {
  static VelkUsersCommonImpl service;
  return service;
}

VelkUsersCommonImpl::VelkUsersCommonImpl() = default;
VelkUsersCommonImpl::~VelkUsersCommonImpl() = default;

bool VelkUsersCommonImpl::GetInviteCommandLine(
    EnumVelkUsersInviteType /*invite_type*/, VelkString* /*key*/,
    const VelkString* /*command_line*/) {
  return false;
}

bool VelkUsersCommonImpl::GenerateSetPlayerDataRequest(
    const VelkArray<VelkKeyValue>& /*key_values*/, uint64_t /*velk_id*/,
    uint64_t /*game_id*/, SetPlayerDatasRequest* /*request*/) {
  return false;
}

VelkResult VelkUsersCommonImpl::AsyncGetInviteDetail(
    uint64_t /*inviter_id*/, uint64_t /*game_id*/,
    EnumVelkUsersInviteType /*invite_type*/, const VelkString& /*user_data*/) {
  return kFailure;
}

VelkResult VelkUsersCommonImpl::AsyncCancelInvite(
    uint64_t /*velk_id*/, uint64_t /*game_id*/,
    EnumVelkUsersInviteType /*invite_type*/, const VelkString& /*user_data*/) {
  return kFailure;
}

VelkResult VelkUsersCommonImpl::AsyncCancelAllInvites(
    uint64_t /*velk_id*/, uint64_t /*game_id*/,
    const VelkString& /*user_data*/) {
  return kFailure;
}

}  // namespace velk
