/*
 * Checks ParseFriendsSeed on text held in memory, with no file or backend involved. One test
 * parses a document using all four sections and compares values that are easy to lose, such as the
 * largest 64-bit id and zeros inside id lists. The other feeds in broken documents and looks in
 * the error text for the fragment that names the culprit.
 */
#include "sandbox/backend/friends_seed.h"

#include <gtest/gtest.h>

#include <string>

namespace velk::sandbox {
namespace {

TEST(FriendsSeedTest, ReadsEverySeedOfTheDocument) {
  FriendsSeed seed;
  std::string error;
  ASSERT_TRUE(ParseFriendsSeed(R"({
      "accounts": [{"xkq_id": 900, "velk_id": 18446744073709551615}],
      "friend_lists": [{"xkq_id": 900, "friends": [
          {"velk_id": 7, "online_state": 1, "game_playing_state": 4}]}],
      "profiles": [{"velk_id": 7, "nick_name": "Ann", "state": 2250009}],
      "coplay": [{"velk_id": 5, "friends": [7, 0],
                  "times": [{"velk_id": 7, "play_time": 60}],
                  "games": [{"velk_id": 7, "game_ids": [0, 12]}]}]})",
                               &seed, &error))
      << error;
  ASSERT_EQ(seed.accounts.size(), 1u);
  EXPECT_EQ(seed.accounts[0].second, 18446744073709551615ull);
  ASSERT_EQ(seed.friend_lists.size(), 1u);
  ASSERT_EQ(seed.friend_lists[0].second.size(), 1u);
  EXPECT_EQ(seed.friend_lists[0].second[0].game_playing_state, 4u);
  ASSERT_EQ(seed.profiles.size(), 1u);
  EXPECT_EQ(seed.profiles[0].state, 2250009u);
  EXPECT_EQ(seed.profiles[0].nick_name, "Ann");
  ASSERT_EQ(seed.coplay.size(), 1u);
  EXPECT_EQ(seed.coplay[0].second.friends, (std::vector<uint64_t>{7, 0}));
  ASSERT_EQ(seed.coplay[0].second.games.size(), 1u);
  EXPECT_EQ(seed.coplay[0].second.games[0].second,
            (std::vector<uint64_t>{0, 12}));
  // The same `seed` is passed again: an empty object adds nothing and still succeeds, since each
  // section may be absent.
  EXPECT_TRUE(ParseFriendsSeed("{}", &seed, &error)) << error;
}

TEST(FriendsSeedTest, RefusesADocumentNamingWhatIsWrong) {
  // `named` is a fragment to find in the error, not the full message. 4294967296 is one more than
  // a 32-bit field can hold.
  struct Case {
    const char* text;
    const char* named;
  } cases[] = {
      {"{\"profiles\": [", "not JSON"},
      {"[]", "not an object"},
      {R"({"accounts": [{"xkq_id": -1}]})", "\"xkq_id\""},
      {R"({"accounts": [{"xkq_id": 1.5}]})", "\"xkq_id\""},
      {R"({"profiles": {}})", "\"profiles\" is not an array"},
      {R"({"profiles": [7]})", "\"profiles\" is not an object"},
      {R"({"profiles": [{"nick_name": 7}]})", "\"nick_name\""},
      {R"({"friend_lists": [{"friends": [{"online_state": 4294967296}]}]})",
       "\"online_state\""},
      {R"({"coplay": [{"friends": ["7"]}]})", "\"friends\""},
      {R"({"coplay": [{"games": [{"game_ids": 12}]}]})", "\"game_ids\""},
  };
  for (const Case& c : cases) {
    // Fresh for each case, because a failed parse leaves the seed unspecified and an old error
    // text could match the next case's fragment.
    FriendsSeed seed;
    std::string error;
    EXPECT_FALSE(ParseFriendsSeed(c.text, &seed, &error)) << c.text;
    EXPECT_NE(error.find(c.named), std::string::npos)
        << c.text << ": " << error;
  }
}

}  // namespace
}  // namespace velk::sandbox
