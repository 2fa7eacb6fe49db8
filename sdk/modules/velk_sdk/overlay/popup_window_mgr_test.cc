/*
 * Tests window numbering, the requests sent to the platform and the handling of its answers. The
 * numbering tests pair a Pimpl with an SDK type of their own and read the counter through
 * NextWindowId. The others give the Pimpl a Recorded route, which keeps copies of messages and
 * events and can be told to fail. Some go through PopupWindowMgr and call Initialize first; those
 * that use the Pimpl directly start with a counter of 0, so their first window id is 1.
 */
#include "sdk/modules/velk_sdk/overlay/popup_window_mgr.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_sdk/overlay/popup_window_events.h"
#include "sdk/modules/velk_sdk/overlay/popup_window_mgr_pimpl.h"

namespace velk {
namespace {

TEST(PopupWindowMgrTest, InitializeNumbersWindowsBySdkType) {
  struct Case {
    const char* name;
    int32_t sdk_type;
    uint32_t first_window_id;
  } const kCases[] = {
      {"game", 1, 10001},
      {"platform client", 2, 50001},
      {"type not yet known", 0, 10001},
  };
  for (const Case& c : kCases) {
    // Uses the library's own route, but Initialize and NextWindowId touch only the counter, so
    // none of its functions is called.
    auto pimpl = std::make_shared<PopupWindowMgr::Pimpl>();
    // The type given here goes to the manager and decides the numbering. The Pimpl's route has a
    // separate sdk_type, which decides between pipe and cross channel.
    PopupWindowMgr mgr(pimpl, [&] { return c.sdk_type; });
    ASSERT_TRUE(mgr.Initialize()) << c.name;
    EXPECT_EQ(pimpl->NextWindowId(), c.first_window_id) << c.name;
    EXPECT_EQ(pimpl->NextWindowId(), c.first_window_id + 1) << c.name;
  }
}

TEST(PopupWindowMgrTest, SecondInitializeSetsTheCounterAgain) {
  auto pimpl = std::make_shared<PopupWindowMgr::Pimpl>();
  int32_t sdk_type = 1;
  PopupWindowMgr mgr(pimpl, [&] { return sdk_type; });
  ASSERT_TRUE(mgr.Initialize());
  // Two ids are used up so that the 10001 expected below can only come from a reset; without one
  // it would be 10003.
  pimpl->NextWindowId();
  pimpl->NextWindowId();
  ASSERT_TRUE(mgr.Initialize());
  EXPECT_EQ(pimpl->NextWindowId(), 10001u);
  // The type is read on every call, not remembered from the first.
  sdk_type = 2;
  ASSERT_TRUE(mgr.Initialize());
  EXPECT_EQ(pimpl->NextWindowId(), 50001u);
}

TEST(PopupWindowMgrTest, WithoutStateEveryOperationIsNeutral) {
  // A null Pimpl makes each operation return false or 0, or do nothing, instead of crashing.
  PopupWindowMgr mgr(nullptr, [] { return 1; });
  EXPECT_FALSE(mgr.Initialize());
  EXPECT_EQ(mgr.ShowPopupWindow(42, 1, "{}"), 0u);
  EXPECT_FALSE(mgr.ClosePopupWindow(7));
  mgr.ReceivePopupWindowEventFromPlatform(nullptr);
}

using velk_game_protocol::VelkGameMessage;

// A route that records what would reach the platform and the game.
struct Recorded {
  int32_t sdk_type = 1;
  bool available = true;
  bool sends = true;
  // The first event tag handed out; it is far from the window ids, so a mix-up of the two numbers
  // would show.
  uint32_t next_tag = 700;
  std::vector<uint32_t> asked;  // the pipes or channels asked for
  // Copies, because the message is a local variable of the sending method and is gone once that
  // returns.
  std::vector<std::pair<uint32_t, VelkGameMessage>> pipe, cross;
  std::vector<VelkPopupWindowResponse> events;

  PopupWindowMgr::Pimpl::Route Route() {
    PopupWindowMgr::Pimpl::Route route;
    route.sdk_type = [this] { return sdk_type; };
    route.next_event_tag = [this] { return next_tag++; };
    // Both questions land in one list, so a test sees their total number and order whichever way
    // was taken.
    route.pipe_available = route.cross_available = [this](uint32_t id) {
      asked.push_back(id);
      return available;
    };
    route.send_pipe = [this](uint32_t id, const VelkGameMessage& m) {
      // Recorded before the answer is given, so a refused message appears in the list as well.
      pipe.emplace_back(id, m);
      return sends;
    };
    route.send_cross = [this](uint32_t id, const VelkGameMessage& m) {
      cross.emplace_back(id, m);
      return sends;
    };
    route.fire_event = [this](int32_t id, EventBase* event) {
      EXPECT_EQ(id, kVelkEventPopupWindowResponse);
      // The route takes the event over, so it is copied for the test and then deleted here.
      events.push_back(*static_cast<VelkPopupWindowResponse*>(event));
      delete event;
    };
    return route;
  }
};

// Builds a platform answer. Its window id is fixed at 10001, which differs from the id 1 a Pimpl
// without Initialize hands out, so a test can tell values taken from the answer from those taken
// from the record.
VelkGameMessage Answer(uint64_t game_id, uint32_t event_tag,
                       uint32_t response) {
  VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_XG_POPUP_WINDOW_RESPONSE);
  auto* answer = message.mutable_popup_window_response();
  answer->set_game_id(game_id);
  answer->set_window_id(10001);
  answer->set_event_tag(event_tag);
  answer->set_window_type(8);
  // The field is an enum, so the plain number from the test table needs a cast.
  answer->set_response(
      static_cast<velk::velk_common_protocol::VelkPopupWindowResponseType>(
          response));
  return message;
}

TEST(PopupWindowMgrTest, ShownPopupGoesToTheGamesPipeWithAllItsFields) {
  Recorded out;
  auto pimpl = std::make_shared<PopupWindowMgr::Pimpl>(out.Route());
  PopupWindowMgr mgr(pimpl, [] { return 1; });
  ASSERT_TRUE(mgr.Initialize());
  const uint64_t game = (7ull << 32) | 2100;  // only the low half names it
  EXPECT_EQ(mgr.ShowPopupWindow(game, 8, R"({"hour_string":"1"})"), 700u);
  EXPECT_EQ(mgr.ShowPopupWindow(game, 9, "{}"), 701u);
  ASSERT_EQ(out.pipe.size(), 2u);
  EXPECT_TRUE(out.cross.empty());
  // 1500000000 plus the low half, 2100; the 7 in the high half does not count.
  EXPECT_EQ(out.pipe[0].first, 1500002100u);
  const auto& show = out.pipe[0].second.show_popup_window();
  EXPECT_EQ(out.pipe[0].second.cmd(),
            velk_game_protocol::VELK_GX_SHOW_POPUP_WINDOW);
  // The message itself still carries the full 64-bit game id, unlike the pipe id.
  EXPECT_EQ(show.game_id(), game);
  EXPECT_EQ(show.window_id(), 10001u);
  EXPECT_EQ(show.event_tag(), 700u);
  EXPECT_EQ(show.window_type(), 8u);
  EXPECT_EQ(show.custom_param(), R"({"hour_string":"1"})");
  EXPECT_EQ(out.pipe[1].second.show_popup_window().window_id(), 10002u);
}

// Each failing case must return 0 and leave no record. Whether a tag is used up depends on where
// it fails: a zero game id stops before one is drawn, a failed route only after.
TEST(PopupWindowMgrTest, RouteFailuresAnswerZeroAndStillUseTheTag) {
  struct Case {
    const char* name;
    int32_t sdk_type;
    bool available;
    bool sends;
    uint64_t game_id;
    uint32_t asked;  // the pipe or channel asked for, 0 for none
  } const kCases[] = {
      {"game id 0", 1, true, true, 0, 0},
      {"pipe not available", 1, false, true, 2100, 1500002100},
      {"pipe send failed", 1, true, false, 2100, 1500002100},
      {"cross channel not available", 2, false, true, 2100, 1700002100},
      {"cross send failed", 2, true, false, 2100, 1700002100},
  };
  for (const Case& c : kCases) {
    Recorded out;
    out.sdk_type = c.sdk_type;
    out.available = c.available;
    out.sends = c.sends;
    auto pimpl = std::make_shared<PopupWindowMgr::Pimpl>(out.Route());
    EXPECT_EQ(pimpl->ShowPopupWindow(c.game_id, 8, "{}"), 0u) << c.name;
    // Nothing may have happened at all: no question asked and the tag counter still at 700.
    if (c.asked == 0) {
      EXPECT_TRUE(out.asked.empty()) << c.name;
      EXPECT_EQ(out.next_tag, 700u) << c.name;
      continue;
    }
    ASSERT_EQ(out.asked.size(), 1u) << c.name;
    EXPECT_EQ(out.asked[0], c.asked) << c.name;
    EXPECT_EQ(out.next_tag, 701u) << c.name;
    // No Initialize ran, so the failed popup took id 1 and the next one is 2.
    EXPECT_EQ(pimpl->NextWindowId(), 2u) << c.name;  // the first was used
    // Nothing was recorded: closing finds no popup.
    out.available = out.sends = true;
    // With the route working again, only the missing record can make this fail.
    EXPECT_FALSE(pimpl->ClosePopupWindow(700)) << c.name;
  }
}

TEST(PopupWindowMgrTest, InsideThePlatformClientPopupsTakeTheCrossChannel) {
  Recorded out;
  out.sdk_type = 2;
  auto pimpl = std::make_shared<PopupWindowMgr::Pimpl>(out.Route());
  // No manager is involved here; the route's own SDK type of 2 is enough to choose the cross
  // channel.
  EXPECT_EQ(pimpl->ShowPopupWindow(2100, 8, "{}"), 700u);
  EXPECT_TRUE(out.pipe.empty());
  ASSERT_EQ(out.cross.size(), 1u);
  EXPECT_EQ(out.cross[0].first, 1700002100u);
}

// Shows one popup per response value, feeds the answer in and then tries to close it. Responses 1
// and 2 keep the record, so the close is sent; 3 and 4 erase it, so the close returns false.
TEST(PopupWindowMgrTest, AnswersEndPopupsOnlyOnTimeoutOrClose) {
  struct Case {
    uint32_t response;
    bool record_kept;
  } const kCases[] = {{1, true}, {2, true}, {3, false}, {4, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.response);
    Recorded out;
    auto pimpl = std::make_shared<PopupWindowMgr::Pimpl>(out.Route());
    const uint32_t tag = pimpl->ShowPopupWindow(2100, 8, "{}");
    VelkGameMessage answer = Answer(2100, tag, c.response);
    pimpl->ReceivePopupWindowEventFromPlatform(&answer);
    // The event is raised for all four responses, whether or not the record survives.
    ASSERT_EQ(out.events.size(), 1u);
    EXPECT_EQ(out.events[0].popup_game_id, 2100u);
    // Comes from the answer; the record holds 1.
    EXPECT_EQ(out.events[0].window_id, 10001u);
    EXPECT_EQ(out.events[0].event_tag, tag);
    EXPECT_EQ(out.events[0].window_type, 8u);
    EXPECT_EQ(out.events[0].response, c.response);
    // Closing is a request to the platform; only a kept record can ask.
    EXPECT_EQ(pimpl->ClosePopupWindow(tag), c.record_kept);
    if (c.record_kept) {
      // The show request is the first message, the close request the second.
      ASSERT_EQ(out.pipe.size(), 2u);
      const VelkGameMessage& close = out.pipe[1].second;
      EXPECT_EQ(close.cmd(), velk_game_protocol::VELK_GX_CLOSE_POPUP_WINDOW);
      EXPECT_EQ(close.close_popup_window().event_tag(), tag);
      // The close request takes its window id from the record, not from the 10001 in the answer.
      EXPECT_EQ(close.close_popup_window().window_id(), 1u);
      EXPECT_EQ(close.close_popup_window().window_type(), 8u);
      EXPECT_EQ(pimpl->ClosePopupWindow(tag), true);  // the record stays
    }
  }
}

TEST(PopupWindowMgrTest, UnknownOrMalformedAnswers) {
  Recorded out;
  auto pimpl = std::make_shared<PopupWindowMgr::Pimpl>(out.Route());
  // An answer for a tag never shown is still raised for the game.
  VelkGameMessage stray = Answer(2100, 999, 3);
  // Response 3 tries to erase tag 999, finds nothing and carries on to raise the event.
  pimpl->ReceivePopupWindowEventFromPlatform(&stray);
  ASSERT_EQ(out.events.size(), 1u);
  EXPECT_EQ(out.events[0].event_tag, 999u);
  // No message, or no answer in it: nothing is raised.
  pimpl->ReceivePopupWindowEventFromPlatform(nullptr);
  VelkGameMessage empty;
  // The command alone is not enough; the answer field itself is missing.
  empty.set_cmd(velk_game_protocol::VELK_XG_POPUP_WINDOW_RESPONSE);
  pimpl->ReceivePopupWindowEventFromPlatform(&empty);
  // Still the one event from the stray answer.
  EXPECT_EQ(out.events.size(), 1u);
}

TEST(PopupWindowMgrTest, InstanceHasItsState) {
  EXPECT_EQ(&PopupWindowMgr::Instance(), &PopupWindowMgr::Instance());
  // True only when the shared instance was built with a Pimpl. The call also resets that
  // instance's window numbering for the whole process.
  EXPECT_TRUE(PopupWindowMgr::Instance().Initialize());
}

}  // namespace
}  // namespace velk
