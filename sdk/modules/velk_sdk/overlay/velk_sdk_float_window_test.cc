/*
 * Drives VelkSDKFloatWindow through recording callbacks in place of a real platform, browser or
 * event queue. The fixture fills FloatWindowOutside with lambdas that note what they are given and
 * take their answers from plain fields, so a test sets a field, calls the window and compares the
 * records. Requests go outward into sent_ or asks_. Answers come back through Answer, which plays
 * a browser's report, or through ReceivePackageFromPlatform with a parsed message, and end in
 * fired_ and qos_. The records grow during a test unless it clears them, so the indexes used below
 * depend on the order of calls.
 */
#include "sdk/modules/velk_sdk/overlay/velk_sdk_float_window.h"

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sdk/common/qos/velk_sdk_qos_friends.h"
#include "sdk/common/velk_event.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/public/velk_browser.h"
#include "sdk/public/velk_users_types.h"

namespace velk {
namespace {

using velk_game_protocol::VelkGameMessage;

// A game id with both halves filled: 7 * 4294967296 + 2100 = 30064773172, the number the page
// addresses below must contain. A cut to 32 bits would leave 2100 and show up at once.
constexpr uint64_t kGame = (uint64_t{7} << 32) | 2100;
constexpr uint64_t kPlayer = 9001;

// Counts Release calls and does not delete itself, so a test can still send an answer for a
// browser that the window has already let go.
class FakeBrowser : public IVelkBrowser {
 public:
  explicit FakeBrowser(int* releases) : releases_(releases) {}
  uint64_t GetComponentVersion() override { return 0; }
  int32_t Release() override {
    ++*releases_;
    return 0;
  }
  bool GetCurrentUrl(VelkString*) override { return false; }
  bool ReloadWithUrl(const VelkString&) override { return false; }
  void StopLoad() override {}
  bool AddJavascriptEventListener(const VelkString&) override { return false; }
  bool RemoveAllJavascriptEventListener() override { return false; }
  void AllowNavigateNewPage(bool) override {}
  void Close() override {}

 private:
  // Points at the fixture's counter, shared by all browsers of one test; the fixture owns it.
  int* releases_;
};

struct BrowserAsk {
  std::string url;
  uint32_t width;
  uint32_t height;
  std::string user_data;
};

// One fired event with its id. The id tells which concrete type the event has, since the pointer
// is kept as EventBase.
struct Fired {
  int32_t id;
  std::shared_ptr<EventBase> event;
};

// A float window over recording stand-ins: pipe sends, browsers, events,
// usage records and IME switches.
class FloatWindowTest : public ::testing::Test {
 protected:
  // The lambdas capture this and read the fields at call time, so a test can change pipe_ or
  // send_ok_ after the window is built.
  FloatWindowTest() {
    FloatWindowOutside outside;
    outside.route.sdk_type = [this] { return sdk_type_; };
    // Keeps the id asked for even when the answer is no, so a test can check the pipe id on the
    // failure path too.
    outside.route.pipe_available = [this](uint32_t id) {
      asked_pipe_ = id;
      return pipe_;
    };
    // Records the message before it answers, so a send that fails still leaves an entry in sent_.
    outside.route.send_pipe = [this](uint32_t, const VelkGameMessage& m) {
      sent_.push_back(m);
      return send_ok_;
    };
    // The cross route refuses in every test: a request that is sent this way has to fail.
    outside.route.cross_available = [](uint32_t) { return false; };
    outside.route.send_cross = [](uint32_t, const VelkGameMessage&) {
      return false;
    };
    outside.game_id = [] { return kGame; };
    outside.velk_id = [] { return kPlayer; };
    // Takes ownership of the raw event the window allocated; the shared pointer frees it when
    // fired_ is cleared or the fixture goes.
    outside.fire_event = [this](int32_t id, EventBase* event) {
      fired_.push_back({id, std::shared_ptr<EventBase>(event)});
    };
    // The request is recorded first, then refused with the code in refuse_browser_ or answered
    // with a new browser. A refusal adds to asks_ but not to browsers_, so the two indexes match
    // only while nothing is refused.
    outside.create_browser = [this](const std::string& url, uint32_t w,
                                    uint32_t h, const std::string& user_data,
                                    VelkResult* result) -> IVelkBrowser* {
      asks_.push_back({url, w, h, user_data});
      if (refuse_browser_ != 0) {
        *result = static_cast<VelkResult>(refuse_browser_);
        return nullptr;
      }
      browsers_.push_back(std::make_unique<FakeBrowser>(&releases_));
      return browsers_.back().get();
    };
    // Keeps one watcher per browser, keyed by its address; a later watch on the same browser
    // replaces the earlier one.
    outside.watch_browser = [this](IVelkBrowser* b,
                                   std::function<void(int32_t, int32_t)> fn) {
      watchers_[b] = std::move(fn);
    };
    outside.user_space_page_url = [](uint64_t id) {
      return "https://space.test/" + std::to_string(id);
    };
    outside.leaderboard_url = [this] { return leaderboard_; };
    outside.ime_window = [this](bool enable) { ime_.push_back(enable); };
    outside.qos_friends = [this](const QosFriendsRequest& r) {
      qos_.push_back(r);
    };
    // Knows a single id: 555 becomes 777. For others it answers 0, and the invitation test shows
    // that the window then keeps the id it received.
    outside.to_platform_id = [](uint64_t id) {
      return id == 555 ? uint64_t{777} : 0;
    };
    outside.web_host = "web.test";
    window_ = std::make_unique<VelkSDKFloatWindow>(outside);
  }

  // The answer the browser helper would tell the watcher of `browser`.
  void Answer(size_t browser, int32_t event_id, int32_t result) {
    // Finds the watcher by the browser's position in creation order. An empty function is accepted
    // and skipped, so a watcher that was taken back does not end the test.
    auto it = watchers_.find(browsers_.at(browser).get());
    ASSERT_NE(it, watchers_.end());
    if (it->second) it->second(event_id, result);
  }
  // The cast is unchecked: the caller has to name the type that belongs to the event id at this
  // index.
  template <typename Event>
  const Event& EventAt(size_t i) {
    return *static_cast<const Event*>(fired_.at(i).event.get());
  }

  int32_t sdk_type_ = 1;
  bool pipe_ = true;
  bool send_ok_ = true;
  uint32_t asked_pipe_ = 0;
  // Zero lets browsers be created; another value is handed out as the reason for refusing.
  int32_t refuse_browser_ = 0;
  // Holds the placeholder twice, so a test can see that both places are filled.
  std::string leaderboard_ = "https://board.test/{game_id}/x?g={game_id}";
  std::vector<VelkGameMessage> sent_;
  std::vector<Fired> fired_;
  std::vector<BrowserAsk> asks_;
  // Owns the browsers to the end of the test. The window gets bare pointers, and watchers_ uses
  // the same addresses as keys.
  std::vector<std::unique_ptr<FakeBrowser>> browsers_;
  std::map<IVelkBrowser*, std::function<void(int32_t, int32_t)>> watchers_;
  int releases_ = 0;
  std::vector<bool> ime_;
  std::vector<QosFriendsRequest> qos_;
  // Declared last and therefore destroyed first: while the window is torn down, the counters,
  // browsers and vectors its lambdas refer to still exist.
  std::unique_ptr<VelkSDKFloatWindow> window_;
};

// Both windows are drawn by the platform, so a successful request leaves a pipe message and no
// browser. The state 42 is set beforehand because the live commenting message carries it.
TEST_F(FloatWindowTest, FriendListAndLiveCommentingAskThePlatform) {
  window_->SetGameDefineGamePlayingState(42);
  EXPECT_EQ(window_->AsyncShowVelkFloatingWindow(kVelkWindowFriendList, "u"),
            kSuccess);
  // The pipe id comes from the low half of the game id: 1500000000 + 2100. The 7 in the high half
  // leaves no trace in it.
  EXPECT_EQ(asked_pipe_, 1500002100u);
  EXPECT_EQ(window_->AsyncShowVelkFloatingWindow(kVelkWindowLiveCommenting, ""),
            kSuccess);
  ASSERT_EQ(sent_.size(), 2u);
  const auto& list = sent_[0].display_cross_dialog();
  EXPECT_EQ(sent_[0].cmd(), velk_game_protocol::VELK_GX_DISPLAY_CROSS_DIALOG);
  EXPECT_EQ(list.game_id(), kGame);
  EXPECT_EQ(list.is_show(), velk_common_protocol::CROSS_SHOW);
  EXPECT_EQ(list.cross_type(), velk_common_protocol::CROSS_FRIEND_LIST);
  // Checks presence as well as value: a zero that was never set would also read as 0.
  EXPECT_TRUE(list.friend_list().has_backup());
  EXPECT_EQ(list.friend_list().backup(), 0u);
  const auto& live = sent_[1].display_cross_dialog();
  EXPECT_EQ(live.cross_type(), velk_common_protocol::CROSS_LIVE_COMMENTING);
  EXPECT_EQ(live.live_commenting().game_playing_state(), 42u);
  // The overlay takes the typing while live commenting is open.
  EXPECT_EQ(ime_, std::vector<bool>{false});

  EXPECT_EQ(
      window_->AsyncCloseVelkFloatingWindow(kVelkWindowLiveCommenting, "u"),
      kSuccess);
  // Closing uses the same message as opening, with the show flag turned to hide, and gives the
  // typing back to the game afterwards.
  EXPECT_EQ(sent_.back().display_cross_dialog().is_show(),
            velk_common_protocol::CROSS_HIDE);
  EXPECT_EQ(ime_, (std::vector<bool>{false, true}));
  // These types cannot be closed by this call. They are turned down before anything is sent, which
  // is why sent_ stays at the two shows and one close.
  for (int type : {14, 15, 16, 17, 0}) {
    EXPECT_EQ(window_->AsyncCloseVelkFloatingWindow(
                  static_cast<EnumVelkWindowType>(type), ""),
              kErrorInvalidParam)
        << type;
  }
  EXPECT_EQ(sent_.size(), 3u);
  // Showing an unsupported type gives kFailure, unlike closing one, which gives
  // kErrorInvalidParam.
  EXPECT_EQ(window_->AsyncShowVelkFloatingWindow(
                static_cast<EnumVelkWindowType>(11), ""),
            kFailure);
}

// The IME may be switched only after the message has been handed over. Otherwise a failed show
// would take the typing from the game with no overlay there to receive it.
TEST_F(FloatWindowTest, LiveCommentingWithoutThePlatformFailsAndKeepsTheIme) {
  struct Case {
    const char* what;
    bool pipe;
    bool send_ok;
  } kCases[] = {{"no pipe", false, true}, {"send fails", true, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    pipe_ = c.pipe;
    send_ok_ = c.send_ok;
    EXPECT_EQ(
        window_->AsyncShowVelkFloatingWindow(kVelkWindowLiveCommenting, ""),
        kFailure);
    EXPECT_EQ(
        window_->AsyncCloseVelkFloatingWindow(kVelkWindowLiveCommenting, ""),
        kFailure);
    // ime_ is not cleared between the cases, so this covers every call made so far.
    EXPECT_TRUE(ime_.empty());
  }
}

// The page address is plain text with one place for the id, not a format string.
TEST_F(FloatWindowTest, AchievementPageFillsTheGameIdAsText) {
  struct Case {
    const char* page;
    std::string expected;
  } kCases[] = {
      {"", "https://web.test/pc_game/achievement.html#/30064773172"},
      {"https://a.test/%s%n/%llu/%llu", "https://a.test/%s%n/30064773172/%llu"},
  };
  // With an empty page the address is built from web_host. In the second case the first %llu
  // becomes the id, while %s, %n and the second %llu stay as written; read as a format, they would
  // make the call fetch arguments that do not exist.
  for (const Case& c : kCases) {
    window_->SetAchievementPageUrl(c.page);
    EXPECT_EQ(
        window_->AsyncShowVelkFloatingWindow(kVelkWindowAchievement, "ach"),
        kSuccess);
    ASSERT_FALSE(asks_.empty());
    EXPECT_EQ(asks_.back().url, c.expected);
    EXPECT_EQ(asks_.back().width, 694u);
    EXPECT_EQ(asks_.back().height, 585u);
    EXPECT_EQ(asks_.back().user_data, "ach");
  }
  // The second window of the game took the first one's place and let it go.
  EXPECT_EQ(releases_, 1);
  // Filled in, this address has 15 + 2040 + 11 = 2066 characters. It is refused before a browser
  // is asked for, so asks_ keeps its two entries.
  window_->SetAchievementPageUrl("https://a.test/" + std::string(2040, 'x') +
                                 "%llu");
  EXPECT_EQ(window_->AsyncShowVelkFloatingWindow(kVelkWindowAchievement, ""),
            kFailure);
  EXPECT_EQ(asks_.size(), 2u);
}

TEST_F(FloatWindowTest,
       AchievementWindowAnswersWithoutUserDataAndOnlyOnCreate) {
  ASSERT_EQ(window_->AsyncShowVelkFloatingWindow(kVelkWindowAchievement, "ach"),
            kSuccess);
  Answer(0, kVelkEventBrowserCreateResult, 0);
  ASSERT_EQ(fired_.size(), 1u);
  const auto& shown = EventAt<velk_event::ShowFloatingWindowResult>(0);
  EXPECT_EQ(fired_[0].id, kVelkEventShowFloatingWindow);
  EXPECT_EQ(shown.result, kSuccess);
  EXPECT_TRUE(shown.is_show);
  EXPECT_EQ(shown.window_type, kVelkWindowAchievement);
  // The caller passed "ach" and the browser got it, but the event for this window comes without
  // it.
  EXPECT_STREQ(shown.user_data.c_str(), "");
  EXPECT_EQ(shown.game_id.id, kGame);
  EXPECT_EQ(shown.velk_id.id, kPlayer);
  ASSERT_EQ(qos_.size(), 1u);
  EXPECT_EQ(qos_[0].type, 1001u);
  EXPECT_EQ(qos_[0].values[1], 15u);
  // The close answer frees the browser without a second event: for the achievement window the game
  // hears about the creation alone.
  Answer(0, kVelkEventBrowserCloseResult, 0);
  EXPECT_EQ(fired_.size(), 1u);
  EXPECT_EQ(releases_, 1);

  // The next browser is refused at once. The caller learns that from the return value.
  refuse_browser_ = 1;
  EXPECT_EQ(window_->AsyncShowVelkFloatingWindow(kVelkWindowAchievement, ""),
            kFailure);
}

// Two windows with the same user data are open together, so an answer can be matched to its window
// only by the browser it came from.
TEST_F(FloatWindowTest, PageWindowsFollowTheirOwnBrowsers) {
  ASSERT_EQ(
      window_->AsyncShowVelkFloatingWindow(kVelkWindowUserSpaceStore, "same"),
      kSuccess);
  ASSERT_EQ(
      window_->AsyncShowVelkFloatingWindow(kVelkWindowLeaderboard, "same"),
      kSuccess);
  ASSERT_EQ(asks_.size(), 2u);
  EXPECT_EQ(asks_[0].url, "https://space.test/30064773172");
  EXPECT_EQ(asks_[1].url, "https://board.test/30064773172/x?g=30064773172");
  EXPECT_EQ(asks_[1].width, 100u);
  EXPECT_EQ(asks_[1].height, 100u);

  // Same user data, one event each, for each browser's own answer.
  Answer(0, kVelkEventBrowserCreateResult, 0);
  ASSERT_EQ(fired_.size(), 1u);
  EXPECT_EQ(EventAt<velk_event::ShowFloatingWindowResult>(0).window_type,
            kVelkWindowUserSpaceStore);
  // A creation that fails later, here with code 3, still produces an event: it carries the code,
  // is_show false and the caller's user data.
  Answer(1, kVelkEventBrowserCreateResult, 3);
  ASSERT_EQ(fired_.size(), 2u);
  const auto& failed = EventAt<velk_event::ShowFloatingWindowResult>(1);
  EXPECT_EQ(failed.window_type, kVelkWindowLeaderboard);
  EXPECT_EQ(failed.result, 3);
  EXPECT_FALSE(failed.is_show);
  EXPECT_STREQ(failed.user_data.c_str(), "same");
  // Only the failed one's browser went.
  EXPECT_EQ(releases_, 1);
  // The failed window was already dropped, so a late close answer from its browser must not fire
  // again or release twice.
  Answer(1, kVelkEventBrowserCloseResult, 0);
  EXPECT_EQ(fired_.size(), 2u);

  // Unlike the achievement window, a page window that was shown also reports its closing.
  Answer(0, kVelkEventBrowserCloseResult, 0);
  ASSERT_EQ(fired_.size(), 3u);
  EXPECT_FALSE(EventAt<velk_event::ShowFloatingWindowResult>(2).is_show);
  EXPECT_EQ(releases_, 2);

  // For this window the refusal code 8 reaches the caller unchanged instead of being folded into
  // kFailure.
  refuse_browser_ = 8;
  EXPECT_EQ(window_->AsyncShowVelkFloatingWindow(kVelkWindowLeaderboard, ""),
            8);
}

// Covers the requests that only send a message. The running size of sent_ shows which calls got as
// far as the pipe.
TEST_F(FloatWindowTest, NotifyPositionAndStoreRequests) {
  VelkWindowLayout layout;
  layout.x_margin = 12;
  layout.y_margin = 34;
  layout.position_type = kVelkNotifyWindowPositionBottomRight;
  EXPECT_EQ(
      window_->SetNotifyWindowPosition(kVelkNotifyWindowOverlayPanel, layout),
      kSuccess);
  ASSERT_EQ(sent_.size(), 1u);
  const auto& position = sent_[0].set_notify_windows_position();
  // The message carries plain numbers: the overlay panel arrives as 3 and bottom right as 4, with
  // the margins 12 and 34 as insets.
  EXPECT_EQ(position.window(), 3);
  EXPECT_EQ(position.position(), 4);
  EXPECT_EQ(position.horizontal_inset(), 12u);
  EXPECT_EQ(position.vertical_inset(), 34u);
  // A position of 9 is outside the known ones and is rejected before sending.
  layout.position_type = 9;
  EXPECT_EQ(
      window_->SetNotifyWindowPosition(kVelkNotifyWindowOverlayPanel, layout),
      kErrorInvalidParam);
  sdk_type_ = 2;
  EXPECT_EQ(window_->SetNotifyWindowPosition(kVelkNotifyWindowOverlayPanel,
                                             VelkWindowLayout()),
            kFailure);
  sdk_type_ = 1;
  EXPECT_EQ(sent_.size(), 1u);

  // A store id of 0 names nothing and fails; the user data does not help.
  EXPECT_EQ(window_->AsyncShowStoreWindow(0, VelkStoreOptions(), "u"),
            kFailure);
  VelkStoreOptions options;
  // A negative margin has to pass through as it is, and a margin of 0 has to be sent as a set
  // field, so that it differs from a margin left out.
  options.window_margin_top = -5;
  options.window_margin_left = 0;
  EXPECT_EQ(window_->AsyncShowStoreWindow(31, options, ""), kSuccess);
  EXPECT_EQ(window_->AsyncShowDefaultGameStoreWindow("mine"), kSuccess);
  ASSERT_EQ(sent_.size(), 3u);
  const auto& store = sent_[1].show_store_info();
  EXPECT_EQ(store.id(), 31u);
  EXPECT_EQ(store.store_type(), 1u);
  EXPECT_EQ(store.window_margin_top(), -5);
  EXPECT_TRUE(store.has_window_margin_left());
  // Empty user data is left out of the message rather than sent as an empty string.
  EXPECT_FALSE(store.has_user_data());
  const auto& own = sent_[2].show_store_info();
  // The default store window needs no id from the caller: it uses the running game's id, store
  // type 2 and margins of 100.
  EXPECT_EQ(own.id(), kGame);
  EXPECT_EQ(own.store_type(), 2u);
  EXPECT_EQ(own.window_margin_top(), 100);
  EXPECT_EQ(own.window_margin_left(), 100);
  EXPECT_EQ(own.user_data(), "mine");

  // Accepted without sending anything: sent_ stays at 3.
  EXPECT_EQ(window_->SetNotifyWindowEnable(kVelkNotifyWindowInviteFriend, true),
            kSuccess);
  EXPECT_EQ(sent_.size(), 3u);
  pipe_ = false;
  EXPECT_EQ(window_->AsyncShowDefaultGameStoreWindow(""), kFailure);
  EXPECT_FALSE(window_->IsFloatingWindowAvailable());
  // The flag stands on its own: it turns true here although pipe_ is still false.
  window_->SetFloatingWindowAvailable(true);
  EXPECT_TRUE(window_->IsFloatingWindowAvailable());
}

// Partial: an answer outside its enumeration arrives as an absent field.
VelkGameMessage Parsed(const std::string& text) {
  VelkGameMessage message;
  google::protobuf::TextFormat::Parser parser;
  parser.AllowPartialMessage(true);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that returns a message.
  EXPECT_TRUE(parser.ParseFromString(text, &message)) << text;
  return message;
}

// Each row is one platform message with the event it should cause. Messages without their body, of
// another command or about the browser cross type fire nothing; a cross type with no window type
// of its own still fires, with window type 0.
TEST_F(FloatWindowTest, StoreAndDisplayMessagesBecomeWindowEvents) {
  struct Case {
    const char* message;
    bool fires;
    int32_t result;
    bool is_show;
    int32_t window_type;
    const char* user_data;
  } kCases[] = {
      {"cmd: VELK_XG_SHOW_STORE_CREATE_RESULT show_store_create_result { "
       "game_id: 1 id: 2 store_type: 1 result: 0 user_data: \"s\" }",
       true, 0, true, 14, "s"},
      {"cmd: VELK_XG_SHOW_STORE_CREATE_RESULT show_store_create_result { "
       "game_id: 1 id: 2 store_type: 1 result: 6 }",
       true, 6, false, 14, ""},
      {"cmd: VELK_XG_SHOW_STORE_CLOSE_RESULT show_store_close_result { "
       "game_id: 1 id: 2 store_type: 1 result: 0 user_data: \"s\" }",
       true, 0, false, 14, "s"},
      {"cmd: VELK_XG_CROSS_DISPLAY_MSG cross_display_msg { game_id: 1 "
       "is_show: CROSS_SHOW cross_type: CROSS_FRIEND_LIST }",
       true, 0, true, 10, ""},
      {"cmd: VELK_XG_CROSS_DISPLAY_MSG cross_display_msg { game_id: 1 "
       "is_show: CROSS_HIDE cross_type: CROSS_LIVE_COMMENTING }",
       true, 0, false, 19, ""},
      {"cmd: VELK_XG_CROSS_DISPLAY_MSG cross_display_msg { game_id: 1 "
       "is_show: CROSS_SHOW cross_type: CROSS_BROWSER }",
       false, 0, false, 0, ""},
      {"cmd: VELK_XG_CROSS_DISPLAY_MSG cross_display_msg { game_id: 1 "
       "is_show: CROSS_SHOW cross_type: CROSS_FRIEND_INVITE_DETAIL_REQUEST }",
       true, 0, true, 0, ""},
      {"cmd: VELK_XG_SHOW_STORE_CREATE_RESULT", false, 0, false, 0, ""},
      {"cmd: VELK_XG_CROSS_DISPLAY_MSG", false, 0, false, 0, ""},
      {"cmd: VELK_XG_UPDATE_PLATFORM_STATE", false, 0, false, 0, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.message);
    // Cleared for each row so that index 0 is this row's event; qos_ is left to grow for the
    // checks after the loop.
    fired_.clear();
    VelkGameMessage message = Parsed(c.message);
    window_->ReceivePackageFromPlatform(&message);
    ASSERT_EQ(fired_.size(), c.fires ? 1u : 0u);
    if (!c.fires) continue;
    const auto& e = EventAt<velk_event::ShowFloatingWindowResult>(0);
    EXPECT_EQ(fired_[0].id, kVelkEventShowFloatingWindow);
    EXPECT_EQ(e.result, c.result);
    EXPECT_EQ(e.is_show, c.is_show);
    EXPECT_EQ(e.window_type, c.window_type);
    EXPECT_STREQ(e.user_data.c_str(), c.user_data);
  }
  // A null message has to be ignored; reaching the next line is the check.
  window_->ReceivePackageFromPlatform(nullptr);
  // The usage records: store create (failed flag), display (cross type).
  ASSERT_GE(qos_.size(), 2u);
  // Index 1 belongs to the second row, the store creation with result 6: the failed flag is 1 and
  // the code follows it.
  EXPECT_EQ(qos_[1].type, 1001u);
  EXPECT_EQ(qos_[1].values[2], 1u);
  EXPECT_EQ(qos_[1].values[3], 6u);
  EXPECT_EQ(qos_[3].values[1], 1u);
}

// Sends four messages first and checks afterwards, so index 0 to 3 in fired_ and in qos_ stand for
// the same message.
TEST_F(FloatWindowTest, InvitationMessagesTranslateIdsAndKeepDefaults) {
  VelkGameMessage into = Parsed(
      "cmd: VELK_XG_INVITE_FRIEND_INTO_GAME_MSG invite_friend_into_game_msg "
      "{ game_id: 1 friend_velk_id: 555 }");
  window_->ReceivePackageFromPlatform(&into);
  VelkGameMessage inviter = Parsed(
      "cmd: VELK_XG_INVITE_RESPONSE_TO_INVITER_MSG invite_response_to_inviter "
      "{ game_id: 1 friend_velk_id: 4294967297 result: "
      "VELK_INVITE_RESULT_REJECT }");
  window_->ReceivePackageFromPlatform(&inviter);
  // An answer outside 1 to 3 does not parse as the enumeration: it reaches
  // the handler as an unknown field.
  VelkGameMessage invitee = Parsed(
      "cmd: VELK_XG_INVITE_RESPONSE_TO_INVITEE_MSG invite_response_to_invitee "
      "{ game_id: 1 friend_velk_id: 12 }");
  // Adds field number 3 with the value 4 by hand, since the text parser would reject a name or
  // number the enumeration lacks.
  invitee.mutable_invite_response_to_invitee()
      ->GetReflection()
      ->MutableUnknownFields(invitee.mutable_invite_response_to_invitee())
      ->AddVarint(3, 4);
  window_->ReceivePackageFromPlatform(&invitee);
  VelkGameMessage with_options = Parsed(
      "cmd: VELK_XG_INVITE_RESPONSE_TO_INVITEE_MSG invite_response_to_invitee "
      "{ game_id: 1 friend_velk_id: 12 result: VELK_INVITE_RESULT_IGNORE "
      "invite_option { invite_type: VELK_INVITE_TYPE_ROOM "
      "need_respond_in_game: false additional_message: \"hi\" expire_time: 60 "
      "} }");
  window_->ReceivePackageFromPlatform(&with_options);
  ASSERT_EQ(fired_.size(), 4u);

  const auto& notify = EventAt<velk_event::VelkUsersNotifyInviter>(0);
  EXPECT_EQ(fired_[0].id, kVelkEventUsersNotifyInviter);
  // 555 was translated to 777. The next event keeps 4294967297, for which the translation answered
  // 0.
  EXPECT_EQ(notify.invitee_id.id, 777u);
  EXPECT_EQ(notify.result, kSuccess);
  const auto& join = EventAt<velk_event::VelkUsersInviteJoinGameResult>(1);
  EXPECT_EQ(join.invitee_id.id, 4294967297u);
  EXPECT_EQ(join.response_value, 2);
  EXPECT_EQ(static_cast<int32_t>(join.invite_type), 1);
  const auto& invalid = EventAt<velk_event::VelkUsersRespondInvitation>(2);
  // An unreadable answer still fires, with its own error code and response 0, so the game is not
  // left waiting.
  EXPECT_EQ(invalid.result, kErrorFriendsInviteResponseTypeInvalid);
  EXPECT_EQ(invalid.response, 0);
  // Without an invite_option the event carries defaults: type 1, a response needed in the game, no
  // message and 180 as expire time. The last message sets all four and must override them.
  EXPECT_EQ(static_cast<int32_t>(invalid.original_invite_option.invite_type),
            1);
  EXPECT_TRUE(invalid.original_invite_option.need_respond_in_game);
  EXPECT_STREQ(invalid.original_invite_option.additional_message.c_str(), "");
  EXPECT_EQ(invalid.original_invite_option.expire_time, 180);
  const auto& answered = EventAt<velk_event::VelkUsersRespondInvitation>(3);
  EXPECT_EQ(answered.result, kSuccess);
  EXPECT_EQ(answered.response, 3);
  EXPECT_EQ(static_cast<int32_t>(answered.original_invite_option.invite_type),
            2);
  EXPECT_FALSE(answered.original_invite_option.need_respond_in_game);
  EXPECT_STREQ(answered.original_invite_option.additional_message.c_str(),
               "hi");
  EXPECT_EQ(answered.original_invite_option.expire_time, 60);

  // The usage records carry the ids as received, low word first.
  ASSERT_EQ(qos_.size(), 4u);
  EXPECT_EQ(qos_[0].type, 2u);
  // The record has 555, not the translated 777. An id of 4294967297 is 1 * 4294967296 + 1 and so
  // gives 1 for the low word and 1 for the high one.
  EXPECT_EQ(qos_[0].values[2], 555u);
  EXPECT_EQ(qos_[1].type, 5u);
  EXPECT_EQ(qos_[1].values[2], 1u);
  EXPECT_EQ(qos_[1].values[3], 1u);
  EXPECT_EQ(qos_[1].values[4], 2u);
  EXPECT_EQ(qos_[1].values[5], 1u);
  EXPECT_EQ(qos_[2].type, 3u);
  EXPECT_EQ(qos_[2].values[0], 10009u);
  EXPECT_EQ(qos_[3].values[4], 3u);
  EXPECT_EQ(qos_[3].values[5], 2u);
}

// Tells apart a pipe that is missing, where no message may be built up to sending, and one that
// refuses the message, where a single attempt is made without a second try.
TEST_F(FloatWindowTest, UnlockNoticeGoesOnTheGamesPipeOnlyWhenItIsThere) {
  struct Case {
    const char* what;
    bool available;
    bool send_ok;
    VelkResult result;
    size_t sent;
  } kCases[] = {
      {"delivered", true, true, kSuccess, 1},
      {"no pipe", false, true, kFailure, 0},
      {"hand-over fails", true, false, kFailure, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    sent_.clear();
    pipe_ = c.available;
    send_ok_ = c.send_ok;
    // Has escaped quotes, a two-byte character and a trailing newline: the text must arrive byte
    // for byte, not trimmed or encoded again.
    const char json[] = "{\"name\":\"caf\xc3\xa9\"}\n";
    EXPECT_EQ(window_->AsyncShowVelkFloatWindow_AchievementUnlocked(json),
              c.result);
    EXPECT_EQ(asked_pipe_, 1500002100u);
    ASSERT_EQ(sent_.size(), c.sent);
    if (sent_.empty()) continue;
    const VelkGameMessage& m = sent_[0];
    EXPECT_EQ(m.cmd(), velk_game_protocol::VELK_GX_GAME_ACHIEVEMENT_UNLOCK);
    EXPECT_EQ(m.game_achievement_unlock().game_id(), kGame);
    EXPECT_EQ(m.game_achievement_unlock().achievement_json(), json);
    // Confirms that every required field is set; a message without one could not be serialized
    // normally.
    EXPECT_TRUE(m.IsInitialized());
  }
}

}  // namespace
}  // namespace velk
