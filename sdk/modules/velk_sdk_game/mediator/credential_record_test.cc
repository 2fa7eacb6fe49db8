/*
 * Feeds hand-made messages to the record builders and tests the edges: keys and tickets at and
 * just past their limits, and a random number left out. The size cases sit in local tables. Each
 * pass builds its own messages and records, so no bytes carry over from one case to the next.
 */
#include "sdk/modules/velk_sdk_game/mediator/credential_record.h"

#include <gtest/gtest.h>

#include <string>

namespace velk {
namespace {

using velk_game_protocol::VelkGameAuthorityInfo;
using velk_game_protocol::VelkPlatformTicketInfo;

TEST(CredentialRecordTest, SessionKeyTakesExactlyItsBytes) {
  struct Case {
    std::string key;
    bool fits;
  } kCases[] = {
      {"", true},
      {"KKK", true},
      {std::string(16, 'K'), true},
      {std::string(17, 'K'), false},
  };
  for (const Case& c : kCases) {
    // The key lives inside a longer buffer, so reading past its field would
    // pull in the 'X' bytes.
    std::string backing = c.key + std::string(32, 'X');
    VelkGameAuthorityInfo info;
    info.set_game_id(2100);
    info.set_velk_id(77);
    info.mutable_game_credential()->set_game_id(2100);
    info.mutable_game_credential()->set_velk_id(77);
    info.mutable_game_credential()->set_session_key(backing.data(),
                                                    c.key.size());
    GameCredentialRecord record;
    std::string error;
    ASSERT_EQ(BuildGameCredentialRecord(info, &record, &error), c.fits)
        << c.key.size();
    if (!c.fits) {
      EXPECT_NE(error.find("session_key"), std::string::npos);
      // The text reads "session_key holds 17 bytes, more than its 16"; its letter k is lower case,
      // so a match for "KK" could only come from the key itself.
      EXPECT_EQ(error.find("KK"), std::string::npos) << "key bytes in error";
      // The builder had already copied 2100 when it met the key, so 0 here proves that the record
      // was reset.
      EXPECT_EQ(record.game_id, 0u);
      continue;
    }
    // Runs to index 16 inclusive to cover the closing zero: "KKK" must give zeros from 3 to 16, a
    // full key only at 16.
    for (size_t i = 0; i <= kSessionKeyBytes; ++i) {
      uint8_t want = i < c.key.size() ? 'K' : 0;
      EXPECT_EQ(record.session_key[i], want) << c.key.size() << " at " << i;
    }
    EXPECT_EQ(record.game_id, 2100u);
    EXPECT_EQ(record.credential_velk_id, 77u);
  }
}

// Each refused row makes one ticket a single byte too long and leaves the other empty, so the
// failure has one cause.
TEST(CredentialRecordTest, TicketMustFitItsRoom) {
  struct Case {
    size_t game_ticket;
    size_t platform_ticket;
    bool fits;
  } kCases[] = {
      {0, 0, true},
      {1024, 256, true},
      {1025, 0, false},
      {0, 257, false},
  };
  for (const Case& c : kCases) {
    VelkGameAuthorityInfo game;
    game.set_game_id(1);
    game.set_velk_id(2);
    game.mutable_game_credential()->set_game_id(1);
    game.mutable_game_credential()->set_velk_id(2);
    game.mutable_game_credential()->set_encrypted_game_ticket(
        std::string(c.game_ticket, 't'));
    VelkPlatformTicketInfo platform;
    platform.set_xkq_id(9);
    platform.set_ticket(std::string(c.platform_ticket, 'p'));
    GameCredentialRecord game_record;
    PlatformTicketRecord platform_record;
    // The && skips the platform builder once the game ticket is refused, as with 1025; the 257 row
    // gets past the game builder first. Passing null for the error also covers a refusal without a
    // message.
    bool fits = BuildGameCredentialRecord(game, &game_record, nullptr) &&
                BuildPlatformTicketRecord(platform, &platform_record, nullptr);
    EXPECT_EQ(fits, c.fits) << c.game_ticket << "/" << c.platform_ticket;
    if (fits) {
      EXPECT_EQ(game_record.ticket_size, c.game_ticket);
      EXPECT_EQ(platform_record.ticket_size, c.platform_ticket);
    }
  }
}

TEST(CredentialRecordTest, RandomsOnlyWhenPresent) {
  VelkGameAuthorityInfo info;
  info.set_game_id(1);
  info.set_velk_id(2);
  info.mutable_game_credential()->set_game_id(1);
  info.mutable_game_credential()->set_velk_id(2);
  // The client's number stays unset and must read as 0; the key and the ticket are missing too,
  // and the build still succeeds.
  info.mutable_game_credential()->set_server_random(99);
  GameCredentialRecord record;
  ASSERT_TRUE(BuildGameCredentialRecord(info, &record, nullptr));
  EXPECT_EQ(record.client_random, 0u);
  EXPECT_EQ(record.server_random, 99u);
}

}  // namespace
}  // namespace velk
