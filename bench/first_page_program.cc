// first_page_program MODE MODULE_FOLDER: one process's first off-screen page,
// for first_page_bench. Writes, in microseconds, how long the game's thread
// spent in it, then leaves at once (GTK's thread is never taken down).
//   page    CreateCustomerDrawBrowser through the browser helper, which
//           loads the web-render module found in MODULE_FOLDER
//   engine  what the page's creation held the game's thread for when the
//           module started the engine there: loading the engine library
//           (WebKitGTK with it) and its GetWebRenderInterface, which starts
//           GTK and waits for it
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/common/string_util.h"
#include "sdk/modules/velk_sdk/browser/velk_browser_helper_pimpl.h"
#include "sdk/modules/velk_sdk/browser/web_render_test_support.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s page|engine MODULE_FOLDER\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const std::string folder = argv[2];
  using Clock = std::chrono::steady_clock;
  Clock::time_point start;
  bool ok = false;
  if (mode == "page") {
    velk::CommonInfo::Instance().SetWStringValue(
        velk::common_info_key::kAppPath, velk::Utf8ToWide(folder));
    velk::CallbackMgr mgr;
    velk::BrowserOutside outside = velk::BrowserOutside::Library();
    outside.offline = [] { return false; };
    velk::testing_support::RouteEventsTo(&mgr, &outside);
    velk::VelkBrowserHelper helper(
        std::make_shared<velk::VelkBrowserHelper::Pimpl>(outside));
    helper.Initialize();
    velk::CreateCustomerDrawBrowserOptions options;
    options.content_window_width = 320;
    options.content_window_height = 200;
    velk::VelkResult result = velk::kFailure;
    start = Clock::now();
    ok = helper.CreateCustomerDrawBrowser("about:blank", "", options,
                                          &result) != nullptr &&
         result == velk::kSuccess;
  } else if (mode == "engine") {
    start = Clock::now();
    void* library =
        dlopen((folder + "/libvelk_web_render_engine.so").c_str(), RTLD_NOW);
    using GetInterface = void* (*)();
    auto get = library != nullptr ? reinterpret_cast<GetInterface>(
                                        dlsym(library, "GetWebRenderInterface"))
                                  : nullptr;
    ok = get != nullptr && get() != nullptr;
  }
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
                        Clock::now() - start)
                        .count();
  if (!ok) {
    std::fprintf(stderr, "first_page_program: %s failed\n", mode.c_str());
    _exit(1);
  }
  std::printf("%lld\n", static_cast<long long>(took));
  std::fflush(stdout);
  _exit(0);
}
