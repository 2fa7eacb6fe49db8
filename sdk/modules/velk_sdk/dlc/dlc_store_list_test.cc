/*
 * Checks the store list at two levels. The first tests feed JSON text straight to the reader and
 * look at the records it appends, or at its refusal. The fixture tests then pass such text through
 * a VelkDlcHelper, to see how it merges with records already held and what is sent to the game.
 * Outgoing messages are caught by a pipe hook and kept in the fixture, so no game has to be
 * running.
 */
#include "sdk/modules/velk_sdk/dlc/dlc_store_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/modules/velk_sdk/dlc/velk_dlc_helper.h"
#include "sdk/modules/velk_share/service/appstore_info.h"

namespace velk {
namespace {

using velk_game_protocol::VelkGameMessage;

constexpr uint64_t kGame = 2100;

// Wraps the elements in the outer objects the reader insists on, so that a case spells out just
// the part it is about.
std::string StoreList(const std::string& elements) {
  return "{\"data\":{\"dlc_list\":[" + elements + "]}}";
}

TEST(DlcStoreListTest, ElementsBecomeRecords) {
  struct Case {
    const char* element;
    uint64_t dlc_id;  // 0: skipped
    uint32_t product_id;
    uint64_t version_num;
  } kCases[] = {
      {R"({"id":"42","branch_id":7,"version":"1.2.3.4"})", 42, 7,
       (1ull << 48) + (2ull << 32) + (3ull << 16) + 4},
      {R"({"id":"42","branch_id":-1,"version":"1.2.3"})", 42, 0xFFFFFFFF, 0},
      {R"({"id":"42","branch_id":7,"version":"1.2.3.4.5"})", 42, 7, 0},
      {R"({"id":"42","branch_id":7,"version":"1.2.3.4 beta"})", 42, 7, 0},
      {R"({"id":"42"})", 42, 0xFFFFFFFF, 0},
      {R"({"id":"42","branch_id":7.9})", 42, 7, 0},
      {R"({"id":"42","branch_id":true})", 42, 1, 0},
      {R"({"id":"42","branch_id":"7"})", 42, 0, 0},
      {R"({"id":"42","version":"1 2 3 4"})", 42, 0xFFFFFFFF,
       (1ull << 48) + (2ull << 32) + (3ull << 16) + 4},
      {R"({"id":"0","branch_id":7})", 0, 0, 0},
      {R"({"id":"12ab","branch_id":7})", 0, 0, 0},
      {R"({"id":42,"branch_id":7})", 0, 0, 0},
      {R"({"branch_id":7})", 0, 0, 0},
      {R"("42")", 0, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.element);
    std::vector<VelkDlcStateInfo> records;
    // The call succeeds even when the one element is skipped; a bad element does not make the list
    // bad.
    ASSERT_TRUE(ReadDlcStoreList(StoreList(c.element), kGame, &records));
    if (c.dlc_id == 0) {
      EXPECT_TRUE(records.empty());
      continue;
    }
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].dlc_id, c.dlc_id);
    EXPECT_EQ(records[0].game_id, kGame);
    EXPECT_EQ(records[0].product_id, c.product_id);
    EXPECT_EQ(records[0].version_num, c.version_num);
  }
}

TEST(DlcStoreListTest, TextsAndPricesAreTaken) {
  std::vector<VelkDlcStateInfo> records;
  // The first id is 2^64 - 1, so it shows that the full unsigned range is read. The second element
  // has a number as its name and no prices: it still becomes a record, with an empty name and a
  // price of 0.
  ASSERT_TRUE(
      ReadDlcStoreList(StoreList(R"({"id":"18446744073709551615","name":"Wings",
                   "description":"A pair","original_price":9.5,
                   "discount_price":4,"version":"0.0.0.1"},
                  {"id":"5","name":7})"),
                       kGame, &records));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].dlc_id, 18446744073709551615ull);
  EXPECT_STREQ(records[0].name.c_str(), "Wings");
  EXPECT_STREQ(records[0].description.c_str(), "A pair");
  EXPECT_STREQ(records[0].version.c_str(), "0.0.0.1");
  EXPECT_EQ(records[0].version_num, 1u);
  EXPECT_EQ(records[0].original_price, 9.5);
  EXPECT_EQ(records[0].discount_price, 4);
  EXPECT_EQ(records[1].name.size(), 0u);
  EXPECT_EQ(records[1].original_price, 0);
}

TEST(DlcStoreListTest, TextWithoutTheListIsRefused) {
  // The texts go wrong one level deeper at a time: no JSON, a root that is no object, "data"
  // absent or an array, then "dlc_list" absent or an object.
  for (const char* text : {"", "not json", "[]", "{}", R"({"data":[]})",
                           R"({"data":{}})", R"({"data":{"dlc_list":{}}})"}) {
    SCOPED_TRACE(text);
    std::vector<VelkDlcStateInfo> records;
    EXPECT_FALSE(ReadDlcStoreList(text, kGame, &records));
  }
  std::vector<VelkDlcStateInfo> records;
  // An empty list is a success, not a refusal, and a comment ahead of the JSON is accepted.
  EXPECT_TRUE(ReadDlcStoreList("/* store */ {\"data\":{\"dlc_list\":[]}}",
                               kGame, &records));
}

// The platform role: the store's list merged into the list, and the list
// pushed to the game.
class DlcPlatformListTest : public ::testing::Test {
 protected:
  // The hook reports the pipe as available and the send as done, so the helper takes its normal
  // path. A message to a pipe other than 1500002100, which is 2100 plus 1,500,000,000, fails the
  // test.
  void SetUp() override {
    helper_.SetPipeHook(
        {[](uint32_t) { return true; },
         [this](uint32_t pipe_id, const VelkGameMessage& message) {
           EXPECT_EQ(pipe_id, DlcGamePipeId(kGame));
           sent_.push_back(message);
           return true;
         }});
  }

  VelkDlcHelper helper_;
  std::vector<VelkGameMessage> sent_;
};

TEST_F(DlcPlatformListTest, StoreListUpdatesOnlyTextsPricesAndProduct) {
  VelkDlcStateInfo held;
  held.dlc_id = 42;
  held.game_id = kGame;
  held.product_id = 3;
  held.version = "1.0.0.0";
  held.version_num = 1ull << 48;
  held.install_path = "/dlc/42";
  held.original_price = 2;
  // update_all stores the whole record, giving the merge below known values to keep or replace.
  helper_.UpdateDlcInfo(held, true);
  helper_.SetDlcInfoJson(kGame,
                         StoreList(R"({"id":"42","branch_id":7,"name":"New",
                          "version":"9.9.9.9"},{"id":"43","branch_id":1})")
                             .c_str());
  // A null text has to leave the list alone; the checks that follow would show a loss.
  helper_.SetDlcInfoJson(kGame, nullptr);
  VelkDlcStateInfo merged;
  ASSERT_TRUE(helper_.GetDlcInfoById(42, &merged));
  EXPECT_EQ(merged.product_id, 7u);
  EXPECT_STREQ(merged.name.c_str(), "New");
  EXPECT_STREQ(merged.version.c_str(), "1.0.0.0");  // the file's
  EXPECT_STREQ(merged.install_path.c_str(), "/dlc/42");
  EXPECT_EQ(merged.original_price, 2);  // a price of 0 keeps it
  // DLC 43 was not held before, so the merge appended it. The VelkID argument picks the overload
  // that takes a player.
  EXPECT_EQ(helper_.GetDlcCount(VelkID(0)), 2u);
  // A missing "branch_id" keeps the known product.
  helper_.SetDlcInfoJson(kGame, StoreList(R"({"id":"42"})").c_str());
  ASSERT_TRUE(helper_.GetDlcInfoById(42, &merged));
  EXPECT_EQ(merged.product_id, 7u);
}

// The player signed in for the game is 12, and the installed flag sent to the game has to be that
// player's, whoever else has an entry.
TEST_F(DlcPlatformListTest, ListGoesToTheGameWithTheSignedInPlayersState) {
  AppstoreInfo::GameAuthorityInfo credential;
  credential.game_id = kGame;
  credential.velk_id = 12;
  credential.game_credential.game_id = kGame;
  credential.game_credential.velk_id = 12;
  AppstoreInfo::Instance().AddGameAuthorityInfo(credential);
  // Game id 0 is refused without a send: the count of 1 below belongs to the next call alone.
  EXPECT_FALSE(helper_.SyncDlcInfoToGame(0));
  EXPECT_TRUE(helper_.SyncDlcInfoToGame(kGame));  // no records: an empty list
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].dlc_info_list().dlc_info_size(), 0);

  // Each entry holds a user id, the installed flag and the install time. DLC 1 is installed for
  // player 12. DLC 2 is installed for player 11 but not for 12, and DLC 3 has no entry for 12, so
  // both are sent as 0.
  struct Case {
    uint64_t dlc_id;
    uint64_t game_id;
    std::vector<DlcInstallInfo> entries;
    uint32_t is_installed;
  } kCases[] = {
      {1, kGame, {{11, true, ""}, {12, true, ""}}, 1},
      {2, kGame, {{11, true, ""}, {12, false, ""}}, 0},
      {3, kGame, {{11, true, ""}}, 0},
      {4, kGame + 1, {{12, true, ""}}, 0},  // another game's: not sent
  };
  for (const Case& c : kCases) {
    VelkDlcStateInfo record;
    record.dlc_id = c.dlc_id;
    record.game_id = c.game_id;
    record.install_infos = c.entries;
    record.sub_path = "sub";
    helper_.UpdateDlcInfo(record, true);
  }
  ASSERT_TRUE(helper_.SyncDlcInfoToGame(kGame));
  ASSERT_EQ(sent_.size(), 2u);
  const auto& list = sent_[1].dlc_info_list();
  EXPECT_EQ(sent_[1].cmd(), velk_game_protocol::VELK_XG_DLC_INFO_LIST);
  EXPECT_EQ(list.game_id(), kGame);
  ASSERT_EQ(list.dlc_info_size(), 3);
  // Comparing by index also fixes the order: records go out as they were put into the list.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list.dlc_info(i).dlc_id(), kCases[i].dlc_id);
    EXPECT_EQ(list.dlc_info(i).is_installed(), kCases[i].is_installed);
    EXPECT_EQ(list.dlc_info(i).dlc_sub_path(), "sub");
  }
  // Protobuf reports a message as initialized when its required fields are set.
  EXPECT_TRUE(sent_[1].IsInitialized());
}

}  // namespace
}  // namespace velk
