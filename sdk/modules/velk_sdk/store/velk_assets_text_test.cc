// The portable asset text, the asset-change notice and the QoS records as
// the sandbox's QoS endpoint receives them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "sdk/common/base64.h"
#include "sdk/common/qos/qos.h"
#include "sdk/common/qos/qos_command.h"
#include "sdk/common/qos/qos_test_support.h"
#include "sdk/common/string_cipher.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_protocol/velk_serialized_assets_message.pb.h"
#include "sdk/modules/velk_sdk/store/assets_test_support.h"
#include "sdk/modules/velk_sdk/store/velk_assets_helper_pimpl.h"
#include "sdk/modules/velk_sdk/store/velk_sdk_assets_pimpl.h"
#include "velk/share/proto/cs/assets_message.pb.h"

namespace velk {
namespace {

using assets_test::Asset;
using assets_test::AssetsBackendTest;
using assets_test::kGame;
using assets_test::kOtherPlayer;
using assets_test::kPlayer;

class AssetsTextTest : public AssetsBackendTest {
 protected:
  void SetUp() override {
    AssetsBackendTest::SetUp();
    // Asset 21 gets a progress, position and origin that differ from the defaults. The text does
    // not carry these fields, so the round trip can show that the defaults come back and not these
    // values.
    sandbox::SeededAsset rich = Asset(21, 3001, 6);
    rich.progress = "p";
    rich.position = 5;
    rich.origin = 4;
    rich.expire_time = 1800000000;
    // The arguments are asset id, product id, quantity and state: asset 22 is one piece of product
    // 3002 in state 2, while the others keep state 1 or the helper's default.
    backend_->SeedAssets(kGame, kPlayer,
                         {rich, Asset(22, 3002, 1, 2), Asset(23, 3003, 9)});
    player_ = Open();
    // The assets are loaded up front because the tests write texts straight from player_ without
    // requesting them again.
    ASSERT_EQ(player_->RequestAllAssets(), kSuccess);
  }

  // Writes the given assets through player_. The text is Base64 and holds no NUL, so going through
  // c_str() loses nothing.
  std::string Write(std::vector<VelkAssetID> ids) {
    VelkArray<VelkAssetID> list;
    for (VelkAssetID id : ids) list.push_back(id);
    VelkString text;
    EXPECT_EQ(player_->SerializeAssetsToBuffer(list, &text), kSuccess);
    return text.c_str();
  }

  std::shared_ptr<VelkSDKAssets::Pimpl> player_;
};

TEST_F(AssetsTextTest, TextReadsBackInAnotherObjectForTheSamePlayer) {
  // Asset 99 is not in the inventory and is left out without an error, while the repeated 21 is
  // written twice. Four ids therefore give three records.
  const std::string text = Write({21, 22, 21, 99});
  auto server = Open(0, kGame);  // a game server's object reads it too
  auto other = Open();
  for (auto* reader : {server.get(), other.get()}) {
    VelkArray<VelkAssetInfo> read;
    VelkAssetInfo kept;
    // One record is already in the list, so the read must append: 1 + 3 = 4 entries, with asset 7
    // still first.
    kept.asset_id = 7;
    read.push_back(kept);
    ASSERT_EQ(reader->DeserializeAssetsFromBuffer(kPlayer, text.c_str(), &read),
              kSuccess);
    ASSERT_EQ(read.size(), 4u);  // after what the list held; 21 twice
    EXPECT_EQ(read.Item(0).asset_id, 7u);
    const VelkAssetInfo& first = read.Item(1);
    EXPECT_EQ(first.asset_id, 21u);
    EXPECT_EQ(first.product_id, 3001u);
    EXPECT_EQ(first.quantity, 6);
    EXPECT_EQ(first.state, 1);
    EXPECT_EQ(first.expire_time, 1800000000);
    // What does not travel reads as the defaults.
    EXPECT_EQ(first.position, -1);
    EXPECT_EQ(first.origin, 1);
    EXPECT_EQ(first.flag, 1);
    EXPECT_STREQ(first.progress.c_str(), "");
    EXPECT_EQ(read.Item(2).state, 2);
    EXPECT_EQ(read.Item(3).asset_id, 21u);
  }
  VelkString every;
  // The overload without a list writes the whole inventory, here the three seeded assets.
  ASSERT_EQ(player_->SerializeAssetsToBuffer(&every), kSuccess);
  VelkArray<VelkAssetInfo> all;
  ASSERT_EQ(server->DeserializeAssetsFromBuffer(kPlayer, every, &all),
            kSuccess);
  EXPECT_EQ(all.size(), 3u);
}

// Builds a text by hand with the same layers as a real one: message, encryption, Base64. Tests can
// thus choose the owner and version fields and still get a text that decrypts. EncryptString works
// in place, hence the local copy.
std::string Seal(const velk_serialized_assets::VelkUserAssetsInfoMessage& m) {
  std::string bytes = m.SerializeAsString();
  EXPECT_TRUE(EncryptString(&bytes));
  return Base64Encode(bytes.data(), bytes.size());
}

TEST_F(AssetsTextTest, TextOfAnotherOwnerOrADamagedTextReadsNothing) {
  const std::string text = Write({21});
  velk_serialized_assets::VelkUserAssetsInfoMessage other_game;
  other_game.set_version(1);
  other_game.set_game_id(kGame + 1);
  other_game.set_velk_id(kPlayer);
  // Each message is wrong in a single field: the first has game kGame + 1 with version 1, this
  // copy has the right game with version 2.
  auto old_version = other_game;
  old_version.set_game_id(kGame);
  old_version.set_version(2);
  std::string flipped = Base64Decode(text);
  // One bit changes in the middle of the encrypted bytes. They are encoded again afterwards, so
  // the Base64 stays valid and the damage is met only when the bytes are decrypted.
  flipped[flipped.size() / 2] ^= 0x20;
  // In protobuf's variable-length numbers 0xFF says that another byte follows, so these three
  // never complete a field tag. They are encrypted properly, which takes the text past decryption
  // and makes it fail at parsing.
  std::string not_a_message = "\xFF\xFF\xFF";
  ASSERT_TRUE(EncryptString(&not_a_message));
  struct Case {
    const char* name;
    uint64_t owner;
    std::string text;
    VelkResult result;
  };
  // The expected codes fall into two groups. A text that decrypts but holds no matching message
  // gives kErrorAssetsTextNotOwned; one that is empty, too long, not Base64 or damaged gives
  // kErrorInvalidParam.
  const Case cases[] = {
      {"another player", kOtherPlayer, text, kErrorAssetsTextNotOwned},
      {"another game", kPlayer, Seal(other_game), kErrorAssetsTextNotOwned},
      {"another version", kPlayer, Seal(old_version), kErrorAssetsTextNotOwned},
      {"no message inside", kPlayer,
       Base64Encode(not_a_message.data(), not_a_message.size()),
       kErrorAssetsTextNotOwned},
      {"a flipped byte", kPlayer, Base64Encode(flipped.data(), flipped.size()),
       kErrorInvalidParam},
      {"empty", kPlayer, "", kErrorInvalidParam},
      {"not base64", kPlayer, "%%%%", kErrorInvalidParam},
      {"longer than any inventory", kPlayer,
       std::string(kDefaultMaxAssetTextBytes + 1, 'A'), kErrorInvalidParam},
  };
  auto reader = Open(0, kGame);
  for (const Case& c : cases) {
    VelkArray<VelkAssetInfo> read;
    // The single entry must survive each refusal: a failed read neither clears the list nor adds
    // to it.
    read.push_back(VelkAssetInfo());
    EXPECT_EQ(
        reader->DeserializeAssetsFromBuffer(c.owner, c.text.c_str(), &read),
        c.result)
        << c.name;
    EXPECT_EQ(read.size(), 1u) << c.name;
  }
}

TEST_F(AssetsTextTest, OnlyThePlayersOwnObjectWritesATextOfItsAssets) {
  // The starting value shows that a refused write leaves the caller's string as it was.
  VelkString text = "kept";
  auto server = Open(0, kGame);
  EXPECT_EQ(server->SerializeAssetsToBuffer(&text), kErrorAssetsVelkIdInvalid);
  EXPECT_STREQ(text.c_str(), "kept");
  // The object keeps the player it was opened for, and writing compares that with whoever is
  // signed in at the time of the call. Opening it as the right player is not enough.
  outside_.user = kOtherPlayer;  // another player signed in since
  EXPECT_EQ(player_->SerializeAssetsToBuffer(&text), kErrorAssetsVelkIdInvalid);
  // The player is put back so that the null output is the one thing wrong with the next call.
  outside_.user = kPlayer;
  EXPECT_EQ(player_->SerializeAssetsToBuffer(nullptr), kErrorInvalidParam);
  VelkString none;
  // An empty id list is valid input: it writes a text that reads back as zero records, unlike an
  // empty string, which is refused.
  ASSERT_EQ(player_->SerializeAssetsToBuffer(VelkArray<VelkAssetID>(), &none),
            kSuccess);
  VelkArray<VelkAssetInfo> read;
  EXPECT_EQ(server->DeserializeAssetsFromBuffer(kPlayer, none, &read),
            kSuccess);
  EXPECT_EQ(read.size(), 0u);
  VelkSDKAssets object(server);
  EXPECT_EQ(object.DeserializeAssetsFromBuffer(kPlayer, none, nullptr),
            kErrorInvalidParam);
}

// ---- the notice

std::string Notice(uint64_t game, uint64_t user) {
  AssetsUpdateNotify notice;
  notice.set_game_id(game);
  notice.set_velk_id(user);
  return notice.SerializeAsString();
}

// The command is a plain int cast to the enum, so a case can send another one, such as 154, while
// the default is the one the helper accepts.
velk_game_protocol::VelkGameMessage Push(uint32_t type, const std::string& msg,
                                         int cmd = 158) {
  velk_game_protocol::VelkGameMessage message;
  message.set_cmd(static_cast<velk_game_protocol::VelkCommands>(cmd));
  message.mutable_push_message()->set_type(type);
  message.mutable_push_message()->set_msg(msg);
  return message;
}

TEST(AssetsNoticeTest, OnlyANoticeForTheRunningGameAndPlayerFires) {
  assets_test::Outside outside;
  VelkAssetsHelper::Pimpl helper(outside.Make());
  // This one is built by hand because Push() sets a push message every time.
  velk_game_protocol::VelkGameMessage no_push;
  no_push.set_cmd(velk_game_protocol::VELK_XG_SEND_PUSH_MESSAGE);
  struct Case {
    const char* name;
    velk_game_protocol::VelkGameMessage message;
    size_t events;
  };
  const Case cases[] = {
      {"for this game and player", Push(8, Notice(kGame, kPlayer)), 1},
      {"for another player", Push(8, Notice(kGame, kOtherPlayer)), 0},
      {"for another game", Push(8, Notice(kGame + 1, kPlayer)), 0},
      {"empty msg", Push(8, ""), 0},
      {"msg of no message", Push(8, "\xFF\xFF"), 0},
      {"another push type", Push(7, Notice(kGame, kPlayer)), 0},
      {"another command", Push(8, Notice(kGame, kPlayer), 154), 0},
      {"no push message", no_push, 0},
  };
  for (const Case& c : cases) {
    // Events pile up in `outside` across the cases, so each case is judged by the increase. The
    // first row takes the count from 0 to 1 and the rest must leave it there.
    const size_t before = outside.EventCount();
    helper.ReceivePackageFromPlatform(&c.message);
    EXPECT_EQ(outside.EventCount() - before, c.events) << c.name;
  }
  helper.ReceivePackageFromPlatform(nullptr);
  // The first row is the one that fires, so the front event is its event. The cast from the base
  // type also checks that it is of the right kind.
  auto* event = dynamic_cast<velk_event::VelkAssetsChanged*>(
      outside.events.front().get());
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->get_event_id(), 7015);
  EXPECT_EQ(event->velk_id.get_id(), kPlayer);
  EXPECT_EQ(event->game_id.get_id(), kGame);
  EXPECT_EQ(event->result, kSuccess);
  EXPECT_STREQ(event->user_data.c_str(), "");
}

TEST(AssetsNoticeTest, HelperOpensObjectsOfThePlayerAndOfTheGameServer) {
  assets_test::Outside outside;
  auto pimpl = std::make_shared<VelkAssetsHelper::Pimpl>(outside.Make());
  VelkAssetsHelper helper(pimpl);
  IVelkAssets* player = helper.OpenAssets();
  IVelkAssets* server = helper.OpenGameServerAssets();
  ASSERT_NE(player, nullptr);
  ASSERT_NE(server, nullptr);
  IVelkAssets* again = helper.OpenAssets();
  EXPECT_NE(again, player);  // each open is an object of its own
  again->Release();
  // The two objects differ in their player: the server's has player 0 and is refused at once,
  // while the player's own request is accepted.
  EXPECT_EQ(server->AsyncRequestAllAssets(""), kErrorAssetsVelkIdInvalid);
  EXPECT_EQ(player->AsyncRequestAllAssets(""), kSuccess);
  player->Release();
  server->Release();
  VelkAssetsHelper empty(nullptr);
  EXPECT_EQ(empty.OpenAssets(), nullptr);
}

// ---- QoS as the endpoint receives it

TEST_F(AssetsTextTest, QosRecordReachesTheEndpointWithItsIntegers) {
  auto qos_backend = qos::StartQosBackend();
  ASSERT_NE(qos_backend, nullptr);
  namespace fs = std::filesystem;
  // The process id in the name keeps test runs that happen at the same time out of each other's
  // cache folder.
  const fs::path folder = fs::temp_directory_path() /
                          ("velk_assets_qos_" + std::to_string(::getpid()));
  qos::QosOptions options;
  options.http.endpoint_url = qos::QosUrl(*qos_backend);
  options.cache.folder = folder.string();
  options.version = "1.0.0.0";
  qos::Qos facade(qos::QosCommand::Create(options));
  facade.SetClientMode(qos::kQosModeHttp);
  AssetsOutside outside = outside_.Make();
  // The lambda holds the facade by reference, so work that may report has to run before the facade
  // leaves scope; RunPosted() below sees to that.
  outside.report_qos = [&facade](const qos::QosRecord& r) { facade.Report(r); };
  auto assets = std::make_shared<VelkSDKAssets::Pimpl>(kPlayer, kGame, outside);
  ASSERT_EQ(assets->RequestAllAssets(), kSuccess);
  // Asset 21 has 6 pieces, so 2 can be split off. The call only starts the work.
  ASSERT_EQ(assets->AsynSplitAsset(21, 2, ""), kSuccess);
  // The order matters: the posted split runs first and makes its record, then WaitForStop() lets
  // the facade finish, and only then are the endpoint's reports read. Exactly one is expected, so
  // loading the assets adds none.
  outside_.RunPosted();
  facade.WaitForStop();
  ASSERT_EQ(qos_backend->QosReports().size(), 1u);
  Json::Value comm = qos::CommOf(qos_backend->QosReports()[0]);
  EXPECT_EQ(comm["IntList"][4].asInt(), kAssetsQosId);
  // A 64-bit id travels as two 32-bit integers, low half first: 0x100000002 would be sent as 2,
  // then 1.
  const int32_t expected[] = {static_cast<int32_t>(kGame & 0xFFFFFFFF),
                              static_cast<int32_t>(kGame >> 32),
                              static_cast<int32_t>(kPlayer & 0xFFFFFFFF),
                              static_cast<int32_t>(kPlayer >> 32),
                              9,  // split
                              assets_test::kElapsedMs,
                              0};
  // The seven values sit at positions 6 to 12 of IntList, after the record's common part, which
  // has the QoS id at position 4.
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(comm["IntList"][6 + i].asInt(), expected[i]) << i;
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace velk
