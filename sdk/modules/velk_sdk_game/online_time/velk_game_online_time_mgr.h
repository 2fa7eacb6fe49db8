// The anti-addiction rules for players who are not adults: a checker thread
// follows the day's online time (from the online-time service or the command
// line), lowers the game-revenue rate after three and five hours and shows
// notices at fixed points of the day's play. For adults it does nothing.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_ONLINE_TIME_VELK_GAME_ONLINE_TIME_MGR_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_ONLINE_TIME_VELK_GAME_ONLINE_TIME_MGR_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "sdk/modules/velk_share/service/http_request_info.h"

namespace velk {

// Reads the online-time service's answer: {"TodayDuration": seconds}. False
// (with the log line's reason in `error`) for anything else.
bool ParseTodayDuration(const std::string& body, uint32_t* seconds,
                        std::string* error);

// Ended by Stop or by an adulthood report; shared by the checker thread and
// the queries it posts.
class OnlineTimeStop {
 public:
  void Signal();
  bool IsSet() const { return set_.load(); }
  // Waits up to `ms` for the signal; true when it came.
  bool WaitFor(int ms);
  // Handed to the HTTP client: a query in flight ends once it turns true.
  const std::atomic<bool>* flag() const { return &set_; }

 private:
  std::atomic<bool> set_{false};
  std::mutex lock_;  // pairs with `signalled_`
  std::condition_variable signalled_;
};

// Called on the game's thread (setters, UpdatePlayerAdultInfo, Stop) and read
// from the checker thread and the pool; see the Pimpl for what guards what.
class VelkGameOnlineTimeMgr {
 public:
  // What the manager needs of the rest of the library; tests hold their own.
  struct Outside {
    // Monotonic seconds; wall-clock changes never move the count.
    std::function<double()> now_seconds;
    // One pass of the checker: waits a second or until `stop` is signalled;
    // true when stopped.
    std::function<bool(OnlineTimeStop& stop)> wait_pass;
    std::function<void(std::function<void()> task)> post;
    std::function<bool(const HttpRequestInfo&, HttpResponseInfo*)> http;
    // The popup-window manager's ShowPopupWindow (game id, window type,
    // JSON text).
    std::function<void(uint64_t, uint32_t, const std::string&)> show_popup;
    // The player's SetRateOfGameRevenue.
    std::function<void(float)> set_rate;
  };
  static Outside LibraryOutside();
  // The service's query address up to the game id; a setting
  // (VELK_ONLINE_TIME_QUERY_URL), https only.
  static std::string DefaultQueryUrl();

  static VelkGameOnlineTimeMgr& Instance();
  VelkGameOnlineTimeMgr(Outside outside, std::string query_url);
  ~VelkGameOnlineTimeMgr();
  VelkGameOnlineTimeMgr(const VelkGameOnlineTimeMgr&) = delete;
  VelkGameOnlineTimeMgr& operator=(const VelkGameOnlineTimeMgr&) = delete;

  void SetShowMinorTips(bool show);
  void SetAntiAddictionMessage(const std::string& json_text);
  void SetLocalGameOnlineTime(uint32_t minutes);
  void UpdatePlayerAdultInfo(bool is_adult);
  bool IsGameRevenueLimited() const;
  // Who hears each new revenue rate besides the outside's `set_rate`: the
  // player, once it has started. Any thread.
  void SetRateReceiver(std::function<void(float)> receiver);
  void ApplyRateOfGameRevenue();
  // Bounded: cancels the query in flight and waits for the checker; one that
  // does not end in time is detached and logged, never killed.
  void Stop();

  float rate_of_game_revenue() const;
  bool checker_running() const;

  class Pimpl;

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_ONLINE_TIME_VELK_GAME_ONLINE_TIME_MGR_H_
