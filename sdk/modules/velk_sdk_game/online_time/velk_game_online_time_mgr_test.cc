// The online-time rules on a stepped clock: each pass of the checker runs
// when the test lets it, one second later than the one before, so hours of
// play take no real time.
#include "sdk/modules/velk_sdk_game/online_time/velk_game_online_time_mgr.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "sandbox/backend/test_backend.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/modules/velk_share/service/service_settings.h"
#include "sdk/public/velk_player_events.h"

namespace velk {
namespace {

// The checker's clock and its one-second waits, both driven by the test.
class SteppedClock {
 public:
  double Now() {
    std::lock_guard<std::mutex> hold(lock_);
    return now_;
  }
  // Runs on the checker's thread in place of the real one-second wait. The entry is counted and
  // announced first, so Step and WaitReady can tell that the checker has finished its earlier
  // work. One grant is then used up per pass, moving the clock exactly one second on.
  bool WaitPass(OnlineTimeStop& stop) {
    std::unique_lock<std::mutex> hold(lock_);
    ++entered_;
    changed_.notify_all();
    while (true) {
      // The stop is looked at before the grants, so a stopped checker ends even when passes are
      // still owed to it.
      if (stop.IsSet()) return true;
      if (grants_ > 0) {
        --grants_;
        now_ += 1.0;
        return false;
      }
      // Signalling an OnlineTimeStop does not wake `changed_`, so the wait is cut into 2 ms slices
      // to notice it.
      changed_.wait_for(hold, std::chrono::milliseconds(2));
    }
  }
  // Lets `passes` passes run and waits until the checker waits again.
  bool Step(int passes) {
    std::unique_lock<std::mutex> hold(lock_);
    // The checker must already be waiting, with that wait counted in `entered_`. With 1 entry
    // counted, Step(3) aims at 4: the fourth entry comes only after the third pass has done its
    // work. Before the first entry the target would be met one pass early, hence WaitReady.
    uint64_t target = entered_ + passes;
    grants_ += passes;
    changed_.notify_all();
    return changed_.wait_for(hold, std::chrono::seconds(20),
                             [&] { return entered_ >= target; });
  }
  bool WaitReady() {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(20),
                             [&] { return entered_ >= 1; });
  }

 private:
  std::mutex lock_;  // guards the fields below
  std::condition_variable changed_;
  double now_ = 1000.0;
  int grants_ = 0;
  uint64_t entered_ = 0;
};

class Recorder : public IVelkEvent {
 public:
  void OnVelkEvent(int32_t event_id, EventBase* event) override {
    if (event_id == kVelkEventPlayerAntiAddictionGameOnlineTimeChanged) {
      minutes.push_back(
          static_cast<velk_event::VelkAntiAddictionGameOnlineTimeChanged*>(
              event)
              ->game_online_time_count_minutes);
    } else if (event_id == kVelkEventShowFloatingNotifyWindow) {
      auto* notice = static_cast<velk_event::ShowNotifyWindow*>(event);
      EXPECT_EQ(notice->window_type, 5u);
      notices.emplace_back(notice->json_content.c_str());
    }
  }
  // The callback manager hands out one event of an id per pass; this takes
  // every queued one.
  void Drain() {
    size_t seen = 0;
    do {
      seen = minutes.size() + notices.size();
      CallbackMgr::Instance().PeekEvents();
    } while (minutes.size() + notices.size() != seen);
  }
  std::vector<uint32_t> minutes;
  std::vector<std::string> notices;
};

// Two lower-case digits a byte. Bytes are taken as unsigned because a signed 0x80 would widen to
// ffffff80 and be cut to ff.
std::string Hex(const std::string& bytes) {
  std::string out;
  char digits[3];
  for (unsigned char c : bytes) {
    snprintf(digits, sizeof(digits), "%02x", c);
    out += digits;
  }
  return out;
}

struct Popup {
  uint32_t window_type;
  std::string json;
};

class OnlineTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CallbackMgr::Instance().AddCallback(
        kVelkEventPlayerAntiAddictionGameOnlineTimeChanged, &recorder_);
    CallbackMgr::Instance().AddCallback(kVelkEventShowFloatingNotifyWindow,
                                        &recorder_);
    CommonInfo::Instance().SetLongValue(common_info_key::kGameId, 2000001);
  }
  void TearDown() override {
    // The manager goes first, since its checker calls into the clock and lists of this fixture.
    // Draining afterwards takes events still queued in the process-wide callback manager, which
    // could otherwise reach the next test's recorder.
    mgr_.reset();
    recorder_.Drain();
    CallbackMgr::Instance().RemoveCallback(
        kVelkEventPlayerAntiAddictionGameOnlineTimeChanged, &recorder_);
    CallbackMgr::Instance().RemoveCallback(kVelkEventShowFloatingNotifyWindow,
                                           &recorder_);
  }

  // A manager on the stepped clock whose service answers `seconds` (each
  // query takes the next answer; the last one repeats).
  void Make(std::vector<uint32_t> answers,
            std::string url = "https://localhost/q?GameID=") {
    answers_ = std::move(answers);
    VelkGameOnlineTimeMgr::Outside outside;
    outside.now_seconds = [this] { return clock_.Now(); };
    outside.wait_pass = [this](OnlineTimeStop& stop) {
      return clock_.WaitPass(stop);
    };
    // Posted work runs inline on the posting thread, so a query's answer is in before post returns
    // and the passes stay predictable.
    outside.post = [](std::function<void()> task) { task(); };
    outside.http = [this](const HttpRequestInfo& request,
                          HttpResponseInfo* response) {
      std::lock_guard<std::mutex> hold(lock_);
      requests_.push_back(request);
      // The request was just added, so the size is at least 1. With two answers the first request
      // takes index 0, the second 1 and the third min(3, 2) - 1 = 1 again. `answers` must not be
      // empty.
      size_t i = std::min(requests_.size(), answers_.size()) - 1;
      response->response_code = 200;
      response->body =
          "{\"TodayDuration\":" + std::to_string(answers_[i]) + "}";
      return true;
    };
    outside.show_popup = [this](uint64_t, uint32_t type,
                                const std::string& json) {
      std::lock_guard<std::mutex> hold(lock_);
      popups_.push_back({type, json});
    };
    outside.set_rate = [this](float rate) {
      std::lock_guard<std::mutex> hold(lock_);
      rates_.push_back(rate);
    };
    mgr_ = std::make_unique<VelkGameOnlineTimeMgr>(outside, url);
  }
  // Returns once the checker sits in its first wait, which the count in SteppedClock::Step depends
  // on.
  void StartMinor() {
    mgr_->UpdatePlayerAdultInfo(false);
    ASSERT_TRUE(clock_.WaitReady());
  }
  void Step(int passes) {
    ASSERT_TRUE(clock_.Step(passes));
    recorder_.Drain();
  }
  size_t Queries() {
    std::lock_guard<std::mutex> hold(lock_);
    return requests_.size();
  }

  SteppedClock clock_;
  Recorder recorder_;
  std::mutex lock_;  // guards the fields below, written by the checker
  std::vector<uint32_t> answers_;
  std::vector<HttpRequestInfo> requests_;
  std::vector<Popup> popups_;
  std::vector<float> rates_;
  std::unique_ptr<VelkGameOnlineTimeMgr> mgr_;
};

// Notices are compared byte for byte: keys in alphabetical order, no spaces between them and a
// newline at the end.
std::string NoticeJson(const char* desc, uint32_t minutes) {
  return std::string("{\"confirm_button\":\"确定\",\"desc\":\"") + desc +
         "\",\"game_online_time_count_minutes\":" + std::to_string(minutes) +
         ",\"title\":\"温馨提示\"}\n";
}

TEST_F(OnlineTimeTest, AnAdultStartsNoChecker) {
  Make({3600});
  mgr_->UpdatePlayerAdultInfo(true);
  EXPECT_FALSE(mgr_->checker_running());
  EXPECT_FALSE(mgr_->IsGameRevenueLimited());
  EXPECT_EQ(mgr_->rate_of_game_revenue(), 1.0f);
  EXPECT_EQ(Queries(), 0u);
}

TEST_F(OnlineTimeTest, FirstNoticeAtSixtyMinutesAndNoneAtSixtyFive) {
  Make({59 * 60});
  mgr_->SetShowMinorTips(true);
  mgr_->SetAntiAddictionMessage("{\"scene\":\"minor\"}");
  StartMinor();
  EXPECT_TRUE(mgr_->IsGameRevenueLimited());
  Step(60);  // the first pass reads 59:00, the 60th 59:59
  EXPECT_TRUE(recorder_.notices.empty());
  Step(1);
  ASSERT_EQ(recorder_.notices.size(), 1u);
  EXPECT_EQ(recorder_.notices[0], NoticeJson("您累积在线时间已满1小时。", 60));
  // With these, 421 passes bring the count to 59:00 + 420 s = 66:00, past the 65-minute mark.
  Step(6 * 60);
  EXPECT_EQ(recorder_.notices.size(), 1u);
  std::lock_guard<std::mutex> hold(lock_);
  ASSERT_EQ(popups_.size(), 1u);
  EXPECT_EQ(popups_[0].window_type, 8u);
  EXPECT_EQ(popups_[0].json, "{\"hour_string\":\"1\",\"scene\":\"minor\"}");
}

TEST_F(OnlineTimeTest, RateHalvesAfterThreeHoursAndEndsAtFive) {
  Make({180 * 60 - 2});
  StartMinor();
  // Pass n reads 179:58 plus n - 1 seconds: pass 3 reaches 180:00 and pass 123 reaches 182:00, so
  // three minute changes are reported.
  Step(3 + 2 * 60);  // 179:58 to 182:01
  EXPECT_EQ(recorder_.minutes, std::vector<uint32_t>({180, 181, 182}));
  EXPECT_EQ(mgr_->rate_of_game_revenue(), 0.5f);
  // Three hours on from the start of this test the rate is zero and the
  // fifth-hour notice comes every fifteen minutes.
  recorder_.notices.clear();
  Step(118 * 60);  // to 300:01
  EXPECT_EQ(mgr_->rate_of_game_revenue(), 0.0f);
  Step(30 * 60);  // to 330:01
  const char* fifth =
      "您已进入不健康游戏时间，为了您的健康，请您立即下线休息。如不下线，"
      "您的身体将受到损害，您的收益已降为零，直到您的累积下线时间满5小时后，"
      "才能恢复正常。";
  EXPECT_EQ(recorder_.notices.back(), NoticeJson(fifth, 330));
  // Notices from before the fifth hour may be in the list too, so just the last three are
  // compared.
  std::vector<std::string> beyond(recorder_.notices.end() - 3,
                                  recorder_.notices.end());
  EXPECT_EQ(beyond, std::vector<std::string>({NoticeJson(fifth, 300),
                                              NoticeJson(fifth, 315),
                                              NoticeJson(fifth, 330)}));
  std::lock_guard<std::mutex> hold(lock_);
  // Over 9003 passes the rate is handed out twice: on a change, not on each pass.
  EXPECT_EQ(rates_, std::vector<float>({0.5f, 0.0f}));
}

TEST_F(OnlineTimeTest, CommandLineCountNeverAsksTheService) {
  Make({0});
  mgr_->SetLocalGameOnlineTime(179);
  StartMinor();
  // 661 passes run from 179:00 to 190:00. The test after this one sees a second query within 600
  // passes, so a periodic query would have shown up here.
  Step(2 * 300 + 61);
  EXPECT_EQ(Queries(), 0u);
  EXPECT_EQ(recorder_.minutes.front(), 180u);
}

TEST_F(OnlineTimeTest, LowerServerAnswerNeverMovesTheCountBack) {
  Make({181 * 60, 60});
  StartMinor();
  Step(300 + 5 * 60);
  // The lower answer of 60 s must really have been given, or the checks below would prove nothing.
  EXPECT_GE(Queries(), 2u);
  ASSERT_FALSE(recorder_.minutes.empty());
  for (size_t i = 1; i < recorder_.minutes.size(); ++i) {
    EXPECT_EQ(recorder_.minutes[i], recorder_.minutes[i - 1] + 1);
  }
  EXPECT_EQ(recorder_.minutes.back(), 190u);  // 181:00 plus 599 s
  EXPECT_EQ(mgr_->rate_of_game_revenue(), 0.5f);
}

TEST_F(OnlineTimeTest, AdulthoodStopsTheCheckerAndResetsTheRate) {
  Make({200 * 60});
  StartMinor();
  Step(2);
  EXPECT_EQ(mgr_->rate_of_game_revenue(), 0.5f);
  mgr_->UpdatePlayerAdultInfo(true);
  EXPECT_FALSE(mgr_->checker_running());
  EXPECT_EQ(mgr_->rate_of_game_revenue(), 1.0f);
  // Taken only after the manager calls: the `set_rate` callback takes this lock as well, so
  // holding it across them could deadlock.
  std::lock_guard<std::mutex> hold(lock_);
  EXPECT_EQ(rates_.back(), 1.0f);
}

// The player joins after the manager has started: it is given the current
// rate at once and every change from then on.
TEST_F(OnlineTimeTest, AReceiverThatJoinsLateHearsTheCurrentRateAndTheNext) {
  Make({200 * 60});
  StartMinor();
  Step(2);
  std::mutex heard_lock;
  std::vector<float> heard;
  mgr_->SetRateReceiver([&](float rate) {
    std::lock_guard<std::mutex> hold(heard_lock);
    heard.push_back(rate);
  });
  mgr_->ApplyRateOfGameRevenue();
  mgr_->UpdatePlayerAdultInfo(true);
  // The receiver refers to locals of this test while the manager lives on until TearDown, so it
  // has to be taken out before they go.
  mgr_->SetRateReceiver(nullptr);
  std::lock_guard<std::mutex> hold(heard_lock);
  EXPECT_EQ(heard, std::vector<float>({0.5f, 1.0f}));
}

TEST_F(OnlineTimeTest, StopCancelsTheQueryInFlight) {
  Make({0});
  VelkGameOnlineTimeMgr::Outside outside;
  outside.now_seconds = [this] { return clock_.Now(); };
  outside.wait_pass = [this](OnlineTimeStop& stop) {
    return clock_.WaitPass(stop);
  };
  std::atomic<bool> in_flight{false};
  // Plays a service that never answers, holding the query until the cancel flag turns true. The 30
  // s limit lets the thread end without the flag, and lies far enough beyond the 5 s checked below
  // not to pass for a cancel.
  outside.http = [&](const HttpRequestInfo& request, HttpResponseInfo*) {
    in_flight = true;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!request.cancel->load() &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  };
  mgr_ = std::make_unique<VelkGameOnlineTimeMgr>(outside, "https://h/q?G=");
  // No pass is granted in this test, so the query has to go out before the checker's first wait
  // ends. Waiting for `in_flight` makes sure that Stop meets a running query.
  mgr_->UpdatePlayerAdultInfo(false);
  while (!in_flight) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto start = std::chrono::steady_clock::now();
  mgr_->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(mgr_->checker_running());
}

TEST_F(OnlineTimeTest, PlainHttpQueryAddressIsRefused) {
  Make({3600}, "http://localhost/q?GameID=");
  StartMinor();
  Step(1);
  EXPECT_EQ(Queries(), 0u);
}

// The query against the sandbox backend: the cookie names the platform
// account and its ticket, and only a ticket the backend issued is answered.
TEST_F(OnlineTimeTest, SandboxServiceAnswersOnlyItsOwnTicket) {
  auto settings = service::GetServiceSettings();
  settings.ca_bundle = sandbox::SharedTestPki().ca.ca_path();
  service::SetServiceSettings(settings);
  std::string error;
  auto backend = sandbox::StartTestBackend(sandbox::TestCert::kServer, &error);
  ASSERT_TRUE(backend) << error;
  backend->SetOnlineTimeAnswer(121 * 60);
  sandbox::IssuedPlatformTicket ticket = backend->IssuePlatformTicket(88, 77);
  struct Case {
    const char* name;
    bool own_ticket;
    bool notice;
  } kCases[] = {{"issued", true, true}, {"other", false, false}};
  for (const Case& c : kCases) {
    CommonInfo::Instance().SetLongValue(common_info_key::kPlatformAccountId,
                                        88);
    // The other value is well-formed hex but no ticket the backend issued, so the second case
    // tests a refusal and not a parsing error.
    CommonInfo::Instance().SetStringValue(
        common_info_key::kPlatformTicket,
        c.own_ticket ? Hex(ticket.ticket) : "00ff");
    recorder_.notices.clear();
    VelkGameOnlineTimeMgr::Outside outside =
        VelkGameOnlineTimeMgr::LibraryOutside();
    SteppedClock clock;
    outside.now_seconds = [&] { return clock.Now(); };
    outside.wait_pass = [&](OnlineTimeStop& stop) {
      return clock.WaitPass(stop);
    };
    VelkGameOnlineTimeMgr mgr(
        outside, "https://localhost:" + std::to_string(backend->port()) +
                     "/game_status/fcg-bin/game_time_query?GameID=");
    mgr.UpdatePlayerAdultInfo(false);
    ASSERT_TRUE(clock.WaitReady());
    ASSERT_TRUE(clock.Step(1));
    recorder_.Drain();
    EXPECT_EQ(recorder_.notices.size(), c.notice ? 1u : 0u) << c.name;
    mgr.Stop();
  }
  auto requests = backend->Requests();
  // One request from each case: the wrong ticket was sent too and refused by the backend, not held
  // back by the client.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  // rfind from position 0 tests for a prefix; the timestamp's value changes between runs and is
  // left open.
  EXPECT_EQ(
      requests[0].path.rfind(
          "/game_status/fcg-bin/game_time_query?GameID=2000001&timestamp=", 0),
      0u);
}

}  // namespace
}  // namespace velk
