// The pattern of every public object: one shared pointer to its
// implementation, each operation forwarded to the implementation's operation
// of the same name, and a neutral answer when there is no implementation.
//
//   VelkResult VelkPlayer::AsyncGetTicket(const VelkString& user_data) {
//     return ForwardOr(pimpl_, &Pimpl::AsyncGetTicket, user_data);
//   }
//
// Public objects never log and never check arguments on their own.
#ifndef VELK_SDK_COMMON_NEUTRAL_ANSWER_H_
#define VELK_SDK_COMMON_NEUTRAL_ANSWER_H_

#include <memory>
#include <type_traits>
#include <utility>

#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"

namespace velk {

// What an operation answers without an implementation: kFailure for a
// result code, false, 0, null, 1.0 for a float, an empty string, nothing.
template <typename T>
T NeutralAnswer() {
  if constexpr (std::is_void_v<T>) {
    return;
  } else if constexpr (std::is_same_v<T, VelkResult>) {
    return kFailure;
  } else if constexpr (std::is_floating_point_v<T>) {
    return T(1.0);
  } else {
    return T{};
  }
}

template <typename Impl, typename R, typename... Params, typename... Args>
R ForwardOr(const std::shared_ptr<Impl>& impl, R (Impl::*method)(Params...),
            Args&&... args) {
  if (!impl) return NeutralAnswer<R>();
  return ((*impl).*method)(std::forward<Args>(args)...);
}

template <typename Impl, typename R, typename... Params, typename... Args>
R ForwardOr(const std::shared_ptr<Impl>& impl,
            R (Impl::*method)(Params...) const, Args&&... args) {
  if (!impl) return NeutralAnswer<R>();
  return ((*impl).*method)(std::forward<Args>(args)...);
}

}  // namespace velk

#endif  // VELK_SDK_COMMON_NEUTRAL_ANSWER_H_
