/*
 * These tests drive the authentication of a single backend call through its public methods, with
 * tickets placed in a local set of slots. Most tests fill the slots, build an object on them, call
 * InitTicket to copy a ticket, and only then ask for a credential or use the body cipher. The
 * results are checked from outside: headers are decoded back into messages, and bodies are
 * encrypted or decrypted directly with the expected key. The game and platform tickets use
 * different users and key bytes, so each result shows which ticket was chosen.
 */
#include "sdk/modules/velk_share/auth/pb_authentication.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/common/tea_cipher.h"
#include "sdk/modules/velk_share/auth/base64.h"
#include "sdk/modules/velk_share/auth/content_length_crc.h"

namespace velk::share {
namespace {

// Target of CollectLine; null outside a running fixture test. It has to be a global because the
// log sink is a plain function pointer and cannot carry a fixture object with it.
std::vector<std::pair<int, std::string>>* g_lines = nullptr;

void CollectLine(int level, const char* line) {
  if (g_lines != nullptr) g_lines->emplace_back(level, line);
}

// Builds a game ticket whose bytes count upwards from 0 and wrap after 255, so a prefix of any
// length can be predicted. ticket_length is stored as given, even beyond the array, which lets
// tests feed oversized lengths.
GameTicketSlotRecord GameTicket(uint64_t user, uint64_t game, uint8_t key_byte,
                                uint16_t ticket_length) {
  GameTicketSlotRecord r;
  r.user_id = user;
  r.game_id = game;
  r.key_id = 9001;
  r.session_key.fill(key_byte);
  r.session_key[16] = 0xEE;  // the spare byte is never part of the key
  r.ticket_length = ticket_length;
  for (size_t i = 0; i < r.encrypted_game_ticket.size(); ++i) {
    r.encrypted_game_ticket[i] = static_cast<uint8_t>(i);
  }
  return r;
}

// Platform counterpart of GameTicket. Its ticket bytes are 0xA0 ^ i, so the first three are A0, A1
// and A2 and cannot be mistaken for the start of a game ticket.
PlatformTicketSlotRecord PlatformTicket(uint64_t user, uint8_t key_byte,
                                        uint16_t ticket_length) {
  PlatformTicketSlotRecord r;
  r.user_id = user;
  r.session_key.fill(key_byte);
  r.ticket_length = ticket_length;
  for (size_t i = 0; i < r.ticket.size(); ++i) {
    r.ticket[i] = static_cast<uint8_t>(0xA0 ^ i);
  }
  r.agent_client_type = velk::EnumAgentClientTypeLumoraClientHK;
  r.client_type = velk::EnumClientTypeDeveloper;
  r.login_account_type = velk::EnumLoginAccountTypeMurmel;
  // Three bytes, so that the terminating NUL is copied along with the two letters.
  std::memcpy(r.personal_home_region.data(), "HK", 3);
  return r;
}

TeaKey KeyOf(uint8_t byte) {
  TeaKey key;
  key.fill(byte);
  return key;
}

// Uses EXPECT rather than ASSERT because a fatal gtest assertion can only stand in a function
// returning void. After a parse failure the caller still gets a message, and its own checks then
// run on that.
velk::Credential DecodeCredential(const std::string& header) {
  velk::Credential credential;
  EXPECT_TRUE(credential.ParseFromString(Base64Decode(header)));
  return credential;
}

// Routes the process-wide log sink into lines_ for the length of one test. Each test gets a fresh
// fixture, so slots_ starts without tickets and lines_ starts empty.
class PbAuthenticationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_lines = &lines_;
    PbAuthentication::SetLogSink(CollectLine);
  }
  // The sink is removed before g_lines is cleared, and both happen before lines_ is destroyed, so
  // no later log call can reach a dead vector.
  void TearDown() override {
    PbAuthentication::SetLogSink(nullptr);
    g_lines = nullptr;
  }

  // A reply header as the backend builds it for a plain call.
  static std::string ReplyHeader(const velk::TicketValidator& validator,
                                 int32_t credential_random, uint8_t key_byte) {
    // The random travels twice: in the clear in the credential and inside the encrypted validator.
    // Passing credential_random separately lets a test make the two disagree.
    velk::Credential credential;
    credential.set_userid(validator.userid());
    credential.set_random(credential_random);
    std::string cipher;
    EXPECT_TRUE(
        TeaEncrypt(validator.SerializeAsString(), KeyOf(key_byte), &cipher));
    credential.set_encrypted_validator(cipher);
    return Base64Encode(credential.SerializeAsString());
  }

  TicketSlots slots_;
  std::vector<std::pair<int, std::string>> lines_;
};

// With both slots filled the game ticket wins, and nothing of the platform ticket enters the
// credential. As this is not a plain call, random and validator stay absent as well.
TEST_F(PbAuthenticationTest, GameTicketGivesVelkIdCredential) {
  slots_.SetGameTicket(GameTicket(42, 7, 0x11, 5));
  slots_.SetPlatformTicket(PlatformTicket(99, 0x22, 3));
  PbAuthentication auth(false, 8192, &slots_);
  auth.InitTicket(nullptr);

  const velk::Credential c = DecodeCredential(auth.GetCredential(10));
  EXPECT_EQ(c.userid(), 42u);
  EXPECT_EQ(c.userid_type(), velk::EnumUserIdTypeVelkId);
  EXPECT_EQ(c.gameid(), 7u);
  EXPECT_EQ(c.keyid(), 9001u);
  // The explicit length is needed because the first ticket byte is 0, which would otherwise end
  // the string at once.
  EXPECT_EQ(c.encrypted_game_ticket(), std::string("\0\1\2\3\4", 5));
  EXPECT_FALSE(c.has_encrypted_xkq_ticket());
  EXPECT_FALSE(c.has_random());
  EXPECT_FALSE(c.has_encrypted_validator());
  for (bool unset : {c.has_client_print(), c.has_nonce(), c.has_mac(),
                     c.has_application_channel_id()}) {
    EXPECT_FALSE(unset);
  }
  // One line in total: InitTicket logs its choice of ticket, and a successful GetCredential adds
  // nothing.
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0].second,
            "[InitTicket]appstore_ticket, client_random: 0, server_random:0");
}

// A ticket length of 0 drops the key id together with the ticket bytes, although the record holds
// key id 9001. User, id type and game id are still sent.
TEST_F(PbAuthenticationTest, EmptyGameTicketCarriesNoKeyIdNorTicket) {
  slots_.SetGameTicket(GameTicket(42, 7, 0x11, 0));
  PbAuthentication auth(false, 8192, &slots_);
  auth.InitTicket(nullptr);
  const velk::Credential c = DecodeCredential(auth.GetCredential(0));
  EXPECT_EQ(c.userid(), 42u);
  EXPECT_EQ(c.userid_type(), velk::EnumUserIdTypeVelkId);
  EXPECT_TRUE(c.has_gameid());
  EXPECT_FALSE(c.has_keyid());
  EXPECT_FALSE(c.has_encrypted_game_ticket());
}

TEST_F(PbAuthenticationTest, PlatformTicketGivesXkqIdCredential) {
  slots_.SetPlatformTicket(PlatformTicket(99, 0x22, 3));
  PbAuthentication auth(false, 8192, &slots_);
  auth.InitTicket(nullptr);

  const velk::Credential c = DecodeCredential(auth.GetCredential(0));
  EXPECT_EQ(c.userid(), 99u);
  EXPECT_TRUE(c.has_userid_type());
  EXPECT_EQ(c.userid_type(), velk::EnumUserIdTypeXkqId);
  EXPECT_TRUE(c.has_gameid());
  // The platform ticket has no game, yet the field is written explicitly as 0 rather than left
  // out.
  EXPECT_EQ(c.gameid(), 0u);
  EXPECT_EQ(c.encrypted_xkq_ticket(), "\xA0\xA1\xA2");
  EXPECT_EQ(c.agent_client_type(), velk::EnumAgentClientTypeLumoraClientHK);
  EXPECT_EQ(c.client_type(), velk::EnumClientTypeDeveloper);
  EXPECT_EQ(c.login_account_type(), velk::EnumLoginAccountTypeMurmel);
  EXPECT_EQ(c.personal_home_region(), "HK");
  EXPECT_FALSE(c.has_keyid());
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0].second,
            "[InitTicket]xkq_ticket, client_random: 0, server_random:0");
}

TEST_F(PbAuthenticationTest, PlatformTicketFieldsThatAreEmptyStayOut) {
  PlatformTicketSlotRecord ticket = PlatformTicket(99, 0x22, 0);
  ticket.personal_home_region.fill('\0');
  slots_.SetPlatformTicket(ticket);
  PbAuthentication auth(false, 8192, &slots_);
  auth.InitTicket(nullptr);
  const velk::Credential c = DecodeCredential(auth.GetCredential(0));
  EXPECT_TRUE(c.has_encrypted_xkq_ticket());  // present though empty
  EXPECT_TRUE(c.encrypted_xkq_ticket().empty());
  EXPECT_FALSE(c.has_personal_home_region());
}

// Lengths from the store are clamped to their fields, and a region without
// its terminator ends at the field's end.
TEST_F(PbAuthenticationTest, CredentialNeverReadsPastAField) {
  // 5000 exceeds the 1024-byte field, so the credential must carry exactly 1024 ticket bytes.
  slots_.SetGameTicket(GameTicket(42, 7, 0x11, 5000));
  PbAuthentication game(false, 8192, &slots_);
  game.InitTicket(nullptr);
  EXPECT_EQ(
      DecodeCredential(game.GetCredential(0)).encrypted_game_ticket().size(),
      kGameTicketSize);

  // Needs slots of its own: slots_ already holds a game ticket, which would win over the platform
  // ticket under test.
  TicketSlots platform_only;
  PlatformTicketSlotRecord ticket = PlatformTicket(99, 0x22, 300);
  // Overwrites the terminator too, leaving 24 letters without a NUL; the region read back must be
  // exactly those 24.
  ticket.personal_home_region.fill('R');
  platform_only.SetPlatformTicket(ticket);
  PbAuthentication platform(false, 8192, &platform_only);
  platform.InitTicket(nullptr);
  const velk::Credential c = DecodeCredential(platform.GetCredential(0));
  EXPECT_EQ(c.encrypted_xkq_ticket().size(), kPlatformTicketSize);
  EXPECT_EQ(c.personal_home_region(), std::string(kHomeRegionSize, 'R'));
}

TEST_F(PbAuthenticationTest, GivenTicketWinsOverSlotsAndPlatform) {
  slots_.SetGameTicket(GameTicket(42, 7, 0x11, 5));
  slots_.SetPlatformTicket(PlatformTicket(99, 0x22, 3));
  const GameTicketSlotRecord borrowed = GameTicket(500, 8, 0x33, 2);
  PbAuthentication auth(false, 8192, &slots_);
  auth.InitTicket(&borrowed);

  const velk::Credential c = DecodeCredential(auth.GetCredential(0));
  EXPECT_EQ(c.userid(), 500u);
  EXPECT_EQ(c.gameid(), 8u);

  // Decrypting with key byte 0x33 proves that the session key also comes from the borrowed ticket,
  // not only the ids.
  std::string cipher, plain;
  ASSERT_TRUE(auth.EncryptBody("body", &cipher));
  EXPECT_TRUE(TeaDecrypt(cipher, KeyOf(0x33), 8192, &plain));
  EXPECT_EQ(plain, "body");

  // A borrowed ticket without a user leaves no platform fallback.
  const GameTicketSlotRecord empty;
  PbAuthentication none(false, 8192, &slots_);
  none.InitTicket(&empty);
  EXPECT_FALSE(none.has_user());
  EXPECT_TRUE(none.GetCredential(0).empty());
}

// Without a user in either slot, the credential is empty and both body directions fail. The single
// log line is the level 5 one from GetCredential, so InitTicket logs nothing when it finds no
// ticket.
TEST_F(PbAuthenticationTest, NoTicketRefusesEverything) {
  PbAuthentication auth(true, 8192, &slots_);
  auth.InitTicket(nullptr);
  EXPECT_TRUE(auth.GetCredential(10).empty());
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0].first, 5);
  EXPECT_EQ(lines_[0].second,
            "[PbAuthentication]GetCredential, velk id and xkq id is Empty");

  std::string out;
  EXPECT_FALSE(auth.EncryptBody("body", &out));
  std::string cipher;
  ASSERT_TRUE(TeaEncrypt("body", TeaKey{}, &cipher));
  EXPECT_FALSE(auth.DecryptBody(cipher, &out));  // not even with the zero key
}

// The platform ticket is present in both rounds. With a game ticket beside it the key byte must be
// 0x11; without one it falls back to 0x22.
TEST_F(PbAuthenticationTest, BodyCipherUsesTheTicketsSessionKey) {
  struct Case {
    bool game;
    uint8_t key_byte;
  } const kCases[] = {{true, 0x11}, {false, 0x22}};
  for (const Case& c : kCases) {
    TicketSlots slots;
    if (c.game) slots.SetGameTicket(GameTicket(42, 7, 0x11, 5));
    slots.SetPlatformTicket(PlatformTicket(99, 0x22, 3));
    PbAuthentication auth(false, 8192, &slots);
    auth.InitTicket(nullptr);

    std::string cipher, plain;
    ASSERT_TRUE(auth.EncryptBody("request body", &cipher));
    ASSERT_TRUE(TeaDecrypt(cipher, KeyOf(c.key_byte), 8192, &plain));
    EXPECT_EQ(plain, "request body");

    std::string reply_cipher, reply;
    ASSERT_TRUE(TeaEncrypt("reply body", KeyOf(c.key_byte), &reply_cipher));
    ASSERT_TRUE(auth.DecryptBody(reply_cipher, &reply));
    EXPECT_EQ(reply, "reply body");
  }
}

TEST_F(PbAuthenticationTest, DecryptRefusesEmptyAndDamagedReplies) {
  slots_.SetGameTicket(GameTicket(42, 7, 0x11, 5));
  PbAuthentication auth(false, 8192, &slots_);
  auth.InitTicket(nullptr);

  // empty_plain is a proper cipher under the right key, but its body is empty, and DecryptBody has
  // to refuse that too.
  std::string empty_plain, good;
  ASSERT_TRUE(TeaEncrypt("", KeyOf(0x11), &empty_plain));
  ASSERT_TRUE(TeaEncrypt("a reply", KeyOf(0x11), &good));
  std::string tampered = good;
  tampered[tampered.size() - 3] ^= 0x5A;
  // A length of 24 is a whole number of 8-byte TEA blocks, so the length alone cannot give this
  // text away; the 12-byte prefix below covers the uneven length.
  const std::string not_cipher = "<html>error page</html>!";  // 24 bytes

  for (const std::string& reply :
       {empty_plain, tampered, not_cipher, good.substr(0, 12), std::string()}) {
    // The sentinel shows that a failed decrypt leaves the caller's output as it was.
    std::string out = "untouched";
    EXPECT_FALSE(auth.DecryptBody(reply, &out));
    EXPECT_EQ(out, "untouched");
  }
  EXPECT_FALSE(auth.DecryptBody(good, nullptr));
  EXPECT_FALSE(auth.EncryptBody("x", nullptr));
}

// For a plain call, GetCredential adds a random and an encrypted validator holding the same
// random, the ids, and the CRC of the body length. The object keeps that validator, and the last
// check compares it byte for byte with the one sent.
TEST_F(PbAuthenticationTest, PlainCallCarriesEncryptedValidator) {
  slots_.SetGameTicket(GameTicket(42, 7, 0x11, 5));
  PbAuthentication auth(true, 8192, &slots_);
  auth.InitTicket(nullptr);
  const velk::Credential c = DecodeCredential(auth.GetCredential(1234));

  ASSERT_TRUE(c.has_random());
  EXPECT_GE(c.random(), 0);
  EXPECT_LE(c.random(), 32767);
  std::string plain;
  ASSERT_TRUE(TeaDecrypt(c.encrypted_validator(), KeyOf(0x11), 8192, &plain));
  velk::TicketValidator v;
  ASSERT_TRUE(v.ParseFromString(plain));
  EXPECT_EQ(v.random(), c.random());
  EXPECT_EQ(v.userid(), 42u);
  EXPECT_EQ(v.gameid(), 7u);
  EXPECT_EQ(v.content_len_crc(), 0x9BE3E0A3u);  // CRC of "1234"
  EXPECT_EQ(auth.request_validator().SerializeAsString(),
            v.SerializeAsString());
}

TEST_F(PbAuthenticationTest, ReplyCredentialMustEchoTheRequest) {
  slots_.SetGameTicket(GameTicket(42, 7, 0x11, 5));
  PbAuthentication auth(true, 8192, &slots_);
  auth.InitTicket(nullptr);
  ASSERT_FALSE(auth.GetCredential(10).empty());

  // Builds the reply's validator; each failing case below changes one input of the passing one, so
  // a refusal points to a single rule.
  auto validator = [&](uint64_t user, uint64_t game, int32_t random,
                       int32_t length) {
    velk::TicketValidator v;
    v.set_random(random);
    v.set_userid(user);
    v.set_gameid(game);
    v.set_content_len_crc(ContentLengthCrc(length));
    return v;
  };
  // Picked without looking at the request's random. What has to agree is the reply's clear random
  // with the one inside its validator, while user and game must match the request.
  const int32_t r = 4321;
  std::string tampered = ReplyHeader(validator(42, 7, r, 300), r, 0x11);
  // Swapping in 'A', or 'B' where an 'A' already stands, always changes the character and keeps it
  // within the Base64 alphabet.
  tampered[tampered.size() / 2] =
      tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';

  struct Case {
    const char* name;
    std::string header;
    bool passes;
  } const kCases[] = {
      {"echo", ReplyHeader(validator(42, 7, r, 300), r, 0x11), true},
      {"other length", ReplyHeader(validator(42, 7, r, 301), r, 0x11), false},
      {"other user", ReplyHeader(validator(43, 7, r, 300), r, 0x11), false},
      {"other game", ReplyHeader(validator(42, 8, r, 300), r, 0x11), false},
      {"random differs", ReplyHeader(validator(42, 7, r, 300), r + 1, 0x11),
       false},
      {"other key", ReplyHeader(validator(42, 7, r, 300), r, 0x12), false},
      {"tampered", tampered, false},
      {"empty", "", false},
      {"not base64 of a credential", "!!!!bm90IGEgY3JlZGVudGlhbA==", false},
  };
  for (const Case& c : kCases) {
    // The length 300 is the reply's own; the request was made with 10, so the CRC must be judged
    // against the argument given here.
    EXPECT_EQ(auth.CheckResponseCredential(c.header, 300), c.passes) << c.name;
  }
}

TEST_F(PbAuthenticationTest, ReplyCheckNeedsAValidatorOfOurOwn) {
  slots_.SetGameTicket(GameTicket(42, 7, 0x11, 5));
  PbAuthentication auth(false, 8192, &slots_);
  auth.InitTicket(nullptr);
  ASSERT_FALSE(auth.GetCredential(10).empty());
  // This reply agrees with itself: right key, equal randoms, and the CRC for length 0. Its unset
  // ids read as 0, just like those of a validator that was never filled, so only the absence of a
  // request validator can refuse it.
  velk::TicketValidator zero;
  zero.set_random(0);
  zero.set_content_len_crc(ContentLengthCrc(0));
  EXPECT_FALSE(auth.CheckResponseCredential(ReplyHeader(zero, 0, 0x11), 0));
}

TEST_F(PbAuthenticationTest, CredentialLargerThanCallBufferIsRefused) {
  slots_.SetGameTicket(GameTicket(42, 7, 0x11, 1024));
  PbAuthentication auth(false, 1000, &slots_);
  auth.InitTicket(nullptr);
  // Drops the line InitTicket wrote, so that the count below covers GetCredential alone.
  lines_.clear();
  // The 1024 ticket bytes alone exceed the 1000-byte call buffer, before any other field or the
  // Base64 growth is counted.
  EXPECT_TRUE(auth.GetCredential(0).empty());
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0].second,
            "[PbAuthentication]GetCredential, len <= 0 || len > out_buf_len_");
}

TEST(PbAuthenticationBufferTest, CallBufferIsBodyPlus64AtLeast8192) {
  EXPECT_EQ(PbAuthentication::CallBufferSize(0), 8192u);
  // 8128 + 64 is exactly 8192, the last body length at which the minimum still applies; one byte
  // more gives 8193.
  EXPECT_EQ(PbAuthentication::CallBufferSize(8128), 8192u);
  EXPECT_EQ(PbAuthentication::CallBufferSize(8129), 8193u);
}

}  // namespace
}  // namespace velk::share
