/*
 * Pins the JSON text that voice client records produce and accept. Requests go out through ToJson
 * as one line, replies come in through Doc and FromJson, and ZPVoiceReplyResult turns a decoded
 * reply into a public result. Table rows build a fresh record, so defaults such as return_value -1
 * are part of what is checked. Where a test reuses a record or a vector, it checks what a later
 * call keeps or replaces.
 */
#include "sdk/modules/velk_sdk_game/voice/velk_zp_voice_protocol.h"

#include <gtest/gtest.h>

#include <string>

#include "sdk/common/json_text.h"

namespace velk {
namespace {

// EXPECT_TRUE is used because the fatal ASSERT form cannot appear in a function that returns a
// value. A mistyped literal is reported with its text and the test carries on with whatever the
// document holds.
Json::Value Doc(const std::string& text) {
  Json::Value document;
  EXPECT_TRUE(ParseJsonText(text, &document)) << text;
  return document;
}

// Names cannot be derived from the number or from the direction: 4 and 17 carry QR, while 37, a
// result, carries RQ. The gaps must answer an empty name.
TEST(ZPVoiceCommandNameTest, TableHasGapsAndOddNames) {
  struct Case {
    int number;
    const char* name;
  } kCases[] = {
      {0, ""},
      {13, ""},
      {14, ""},
      {15, ""},
      {24, ""},
      {29, ""},
      {32, ""},
      {38, ""},
      {1, "ZPVOICE_RQ_CMD_SET_GAMEINFO"},
      {4, "ZPVOICE_QR_CMD_GET_GROUP_ID"},
      {17, "ZPVOICE_QR_CMD_REMOVE_USER"},
      {22, "ZPVOICE_QR_CMD_NOTIFY_NETWORK_BROKEN"},
      {37, "ZPVOICE_RQ_CMD_START_SPEAKING_RESULT"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(ZPVoiceCommandName(c.number), c.name) << c.number;
  }
}

TEST(ZPVoiceRequestTest, WritesOneSortedLine) {
  ZPVoiceEnterRoomRequest enter;
  // This is 2 to the 32nd, so the high half is 1 and the low half 0. A zero half is still written
  // as long as the whole id is not zero.
  enter.id = 4294967296ull;
  enter.user_info = 77;
  enter.user_data = "U";
  std::string text;
  ASSERT_TRUE(enter.ToJson(&text));
  EXPECT_EQ(text,
            "{\"IDHigh\":\"1\",\"IDLow\":\"0\",\"UserData\":\"U\","
            "\"UserInfo\":\"77\"}\n");

  ZPVoiceInitRequest init;  // id 0: no halves; an empty name still written
  init.user_data = "U";
  ASSERT_TRUE(init.ToJson(&text));
  EXPECT_EQ(text, "{\"NickName\":\"\",\"UserData\":\"U\"}\n");
}

// ToJson assigns its output only after the last check, so the "kept" text must survive each
// refusal, wherever in the encoding it happens.
TEST(ZPVoiceRequestTest, RefusalsLeaveTheOutputAlone) {
  struct Case {
    const char* what;
    std::function<bool(std::string*)> to_json;
  } kCases[] = {
      {"no user data",
       [](std::string* out) {
         ZPVoiceShowUIRequest r;
         return r.ToJson(out);
       }},
      {"enter without velk id",
       [](std::string* out) {
         ZPVoiceEnterRoomRequest r;
         r.user_data = "U";
         return r.ToJson(out);
       }},
      {"speaker state 3",
       [](std::string* out) {
         ZPVoiceSetSpeakerStateRequest r;
         r.user_data = "U";
         r.state = 3;
         return r.ToJson(out);
       }},
      {"remove without ids (reason 0 too)",
       [](std::string* out) {
         // Both the id list and the reason are unset here, so this row cannot tell which one is
         // refused. The next row supplies an id, leaving reason 0 as the only cause.
         ZPVoiceRemoveUserRequest r;
         r.user_data = "U";
         return r.ToJson(out);
       }},
      {"remove with reason 0",
       [](std::string* out) {
         ZPVoiceRemoveUserRequest r;
         r.user_data = "U";
         r.member_ids = {5};
         return r.ToJson(out);
       }},
      {"hot key 0",
       [](std::string* out) {
         ZPVoiceSetHotKeyRequest r;
         r.user_data = "U";
         return r.ToJson(out);
       }},
      {"null output",
       [](std::string*) {
         ZPVoiceNewIDRequest r;
         r.user_data = "U";
         return r.ToJson(nullptr);
       }},
  };
  for (const Case& c : kCases) {
    std::string out = "kept";
    EXPECT_FALSE(c.to_json(&out)) << c.what;
    EXPECT_EQ(out, "kept") << c.what;
  }
}

TEST(ZPVoiceRequestTest, SpeakStateListSkipsBadPairsButNeverRefuses) {
  ZPVoiceSetUsersSpeakStateRequest request;
  request.user_data = "U";
  // Member id 0 and speaking limit 7 each make a pair invalid. With both dropped, the request
  // still goes out and carries an empty array instead of losing the key.
  request.members = {{0, 1}, {9, 7}};
  std::string text;
  ASSERT_TRUE(request.ToJson(&text));
  EXPECT_EQ(text, "{\"MemberList\":[],\"UserData\":\"U\"}\n");
  request.members = {{9, 1}};
  ASSERT_TRUE(request.ToJson(&text));
  EXPECT_EQ(text,
            "{\"MemberList\":[{\"Disable\":\"1\",\"MemID\":\"9\"}],"
            "\"UserData\":\"U\"}\n");
}

TEST(ZPVoiceResponseTest, CommonKeysDecode) {
  // An absent ReturnValue leaves ok true beside return_value -1, so -1 alone does not mean
  // failure. "12ab" reads as 12, a reported failure, while "abc" and the number 0 fail the decode
  // itself. The low half is not cut to 32 bits: "4294967297" with high half 0 yields that whole
  // value. One half without the other leaves id 0 and still succeeds, but an unreadable half fails
  // the decode while ok stays true.
  struct Case {
    const char* text;
    bool from_json;
    bool ok;
    bool parsed;
    int32_t return_value;
    uint64_t id;
  } kCases[] = {
      {R"({})", true, true, true, -1, 0},
      {R"({"ReturnValue":"0"})", true, true, true, 0, 0},
      {R"({"ReturnValue":"-8"})", true, false, true, -8, 0},
      {R"({"ReturnValue":"abc"})", false, false, false, -1, 0},
      {R"({"ReturnValue":0})", false, false, false, -1, 0},
      {R"({"ReturnValue":"12ab"})", true, false, true, 12, 0},
      {R"({"IDLow":"4294967297","IDHigh":"0"})", true, true, true, -1,
       4294967297ull},
      {R"({"IDLow":"0","IDHigh":"1"})", true, true, true, -1, 4294967296ull},
      {R"({"IDLow":"5"})", true, true, true, -1, 0},
      {R"({"IDLow":"x","IDHigh":"1"})", false, true, false, -1, 0},
  };
  for (const Case& c : kCases) {
    ZPVoiceNewIDResult result;
    EXPECT_EQ(result.FromJson(Doc(c.text)), c.from_json) << c.text;
    EXPECT_EQ(result.ok, c.ok) << c.text;
    EXPECT_EQ(result.parsed, c.parsed) << c.text;
    EXPECT_EQ(result.return_value, c.return_value) << c.text;
    EXPECT_EQ(result.id, c.id) << c.text;
  }
}

TEST(ZPVoiceResponseTest, AReportedFailureIsAWellFormedAnswer) {
  ZPVoiceGetSpeakerStateResult result;
  // Enable "7" is refused in a success reply, as the second half shows. Beside a reported failure,
  // the bad field shows only in parsed, and FromJson still answers true so that the caller can act
  // on return_value.
  EXPECT_TRUE(result.FromJson(Doc(R"({"ReturnValue":"-8","Enable":"7"})")));
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.parsed);
  ZPVoiceGetSpeakerStateResult success;
  EXPECT_FALSE(success.FromJson(Doc(R"({"ReturnValue":"0","Enable":"7"})")));
  EXPECT_EQ(success.speaker_state, 0);
}

// Return value -6 becomes success when the joined channel equals the reply's own id: halves 1 and
// 1 give 4294967297 on both sides, so ok turns true and return_value 0. A different joined id, or
// none, keeps -6. With -4 the joined keys are not taken over, and joined_id stays 0.
TEST(ZPVoiceResponseTest, EnterRoomNamingThisChannelSucceeds) {
  struct Case {
    const char* text;
    bool ok;
    int32_t return_value;
    uint64_t joined;
  } kCases[] = {
      {R"({"IDLow":"1","IDHigh":"1","ReturnValue":"-6",
           "JoinedIDLow":"1","JoinedIDHigh":"1"})",
       true, 0, 4294967297ull},
      {R"({"IDLow":"1","IDHigh":"1","ReturnValue":"-6",
           "JoinedIDLow":"2","JoinedIDHigh":"0"})",
       false, -6, 2},
      {R"({"IDLow":"1","IDHigh":"1","ReturnValue":"-6"})", false, -6, 0},
      {R"({"ReturnValue":"-4","JoinedIDLow":"2","JoinedIDHigh":"0"})", false,
       -4, 0},
  };
  for (const Case& c : kCases) {
    ZPVoiceEnterRoomResult result;
    EXPECT_TRUE(result.FromJson(Doc(c.text))) << c.text;
    EXPECT_EQ(result.ok, c.ok) << c.text;
    EXPECT_EQ(result.return_value, c.return_value) << c.text;
    EXPECT_EQ(result.joined_id, c.joined) << c.text;
  }
}

TEST(ZPVoiceResponseTest, OwnFieldsDecode) {
  // "SpeakingStaus" is the spelling the decoder reads, so the documents must use it as it stands.
  // The text "-1" counts as speaking, not just "1".
  ZPVoiceUserStatusChangedNotify status;
  EXPECT_TRUE(status.FromJson(
      Doc(R"({"MemID":"3","UserInfo":"9","SpeakingStaus":"-1"})")));
  EXPECT_TRUE(status.speaking);
  ZPVoiceUserStatusChangedNotify partial;  // no UserInfo: defaults, success
  EXPECT_TRUE(partial.FromJson(Doc(R"({"MemID":"3","SpeakingStaus":"1"})")));
  // The document does hold MemID "3", yet nothing is stored: one missing key leaves the whole
  // group at its defaults.
  EXPECT_EQ(partial.mem_id, 0u);
  EXPECT_FALSE(partial.speaking);
  ZPVoiceUserStatusChangedNotify bad;
  EXPECT_FALSE(
      bad.FromJson(Doc(R"({"MemID":"3","UserInfo":"9","SpeakingStaus":2})")));

  ZPVoiceGetHotKeyResult key;
  // Text without digits reads as key code 0 and succeeds, whereas a JSON number is refused even
  // though 84 would be a usable value.
  EXPECT_TRUE(key.FromJson(Doc(R"({"SpeakKey":"abc"})")));
  EXPECT_EQ(key.vk_code, 0);
  EXPECT_FALSE(key.FromJson(Doc(R"({"SpeakKey":84})")));

  ZPVoiceRemoveUserResult removed;
  EXPECT_TRUE(removed.FromJson(
      Doc(R"({"Type":7,"FailedMemList":[{"MemID":"4"},{"MemID":"5"}]})")));
  EXPECT_EQ(removed.type, 0);  // a JSON number is no text: ignored
  EXPECT_EQ(removed.failed_member_ids, (std::vector<uint64_t>{4, 5}));
  // An entry without MemID fails the decode and leaves the earlier list in place. ParseMemberList
  // differs: it replaces the list and keeps the entries read before the bad one.
  removed.failed_member_ids = {1};
  EXPECT_FALSE(removed.FromJson(Doc(R"({"FailedMemList":[{"X":"4"}]})")));
  EXPECT_EQ(removed.failed_member_ids, (std::vector<uint64_t>{1}));

  ZPVoiceUserRemovedNotify kick;
  EXPECT_FALSE(kick.FromJson(Doc(
      R"({"Type":"2","KickerID":"1","UserInfo":"2","WhoWasKickedID":"x"})")));
  EXPECT_EQ(kick.user_info, 2u);  // the keys before the bad one stay
}

TEST(ZPVoiceMemberListTest, ListsAndTheirEdges) {
  // One vector serves all the calls, so the sizes below also prove replacement. A null list counts
  // as empty, but a missing key, an object or a null entry is an error.
  std::vector<ZPVoiceMember> members;
  EXPECT_TRUE(ParseMemberList(Doc(R"({"MemberList":null})"), &members));
  EXPECT_TRUE(members.empty());
  EXPECT_FALSE(ParseMemberList(Doc(R"({"MemberList":[null]})"), &members));
  EXPECT_FALSE(ParseMemberList(Doc(R"({})"), &members));
  EXPECT_FALSE(ParseMemberList(Doc(R"({"MemberList":{}})"), &members));
  EXPECT_FALSE(ParseMemberList(
      Doc(R"({"MemberList":[{"MemID":"1","UserInfo":"2"},{"MemID":"x"}]})"),
      &members));
  ASSERT_EQ(members.size(), 1u);  // the members before the bad one
  EXPECT_TRUE(ParseMemberList(
      Doc(R"({"MemberList":[{"MemID":"1","UserInfo":"2","Admin":"1"},
                            {"MemID":"3","UserInfo":"4","Admin":1}]})"),
      &members));
  // Two, not three: the member left by the failed call above is gone. Admin given as the number 1
  // reads as false without failing the list.
  ASSERT_EQ(members.size(), 2u);
  EXPECT_TRUE(members[0].admin);
  EXPECT_FALSE(members[1].admin);
}

TEST(ZPVoiceKeysTest, WholeIdKeys) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t value;
  } kCases[] = {
      {R"({"k":"0"})", true, 0},
      {R"({"k":"12ab"})", true, 12},
      {R"({"k":"ab"})", false, 0},
      {R"({"k":""})", false, 0},
      {R"({"k":12})", false, 0},
      {R"({})", false, 0},
      {R"({"k":"99999999999999999999999"})", true, UINT64_MAX},
  };
  for (const Case& c : kCases) {
    // Starting from the opposite of the expected answer makes a row fail if the parser leaves ok
    // unwritten. The flag matters because "0" and "ab" both return 0.
    bool ok = !c.ok;
    EXPECT_EQ(ParseUInt64Key(Doc(c.text), "k", &ok), c.value) << c.text;
    EXPECT_EQ(ok, c.ok) << c.text;
  }
}

TEST(ZPVoiceReplyResultTest, ReturnValuesMapToResults) {
  struct Case {
    int32_t return_value;
    int32_t result;
  } kCases[] = {{0, 0},      {-2, 11},    {-11, 11},   {-3, 20010},
                {-4, 20011}, {-7, 20011}, {-5, 20014}, {-6, 20013},
                {-8, 2},     {-1, 1},     {5, 1}};
  for (const Case& c : kCases) {
    ZPVoiceExitRoomResult reply;
    // ok has to be false for the nonzero rows, since ZPVoiceReplyResult answers 0 for a successful
    // reply before it looks at return_value; 5 would then give 0 instead of 1.
    reply.ok = c.return_value == 0;
    reply.return_value = c.return_value;
    EXPECT_EQ(ZPVoiceReplyResult(reply), c.result) << c.return_value;
  }
}

TEST(VoiceChannelInvitationTest, RoundTripAndDecodeEdges) {
  VoiceChannelInvitation out;
  out.type = 1;
  // The id needs more than 32 bits and travels as a string, while type is written as a JSON
  // number.
  out.channel_id = 4294967297ull;
  out.inviter_id = 42;
  out.inviter_name = "Ann";
  out.channel_name = "Team";
  std::string text;
  EXPECT_EQ(out.ToJson(&text), &text);
  EXPECT_EQ(text,
            "{\"channel_id\":\"4294967297\",\"channel_name\":\"Team\","
            "\"inviter_id\":\"42\",\"inviter_name\":\"Ann\",\"type\":1}\n");
  VoiceChannelInvitation in;
  ASSERT_TRUE(in.FromJson(text));
  EXPECT_EQ(in.channel_id, out.channel_id);
  EXPECT_EQ(in.type, 1);

  // Type is read leniently: 1.9 is cut to 1, true counts as 1, and a string or the out-of-range
  // 1e30 gives 0 without failing. The ids are strict: a missing one or a JSON number fails the
  // decode, though the text "0" is accepted.
  struct Case {
    const char* text;
    bool ok;
    int32_t type;
  } kCases[] = {
      {R"({"channel_id":"5","inviter_id":"6","type":"1"})", true, 0},
      {R"({"channel_id":"5","inviter_id":"6","type":1.9})", true, 1},
      {R"({"channel_id":"5","inviter_id":"6","type":true})", true, 1},
      {R"({"channel_id":"5","inviter_id":"6","type":1e30})", true, 0},
      {R"({"channel_id":"0","inviter_id":"6"})", true, 0},
      {R"({"channel_id":"5"})", false, 0},
      {R"({"channel_id":5,"inviter_id":"6"})", false, 0},
      {R"([1])", false, 0},
      {"not json", false, 0},
  };
  for (const Case& c : kCases) {
    VoiceChannelInvitation invitation;
    EXPECT_EQ(invitation.FromJson(c.text), c.ok) << c.text;
    // After a failed decode type is left unchecked; the 0 in those rows is only filler.
    if (c.ok) {
      EXPECT_EQ(invitation.type, c.type) << c.text;
    }
  }
}

}  // namespace
}  // namespace velk
