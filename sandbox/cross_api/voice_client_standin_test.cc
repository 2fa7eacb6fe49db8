// The voice-client stand-in shared by two players (the run's voice client):
// both meet in one channel, hear of each other's speaking, and the one who
// stays hears of the one who left.
#include "sandbox/cross_api/voice_client_standin.h"

#include <gtest/gtest.h>

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace velk::sandbox {
namespace {

// What one player's overlay library was handed.
class Inbox {
 public:
  VoiceClientStandin::Deliver Deliver() {
    return
        [this](uint32_t, const std::string& command, const std::string& param) {
          Json::Value value;
          std::istringstream in(param);
          Json::CharReaderBuilder builder;
          Json::parseFromStream(builder, in, &value, nullptr);
          std::lock_guard<std::mutex> hold(lock_);
          messages_.push_back({command, value});
        };
  }
  // The last message of `command` (null when none came).
  Json::Value Last(const std::string& command) {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto it = messages_.rbegin(); it != messages_.rend(); ++it) {
      if (it->first == command) return it->second;
    }
    return Json::Value();
  }

 private:
  std::mutex lock_;
  std::vector<std::pair<std::string, Json::Value>> messages_;
};

std::string Param(const std::string& user_data, uint64_t channel,
                  const std::string& more = "") {
  return "{\"UserData\":\"" + user_data + "\",\"IDLow\":\"" +
         std::to_string(static_cast<uint32_t>(channel)) + "\",\"IDHigh\":\"" +
         std::to_string(channel >> 32) + "\"" + more + "}";
}

uint64_t ChannelOf(const Json::Value& reply) {
  return std::stoull(reply["IDLow"].asString()) +
         (std::stoull(reply["IDHigh"].asString()) << 32);
}

std::vector<std::string> Members(const Json::Value& notice) {
  std::vector<std::string> ids;
  for (const Json::Value& m : notice["MemberList"]) {
    ids.push_back(m["UserInfo"].asString());
  }
  return ids;
}

TEST(VoiceClientStandinTest, TwoSessionsShareChannelsMembersAndSpeaking) {
  VoiceClientStandin client(nullptr);
  Inbox first, second;
  const int a = client.Connect(first.Deliver());
  const int b = client.Connect(second.Deliver());
  client.Request(a, "ZPVOICE_RQ_CMD_GET_GROUP_ID", "{\"UserData\":\"new\"}");
  client.WaitIdle();
  const uint64_t channel = ChannelOf(first.Last("ZPVOICE_QR_CMD_GET_GROUP_ID"));
  ASSERT_NE(channel, 0u);
  client.Request(a, "ZPVOICE_RQ_CMD_ENTER_ROOM",
                 Param("a", channel, ",\"UserInfo\":\"1001\""));
  client.Request(b, "ZPVOICE_RQ_CMD_ENTER_ROOM",
                 Param("b", channel, ",\"UserInfo\":\"1002\""));
  client.WaitIdle();
  const std::vector<std::string> both = {"1001", "1002"};
  EXPECT_EQ(Members(first.Last("ZPVOICE_QR_CMD_NOTIFY_MEMBERS_CHANGED")), both);
  EXPECT_EQ(Members(second.Last("ZPVOICE_QR_CMD_NOTIFY_MEMBERS_CHANGED")),
            both);
  // The creator who entered first owns the channel.
  EXPECT_EQ(
      first
          .Last(
              "ZPVOICE_QR_CMD_NOTIFY_MEMBERS_CHANGED")["MemberList"][0]["Admin"]
          .asString(),
      "1");

  client.Request(b, "ZPVOICE_RQ_CMD_START_SPEAKING",
                 Param("s", channel, ",\"Start\":\"1\""));
  client.WaitIdle();
  for (Inbox* inbox : {&first, &second}) {
    const Json::Value heard =
        inbox->Last("ZPVOICE_QR_CMD_REPORT_TEAM_PLAYER_SPEAK_STATE");
    EXPECT_EQ(heard["UserInfo"].asString(), "1002");
    EXPECT_EQ(heard["SpeakingStaus"].asString(), "1");
  }

  // The second player's process ends: the first hears it left.
  client.Disconnect(b);
  client.WaitIdle();
  EXPECT_EQ(Members(first.Last("ZPVOICE_QR_CMD_NOTIFY_MEMBERS_CHANGED")),
            std::vector<std::string>{"1001"});
}

}  // namespace
}  // namespace velk::sandbox
