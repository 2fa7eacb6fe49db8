/*
 * Checks the three parsers on literal texts, without files and without running the host program.
 * Accepted inputs are compared member by member; refused scripts and credentials stand in tables
 * that pair a text with a part of the message it must cause. The credential table also requires
 * that no message contains the key or the ticket. Each parse gets its own result and error string,
 * so no case can lean on an earlier one.
 */
#include "sandbox/storage_host/storage_host_script.h"

#include <gtest/gtest.h>

#include <string>

namespace velk::sandbox {
namespace {

// The user id is 2^56 + 7, which a double cannot hold exactly, so it would change if it were read
// as one. The quota is the largest value the parser allows.
TEST(StorageHostScriptTest, ReadsTheRecordAndTheSteps) {
  const std::string text = R"({
    "game_id": 2000001, "user_id": 72057594037927943, "session_id": 3,
    "file_path": "/d/u/cloud_storage", "total_quota": 4294967295,
    "fixed_file_path": "/fixed/\u00e9", "use_fixed_path": true,
    "offline": true,
    "steps": [{"op": "initial"}, {"op": "begin_sync", "first_time": false},
              {"op": "wait", "event": 210001, "timeout_ms": 500},
              {"op": "follow"}, {"op": "stop"}, {"op": "pump", "ms": 20},
              {"op": "quota"}, {"op": "release"}]})";
  StorageHostScript script;
  std::string error;
  ASSERT_TRUE(ParseStorageHostScript(text, &script, &error)) << error;
  EXPECT_EQ(script.game_id, 2000001u);
  EXPECT_EQ(script.user_id, 72057594037927943ull);
  EXPECT_EQ(script.session_id, 3u);
  EXPECT_EQ(script.file_path, u"/d/u/cloud_storage");
  EXPECT_EQ(script.total_quota, 4294967295u);
  EXPECT_EQ(script.fixed_file_path, u"/fixed/\u00e9");
  EXPECT_TRUE(script.use_fixed_path);
  EXPECT_TRUE(script.offline);
  // Has to be an ASSERT, since the lines below index into the list.
  ASSERT_EQ(script.steps.size(), 8u);
  EXPECT_EQ(script.steps[1].op, StorageOp::kBeginSync);
  // The parser's default for begin_sync is true, so false shows that "first_time" was read.
  EXPECT_FALSE(script.steps[1].flag);
  EXPECT_EQ(script.steps[2].event, 210001);
  EXPECT_EQ(script.steps[2].timeout_ms, 500u);
  EXPECT_EQ(script.steps[3].op, StorageOp::kFollow);
  EXPECT_TRUE(script.steps[4].flag);  // stop sets the flag unless told
  EXPECT_EQ(script.steps[5].ms, 20u);
}

TEST(StorageHostScriptTest, AFolderThatFillsTheFieldIsRefusedNotCut) {
  // The field holds 520 units with its NUL, so 519 is the longest folder that fits. The text is
  // ASCII, which makes bytes and units the same number.
  for (size_t units : {519u, 520u}) {
    const std::string text =
        "{\"file_path\":\"" + std::string(units, 'a') + "\",\"steps\":[]}";
    StorageHostScript script;
    std::string error;
    EXPECT_EQ(ParseStorageHostScript(text, &script, &error), units == 519)
        << units;
    if (units == 520) {
      EXPECT_NE(error.find("file_path"), std::string::npos);
    }
  }
}

TEST(StorageHostScriptTest, BadScriptsNameWhatIsWrong) {
  // The first rows fail at successive stages: an empty text is not JSON, "[1]" is JSON but no
  // object, and "{}" is an object without steps. 4294967296 and 3600001 are each one above their
  // limit. The row with \xff is an ordinary literal, because a raw string would keep the backslash
  // instead of producing the byte.
  struct Case {
    const char* text;
    const char* error_part;
  } kCases[] = {
      {"", "not JSON"},
      {"[1]", "JSON object"},
      {"{}", "\"steps\""},
      {R"({"steps": [{"op": "explode"}]})", "step 0: unknown op \"explode\""},
      {R"({"steps": [{}]})", "step 0: needs an \"op\""},
      {R"({"steps": [{"op": "wait"}]})", "210001 to 210004"},
      {R"({"steps": [{"op": "wait", "event": 210024}]})", "210001 to 210004"},
      {R"({"steps": [{"op": "begin_sync", "first_time": 1}]})", "first_time"},
      {R"({"total_quota": 4294967296, "steps": []})", "total_quota"},
      {R"({"game_id": -1, "steps": []})", "game_id"},
      {R"({"user_id": "7", "steps": []})", "user_id"},
      {"{\"file_path\": \"a\xff\", \"steps\": []}", "UTF-8"},
      {R"({"file_path": "a\u0000b", "steps": []})", "NUL"},
      {R"({"game_id": 1, "game_id": 2, "steps": []})", "not JSON"},
      {R"({"steps": [{"op": "pump", "ms": 3600001}]})", "\"ms\""},
  };
  for (const Case& c : kCases) {
    StorageHostScript script;
    std::string error;
    EXPECT_FALSE(ParseStorageHostScript(c.text, &script, &error)) << c.text;
    EXPECT_NE(error.find(c.error_part), std::string::npos)
        << c.text << " -> " << error;
  }
}

// 32 digits, which decode to the 16 bytes 0 to 15.
constexpr char kKey[] = "000102030405060708090a0b0c0d0e0f";

// Supplies valid ids and a comma after them, so `members` must hold at least one member and must
// not end in a comma.
std::string CredentialText(const std::string& members) {
  return std::string(R"({"velkid": 7, "game_id": 2000001, "key_id": 3,)") +
         members + "}";
}

// Upper-case digits are accepted here, and members the parser does not read, such as
// "platform_ticket", do no harm.
TEST(StorageHostCredentialTest, ReadsTheFormTheBackendIssues) {
  const std::string text =
      R"({"xkqid":5001,"velkid":7,"game_id":2000001,"key_id":3,)"
      R"("game_session_key":"000102030405060708090A0B0C0D0E0F",)"
      R"("encrypted_game_ticket":"a1b2ff","server_random":4294967295,)"
      R"("ticket_expire_time":12,"platform_session_key":"00",)"
      R"("platform_ticket":"00"})";
  StorageHostCredential credential;
  std::string error;
  ASSERT_TRUE(ParseStorageHostCredential(text, &credential, &error)) << error;
  EXPECT_EQ(credential.velk_id, 7u);
  EXPECT_EQ(credential.game_id, 2000001u);
  EXPECT_EQ(credential.key_id, 3u);
  ASSERT_EQ(credential.session_key.size(), 16u);
  EXPECT_EQ(credential.session_key[15], '\x0f');
  EXPECT_EQ(credential.ticket, std::string("\xa1\xb2\xff"));
  EXPECT_EQ(credential.server_random, 4294967295u);
  EXPECT_EQ(credential.ticket_expire_time, 12u);
}

TEST(StorageHostCredentialTest, BadCredentialsNameTheMemberNotTheSecret) {
  // This fragment and the next end in a comma, so they can stand before another member but not
  // last.
  const std::string ticket = R"("encrypted_game_ticket": "c0ffee", )";
  const std::string key =
      std::string(R"("game_session_key": ")") + kKey + R"(", )";
  // The ticket of 2050 digits decodes to 1025 bytes, one more than allowed, while "c0f" fails for
  // its odd count. The key "0001" is valid hexadecimal but only 2 bytes long, and the key followed
  // by "zz" fails on its characters.
  struct Case {
    std::string text;
    const char* error_part;
  } const kCases[] = {
      {"", "not JSON"},
      {"[]", "JSON object"},
      {CredentialText(ticket + R"("server_random": 1)"),
       "lacks \"game_session_key\""},
      {CredentialText(key + R"("server_random": 1)"),
       "lacks \"encrypted_game_ticket\""},
      {CredentialText(key + ticket + R"("server_random": 4294967296)"),
       "\"server_random\""},
      {CredentialText(R"("game_session_key": "0001", )" + ticket +
                      R"("server_random": 1)"),
       "\"game_session_key\" must be 16 bytes"},
      {CredentialText(std::string(R"("game_session_key": ")") + kKey +
                      R"(zz", )" + ticket + R"("server_random": 1)"),
       "\"game_session_key\""},
      {CredentialText(key + R"("encrypted_game_ticket": "c0f", )" +
                      R"("server_random": 1)"),
       "\"encrypted_game_ticket\" must be 1 to 1024 bytes"},
      {CredentialText(key + R"("encrypted_game_ticket": ")" +
                      std::string(2050, 'a') + R"(", "server_random": 1)"),
       "\"encrypted_game_ticket\""},
      {R"({"velkid": 0, "game_id": 1, "key_id": 3, )" + key + ticket +
           R"("server_random": 1})",
       "no player"},
      {R"({"velkid": "7", "game_id": 1, "key_id": 3, )" + key + ticket +
           R"("server_random": 1})",
       "\"velkid\""},
  };
  for (const Case& c : kCases) {
    StorageHostCredential credential;
    std::string error;
    EXPECT_FALSE(ParseStorageHostCredential(c.text, &credential, &error))
        << c.text;
    EXPECT_NE(error.find(c.error_part), std::string::npos)
        << c.text << " -> " << error;
    // Searched for in every row. The row with "zz" counts most here: its bad value begins with the
    // whole key, so a message that quoted the value would be caught.
    EXPECT_EQ(error.find(kKey), std::string::npos) << error;
    EXPECT_EQ(error.find("c0ffee"), std::string::npos) << error;
  }
}

TEST(StorageHostBackendUrlTest, SchemeHostAndPort) {
  struct Case {
    const char* url;
    const char* scheme;  // null: refused
    const char* host;
    uint16_t port;
  } const kCases[] = {
      {"https://127.0.0.1:8443", "https", "127.0.0.1", 8443},
      {"http://localhost:1/", "http", "localhost", 1},
      {"https://127.0.0.1:65535", "https", "127.0.0.1", 65535},
      {"https://127.0.0.1:65536", nullptr, "", 0},
      {"https://127.0.0.1:0", nullptr, "", 0},
      {"https://127.0.0.1", nullptr, "", 0},
      {"https://127.0.0.1:44a", nullptr, "", 0},
      {"https://:443", nullptr, "", 0},
      {"https://a/b:443", nullptr, "", 0},
      {"ftp://127.0.0.1:21", nullptr, "", 0},
      {"127.0.0.1:443", nullptr, "", 0},
  };
  for (const Case& c : kCases) {
    BackendAddress address;
    std::string error;
    const bool ok = ParseBackendUrl(c.url, &address, &error);
    EXPECT_EQ(ok, c.scheme != nullptr) << c.url << " -> " << error;
    // The null test guards the string comparison with `scheme`. A URL accepted against the table
    // enters neither branch, as the check above has already failed it.
    if (ok && c.scheme != nullptr) {
      EXPECT_EQ(address.scheme, c.scheme);
      EXPECT_EQ(address.host, c.host);
      EXPECT_EQ(address.port, c.port);
    } else if (!ok) {
      EXPECT_FALSE(error.empty());
    }
  }
}

}  // namespace
}  // namespace velk::sandbox
