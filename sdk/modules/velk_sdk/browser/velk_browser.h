// A browser window that the platform client draws over the game: the game's
// handle on it, which sends the create, navigate and close requests and turns
// the platform's answers and the page's events into events 15001 to 15004.
#ifndef VELK_SDK_MODULES_VELK_SDK_BROWSER_VELK_BROWSER_H_
#define VELK_SDK_MODULES_VELK_SDK_BROWSER_VELK_BROWSER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "sdk/modules/velk_sdk/browser/velk_browser_helper.h"
#include "sdk/public/velk_browser.h"

namespace velk {

// The platform's answers as the helper hands them to its browser windows;
// each window acts only on its own `browser_id`.
class IVelkBrowserEvent {
 public:
  virtual ~IVelkBrowserEvent() = default;
  virtual void OnCreateBrowserResult(uint32_t browser_id, uint32_t result) = 0;
  virtual void OnReloadBrowserResult(uint32_t browser_id, uint32_t result) = 0;
  virtual void OnCloseBrowserResult(uint32_t browser_id, uint32_t result) = 0;
  virtual void OnJSCallback(uint32_t browser_id, const std::string& event_name,
                            const std::string& event_param) = 0;
};

// Game thread only (the game's calls, and the helper's from the platform
// packages pumped in VelkFireEvents, under the helper's lock); no lock of
// its own.
class VelkBrowser : public IVelkBrowser, public IVelkBrowserEvent {
 public:
  explicit VelkBrowser(std::shared_ptr<VelkBrowserHelper::Pimpl> helper);
  ~VelkBrowser() override;

  // Sends the create request (1001); false, with nothing sent, for an empty
  // address or a zero size, and when the request could not be sent.
  bool CreateBrowser(uint64_t game_id, uint32_t browser_id,
                     const std::string& url, uint32_t width, uint32_t height,
                     const std::string& user_data);

  uint64_t GetComponentVersion() override;
  // Closes an open window, then deletes the object at the start of a later
  // VelkFireEvents; its answers after that reach nobody. A window whose
  // create answer has not come yet is closed by the helper when it comes.
  int32_t Release() override;
  bool GetCurrentUrl(VelkString* url) override;
  bool ReloadWithUrl(const VelkString& new_url) override;
  void StopLoad() override;
  bool AddJavascriptEventListener(const VelkString& event_name) override;
  bool RemoveAllJavascriptEventListener() override;
  void AllowNavigateNewPage(bool allow) override;
  void Close() override;

  // Told this window's create (15001) and close (15003) answers, with their
  // result, once the event is raised: the one who opened the window on the
  // game's behalf follows it by the object, not by its user data. Null stops
  // it.
  void SetAnswerObserver(
      std::function<void(int32_t event_id, int32_t result)> observer);

  void OnCreateBrowserResult(uint32_t browser_id, uint32_t result) override;
  void OnReloadBrowserResult(uint32_t browser_id, uint32_t result) override;
  void OnCloseBrowserResult(uint32_t browser_id, uint32_t result) override;
  void OnJSCallback(uint32_t browser_id, const std::string& event_name,
                    const std::string& event_param) override;

 private:
  template <typename Event>
  void Raise(Event* event, int32_t result);
  void Observe(int32_t event_id, int32_t result);

  std::shared_ptr<VelkBrowserHelper::Pimpl> helper_;
  std::string url_;
  std::string user_data_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  uint32_t browser_id_ = 0;
  bool open_ = false;
  bool answered_ = false;  // the create answer came
  bool released_ = false;
  std::set<std::string> event_list_;
  uint64_t game_id_ = 0;
  uint32_t window_type_ = 1;
  std::function<void(int32_t, int32_t)> answer_observer_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_BROWSER_VELK_BROWSER_H_
