/*
 * Feeds seed documents to the seed reader and compares what a SandboxBackend or the DLC lists hold
 * afterwards. Documents are inline JSON, apart from a sample file whose path the build supplies.
 * Accepted documents are checked through the backend's own getters, so reader and backend are
 * exercised together. Refused ones are checked for the wording of the reason, and the larger table
 * of them also for leaving nothing behind in either the backend or the lists. Every test builds
 * its own backend; the network test alone applies several documents to one, to show what a later
 * document keeps.
 */
#include "sandbox/backend/seed_file.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "sdk/modules/velk_sdk/dlc/dlc_store_list.h"
#include "velk/share/proto/cs/user_space_message.pb.h"

namespace velk::sandbox {
namespace {

// The document names zone 1 in "rooms" before "zones" defines it, and puts "friends" last, so
// whoever writes a seed need not sort the sections by what they depend on.
TEST(SeedFileTest, SeedsTheServicesOfEachSection) {
  SandboxBackend backend{BackendOptions{}};
  std::string error;
  ASSERT_TRUE(ApplySeedDocument(R"({
      "assets": [{"game_id": 2100, "velk_id": 5, "assets": [
          {"asset_id": 11, "product_id": 3, "quantity": 4}]}],
      "rooms": [{"game_id": 2100, "zone_id": 1, "owner": 5, "members": [6],
                 "max_members": 4, "name": "Lobby", "password": "pw"}],
      "zones": [{"game_id": 2100, "zones": [{"zone_id": 1, "name": "EU"}]}],
      "game_servers": [{"game_id": 2100,
          "pairs": {"velk_gameserver_servername": "Arena"},
          "players": [{"velk_id": 6, "nickname": "Mira", "score": -3}]}],
      "statistics": [{"game_id": 2100,
          "stats": [{"name": "wins"}, {"name": "speed", "type": 2}],
          "values": [{"velk_id": 5, "name": "speed", "value": 2.5}]}],
      "space_works": [{"game_id": 2100, "sw_id": 42, "name": "Red car",
          "creators": [5], "tags": ["car"], "metadata": {"color": "red"},
          "share_level": 2, "subscribers": [6],
          "scores": [{"velk_id": 6, "score": 4}]}],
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
  // A room entry has no field for an id, so 5001 is not taken from the document but is the number
  // expected from the backend itself. A change to how rooms are numbered has to be carried over
  // here.
  ASSERT_TRUE(backend.RoomOf(5001, &room));
  EXPECT_EQ(room.owner, 5u);
  // Exact equality shows that the owner, 5, is kept apart from the member list and is not added to
  // it.
  EXPECT_EQ(room.members, std::vector<uint64_t>{6});
  EXPECT_EQ(room.max_members, 4u);
  EXPECT_EQ(room.password, "pw");
  // The document gives a listed server no id either. The test therefore takes the id from the
  // listing and uses it for the two lookups below.
  const std::vector<uint64_t> servers = backend.ListedGameServers(2100);
  ASSERT_EQ(servers.size(), 1u);
  // The whole vector is compared, so a pair the backend added by itself would fail here, not just
  // a missing one.
  EXPECT_EQ(backend.GameServerData(servers[0]),
            (std::vector<std::pair<std::string, std::string>>{
                {"velk_gameserver_servername", "Arena"}}));
  // This getter yields ids and nicknames only. The score of -3 is in the document to show that a
  // negative whole number is accepted, where ids and counts must be unsigned.
  EXPECT_EQ(backend.GameServerPlayers(servers[0]),
            (std::vector<std::pair<uint64_t, std::string>>{{6, "Mira"}}));
  std::vector<SeededStatValue> stats = backend.StoredStats(2100, 5);
  // Two statistics are defined but just "speed" has a value for player 5. "wins" must not show up
  // as a stored value merely because it is defined.
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_EQ(stats[0].stats_id, 2u);  // numbered from 1 in order
  // 2.5 has an exact binary form, so plain equality is enough; a value such as 0.1 could fail if
  // it passed through a float.
  EXPECT_EQ(stats[0].float_value, 2.5);
  std::string work_bytes;
  // The backend hands a work out as serialized protobuf bytes, so the test parses them back before
  // it can look at single fields.
  ASSERT_TRUE(backend.SpaceWorkOf(42, &work_bytes));
  velk::SpaceWorkItem work;
  ASSERT_TRUE(work.ParseFromString(work_bytes));
  EXPECT_EQ(work.game_id(), 2100u);
  EXPECT_EQ(work.name(), "Red car");
  ASSERT_EQ(work.creator_velk_ids_size(), 1);
  EXPECT_EQ(work.creator_velk_ids(0), 5u);
  ASSERT_EQ(work.metadatas_size(), 1);
  EXPECT_EQ(work.metadatas(0).value(), "red");
  EXPECT_EQ(work.share_level(), velk::SPACE_WORK_SHARE_LEVEL_PUBLIC);
  // The document lists subscribers under the work, while this lookup goes the other way, from
  // player 6 to the works subscribed to.
  EXPECT_EQ(backend.SpaceWorkSubscriptions(6), std::vector<uint64_t>{42});
  std::map<std::string, StorageServerFile> files =
      backend.StorageServerFiles(2100, 5);
  // The count has to be asserted first: operator[] on a missing key would insert an empty file,
  // and the checks below would then report wrong contents instead of a missing path.
  ASSERT_EQ(files.count("saves/slot1"), 1u);
  EXPECT_EQ(files["saves/slot1"].data, "hello");
  EXPECT_TRUE(files["saves/slot1"].complete);
}

// Each case breaks one rule, and the reason must lead to the spot: section, entry, nested list
// with its entry, then field. Entries count from 1, so a repeated sw_id in the second work is
// reported as "entry 2". Number cases sit just past the limit where there is one: 4294967296 is
// one more than a 32-bit field holds, and type 6 follows the last valid 5.
TEST(SeedFileTest, RefusalNamesTheSectionTheFieldAndTheReasonAndSeedsNothing) {
  const struct {
    const char* text;
    const char* error;
  } kCases[] = {
      {"not json", "not JSON: "},
      {"[1]", "the document is not an object of sections"},
      {R"({"zone": []})",
       "section \"zone\": unknown (known: friends, achievements, "
       "leaderboards, zones, rooms, game_servers, products, assets, gifts, "
       "statistics, space_works, dlc, payment_states, storage_files, "
       "network)"},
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
      {R"({"game_servers": [{"game_id": 1, "pairs": {"map": 5}}]})",
       "section \"game_servers\", entry 1, \"pairs\", field \"map\": is not a "
       "text"},
      {R"({"game_servers": [{"game_id": 1, "pairs": {
          "velk_gameserver_current_player_count": "3"}}]})",
       "section \"game_servers\", entry 1, \"pairs\", field "
       "\"velk_gameserver_current_player_count\": is counted from "
       "\"players\""},
      {R"({"game_servers": [{"game_id": 1, "players": [
          {"velk_id": 2, "score": 1.5}]}]})",
       "section \"game_servers\", entry 1, \"players\", entry 1, field "
       "\"score\": is not a whole number"},
      {R"({"space_works": [{"game_id": 1, "sw_id": 3, "type": 6}]})",
       "section \"space_works\", entry 1, field \"type\": is not 0 to 5 (a "
       "work type)"},
      {R"({"space_works": [{"game_id": 1, "sw_id": 3},
                           {"game_id": 1, "sw_id": 3}]})",
       "section \"space_works\", entry 2, field \"sw_id\": names a work "
       "seeded before"},
      {R"({"space_works": [{"game_id": 1, "sw_id": 3, "tags": ["a", 1]}]})",
       "section \"space_works\", entry 1, field \"tags\": holds a value "
       "that is no text"},
      {R"({"space_works": [{"game_id": 1, "sw_id": 3, "scores": [
          {"velk_id": 2, "score": 9}]}]})",
       "section \"space_works\", entry 1, \"scores\", entry 1, field "
       "\"score\": is not 0 to 5"},
      {R"({"dlc": [{"game_id": 1, "dlcs": [{"name": "Wings"}]}]})",
       "section \"dlc\", entry 1, \"dlcs\", entry 1, field \"dlc_id\": is "
       "missing"},
      {R"({"dlc": [{"game_id": 1, "dlcs": [{"dlc_id": 5, "version": "1.0"}]}]})",
       "section \"dlc\", entry 1, \"dlcs\", entry 1, field \"version\": is "
       "not \"a.b.c.d\""},
      {R"({"dlc": [{"game_id": 1}, {"game_id": 1}]})",
       "section \"dlc\", entry 2, field \"game_id\": names a game listed "
       "before"},
      {R"({"payment_states": [{"game_id": 1, "token_id": "t"}]})",
       "section \"payment_states\", entry 1, field \"xkq_id\": is missing"},
  };
  // A new backend per case keeps anything seeded by one case from hiding or faking a result in the
  // next.
  for (const auto& c : kCases) {
    SandboxBackend backend{BackendOptions{}};
    std::string error;
    // A good section beside the bad one is not seeded either.
    std::string text = c.text;
    // Texts that are not objects have no place for another section and stay as they are. A case
    // with its own "assets" is left alone too, since a second section of that name would make a
    // duplicate key.
    if (text.front() == '{' && text.find("\"assets\"") == std::string::npos) {
      // The good section replaces the opening brace: {"zones": {}} becomes {"assets": [...],
      // "zones": {}}. The added text ends in a comma, so a case must hold at least one section; an
      // empty object would turn into broken JSON and be refused for the wrong reason.
      text = R"({"assets": [{"game_id": 9, "velk_id": 9, "assets": [
          {"asset_id": 1, "product_id": 1, "quantity": 1}]}], )" +
             text.substr(1);
    }
    EXPECT_FALSE(ApplySeedDocument(text, &backend, &error)) << c.text;
    // Only the start is compared, so a case may stop before wording it does not want to fix, as
    // "not JSON: " does ahead of the parser's own message. An error shorter than expected still
    // fails, because substr then returns all of it.
    EXPECT_EQ(error.substr(0, std::string(c.error).size()), c.error) << error;
    // No case uses game 9 with player 9, so an asset found here could only come from the good
    // section put in above.
    EXPECT_TRUE(backend.Assets(9, 9).empty()) << c.text;
    // The platform client reads the same document and refuses it alike.
    std::map<uint64_t, std::string> lists;
    std::string dlc_error;
    EXPECT_FALSE(ReadSeedDlcLists(text, &lists, &dlc_error)) << c.text;
    // Both readers are compared in full here, not by prefix, so their messages may not drift apart
    // even past the part the table fixes.
    EXPECT_EQ(dlc_error, error);
    // This matters most for the case with game 1 listed twice in "dlc": its first entry is good,
    // yet no list may remain from it.
    EXPECT_TRUE(lists.empty()) << c.text;
  }
}

// A run's stand-ins serve on ports of their own: the client configuration
// and the relay answer name them, and a run on the relay path says so in the
// configuration's lines; a section without lines keeps the default lines.
TEST(SeedFileTest, NetworkSectionNamesTheRunsStandInsAndItsLines) {
  // One backend serves the whole test on purpose: each accepted document names a few fields, and
  // the checks after it show that fields set earlier, or left at their defaults, survive.
  SandboxBackend backend{BackendOptions{}};
  // Taken before any seeding, so the default lines can be compared later without being spelled out
  // here.
  const ClientConfigAnswer before = backend.CurrentClientConfigAnswer();
  std::string error;
  ASSERT_TRUE(ApplySeedDocument(
      R"({"network": {"nat_online_port": 51234, "channel_relay_port": 51235}})",
      &backend, &error))
      << error;
  ClientConfigAnswer config = backend.CurrentClientConfigAnswer();
  EXPECT_EQ(config.first_port, 51234u);
  // The single "nat_online_port" fills both ports of the client configuration, just as
  // "nat_online_host" fills both domains further down.
  EXPECT_EQ(config.second_port, 51234u);
  EXPECT_EQ(config.other_configs, before.other_configs);
  EXPECT_EQ(backend.CurrentRelayAnswer().relay_port, 51235u);
  ASSERT_TRUE(ApplySeedDocument(
      R"({"network": {"other_configs": ["base_relay_mode = 101"]}})", &backend,
      &error))
      << error;
  config = backend.CurrentClientConfigAnswer();
  EXPECT_EQ(config.first_port, 51234u);
  // The given lines replace the default ones as a whole; they are not appended to them.
  EXPECT_EQ(config.other_configs,
            std::vector<std::string>{"base_relay_mode = 101"});
  // Stand-ins on another machine: the addresses go where the ports went.
  EXPECT_EQ(config.first_domain, "127.0.0.1");
  EXPECT_EQ(backend.CurrentRelayAnswer().relay_ip, 0x7F000001u);
  ASSERT_TRUE(ApplySeedDocument(
      R"({"network": {"nat_online_host": "198.18.0.1",
                      "channel_relay_ip": "198.18.0.2"}})",
      &backend, &error))
      << error;
  config = backend.CurrentClientConfigAnswer();
  EXPECT_EQ(config.first_domain, "198.18.0.1");
  EXPECT_EQ(config.second_domain, "198.18.0.1");
  EXPECT_EQ(config.first_port, 51234u);
  EXPECT_EQ(backend.CurrentRelayAnswer().relay_ip, 0xC6120002u);
  EXPECT_EQ(backend.CurrentRelayAnswer().relay_port, 51235u);
  // The port cases 0 and 65536 lie directly outside the accepted range of 1 to 65535. Some
  // expected texts are cut short, which the prefix comparison below allows.
  struct Case {
    const char* text;
    const char* error;
  } kCases[] = {
      {R"({"network": []})", "section \"network\": is not an object"},
      {R"({"network": {"nat_online_port": 0}})",
       "section \"network\", field \"nat_online_port\": is not a port from 1 "
       "to 65535"},
      {R"({"network": {"channel_relay_port": 65536}})",
       "section \"network\", field \"channel_relay_port\": is not a port"},
      {R"({"network": {"other_configs": [7]}})",
       "section \"network\", field \"other_configs\": holds a value"},
      {R"({"network": {"channel_relay_ip": "lan-host"}})",
       "section \"network\", field \"channel_relay_ip\": is not an IPv4 "
       "address"},
      {R"({"network": {"nat_online_host": "a b"}})",
       "section \"network\", field \"nat_online_host\": is not a host"},
      {R"({"network": {"nat_online_host": 7}})",
       "section \"network\", field \"nat_online_host\": is not a text"},
      {R"({"network": {"relay_mode": 3}})",
       "section \"network\", field \"relay_mode\": unknown"},
  };
  // These cases reuse the backend and the error string from above, so each refusal has to
  // overwrite the reason left by the one before it.
  for (const Case& c : kCases) {
    EXPECT_FALSE(ApplySeedDocument(c.text, &backend, &error)) << c.text;
    EXPECT_EQ(error.substr(0, std::string(c.error).size()), c.error) << error;
  }
}

// The lists are checked by passing them to the SDK's own reader, ReadDlcStoreList, instead of
// comparing JSON text, so the layout may change as long as the helper still understands it. The
// "zones" section is there to show that other sections do not disturb the reading.
TEST(SeedFileTest, DlcListsAreTheStoresListsTheDlcHelperReads) {
  const std::string text = R"({
      "zones": [{"game_id": 2100, "zones": [{"zone_id": 1}]}],
      "dlc": [{"game_id": 2100, "dlcs": [
          {"dlc_id": 501, "name": "Wings", "price": 5, "branch_id": 7},
          {"dlc_id": 502, "name": "Boots", "description": "Fast",
           "version": "1.2.3.4"}]}]})";
  std::map<uint64_t, std::string> lists;
  std::string error;
  ASSERT_TRUE(ReadSeedDlcLists(text, &lists, &error)) << error;
  ASSERT_EQ(lists.count(2100), 1u);
  std::vector<VelkDlcStateInfo> records;
  ASSERT_TRUE(ReadDlcStoreList(lists[2100], 2100, &records));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].dlc_id, 501u);
  EXPECT_EQ(std::string(records[0].name.c_str()), "Wings");
  EXPECT_EQ(records[0].original_price, 5);
  // The seed's "branch_id" is what the helper reports as product_id, so 7 must come back under
  // that name.
  EXPECT_EQ(records[0].product_id, 7u);
  // "Wings" gives no version, and the helper must still see a complete four-part one.
  EXPECT_EQ(std::string(records[0].version.c_str()), "1.0.0.0");
  EXPECT_EQ(std::string(records[1].description.c_str()), "Fast");
  EXPECT_EQ(records[1].version_num, 0x0001000200030004u);
  // The backend takes the document too and leaves the lists to the client.
  SandboxBackend backend{BackendOptions{}};
  EXPECT_TRUE(ApplySeedDocument(text, &backend, &error)) << error;
}

// VELK_SAMPLE_SEED has to be defined by the build as the path of the sample document. Only
// acceptance is checked, so the sample's contents can change freely while they keep to the format.
TEST(SeedFileTest, SampleSeedIsAccepted) {
  SandboxBackend backend{BackendOptions{}};
  std::string error;
  EXPECT_TRUE(ApplySeedFile(VELK_SAMPLE_SEED, &backend, &error)) << error;
}

TEST(SeedFileTest, UnreadableFileIsNamedWithTheReason) {
  SandboxBackend backend{BackendOptions{}};
  std::string error;
  EXPECT_FALSE(ApplySeedFile("/nonexistent/seed.json", &backend, &error));
  // The reason is the path, a colon and the system's text for a missing file. That last part is
  // the usual POSIX wording and would differ on a system that phrases it another way.
  EXPECT_EQ(error, "/nonexistent/seed.json: No such file or directory");
}

}  // namespace
}  // namespace velk::sandbox
