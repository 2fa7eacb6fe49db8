/*
 * Opens web pages for the game in three ways: as windows the platform draws, as pages a separately
 * loaded module renders, and as one-shot requests to show an address. The public methods read the
 * current game id where a request needs it, turn strings into std::string and pass the work to the
 * shared state in Pimpl. Pimpl numbers the requests, sends them over the platform route and keeps
 * a registry of live windows under one recursive lock. Answers come back later through
 * ReceiveBrowserEventFromPlatform, which offers each one to the registered windows. Initialize has
 * to run before the first request if ids are to start from the proper base.
 */
#include "sdk/modules/velk_sdk/browser/velk_browser_helper.h"

#include <string>
#include <utility>

#include "platform/module.h"
#include "platform/paths.h"
#include "sdk/common/async_task_mgr.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/common/neutral_answer.h"
#include "sdk/common/string_util.h"
#include "sdk/common/velk_log.h"
#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_sdk/browser/velk_browser.h"
#include "sdk/modules/velk_sdk/browser/velk_browser_helper_pimpl.h"
#include "sdk/modules/velk_sdk/browser/velk_browser_render.h"

namespace velk {
namespace {

using velk_game_protocol::VelkGameMessage;

constexpr int32_t kSdkTypePlatform = 2;
// Browser windows, off-screen pages and one-shot requests share one id
// range; inside the platform client it sits apart from the games' ids.
constexpr uint32_t kPlatformBrowserIdBase = 500000;
constexpr uint32_t kGameBrowserIdBase = 100000;
constexpr char kWebRenderModuleName[] = "velk_web_render";
// Cast once here so that the entry points returning a VelkResult all report offline mode with the
// same code.
constexpr VelkResult kOffline = static_cast<VelkResult>(kResultOfflineMode);

// The length is passed explicitly, so a zero byte inside the text does not cut the copy short.
std::string Text(const VelkString& text) {
  return std::string(text.c_str(), text.size());
}

}  // namespace

// Apart from the route, each member is a callable that looks up its singleton when it is called,
// not when the table is built. Values such as the game id and offline mode are therefore current
// at each use, and a Pimpl given another BrowserOutside uses that one's callables instead.
BrowserOutside BrowserOutside::Library() {
  BrowserOutside outside;
  outside.route = PlatformRoute::LibraryRoute();
  outside.offline = [] { return VelkSDKGlobal::Instance().IsOfflineMode(); };
  outside.game_id = [] {
    return CommonInfo::Instance().GetLongValue(common_info_key::kGameId);
  };
  outside.velk_id = [] {
    return CommonInfo::Instance().GetLongValue(common_info_key::kVelkId);
  };
  outside.fire_event = [](int32_t event_id, EventBase* event) {
    CallbackMgr::Instance().FireEvent(event_id, event);
  };
  outside.try_event_queue =
      [](const std::function<void(bool delivering)>& work) {
        return CallbackMgr::Instance().TryWithQueueLocked(work);
      };
  outside.withdraw_events =
      [](int32_t event_id, const std::function<bool(const EventBase*)>& match) {
        CallbackMgr::Instance().Withdraw(event_id, match);
      };
  outside.post_to_game_thread = [](std::function<void()> task) {
    Async_task_mgr::Instance().PostToMainThread(std::move(task), nullptr);
  };
  // The lookup takes a wide name, so the module's base name is first turned into the platform's
  // file name and then widened. Both outputs are UTF-16; WebRenderSDKInit converts the path back
  // for the loader and hands the folder on unchanged.
  outside.find_render_module = [](std::u16string* path,
                                  std::u16string* folder) {
    return VelkSDKGlobal::Instance().GetVelkModulePath(
        Utf8ToWide(platform::ModuleFileName(kWebRenderModuleName)), path,
        folder);
  };
  return outside;
}

// The public object.

VelkBrowserHelper& VelkBrowserHelper::GetInstance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static VelkBrowserHelper* const helper =
      new VelkBrowserHelper(std::make_shared<Pimpl>());
  return *helper;
}

VelkBrowserHelper::VelkBrowserHelper(std::shared_ptr<Pimpl> pimpl)
    : pimpl_(std::move(pimpl)) {}

VelkBrowserHelper::~VelkBrowserHelper() = default;

IVelkBrowser* VelkBrowserHelper::AsyncCreateBrowser(
    const VelkString& url, uint32_t window_width, uint32_t window_height,
    const VelkString& user_data, const CreateBrowserOptions& /*options*/,
    VelkResult* result) {
  if (!pimpl_) {
    if (result != nullptr) *result = kFailure;
    return nullptr;
  }
  // The game id is read here and passed down as an argument, so the state sends whatever id its
  // caller gives and does not look one up itself.
  return pimpl_->AsyncCreateBrowser(pimpl_->outside().game_id(), Text(url),
                                    window_width, window_height,
                                    Text(user_data), result);
}

IVelkBrowserRender* VelkBrowserHelper::CreateCustomerDrawBrowser(
    const VelkString& url, const VelkString& user_data,
    const CreateCustomerDrawBrowserOptions& options, VelkResult* result) {
  if (!pimpl_) {
    if (result != nullptr) *result = kFailure;
    return nullptr;
  }
  return pimpl_->CreateCustomerDrawBrowser(Text(url), Text(user_data), options,
                                           result);
}

VelkResult VelkBrowserHelper::NavigateWebPage(const VelkString& url,
                                              bool display_in_new_tab) {
  if (!pimpl_) return kFailure;
  return pimpl_->NavigateWebPage(pimpl_->outside().game_id(), Text(url),
                                 display_in_new_tab);
}

void VelkBrowserHelper::Initialize() { ForwardOr(pimpl_, &Pimpl::Initialize); }

void VelkBrowserHelper::Finalize() {}

void VelkBrowserHelper::ReceiveBrowserEventFromPlatform(
    const VelkGameMessage* message) {
  ForwardOr(pimpl_, &Pimpl::ReceiveBrowserEventFromPlatform, message);
}

void VelkBrowserHelper::DeleteBrowser(uint32_t browser_id) {
  ForwardOr(pimpl_, &Pimpl::DeleteBrowser, browser_id);
}

// The state.

VelkBrowserHelper::Pimpl::Pimpl() : Pimpl(BrowserOutside::Library()) {}

VelkBrowserHelper::Pimpl::Pimpl(BrowserOutside outside)
    : outside_(std::move(outside)) {}

// The module stays loaded: renders the game still holds run on its code.
VelkBrowserHelper::Pimpl::~Pimpl() = default;

// Takes effect once. Setting the base a second time would wind the counter back and hand out ids
// that live windows already hold. Ids given out before the first call stay as they are: after 1
// and 2, Initialize in a game moves the counter to 100000 and the next id is 100001.
void VelkBrowserHelper::Pimpl::Initialize() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (id_base_set_) return;
  browser_id_counter_ = outside_.route.sdk_type() == kSdkTypePlatform
                            ? kPlatformBrowserIdBase
                            : kGameBrowserIdBase;
  id_base_set_ = true;
}

// Increments before returning, so the base itself is not handed out: the first id above 500000 is
// 500001. The lock is recursive because AsyncCreateBrowser calls this while already holding it,
// whereas NavigateWebPage calls it without.
uint32_t VelkBrowserHelper::Pimpl::NextBrowserId() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return ++browser_id_counter_;
}

// Success here means only that the request was sent; whether the window opened arrives later as a
// create answer. Parameters are checked before offline mode, so an empty address gives
// kErrorInvalidParam even when offline. A request that fails to send still uses up its id.
IVelkBrowser* VelkBrowserHelper::Pimpl::AsyncCreateBrowser(
    uint64_t game_id, const std::string& url, uint32_t window_width,
    uint32_t window_height, const std::string& user_data, VelkResult* result) {
  auto answer = [result](VelkResult code) {
    if (result != nullptr) *result = code;
  };
  if (url.empty() || window_width == 0 || window_height == 0) {
    VELK_LOG_ERROR(
        "[VelkBrowserHelper]AsyncCreateBrowser, input param is invalid");
    answer(kErrorInvalidParam);
    return nullptr;
  }
  VELK_LOGF_TRACE(
      "[VelkBrowserHelper]AsyncCreateBrowser, game_id = [%llu], url = [%s], "
      "window_width = [%u], window_height = [%u], user_data = [%s], "
      "has_back_button = [%u], has_refresh_button = [%u]",
      static_cast<unsigned long long>(game_id), url.c_str(), window_width,
      window_height, user_data.c_str(), 0u, 0u);
  if (outside_.offline()) {
    VELK_LOG_ERROR("[VelkBrowserHelper]AsyncCreateBrowser, offline mode");
    answer(kOffline);
    return nullptr;
  }
  // Held until the window is in the registry. Otherwise a create answer dispatched on another
  // thread between the send and the registration would find no window to receive it.
  std::lock_guard<std::recursive_mutex> lock(lock_);
  const uint32_t browser_id = NextBrowserId();
  // The window receives a shared pointer to this state. shared_from_this works only if a
  // shared_ptr already owns the Pimpl, as it does when GetInstance builds it with make_shared.
  auto browser = std::make_unique<VelkBrowser>(shared_from_this());
  // On failure the unique_ptr deletes the window as this function returns, and nothing has been
  // registered yet that could point to it.
  if (!browser->CreateBrowser(game_id, browser_id, url, window_width,
                              window_height, user_data)) {
    VELK_LOGF_ERROR(
        "[VelkBrowserHelper]AsyncCreateBrowser, create browser failed[%u]",
        browser_id);
    answer(kFailure);
    return nullptr;
  }
  VELK_LOGF_TRACE(
      "[VelkBrowserHelper]AsyncCreateBrowser, create browser success[%u]",
      browser_id);
  answer(kSuccess);
  // The registry keeps a plain pointer while ownership passes to the caller through release().
  // DeleteBrowser must therefore run before the object is destroyed, or the next ForEachBrowser
  // would call into freed memory.
  registry_[browser_id] = browser.get();
  return browser.release();
}

IVelkBrowserRender* VelkBrowserHelper::Pimpl::CreateCustomerDrawBrowser(
    const std::string& url, const std::string& user_data,
    const CreateCustomerDrawBrowserOptions& options, VelkResult* result) {
  auto answer = [result](VelkResult code) {
    if (result != nullptr) *result = code;
  };
  VELK_LOGF_TRACE(
      "[VelkBrowserHelper]CreateCustomerDrawBrowser, url = [%s], user_data = "
      "[%s]",
      url.c_str(), user_data.c_str());
  // Offline mode is tested before the address here, so an empty address while offline gives the
  // offline code, the reverse of AsyncCreateBrowser.
  if (outside_.offline()) {
    VELK_LOG_ERROR(
        "[VelkBrowserHelper]CreateCustomerDrawBrowser, offline mode");
    answer(kOffline);
    return nullptr;
  }
  if (url.empty()) {
    VELK_LOG_ERROR(
        "[VelkBrowserHelper]CreateCustomerDrawBrowser, input param is "
        "invalid");
    answer(kErrorInvalidParam);
    return nullptr;
  }
  // Failure is stored in advance. The render's CreateBrowser gets the same result pointer and may
  // overwrite it; this function itself never writes success.
  answer(kFailure);
  bool load_module = false;
  {
    // The flag is read and cleared in one locked step, so of two callers arriving together only
    // one goes on to load the module.
    std::lock_guard<std::recursive_mutex> lock(lock_);
    load_module = render_init_pending_;
    render_init_pending_ = false;
  }
  // Tried once per process: a module that failed is not looked for again.
  if (load_module) WebRenderSDKInit();
  std::lock_guard<std::recursive_mutex> lock(lock_);
  const uint32_t browser_id = NextBrowserId();
  auto render = std::make_unique<VelkBrowserRender>(outside_);
  // WebRenderSDKInit reports nothing back, so after a failed load this call is still made, with
  // web_system_ as that attempt left it.
  if (!render->CreateBrowser(web_system_, browser_id, url, user_data, options,
                             result)) {
    VELK_LOGF_ERROR(
        "[VelkBrowserHelper]CreateCustomerDrawBrowser, create browser "
        "failed[%u]",
        browser_id);
    return nullptr;
  }
  VELK_LOGF_TRACE(
      "[VelkBrowserHelper]CreateCustomerDrawBrowser, create browser "
      "success[%u]",
      browser_id);
  // The page belongs to the caller and is not entered in the registry, so ForEachBrowser does not
  // offer it the platform's answers.
  return render.release();
}

// Runs in fixed steps: find the file, load it, fetch its export, get the web system, initialise
// it. A failing step logs and returns without undoing the earlier ones, and render_module_ready_
// is set only after the last.
void VelkBrowserHelper::Pimpl::WebRenderSDKInit() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (render_module_ready_) {
    VELK_LOG_TRACE(
        "[VelkBrowserHelper]WebRenderSDKInit, render sdk is already "
        "initialize");
    return;
  }
  // A handle without the ready flag means an earlier attempt loaded the module but got no export
  // or no web system from it. The module is not loaded a second time.
  if (module_handle_ != nullptr) {
    VELK_LOG_ERROR(
        "[VelkBrowserHelper]WebRenderSDKInit, render sdk is already loadered");
    return;
  }
  std::u16string path;
  std::u16string folder;
  if (!outside_.find_render_module(&path, &folder)) {
    VELK_LOG_ERROR(
        "[VelkBrowserHelper]WebRenderSDKInit, could not find render file");
    return;
  }
  // The lookup answers a folder of the library, the game or the platform:
  // only an absolute path to a regular file is loaded, never a name the
  // loader would search for.
  const std::string native_path = platform::WidePathToNative(path);
  // This text is what gets logged when the path check fails and LoadModule is never called;
  // LoadModule receives the string so that it can put its own reason there.
  std::string why = "not an absolute path to a regular file";
  if (!native_path.empty() && native_path[0] == '/' &&
      platform::IsRegularFile(native_path)) {
    module_handle_ = platform::LoadModule(native_path, &why);
  }
  if (module_handle_ == nullptr) {
    VELK_LOGF_ERROR(
        "[VelkBrowserHelper]WebRenderSDKInit, load render file failed, "
        "w_render_file_path = [%s], error = [%s]",
        native_path.c_str(), why.c_str());
    return;
  }
  // The compiler cannot check this cast: GetWebRenderInterfaceFn must match the signature and
  // calling convention of the function the module really exports.
  auto get_interface = reinterpret_cast<GetWebRenderInterfaceFn>(
      platform::GetModuleExport(module_handle_, kGetWebRenderInterfaceExport));
  if (get_interface == nullptr) {
    VELK_LOG_ERROR(
        "[VelkBrowserHelper]WebRenderSDKInit, fun_fx_web_sys = NULL");
    return;
  }
  IFlarexWebSystem* web_system = get_interface();
  if (web_system == nullptr) {
    VELK_LOG_ERROR("[VelkBrowserHelper]WebRenderSDKInit, fx_web_sys_ = NULL");
    return;
  }
  web_system_ = web_system;
  // The pointer refers to the local folder string and is valid only until this function returns,
  // so the module has to copy the text if it needs it later.
  web_system_->Initialize(folder.c_str());
  render_module_ready_ = true;
}

// A one-shot request: it creates no window object and no registry entry, so the caller learns only
// whether the message was sent.
VelkResult VelkBrowserHelper::Pimpl::NavigateWebPage(uint64_t game_id,
                                                     const std::string& url,
                                                     bool display_in_new_tab) {
  VELK_LOGF_TRACE(
      "[VelkBrowserHelper]NavigateWebPage, game_id = [%llu], url = [%s], "
      "display_in_new_tab = [%u]",
      static_cast<unsigned long long>(game_id), url.c_str(),
      static_cast<unsigned>(display_in_new_tab));
  if (outside_.offline()) return kOffline;
  if (url.empty()) {
    VELK_LOG_ERROR(
        "[VelkBrowserHelper]NavigateWebPage, input param is invalid");
    return kErrorInvalidParam;
  }
  VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_GX_CREATE_BROWSER_REQUEST);
  auto* request = message.mutable_create_browser_request();
  request->set_game_id(game_id);
  // Taking a fresh id from the shared range keeps an answer to this request from matching a live
  // window, since each window acts only on its own id.
  request->set_browser_id(NextBrowserId());
  // Zero sizes are sent on purpose of this request type: the message is built here directly, so
  // the zero-size refusal in AsyncCreateBrowser does not apply to it.
  request->set_width(0);
  request->set_height(0);
  request->set_url(url);
  request->set_window_type(velk_common_protocol::VELK_BROWSER_WINDOW_NORNAL);
  const PlatformSend send = SendToPlatform(outside_.route, game_id, message);
  // The send took one of two ways, and on_cross tells which. The cross-channel way is logged and
  // returned inside this block; everything below it concerns the pipe. The two differ only in
  // their logging, as both return send.result().
  if (send.on_cross) {
    if (send.outcome == PlatformSend::kUnavailable) {
      VELK_LOGF_ERROR(
          "[VelkBrowserHelper]NavigateWebPage, channel[%u] is not available",
          send.channel);
    } else if (send.outcome == PlatformSend::kSendFailed) {
      VELK_LOG_ERROR(
          "[VelkBrowserHelper]NavigateWebPage, send cross channel data "
          "failed");
    } else {
      VELK_LOG_TRACE(
          "[VelkBrowserHelper]NavigateWebPage, show url for platform success");
    }
    return static_cast<VelkResult>(send.result());
  }
  if (send.outcome == PlatformSend::kUnavailable) {
    VELK_LOGF_ERROR(
        "[VelkBrowserHelper]NavigateWebPage, pipe[%u] is not available",
        send.channel);
    return static_cast<VelkResult>(send.result());
  }
  VELK_LOGF_TRACE("[VelkBrowserHelper]NavigateWebPage, pipe_id = [%u]",
                  send.channel);
  if (send.outcome == PlatformSend::kSendFailed) {
    VELK_LOG_ERROR("[VelkBrowserHelper]NavigateWebPage, send pipe data failed");
  } else {
    VELK_LOG_TRACE(
        "[VelkBrowserHelper]NavigateWebPage, show url for game success");
  }
  // A failed pipe send also ends here after its log line, so the returned code has to come from
  // send.result() and cannot be assumed to be success.
  return static_cast<VelkResult>(send.result());
}

// Keeps the game id along with the browser id, because the window object may be gone when the
// create answer arrives and CloseLateWindow needs both for the close request. A repeated call for
// the same id replaces the stored game id.
void VelkBrowserHelper::Pimpl::CloseWhenCreated(uint32_t browser_id,
                                                uint64_t game_id) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  close_when_created_[browser_id] = game_id;
}

// Finishes what CloseWhenCreated began. If window 100007 was noted there and its create answer has
// result 0, a close request for 100007 goes out; with any other result the note is just dropped.
// The entry is erased in both cases, so a repeated answer sends nothing more. The inner block ends
// this function's hold on the lock before anything is sent.
void VelkBrowserHelper::Pimpl::CloseLateWindow(uint32_t browser_id,
                                               uint32_t result) {
  uint64_t game_id = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    auto it = close_when_created_.find(browser_id);
    if (it == close_when_created_.end()) return;
    game_id = it->second;
    close_when_created_.erase(it);
  }
  // A window that failed to open needs no close.
  if (result != 0) return;
  VELK_LOGF_TRACE(
      "[VelkBrowserHelper]CreateBrowserResult, closing browser[%u] released "
      "before its answer",
      browser_id);
  VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_GX_CLOSE_BROWSER_REQUEST);
  auto* request = message.mutable_close_browser_request();
  request->set_game_id(game_id);
  request->set_browser_id(browser_id);
  // The entry is already erased, so a close that could not be sent is logged and not tried again.
  if (!SendToPlatform(outside_.route, game_id, message).sent()) {
    VELK_LOGF_ERROR(
        "[VelkBrowserHelper]CreateBrowserResult, close of browser[%u] not "
        "sent",
        browser_id);
  }
}

// The lock stays held during the callbacks. Being recursive, it lets a callback re-enter the
// helper on the same thread, but it does not protect the loop: a callback must not erase the entry
// of the window being called, because the iteration still stands on it.
void VelkBrowserHelper::Pimpl::ForEachBrowser(
    const std::function<void(IVelkBrowserEvent*)>& call) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  for (const auto& [id, browser] : registry_) call(browser);
}

// The command picks the kind of answer and the matching body carries the id. Each answer is
// offered to every registered window, and the windows compare the id themselves, so an answer for
// an unregistered id passes without effect on them.
void VelkBrowserHelper::Pimpl::ReceiveBrowserEventFromPlatform(
    const VelkGameMessage* message) {
  if (message == nullptr) {
    VELK_LOG_ERROR(
        "[VelkBrowserHelper]ReceiveBrowserEventFromPlatform, pkg is invalid");
    return;
  }
  const uint32_t cmd = static_cast<uint32_t>(message->cmd());
  VELK_LOGF_TRACE(
      "[VelkBrowserHelper]ReceiveBrowserEventFromPlatform, cmd = [%u]", cmd);
  switch (message->cmd()) {
    case velk_game_protocol::VELK_XG_CREATE_BROWSER_RESPONSE: {
      // The command and the body are separate fields and may disagree. Reading an absent protobuf
      // body yields default values, so without this check, repeated in the other cases, a missing
      // answer would look like result 0, a success, for browser 0.
      if (!message->has_create_browser_response()) {
        VELK_LOG_ERROR(
            "[VelkBrowserHelper]CreateBrowserResult, no "
            "create_browser_response "
            "value");
        return;
      }
      const auto& answer = message->create_browser_response();
      VELK_LOGF_TRACE(
          "[VelkBrowserHelper]CreateBrowserResult, browser_id = [%u], result = "
          "[%u]",
          answer.browser_id(), answer.result());
      ForEachBrowser([&](IVelkBrowserEvent* browser) {
        browser->OnCreateBrowserResult(answer.browser_id(), answer.result());
      });
      // Runs after the windows have had the answer, so a window that calls CloseWhenCreated while
      // handling this very answer is still found and closed.
      CloseLateWindow(answer.browser_id(), answer.result());
      return;
    }
    case velk_game_protocol::VELK_XG_NAVIGATE_RESPONSE: {
      if (!message->has_navigate_web_response()) {
        VELK_LOG_ERROR(
            "[VelkBrowserHelper]ReloadBrowserResult, no navigate_web_response "
            "value");
        return;
      }
      const auto& answer = message->navigate_web_response();
      VELK_LOGF_TRACE(
          "[VelkBrowserHelper]ReloadBrowserResult, browser_id = [%u], result = "
          "[%u]",
          answer.browser_id(), answer.result());
      ForEachBrowser([&](IVelkBrowserEvent* browser) {
        browser->OnReloadBrowserResult(answer.browser_id(), answer.result());
      });
      return;
    }
    case velk_game_protocol::VELK_XG_SEND_WEB_EVENT: {
      if (!message->has_browser_web_event()) {
        VELK_LOG_ERROR(
            "[VelkBrowserHelper]BrowserWebEvent, no browser_web_event value");
        return;
      }
      const auto& event = message->browser_web_event();
      VELK_LOGF_TRACE(
          "[VelkBrowserHelper]BrowserWebEvent, browser_id = [%u], event_name = "
          "[%s], event_param = [%s]",
          event.browser_id(), event.event_name().c_str(),
          event.event_param().c_str());
      // The name and parameter are passed by reference into the message, so a window that needs
      // them after its callback returns must copy them.
      ForEachBrowser([&](IVelkBrowserEvent* browser) {
        browser->OnJSCallback(event.browser_id(), event.event_name(),
                              event.event_param());
      });
      return;
    }
    case velk_game_protocol::VELK_XG_CLOSE_BROWSER_RESPONSE: {
      if (!message->has_close_browser_response()) {
        VELK_LOG_ERROR(
            "[VelkBrowserHelper]CloseBrowserResult, no close_browser_response "
            "value");
        return;
      }
      const auto& answer = message->close_browser_response();
      VELK_LOGF_TRACE(
          "[VelkBrowserHelper]CloseBrowserResult, browser_id = [%u], result = "
          "[%u]",
          answer.browser_id(), answer.result());
      // The close answer itself removes nothing from the registry: a closed window stays
      // registered, and is still offered answers, until DeleteBrowser is called for its id.
      ForEachBrowser([&](IVelkBrowserEvent* browser) {
        browser->OnCloseBrowserResult(answer.browser_id(), answer.result());
      });
      return;
    }
    default:
      VELK_LOGF_ERROR(
          "[VelkBrowserHelper]ReceiveBrowserEventFromPlatform, invalid "
          "cmd[%u]",
          cmd);
      return;
  }
}

// Drops only the registry entry; the window object is not deleted here. Taking the lock keeps the
// erase from running while another thread is inside ForEachBrowser.
void VelkBrowserHelper::Pimpl::DeleteBrowser(uint32_t browser_id) {
  if (browser_id == 0) {
    VELK_LOG_ERROR("[VelkBrowserHelper]DeleteBrowser, browser_id is zero");
    return;
  }
  VELK_LOGF_TRACE("[VelkBrowserHelper]DeleteBrowser, browser_id = [%u]",
                  browser_id);
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (registry_.erase(browser_id) == 0) {
    VELK_LOG_ERROR("[VelkBrowserHelper]DeleteBrowser, no such browser_id");
  }
}

}  // namespace velk
