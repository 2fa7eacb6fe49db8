#include "sdk/modules/velk_sdk/overlay/popup_window_mgr.h"

#include <utility>

#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_sdk/overlay/popup_window_mgr_pimpl.h"
#include "sdk/modules/velk_sdk_game/factory/neutral_answer.h"

namespace velk {
namespace {

// Inside the platform client popups of every game share one numbering, kept
// apart from the ids a game hands out.
constexpr int32_t kSdkTypePlatform = 2;
constexpr uint32_t kPlatformWindowIdBase = 50000;
constexpr uint32_t kGameWindowIdBase = 10000;

}  // namespace

PopupWindowMgr& PopupWindowMgr::Instance() {
  static PopupWindowMgr mgr(std::make_shared<Pimpl>());
  return mgr;
}

PopupWindowMgr::PopupWindowMgr(std::shared_ptr<Pimpl> pimpl,
                               std::function<int32_t()> sdk_type)
    : pimpl_(std::move(pimpl)), sdk_type_(std::move(sdk_type)) {
  if (!sdk_type_) {
    sdk_type_ = [] { return VelkSDKGlobal::Instance().GetVelkSDKType(); };
  }
}

PopupWindowMgr::~PopupWindowMgr() = default;

bool PopupWindowMgr::Initialize() {
  if (!pimpl_) return false;
  pimpl_->SetWindowIdCounter(sdk_type_() == kSdkTypePlatform
                                 ? kPlatformWindowIdBase
                                 : kGameWindowIdBase);
  return true;
}

uint32_t PopupWindowMgr::ShowPopupWindow(uint64_t game_id, uint32_t window_type,
                                         const std::string& custom_param) {
  return ForwardOr(pimpl_, &Pimpl::ShowPopupWindow, game_id, window_type,
                   custom_param);
}

void PopupWindowMgr::ReceivePopupWindowEventFromPlatform(
    const velk_game_protocol::VelkGameMessage* message) {
  if (pimpl_) pimpl_->ReceivePopupWindowEventFromPlatform(message);
}

bool PopupWindowMgr::ClosePopupWindow(uint32_t event_tag) {
  return ForwardOr(pimpl_, &Pimpl::ClosePopupWindow, event_tag);
}

void PopupWindowMgr::Pimpl::SetWindowIdCounter(uint32_t counter) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  window_id_counter_ = counter;
}

uint32_t PopupWindowMgr::Pimpl::NextWindowId() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return ++window_id_counter_;
}

uint32_t PopupWindowMgr::Pimpl::ShowPopupWindow(uint64_t, uint32_t,
                                                const std::string&) {
  return 0;
}

void PopupWindowMgr::Pimpl::ReceivePopupWindowEventFromPlatform(
    const velk_game_protocol::VelkGameMessage*) {}

bool PopupWindowMgr::Pimpl::ClosePopupWindow(uint32_t) { return false; }

}  // namespace velk
