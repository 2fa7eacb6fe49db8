// The browser helper, the game's entry to web pages (factory slot 4): browser
// windows the platform client draws, pages rendered off-screen through the
// web-render module, and one-shot requests that the platform open an address.
#ifndef VELK_SDK_MODULES_VELK_SDK_BROWSER_VELK_BROWSER_HELPER_H_
#define VELK_SDK_MODULES_VELK_SDK_BROWSER_VELK_BROWSER_HELPER_H_

#include <cstdint>
#include <memory>

#include "sdk/public/velk_browser.h"

namespace velk {

namespace velk_game_protocol {
class VelkGameMessage;
}  // namespace velk_game_protocol

// Every call comes from the game's thread.
class VelkBrowserHelper : public IVelkBrowserHelper {
 public:
  class Pimpl;

  // The process-wide helper, with a fresh state; lives until process exit.
  static VelkBrowserHelper& GetInstance();

  explicit VelkBrowserHelper(std::shared_ptr<Pimpl> pimpl);
  ~VelkBrowserHelper() override;
  VelkBrowserHelper(const VelkBrowserHelper&) = delete;
  VelkBrowserHelper& operator=(const VelkBrowserHelper&) = delete;

  IVelkBrowser* AsyncCreateBrowser(const VelkString& url, uint32_t window_width,
                                   uint32_t window_height,
                                   const VelkString& user_data,
                                   const CreateBrowserOptions& options,
                                   VelkResult* result) override;
  IVelkBrowserRender* CreateCustomerDrawBrowser(
      const VelkString& url, const VelkString& user_data,
      const CreateCustomerDrawBrowserOptions& options,
      VelkResult* result) override;
  VelkResult NavigateWebPage(const VelkString& url,
                             bool display_in_new_tab) override;

  // Run by the mediator while a game (not a dedicated server) initialises:
  // browser ids then start above 500000 inside the platform client (SDK
  // type 2) and above 100000 in a game; later calls change nothing. Without
  // it the first id is 1.
  void Initialize();
  // Run by the mediator at shut-down; keeps the module and the browsers.
  void Finalize();
  // Commands 102 to 105 from the platform, pumped by the mediator: each
  // answer goes to the live browser window of its id, if any. A null or
  // unknown message is only logged.
  void ReceiveBrowserEventFromPlatform(
      const velk_game_protocol::VelkGameMessage* message);
  // Takes a released browser window out of the registry (its deferred
  // release runs this); id 0 or an unknown id is only logged.
  void DeleteBrowser(uint32_t browser_id);

  Pimpl* pimpl() const { return pimpl_.get(); }

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_BROWSER_VELK_BROWSER_HELPER_H_
