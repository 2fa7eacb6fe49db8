/*
 * Drives VelkImeInput on a real message window whose own procedure, GameProc, records what reaches
 * it, while a scripted service supplies the input method's answers. Tests post window messages
 * through Post or call the service's sink as the text services would, then check what the
 * synchroniser callbacks collected. Make chooses the behaviour before or from Windows 8, and must
 * come before ime_ is used. The two JSON tests need no window and call the free functions
 * directly.
 */
#include "sdk/modules/velk_sdk/overlay/velk_ime_input.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sdk/modules/velk_sdk/overlay/scripted_input_method.h"
#include "sdk/modules/velk_sdk/overlay/velk_input_language.h"

namespace velk {
namespace {

using platform::WindowHandle;

// What reached the game window's own procedure.
std::vector<uint32_t>* g_game_messages = nullptr;

intptr_t GameProc(WindowHandle, uint32_t message, uintptr_t, intptr_t) {
  // The pointer is set only while a fixture is alive; outside that, messages are not recorded.
  if (g_game_messages != nullptr) g_game_messages->push_back(message);
  return 7;
}

platform::WindowProc ProcOf(WindowHandle window) {
  platform::WindowProc proc = nullptr;
  // The procedure is read by swapping in null and is then put back, so no message may be delivered
  // between the two calls.
  platform::SetMessageWindowProc(window, nullptr, &proc);
  platform::SetMessageWindowProc(window, proc, nullptr);
  return proc;
}

// The IME input on a real message window, the input method scripted.
class ImeInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_game_messages = &game_messages_;
    window_ = platform::CreateMessageWindow("game");
    ASSERT_NE(window_, 0u);
    // Installed before ime_ subclasses the window, so GameProc is the previous procedure that it
    // must call and later restore.
    platform::SetMessageWindowProc(window_, &GameProc, nullptr);
  }
  void TearDown() override {
    // The input goes first, so that its destructor can restore the procedure while the window
    // still exists. The recorder is cleared last because GameProc is the window's procedure again
    // until the window is gone.
    ime_.reset();
    platform::DestroyMessageWindow(window_);
    g_game_messages = nullptr;
  }
  void Make(bool win8_plus) {
    ImeInputOutside outside;
    // The service is shared with the fixture, and the callbacks read tick_ and listed_ when
    // called, so a test can change all of them after Make.
    outside.service = service_;
    outside.win8_plus = [win8_plus] { return win8_plus; };
    outside.tick = [this] { return tick_; };
    outside.sync_state = [this](uint32_t id, uint32_t state) {
      states_.push_back({id, state});
    };
    outside.sync_candidates = [this](uint32_t, const std::string& json) {
      candidates_.push_back(json);
    };
    outside.sync_result = [this](uint32_t, const std::string& text) {
      results_.push_back(text);
    };
    outside.find_language = [this](uint32_t id) {
      for (uint32_t listed : listed_) {
        if (listed == id) return id;
      }
      return 0u;
    };
    ime_ = std::make_unique<VelkImeInput>(outside);
  }
  void Post(uint32_t message, uintptr_t wparam, intptr_t lparam) {
    ASSERT_TRUE(platform::PostWindowMessage(window_, message, wparam, lparam));
    // Pumping right after posting means the handlers have run by the time Post returns.
    platform::PumpWindowMessages();
  }

  std::shared_ptr<testing::ScriptedInputMethod> service_ =
      std::make_shared<testing::ScriptedInputMethod>();
  std::unique_ptr<VelkImeInput> ime_;
  WindowHandle window_ = 0;
  uint32_t tick_ = 1000;
  std::vector<uint32_t> listed_;
  std::vector<uint32_t> game_messages_;
  std::vector<std::pair<uint32_t, uint32_t>> states_;
  std::vector<std::string> candidates_;
  std::vector<std::string> results_;
};

TEST(CandidateJsonTest, DocumentIsCompactSortedAndEndsWithALineFeed) {
  EXPECT_EQ(MakeCandidateJson({}, u""),
            "{\"candidate_list\":null,\"composition_text\":\"\","
            "\"message_type\":\"candidate_list\"}\n");
  // Covers both kinds of character: U+4F60 must come out as its three UTF-8 bytes, while a quote
  // must be escaped.
  EXPECT_EQ(MakeCandidateJson({u"\u4f60", u"a\"b"}, u"ni"),
            "{\"candidate_list\":[{\"candidate\":\"\xe4\xbd\xa0\"},"
            "{\"candidate\":\"a\\\"b\"}],\"composition_text\":\"ni\","
            "\"message_type\":\"candidate_list\"}\n");
}

TEST(CandidateJsonTest, TextServicesSendAtMostTwentyFromThePageStart) {
  platform::TsfCandidateList list;
  list.count = 30;
  list.page_index = {0};
  for (int i = 0; i < 30; ++i) {
    list.strings.push_back(std::u16string(1, static_cast<char16_t>(u'a' + i)));
  }
  // The single page spans all 30 entries, so only the limit of 20 cuts it.
  EXPECT_EQ(TsfCandidatesToSend(list).size(), 20u);
  list.page_index = {0, 9, 18, 27};
  list.current_page = 3;
  list.strings[28] = std::nullopt;  // unreadable: skipped
  // Page 3 starts at 27 and the list ends at 30. Of entries 27, 28 and 29 the middle one is
  // unreadable, which leaves two.
  EXPECT_EQ(TsfCandidatesToSend(list),
            (std::vector<std::u16string>{std::u16string(1, u'a' + 27),
                                         std::u16string(1, u'a' + 29)}));
  list.page_index.clear();
  // Without a page index, sending starts at entry 0.
  EXPECT_EQ(TsfCandidatesToSend(list).front(), u"a");
}

TEST_F(ImeInputTest, EnableAndDisableCases) {
  Make(false);
  // No window known and none given.
  EXPECT_FALSE(ime_->EnableImeInput(false, 0));
  EXPECT_FALSE(ime_->EnableImeInput(true, 0));
  // Disabled already, with a real window: nothing to do.
  EXPECT_TRUE(ime_->EnableImeInput(false, window_));
  EXPECT_EQ(ProcOf(window_), &GameProc);

  EXPECT_TRUE(ime_->EnableImeInput(true, window_));
  EXPECT_TRUE(ime_->enabled());
  EXPECT_NE(ProcOf(window_), &GameProc);
  EXPECT_TRUE(ime_->EnableImeInput(true, window_));  // already enabled
  // Every message still reaches the game's own procedure, once.
  Post(0x0100, 0, 0);
  EXPECT_EQ(game_messages_, std::vector<uint32_t>{0x0100});
  // Zero is accepted here, unlike at the start of the test, because a captured window is already
  // known.
  EXPECT_TRUE(ime_->EnableImeInput(false, 0));
  EXPECT_FALSE(ime_->enabled());
  EXPECT_EQ(ProcOf(window_), &GameProc);
}

TEST_F(ImeInputTest, AFailedTextServiceSetUpNeverSubclassesTwice) {
  service_->text_services = false;
  Make(true);
  // The call succeeds because the window was captured, although the refused text services leave
  // enabled() false.
  EXPECT_TRUE(ime_->EnableImeInput(true, window_));
  EXPECT_FALSE(ime_->enabled());
  EXPECT_TRUE(ime_->EnableImeInput(true, window_));
  Post(0x0100, 0, 0);
  // Exactly one record shows that the second enabling call did not chain the procedure to itself.
  EXPECT_EQ(game_messages_, std::vector<uint32_t>{0x0100});
  EXPECT_TRUE(ime_->EnableImeInput(false, window_));
  EXPECT_EQ(ProcOf(window_), &GameProc);
}

TEST_F(ImeInputTest, DestroyGivesTheWindowItsProcedureBack) {
  Make(false);
  ASSERT_TRUE(ime_->EnableImeInput(true, window_));
  Post(platform::kWmDestroy, 0, 0);
  EXPECT_FALSE(ime_->enabled());
  EXPECT_EQ(ProcOf(window_), &GameProc);
  // The game still sees the destroy message although handling it removed the subclassing:
  // WindowProc copies the previous procedure beforehand.
  EXPECT_EQ(game_messages_, std::vector<uint32_t>{platform::kWmDestroy});
}

TEST_F(ImeInputTest, ImmCandidatesGoOnlyWithAComposition) {
  Make(false);
  listed_ = {0x0804};
  // The whole value is not listed, but its halves agree, so it is found as 0x0804.
  service_->layout = 0x08040804;
  ASSERT_TRUE(ime_->EnableImeInput(true, window_));
  platform::ImmCandidateList list;
  list.count = 9;
  list.page_start = 5;
  list.page_size = 5;
  for (char16_t c = u'a'; c < u'a' + 9; ++c) {
    list.candidates.push_back(std::u16string(1, c));
  }
  service_->candidates = list;
  Post(platform::kWmImeNotify, platform::kImnOpenCandidate, 1);
  ASSERT_EQ(candidates_.size(), 1u);
  // The service has candidates, but no composition has been seen yet, so the list is null.
  EXPECT_EQ(candidates_[0], MakeCandidateJson({}, u""));

  service_->composition = u"ni";
  Post(platform::kWmImeComposition, 0, platform::kGcsCompStr);
  Post(platform::kWmImeNotify, platform::kImnChangeCandidate, 1);
  // Only the notification added a report; the non-empty composition posted before it was just
  // stored.
  ASSERT_EQ(candidates_.size(), 2u);
  // The page starts at entry 5 and the nine entries end at 8, so f to i are sent although the page
  // size is 5.
  EXPECT_EQ(candidates_[1], MakeCandidateJson({u"f", u"g", u"h", u"i"}, u"ni"));
  // Another candidate list than the first is not read.
  Post(platform::kWmImeNotify, platform::kImnChangeCandidate, 2);
  EXPECT_EQ(candidates_.size(), 2u);
  Post(platform::kWmImeNotify, platform::kImnCloseCandidate, 1);
  EXPECT_EQ(candidates_.back(), MakeCandidateJson({}, u""));
  // Five messages were posted, and the ignored one for the second list reached the game too.
  EXPECT_EQ(game_messages_.size(), 5u);
}

// A commit the window reports and the text service's list closing on it
// within 50 ms are one commit; what the window reports is each forwarded,
// however fast and alike (a burst of one key's commits).
TEST_F(ImeInputTest, OnlyOneCommitReportedTwiceIsDropped) {
  Make(true);
  ASSERT_TRUE(ime_->EnableImeInput(true, window_));
  ASSERT_NE(service_->sink, nullptr);
  enum From { kWindow, kListEnd };
  struct Case {
    uint32_t tick;
    const char16_t* text;
    From from;
    bool forwarded;
  } kCases[] = {
      {1000, u"\u4f60", kWindow, true},
      {1020, u"\u4f60", kListEnd, false},  // the same commit reported twice
      {1021, u"\u4f60", kWindow, true},    // the player's next one
      {1022, u"\u4f60", kWindow, true},
      {1030, u"\u597d", kListEnd, true},  // a new text, however soon
      {1040, u"\u597d", kWindow, false},
      {1100, u"\u597d", kListEnd, true},  // 51 ms and more apart
      {1152, u"\u597d", kWindow, true},
      {1160, u"", kWindow, false},
  };
  size_t forwarded = 0;
  // Gaps are measured from the last forwarded commit: 1040 is 10 ms after 1030 and is dropped,
  // 1100 is 70 ms after 1030, and 1152 is 52 ms after 1100. At 1021 the last forwarded commit came
  // from the window as well, so the same text passes.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.tick);
    tick_ = c.tick;
    service_->result = std::u16string(c.text);
    if (c.from == kWindow) {
      Post(platform::kWmImeComposition, 0, platform::kGcsResultStr);
    } else {
      platform::TsfCandidateList list;
      list.count = 1;
      list.page_index = {0};
      // The candidate text plays no part in the commit, which is read from the service's result
      // string; the update is needed so that the end which follows is acted on.
      list.strings = {u"\u4f60"};
      service_->sink->OnCandidateListUpdated(list);
      service_->sink->OnCandidateListEnded();
    }
    forwarded += c.forwarded;
    EXPECT_EQ(results_.size(), forwarded);
  }
  EXPECT_EQ(results_.front(), "\xe4\xbd\xa0");
}

TEST_F(ImeInputTest, LanguageIdFollowsTheSystemsRules) {
  Make(true);
  platform::InputProfile profile;
  profile.type = platform::kInputProfileKeyboardLayout;
  profile.language = 2052;
  profile.layout = 0x04090804;
  service_->active_profile = profile;
  EXPECT_EQ(ime_->GetCurrentLanguageId(), 2052u);
  profile.type = 1;
  profile.clsid = {0xFFFFFFFF, 0xFFFF, 0x000F, {1, 0, 0, 0, 0, 0, 0, 0}};
  service_->active_profile = profile;
  EXPECT_EQ(ime_->GetCurrentLanguageId(), 0x000FFFFFu);
  service_->active_profile = std::nullopt;
  EXPECT_EQ(ime_->GetCurrentLanguageId(), 0u);

  // Replaces the first input, which had not captured the window, so the new one starts from
  // GameProc.
  Make(false);
  ASSERT_TRUE(ime_->EnableImeInput(true, window_));
  listed_ = {0x0804};
  struct Case {
    uint64_t layout;
    uint32_t id;
  } kCases[] = {
      {0x08040804, 0x0804},  // through its low half
      {0x04090804, 0},       // halves differ
      {0, 0},
  };
  for (const Case& c : kCases) {
    service_->layout = c.layout;
    EXPECT_EQ(ime_->GetCurrentLanguageId(), c.id) << c.layout;
  }
  // A layout listed as a whole is matched first, so its differing halves no longer matter.
  listed_ = {0x04090804};
  service_->layout = 0x04090804;
  EXPECT_EQ(ime_->GetCurrentLanguageId(), 0x04090804u);
}

TEST_F(ImeInputTest, TextServicesReportCandidatesCommitsAndLanguage) {
  Make(true);
  service_->conversion = 0x9;
  ASSERT_TRUE(ime_->EnableImeInput(true, window_));
  ASSERT_NE(service_->sink, nullptr);
  EXPECT_EQ(ime_->GetCurrentImeConversionStatus(), 0x9u);
  service_->sink->OnCompositionEdited({u"n", u"ni"});
  platform::TsfCandidateList list;
  list.count = 2;
  list.page_index = {0};
  list.strings = {u"\u4f60", u"\u5c3c"};
  service_->sink->OnCandidateListUpdated(list);
  // One report so far: the edit with text only stored "ni", the last view, and the candidate
  // update sent it along.
  ASSERT_EQ(candidates_.size(), 1u);
  EXPECT_EQ(candidates_[0], MakeCandidateJson({u"\u4f60", u"\u5c3c"}, u"ni"));
  // The list closes on the commit.
  service_->result = u"\u4f60";
  service_->sink->OnCandidateListEnded();
  EXPECT_EQ(results_, std::vector<std::string>{"\xe4\xbd\xa0"});
  // The commit cleared the composition, so the report that follows it is empty.
  EXPECT_EQ(candidates_.back(), MakeCandidateJson({}, u""));
  // No update came since the last end, so this one must not commit the same text again.
  service_->sink->OnCandidateListEnded();
  EXPECT_EQ(results_.size(), 1u);
  // An empty composition reports the list as it stands.
  const size_t before = candidates_.size();
  service_->sink->OnCompositionEdited({});
  EXPECT_EQ(candidates_.size(), before + 1);

  service_->active_profile =
      platform::InputProfile{platform::kInputProfileKeyboardLayout,
                             2052,
                             {},
                             {},
                             0x08040804,
                             {},
                             true};
  Post(platform::kWmInputLangChange, 0, 0);
  ASSERT_EQ(states_.size(), 1u);
  // The id comes from the active profile and the mode from the scripted conversion status.
  EXPECT_EQ(states_[0], std::make_pair(2052u, 0x9u));
  ime_->OnLanguageIdChanged();
  EXPECT_EQ(candidates_.back(), MakeCandidateJson({}, u""));
  EXPECT_TRUE(ime_->EnableImeInput(false, 0));
  // Disabling must also stop the text services, which clears the sink.
  EXPECT_EQ(service_->sink, nullptr);
}

}  // namespace
}  // namespace velk
