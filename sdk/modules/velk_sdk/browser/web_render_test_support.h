// Test and benchmark support for off-screen pages: an engine render that
// does nothing but hold its sink, and a BrowserOutside whose events go to a
// callback manager of the caller's, as the library's go to the process's.
#ifndef VELK_SDK_MODULES_VELK_SDK_BROWSER_WEB_RENDER_TEST_SUPPORT_H_
#define VELK_SDK_MODULES_VELK_SDK_BROWSER_WEB_RENDER_TEST_SUPPORT_H_

#include <functional>

#include "sdk/common/callback_mgr.h"
#include "sdk/modules/velk_sdk/browser/velk_browser_helper_pimpl.h"
#include "sdk/modules/velk_sdk/browser/web_render_api.h"

namespace velk::testing_support {

// Every operation does nothing; a test overrides what it needs.
struct NullWebRender : IFlarexWebRender {
  void CloseFinish() override {}
  void SetEventSink(IFlarexWebBrowserEvent* s) override { sink = s; }
  void CloseBegin() override {}
  bool ExecuteJavascript(const char16_t*, const char16_t*) override {
    return true;
  }
  bool Navigate(const char16_t*) override { return true; }
  void CloseContent() override {}
  void StopLoading() override {}
  void Reload() override {}
  void SetContentRect(const FlarexRect*) override {}
  void GoBack() override {}
  void GoForward() override {}
  int32_t HandleWindowMessage(uint32_t, uint32_t, uint32_t, uint32_t) override {
    return 0;
  }
  void SetActive(bool) override {}
  bool AddJavascriptListener(const char16_t*) override { return true; }
  bool RemoveAllJavascriptListeners() override { return true; }
  void SetZoom(double) override {}

  IFlarexWebBrowserEvent* sink = nullptr;
};

// Points the outside's events at `mgr`, which must outlive its use.
inline void RouteEventsTo(CallbackMgr* mgr, BrowserOutside* outside) {
  outside->fire_event = [mgr](int32_t id, EventBase* event) {
    mgr->FireEvent(id, event);
  };
  outside->try_event_queue = [mgr](const std::function<void(bool)>& work) {
    return mgr->TryWithQueueLocked(work);
  };
  outside->withdraw_events =
      [mgr](int32_t id, const std::function<bool(const EventBase*)>& match) {
        mgr->Withdraw(id, match);
      };
}

}  // namespace velk::testing_support

#endif  // VELK_SDK_MODULES_VELK_SDK_BROWSER_WEB_RENDER_TEST_SUPPORT_H_
