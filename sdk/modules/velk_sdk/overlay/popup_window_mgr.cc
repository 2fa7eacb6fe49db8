/*
 * Shows and closes popup windows by sending requests to the platform client, and turns the
 * platform's answers into events for the library. PopupWindowMgr is a thin front that forwards to
 * its Pimpl, which owns the window-id counter and the records of shown popups. A successful show
 * stores a record under its event tag; a close looks the record up to address the same window, and
 * a timeout or close answer erases it. Initialize sets where window ids start, so it should run
 * before the first popup. The lock covers the counter and the records, but is not held while a
 * message is sent or an event is raised.
 */
#include "sdk/modules/velk_sdk/overlay/popup_window_mgr.h"

#include <string>
#include <utility>

#include "sdk/common/callback_mgr.h"
#include "sdk/common/neutral_answer.h"
#include "sdk/common/velk_log.h"
#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_sdk/overlay/popup_window_events.h"
#include "sdk/modules/velk_sdk/overlay/popup_window_mgr_pimpl.h"

namespace velk {
namespace {

// Inside the platform client popups of every game share one numbering, kept
// apart from the ids a game hands out.
constexpr int32_t kSdkTypePlatform = 2;
constexpr uint32_t kPlatformWindowIdBase = 50000;
constexpr uint32_t kGameWindowIdBase = 10000;
// The platform's answers that end a popup.
constexpr uint32_t kResponseTimeout = 3;
constexpr uint32_t kResponseClose = 4;

using velk_game_protocol::VelkGameMessage;

// `failed` may name the channel with "%u".
void LogFailure(const char* operation, const char* failed, uint32_t channel) {
  // Works on a copy and hands it over as a "%s" argument, so the logger does not read the text as
  // a format. With channel 1700002100, "cross channel[%u] is not available" becomes "cross
  // channel[1700002100] is not available"; a text without "%u" stays as it is.
  std::string text = failed;
  if (size_t at = text.find("%u"); at != std::string::npos) {
    text.replace(at, 2, std::to_string(channel));
  }
  VELK_LOGF_ERROR("[PopupWindowMgr]%s, %s", operation, text.c_str());
}

}  // namespace

PopupWindowMgr& PopupWindowMgr::Instance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static PopupWindowMgr* const mgr =
      new PopupWindowMgr(std::make_shared<Pimpl>());
  return *mgr;
}

PopupWindowMgr::PopupWindowMgr(std::shared_ptr<Pimpl> pimpl,
                               std::function<int32_t()> sdk_type)
    : pimpl_(std::move(pimpl)), sdk_type_(std::move(sdk_type)) {
  // Calling an empty std::function throws, so a missing one is replaced here, before Initialize
  // can use it.
  if (!sdk_type_) {
    sdk_type_ = [] { return VelkSDKGlobal::Instance().GetVelkSDKType(); };
  }
}

PopupWindowMgr::~PopupWindowMgr() = default;

bool PopupWindowMgr::Initialize() {
  if (!pimpl_) return false;
  // The type is read anew on each call, and the counter goes back to its base even if windows were
  // already numbered. Records are left alone: they are found by event tag, not by window id.
  pimpl_->SetWindowIdCounter(sdk_type_() == kSdkTypePlatform
                                 ? kPlatformWindowIdBase
                                 : kGameWindowIdBase);
  return true;
}

uint32_t PopupWindowMgr::ShowPopupWindow(uint64_t game_id, uint32_t window_type,
                                         const std::string& custom_param) {
  // Without a Pimpl the caller gets 0, the same answer as for a popup that was not sent.
  return ForwardOr(pimpl_, &Pimpl::ShowPopupWindow, game_id, window_type,
                   custom_param);
}

void PopupWindowMgr::ReceivePopupWindowEventFromPlatform(
    const velk_game_protocol::VelkGameMessage* message) {
  ForwardOr(pimpl_, &Pimpl::ReceivePopupWindowEventFromPlatform, message);
}

bool PopupWindowMgr::ClosePopupWindow(uint32_t event_tag) {
  return ForwardOr(pimpl_, &Pimpl::ClosePopupWindow, event_tag);
}

PopupWindowMgr::Pimpl::Route PopupWindowMgr::Pimpl::LibraryRoute() {
  Route route;
  // Assigns only the PlatformRoute part of the larger struct; the two popup-specific functions are
  // filled in below.
  static_cast<PlatformRoute&>(route) = PlatformRoute::LibraryRoute();
  // Event tags are drawn from the callback manager's handler ids, not from a counter of this
  // class.
  route.next_event_tag = [] { return CallbackMgr::Instance().NextHandlerId(); };
  route.fire_event = [](int32_t event_id, EventBase* event) {
    CallbackMgr::Instance().FireEvent(event_id, event);
  };
  return route;
}

PopupWindowMgr::Pimpl::Pimpl() : Pimpl(LibraryRoute()) {}

PopupWindowMgr::Pimpl::Pimpl(Route route) : route_(std::move(route)) {}

void PopupWindowMgr::Pimpl::SetWindowIdCounter(uint32_t counter) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  window_id_counter_ = counter;
}

uint32_t PopupWindowMgr::Pimpl::NextWindowId() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // Increments first, so a counter of 10000 yields 10001. Without Initialize the first id is 1.
  return ++window_id_counter_;
}

// Turns the outcome of a send into log wording. The returned pointers are string literals, so the
// caller has nothing to free, and *channel is set on failure too because the wording may need it.
const char* PopupWindowMgr::Pimpl::Send(uint64_t game_id,
                                        const VelkGameMessage& message,
                                        uint32_t* channel) {
  const PlatformSend send = SendToPlatform(route_, game_id, message);
  *channel = send.channel;
  switch (send.outcome) {
    case PlatformSend::kSent:
      return "";
    case PlatformSend::kUnavailable:
      return send.on_cross ? "cross channel[%u] is not available"
                           : "pipe is not available";
    case PlatformSend::kSendFailed:
      break;
  }
  // Reached only for kSendFailed: the pipe or channel was there but did not take the message.
  return send.on_cross ? "send cross channel data failed"
                       : "send pipe data failed";
}

// Checks the game id, draws the two numbers, sends the request and only then records the popup.
// The returned event tag is the key that ClosePopupWindow and the platform's answers use later.
uint32_t PopupWindowMgr::Pimpl::ShowPopupWindow(
    uint64_t game_id, uint32_t window_type, const std::string& custom_param) {
  VELK_LOGF_TRACE(
      "[PopupWindowMgr]ShowPopupWindow, game_id = [%llu], window_type = [%u]",
      static_cast<unsigned long long>(game_id), window_type);
  // Rejected before any number is drawn, so a zero game id uses up neither a tag nor a window id.
  if (game_id == 0) {
    VELK_LOG_ERROR("[PopupWindowMgr]ShowPopupWindow, input param is invalid");
    return 0;
  }
  // A failed send still uses up the tag and the window id.
  const uint32_t event_tag = route_.next_event_tag();
  const uint32_t window_id = NextWindowId();
  VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_GX_SHOW_POPUP_WINDOW);
  auto* show = message.mutable_show_popup_window();
  show->set_game_id(game_id);
  show->set_window_id(window_id);
  show->set_event_tag(event_tag);
  show->set_window_type(window_type);
  show->set_custom_param(custom_param);
  uint32_t channel = 0;
  // Success is the string of length zero, so the test looks at the first character, not at the
  // pointer.
  if (const char* failed = Send(game_id, message, &channel); *failed != 0) {
    LogFailure("ShowPopupWindow", failed, channel);
    return 0;
  }
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // Stored only after a successful send, so a popup that never went out cannot be found by
    // ClosePopupWindow.
    records_[event_tag] = Record{game_id, window_id, event_tag, window_type};
  }
  VELK_LOGF_TRACE(
      "[PopupWindowMgr]ShowPopupWindow, window_id = [%u], event_tag = [%u]",
      window_id, event_tag);
  return event_tag;
}

// Asks the platform to close a popup. True means that the request was handed over, not that the
// window is gone.
bool PopupWindowMgr::Pimpl::ClosePopupWindow(uint32_t event_tag) {
  VELK_LOGF_TRACE("[PopupWindowMgr]ClosePopupWindow, event_tag = [%u]",
                  event_tag);
  Record record;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    auto found = records_.find(event_tag);
    if (found == records_.end()) {
      VELK_LOGF_ERROR("[PopupWindowMgr]ClosePopupWindow, no such event_tag[%u]",
                      event_tag);
      return false;
    }
    // Copied so that the lock can be released before the send; an answer on another thread may
    // erase the entry meanwhile.
    record = found->second;
  }
  VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_GX_CLOSE_POPUP_WINDOW);
  auto* close = message.mutable_close_popup_window();
  close->set_game_id(record.game_id);
  close->set_window_id(record.window_id);
  close->set_event_tag(event_tag);
  close->set_window_type(record.window_type);
  uint32_t channel = 0;
  if (const char* failed = Send(record.game_id, message, &channel);
      *failed != 0) {
    LogFailure("ClosePopupWindow", failed, channel);
    return false;
  }
  // The record stays: only the platform's timeout or close answer ends it.
  return true;
}

void PopupWindowMgr::Pimpl::ReceivePopupWindowEventFromPlatform(
    const VelkGameMessage* message) {
  if (message == nullptr) {
    VELK_LOG_ERROR(
        "[PopupWindowMgr]ReceivePopupWindowEventFromPlatform, input param is "
        "invalid");
    return;
  }
  // Protobuf returns a default object for a field that is not set, so without this check an event
  // full of default values would be raised.
  if (!message->has_popup_window_response()) {
    VELK_LOG_ERROR(
        "[PopupWindowMgr]ReceivePopupWindowEventFromPlatform, pkg has no "
        "popup_window_response value");
    return;
  }
  const auto& answer = message->popup_window_response();
  const uint32_t response = static_cast<uint32_t>(answer.response());
  // Other responses leave the record in place, so the popup can still be closed by its tag.
  if (response == kResponseTimeout || response == kResponseClose) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // An unknown tag is logged but does not stop the event below.
    if (records_.erase(answer.event_tag()) == 0) {
      VELK_LOGF_ERROR(
          "[PopupWindowMgr]ReceivePopupWindowEventFromPlatform, no such "
          "event_tag[%u]",
          answer.event_tag());
    }
  }
  // Filled from the answer, not from the record, which may just have been erased or may never have
  // existed. The event is handed over to fire_event, so it is not deleted here.
  auto* event = new VelkPopupWindowResponse;
  event->popup_game_id = answer.game_id();
  event->window_id = answer.window_id();
  event->event_tag = answer.event_tag();
  event->window_type = answer.window_type();
  event->response = response;
  VELK_LOGF_TRACE(
      "[PopupWindowMgr]ReceivePopupWindowEventFromPlatform, game_id = [%llu], "
      "window_id = [%u], event_tag = [%u], response = [%u]",
      static_cast<unsigned long long>(answer.game_id()), answer.window_id(),
      answer.event_tag(), response);
  // The lock is already released, so handlers do not hold up other threads that show or close
  // popups.
  route_.fire_event(kVelkEventPopupWindowResponse, event);
}

}  // namespace velk
