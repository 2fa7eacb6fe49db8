// The mail addresses the platform gives its players: "r" + velk id + ".g" +
// game id + "@" + the mail domain (VELK_FRIENDS_MAIL_DOMAIN).
#ifndef VELK_SDK_COMMON_PLAYER_MAIL_H_
#define VELK_SDK_COMMON_PLAYER_MAIL_H_

#include <cstdint>
#include <string>

namespace velk {

// The setting, or the built-in domain when it is unset or empty.
std::string PlayerMailDomainSetting();

std::string PlayerMailAddress(uint64_t velk_id, uint64_t game_id,
                              const std::string& domain);

}  // namespace velk

#endif  // VELK_SDK_COMMON_PLAYER_MAIL_H_
