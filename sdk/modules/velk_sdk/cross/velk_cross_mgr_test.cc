// The cross-channel manager with a capturing channel: the records it writes,
// byte for byte at their offsets, what it refuses, and the URL rewrite.
#include "sdk/modules/velk_sdk/cross/velk_cross_mgr.h"

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/tick.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/common/process_log_reader.h"
#include "sdk/common/velk_login_account_mgr.h"
#include "sdk/common/velk_platform_info.h"
#include "sdk/modules/velk_sdk/cross/cross_channel_package.h"
#include "sdk/modules/velk_sdk/cross/velk_cross_mgr_pimpl.h"
#include "sdk/modules/velk_sdk/cross/velk_friends_source_update.h"

namespace velk {
namespace {

using velk_game_protocol::VelkGameMessage;
using Record = std::vector<uint8_t>;

// Has to be nonzero, because the manager refuses id 0.
constexpr uint32_t kChannel = 1700000042;

// Stands in for a real channel. Release only counts and frees nothing, so tests can keep the
// object on the stack and look at it after the manager has let go of it.
class CapturingChannel : public ICrossChannel {
 public:
  void Release() override { ++released; }
  int32_t Send(const uint8_t* data, uint32_t size) override {
    // Copies the bytes, since the record is a local object of the forwarder and is gone once the
    // call returns. It is stored even when code makes the send fail, so tests can see that the
    // send was attempted.
    records.emplace_back(data, data + size);
    return code;
  }
  // What Send returns. A test sets a nonzero value to act out a channel that refuses the record.
  int32_t code = 0;
  int released = 0;
  std::vector<Record> records;
};

// Text that does not parse marks the test as failed but does not stop it: an ASSERT needs a
// function returning void, and this one returns the message.
VelkGameMessage Parse(const std::string& text) {
  VelkGameMessage message;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &message))
      << text;
  return message;
}

// Puts the number together from its lowest byte up, independent of the byte order of the machine.
// The bytes 88 2D 00 00 give 0x2D88, which is 11656, the size stored at 16. The record must reach
// at least four bytes past the offset.
uint32_t U32At(const Record& record, size_t offset) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i)
    value |= uint32_t{record[offset + i]} << (8 * i);
  return value;
}

// A field the record must hold: a 32- or 64-bit number or a text.
struct Field {
  size_t offset;
  uint64_t number;
  int width;  // 4 or 8, or 0 for `text`
  // Stays null for numbers; Expected uses that to choose between copying a text and writing a
  // number.
  const char* text = nullptr;
};
Field U32(size_t offset, uint32_t value) { return {offset, value, 4}; }
Field U64(size_t offset, uint64_t value) { return {offset, value, 8}; }
Field Text(size_t offset, const char* text) { return {offset, 0, 0, text}; }

// The whole expected record: zeros but for the header and `fields`; the
// creation tick is taken from `actual`.
Record Expected(uint32_t type, const std::vector<Field>& fields,
                const Record& actual) {
  // Starting from zeros makes the comparison cover the whole record: a byte written in the wrong
  // place fails the test even if no listed field mentions it. It also lets a case leave out the
  // fields that are zero.
  Record record(kCrossChannelPackageSize, 0);
  auto put = [&](size_t offset, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
      record[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
  };
  // The header parts that are not zero: the record type at 4, the total size at 16 and the
  // creation tick at 24.
  put(4, type, 4);
  put(16, 11656, 4);
  // The tick changes from run to run, so it is copied to make the comparison possible; Forward
  // checks its value separately.
  put(24, U32At(actual, 24), 4);
  for (const Field& field : fields) {
    if (field.text != nullptr) {
      // Copies the text without its terminator, as the bytes behind it are zero already. The
      // cutting of long texts is not imitated here, so a listed text has to fit its field.
      std::memcpy(record.data() + field.offset, field.text,
                  std::strlen(field.text));
    } else {
      put(field.offset, field.number, field.width);
    }
  }
  return record;
}

// Gives each test a manager of its own with one registered channel, so records and return codes do
// not carry over between tests.
class VelkCrossMgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mgr_.RegisterChannel(kChannel, &channel_));
  }
  void TearDown() override { mgr_.UnregisterChannel(kChannel); }

  // The one record the channel took for `text`.
  Record Forward(const std::string& text) {
    VelkGameMessage message = Parse(text);
    // Read before and after the call so that the tick in the record can be checked against a
    // range, its exact value being unknown.
    const uint32_t before = platform::GetTickCount();
    EXPECT_TRUE(mgr_.ForwardPackageSendFromGame(kChannel, &message));
    const uint32_t after = platform::GetTickCount();
    EXPECT_EQ(channel_.records.size(), 1u);
    // A failed EXPECT does not stop the function, and back() on an empty vector is undefined, so
    // an empty record is returned; callers check the size before they read it.
    if (channel_.records.empty()) return {};
    Record record = channel_.records.back();
    // Emptied after each call, so that the next Forward in the same test can again expect exactly
    // one record.
    channel_.records.clear();
    EXPECT_EQ(record.size(), 11656u);
    EXPECT_EQ(U32At(record, 16), 11656u);
    EXPECT_GE(U32At(record, 24) - before, 0u);
    // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 5 it
    // gives 21. A tick from before the call would give a huge number and fail.
    EXPECT_LE(U32At(record, 24) - before, after - before);
    return record;
  }

  // Declared before mgr_, so it is destroyed after it; the manager's destructor may still call a
  // registered channel.
  CapturingChannel channel_;
  VelkCrossMgr mgr_;
};

// All eight bytes differ, so a swapped byte order or a field that is off by one byte shows up in
// the comparison.
constexpr uint64_t kGame = 0x1122334455667788ULL;
// A macro and not a constant, because the compiler joins it with the string literals around it.
#define GAME "game_id: 1234605616436508552 "  // kGame in decimal

// Runs at least one message through each entry of the command table and compares the complete
// record. Changing an offset in a forwarder means changing the matching row here.
TEST_F(VelkCrossMgrTest, EveryRecordTypeAtItsOffsets) {
  struct Case {
    const char* name;
    std::string message;
    uint32_t type;
    // Needs only the fields that are not zero. The live commenting case lists nothing at 36, for
    // example, because a hidden dialog writes 0 there and Expected assumes zero anyway.
    std::vector<Field> fields;
  } cases[] = {
      {"friend list dialog",
       "cmd: VELK_GX_DISPLAY_CROSS_DIALOG display_cross_dialog { " GAME
       "is_show: CROSS_SHOW cross_type: CROSS_FRIEND_LIST friend_list { "
       "backup: 9 } }",
       30001,
       {U64(28, kGame), U32(36, 1), U32(40, 1), U32(44, 4), U32(48, 9)}},
      {"live commenting dialog",
       "cmd: VELK_GX_DISPLAY_CROSS_DIALOG display_cross_dialog { " GAME
       "is_show: CROSS_HIDE cross_type: CROSS_LIVE_COMMENTING live_commenting "
       "{ game_playing_state: 3 } }",
       30001,
       {U64(28, kGame), U32(40, 8), U32(44, 4), U32(48, 3)}},
      {"dialog without detail",
       "cmd: VELK_GX_DISPLAY_CROSS_DIALOG display_cross_dialog { " GAME
       "is_show: CROSS_SHOW cross_type: CROSS_LIVE_COMMENTING }",
       30001,
       {U64(28, kGame), U32(36, 1), U32(40, 8), U32(44, 4)}},
      {"create browser",
       "cmd: VELK_GX_CREATE_BROWSER_REQUEST create_browser_request { " GAME
       "browser_id: 5 width: 800 height: 600 url: \"https://other.test/a\" "
       "window_type: VELK_BROWSER_WINDOW_PURCHASE has_back_button: true "
       "has_refresh_button: false }",
       30003,
       {U64(28, kGame), U32(36, 5), U32(40, 800), U32(44, 600),
        Text(48, "https://other.test/a"), U32(2096, 2), U32(2100, 1)}},
      {"create browser, buttons unset",
       "cmd: VELK_GX_CREATE_BROWSER_REQUEST create_browser_request { " GAME
       "has_refresh_button: true }",
       30003,
       // An unset window type reads as the enumeration's first value.
       {U64(28, kGame), U32(2096, 1), U32(2104, 1)}},
      {"navigate",
       "cmd: VELK_GX_NAVIGATE_REQUEST navigate_web_request { " GAME
       "browser_id: 6 url: \"https://other.test/b\" }",
       30004,
       {U64(28, kGame), U32(36, 6), Text(40, "https://other.test/b")}},
      {"close browser",
       "cmd: VELK_GX_CLOSE_BROWSER_REQUEST close_browser_request { " GAME
       "browser_id: 7 }",
       30005,
       {U64(28, kGame), U32(36, 7)}},
      {"source state",
       "cmd: VELK_GX_UPDATE_GAME_SOURCE_STATE update_game_source_state { " GAME
       "source_state: SOURCE_STATE_OUT_SOURCE source_param: \"room=1\" }",
       30006,
       {U64(28, kGame), U32(36, 2), Text(40, "room=1")}},
      {"achievement",
       "cmd: VELK_GX_GAME_ACHIEVEMENT_UNLOCK game_achievement_unlock { " GAME
       "achievement_json: \"{\\\"id\\\":3}\" }",
       30007,
       {U64(28, kGame), Text(36, "{\"id\":3}")}},
      {"show popup",
       "cmd: VELK_GX_SHOW_POPUP_WINDOW show_popup_window { " GAME
       "window_id: 50001 event_tag: 12 window_type: 8 custom_param: "
       "\"{\\\"aas_1_hour_msg\\\": \\\"one\\\"}\" }",
       30009,
       {U64(28, kGame), U32(36, 50001), U32(40, 12), U32(44, 0), U32(48, 8),
        U32(52, 240), U32(56, 180), U32(60, 0), U32(64, 60), U32(68, 1),
        U32(72, 1), U32(76, 1), Text(80, "温馨提示"), Text(144, "one"),
        Text(3216, "确定")}},
      {"close popup",
       "cmd: VELK_GX_CLOSE_POPUP_WINDOW close_popup_window { " GAME
       "window_id: 3 event_tag: 4 window_type: 5 }",
       30010,
       {U64(28, kGame), U32(36, 3), U32(40, 4), U32(44, 5)}},
      {"notify window position",
       "cmd: VELK_GX_SET_NOTIFY_WINDOW_POSITION set_notify_windows_position "
       "{ " GAME "window: VELK_NOTIFY_WINDOW_OVERLAY_PANEL position: "
       "VELK_NOTIFY_WINDOW_POSITION_BOTTOM_RIGHT horizontal_inset: 10 "
       "vertical_inset: 20 }",
       30011,
       {U64(28, kGame), U32(36, 3), U32(40, 4), U32(44, 10), U32(48, 20)}},
      {"soft keyboard, state from the outer message",
       "cmd: VELK_GX_SHOW_SOFT_KEYBOARD show_soft_keyboard { " GAME
       "is_password: 1 is_show: 1 language_state { game_id: 999 language_id: "
       "2052 state: 3 } original_text: \"abc\" tips_text: \"tip\" "
       "is_mini_window: 1 position_left: 11 position_top: 22 }",
       30018,
       {U64(28, kGame), U32(36, 1), U32(40, 1), Text(44, "abc"),
        Text(2092, "tip"), U64(4140, kGame), U32(4148, 2052), U32(4152, 3),
        U32(4156, 1), U32(4160, 11), U32(4164, 22)}},
      {"language change, state from the outer message",
       "cmd: VELK_GX_CHANGE_INPUT_LANGUAGE_RESPONSE "
       "input_language_change_response { " GAME
       "language_id: 1033 result: 6 language_state { game_id: 999 "
       "language_id: 7 state: 2 } }",
       30019,
       {U64(28, kGame), U32(36, 1033), U32(40, 6), U64(44, kGame),
        U32(52, 1033), U32(56, 2)}},
      {"language state",
       "cmd: VELK_GX_INPUT_LANGUAGE_STATE_CHANGED input_language_state { " GAME
       "language_id: 1041 state: 1 }",
       30020,
       {U64(28, kGame), U32(36, 1041), U32(40, 1)}},
      {"candidate list",
       "cmd: VELK_GX_INPUT_LANGUAGE_CANDIDATELIST_CHANGED "
       "input_language_candidate_list { " GAME
       "language_id: 2052 candidate_list_json: \"[1,2]\" }",
       30021,
       {U64(28, kGame), U32(36, 2052), Text(40, "[1,2]")}},
      {"select result",
       "cmd: VELK_GX_INPUT_LANGUAGE_SELECT_RESULT input_language_select_result "
       "{ " GAME "language_id: 2052 select_result: \"ok\" }",
       30022,
       {U64(28, kGame), U32(36, 2052), Text(40, "ok")}},
      {"multi-language input",
       "cmd: VELK_GX_GAME_ENABLE_MULTI_LANGUAGES_INPUT "
       "enable_multi_languages_input { " GAME
       "velk_id: 77 is_enabled: 1 language_id: 1033 }",
       30023,
       {U64(28, kGame), U64(36, 77), U32(44, 1), U32(48, 1033)}},
      {"candidate window position",
       "cmd: VELK_GX_SET_CANDIDATELIST_WINDOW_POSITION "
       "candidate_list_window_position { " GAME
       "velk_id: 77 position_left: 5 position_top: 6 }",
       30024,
       {U64(28, kGame), U64(36, 77), U32(44, 5), U32(48, 6)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record record = Forward(c.message);
    // Has to stop the test on a wrong size, since Expected reads the tick at offset 24 and Forward
    // may have returned an empty record.
    ASSERT_EQ(record.size(), 11656u);
    EXPECT_EQ(record, Expected(c.type, c.fields, record));
  }
}

// Covers the seven forwarders that do not ask whether their sub-message is set. The other nine
// refuse such a command, as the missing sub-message case of the next test shows for closing a
// browser.
TEST_F(VelkCrossMgrTest, UnsetKeyboardAndLanguageMessagesReadAsZeros) {
  struct Case {
    const char* cmd;
    uint32_t type;
  } cases[] = {
      {"VELK_GX_SHOW_SOFT_KEYBOARD", 30018},
      {"VELK_GX_CHANGE_INPUT_LANGUAGE_RESPONSE", 30019},
      {"VELK_GX_INPUT_LANGUAGE_STATE_CHANGED", 30020},
      {"VELK_GX_INPUT_LANGUAGE_CANDIDATELIST_CHANGED", 30021},
      {"VELK_GX_INPUT_LANGUAGE_SELECT_RESULT", 30022},
      {"VELK_GX_GAME_ENABLE_MULTI_LANGUAGES_INPUT", 30023},
      {"VELK_GX_SET_CANDIDATELIST_WINDOW_POSITION", 30024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    Record record = Forward(std::string("cmd: ") + c.cmd);
    ASSERT_EQ(record.size(), 11656u);
    // An empty field list demands zeros everywhere outside the header, including the language
    // state embedded in the keyboard and change records.
    EXPECT_EQ(record, Expected(c.type, {}, record));
  }
}

// The rows fail at different stages: commands without a table entry, a sub-message that is not
// set, and a dialog or popup type that the forwarder itself turns down.
TEST_F(VelkCrossMgrTest, RefusedRequestsSendNothing) {
  struct Case {
    const char* name;
    std::string message;
  } cases[] = {
      {"invite tips dialog",
       "cmd: VELK_GX_DISPLAY_CROSS_DIALOG display_cross_dialog { " GAME
       "is_show: CROSS_SHOW cross_type: CROSS_FRIEND_INVITE_TIPS_REQUEST }"},
      {"IM channel command", "cmd: VELK_GX_CREATE_IM_CHANNEL_REQUEST"},
      {"game-server command", "cmd: VELK_GX_GAME_SERVER_INITIALIZE_RESULT"},
      {"store window command", "cmd: VELK_GX_SHOW_STORE_INFO"},
      {"missing sub-message", "cmd: VELK_GX_CLOSE_BROWSER_REQUEST"},
      {"popup type 13",
       "cmd: VELK_GX_SHOW_POPUP_WINDOW show_popup_window { " GAME
       "window_type: 13 }"},
      {"popup type 0",
       "cmd: VELK_GX_SHOW_POPUP_WINDOW show_popup_window { " GAME
       "window_type: 0 }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VelkGameMessage message = Parse(c.message);
    EXPECT_FALSE(mgr_.ForwardPackageSendFromGame(kChannel, &message));
  }
  // A complete message that would go through on the registered channel, so the refusals below can
  // only come from the zero id and the null pointer.
  VelkGameMessage close = Parse(
      "cmd: VELK_GX_CLOSE_BROWSER_REQUEST close_browser_request { " GAME "}");
  EXPECT_FALSE(mgr_.ForwardPackageSendFromGame(0, &close));
  EXPECT_FALSE(mgr_.ForwardPackageSendFromGame(kChannel, nullptr));
  // One check at the end is enough, as nothing clears the list in between: a record from any of
  // the calls above would still be there.
  EXPECT_TRUE(channel_.records.empty());
}

// Writes each event down as text in the order id, game, result, direction, for example "204003 9 0
// in". It keeps no pointer to the event, so the test can compare after delivery is over.
class SourceUpdateHandler : public IVelkEvent {
 public:
  void OnVelkEvent(int32_t event_id, EventBase* event) override {
    // The cast relies on the handler being registered for the friends source event alone; an event
    // of another type would be read wrongly.
    auto* update = static_cast<VelkFriendsSourceUpdate*>(event);
    seen.push_back(std::to_string(event_id) + " " +
                   std::to_string(update->game_id.id) + " " +
                   std::to_string(static_cast<int>(update->result)) + " " +
                   (update->is_in_source ? "in" : "out"));
  }
  std::vector<std::string> seen;
};

TEST_F(VelkCrossMgrTest, SourceStateEventIsRaisedEvenWhenTheSendFails) {
  // Events other tests of this program left in the process-wide queue go
  // before the handler listens.
  CallbackMgr::Instance().PeekEvents();
  SourceUpdateHandler handler;
  CallbackMgr::Instance().AddCallback(kVelkEventFriendsSourceUpdate, &handler);
  // Makes every send in this test fail, which is why both forward calls are expected to return
  // false.
  channel_.code = 5;
  VelkGameMessage in = Parse(
      "cmd: VELK_GX_UPDATE_GAME_SOURCE_STATE update_game_source_state { "
      "game_id: 9 source_state: SOURCE_STATE_IN_SOURCE source_param: \"r\" }");
  EXPECT_FALSE(mgr_.ForwardPackageSendFromGame(kChannel, &in));
  // The event waits in the queue until this call, so without it the handler would have seen
  // nothing yet.
  CallbackMgr::Instance().PeekEvents();
  VelkGameMessage out = Parse(
      "cmd: VELK_GX_UPDATE_GAME_SOURCE_STATE update_game_source_state { "
      "game_id: 9 source_state: SOURCE_STATE_OUT_SOURCE }");
  EXPECT_FALSE(mgr_.ForwardPackageSendFromGame(kChannel, &out));
  CallbackMgr::Instance().PeekEvents();
  // CallbackMgr is shared by the whole process and was given the address of a local object, so the
  // handler has to be removed before the test ends.
  CallbackMgr::Instance().RemoveCallback(kVelkEventFriendsSourceUpdate,
                                         &handler);
  // "in" comes from the source_param "r" and "out" from the unset one. The 0 is the success
  // result, present although the channel returned 5.
  EXPECT_EQ(handler.seen,
            (std::vector<std::string>{"204003 9 0 in", "204003 9 0 out"}));
  // The channel was offered both records, so the failures came from its return code and not from
  // an earlier refusal.
  EXPECT_EQ(channel_.records.size(), 2u);
}

TEST(VelkCrossMgrRegistryTest, EmptyRegistryHasNoChannel) {
  velk::testing::ProcessLogReader log;
  VelkCrossMgr mgr;
  EXPECT_FALSE(mgr.IsChannelAvailable(kChannel));
  VelkGameMessage close = Parse(
      "cmd: VELK_GX_CLOSE_BROWSER_REQUEST close_browser_request { " GAME "}");
  // The message is complete, so the forwarder builds its record and only the channel lookup fails.
  // That is why the log is expected to hold the forwarder's own failure line too.
  EXPECT_FALSE(mgr.ForwardPackageSendFromGame(kChannel, &close));
  const std::string text = log.ReadThrough("cross registry test done");
  EXPECT_NE(text.find("[VelkCrossMgr]IsChannelAvailable, no such channel[" +
                      std::to_string(kChannel) + "]"),
            std::string::npos);
  EXPECT_NE(
      text.find("[VelkCrossMgr]ForwardCloseBrowserRequest, send data failed"),
      std::string::npos);
}

TEST(VelkCrossMgrRegistryTest, ChannelsAreReleasedOnRemovalOrWithTheManager) {
  // Both channels are declared outside the inner block so that they outlive the manager and their
  // counters can be read after its destructor has run.
  CapturingChannel kept;
  CapturingChannel removed;
  {
    VelkCrossMgr mgr;
    ASSERT_TRUE(mgr.RegisterChannel(1, &kept));
    ASSERT_TRUE(mgr.RegisterChannel(2, &removed));
    // This refused call must neither replace the first channel nor release the one passed in; the
    // counts of 1 and 0 further down would show either.
    EXPECT_FALSE(mgr.RegisterChannel(1, &removed));  // id in use
    EXPECT_FALSE(mgr.RegisterChannel(0, &removed));
    EXPECT_FALSE(mgr.RegisterChannel(3, nullptr));
    EXPECT_TRUE(mgr.IsChannelAvailable(1));
    EXPECT_TRUE(mgr.UnregisterChannel(2));
    // A second removal finds no entry and must not release the channel again, so the count stays
    // at 1.
    EXPECT_FALSE(mgr.UnregisterChannel(2));
    EXPECT_FALSE(mgr.IsChannelAvailable(2));
    EXPECT_EQ(removed.released, 1);
    EXPECT_EQ(kept.released, 0);
  }
  // Leaving the block ran the manager's destructor, which released the channel still registered.
  // The removed one stays at 1.
  EXPECT_EQ(kept.released, 1);
  EXPECT_EQ(removed.released, 1);
}

TEST_F(VelkCrossMgrTest, LongTextsAreCutAtACharacterBoundary) {
  // Begins with 19 ASCII bytes and grows by two bytes per character until it has 3001, well over
  // the field's 2048.
  std::string url = "https://other.test/";
  while (url.size() < 3000) url += "é";
  VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_GX_NAVIGATE_REQUEST);
  message.mutable_navigate_web_request()->set_game_id(kGame);
  message.mutable_navigate_web_request()->set_url(url);
  ASSERT_TRUE(mgr_.ForwardPackageSendFromGame(kChannel, &message));
  ASSERT_EQ(channel_.records.size(), 1u);
  const Record& record = channel_.records[0];
  // This constructor reads up to the first zero byte, so the length of the string is the length of
  // the text that was kept.
  const std::string field(reinterpret_cast<const char*>(record.data() + 40));
  // 19 ASCII bytes, then as many two-byte characters as fit in 2047 bytes.
  EXPECT_EQ(field.size(), 19u + 2 * ((2047 - 19) / 2));
  // (2047 - 19) / 2 is 1014 characters, or 2028 bytes, so 19 + 2028 = 2047 bytes are kept and the
  // field is full up to its last byte.
  EXPECT_EQ(field, url.substr(0, field.size()));
  EXPECT_EQ(record[40 + 2047], 0);

  // More than the field that runs to the end of the record can take, which is 11615 bytes of text.
  std::string list(20000, 'x');
  // The message object is used again, and Clear drops the navigate request so that only the second
  // command's data is set.
  message.Clear();
  message.set_cmd(velk_game_protocol::VELK_GX_INPUT_LANGUAGE_SELECT_RESULT);
  message.mutable_input_language_select_result()->set_select_result(list);
  ASSERT_TRUE(mgr_.ForwardPackageSendFromGame(kChannel, &message));
  ASSERT_EQ(channel_.records.size(), 2u);
  EXPECT_EQ(channel_.records[1].size(), 11656u);
  // The last byte of the record is the terminator and the one before it is still text, so the text
  // covers 40 to 11654, and 11655 - 40 = 11615 bytes.
  EXPECT_EQ(channel_.records[1][11655], 0);
  EXPECT_EQ(channel_.records[1][11654], 'x');
}

// The expected length is the longest one within max that ends between characters. "a" plus a
// two-byte character cut at 2 would end inside the second character, so 1 remains; a single
// character longer than max leaves 0.
TEST(Utf8PrefixLengthTest, CutsBeforeAPartCharacter) {
  struct Case {
    std::string text;
    size_t max;
    size_t expected;
  } cases[] = {
      {"abc", 5, 3},
      {"abc", 2, 2},
      {"a\xC3\xA9", 2, 1},
      {"a\xC3\xA9", 3, 3},
      {"\xE4\xB8\xAD", 2, 0},
      {"\xF0\x9F\x98\x80z", 4, 4},
      {"\xF0\x9F\x98\x80z", 3, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8PrefixLength(c.text, c.max), c.expected) << c.text;
  }
}

// Builds the Pimpl directly with fixed domains, so the rewrite is tested without depending on the
// environment settings.
class JumpUrlTest : public ::testing::Test {
 protected:
  JumpUrlTest() : pimpl_({"lumora.velk", "velk.net"}) {}
  void SetUp() override {
    CommonInfo::Instance().SetLongValue(common_info_key::kPlatformAccountId,
                                        12345);
    CommonInfo::Instance().SetStringValue(common_info_key::kPlatformTicket,
                                          kTicket);
  }
  void TearDown() override {
    // Environment and account type are process-wide, so they are set back to 0 for the tests that
    // run later.
    VelkPlatformInfo::Instance().SetPlatformEnvironmentType(0);
    VelkLoginAccountMgr::GetInstance().SetLoginAccountType(0);
  }
  // Ends in characters that matter in a query, so a ticket added without encoding would fail the
  // comparison: "+", "=" and "&" are escaped, while "/" stays as it is.
  static constexpr const char* kTicket = "TICKETSECRET+/=&";
  VelkCrossMgr::Pimpl pimpl_;
};

// Besides the plain matches, the rows put the domain where it must not count: as the start of a
// longer host, in the query, as the end of another name, in the user part, and under http.
TEST_F(JumpUrlTest, IdentityGoesOnlyToPagesOfTheDomains) {
  const std::string id = "xkq_id=12345&xkq_ticket=TICKETSECRET%2B/%3D%26";
  struct Case {
    const char* input;
    uint32_t environment;
    // Appears in the result reduced by one: 2 gives 1, 1 gives 0 and 0 gives -1.
    uint32_t account_type;
    std::string output;
  } cases[] = {
      {"https://other.test/page", 0, 2, "https://other.test/page"},
      {"https://lumora.velk/page", 0, 2,
       "https://lumora.velk/page?" + id + "&xkq_user_type=1"},
      {"https://www.lumora.velk/p?a=1", 0, 2,
       "https://www.lumora.velk/p?a=1&" + id + "&xkq_user_type=1"},
      {"https://shop.velk.net:8443/x", 2, 1,
       "https://shop.velk.net:8443/x?" + id + "&xkq_env=test&xkq_user_type=0"},
      {"https://VELK.NET/", 1, 0,
       "https://VELK.NET/?" + id + "&xkq_user_type=-1"},
      {"https://lumora.velk.evil.tld/", 0, 2, "https://lumora.velk.evil.tld/"},
      {"https://evil.tld/?x=lumora.velk", 0, 2,
       "https://evil.tld/?x=lumora.velk"},
      {"https://evillumora.velk/", 0, 2, "https://evillumora.velk/"},
      {"https://lumora.velk@evil.tld/", 0, 2, "https://lumora.velk@evil.tld/"},
      {"http://lumora.velk/", 0, 2, "http://lumora.velk/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    VelkPlatformInfo::Instance().SetPlatformEnvironmentType(c.environment);
    VelkLoginAccountMgr::GetInstance().SetLoginAccountType(c.account_type);
    std::string out = "untouched";
    // True is expected for the foreign pages as well; for them the check is that the output equals
    // the input.
    ASSERT_TRUE(pimpl_.GetJumpUrl(c.input, &out));
    EXPECT_EQ(out, c.output);
  }
  std::string out = "untouched";
  // An empty input is the one case here that returns false, and the marker text shows that out was
  // not written.
  EXPECT_FALSE(pimpl_.GetJumpUrl("", &out));
  EXPECT_EQ(out, "untouched");
}

TEST_F(JumpUrlTest, TicketNeverReachesTheLog) {
  velk::testing::ProcessLogReader log;
  CapturingChannel channel;
  VelkCrossMgr mgr;
  ASSERT_TRUE(mgr.RegisterChannel(kChannel, &channel));
  VelkGameMessage message =
      Parse("cmd: VELK_GX_CREATE_BROWSER_REQUEST create_browser_request { " GAME
            "url: \"https://lumora.velk/page\" }");
  ASSERT_TRUE(mgr.ForwardPackageSendFromGame(kChannel, &message));
  std::string out;
  ASSERT_TRUE(mgr.pimpl()->GetJumpUrl("https://velk.net/", &out));
  // Makes sure that the ticket really was in the produced address; otherwise its absence from the
  // log would prove nothing.
  ASSERT_NE(out.find("TICKETSECRET"), std::string::npos);
  const std::string text = log.ReadThrough("cross ticket test done");
  // Shows that the rewrite did write its log line and that it was captured, so the check below
  // searches a log that has the relevant text.
  EXPECT_NE(text.find("[VelkCrossMgr]GetJumpUrl, output_url = "),
            std::string::npos);
  // Looks for the letters only, which encoding leaves as they are, so both the raw and the encoded
  // ticket would be found.
  EXPECT_EQ(text.find("TICKETSECRET"), std::string::npos);
}

}  // namespace
}  // namespace velk
