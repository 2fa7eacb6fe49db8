/*
 * Drives one browser window for the game: it sends create, navigate and close requests to the
 * platform and turns the answers into game events. SendToPlatform picks the route and reports the
 * outcome, which LogSend words for the log. Answers and page events arrive later through the On...
 * methods and are dropped when their browser id is not this window's. What has been answered,
 * opened and released decides how Release ends the window, and the object is deleted by a task
 * posted to the game's thread.
 */
#include "sdk/modules/velk_sdk/browser/velk_browser.h"

#include <string>
#include <utility>

#include "sdk/common/velk_event_id.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_sdk/browser/page_event_value.h"
#include "sdk/modules/velk_sdk/browser/velk_browser_helper_pimpl.h"

namespace velk {
namespace {

using velk_game_protocol::VelkGameMessage;

// The wordings of one request's outcome, by route.
struct SendTexts {
  const char* cross_unavailable;  // names the channel with %u
  const char* cross_failed;
  const char* cross_sent;
  const char* pipe_unavailable;
  const char* pipe_failed;
  const char* pipe_chosen;  // names the pipe with %u
  const char* pipe_sent;
};

// The texts are matched to the members by position. Those for an unavailable cross channel and for
// the chosen pipe are formats that receive the channel number; the others are logged as they
// stand.
constexpr SendTexts kCreateTexts = {
    "[VelkBrowser]CreateBrowser, cross channel[%u] is not available",
    "[VelkBrowser]CreateBrowser, send cross channel data failed",
    "[VelkBrowser]CreateBrowser, create browser for platform success",
    "[VelkBrowser]CreateBrowser, pipe is not available",
    "[VelkBrowser]CreateBrowser, send pipe data failed",
    "[VelkBrowser]CreateBrowser, pipe_id = [%u]",
    "[VelkBrowser]CreateBrowser, create browser for game success",
};
constexpr SendTexts kReloadTexts = {
    "[VelkBrowser]ReloadWithUrl, cross channel[%u] is not available",
    "[VelkBrowser]ReloadWithUrl, send cross channel data failed",
    "[VelkBrowser]ReloadWithUrl, reload url for platform success",
    "[VelkBrowser]ReloadWithUrl, pipe is not available",
    "[VelkBrowser]ReloadWithUrl, send pipe data failed",
    "[VelkBrowser]ReloadWithUrl, pipe_id = [%u]",
    "[VelkBrowser]ReloadWithUrl, reload url for game success",
};
constexpr SendTexts kCloseTexts = {
    "[VelkBrowser]Close, cross channel[%u] is not available",
    "[VelkBrowser]Close, send cross channel data failed",
    "[VelkBrowser]Close, Close browser for platform success",
    "[VelkBrowser]Close, pipe is not available",
    "[VelkBrowser]Close, send pipe data failed",
    "[VelkBrowser]Close, pipe_id = [%u]",
    "[VelkBrowser]Close, close browser for game success",
};

// The cross route gives one line per outcome. The pipe route first names the chosen pipe and then
// logs the result, except when no pipe was available and there is none to name.
void LogSend(const PlatformSend& send, const SendTexts& texts) {
  if (send.on_cross) {
    switch (send.outcome) {
      case PlatformSend::kUnavailable:
        VELK_LOGF_ERROR(texts.cross_unavailable, send.channel);
        return;
      case PlatformSend::kSendFailed:
        VELK_LOG_ERROR(texts.cross_failed);
        return;
      case PlatformSend::kSent:
        VELK_LOG_TRACE(texts.cross_sent);
        return;
    }
    return;
  }
  if (send.outcome == PlatformSend::kUnavailable) {
    VELK_LOG_ERROR(texts.pipe_unavailable);
    return;
  }
  VELK_LOGF_TRACE(texts.pipe_chosen, send.channel);
  if (send.outcome == PlatformSend::kSendFailed) {
    VELK_LOG_ERROR(texts.pipe_failed);
  } else {
    VELK_LOG_TRACE(texts.pipe_sent);
  }
}

}  // namespace

// Shares ownership of the helper, whose outside functions each request and event here goes
// through.
VelkBrowser::VelkBrowser(std::shared_ptr<VelkBrowserHelper::Pimpl> helper)
    : helper_(std::move(helper)) {}

VelkBrowser::~VelkBrowser() = default;

// True means only that the request was sent. Whether the window opened comes later, in
// OnCreateBrowserResult.
bool VelkBrowser::CreateBrowser(uint64_t game_id, uint32_t browser_id,
                                const std::string& url, uint32_t width,
                                uint32_t height, const std::string& user_data) {
  // Rejected before any member changes, so a bad call leaves the earlier state as it was. An empty
  // `user_data` is accepted.
  if (url.empty() || width == 0 || height == 0) {
    VELK_LOG_ERROR("[VelkBrowser]CreateBrowser, input param is invalid");
    return false;
  }
  VELK_LOGF_TRACE(
      "[VelkBrowser]CreateBrowser, game_id = [%llu], url = [%s], window_width "
      "= [%u], window_height = [%u], user_data = [%s], window_type = [%u], "
      "has_back_button = [%u], has_refresh_button = [%u]",
      static_cast<unsigned long long>(game_id), url.c_str(), width, height,
      user_data.c_str(), 1u, 0u, 0u);
  // Stored before sending and kept if the send fails: later requests reuse the ids, and Raise
  // attaches the user data to each event.
  game_id_ = game_id;
  browser_id_ = browser_id;
  url_ = url;
  width_ = width;
  height_ = height;
  user_data_ = user_data;
  window_type_ = 1;
  VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_GX_CREATE_BROWSER_REQUEST);
  auto* request = message.mutable_create_browser_request();
  request->set_game_id(game_id_);
  request->set_browser_id(browser_id_);
  request->set_width(width_);
  request->set_height(height_);
  request->set_url(url_);
  request->set_window_type(velk_common_protocol::VELK_BROWSER_WINDOW_NORNAL);
  request->set_has_back_button(false);
  request->set_has_refresh_button(false);
  const PlatformSend send =
      SendToPlatform(helper_->outside().route, game_id_, message);
  LogSend(send, kCreateTexts);
  return send.sent();
}

uint64_t VelkBrowser::GetComponentVersion() { return 0; }

// Ends the window in one of three ways: an open one is closed now, an unanswered one is left for
// the helper to close, and one that failed to open or was already closed needs no request. The
// object itself stays alive until the posted task runs.
int32_t VelkBrowser::Release() {
  VELK_LOGF_TRACE("[VelkBrowser]Release, browser_id = [%u]", browser_id_);
  // Cleared before anything else, so no answer that arrives between now and the deletion reaches
  // the observer.
  answer_observer_ = nullptr;
  // From here on OnCreateBrowserResult ignores a late answer, so `open_` cannot turn true after
  // the choice below.
  released_ = true;
  if (open_) {
    VELK_LOG_TRACE("[VelkBrowser]Release, close current browser");
    Close();
  } else if (!answered_) {
    // The platform may still open it: its answer must close it then.
    helper_->CloseWhenCreated(browser_id_, game_id_);
  }
  // Deleted at a later frame, never inside the registry walk that may be
  // calling this object right now.
  std::shared_ptr<VelkBrowserHelper::Pimpl> helper = helper_;
  const uint32_t browser_id = browser_id_;
  // The task holds its own reference to the helper, because deleting this object drops the
  // member's. The id is copied as well, and DeleteBrowser runs while the object still exists.
  helper->outside().post_to_game_thread([helper, browser_id, self = this] {
    helper->DeleteBrowser(browser_id);
    delete self;
  });
  return 0;
}

// Gives the address last passed to CreateBrowser or ReloadWithUrl, not one the page moved to by
// itself.
bool VelkBrowser::GetCurrentUrl(VelkString* url) {
  if (url == nullptr) {
    VELK_LOG_ERROR("[VelkBrowser]GetCurrentUrl, url is invalid");
    return false;
  }
  url->assign(url_.data(), static_cast<uint32_t>(url_.size()));
  return true;
}

bool VelkBrowser::ReloadWithUrl(const VelkString& new_url) {
  const std::string url(new_url.c_str(), new_url.size());
  VELK_LOGF_TRACE("[VelkBrowser]ReloadWithUrl, url = [%s]", url.c_str());
  if (url.empty()) {
    // A platform window cannot reload its current page.
    VELK_LOG_ERROR("[VelkBrowser]ReloadWithUrl, input param is invalid");
    return false;
  }
  // Replaced before sending, so GetCurrentUrl returns the new address even when this call returns
  // false.
  url_ = url;
  VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_GX_NAVIGATE_REQUEST);
  auto* request = message.mutable_navigate_web_request();
  request->set_game_id(game_id_);
  request->set_browser_id(browser_id_);
  request->set_url(url_);
  const PlatformSend send =
      SendToPlatform(helper_->outside().route, game_id_, message);
  LogSend(send, kReloadTexts);
  return send.sent();
}

// Sends no request and changes no state.
void VelkBrowser::StopLoad() {}

// Names are kept only here; the platform is not told. OnJSCallback looks each page event up in
// this list by its exact name.
bool VelkBrowser::AddJavascriptEventListener(const VelkString& event_name) {
  if (event_name.size() == 0) {
    VELK_LOG_ERROR(
        "[VelkBrowser]AddJavascriptEventListener, event_name is invalid");
    return false;
  }
  const std::string name(event_name.c_str(), event_name.size());
  VELK_LOGF_TRACE("[VelkBrowser]AddJavascriptEventListener, event_name = [%s]",
                  name.c_str());
  event_list_.insert(name);
  return true;
}

bool VelkBrowser::RemoveAllJavascriptEventListener() {
  VELK_LOGF_TRACE(
      "[VelkBrowser]RemoveAllJavascriptEventListener, event list size is "
      "[%zu]",
      event_list_.size());
  // After this, page events are logged and dropped until a listener is added again.
  event_list_.clear();
  return true;
}

void VelkBrowser::AllowNavigateNewPage(bool /*allow*/) {}

// Sends the request whether or not the window is open. On the pipe route `open_` is cleared once
// the request is sent, without waiting for the answer, so a later Release does not send a second
// one.
void VelkBrowser::Close() {
  VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_GX_CLOSE_BROWSER_REQUEST);
  auto* request = message.mutable_close_browser_request();
  request->set_game_id(game_id_);
  request->set_browser_id(browser_id_);
  const PlatformSend send =
      SendToPlatform(helper_->outside().route, game_id_, message);
  LogSend(send, kCloseTexts);
  // The platform client's own windows stay marked open: their close answer
  // comes through another component.
  if (send.sent() && !send.on_cross) open_ = false;
}

// Fills the members shared by the event types and hands the event over. Callers allocate it with
// new, set its own members first and do not touch it afterwards.
template <typename Event>
void VelkBrowser::Raise(Event* event, int32_t result) {
  const BrowserOutside& outside = helper_->outside();
  event->velk_id = outside.velk_id();
  event->game_id = outside.game_id();
  event->user_data = user_data_.c_str();
  event->result = static_cast<VelkResult>(result);
  outside.fire_event(Event::kInternalVelkEventEventId, event);
}

void VelkBrowser::OnCreateBrowserResult(uint32_t browser_id, uint32_t result) {
  // A released window's late answer is the helper's to close.
  if (browser_id != browser_id_ || released_) return;
  // Set for a failed creation too. With result 1 the window is answered but not open, so Release
  // has nothing to close.
  answered_ = true;
  VELK_LOGF_TRACE(
      "[VelkBrowser]OnCreateBrowserResult, browser_id = [%u], result = [%u]",
      browser_id, result);
  if (result == 0) open_ = true;
  // The game's event goes out before the observer is called, since the observer may release the
  // window.
  Raise(new velk_event::CreateBrowserResult, static_cast<int32_t>(result));
  Observe(kVelkEventBrowserCreateResult, static_cast<int32_t>(result));
}

// Raised as an event only; the observer is not told about reloads.
void VelkBrowser::OnReloadBrowserResult(uint32_t browser_id, uint32_t result) {
  if (browser_id != browser_id_) return;
  VELK_LOGF_TRACE(
      "[VelkBrowser]OnReloadBrowserResult, browser_id = [%u], result = [%u]",
      browser_id, result);
  Raise(new velk_event::ReloadBrowserResult, static_cast<int32_t>(result));
}

// Leaves `open_` alone: for the pipe route Close has already cleared it. A failing result is
// passed on like a successful one.
void VelkBrowser::OnCloseBrowserResult(uint32_t browser_id, uint32_t result) {
  if (browser_id != browser_id_) return;
  VELK_LOGF_TRACE(
      "[VelkBrowser]OnCloseBrowserResult, browser_id = [%u], result = [%u]",
      browser_id, result);
  Raise(new velk_event::CloseBrowserResult, static_cast<int32_t>(result));
  Observe(kVelkEventBrowserCloseResult, static_cast<int32_t>(result));
}

// Replaces the previous observer; an empty function turns it off. It receives the event id and the
// result of create and close answers.
void VelkBrowser::SetAnswerObserver(
    std::function<void(int32_t, int32_t)> observer) {
  answer_observer_ = std::move(observer);
}

// Calls a copy, so the function being run stays alive even if the call empties the member. Release
// only posts the deletion, so this object is still there when the observer returns.
void VelkBrowser::Observe(int32_t event_id, int32_t result) {
  if (!answer_observer_) return;
  // The observer may release this window, which clears it.
  std::function<void(int32_t, int32_t)> observer = answer_observer_;
  observer(event_id, result);
}

// A page event with no listener leaves only a log line. One with a listener always raises an
// event, even when its value cannot be read: {"data":[1,2]} gives "[1,2]\n" with result 0, and
// {"other":1} gives an empty value with result 1.
void VelkBrowser::OnJSCallback(uint32_t browser_id,
                               const std::string& event_name,
                               const std::string& event_param) {
  if (browser_id != browser_id_) return;
  VELK_LOGF_TRACE(
      "[VelkBrowser]OnJSCallback, browser_id = [%u], func_name = [%s], param = "
      "[%s]",
      browser_id, event_name.c_str(), event_param.c_str());
  if (event_list_.count(event_name) == 0) {
    VELK_LOG_ERROR(
        "[VelkBrowser]OnJSCallback, no such func_name in event_list_");
    return;
  }
  std::string value;
  const PageEventValueError error = ExtractPageEventValue(event_param, &value);
  // Only chooses the wording of the log line; every case goes on to raise the event.
  switch (error) {
    case PageEventValueError::kNone:
      break;
    case PageEventValueError::kNotJson:
      VELK_LOG_ERROR("[VelkBrowser]OnJSCallback, parse json_param failed");
      break;
    case PageEventValueError::kRootInvalid:
      VELK_LOG_ERROR("[VelkBrowser]OnJSCallback, root is invalid");
      break;
    case PageEventValueError::kNoData:
      VELK_LOG_ERROR("[VelkBrowser]OnJSCallback, data is invalid");
      break;
  }
  if (error != PageEventValueError::kNone) {
    VELK_LOG_ERROR("[VelkBrowser]OnJSCallback, parse js callback value failed");
  }
  // The name and value are set before Raise, which gives the event away.
  auto* event = new velk_event::JavascriptEventResult;
  event->event_name.assign(event_name.data(),
                           static_cast<uint32_t>(event_name.size()));
  event->event_value.assign(value.data(), static_cast<uint32_t>(value.size()));
  Raise(event, error == PageEventValueError::kNone ? 0 : 1);
}

}  // namespace velk
