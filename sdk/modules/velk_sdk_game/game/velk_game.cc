/*
 * Passes the calls of the public game object on to its Pimpl through ForwardOr, which gets the
 * shared pointer, the member to call and the arguments. The object holds no game state of its own,
 * so behaviour is changed in the Pimpl. The game comes in through the IVelkGame overrides, the
 * heartbeat through the counter operations, and the window hooks through HandleWindowMessage on
 * the singleton.
 */
#include "sdk/modules/velk_sdk_game/game/velk_game.h"

#include "sdk/common/neutral_answer.h"
#include "sdk/modules/velk_sdk_game/game/velk_game_pimpl.h"

namespace velk {

// The local static is initialised once even if two threads make the first call together. Building
// the Pimpl also sets the activation and mouse clocks, so both counts begin at this first call
// until a message resets them.
VelkGame& VelkGame::Instance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static VelkGame* const game =
      new VelkGame(std::make_shared<Pimpl>(Pimpl::LibraryOutside()));
  return *game;
}

// The Pimpl must be owned by a shared_ptr, because its subscribe query calls shared_from_this to
// stay alive inside a pool task.
VelkGame::VelkGame(std::shared_ptr<Pimpl> pimpl) : pimpl_(std::move(pimpl)) {}
VelkGame::~VelkGame() = default;

VelkGameID VelkGame::GetGameID() {
  return ForwardOr(pimpl_, &Pimpl::GetGameID);
}
VelkResult VelkGame::ReportGameContentDamaged(uint32_t flag) {
  return ForwardOr(pimpl_, &Pimpl::ReportGameContentDamaged, flag);
}
VelkResult VelkGame::GetGameInstallPath(VelkString* app_path) {
  return ForwardOr(pimpl_, &Pimpl::GetGameInstallPath, app_path);
}
VelkResult VelkGame::AsyncQuerySubscribeWishPlayState(
    const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncQuerySubscribeWishPlayState, user_data);
}
VelkResult VelkGame::GetPlayerSelectedLanguageCode(VelkString* code) {
  return ForwardOr(pimpl_, &Pimpl::GetPlayerSelectedLanguageCode, code);
}
VelkResult VelkGame::GetGameSupportedLanguageCodes(
    VelkArray<VelkString>* codes) {
  return ForwardOr(pimpl_, &Pimpl::GetGameSupportedLanguageCodes, codes);
}
VelkResult VelkGame::SetGameState(EnumVelkGamePlayingState state) {
  return ForwardOr(pimpl_, &Pimpl::SetGameState, state);
}
VelkResult VelkGame::GetGameState(EnumVelkGamePlayingState* state) {
  return ForwardOr(pimpl_, &Pimpl::GetGameState, state);
}
VelkResult VelkGame::RegisterGameDefineGamePlayingState(
    const VelkArray<VelkGameDefineGamePlayingState>& states) {
  return ForwardOr(pimpl_, &Pimpl::RegisterGameDefineGamePlayingState, states);
}
VelkResult VelkGame::SetGameDefineGamePlayingState(uint32_t state) {
  return ForwardOr(pimpl_, &Pimpl::SetGameDefineGamePlayingState, state);
}
VelkResult VelkGame::GetGameDefineGamePlayingState(uint32_t* state) {
  return ForwardOr(pimpl_, &Pimpl::GetGameDefineGamePlayingState, state);
}
VelkResult VelkGame::GetBranchBuildNumber(VelkString* build_number) {
  return ForwardOr(pimpl_, &Pimpl::GetBranchBuildNumber, build_number);
}
VelkResult VelkGame::GetCurrentBranchInfo(VelkBranchInfo* info) {
  return ForwardOr(pimpl_, &Pimpl::GetCurrentBranchInfo, info);
}
VelkResult VelkGame::StartGameTimeCounting(const VelkString& counting_key) {
  return ForwardOr(pimpl_, &Pimpl::StartGameTimeCounting, counting_key);
}
VelkResult VelkGame::EndGameTimeCounting(const VelkString& counting_key) {
  return ForwardOr(pimpl_, &Pimpl::EndGameTimeCounting, counting_key);
}
uint32_t VelkGame::GetTimeCountSinceGameActivated() {
  return ForwardOr(pimpl_, &Pimpl::GetTimeCountSinceGameActivated);
}
uint32_t VelkGame::GetTimeCountSinceLastMouseMoved() {
  return ForwardOr(pimpl_, &Pimpl::GetTimeCountSinceLastMouseMoved);
}

// The Pimpl answers false for a null `out`. Otherwise `out` is overwritten with a copy of the
// records, so editing it does not touch the counters.
bool VelkGame::GetCountingKeyList(std::vector<GameTimeCountingRecord>* out) {
  return ForwardOr(pimpl_, &Pimpl::GetCountingKeyList, out);
}
void VelkGame::UpdateCountingKeyTime(const std::string& key,
                                     uint64_t update_time,
                                     uint64_t last_left_time) {
  ForwardOr(pimpl_, &Pimpl::UpdateCountingKeyTime, key, update_time,
            last_left_time);
}
void VelkGame::RemoveGameTimeCounting(const std::string& key) {
  ForwardOr(pimpl_, &Pimpl::RemoveGameTimeCounting, key);
}
// Each take is to be followed by exactly one of GiveBackCountingTime and SettleCountingTime with
// the same slices. Giving back twice would count the time twice, and giving back after a refused
// report is what keeps it from being lost.
std::vector<GameTimeCountingSlice> VelkGame::TakeCountingTime() {
  return ForwardOr(pimpl_, &Pimpl::TakeCountingTime);
}
void VelkGame::GiveBackCountingTime(
    const std::vector<GameTimeCountingSlice>& slices) {
  ForwardOr(pimpl_, &Pimpl::GiveBackCountingTime, slices);
}
void VelkGame::SettleCountingTime(
    const std::vector<GameTimeCountingSlice>& slices) {
  ForwardOr(pimpl_, &Pimpl::SettleCountingTime, slices);
}
intptr_t VelkGame::HandleWindowMessage(uint32_t message, uintptr_t wparam,
                                       intptr_t lparam) {
  return ForwardOr(pimpl_, &Pimpl::HandleWindowMessage, message, wparam,
                   lparam);
}

// Drops the handler's answer and returns 0 for every message. The call goes through Instance, so a
// message that arrives before any other use creates the singleton.
intptr_t CallWndProcHookProc(uint32_t message, uintptr_t wparam,
                             intptr_t lparam) {
  VelkGame::Instance().HandleWindowMessage(message, wparam, lparam);
  return 0;
}

// Shares its handler with CallWndProcHookProc, so a message seen by both would only set the same
// clock again.
intptr_t GetMessageHookProc(uint32_t message, uintptr_t wparam,
                            intptr_t lparam) {
  VelkGame::Instance().HandleWindowMessage(message, wparam, lparam);
  return 0;
}

}  // namespace velk
