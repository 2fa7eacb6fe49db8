#include "sandbox/backend/seed_file.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace velk::sandbox {
namespace {

TEST(SeedFileTest, SeedsTheServicesOfEachSection) {
  SandboxBackend backend{BackendOptions{}};
  std::string error;
  ASSERT_TRUE(ApplySeedDocument(R"({
      "assets": [{"game_id": 2100, "velk_id": 5, "assets": [
          {"asset_id": 11, "product_id": 3, "quantity": 4}]}],
      "rooms": [{"game_id": 2100, "zone_id": 1, "owner": 5, "members": [6],
                 "max_members": 4, "name": "Lobby", "password": "pw"}],
      "zones": [{"game_id": 2100, "zones": [{"zone_id": 1, "name": "EU"}]}],
      "statistics": [{"game_id": 2100,
          "stats": [{"name": "wins"}, {"name": "speed", "type": 2}],
          "values": [{"velk_id": 5, "name": "speed", "value": 2.5}]}],
      "storage_files": [{"game_id": 2100, "velk_id": 5,
                         "path": "saves/slot1", "data": "hello"}],
      "payment_states": [{"game_id": 2100, "xkq_id": 900, "token_id": "t1",
                          "payment_state": 1}],
      "friends": {"accounts": [{"xkq_id": 900, "velk_id": 5}]}})",
                                &backend, &error))
      << error;
  std::vector<SeededAsset> assets = backend.Assets(2100, 5);
  ASSERT_EQ(assets.size(), 1u);
  EXPECT_EQ(assets[0].asset_id, 11u);
  EXPECT_EQ(assets[0].quantity, 4u);
  SeededRoom room;
  ASSERT_TRUE(backend.RoomOf(5001, &room));
  EXPECT_EQ(room.owner, 5u);
  EXPECT_EQ(room.members, std::vector<uint64_t>{6});
  EXPECT_EQ(room.max_members, 4u);
  EXPECT_EQ(room.password, "pw");
  std::vector<SeededStatValue> stats = backend.StoredStats(2100, 5);
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_EQ(stats[0].stats_id, 2u);  // numbered from 1 in order
  EXPECT_EQ(stats[0].float_value, 2.5);
  std::map<std::string, StorageServerFile> files =
      backend.StorageServerFiles(2100, 5);
  ASSERT_EQ(files.count("saves/slot1"), 1u);
  EXPECT_EQ(files["saves/slot1"].data, "hello");
  EXPECT_TRUE(files["saves/slot1"].complete);
}

TEST(SeedFileTest, RefusalNamesTheSectionTheFieldAndTheReasonAndSeedsNothing) {
  const struct {
    const char* text;
    const char* error;
  } kCases[] = {
      {"not json", "not JSON: "},
      {"[1]", "the document is not an object of sections"},
      {R"({"zone": []})",
       "section \"zone\": unknown (known: friends, achievements, "
       "leaderboards, zones, rooms, products, assets, gifts, statistics, "
       "payment_states, storage_files)"},
      {R"({"zones": {}})", "section \"zones\": is not an array"},
      {R"({"zones": [7]})", "section \"zones\", entry 1: is not an object"},
      {R"({"zones": [{"zones": []}]})",
       "section \"zones\", entry 1, field \"game_id\": is missing"},
      {R"({"zones": [{"game_id": 1, "zones": [{"zone_id": -1}]}]})",
       "section \"zones\", entry 1, \"zones\", entry 1, field \"zone_id\": "
       "is not an unsigned integer up to 18446744073709551615"},
      {R"({"assets": [{"game_id": 1, "velk_id": 2, "assets": [
          {"asset_id": 1, "product_id": 4294967296, "quantity": 1}]}]})",
       "section \"assets\", entry 1, \"assets\", entry 1, field "
       "\"product_id\": is not an unsigned integer up to 4294967295"},
      {R"({"rooms": [{"game_id": 1, "zone_id": 1, "owner": 1,
                      "max_member": 2}]})",
       "section \"rooms\", entry 1, field \"max_member\": unknown (known: "
       "game_id, zone_id, owner, members, max_members, name, password)"},
      {R"({"rooms": [{"game_id": 1, "zone_id": 1, "owner": 1,
                      "max_members": 0}]})",
       "section \"rooms\", entry 1, field \"max_members\": is 0: nobody "
       "could join"},
      {R"({"leaderboards": [{"game_id": 1, "name": "b", "sort_type": 3}]})",
       "section \"leaderboards\", entry 1, field \"sort_type\": is neither 1 "
       "nor 2"},
      {R"({"products": [{"game_id": 1, "products": [
          {"product_id": 1, "price": "cheap"}]}]})",
       "section \"products\", entry 1, \"products\", entry 1, field "
       "\"price\": is not a number"},
      {R"({"achievements": [{"game_id": 1, "achievements": [
          {"name": "a", "hidden": 1}]}]})",
       "section \"achievements\", entry 1, \"achievements\", entry 1, field "
       "\"hidden\": is not true or false"},
      {R"({"friends": {"accounts": 3}})",
       "section \"friends\": \"accounts\" is not an array"},
      {R"({"gifts": [{"xkq_id": 1, "gifts": [{"value_cents": 5}]}]})",
       "section \"gifts\", entry 1, \"gifts\", entry 1, field \"gift\": is "
       "missing"},
      {R"({"statistics": [{"game_id": 1, "stats": [{"name": "s", "type": 4}]}]})",
       "section \"statistics\", entry 1, \"stats\", entry 1, field \"type\": "
       "is not 1 (integer), 2 (float) or 3 (average)"},
      {R"({"statistics": [{"game_id": 1, "stats": [{"name": "s"}],
          "values": [{"velk_id": 2, "name": "t", "value": 1}]}]})",
       "section \"statistics\", entry 1, \"values\", entry 1, field "
       "\"name\": names no statistic of \"stats\""},
      {R"({"storage_files": [{"game_id": 1, "velk_id": 2, "path": "slot"}]})",
       "section \"storage_files\", entry 1, field \"path\": is not "
       "\"folder/name\""},
      {R"({"payment_states": [{"game_id": 1, "token_id": "t"}]})",
       "section \"payment_states\", entry 1, field \"xkq_id\": is missing"},
  };
  for (const auto& c : kCases) {
    SandboxBackend backend{BackendOptions{}};
    std::string error;
    // A good section beside the bad one is not seeded either.
    std::string text = c.text;
    if (text.front() == '{' && text.find("\"assets\"") == std::string::npos) {
      text = R"({"assets": [{"game_id": 9, "velk_id": 9, "assets": [
          {"asset_id": 1, "product_id": 1, "quantity": 1}]}], )" +
             text.substr(1);
    }
    EXPECT_FALSE(ApplySeedDocument(text, &backend, &error)) << c.text;
    EXPECT_EQ(error.substr(0, std::string(c.error).size()), c.error) << error;
    EXPECT_TRUE(backend.Assets(9, 9).empty()) << c.text;
  }
}

TEST(SeedFileTest, SampleSeedIsAccepted) {
  SandboxBackend backend{BackendOptions{}};
  std::string error;
  EXPECT_TRUE(ApplySeedFile(VELK_SAMPLE_SEED, &backend, &error)) << error;
}

TEST(SeedFileTest, UnreadableFileIsNamedWithTheReason) {
  SandboxBackend backend{BackendOptions{}};
  std::string error;
  EXPECT_FALSE(ApplySeedFile("/nonexistent/seed.json", &backend, &error));
  EXPECT_EQ(error, "/nonexistent/seed.json: No such file or directory");
}

}  // namespace
}  // namespace velk::sandbox
