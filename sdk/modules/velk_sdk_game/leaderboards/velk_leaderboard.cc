/*
 * Gives a game its handle on one leaderboard: calls on the board pass through to a shared
 * implementation, whose answer goes straight back. ForwardOr covers a null implementation with a
 * neutral value, while the entry count and the making of entries treat null themselves, as they
 * need another answer. The shared pointer is the handle's one piece of state, so an implementation
 * that someone else also holds lives on after the handle is released.
 */
#include "sdk/modules/velk_sdk_game/leaderboards/velk_leaderboard.h"

#include <string>
#include <utility>

#include "sdk/common/neutral_answer.h"
#include "sdk/modules/velk_sdk_game/leaderboards/velk_leaderboard_entries.h"
#include "sdk/modules/velk_sdk_game/leaderboards/velk_leaderboard_impl.h"

namespace velk {

// A null name becomes an empty one here, because building a std::string from a null pointer is
// undefined behaviour.
VelkLeaderboard::VelkLeaderboard(const char* leaderboard_name)
    : impl_(std::make_shared<Impl>(
          leaderboard_name == nullptr ? std::string() : leaderboard_name,
          LeaderboardOutside::Library())) {}

VelkLeaderboard::VelkLeaderboard(std::shared_ptr<Impl> impl)
    : impl_(std::move(impl)) {}

VelkLeaderboard::~VelkLeaderboard() = default;

uint64_t VelkLeaderboard::GetComponentVersion() { return 0; }

// The object deletes itself, so it must have been made with `new` and must not be touched after
// this call. Only this handle's share of the implementation goes with it.
int32_t VelkLeaderboard::Release() {
  delete this;
  return 0;
}

VelkString VelkLeaderboard::GetLeaderboardName() {
  return ForwardOr(impl_, &Impl::GetLeaderboardName);
}

int32_t VelkLeaderboard::GetTotalEntriesCount() {
  // Not 0: a game tells an unprepared board from an empty one by it.
  return impl_ ? impl_->GetTotalEntriesCount() : -1;
}

VelkResult VelkLeaderboard::AsyncGetLeaderboard(const VelkString& user_data) {
  return ForwardOr(impl_, &Impl::AsyncGetLeaderboard, user_data);
}

VelkResult VelkLeaderboard::GetLeaderboardParameters(
    LeaderboardParameters* param) {
  return ForwardOr(impl_, &Impl::GetLeaderboardParameters, param);
}

IVelkLeaderboardEntries* VelkLeaderboard::CreateLeaderboardEntries() {
  // Made also without an implementation: the game always gets an object it
  // can release.
  if (!impl_) return new VelkLeaderboardEntries(nullptr);
  return impl_->CreateLeaderboardEntries();
}

VelkResult VelkLeaderboard::AsyncUploadLeaderboard(
    const UploadLeaderboardParam& update_param, const VelkString& user_data) {
  return ForwardOr(impl_, &Impl::AsyncUploadLeaderboard, update_param,
                   user_data);
}

VelkResult VelkLeaderboard::GetLeaderboardSortType(
    EnumVelkLeaderboardSortType* sort_type) {
  // The missing implementation is answered before the output is checked.
  return ForwardOr(impl_, &Impl::GetLeaderboardSortType, sort_type);
}

VelkResult VelkLeaderboard::GetLeaderboardDisplayType(
    EnumVelkLeaderboardDisplayType* display_type) {
  return ForwardOr(impl_, &Impl::GetLeaderboardDisplayType, display_type);
}

VelkResult VelkLeaderboard::AsyncAttachSpaceWork(SpaceWorkID spacework_id,
                                                 const VelkString& user_data) {
  return ForwardOr(impl_, &Impl::AsyncAttachSpaceWork, spacework_id, user_data);
}

// DoCreateLeaderboard does not come this way: it holds the implementation itself and hands it the
// description directly, since the game may have released this handle by then.
VelkResult VelkLeaderboard::SetLeaderboardMeta(const LeaderboardMeta& meta) {
  return ForwardOr(impl_, &Impl::SetLeaderboardMeta, meta);
}

}  // namespace velk
