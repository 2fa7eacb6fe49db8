// Opens a page in the platform's browser window over the game (event 15001)
// and hands another page to the platform's own browser: the browser and
// overlay service (velk_browser.h, velk_floating_window.h). The platform
// client answers the window's creation; the sandbox's answers only when its
// script says so (a "browser_result" step), so here the wait ends without one.
#include <cstdio>

#include "example_loop.h"
#include "sdk/public/velk_browser.h"
#include "sdk/public/velk_floating_window.h"

int main(int argc, char** argv) {
  example::ExitWatch watch;
  if (!example::Start(2100, argc, argv, &watch)) return 1;
  std::printf(
      "browser_window: overlay available %d\n",
      VelkFactory()->VelkFloatingWindow()->IsFloatingWindowAvailable() ? 1 : 0);
  velk::IVelkBrowserHelper* browsers = VelkFactory()->VelkBrowserHelper();
  std::printf("browser_window: NavigateWebPage answered %d\n",
              browsers->NavigateWebPage("https://example.org/news", true));
  {
    example::Listener created(
        velk::kVelkEventBrowserCreateResult, [](velk::EventBase* event) {
          std::printf("browser_window: window created, result %d\n",
                      event->result);
        });
    velk::VelkResult result = velk::kFailure;
    velk::IVelkBrowser* window = browsers->AsyncCreateBrowser(
        "https://example.org/shop", 800, 600, "shop",
        velk::CreateBrowserOptions(), &result);
    std::printf("browser_window: AsyncCreateBrowser answered %d\n", result);
    if (window != nullptr) {
      example::RunFrames(
          &watch, [&] { return created.count > 0; }, 120);
      if (created.count == 0) std::printf("browser_window: no answer yet\n");
      window->Release();
    }
  }
  example::Stop(&watch);
  return 0;
}
