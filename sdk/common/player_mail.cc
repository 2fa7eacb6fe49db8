/*
 * Builds player mail addresses from two ids and a domain, which an environment variable can
 * override: ids 12 and 3 give "r12.g3@" followed by the domain.
 */
#include "sdk/common/player_mail.h"

#include "platform/environment.h"

namespace velk {
namespace {

constexpr char kDefaultMailDomain[] = "mail.lumora.velk";

}  // namespace

std::string PlayerMailDomainSetting() {
  return platform::EnvironmentOr("VELK_FRIENDS_MAIL_DOMAIN",
                                 kDefaultMailDomain);
}

std::string PlayerMailAddress(uint64_t velk_id, uint64_t game_id,
                              const std::string& domain) {
  return "r" + std::to_string(velk_id) + ".g" + std::to_string(game_id) + "@" +
         domain;
}

}  // namespace velk
