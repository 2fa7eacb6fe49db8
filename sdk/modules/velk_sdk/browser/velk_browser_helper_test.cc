/*
 * Plays both sides of the browser helper: the tests call it as the game would, read the requests
 * recorded in out_, then feed platform answers and page events back in. Requests land in pipe or,
 * for sdk_type 2, in cross, and raised events stay recorded until DeliverAll. A released window is
 * deleted by a posted task, so RunPosted brings a test to the state of a later frame. Browser ids
 * tie requests to answers: after Initialize the first window is 100001, or 500001 for sdk_type 2.
 */
#include "sdk/modules/velk_sdk/browser/velk_browser_helper.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_sdk/browser/browser_test_outside.h"
#include "sdk/modules/velk_sdk/browser/velk_browser.h"
#include "sdk/modules/velk_sdk/browser/velk_browser_helper_pimpl.h"

namespace velk {
namespace {

using testing_support::RecordedBrowserOutside;
using velk_game_protocol::VelkGameMessage;

// Members are destroyed in reverse order, so the helper and its Pimpl go before out_, whose
// Outside() they were built from. A test that releases a window runs the posted deletion before it
// ends.
class BrowserHelperTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }

  // Starts over with an empty registry and a new id counter, but leaves out_ as it is: messages
  // and events recorded earlier stay, so a loop that counts them clears them itself. Passing false
  // leaves Initialize out, which leaves the id base unset.
  void Reset(bool initialize = true) {
    pimpl_ = std::make_shared<VelkBrowserHelper::Pimpl>(out_.Outside());
    helper_ = std::make_unique<VelkBrowserHelper>(pimpl_);
    if (initialize) helper_->Initialize();
  }

  // The caller gets a window it must Release; the arguments are valid, so a null answer comes from
  // the offline state or the route.
  IVelkBrowser* Create(const char* url = "https://127.0.0.1/page",
                       const char* user_data = "ud",
                       VelkResult* result = nullptr) {
    return helper_->AsyncCreateBrowser(url, 800, 600, user_data,
                                       CreateBrowserOptions(), result);
  }

  // Needs at least one message in pipe, and does not look at cross. NavigateWebPage also sends a
  // create request, so the navigate branch is for ReloadWithUrl.
  uint32_t LastBrowserId() {
    const VelkGameMessage& last = out_.pipe.back().second;
    if (last.has_create_browser_request()) {
      return last.create_browser_request().browser_id();
    }
    if (last.has_navigate_web_request()) {
      return last.navigate_web_request().browser_id();
    }
    return last.close_browser_request().browser_id();
  }

  // Feeds one platform answer through the same entry point a real message takes. The result is
  // passed as a plain number, so a test can use values such as 9 that only have to come out
  // unchanged.
  void Answer(velk_game_protocol::VelkCommands cmd, uint32_t browser_id,
              uint32_t result) {
    VelkGameMessage message;
    message.set_cmd(cmd);
    // The three answers are separate message types with the same setters, so a generic lambda
    // fills whichever one the command selects.
    auto fill = [&](auto* answer) {
      answer->set_game_id(out_.game_id);
      answer->set_browser_id(browser_id);
      answer->set_result(result);
    };
    switch (cmd) {
      case velk_game_protocol::VELK_XG_CREATE_BROWSER_RESPONSE:
        fill(message.mutable_create_browser_response());
        break;
      case velk_game_protocol::VELK_XG_NAVIGATE_RESPONSE:
        fill(message.mutable_navigate_web_response());
        break;
      // Any other command gets the close answer's body, so a new kind of answer needs its own case
      // here.
      default:
        fill(message.mutable_close_browser_response());
        break;
    }
    helper_->ReceiveBrowserEventFromPlatform(&message);
  }

  // The parameter goes in as raw text, which lets a test send something that is not JSON.
  void WebEvent(uint32_t browser_id, const std::string& name,
                const std::string& param) {
    VelkGameMessage message;
    message.set_cmd(velk_game_protocol::VELK_XG_SEND_WEB_EVENT);
    auto* event = message.mutable_browser_web_event();
    event->set_game_id(out_.game_id);
    event->set_browser_id(browser_id);
    event->set_event_name(name);
    event->set_event_param(param);
    helper_->ReceiveBrowserEventFromPlatform(&message);
  }

  // Declared first so that it outlives the two members below.
  RecordedBrowserOutside out_;
  std::shared_ptr<VelkBrowserHelper::Pimpl> pimpl_;
  std::unique_ptr<VelkBrowserHelper> helper_;
};

// Creating and navigating draw from one counter. For the platform client the three calls take
// 500001, 500002 and 500003.
TEST_F(BrowserHelperTest, IdsStartAtTheBaseOfTheSdkTypeAndNavigateTakesOne) {
  struct Case {
    const char* name;
    int32_t sdk_type;
    bool initialize;
    uint32_t first;
  } const kCases[] = {
      {"game", 1, true, 100001},
      {"platform client", 2, true, 500001},
      {"without Initialize (a game server)", 1, false, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Set before Reset, because Initialize inside it picks the id base from the type.
    out_.sdk_type = c.sdk_type;
    out_.pipe.clear();
    out_.cross.clear();
    Reset(c.initialize);
    if (c.initialize) {
      // 3 minus the type swaps 1 and 2, so a second Initialize that chose a base again would show
      // up as ids from the other range.
      out_.sdk_type = 3 - c.sdk_type;
      helper_->Initialize();  // a second call changes nothing
      // Put back before anything is sent, so the requests go out on the channel this case expects.
      out_.sdk_type = c.sdk_type;
    }
    auto& sent = c.sdk_type == 2 ? out_.cross : out_.pipe;
    // Released before any create answer, the window sends no close request at this point, which is
    // why three calls leave exactly three messages.
    Create()->Release();
    ASSERT_EQ(helper_->NavigateWebPage("https://127.0.0.1/x", false), kSuccess);
    Create()->Release();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].second.create_browser_request().browser_id(), c.first);
    EXPECT_EQ(sent[1].second.create_browser_request().browser_id(),
              c.first + 1);
    EXPECT_EQ(sent[2].second.create_browser_request().browser_id(),
              c.first + 2);
    // The channel number is a base for each route plus the game id: 1500000000 or 1700000000 plus
    // 2100.
    EXPECT_EQ(sent[0].first, c.sdk_type == 2 ? 1700002100u : 1500002100u);
    out_.RunPosted();
  }
}

// Arguments are checked before an id is taken, so a refused call leaves no gap in the numbering.
TEST_F(BrowserHelperTest, InvalidCreateArgumentsAnswerTwoAndTakeNoId) {
  struct Case {
    const char* name;
    const char* url;
    uint32_t width;
    uint32_t height;
  } const kCases[] = {
      {"width 0", "https://127.0.0.1/", 0, 600},
      {"height 0", "https://127.0.0.1/", 800, 0},
      {"empty url", "", 800, 600},
  };
  for (const Case& c : kCases) {
    // Starts as success so that the check below proves the call wrote the error.
    VelkResult result = kSuccess;
    EXPECT_EQ(helper_->AsyncCreateBrowser(c.url, c.width, c.height, "ud",
                                          CreateBrowserOptions(), &result),
              nullptr)
        << c.name;
    EXPECT_EQ(result, kErrorInvalidParam) << c.name;
  }
  VelkResult result = kSuccess;
  EXPECT_EQ(helper_->NavigateWebPage("", true), kErrorInvalidParam);
  EXPECT_EQ(helper_->CreateCustomerDrawBrowser(
                "", "ud", CreateCustomerDrawBrowserOptions(), &result),
            nullptr);
  EXPECT_EQ(result, kErrorInvalidParam);
  EXPECT_TRUE(out_.pipe.empty());
  // An empty user data is accepted, and the id is still the first.
  IVelkBrowser* browser = Create("https://127.0.0.1/", "", &result);
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(result, kSuccess);
  // Five refused calls came before this one and the counter has not moved.
  EXPECT_EQ(LastBrowserId(), 100001u);
  browser->Release();
  out_.RunPosted();
}

// Each result is set to success beforehand, so the offline code must come from the call itself.
TEST_F(BrowserHelperTest, OfflineEveryWayAnswersEightAndSendsNothing) {
  out_.offline = true;
  VelkResult result = kSuccess;
  EXPECT_EQ(Create("https://127.0.0.1/", "ud", &result), nullptr);
  EXPECT_EQ(result, kResultOfflineMode);
  result = kSuccess;
  EXPECT_EQ(helper_->CreateCustomerDrawBrowser(
                "https://127.0.0.1/", "ud", CreateCustomerDrawBrowserOptions(),
                &result),
            nullptr);
  EXPECT_EQ(result, kResultOfflineMode);
  EXPECT_EQ(helper_->NavigateWebPage("https://127.0.0.1/", false),
            kResultOfflineMode);
  EXPECT_TRUE(out_.pipe.empty());
  // Offline is decided before the render module is even looked for, so an offline game does not
  // load it.
  EXPECT_EQ(out_.module_lookups, 0);
}

// The window options are not part of the request: two windows with opposite settings must produce
// the same message apart from the id.
TEST_F(BrowserHelperTest, CreateRequestCarriesEveryFieldWhateverTheOptions) {
  CreateBrowserOptions all_false;
  all_false.has_maximum_button = all_false.has_minimum_button = false;
  all_false.has_border = all_false.is_movable = false;
  all_false.margin_top = 40;
  all_false.margin_left = 30;
  std::vector<IVelkBrowser*> browsers = {
      helper_->AsyncCreateBrowser("https://127.0.0.1/a", 800, 600, "ud",
                                  CreateBrowserOptions(), nullptr),
      helper_->AsyncCreateBrowser("https://127.0.0.1/a", 800, 600, "ud",
                                  all_false, nullptr)};
  ASSERT_EQ(out_.pipe.size(), 2u);
  const VelkGameMessage& first = out_.pipe[0].second;
  EXPECT_EQ(first.cmd(), velk_game_protocol::VELK_GX_CREATE_BROWSER_REQUEST);
  const auto& request = first.create_browser_request();
  EXPECT_EQ(request.game_id(), 2100u);
  EXPECT_EQ(request.browser_id(), 100001u);
  EXPECT_EQ(request.width(), 800u);
  EXPECT_EQ(request.height(), 600u);
  EXPECT_EQ(request.url(), "https://127.0.0.1/a");
  EXPECT_EQ(request.window_type(), 1);
  // The doubled has_ is the presence check generated for a field that is itself called
  // has_back_button. Both buttons are sent explicitly as false, which differs from leaving them
  // out as the navigate request below does.
  ASSERT_TRUE(request.has_has_back_button());
  ASSERT_TRUE(request.has_has_refresh_button());
  EXPECT_FALSE(request.has_back_button());
  EXPECT_FALSE(request.has_refresh_button());
  // Only the id differs between the two requests.
  VelkGameMessage second = out_.pipe[1].second;
  // With the id made equal, comparing the serialized bytes also covers fields that the checks
  // above do not name.
  second.mutable_create_browser_request()->set_browser_id(100001);
  EXPECT_EQ(second.SerializeAsString(), first.SerializeAsString());

  // Opening a page this way is a create request too, with the next id, size 0 by 0 and no button
  // fields.
  ASSERT_EQ(helper_->NavigateWebPage("https://127.0.0.1/n", true), kSuccess);
  const auto& navigate = out_.pipe.back().second.create_browser_request();
  EXPECT_EQ(out_.pipe.back().second.cmd(),
            velk_game_protocol::VELK_GX_CREATE_BROWSER_REQUEST);
  EXPECT_EQ(navigate.browser_id(), 100003u);
  EXPECT_EQ(navigate.width(), 0u);
  EXPECT_EQ(navigate.height(), 0u);
  EXPECT_EQ(navigate.url(), "https://127.0.0.1/n");
  EXPECT_EQ(navigate.window_type(), 1);
  EXPECT_FALSE(navigate.has_has_back_button());
  EXPECT_FALSE(navigate.has_has_refresh_button());
  for (IVelkBrowser* browser : browsers) browser->Release();
  out_.RunPosted();
}

// Covers both ways a send can fail on both routes: the channel is not there, or it is there and
// the send itself fails.
TEST_F(BrowserHelperTest, RouteFailuresAnswerOneAndRegisterNothing) {
  struct Case {
    const char* name;
    int32_t sdk_type;
    bool available;
    bool sends;
  } const kCases[] = {
      {"pipe not available", 1, false, true},
      {"pipe send failed", 1, true, false},
      {"cross channel not available", 2, false, true},
      {"cross send failed", 2, true, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    out_.sdk_type = c.sdk_type;
    out_.available = c.available;
    out_.sends = c.sends;
    // The new helper starts numbering again, so the id answered below is the one the failed create
    // used.
    Reset();
    VelkResult result = kSuccess;
    EXPECT_EQ(Create("https://127.0.0.1/", "ud", &result), nullptr);
    EXPECT_EQ(result, kFailure);
    EXPECT_EQ(helper_->NavigateWebPage("https://127.0.0.1/", false), kFailure);
    // The ids were used; an answer for them reaches nobody.
    Answer(velk_game_protocol::VELK_XG_CREATE_BROWSER_RESPONSE,
           c.sdk_type == 2 ? 500001 : 100001, 0);
    EXPECT_EQ(out_.EventCount(), 0u);
  }
}

// The helper finds the window by browser id, and the user data in the event shows which window it
// found.
TEST_F(BrowserHelperTest, AnswersReachTheirBrowserOnlyAndNoneAfterRelease) {
  IVelkBrowser* first = Create("https://127.0.0.1/1", "first");
  IVelkBrowser* second = Create("https://127.0.0.1/2", "second");
  Answer(velk_game_protocol::VELK_XG_CREATE_BROWSER_RESPONSE, 100001, 0);
  auto created = out_.EventsOf<velk_event::CreateBrowserResult>();
  ASSERT_EQ(created.size(), 1u);
  EXPECT_STREQ(created[0]->user_data.c_str(), "first");
  EXPECT_EQ(created[0]->result, kSuccess);
  EXPECT_EQ(created[0]->game_id.id, 2100u);
  EXPECT_EQ(created[0]->velk_id.id, 77u);

  // Result 9 is an arbitrary number here; it must reach the event as it came, without being mapped
  // to another code.
  struct Case {
    velk_game_protocol::VelkCommands cmd;
    int32_t event_id;
  } const kCases[] = {
      {velk_game_protocol::VELK_XG_NAVIGATE_RESPONSE,
       kVelkEventBrowserReloadResult},
      {velk_game_protocol::VELK_XG_CLOSE_BROWSER_RESPONSE,
       kVelkEventBrowserCloseResult},
  };
  for (const Case& c : kCases) {
    // Empties the recorded events so that the count of one belongs to this answer alone.
    out_.DeliverAll();
    Answer(c.cmd, 100002, 9);
    ASSERT_EQ(out_.EventCount(), 1u);
    EXPECT_EQ(out_.events[0]->get_event_id(), c.event_id);
    EXPECT_EQ(out_.events[0]->result, 9);
    EXPECT_STREQ(out_.events[0]->user_data.c_str(), "second");
  }
  out_.DeliverAll();
  // 106 is not a browser answer: it only logs.
  VelkGameMessage other;
  other.set_cmd(
      velk_game_protocol::VELK_XG_IN_GAME_STORE_PURCHASE_WINDOW_CREATE);
  helper_->ReceiveBrowserEventFromPlatform(&other);
  helper_->ReceiveBrowserEventFromPlatform(nullptr);
  EXPECT_EQ(out_.EventCount(), 0u);

  first->Release();
  second->Release();
  // Runs the deletions, after which neither id is registered and the answers below find no window.
  out_.RunPosted();
  Answer(velk_game_protocol::VELK_XG_CLOSE_BROWSER_RESPONSE, 100001, 0);
  Answer(velk_game_protocol::VELK_XG_CREATE_BROWSER_RESPONSE, 100002, 0);
  EXPECT_EQ(out_.EventCount(), 0u);
}

// The one who opened a window for the game hears that window's create and
// close answers only, whatever the user data of the game's own windows.
TEST_F(BrowserHelperTest, AnswerObserverHearsOnlyItsOwnWindow) {
  IVelkBrowser* watched = Create("https://127.0.0.1/1", "same");
  IVelkBrowser* games = Create("https://127.0.0.1/2", "same");
  std::vector<std::pair<int32_t, int32_t>> heard;
  // The observer is set on the concrete window class, so the interface pointer has to be cast down
  // first.
  auto* window = dynamic_cast<VelkBrowser*>(watched);
  ASSERT_NE(window, nullptr);
  window->SetAnswerObserver([&heard](int32_t id, int32_t result) {
    heard.push_back({id, result});
  });
  // Neither answer may be heard: 100002 is the other window, and a navigate answer is not one the
  // observer is told of, even for its own window.
  Answer(velk_game_protocol::VELK_XG_CREATE_BROWSER_RESPONSE, 100002, 0);
  Answer(velk_game_protocol::VELK_XG_NAVIGATE_RESPONSE, 100001, 0);
  EXPECT_TRUE(heard.empty());
  Answer(velk_game_protocol::VELK_XG_CREATE_BROWSER_RESPONSE, 100001, 5);
  Answer(velk_game_protocol::VELK_XG_CLOSE_BROWSER_RESPONSE, 100001, 0);
  EXPECT_EQ(heard, (std::vector<std::pair<int32_t, int32_t>>{
                       {kVelkEventBrowserCreateResult, 5},
                       {kVelkEventBrowserCloseResult, 0}}));
  // Released: nothing more.
  watched->Release();
  // The posted deletion has not run, so the window is still registered; it is Release itself that
  // silences the observer.
  Answer(velk_game_protocol::VELK_XG_CLOSE_BROWSER_RESPONSE, 100001, 0);
  EXPECT_EQ(heard.size(), 2u);
  games->Release();
  out_.RunPosted();
}

// The event carries the data member written out again without spaces and with a newline at the
// end, so {"a" : "b"} becomes {"a":"b"} and a line feed. Text that is not JSON, is not an object
// or has no data member still raises the event, with result 1 and an empty value. A name nobody
// listens to raises nothing.
TEST_F(BrowserHelperTest, PageEventsReachTheGameByTheirListenedNames) {
  struct Case {
    const char* name;  // the event's name; "pay" is listened to
    const char* param;
    bool raised;
    int32_t result;
    const char* value;
  } const kCases[] = {
      {"other", R"({"data":[1,2]})", false, 0, ""},
      {"pay", R"({"data":[1,2]})", true, 0, "[1,2]\n"},
      {"pay", R"({"data": {"a" : "b"}})", true, 0, "{\"a\":\"b\"}\n"},
      {"pay", R"({"data":"text"})", true, 0, "\"text\"\n"},
      {"pay", R"({"data":null})", true, 0, "null\n"},
      {"pay", R"([1,2])", true, 1, ""},
      {"pay", R"({"other":1})", true, 1, ""},
      {"pay", "not json", true, 1, ""},
  };
  IVelkBrowser* browser = Create();
  // Adding a name twice succeeds both times, and each page event below is still raised once.
  ASSERT_TRUE(browser->AddJavascriptEventListener("pay"));
  ASSERT_TRUE(browser->AddJavascriptEventListener("pay"));
  EXPECT_FALSE(browser->AddJavascriptEventListener(""));
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.param);
    out_.DeliverAll();
    WebEvent(100001, c.name, c.param);
    auto events = out_.EventsOf<velk_event::JavascriptEventResult>();
    ASSERT_EQ(events.size(), c.raised ? 1u : 0u);
    if (!c.raised) continue;
    EXPECT_STREQ(events[0]->event_name.c_str(), c.name);
    EXPECT_EQ(std::string(events[0]->event_value.c_str()), c.value);
    EXPECT_EQ(events[0]->result, c.result);
    EXPECT_STREQ(events[0]->user_data.c_str(), "ud");
  }
  out_.DeliverAll();
  WebEvent(100002, "pay", R"({"data":1})");  // another browser's
  ASSERT_TRUE(browser->RemoveAllJavascriptEventListener());
  WebEvent(100001, "pay", R"({"data":1})");
  EXPECT_EQ(out_.EventCount(), 0u);
  browser->Release();
  out_.RunPosted();
}

// An empty address is refused without a request and leaves the current one alone. A valid address
// becomes the current one before the send is tried.
TEST_F(BrowserHelperTest, ReloadKeepsTheNewUrlAlsoWhenItCannotBeSent) {
  IVelkBrowser* browser = Create("https://127.0.0.1/first");
  const size_t sent = out_.pipe.size();
  EXPECT_FALSE(browser->ReloadWithUrl(""));
  EXPECT_FALSE(browser->ReloadWithUrl());
  EXPECT_EQ(out_.pipe.size(), sent);
  VelkString url;
  ASSERT_TRUE(browser->GetCurrentUrl(&url));
  EXPECT_STREQ(url.c_str(), "https://127.0.0.1/first");
  EXPECT_FALSE(browser->GetCurrentUrl(nullptr));

  ASSERT_TRUE(browser->ReloadWithUrl("https://127.0.0.1/second"));
  const auto& navigate = out_.pipe.back().second;
  EXPECT_EQ(navigate.cmd(), velk_game_protocol::VELK_GX_NAVIGATE_REQUEST);
  EXPECT_EQ(navigate.navigate_web_request().game_id(), 2100u);
  EXPECT_EQ(navigate.navigate_web_request().browser_id(), 100001u);
  EXPECT_EQ(navigate.navigate_web_request().url(), "https://127.0.0.1/second");

  // With the route gone the call answers false, yet GetCurrentUrl already reports the third
  // address.
  out_.available = false;
  EXPECT_FALSE(browser->ReloadWithUrl("https://127.0.0.1/third"));
  ASSERT_TRUE(browser->GetCurrentUrl(&url));
  EXPECT_STREQ(url.c_str(), "https://127.0.0.1/third");
  out_.available = true;
  browser->Release();
  out_.RunPosted();
}

// Release asks the platform to close a window only when a successful create answer has marked it
// open. With result 5 there is no window to close, and without an answer it is not yet known
// whether there will be one.
TEST_F(BrowserHelperTest, ReleaseClosesAnOpenWindowOnceAndDeletesLater) {
  struct Case {
    const char* name;
    bool answered;
    uint32_t create_result;
    size_t close_requests;
  } const kCases[] = {
      {"open", true, 0, 1},
      {"create failed", true, 5, 0},
      {"no answer yet", false, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    out_.pipe.clear();
    Reset();
    IVelkBrowser* browser = Create();
    if (c.answered) {
      Answer(velk_game_protocol::VELK_XG_CREATE_BROWSER_RESPONSE, 100001,
             c.create_result);
    }
    out_.DeliverAll();
    browser->Release();
    size_t closes = 0;
    for (const auto& [pipe, message] : out_.pipe) {
      if (message.cmd() == velk_game_protocol::VELK_GX_CLOSE_BROWSER_REQUEST) {
        ++closes;
        EXPECT_EQ(message.close_browser_request().browser_id(), 100001u);
        EXPECT_EQ(message.close_browser_request().game_id(), 2100u);
      }
    }
    // The count is taken right after Release, before the posted task has run.
    EXPECT_EQ(closes, c.close_requests);
    // Still registered until the next frame's task runs.
    Answer(velk_game_protocol::VELK_XG_CLOSE_BROWSER_RESPONSE, 100001, 0);
    EXPECT_EQ(out_.EventCount(), 1u);
    out_.DeliverAll();
    // One task for one released window; once it has run, the same close answer finds nobody.
    ASSERT_EQ(out_.posted.size(), 1u);
    out_.RunPosted();
    Answer(velk_game_protocol::VELK_XG_CLOSE_BROWSER_RESPONSE, 100001, 0);
    EXPECT_EQ(out_.EventCount(), 0u);
  }
}

// A window released before the platform answered its creation would stay
// open on the platform: the late answer that opens it is answered with a
// close request, once, and raises nothing.
TEST_F(BrowserHelperTest, WindowReleasedBeforeItsAnswerIsClosedByTheAnswer) {
  struct Case {
    const char* name;
    bool deleted_first;  // the deferred deletion ran before the answer
    uint32_t create_result;
    size_t close_requests;
  } const kCases[] = {
      {"answer after the deletion", true, 0, 1},
      {"answer before the deletion", false, 0, 1},
      {"window that failed to open", true, 5, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    out_.pipe.clear();
    Reset();
    IVelkBrowser* browser = Create();
    browser->Release();
    // Both orders matter: before the task runs the answer still finds the released window
    // registered, afterwards the helper has just the remembered id.
    if (c.deleted_first) out_.RunPosted();
    // The second answer checks that the remembered id is used up by the first: two answers that
    // open the window still send one close request.
    for (int answer = 0; answer < 2; ++answer) {
      Answer(velk_game_protocol::VELK_XG_CREATE_BROWSER_RESPONSE, 100001,
             c.create_result);
    }
    // Runs the deletion for the case that held it back; in the others nothing is left to run.
    out_.RunPosted();
    size_t closes = 0;
    for (const auto& [pipe, message] : out_.pipe) {
      if (message.cmd() == velk_game_protocol::VELK_GX_CLOSE_BROWSER_REQUEST) {
        ++closes;
        EXPECT_EQ(pipe, 1500002100u);
        EXPECT_EQ(message.close_browser_request().browser_id(), 100001u);
        EXPECT_EQ(message.close_browser_request().game_id(), 2100u);
      }
    }
    EXPECT_EQ(closes, c.close_requests);
    EXPECT_EQ(out_.EventCount(), 0u);
  }
}

TEST_F(BrowserHelperTest, CloseOnTheCrossChannelLeavesTheWindowOpen) {
  out_.sdk_type = 2;
  Reset();
  IVelkBrowser* browser = Create();
  Answer(velk_game_protocol::VELK_XG_CREATE_BROWSER_RESPONSE, 500001, 0);
  // No close answer follows, so the window does not count as closed after this call.
  browser->Close();
  browser->Release();  // still marked open: a second close request
  size_t closes = 0;
  for (const auto& [channel, message] : out_.cross) {
    EXPECT_EQ(channel, 1700002100u);
    closes += message.has_close_browser_request() ? 1 : 0;
  }
  EXPECT_EQ(closes, 2u);
  out_.RunPosted();
}

// A helper built on a null Pimpl must answer failure from each call that has a result.
TEST(BrowserHelperWithoutStateTest, EveryOperationIsNeutral) {
  VelkBrowserHelper helper(nullptr);
  VelkResult result = kSuccess;
  EXPECT_EQ(helper.AsyncCreateBrowser("https://127.0.0.1/", 1, 1, "",
                                      CreateBrowserOptions(), &result),
            nullptr);
  EXPECT_EQ(result, kFailure);
  result = kSuccess;
  EXPECT_EQ(helper.CreateCustomerDrawBrowser("https://127.0.0.1/", "",
                                             CreateCustomerDrawBrowserOptions(),
                                             &result),
            nullptr);
  EXPECT_EQ(result, kFailure);
  EXPECT_EQ(helper.NavigateWebPage("https://127.0.0.1/", false), kFailure);
  // These calls return nothing to check; the test passes if they come back without touching the
  // null state.
  helper.Initialize();
  helper.ReceiveBrowserEventFromPlatform(nullptr);
  helper.DeleteBrowser(5);
  helper.Finalize();
}

}  // namespace
}  // namespace velk
