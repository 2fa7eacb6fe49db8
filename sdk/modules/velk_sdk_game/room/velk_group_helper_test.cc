// Group chats: the query over the platform pipe to the sandbox platform
// client, its answer (command 156) and the groups it leaves openable, and
// the request to open a group's window.
#include "sdk/modules/velk_sdk_game/room/velk_group_helper.h"

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/common/common_info.h"
#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_sdk_game/room/testdata/event_copies.h"
#include "sdk/modules/velk_sdk_game/room/testdata/platform_pipe_rig.h"
#include "sdk/public/velk_services_types.h"

namespace velk {
namespace {

using velk_game_protocol::VelkGameMessage;
using GroupsAnswer = velk_event::VelkQueryGroupsInfoResult;

// Serves as the running game's id and, through the rig, as the base of the pipe id. The default
// game_id text in Answer has to stay equal to it, or the helper drops the answers.
constexpr uint64_t kGame = 4601;

// Builds the answer envelope in protobuf text format. An empty game_id leaves the field out
// altogether, which is how the tests reach the case of an answer that names no game.
std::string Answer(const std::string& groups,
                   const std::string& game_id = "4601") {
  std::string text =
      "cmd: VELK_XG_QUERY_GROUP_INFO_RESPONSE "
      "query_group_info_response { ";
  if (!game_id.empty()) text += "game_id: " + game_id + " ";
  return text + groups + " }";
}

// The trailing space lets several groups be joined with +. The id and name go in unescaped, so a
// quote or backslash in them would change or break the text.
std::string Group(const std::string& id, const std::string& name) {
  return "group_info { group_id: \"" + id + "\" group_name: \"" + name +
         "\" group_icon_url: \"https://icons.test/" + id + ".png\" } ";
}

// A parse failure is reported with the offending text but does not stop the test, which goes on
// with whatever was parsed.
VelkGameMessage Envelope(const std::string& text) {
  VelkGameMessage message;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &message))
      << text;
  return message;
}

std::vector<std::string> Ids(const GroupsAnswer& answer) {
  std::vector<std::string> ids;
  for (uint32_t i = 0; i < answer.group_ids.size(); ++i) {
    ids.push_back(answer.group_ids.Item(i).c_str());
  }
  return ids;
}

// The helper is one object for the whole process, so its stored groups and pending queue outlive
// each test. That is why the tests use different group ids and leave no query unanswered.
class GroupChatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CommonInfo::Instance().SetLongValue(common_info_key::kGameId, kGame);
    CommonInfo::Instance().SetLongValue(common_info_key::kVelkId, 88);
  }
  VelkGroupHelper& Helper() { return VelkGroupHelper::Instance(); }
  // Hands the envelope straight to the helper without a pipe, so the groups are stored by the time
  // this returns; the event still has to be collected with answers_.Take().
  void Receive(const std::string& text) {
    VelkGameMessage message = Envelope(text);
    Helper().ReceivePackageFromPlatform(&message);
  }
  // The record of an opened group; empty texts when it does not open.
  VelkGroupInfo Opened(const char* id, VelkResult* result) {
    VelkGroupInfo info;
    IVelkGroupChat* group = Helper().OpenGroupChat(VelkString(id), result);
    if (group != nullptr) {
      EXPECT_EQ(group->GetGroupInfo(&info), kSuccess);
      // The record was copied into info, so it stays valid after the group is released.
      group->Release();
    }
    return info;
  }

  // Registers for the result event when the fixture is built, before a test can cause an answer,
  // and unregisters when the fixture goes.
  testing::EventCopies<GroupsAnswer> answers_;
};

// A script step for the sandbox client: when the query command arrives, send this answer. Each
// appended step serves one query, so three steps answer three queries in turn.
Json::Value OnQuery(const std::string& answer) {
  Json::Value step;
  step["on_cmd"] = 1041;
  step["send"] = answer;
  return step;
}

// Runs the full round trip over a real pipe: three queries are sent before an answer is read, so
// the pending queue holds three entries and its order matters.
TEST_F(GroupChatTest, QueriesAreAnsweredInOrderWithTheirUserData) {
  Json::Value steps(Json::arrayValue);
  // g1 is listed twice under different names to show that the later record wins in the store while
  // the event keeps both ids.
  steps.append(OnQuery(Answer(Group("g1", "first") + Group("g2", "second") +
                              Group("g1", "first again"))));
  steps.append(OnQuery(Answer(Group("g3", "third"))));
  steps.append(OnQuery(Answer("")));
  testing::PlatformPipeRig rig(kGame);
  std::string error;
  ASSERT_TRUE(rig.Start(
      steps,
      [this](const VelkGameMessage& message) {
        Helper().ReceivePackageFromPlatform(&message);
      },
      &error))
      << error;
  EXPECT_EQ(Helper().AsyncQueryGroupsInfo(VelkString("first query")), kSuccess);
  EXPECT_EQ(Helper().AsyncQueryGroupsInfo(VelkString("second query")),
            kSuccess);
  EXPECT_EQ(Helper().AsyncQueryGroupsInfo(VelkString("")), kSuccess);
  std::vector<GroupsAnswer> answers;
  rig.PumpUntil([&] {
    // Take() both delivers the fired events and empties the collector, so the copies have to be
    // gathered across pumps. Stopping at three or more lets the exact count below catch a surplus
    // answer.
    for (auto& a : answers_.Take()) answers.push_back(a);
    return answers.size() >= 3;
  });
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(Ids(answers[0]), (std::vector<std::string>{"g1", "g2", "g1"}));
  EXPECT_STREQ(answers[0].user_data.c_str(), "first query");
  EXPECT_EQ(Ids(answers[1]), (std::vector<std::string>{"g3"}));
  EXPECT_STREQ(answers[1].user_data.c_str(), "second query");
  EXPECT_TRUE(Ids(answers[2]).empty());
  for (const GroupsAnswer& answer : answers) {
    EXPECT_EQ(answer.result, kSuccess);
    EXPECT_EQ(answer.game_id.get_id(), kGame);
    EXPECT_EQ(answer.velk_id.get_id(), 88u);
  }

  // The later record of a twice-listed group, and the groups of an earlier
  // answer, stay openable.
  VelkResult result = kFailure;
  VelkGroupInfo g1 = Opened("g1", &result);
  EXPECT_EQ(result, kSuccess);
  EXPECT_STREQ(g1.group_name.c_str(), "first again");
  EXPECT_STREQ(g1.group_icon_url.c_str(), "https://icons.test/g1.png");
  EXPECT_STREQ(Opened("g2", &result).group_name.c_str(), "second");
  EXPECT_EQ(result, kSuccess);

  // Leaves out the result pointer, which covers the path where the outcome has nowhere to be
  // written.
  IVelkGroupChat* g2 = Helper().OpenGroupChat(VelkString("g2"));
  ASSERT_NE(g2, nullptr);
  EXPECT_EQ(g2->GetComponentVersion(), 0u);
  EXPECT_EQ(g2->OpenGroupWindow(), kSuccess);
  g2->Release();

  std::vector<std::string> sent;
  // Finish() ends the client and reads its journal, so it has to follow the last request.
  for (const Json::Value& line : rig.Finish())
    sent.push_back(line["text"].asString());
  const std::string query =
      "cmd: VELK_GX_QUERY_GROUP_INFO_REQUEST query_group_info_request { "
      "game_id: 4601 }";
  // The three queries look the same on the wire because user data stays in the helper. Opening g1
  // and g2 added no lines; only OpenGroupWindow sent something.
  EXPECT_EQ(sent, (std::vector<std::string>{
                      query, query, query,
                      "cmd: VELK_GX_OPEN_GROUP_WINDOW open_group_window { "
                      "game_id: 4601 group_id: \"g2\" }"}));
}

TEST_F(GroupChatTest, OpeningNeedsAReportedGroup) {
  // The result starts with a value other than the expected one, so the check proves that the call
  // wrote it. The same is done in the tests around this one.
  VelkResult result = kSuccess;
  EXPECT_EQ(Helper().OpenGroupChat(VelkString(""), &result), nullptr);
  EXPECT_EQ(result, kErrorInvalidParam);
  EXPECT_EQ(Helper().OpenGroupChat(VelkString("never reported"), &result),
            nullptr);
  EXPECT_EQ(result, kFailure);
  EXPECT_EQ(Helper().OpenGroupChat(VelkString("never reported")), nullptr);
  // No query was sent, yet the answer is stored: the helper does not require a pending one.
  Receive(Answer(Group("Room", "upper")));
  // Ids match as exact bytes.
  EXPECT_EQ(Helper().OpenGroupChat(VelkString("room"), &result), nullptr);
  EXPECT_EQ(result, kFailure);
  IVelkGroupChat* group = Helper().OpenGroupChat(VelkString("Room"));
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->GetGroupInfo(nullptr), kErrorInvalidParam);
  // A later answer does not change an opened group.
  Receive(Answer(Group("Room", "renamed")));
  VelkGroupInfo info;
  EXPECT_EQ(group->GetGroupInfo(&info), kSuccess);
  EXPECT_STREQ(info.group_name.c_str(), "upper");
  // No pipe: the window request fails.
  EXPECT_EQ(group->OpenGroupWindow(), kFailure);
  group->Release();
  // Delivers the events of the two answers received above, so that they do not reach the collector
  // of a later test.
  answers_.Take();
}

// Covers four inputs that must leave no trace: another game's answer, the right command without a
// body, a different command, and a null message.
TEST_F(GroupChatTest, AnswersThatAreNotThisGamesAreDropped) {
  Receive(Answer(Group("other", "x"), "4602"));
  Receive("cmd: VELK_XG_QUERY_GROUP_INFO_RESPONSE");
  Receive("cmd: VELK_XG_ZONE_SERVER_INFO");
  Helper().ReceivePackageFromPlatform(nullptr);
  EXPECT_TRUE(answers_.Take().empty());
  VelkResult result = kSuccess;
  // No event is not enough: the dropped answer must not have stored its group either.
  EXPECT_EQ(Helper().OpenGroupChat(VelkString("other"), &result), nullptr);
  EXPECT_EQ(result, kFailure);
  // Without a game id the answer is the running game's.
  Receive(Answer(Group("mine", "y"), ""));
  auto answers = answers_.Take();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(Ids(answers[0]), (std::vector<std::string>{"mine"}));
  // No query was pending: no user data to hand back.
  EXPECT_EQ(answers[0].user_data.size(), 0u);
}

TEST_F(GroupChatTest, QueryWithoutAPipeOrOfflineSendsNothing) {
  // No rig was started in this test, so the send itself fails and the user data must not be
  // queued.
  EXPECT_EQ(Helper().AsyncQueryGroupsInfo(VelkString("lost")), kFailure);
  // The platform state is process-wide, so it has to be set back to online below or later tests
  // would have their queries refused.
  VelkSDKGlobal::Instance().SetPlatformSystemState(kPlatformStateOffline);
  EXPECT_EQ(Helper().AsyncQueryGroupsInfo(VelkString("lost")),
            static_cast<VelkResult>(8));
  VelkSDKGlobal::Instance().SetPlatformSystemState(kPlatformStateOnline);
  // A refused query leaves no user data for the next answer.
  Receive(Answer(Group("after", "z")));
  auto answers = answers_.Take();
  ASSERT_EQ(answers.size(), 1u);
  // Had either refused query been queued, this answer would carry "lost" and the size would be 4.
  EXPECT_EQ(answers[0].user_data.size(), 0u);
}

}  // namespace
}  // namespace velk
