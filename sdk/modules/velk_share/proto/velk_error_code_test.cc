// The three error-code files: service, client and server ranges.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "sdk/modules/velk_share/proto/schema_test_util.h"
#include "velk/share/proto/velk_client_error_code.pb.h"
#include "velk/share/proto/velk_server_error_code.pb.h"
#include "velk/share/proto/velk_service_error_code.pb.h"

namespace velk {
namespace {

namespace pb = google::protobuf;
using schema_test::ExpectEnum;

// Each file is reached through the descriptor of the enum it declares, so the table needs no
// lookup by path. Together the checks keep messages out of these files and hold each one to a
// single top-level enum.
TEST(VelkErrorCodeTest, FilesHoldOneEnumerationEach) {
  struct Case {
    const pb::EnumDescriptor* e;
    const char* file;
    const char* package;
    // Expected number of imports. It is 0 for the service file, which the other two build on, and
    // 1 for the client and server files, whose single import must be the service file.
    int dependencies;
  } const kCases[] = {
      {VelkErrorCode_descriptor(),
       "velk/share/proto/velk_service_error_code.proto", "velk", 0},
      {client::VelkClientErrorCode_descriptor(),
       "velk/share/proto/velk_client_error_code.proto", "velk.client", 1},
      {VelkServerErrorCode_descriptor(),
       "velk/share/proto/velk_server_error_code.proto", "velk", 1},
  };
  for (const Case& c : kCases) {
    const pb::FileDescriptor* file = c.e->file();
    EXPECT_EQ(file->name(), c.file);
    EXPECT_EQ(file->package(), c.package);
    EXPECT_EQ(file->message_type_count(), 0);
    EXPECT_EQ(file->enum_type_count(), 1);
    // Stops the test on a mismatch, because dependency(0) below may only be called when the file
    // has at least one import.
    ASSERT_EQ(file->dependency_count(), c.dependencies);
    if (c.dependencies == 1) {
      EXPECT_EQ(file->dependency(0)->name(),
                "velk/share/proto/velk_service_error_code.proto");
    }
  }
  // The client enum sits in its own package, velk.client, which is why C++ reaches it through
  // client:: while the service and server enums live directly in velk.
  EXPECT_EQ(client::VelkClientErrorCode_descriptor()->full_name(),
            "velk.client.VelkClientErrorCode");
}

TEST(VelkErrorCodeTest, ServiceAndClientCodesAreComplete) {
  ExpectEnum(VelkErrorCode_descriptor(),
             {{"VELK_ERROR_BEGIN", -1},
              {"VELK_SUCCESS", 0},
              {"VELK_FAILED", 1},
              {"VELK_ERROR_SEND_TO_PUSH_SERVER_FAILED", 2},
              {"VELK_ERROR_END", 99999}});
  // The ranges are 10,000 wide, for example tickets from 1020000 to 1029999. The room range starts
  // at 1000001 instead of a round number because 1000000 is already taken by
  // VELK_ERROR_CLIENT_BEGIN.
  ExpectEnum(client::VelkClientErrorCode_descriptor(),
             {{"VELK_ERROR_CLIENT_BEGIN", 1000000},
              {"VELK_ERROR_CLIENT_ROOM_BEGIN", 1000001},
              {"VELK_ERROR_CLIENT_ROOM_END", 1009999},
              {"VELK_ERROR_CLIENT_NAT_BEGIN", 1010000},
              {"VELK_ERRROR_CLIENT_APPSTORE_END", 1019999},
              {"VELK_ERROR_CLIENT_TICKETS_BEGIN", 1020000},
              {"VELK_ERROR_CLIENT_TICKETS_END", 1029999},
              {"VELK_ERROR_CLIENT_VELK_SERVICE_BEGIN", 1030000},
              {"VELK_ERROR_CLIENT_CLIENT_IN_OFFLINE_MODE", 1030001},
              {"VELK_ERROR_CLIENT_GET_CREDENTIAL_FAILED", 1030002},
              {"VELK_ERROR_CLIENT_ENCRYPT_REQUEST_BODY_FAILED", 1030003},
              {"VELK_ERROR_CLIENT_DECRYPT_RESPONSE_BODY_FAILED", 1030004},
              {"VELK_ERROR_CLIENT_GET_RESPONSE_HEADER_FAILED", 1030005},
              {"VELK_ERROR_CLIENT_CHECK_RESPONSE_CREDENTIAL_FAILED", 1030006},
              {"VELK_ERROR_CLIENT_VELK_SERVICE_END", 1039999},
              {"VELK_ERROR_CLIENT_END", 1999999}});
}

TEST(VelkErrorCodeTest, ServerCodesSpanTheirRangeInServiceBlocks) {
  const pb::EnumDescriptor* e = VelkServerErrorCode_descriptor();
  // Must hold before anything else runs, since value(544) is the last index of 545 entries and
  // value() expects an index in range. Adding a server code means raising this count and both uses
  // of 544 below.
  ASSERT_EQ(e->value_count(), 545);
  EXPECT_EQ(e->value(0)->name(), "VELK_ERROR_SERVER_BEGIN");
  EXPECT_EQ(e->value(0)->number(), 2000000);
  EXPECT_EQ(e->value(544)->name(), "VELK_ERROR_SERVER_END");
  EXPECT_EQ(e->value(544)->number(), 2999999);

  // Collects the numbers seen so far. insert().second turns false on a repeat, so an alias of an
  // existing number is reported by name.
  std::set<int> numbers;
  // Start numbers of the blocks, worked out from their _END values rather than read from the
  // _BEGIN ones.
  std::set<int> block_bases;
  for (int i = 0; i < e->value_count(); ++i) {
    const pb::EnumValueDescriptor* v = e->value(i);
    EXPECT_TRUE(numbers.insert(v->number()).second) << v->name();
    EXPECT_GE(v->number(), 2000000) << v->name();
    EXPECT_LE(v->number(), 2999999) << v->name();
    // rfind with position 0 can only match at the start, so this is a prefix test. The prefix
    // stops after the E because some names start with VELK_EEROR_ and others with VELK_ERROR_.
    EXPECT_EQ(v->name().rfind("VELK_E", 0), 0u) << v->name();
    const std::string& name = v->name();
    // A code of its own may end in the word too (..._PRICE_NOT_BEGIN).
    const bool begin =
        name.ends_with("_BEGIN") && !name.ends_with("_NOT_BEGIN");
    const bool end = name.ends_with("_END");
    // The outer BEGIN and END take part in the uniqueness, range and prefix checks above but are
    // not blocks. Without this skip, 2999999 would pass as a block end and add 2990000 to the
    // bases, making the count one too high.
    if (i == 0 || i == 544) continue;
    // Every block but the nested logo block ends at base + 9,999.
    if (end && name != "VELK_ERROR_SERVER_GAMESERVER_LOGO_END") {
      // An end of 2049999 leaves 9999 and gives the base 2040000. The logo end, 2173999, would
      // leave 3999, hence its exclusion.
      EXPECT_EQ(v->number() % 10000, 9999) << name;
      block_bases.insert(v->number() - 9999);
    }
    // Two openings do not fall on a multiple of 10,000: the logo block starts at 2173000 inside
    // another block, and the entry block at 2000001, because 2000000 belongs to
    // VELK_ERROR_SERVER_BEGIN.
    if (begin && name != "VELK_ERROR_SERVER_GAMESERVER_LOGO_BEGIN" &&
        name != "VELK_ERROR_SERVER_ENTRY_BEGIN") {
      EXPECT_EQ(v->number() % 10000, 0) << name;
    }
  }
  EXPECT_EQ(block_bases.size(), 43u);
}

// IsValid accepts declared numbers only; lying inside a block is not enough. 2040026 is a declared
// room code, while 2040027 is in the same block and is refused. 2150018 and 2150019 are a gap
// between the declared 2150017 and 2150020.
TEST(VelkErrorCodeTest, ServerCodeValidity) {
  struct Case {
    int number;
    bool valid;
  } const kCases[] = {
      {2040026, true}, {2040027, false}, {2049999, true},  {2173000, true},
      {2173999, true}, {2150018, false}, {2150019, false}, {2150034, true},
      {2000001, true}, {2009998, false}, {2360000, false}, {2080008, true},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(VelkServerErrorCode_IsValid(c.number), c.valid) << c.number;
  }
}

// Numbers travel in binary messages, but names are used by source code, text format and lookups
// such as FindValueByName. The spellings are therefore part of the contract, unusual ones
// included, and tidying one up would fail here.
TEST(VelkErrorCodeTest, NamesThatPeersKnowLetterForLetter) {
  struct Case {
    const char* name;
    int number;
  } const kCases[] = {
      {"VELK_ERROR_SERVER_BEGIN", 2000000},
      {"VELK_ERROR_SERVER_ENTRY_BEGIN", 2000001},
      {"VELK_ERROR_SERVER_PARAMETER_ILLEAGE", 2010003},
      {"VELK_ERROR_SERVER_APPSTORE_CHECK_SNOW", 2010005},
      {"VELK_ERROR_ROOM_SERVER_DESTROIED_ROOM_NOT_EXIST", 2040020},
      {"VELK_ERROR_ROOM_SERVER_ROOM_NOT_JOINABLE", 2040026},
      {"VELK_ERROR_SERVER_VELK_ID_RPCCONTROLLER_FAIL", 2078001},
      {"VELK_ERROR_SERVER_VELK_ID_ACCOUNTID_CREATE_DB_WRONG_XKQID", 2079002},
      {"VELK_ERROR_SERVER_PAYMENT_SYSTEM", 2080001},
      {"VELK_ERROR_SERVER_PAYMENT_PARAMETER_ILLEGAL", 2080008},
      {"VELK_ERROR_SERVER_PAYMENT_NO_PRIVILEAGE", 2080010},
      {"VELK_ERROR_SERVER_PAYMENT_ORDER_ILLEAGE", 2080011},
      {"VELK_ERROR_SERVER_PRICE_REQUEST_INVALID_GAEMID", 2090017},
      {"VELK_ERROR_SERVER_PYAMNETLOG_CONNECT_ERROR", 2100007},
      {"VELK_ERROR_LEADERBOARD_SERVER_USER_NOT_IN_LEADERBOAD", 2130007},
      {"VELK_ERROR_SERVER_SESSION_KEEPER_REGIST_LISTEN_CREDENTIAL_FAIL",
       2150017},
      {"VELK_ERROR_SERVER_SESSION_KEEPER_AUTH_URL_NO_FOUND", 2150034},
      {"VELK_ERROR_SERVER_SESSION_KEEPER_GET_AUTH_SESSION_CREDENTIAL_RSP_"
       "INVALID",
       2150020},
      {"VELK_ERROR_SERVER_SESSION_KEEPER_CANCEL_BEFORE", 2150023},
      {"VELK_ERROR_SERVER_SESSION_KEEPER_TICKET_EXPIRE", 2150024},
      {"VELK_ERROR_SERVER_SESSION_KEEPER_FAKE_TICKET", 2150028},
      {"VELK_ERROR_SERVER_PERSONAL_GAMEDATA_AFFECTED_ROWS_NUM_ZERO", 2160010},
      {"VELK_ERROR_SERVER_GAMESERVER_LOGO_BEGIN", 2173000},
      {"VELK_ERROR_SERVER_GAMESERVER_LOGO_END", 2173999},
      {"VELK_ERROR_SERVER_GAMESERVER_REQUEST_INVALID_DATA", 2175000},
      {"VELK_ERROR_SERVER_GAMESERVER_CLEAR_GAMESERVER_DATAS_CONTROL_FAIL",
       2175016},
      {"VELK_ERROR_SERVER_ASSETS_INVALID_REQUEST", 2230001},
      {"VELK_ERROR_SERVER_ASSETS_SYSTEM_ERROR", 2230007},
      {"VELK_ERROR_SERVER_ASSETS_NOT_PLAYTIME", 2230023},
      {"VELK_ERROR_SERVER_SIGNPORT_VERIFY_NOT_COMPELETE", 2240003},
      {"VELK_ERROR_SERVER_USER_PROFILE_REQUEST_INVALID_ID", 2250032},
      {"VELK_ERROR_SERVER_USER_PROFILE_QUERY_ONLINE_STATUS_WRONG", 2250017},
      {"VELK_ERROR_SERVER_USER_PROFILE_GETUSERID_RSP_FAIL", 2250036},
      {"VELK_ERROR_ROUND_RECORD_DB_FAIL", 2280003},
      {"VELK_ERROR_SERVER_PUBLIC_SERVICE_SEQ_EXISTS", 2290021},
      {"VELK_EEROR_SERVER_PAYMENT_OVERSEAS_PARAMETER_ERROR", 2310001},
      {"VELK_EEROR_SERVER_PAYMENT_OVERSEAS_GET_PRICE_ERROR", 2310004},
      {"VELK_ERROR_SERVER_PAYMENT_OVERSEAS_COINVALE_ERROR", 2310005},
      {"VELK_ERROR_SERVER_UNIQUEID_INVALID_ID", 2330023},
      {"VELK_ERROR_SERVER_PUBLISH_SERVER_REACH_BRANCH_LIMIT", 2340024},
      {"VELK_ERROR_SERVER_REFUND_SERVER_CANCEL_REFUND_ERROR", 2350015},
      {"VELK_ERROR_SERVER_ONLINE_GROUP_HMSET_INTERNAL_ERROR", 2428001},
      {"VELK_ERROR_SERVER_ONLINE_GROUP_EXPIRE_FAIL", 2428018},
      {"VELK_ERROR_SERVER_PAYMENT_INTERNAL_SYSTEM", 2440003},
      {"VELK_ERROR_SERVER_END", 2999999},
  };
  const pb::EnumDescriptor* e = VelkServerErrorCode_descriptor();
  for (const Case& c : kCases) {
    const pb::EnumValueDescriptor* v = e->FindValueByName(c.name);
    // A missing name yields null, so the test ends here before v is dereferenced.
    ASSERT_NE(v, nullptr) << c.name;
    EXPECT_EQ(v->number(), c.number) << c.name;
  }
}

// An enum field without an explicit default reads as the first declared value, not as zero. An
// unset VelkErrorCode field would thus read -1 rather than VELK_SUCCESS, and reordering the
// declarations would change that silently.
TEST(VelkErrorCodeTest, FirstValuesAreTheDefaultsAndNegativesTakeTenBytes) {
  EXPECT_EQ(VelkErrorCode_descriptor()->value(0)->number(), -1);
  EXPECT_EQ(client::VelkClientErrorCode_descriptor()->value(0)->number(),
            1000000);
  EXPECT_EQ(VelkServerErrorCode_descriptor()->value(0)->number(), 2000000);
  // A negative enum value is sign-extended to 64 bits before encoding. At 7 bits per varint byte,
  // 64 bits need ten bytes, whereas VELK_SUCCESS takes one.
  EXPECT_EQ(
      pb::io::CodedOutputStream::VarintSize32SignExtended(VELK_ERROR_BEGIN),
      10u);
}

}  // namespace
}  // namespace velk
