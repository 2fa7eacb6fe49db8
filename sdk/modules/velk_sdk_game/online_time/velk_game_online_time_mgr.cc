// The online-time manager: see velk_game_online_time_mgr.h.
#include "sdk/modules/velk_sdk_game/online_time/velk_game_online_time_mgr.h"

#include <json/json.h>

#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <map>
#include <thread>
#include <utility>

#include "platform/crash_signals.h"
#include "platform/environment.h"
#include "sdk/common/async_task_mgr.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/common/json_text.h"
#include "sdk/common/neutral_answer.h"
#include "sdk/common/notice_ids.h"
#include "sdk/common/shutdown_deadline.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk/overlay/popup_window_mgr.h"
#include "sdk/modules/velk_share/service/velk_http_client.h"
#include "sdk/public/velk_player_events.h"

namespace velk {

namespace {

// Notices: the online-time limits' changes and the notice window they ask for.
const NoticeIds kNotices{kVelkEventPlayerAntiAddictionGameOnlineTimeChanged,
                         kVelkEventShowFloatingNotifyWindow};

// One pass lasts about a second, so 300 passes put roughly five minutes between queries to the
// server.
constexpr int kPassMs = 1000;
constexpr uint32_t kPassesPerQuery = 300;
// The gap must stay longer than a notice window. A window is 5 minutes, or 300 seconds, so after a
// notice at 3600 seconds the next is possible at 4500, long after that window closed at 3900, and
// each threshold is announced once.
constexpr uint32_t kNoticeGapSeconds = 900;
constexpr uint32_t kWindowMinutes = 5;
// The first minute at the lower rate, not the last at the full one: minute 180 still gives 1.0,
// 181 to 299 give 0.5, and 300 onwards gives 0.
constexpr uint32_t kHalfRateMinutes = 181;
constexpr uint32_t kZeroRateMinutes = 300;
// How long Stop waits for the checker once its query is cancelled; libcurl
// looks at the cancel flag about once a second.
constexpr int kStopWaitMs = 5000;
constexpr uint32_t kFloatingNoticeWindowType = 5;

// The type picks both the popup and the notice text. The hours are text because they go into the
// popup's JSON as they are, with values such as 3.5.
struct Notice {
  uint32_t type;
  const char* hours;
};

// Keys are the minutes at which a notice window opens. They lie at least 30 minutes apart, so the
// 5-minute windows cannot overlap and the first match is the only one. The map is never freed, so
// a checker still running at process exit can read it.
const std::map<uint32_t, Notice>& NoticeTable() {
  static const auto* table = new std::map<uint32_t, Notice>{
      {60, {8, "1"}},     {120, {9, "2"}},  {180, {10, "3"}},
      {210, {11, "3.5"}}, {240, {11, "4"}}, {270, {11, "4.5"}},
  };
  return *table;
}

const char* NoticeText(uint32_t type) {
  switch (type) {
    case 8:
      return "您累积在线时间已满1小时。";
    case 9:
      return "您累积在线时间已满2小时。";
    case 10:
      return "您累积在线时间已满3小时，您的游戏收益将降为正常值的50%"
             "，为了您的健"
             "康，请尽快下线休息，做适当身体活动，合理安排学习生活。";
    case 11:
      return "您已经进入疲劳游戏时间，您的游戏收益将降为正常值的50%，为了您的健"
             "康，请尽快下线休息，做适当身体活动，合理安排学习生活。";
    case 12:
      return "您已进入不健康游戏时间，为了您的健康，请您立即下线休息。如不下线"
             "，"
             "您的身体将受到损害，您的收益已降为零，直到您的累积下线时间满5小时"
             "后，才能恢复正常。";
    default:
      return nullptr;
  }
}

std::string CompactJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

}  // namespace

// Writes the seconds only on success and the error only on failure, so a caller's old value
// survives a bad reply. A value of 3600 is accepted, while -1, 3600.5 and 4294967296 are refused.
bool ParseTodayDuration(const std::string& body, uint32_t* seconds,
                        std::string* error) {
  Json::Value root;
  if (!ParseJsonText(body, &root)) {
    *error = "json parse failed";
    return false;
  }
  // A null root is let through because isMember answers false for it, and it then ends as a
  // missing value. Other types, such as an array, must stop here, since isMember accepts only an
  // object or null.
  if (!root.isObject() && !root.isNull()) {
    *error = "root value is invalid";
    return false;
  }
  if (!root.isMember("TodayDuration")) {
    *error = "no TodayDuration value";
    return false;
  }
  const Json::Value& value = root["TodayDuration"];
  // A count of seconds: an integral number that fits, nothing else.
  if (!value.isIntegral() || !value.isConvertibleTo(Json::uintValue) ||
      (value.isInt64() && value.asInt64() < 0) ||
      (value.isUInt64() && value.asUInt64() > UINT32_MAX)) {
    *error = "TodayDuration value is invalid";
    return false;
  }
  *seconds = static_cast<uint32_t>(value.asUInt64());
  return true;
}

void OnlineTimeStop::Signal() {
  {
    // The flag is set under the lock so that a waiter which has just found it unset cannot fall
    // asleep after the notify and miss it.
    std::lock_guard<std::mutex> hold(lock_);
    set_.store(true);
  }
  signalled_.notify_all();
}

// Returns true as soon as the stop is signalled, at once if that already happened, and false when
// the time runs out. The checker uses it to pace its passes, and Stop uses a second object of this
// type to learn that the checker has ended.
bool OnlineTimeStop::WaitFor(int ms) {
  std::unique_lock<std::mutex> hold(lock_);
  return signalled_.wait_for(hold, std::chrono::milliseconds(ms),
                             [this] { return set_.load(); });
}

// Game thread: the setters, UpdatePlayerAdultInfo and Stop. Checker thread:
// the passes. Pool threads: the later queries. `lock_` guards
// `online_seconds_`, `anti_addiction_message_` and the running checker's
// handles; the flags and the rate are atomic.
class VelkGameOnlineTimeMgr::Pimpl
    : public std::enable_shared_from_this<VelkGameOnlineTimeMgr::Pimpl> {
 public:
  Pimpl(Outside outside, std::string query_url)
      : outside_(std::move(outside)), query_url_(std::move(query_url)) {}
  // The checker thread holds a shared reference, so the last one may be dropped on that very
  // thread. Stop then takes its branch for the checker itself, as a thread cannot join itself.
  ~Pimpl() { Stop(); }

  void SetShowMinorTips(bool show) {
    VELK_LOGF_TRACE(
        "[VelkGameOnlineTimeMgr]SetShowMinorTips, show_minor_tips = [%u]",
        show ? 1u : 0u);
    show_minor_tips_ = show;
  }

  void SetAntiAddictionMessage(const std::string& text) {
    // Empty text keeps the previous message, whereas text that does not parse replaces it with
    // null. ProcessGameOnlineTime later turns a null message into an empty object.
    if (text.empty()) return;
    Json::Value parsed;
    if (!ParseJsonText(text, &parsed)) parsed = Json::Value();
    std::lock_guard<std::recursive_mutex> hold(lock_);
    anti_addiction_message_ = parsed;
  }

  void SetLocalGameOnlineTime(uint32_t minutes) {
    VELK_LOGF_TRACE(
        "[VelkGameOnlineTimeMgr]SetLocalGameOnlineTime, "
        "game_online_time_count_minutes = [%u]",
        minutes);
    // Nothing here clears this flag again, so from now on the checker starts no more server
    // queries. The minutes can push the running count forward but not back, because the checker
    // adopts a stored value only when it exceeds its own count.
    local_time_set_ = true;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // A count beyond the 32-bit seconds of a day stays at the largest.
    online_seconds_ = minutes > UINT32_MAX / 60u ? UINT32_MAX : minutes * 60u;
  }

  void UpdatePlayerAdultInfo(bool is_adult) {
    VELK_LOGF_TRACE(
        "[VelkGameOnlineTimeMgr]UpdatePlayerAdultInfo, is_adult = [%u], "
        "is_adult_ = [%u]",
        is_adult ? 1u : 0u, is_adult_.load() ? 1u : 0u);
    // The flag starts as adult, so the first report of a minor is a change and starts the checker,
    // while repeated reports do nothing. Turning adult again restores the full rate and stops the
    // checker, which can block the caller for as long as Stop waits.
    if (is_adult == is_adult_) return;
    is_adult_ = is_adult;
    if (!is_adult) {
      QueryGameOnlineTime();
      return;
    }
    rate_of_game_revenue_ = 1.0f;
    SendRate(1.0f);
    Stop();
  }

  bool IsGameRevenueLimited() const {
    VELK_LOGF_TRACE(
        "[VelkGameOnlineTimeMgr]IsGameRevenueLimited, is_adult_ = [%u]",
        is_adult_.load() ? 1u : 0u);
    // Depends on the adult flag alone: a minor counts as limited even while the rate is still 1.0.
    return !is_adult_;
  }

  void ApplyRateOfGameRevenue() { SendRate(rate_of_game_revenue_); }

  void SetRateReceiver(std::function<void(float)> receiver) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    rate_receiver_ = std::move(receiver);
  }

  // To the outside's receiver and to the one the player gave, which joins
  // after the manager is built.
  void SendRate(float rate) {
    if (outside_.set_rate) outside_.set_rate(rate);
    std::function<void(float)> receiver;
    {
      std::lock_guard<std::recursive_mutex> hold(lock_);
      // Copied under the lock but called after it is released, so a slow receiver does not hold up
      // other threads and may call back into the manager. It runs on whichever thread sends the
      // rate, often the checker's.
      receiver = rate_receiver_;
    }
    if (receiver) receiver(rate);
  }

  void Stop() {
    std::thread thread;
    std::shared_ptr<OnlineTimeStop> stop;
    std::shared_ptr<OnlineTimeStop> finished;
    {
      std::lock_guard<std::recursive_mutex> hold(lock_);
      // Taking the handles out under the lock makes a second Stop find no thread and return, and
      // lets a new checker start with handles of its own. The wait below must happen without the
      // lock, since the checker needs it in every pass.
      thread = std::move(thread_);
      stop = std::move(stop_);
      finished = std::move(finished_);
    }
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) {
      // Never from the checker itself; it ends at its next wait.
      stop->Signal();
      thread.detach();
      return;
    }
    stop->Signal();
    // A join has no time limit, so Stop first waits for the checker's last signal, after which the
    // join is brief. If the signal does not come in time the thread is detached, and its own
    // references keep the Pimpl and both stop objects alive.
    if (finished->WaitFor(static_cast<int>(
            ShutdownDeadline::Limit(static_cast<uint32_t>(kStopWaitMs))))) {
      thread.join();
    } else {
      VELK_LOG_ERROR(
          "[VelkGameOnlineTimeMgr]Stop, checker thread did not end in time, "
          "detached");
      thread.detach();
    }
  }

  float rate() const { return rate_of_game_revenue_; }
  bool running() const {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return thread_.joinable();
  }

 private:
  void QueryGameOnlineTime() {
    if (is_adult_) {
      VELK_LOG_TRACE(
          "[VelkGameOnlineTimeMgr]QueryGameOnlineTime, no need query game "
          "online time");
      return;
    }
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // The check and the start share one lock, so two callers cannot both start a checker.
    if (thread_.joinable()) return;
    // Each checker gets a fresh pair, so a signal meant for an earlier one cannot end this one or
    // pass for its finish.
    stop_ = std::make_shared<OnlineTimeStop>();
    finished_ = std::make_shared<OnlineTimeStop>();
    auto self = shared_from_this();
    thread_ = std::thread([self, stop = stop_, finished = finished_] {
      // Called on the new thread itself because an alternate signal stack belongs to a single
      // thread.
      platform::EnsureAltSignalStack();
      self->ThreadCheckOnlineTime(*stop);
      finished->Signal();
    });
  }

  uint32_t ServerSeconds() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return online_seconds_;
  }

  void ThreadCheckOnlineTime(OnlineTimeStop& stop) {
    // The first query runs on this thread, so a server count is normally there before the first
    // pass. Later ones go to the pool, where a slow reply does not delay the passes.
    if (!local_time_set_) DoQueryGameOnlineTime(stop);
    double base = 0;
    double base_time = outside_.now_seconds();
    double previous = 0;
    uint32_t passes = 0;
    bool have_minutes = false;
    uint32_t last_minutes = 0;
    // Taken once, before the loop. It is null when Stop has already removed the handles, and then
    // no further queries are posted.
    auto stop_ref = StopOf(stop);
    while (true) {
      double server = ServerSeconds();
      double now = outside_.now_seconds();
      // The count runs on the clock between server answers. If base is 0 at time 100, the count at
      // 110 is 10; should the server then say 3600, base becomes 3600 at time 110, and at 111 the
      // local count is 3601 with no new answer.
      double local = base + (now - base_time);
      double value = local;
      // Only a larger stored count is adopted, so a late or lower answer cannot turn the time
      // back.
      if (server > local) {
        base = server;
        base_time = now;
        value = server;
      }
      if (value - previous >= 2.0 || value - previous <= 0.0) {
        VELK_LOGF_TRACE(
            "[VelkGameOnlineTimeMgr]ThreadCheckOnlineTime online time strange "
            "change, old = %.3f, local = %.3f, server = %.3f, ts=%.3f, curr = "
            "%.3f",
            previous, local, server, now, now);
      }
      previous = value;
      // The wait comes before the reporting, so a checker stopped during it sends no event or rate
      // for that pass. The value reported afterwards is the one computed before the wait.
      if (outside_.wait_pass(stop)) return;
      ++passes;
      if (passes % kPassesPerQuery == 0 && !local_time_set_ && stop_ref) {
        auto self = shared_from_this();
        outside_.post(
            [self, stop_ref] { self->DoQueryGameOnlineTime(*stop_ref); });
      }
      uint32_t minutes = static_cast<uint32_t>(value / 60.0);
      if (!have_minutes || minutes != last_minutes) {
        VELK_LOGF_TRACE(
            "[VelkGameOnlineTimeMgr]ThreadCheckOnlineTime online time = %u min "
            "or %.0f s",
            minutes, value);
        // Sent on the first pass and then once per new minute, but only from minute 180 up. A
        // count of 10859.7 seconds truncates to 180 and is sent; 10799 gives 179 and is only
        // logged.
        if (minutes >= 180) FireOnlineTimeChanged(minutes);
      }
      have_minutes = true;
      last_minutes = minutes;
      ProcessGameOnlineTime(minutes, static_cast<uint32_t>(value));
    }
  }

  // The running checker's stop, shared with the queries it posts.
  std::shared_ptr<OnlineTimeStop> StopOf(const OnlineTimeStop& stop) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // The address tells whether the stored stop still belongs to the calling checker, since a
    // later checker may have put its own there.
    if (stop_.get() == &stop) return stop_;
    return nullptr;
  }

  void DoQueryGameOnlineTime(const OnlineTimeStop& stop) {
    // A query the pool starts after Stop would only be cancelled at once.
    if (stop.IsSet()) return;
    if (query_url_.rfind("https://", 0) != 0) {
      // The cookie carries the platform ticket: never over plain http.
      VELK_LOGF_ERROR(
          "[VelkGameOnlineTimeMgr]DoQueryGameOnlineTime, query url is not "
          "https, refused: %s",
          query_url_.c_str());
      return;
    }
    CommonInfo& info = CommonInfo::Instance();
    char suffix[64];
    // Begins with the bare game id because the query URL already ends in its parameter name. At
    // most 20 digits, the 11 characters of the timestamp key, 10 digits and the terminator make 42
    // bytes, which fits.
    snprintf(suffix, sizeof(suffix), "%llu&timestamp=%u",
             static_cast<unsigned long long>(
                 info.GetLongValue(common_info_key::kGameId)),
             static_cast<uint32_t>(std::time(nullptr)));
    HttpRequestInfo request;
    request.request_type = 2;
    request.url = query_url_ + suffix;
    request.cookie =
        "xkq_id=" +
        std::to_string(info.GetLongValue(common_info_key::kPlatformAccountId)) +
        "; xkq_ticket=" +
        info.GetStringValue(common_info_key::kPlatformTicket) + ";";
    request.https_only = true;
    // Shares the stop's flag with the HTTP client, so Signal also cancels a query in progress. The
    // stop must therefore outlive the call, which the callers ensure through their shared
    // references.
    request.cancel = stop.flag();
    HttpResponseInfo response;
    outside_.http(request, &response);
    if (response.response_code != 200) {
      VELK_LOGF_ERROR(
          "[VelkGameOnlineTimeMgr]DoQueryGameOnlineTime, error code = [%d]",
          response.response_code);
      return;
    }
    VELK_LOGF_TRACE(
        "[VelkGameOnlineTimeMgr]DoQueryGameOnlineTime, response_data = [%s]",
        response.body.c_str());
    uint32_t seconds = 0;
    std::string error;
    if (!ParseTodayDuration(response.body, &seconds, &error)) {
      VELK_LOGF_ERROR("[VelkGameOnlineTimeMgr]DoQueryGameOnlineTime, %s",
                      error.c_str());
      return;
    }
    // The lock is taken only for the store, not for the request, so setters are not blocked by the
    // network. On every earlier return the previous count stays in use.
    std::lock_guard<std::recursive_mutex> hold(lock_);
    online_seconds_ = seconds;
  }

  void ProcessGameOnlineTime(uint32_t minutes, uint32_t seconds) {
    float rate = minutes < kHalfRateMinutes   ? 1.0f
                 : minutes < kZeroRateMinutes ? 0.5f
                                              : 0.0f;
    if (rate != rate_of_game_revenue_) {
      rate_of_game_revenue_ = rate;
      VELK_LOGF_TRACE(
          "[VelkGameOnlineTimeMgr]ProcessGameOnlineTime, game revenue change "
          "to = %.1f",
          rate);
      SendRate(rate);
    }
    // The last notice starts at 0, so nothing is shown in the first 900 counted seconds. The
    // subtraction is unsigned: if a new checker counts from below the last notice, the difference
    // wraps to a large number and does not hold notices back.
    if (seconds - last_notice_seconds_ < kNoticeGapSeconds) return;
    const Notice* notice = nullptr;
    for (const auto& [m, row] : NoticeTable()) {
      // The window is half open, so the row for 120 matches minutes 120 to 124. A player whose
      // count jumps to 122 still gets the notice.
      if (m <= minutes && minutes < m + kWindowMinutes) {
        notice = &row;
        break;
      }
    }
    static constexpr Notice kBeyond = {12, "5"};
    if (notice == nullptr) {
      // From minute 300 on there is no window to close, so this notice repeats each time the
      // 900-second gap has passed, for example at 18000 and again at 18900 seconds.
      if (minutes < kZeroRateMinutes) return;
      notice = &kBeyond;
    }
    last_notice_seconds_ = seconds;
    VELK_LOGF_ERROR(
        "[VelkGameOnlineTimeMgr]ProcessGameOnlineTime, window_type = [%u]",
        notice->type);
    // The setting governs only the popup; the notice event below is fired either way.
    if (show_minor_tips_) {
      Json::Value popup;
      {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        popup = anti_addiction_message_;
      }
      // A message that is null or, say, an array cannot take a named member, so it is replaced by
      // an empty object. The hours go into this copy and leave the stored message as it was.
      if (!popup.isObject()) popup = Json::Value(Json::objectValue);
      popup["hour_string"] = notice->hours;
      if (outside_.show_popup) {
        outside_.show_popup(
            CommonInfo::Instance().GetLongValue(common_info_key::kGameId),
            notice->type, CompactJson(popup));
      }
    }
    NotifyShowAntiAddictionWindow(notice->type, minutes);
  }

  void NotifyShowAntiAddictionWindow(uint32_t type, uint32_t minutes) {
    VELK_LOGF_TRACE(
        "[VelkGameOnlineTimeMgr]NotifyShowAntiAddictionWindow, window_type = "
        "[%u], game_online_time_min = [%u]",
        type, minutes);
    const char* text = NoticeText(type);
    if (text == nullptr) {
      VELK_LOGF_ERROR(
          "[VelkGameOnlineTimeMgr]NotifyShowAntiAddictionWindow, "
          "window_type[%u] is invalid",
          type);
      text = "";
    }
    Json::Value content(Json::objectValue);
    content["title"] = "温馨提示";
    content["desc"] = text;
    content["confirm_button"] = "确定";
    content["game_online_time_count_minutes"] = Json::UInt(minutes);
    std::string json = CompactJson(content) + "\n";
    // Passed on as a raw pointer and neither used nor deleted here after FireEvent.
    auto* event = new velk_event::ShowNotifyWindow();
    CommonInfo& info = CommonInfo::Instance();
    event->velk_id = info.GetLongValue(common_info_key::kVelkId);
    event->game_id = info.GetLongValue(common_info_key::kGameId);
    event->window_type = kFloatingNoticeWindowType;
    event->json_content.assign(json.data(), static_cast<uint32_t>(json.size()));
    CallbackMgr::Instance().FireEvent(kVelkEventShowFloatingNotifyWindow,
                                      event);
  }

  void FireOnlineTimeChanged(uint32_t minutes) {
    auto* event = new velk_event::VelkAntiAddictionGameOnlineTimeChanged();
    event->velk_id = 0;
    event->game_id = 0;
    event->game_online_time_count_minutes = minutes;
    CallbackMgr::Instance().FireEvent(
        kVelkEventPlayerAntiAddictionGameOnlineTimeChanged, event);
  }

  // Both this and the URL are const, which lets the game, checker and pool threads read them
  // without the lock.
  const Outside outside_;
  const std::string query_url_;
  std::atomic<bool> is_adult_{true};
  std::atomic<float> rate_of_game_revenue_{1.0f};
  std::atomic<bool> show_minor_tips_{false};
  std::atomic<bool> local_time_set_{false};
  uint32_t last_notice_seconds_ = 0;  // checker thread only

  // Mutable because the const running() has to lock it too.
  mutable std::recursive_mutex lock_;  // guards the fields below
  uint32_t online_seconds_ = 0;
  Json::Value anti_addiction_message_;
  std::thread thread_;
  std::shared_ptr<OnlineTimeStop> stop_;
  std::shared_ptr<OnlineTimeStop> finished_;
  std::function<void(float)> rate_receiver_;
};

VelkGameOnlineTimeMgr::Outside VelkGameOnlineTimeMgr::LibraryOutside() {
  Outside outside;
  outside.now_seconds = [] {
    // A steady clock is needed because the count is built from differences, and a change of the
    // system time would otherwise add or remove online time.
    return std::chrono::duration<double>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  outside.wait_pass = [](OnlineTimeStop& stop) {
    return stop.WaitFor(kPassMs);
  };
  outside.post = [](std::function<void()> task) {
    Async_task_mgr::Instance().PostTask(std::move(task), false, nullptr,
                                        nullptr);
  };
  outside.http = [](const HttpRequestInfo& request,
                    HttpResponseInfo* response) {
    return VelkHttpClient::Instance().PerformHttpRequest(request, response);
  };
  outside.show_popup = [](uint64_t game_id, uint32_t window_type,
                          const std::string& custom_param) {
    PopupWindowMgr::Instance().ShowPopupWindow(game_id, window_type,
                                               custom_param);
  };
  // The player takes the rate once it joins; the game still reads it here.
  outside.set_rate = nullptr;
  return outside;
}

std::string VelkGameOnlineTimeMgr::DefaultQueryUrl() {
  return platform::EnvironmentOr(
      "VELK_ONLINE_TIME_QUERY_URL",
      "https://gamestatus.velk.invalid/game_status/fcg-bin/"
      "game_time_query?GameID=");
}

VelkGameOnlineTimeMgr& VelkGameOnlineTimeMgr::Instance() {
  // Never destroyed, so a pool task or SDK thread that reaches it while the
  // process exits finds it; its checker still stops at exit, where its
  // destruction stopped it.
  static VelkGameOnlineTimeMgr* const mgr = [] {
    auto* made = new VelkGameOnlineTimeMgr(LibraryOutside(), DefaultQueryUrl());
    std::atexit([] { Instance().Stop(); });
    return made;
  }();
  return *mgr;
}

VelkGameOnlineTimeMgr::VelkGameOnlineTimeMgr(Outside outside,
                                             std::string query_url)
    : pimpl_(
          std::make_shared<Pimpl>(std::move(outside), std::move(query_url))) {}

VelkGameOnlineTimeMgr::~VelkGameOnlineTimeMgr() {
  // Needed although the Pimpl's destructor also stops: the running checker holds a reference, so
  // dropping this one alone would leave both alive.
  if (pimpl_) pimpl_->Stop();
}

void VelkGameOnlineTimeMgr::SetShowMinorTips(bool show) {
  ForwardOr(pimpl_, &Pimpl::SetShowMinorTips, show);
}
void VelkGameOnlineTimeMgr::SetAntiAddictionMessage(const std::string& text) {
  ForwardOr(pimpl_, &Pimpl::SetAntiAddictionMessage, text);
}
void VelkGameOnlineTimeMgr::SetLocalGameOnlineTime(uint32_t minutes) {
  ForwardOr(pimpl_, &Pimpl::SetLocalGameOnlineTime, minutes);
}
void VelkGameOnlineTimeMgr::UpdatePlayerAdultInfo(bool is_adult) {
  ForwardOr(pimpl_, &Pimpl::UpdatePlayerAdultInfo, is_adult);
}
bool VelkGameOnlineTimeMgr::IsGameRevenueLimited() const {
  return ForwardOr(pimpl_, &Pimpl::IsGameRevenueLimited);
}
void VelkGameOnlineTimeMgr::SetRateReceiver(
    std::function<void(float)> receiver) {
  if (pimpl_) pimpl_->SetRateReceiver(std::move(receiver));
}
void VelkGameOnlineTimeMgr::ApplyRateOfGameRevenue() {
  ForwardOr(pimpl_, &Pimpl::ApplyRateOfGameRevenue);
}
void VelkGameOnlineTimeMgr::Stop() { ForwardOr(pimpl_, &Pimpl::Stop); }
float VelkGameOnlineTimeMgr::rate_of_game_revenue() const {
  return ForwardOr(pimpl_, &Pimpl::rate);
}
bool VelkGameOnlineTimeMgr::checker_running() const {
  return ForwardOr(pimpl_, &Pimpl::running);
}

}  // namespace velk
