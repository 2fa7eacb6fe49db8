// The 32-bit enumerations that records and arrays carry by type. Their values
// belong to the modules that fill them; the binding passes them through.
#ifndef VELK_SDK_PUBLIC_VELK_ENUMS_H_
#define VELK_SDK_PUBLIC_VELK_ENUMS_H_

#include <cstdint>

namespace velk {

enum EnumVelkSpaceWorkType : int32_t {};
enum EnumVelkWorkFileClass : int32_t {};
enum EnumVelkSpaceWorkVoteValue : int32_t {};
enum EnumVelkModifyFavoritesSpaceWorkType : int32_t {};
enum EnumVelkUsersInviteType : int32_t {};
enum EnumVelkUsersLimits : int32_t {};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_ENUMS_H_
