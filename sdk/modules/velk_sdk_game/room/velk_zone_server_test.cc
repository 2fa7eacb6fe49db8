// The zone servers: the tree the platform client sends (command 155), one
// zone opened from it, and the switch request over the platform pipe to the
// sandbox platform client.
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "sdk/common/common_info.h"
#include "sdk/common/process_log_reader.h"
#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_sdk_game/room/testdata/event_copies.h"
#include "sdk/modules/velk_sdk_game/room/testdata/platform_pipe_rig.h"
#include "sdk/modules/velk_sdk_game/room/velk_zone_server_helper.h"

namespace velk {
namespace {

using velk_game_protocol::VelkGameMessage;

// The number stands again as text in TreeMessage's default argument, in the scripted tree of the
// pipe test and in the requests expected there, so a change here must be made in all of them.
constexpr uint64_t kGame = 4501;

// A tree in text form as the platform sends it.
VelkGameMessage TreeMessage(const std::string& zone_info_text,
                            const std::string& game_id = "4501") {
  VelkGameMessage message;
  std::string text = "cmd: VELK_XG_ZONE_SERVER_INFO send_zone_info { ";
  // An empty id leaves the field out of the message altogether, which is a different case from
  // sending zero.
  if (!game_id.empty()) text += "game_id: " + game_id + " ";
  text += "zone_info { " + zone_info_text + " } }";
  // A text that does not parse marks the test as failed and prints the text, but the function
  // still returns and the case runs on.
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &message))
      << text;
  return message;
}

// Key and value go into the text form unescaped, so neither may hold a quote or a backslash. The
// space at the end parts the field from the next one.
std::string Kv(const std::string& key, const std::string& value) {
  return "key_value { key: \"" + key + "\" value: \"" + value + "\" } ";
}

// Every zone the cases open, below a root whose id is "0".
const char kTree[] = R"pb(
  velk_zone_id: "0"
  velk_zone_name: "{\"en_US\": \"root\"}"
  key_value { key: "mode" value: "root's own" }
  velk_zones {
    velk_zone_id: "12"
    velk_zone_name: "{\"zh_CN\": \"north\", \"en_US\": \"North\", \"fr_FR\": \"Nord\"}"
    key_value {
      key: "velk_game_server_addresses"
      value: "10.0.0.1:7000;10.0.0.2:7000;"
    }
    key_value { key: "velk_game_server_addresses" value: "10.0.0.3:7000" }
    key_value {
      key: "velk_zone_description"
      value: "{\"en_US\": \"cold\", \"zh_CN\": true} // a comment"
    }
    key_value { key: "velk_joinable" value: "0" }
    key_value { key: "velk_joinable" value: " 1" }
    key_value { key: "velk_joinable" value: "0" }
    key_value { key: "velk_visiable" value: "x" }
    key_value { key: "velk_enable_start_time" value: "99" }
    key_value { key: "velk_enable_start_time" value: "4294967295" }
    key_value { key: "velk_enable_end_time" value: "4294967296" }
    key_value { key: "mode" value: "pvp" }
    key_value { key: "mode" value: "pvp" }
    velk_zones { velk_zone_id: "121" }
    velk_zones { velk_zone_id: "18446744073709551615" }
    velk_zones { velk_zone_id: "18446744073709551616" }
    velk_zones { velk_zone_id: " 7x" }
  }
  velk_zones {
    velk_zone_id: "012"
    velk_zone_name: "{\"en_US\": \"leading zero\"}"
  }
  velk_zones {
    velk_zone_id: "30"
    velk_zone_name: "{\"en_US\": 5, \"zh_CN\": false}"
    key_value { key: "velk_visiable" value: "-3" }
    key_value { key: "velk_enable_end_time" value: "-1" }
    velk_zones { velk_zone_id: "40" velk_zone_name: "{\"en_US\": \"deep\"}" }
  }
  velk_zones { velk_zone_id: "31" velk_zone_name: "{broken" }
  velk_zones { velk_zone_id: "32" velk_zone_name: "[\"en_US\"]" }
  velk_zones { velk_zone_id: "33" velk_zone_name: "null" }
  velk_zones { velk_zone_id: "34" }
  velk_zones { velk_zone_id: "40" velk_zone_name: "{\"en_US\": \"late\"}" }
)pb";

// Copies the array into plain strings so that order, count and content are compared in one check
// and printed when they differ.
std::vector<std::string> Texts(const VelkArray<VelkString>& array) {
  std::vector<std::string> texts;
  for (uint32_t i = 0; i < array.size(); ++i) {
    texts.push_back(array.Item(i).c_str());
  }
  return texts;
}

// The helper is one instance for the whole program, so the tree and the selected zone left by one
// case are still there in the next. Cases that need a certain tree therefore receive it themselves
// before they open a zone.
class ZoneServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Trees are matched against this game id, and the switch events are expected to carry both
    // ids.
    CommonInfo::Instance().SetLongValue(common_info_key::kGameId, kGame);
    CommonInfo::Instance().SetLongValue(common_info_key::kVelkId, 77);
  }
  VelkZoneServerHelper& Helper() { return VelkZoneServerHelper::Instance(); }
  // Hands the message straight to the helper, without a pipe. The pipe test calls it from the
  // rig's message handler.
  void Receive(const VelkGameMessage& message) {
    Helper().ReceivePackageFromPlatform(&message);
  }
  // A null result is allowed. The caller releases the zone it gets; a failed opening returns null
  // and leaves nothing to release.
  IVelkZoneServer* Open(uint64_t id, VelkResult* result) {
    return Helper().OpenZoneServer(VelkZoneID(id), result);
  }
};

// Runs first in this program: the helper has never seen a tree.
TEST_F(ZoneServerTest, OpeningBeforeAnyTreeAnswersDataNotExist) {
  // Starts as success, so the check below passes only if the failed opening wrote its own code.
  VelkResult result = kSuccess;
  EXPECT_EQ(Open(12, &result), nullptr);
  EXPECT_EQ(result, kVelkZoneDataNotExist);
  EXPECT_EQ(Open(0, nullptr), nullptr);
  // A tree of another game does not count.
  Receive(TreeMessage(kTree, "4502"));
  // The tree just received is for game 4502 while 4501 is running, so there is still nothing to
  // open, although that tree holds a zone 12.
  EXPECT_EQ(Open(12, &result), nullptr);
  EXPECT_EQ(result, kVelkZoneDataNotExist);
}

TEST_F(ZoneServerTest, OpenedZonesReadTheirRecord) {
  Receive(TreeMessage(kTree));
  // One row for each zone opened from kTree, with all that its getters must answer. The fields
  // below tell which part of the tree leads to the less obvious values.
  struct Case {
    uint64_t id;
    VelkResult result;
    // Zone 12 also has a French name in the tree, yet only en_US and zh_CN are expected. In zone
    // 30 the number 5 gives a listed language with an empty text, while false reads as "false".
    // Names that are broken JSON, an array or null give no languages, and the zone still opens.
    std::map<std::string, std::string> names;
    // Zone 12's description has a comment after its JSON and is still read; the value true becomes
    // the text "true".
    std::map<std::string, std::string> descriptions;
    std::vector<std::string> addresses;
    // Keys that have a getter of their own are left out. Repeated pairs stay, so "mode" appears
    // twice for zone 12.
    std::vector<std::string> metadata;  // "key=value"
    // Child ids are read as leading digits: " 7x" gives 7 and "012" gives 12, so the root lists 12
    // twice. 18446744073709551615 still fits, and one more gives 0.
    std::vector<uint64_t> children;
    // Zone 12 carries "0", " 1" and "0" and is joinable, so a later zero does not take back an
    // earlier non-zero value. Without the key the answer is false.
    bool joinable;
    // "x" has no number and counts as false, while "-3" is not zero and counts as true.
    bool visible;
    // With the key given twice the later value stands: 99 gives way to 4294967295, the largest
    // that fits.
    uint32_t start;
    // 4294967296 is one too large and "-1" is negative; both leave the time at 0.
    uint32_t end;
  } const kCases[] = {
      {12,
       kSuccess,
       {{"en_US", "North"}, {"zh_CN", "north"}},
       {{"en_US", "cold"}, {"zh_CN", "true"}},
       {"10.0.0.1:7000", "10.0.0.2:7000", "", "10.0.0.3:7000"},
       {"mode=pvp", "mode=pvp"},
       {121, 18446744073709551615ull, 0, 7},
       true,
       false,
       4294967295u,
       0},
      // The root lists its children and nothing of its own.
      {0,
       kSuccess,
       {},
       {},
       {},
       {},
       {12, 12, 30, 31, 32, 33, 34, 40},
       false,
       false,
       0,
       0},
      {30,
       kSuccess,
       {{"en_US", ""}, {"zh_CN", "false"}},
       {},
       {},
       {},
       {40},
       false,
       true,
       0,
       0},
      // The zone found last in depth-first order.
      {40, kSuccess, {{"en_US", "late"}}, {}, {}, {}, {}, false, false, 0, 0},
      {31, kSuccess, {}, {}, {}, {}, {}, false, false, 0, 0},
      {32, kSuccess, {}, {}, {}, {}, {}, false, false, 0, 0},
      {33, kSuccess, {}, {}, {}, {}, {}, false, false, 0, 0},
      {34, kSuccess, {}, {}, {}, {}, {}, false, false, 0, 0},
      {121, kSuccess, {}, {}, {}, {}, {}, false, false, 0, 0},
      {18446744073709551615ull,
       kSuccess,
       {},
       {},
       {},
       {},
       {},
       false,
       false,
       0,
       0},
      // "012" is no match for 12's text, and nothing else is 13.
      {13, kVelkZoneDataNotExist, {}, {}, {}, {}, {}, false, false, 0, 0},
  };
  for (const Case& c : kCases) {
    // Names the zone id in each failure, as all rows share the same checks.
    SCOPED_TRACE(c.id);
    // Starts as failure, the opposite of what most rows expect, so a code that was not written
    // shows up.
    VelkResult result = kFailure;
    IVelkZoneServer* zone = Open(c.id, &result);
    EXPECT_EQ(result, c.result);
    if (c.result != kSuccess) {
      EXPECT_EQ(zone, nullptr);
      continue;
    }
    // Stops the whole test, since the calls below would go through a null pointer.
    ASSERT_NE(zone, nullptr);
    EXPECT_EQ(zone->GetZoneID().id, c.id);
    EXPECT_EQ(zone->GetComponentVersion(), 0u);
    VelkArray<VelkString> languages;
    ASSERT_EQ(zone->GetZoneNameLanguages(&languages), kSuccess);
    std::vector<std::string> expected_languages;
    // The map runs in key order, which is also the order expected of the getter: en_US comes
    // before zh_CN although zone 12's record has zh_CN first.
    for (const auto& [language, text] : c.names) {
      expected_languages.push_back(language);
      // The text already there shows that an empty name is really written, as zone 30 needs for
      // en_US.
      VelkString name("kept");
      EXPECT_EQ(zone->GetZoneName(VelkString(language.c_str()), &name),
                kSuccess);
      EXPECT_EQ(std::string(name.c_str()), text) << language;
    }
    EXPECT_EQ(Texts(languages), expected_languages);
    // A language that is not found must leave the output as it was. For zone 12 this also shows
    // that the French name in its record cannot be reached.
    VelkString unknown("kept");
    EXPECT_EQ(zone->GetZoneName(VelkString("fr_FR"), &unknown),
              kVelkZoneDataNotExist);
    EXPECT_STREQ(unknown.c_str(), "kept");

    // The getters append, so the names' languages must be dropped before the descriptions' are
    // read.
    languages = VelkArray<VelkString>();
    ASSERT_EQ(zone->GetZoneDescriptionLanguages(&languages), kSuccess);
    expected_languages.clear();
    for (const auto& [language, text] : c.descriptions) {
      expected_languages.push_back(language);
      VelkString description;
      EXPECT_EQ(
          zone->GetZoneDescription(VelkString(language.c_str()), &description),
          kSuccess);
      EXPECT_EQ(std::string(description.c_str()), text) << language;
    }
    EXPECT_EQ(Texts(languages), expected_languages);

    VelkArray<VelkString> addresses;
    ASSERT_EQ(zone->GetGameServerAddresses(&addresses), kSuccess);
    EXPECT_EQ(Texts(addresses), c.addresses);
    VelkArray<VelkKeyValue> metadata;
    ASSERT_EQ(zone->GetZoneMetadatas(&metadata), kSuccess);
    std::vector<std::string> pairs;
    for (uint32_t i = 0; i < metadata.size(); ++i) {
      // Joined into one text so that the order and the repeated pairs are compared together.
      pairs.push_back(std::string(metadata.Item(i).key.c_str()) + "=" +
                      metadata.Item(i).value.c_str());
    }
    EXPECT_EQ(pairs, c.metadata);
    VelkArray<VelkZoneID> children;
    ASSERT_EQ(zone->GetChildrenZoneIDs(&children), kSuccess);
    std::vector<uint64_t> ids;
    for (uint32_t i = 0; i < children.size(); ++i) {
      ids.push_back(children.Item(i).id);
    }
    EXPECT_EQ(ids, c.children);
    EXPECT_EQ(zone->IsZoneJoinable(), c.joinable);
    EXPECT_EQ(zone->IsZoneVisiable(), c.visible);
    EXPECT_EQ(zone->GetZoneEnableStartTime(), c.start);
    EXPECT_EQ(zone->GetZoneEnableEndTime(), c.end);
    // The last use of the pointer in each round; nothing may be called on the zone afterwards.
    EXPECT_EQ(zone->Release(), 0);
  }
}

TEST_F(ZoneServerTest, GettersCheckTheirOutputsAndAppend) {
  Receive(TreeMessage(kTree));
  IVelkZoneServer* zone = Open(12, nullptr);
  ASSERT_NE(zone, nullptr);
  VelkString text;
  EXPECT_EQ(zone->GetZoneNameLanguages(nullptr), kErrorInvalidParam);
  EXPECT_EQ(zone->GetZoneDescriptionLanguages(nullptr), kErrorInvalidParam);
  // An empty language is a wrong parameter, unlike an unknown one, which answers that the data
  // does not exist.
  EXPECT_EQ(zone->GetZoneName(VelkString(""), &text), kErrorInvalidParam);
  EXPECT_EQ(zone->GetZoneName(VelkString("en_US"), nullptr),
            kErrorInvalidParam);
  EXPECT_EQ(zone->GetZoneDescription(VelkString(""), &text),
            kErrorInvalidParam);
  EXPECT_EQ(zone->GetGameServerAddresses(nullptr), kErrorInvalidParam);
  EXPECT_EQ(zone->GetZoneMetadatas(nullptr), kErrorInvalidParam);
  EXPECT_EQ(zone->GetChildrenZoneIDs(nullptr), kErrorInvalidParam);
  // No case folding, no fallback to another language.
  EXPECT_EQ(zone->GetZoneName(VelkString("EN_US"), &text),
            kVelkZoneDataNotExist);
  VelkArray<VelkString> languages;
  // The entry put in first must survive, and two calls must add the languages twice, so the getter
  // neither clears the array nor drops repeats.
  languages.push_back(VelkString("before"));
  zone->GetZoneNameLanguages(&languages);
  zone->GetZoneNameLanguages(&languages);
  EXPECT_EQ(
      Texts(languages),
      (std::vector<std::string>{"before", "en_US", "zh_CN", "en_US", "zh_CN"}));
  zone->Release();
}

TEST_F(ZoneServerTest, OpenedZoneKeepsItsCopyWhenANewTreeArrives) {
  Receive(TreeMessage(kTree));
  IVelkZoneServer* zone = Open(12, nullptr);
  ASSERT_NE(zone, nullptr);
  // A tree without a game id is the running game's.
  Receive(TreeMessage("velk_zone_id: \"0\" velk_zones { velk_zone_id: \"50\" }",
                      ""));
  VelkString name;
  EXPECT_EQ(zone->GetZoneName(VelkString("en_US"), &name), kSuccess);
  EXPECT_STREQ(name.c_str(), "North");
  zone->Release();
  // Zone 12 was in the first tree only. That it no longer opens shows that a new tree replaces the
  // old one instead of being merged into it.
  VelkResult result = kSuccess;
  EXPECT_EQ(Open(12, &result), nullptr);
  EXPECT_EQ(result, kVelkZoneDataNotExist);
  IVelkZoneServer* fifty = Open(50, &result);
  ASSERT_NE(fifty, nullptr);
  fifty->Release();
  // An envelope without the tree changes nothing.
  VelkGameMessage empty;
  // Only the command is set, so there is no tree to take over; zone 50 must still open after this
  // and after the null message.
  empty.set_cmd(velk_game_protocol::VELK_XG_ZONE_SERVER_INFO);
  Helper().ReceivePackageFromPlatform(&empty);
  Helper().ReceivePackageFromPlatform(nullptr);
  fifty = Open(50, &result);
  ASSERT_NE(fifty, nullptr);
  fifty->Release();
}

TEST_F(ZoneServerTest, TimeBeyondThirtyTwoBitsIsLoggedAndLeftZero) {
  velk::testing::ProcessLogReader log;
  // 99999999999 is above 4294967295, so the time is dropped instead of being cut to its low 32
  // bits.
  Receive(TreeMessage("velk_zone_id: \"0\" velk_zones { velk_zone_id: \"60\" " +
                      Kv("velk_enable_start_time", "99999999999") + "}"));
  IVelkZoneServer* zone = Open(60, nullptr);
  ASSERT_NE(zone, nullptr);
  EXPECT_EQ(zone->GetZoneEnableStartTime(), 0u);
  zone->Release();
  EXPECT_NE(log.ReadThrough("time done")
                .find("velk_enable_start_time value [99999999999] is not a "
                      "32-bit time"),
            std::string::npos);
}

TEST_F(ZoneServerTest, SelectedZoneComesFromTheMediatorOnly) {
  // Zone 42 is in none of the trees used here, so the selection is stored without being looked up.
  // The root id stays 0 whatever is selected.
  EXPECT_EQ(Helper().SetPlayerSelectedZoneID(VelkZoneID(42)), kSuccess);
  EXPECT_EQ(Helper().GetPlayerSelectedZoneID().id, 42u);
  EXPECT_EQ(Helper().GetRootZoneID().id, 0u);
}

TEST_F(ZoneServerTest, SwitchRequestsGoToThePlatformPipe) {
  // A known selection to compare with at the end, when the requests have been sent.
  Helper().SetPlayerSelectedZoneID(VelkZoneID(42));
  testing::EventCopies<velk_event::VelkSwitchPlayerSelectedZoneResult> events;
  // Before the pipe is up.
  EXPECT_EQ(Helper().AsyncSwitchPlayerSelectedZone(VelkZoneID(12)), kFailure);
  // Offline is answered with its own code, not with the plain failure given above for a missing
  // pipe.
  VelkSDKGlobal::Instance().SetPlatformSystemState(kPlatformStateOffline);
  EXPECT_EQ(Helper().AsyncSwitchPlayerSelectedZone(VelkZoneID(12)),
            static_cast<VelkResult>(8));
  VelkSDKGlobal::Instance().SetPlatformSystemState(kPlatformStateOnline);
  // Neither refused request may have fired an event.
  EXPECT_TRUE(events.Take().empty());

  // The client's script sends a tree as soon as the game is connected.
  Json::Value steps(Json::arrayValue);
  Json::Value tree;
  tree["at_ms"] = 0;
  // No other tree here has a zone 77, so opening it proves that this tree came in over the pipe.
  tree["send"] =
      "cmd: VELK_XG_ZONE_SERVER_INFO send_zone_info { game_id: 4501 "
      "zone_info { velk_zone_id: \"0\" velk_zones { velk_zone_id: \"77\" } } }";
  steps.append(tree);
  testing::PlatformPipeRig rig(kGame);
  std::string error;
  ASSERT_TRUE(rig.Start(
      steps,
      [this](const VelkGameMessage& message) {
        if (message.cmd() == velk_game_protocol::VELK_XG_ZONE_SERVER_INFO) {
          Receive(message);
        }
      },
      &error))
      << error;
  IVelkZoneServer* sent_zone = nullptr;
  // Tries to open the zone on each turn until the tree has arrived. Failed tries return null, so
  // the one zone that opens is all there is to release.
  rig.PumpUntil([&] {
    sent_zone = Open(77, nullptr);
    return sent_zone != nullptr;
  });
  ASSERT_NE(sent_zone, nullptr);
  sent_zone->Release();
  // Zone 0 is the root and no target for a switch. It is refused before anything is sent, so it is
  // missing from both the events and the requests below.
  EXPECT_EQ(Helper().AsyncSwitchPlayerSelectedZone(VelkZoneID(0)),
            kErrorInvalidParam);
  // The current tree holds only the root and zone 77, so a switch to 12 shows that the target is
  // not checked against the tree.
  EXPECT_EQ(Helper().AsyncSwitchPlayerSelectedZone(VelkZoneID(12)), kSuccess);
  EXPECT_EQ(Helper().AsyncSwitchPlayerSelectedZone(
                VelkZoneID(18446744073709551615ull)),
            kSuccess);
  // Sent, not yet switched: the platform answers nothing.
  EXPECT_EQ(Helper().GetPlayerSelectedZoneID().id, 42u);
  auto seen = events.Take();
  // One event for each request that was sent. The ids are those set in SetUp, and the user data
  // stays empty.
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& event : seen) {
    EXPECT_EQ(event.result, kSuccess);
    EXPECT_EQ(event.game_id.get_id(), kGame);
    EXPECT_EQ(event.velk_id.get_id(), 77u);
    EXPECT_EQ(event.user_data.size(), 0u);
  }
  std::vector<std::string> requests;
  // What the client received over the pipe, in the order of the calls. The largest id must arrive
  // as an unsigned number, not as -1.
  for (const Json::Value& line : rig.Finish()) {
    EXPECT_EQ(line["cmd"].asInt(), 1040);
    requests.push_back(line["text"].asString());
  }
  EXPECT_EQ(requests,
            (std::vector<std::string>{
                "cmd: VELK_GX_SWITCH_PLAYER_SELECTED_ZONE "
                "switch_player_selected_zone { game_id: 4501 zone_id: 12 }",
                "cmd: VELK_GX_SWITCH_PLAYER_SELECTED_ZONE "
                "switch_player_selected_zone { game_id: 4501 zone_id: "
                "18446744073709551615 }"}));
}

}  // namespace
}  // namespace velk
