// The room IM channel in one process: room messages become one internal
// event per part, and what it logs holds no secret byte.
#include "sdk/modules/velk_sdk_game/room/velk_im_msg.h"

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/common/process_log_reader.h"
#include "sdk/modules/velk_protocol/ipc/velk_message_text.h"
#include "sdk/modules/velk_sdk_game/room/testdata/room_event_text.h"
#include "sdk/modules/velk_share/proto/schema_test_util.h"
#include "velk/share/proto/cs/room_message.pb.h"

namespace velk {
namespace {

using schema_test::Unhex;

// Serialising writes the fields in number order, whatever order the text form has, so cases that
// need another order, a cut or an undeclared field give their bytes directly. A text form that
// does not parse fails the test, but the function still returns.
std::string Body(const std::string& text_form) {
  MsgBody body;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text_form, &body))
      << text_form;
  return body.SerializeAsString();
}

// Builds a notice of exactly this many letters, for the lengths on both sides of the buffer's
// limit.
std::string NoticeOf(size_t length) {
  RoomNotify notify;
  notify.set_notify_message(std::string(length, 'n'));
  MsgBody body;
  *body.mutable_room_notify() = notify;
  return body.SerializeAsString();
}

// Listens to all eight room channel events and keeps each as a line of text. Firing only queues an
// event; nothing reaches the recorder until Drain runs the delivery passes.
class RoomEventRecorder : public IVelkEvent {
 public:
  RoomEventRecorder() {
    for (int32_t id = 207001; id <= 207008; ++id) {
      CallbackMgr::Instance().AddCallback(id, this);
    }
  }
  ~RoomEventRecorder() {
    // The callback manager is a singleton that outlives the recorder, so without this it would
    // keep a pointer to a destroyed object and call it in a later test.
    for (int32_t id = 207001; id <= 207008; ++id) {
      CallbackMgr::Instance().RemoveCallback(id, this);
    }
  }
  void OnVelkEvent(int32_t event_id, EventBase* event) override {
    // Turned into text at once, so that no event pointer is kept past the callback.
    lines_.push_back(testing::RoomEventText(event_id, event));
  }
  // Every queued event: one pass hands out one event per id.
  std::vector<std::string> Drain() {
    // Sixteen passes are enough for up to sixteen queued events of the same id; the tests here
    // queue two at most.
    for (int i = 0; i < 16; ++i) CallbackMgr::Instance().PeekEvents();
    // Moving the vector out leaves lines_ empty, so the next Drain returns only new events.
    return std::move(lines_);
  }

 private:
  std::vector<std::string> lines_;
};

// Runs each message through RecvIMMsg and compares the full list of events, so an extra event
// fails a case just as a missing one does.
TEST(VelkIMMsgTest, EachNoticePartBecomesOneEvent) {
  struct Case {
    const char* name;
    std::string msg;
    std::vector<std::string> events;
  } const kCases[] = {
      {"kick and destroy in field order",
       Body("room_kick { roomid: 1 admin_velk_id: 2 kicked_velk_id: 3 "
            "kicked_due_to_disconnect: 1 } room_destroy { roomid: 1 }"),
       {"207004 room 1 admin 2 kicked 3 lost 1", "207005 room 1"}},
      {"destroy written before kick",
       Unhex("22 02 10 01 1A 08 10 01 18 02 20 03 28 01"),
       {"207004 room 1 admin 2 kicked 3 lost 1", "207005 room 1"}},
      {"empty body", "", {}},
      {"cut inside its second part", Unhex("22 02 10 01 1A 08 10 01 18"), {}},
      {"a repeated part is merged",
       Unhex("1A 04 10 01 18 02 1A 04 18 05 20 06"),
       {"207004 room 1 admin 5 kicked 6 lost 0"}},
      {"disconnect flag 256 is a disconnect",
       Unhex("1A 03 28 80 02"),
       {"207004 room 0 admin 0 kicked 0 lost 1"}},
      {"empty destroy part", Unhex("22 00"), {"207005 room 0"}},
      {"empty owner update reads reason 1",
       Unhex("32 00"),
       {"207007 room 0 old 0 new 0 reason 1"}},
      {"undeclared reason 7 reads 1",
       Unhex("32 02 28 07"),
       {"207007 room 0 old 0 new 0 reason 1"}},
      {"undeclared field 8 beside a notice",
       Unhex("2A 04 12 02 68 69 40 01"),
       {"207006 notice [hi]"}},
      {"notice of 1023 bytes arrives whole",
       NoticeOf(1023),
       {"207006 notice of 1023 bytes"}},
      {"notice of 1024 bytes arrives empty",
       NoticeOf(1024),
       {"207006 notice []"}},
      {"all seven parts, in field order",
       Body("room_set_game_server { roomid: 7 game_server_id: 70 "
            "game_server_channel_id: 71 } room_owner_update { roomid: 6 "
            "old_owner_velk_id: 60 new_owner_velk_id: 61 reason: "
            "SetRoomOwnerReasonLeave } room_notify { notify_message: \"n\" } "
            "room_destroy { roomid: 4 } room_kick { roomid: 3 } "
            "room_chat_update { roomid: 2 velk_id_changed: 20 "
            "velk_id_making_change: 21 chat_member_state_change: 2 } "
            "room_data_update { callback: 99 roomid: 1 member_velk_id: 1 "
            "result: 5 }"),
       {"207002 result 5 room 1 changer 1",
        "207003 room 2 changer 20 maker 21 change 2",
        "207004 room 3 admin 0 kicked 0 lost 0", "207005 room 4",
        "207006 notice [n]", "207007 room 6 old 60 new 61 reason 2",
        "207008 room 7 server 70 channel 71"}},
  };
  // One recorder serves all cases. Draining after each message empties the queue, so events of one
  // case cannot show up in the next.
  RoomEventRecorder recorder;
  for (const Case& c : kCases) {
    VelkIMMsg::Instance().RecvIMMsg(c.msg);
    EXPECT_EQ(recorder.Drain(), c.events) << c.name;
  }
}

TEST(VelkIMMsgTest, ChannelStateIsFiredAsItCame) {
  RoomEventRecorder recorder;
  VelkIMMsg::Instance().UpdateIMChannelState({42, 1});
  // Shares its event id with the call before, so the two come out in separate passes, in the order
  // they were fired.
  VelkIMMsg::Instance().UpdateIMChannelState({43, 7});
  // No check of the game or the state here: the room helper does that.
  EXPECT_EQ(recorder.Drain(),
            (std::vector<std::string>{"207001 game 42 state 1",
                                      "207001 game 43 state 7"}));
}

TEST(VelkIMMsgTest, WithoutAPipeTheRequestFails) {
  // The value is one above 32 bits plus 5: the cast leaves 5, and 5 + 1500000000 gives the pipe id
  // 1500000005 expected below. CommonInfo is shared by the process, so the id stays set after this
  // test.
  CommonInfo::Instance().SetLongValue(common_info_key::kGameId,
                                      0x100000000ull + 5);
  velk::testing::ProcessLogReader log;
  EXPECT_FALSE(VelkIMMsg::Instance().CreatIMChannel());
  // The low 32 bits of the game id count.
  EXPECT_NE(log.ReadThrough("no pipe done")
                .find("[VelkIMMsg]CreatIMChannel, pipe[1500000005] is not "
                      "available"),
            std::string::npos);
}

TEST(VelkIMMsgTest, LogsTheParseFailureAndNoSecretByte) {
  velk::testing::ProcessLogReader log;
  // Without a running log reader, the checks below that a text is absent would prove nothing, so
  // the test stops here.
  ASSERT_TRUE(log.started());
  RoomEventRecorder recorder;
  // The first part is complete and the second is cut, so the parse fails and the message must
  // leave one error line and no event.
  VelkIMMsg::Instance().RecvIMMsg(Unhex("22 02 10 01 1A 08 10 01 18"));
  // A field the schema does not name, holding a password, beside a notice.
  VelkIMMsg::Instance().RecvIMMsg(
      Unhex("2A 04 12 02 68 69 4A 07 68 75 6E 74 65 72 32"));
  // A single line shows both halves: the cut message fired nothing, and the undeclared field did
  // not keep the notice beside it from arriving.
  EXPECT_EQ(recorder.Drain(), (std::vector<std::string>{"207006 notice [hi]"}));
  // The password above sat in an undeclared field; here it sits in a declared one, which the text
  // form must mask while the room name stays readable.
  CreateRoomRequest request;
  request.set_room_name("den");
  request.set_room_password("hunter2");
  std::string request_text = MessageLogText(request);
  EXPECT_EQ(request_text.find("hunter2"), std::string::npos) << request_text;
  EXPECT_NE(request_text.find("den"), std::string::npos) << request_text;

  std::string text = log.ReadThrough("im msg secrets done");
  const std::string failed = "[VelkIMMsg]RecvIMMsg, parse from sting failed";
  size_t first = text.find(failed);
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(text.find(failed, first + 1), std::string::npos);  // once
  // The second message is 15 bytes long, so this shows that its trace line was written and read.
  // Only then does the missing password in the next check mean anything.
  EXPECT_NE(text.find("msg length = [15]"), std::string::npos);
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
}

}  // namespace
}  // namespace velk
