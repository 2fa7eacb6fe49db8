// "UserSpaceServer": how one method answers.
// What tests seed and switch; the handlers live in user_space_service.cc.
#ifndef VELK_SANDBOX_BACKEND_SERVICES_USER_SPACE_SERVICE_H_
#define VELK_SANDBOX_BACKEND_SERVICES_USER_SPACE_SERVICE_H_

#include <cstdint>

namespace velk::sandbox {

// How one "UserSpaceServer" method answers: as the state says, with only a
// non-zero `retcode`, or with a reply that lacks `retcode`. `after` calls
// are answered normally first, then `count` calls so (-1: all later ones).
enum class UserSpaceReply { kNormal, kRetcode, kNoRetcode };

struct UserSpaceAnswer {
  UserSpaceReply reply = UserSpaceReply::kNormal;
  int32_t retcode = 0;
  int after = 0;
  int count = -1;
};

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_BACKEND_SERVICES_USER_SPACE_SERVICE_H_
