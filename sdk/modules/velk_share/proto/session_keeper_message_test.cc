/*
 * Pins the session keeper schema from two sides. The first tests compare the generated descriptors
 * with tables of file order, enumerations and fields; the responses of the bookkeeping pairs are
 * not listed but derived from their requests. The later tests build or parse messages and compare
 * hex bytes, covering required fields, undeclared enum numbers, packed lists and binary tickets.
 * kEchoPairs is shared by the order test and the echo test, so both its contents and its sequence
 * matter. Tests keep no other common state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/modules/velk_share/proto/schema_test_util.h"
#include "velk/share/proto/cs/session_keeper_message.pb.h"

namespace velk {
namespace {

using schema_test::ExpectEnum;
using schema_test::ExpectFields;
using schema_test::FieldRow;
using schema_test::Hex;
using schema_test::Unhex;

namespace pb = google::protobuf;

// Full type names as TypeText returns them, with the package and no leading dot. The field tables
// use them for message-typed fields.
constexpr const char* kStamp = "velk.SessionStamp";
constexpr const char* kPlayer = "velk.PlayerID";

// Bookkeeping pairs whose response echoes the request one number up.
const char* const kEchoPairs[] = {"GetPlayerLoginList",
                                  "AddPlayerLoginInfo",
                                  "DelPlayerLoginInfo",
                                  "DestroyPlayerLoginInfo",
                                  "DestroyPlayerLoginList",
                                  "GetTicketInfo",
                                  "GetPlayTicketList",
                                  "GetTicketStartTimeList",
                                  "AddTicketInfo",
                                  "ModTicketInfo",
                                  "DelTicketInfo",
                                  "DestroyTicketInfo",
                                  "DestroyPlayTicketList",
                                  "GetTrackerList",
                                  "AddTracker",
                                  "DelTracker",
                                  "ClearTracker"};

TEST(SessionKeeperMessageTest, FileImportsStoreAndCommonFiles) {
  // Any message declared in the file would do to reach its file descriptor.
  const auto* file = SessionKeeperTicket::descriptor()->file();
  EXPECT_EQ(file->name(), "velk/share/proto/cs/session_keeper_message.proto");
  EXPECT_EQ(file->package(), "velk");
  // The imports are read by index below, so a wrong count has to end the test first.
  ASSERT_EQ(file->dependency_count(), 2);
  EXPECT_EQ(file->dependency(0)->name(),
            "velk/share/proto/cs/appstore_message.proto");
  EXPECT_EQ(file->dependency(1)->name(),
            "velk/share/proto/velk_common_message.proto");

  // Expected declaration order, built in steps: 22 names spelled out here, then the pairs from
  // kEchoPairs with two single messages placed among them. The first pair, GetPlayerLoginList, is
  // written out because PlayerLoginInfo stands between its request and its response.
  std::vector<std::string> order = {"GetAuthSessionTicketRequest",
                                    "GetAuthSessionTicketResponse",
                                    "BeginAuthSessionRequest",
                                    "BeginAuthSessionResponse",
                                    "EndAuthSessionRequest",
                                    "EndAuthSessionResponse",
                                    "CancelAuthTicketRequest",
                                    "CancelAuthTicketResponse",
                                    "PlayerCancelAuthTicketNotify",
                                    "PlayerOfflineNotify",
                                    "SessionKeeperMessageNotify",
                                    "AuthTicketRequest",
                                    "AuthTicketResponse",
                                    "GoOfflineRequest",
                                    "GoOfflineResponse",
                                    "RecordLoginInfoRequest",
                                    "RecordLoginInfoResponse",
                                    "GetPlayerLoginInfoRequest",
                                    "GetPlayerLoginInfoResponse",
                                    "GetPlayerLoginListRequest",
                                    "PlayerLoginInfo",
                                    "GetPlayerLoginListResponse"};
  // Starts at 1 because pair 0 is already in the list above. Pairs 1 to 4 are the remaining login
  // entries, declared before TicketInfo.
  for (size_t i = 1; i < 5; ++i) {
    order.push_back(std::string(kEchoPairs[i]) + "Request");
    order.push_back(std::string(kEchoPairs[i]) + "Response");
  }
  // TicketInfo is declared between the login pairs and the ticket pairs, so the split at index 5
  // must move if a login pair is added to kEchoPairs.
  order.push_back("TicketInfo");
  for (size_t i = 5; i < std::size(kEchoPairs); ++i) {
    order.push_back(std::string(kEchoPairs[i]) + "Request");
    order.push_back(std::string(kEchoPairs[i]) + "Response");
  }
  order.push_back("SessionKeeperTicket");
  // Guards the construction itself: 22 names, 4 pairs (8), TicketInfo, 12 pairs (24) and
  // SessionKeeperTicket give 56. Adding a pair to kEchoPairs raises the sum by 2.
  ASSERT_EQ(order.size(), 56u);
  schema_test::ExpectMessageOrder(file, order);
}

TEST(SessionKeeperMessageTest, EnumerationsKeepTheirSpelling) {
  ExpectEnum(EnumSessionTicketScene_descriptor(),
             {{"kEnumSessionTicketSceneDefault", 0},
              {"kEnumSessionTicketSceneLoginSecurity", 1},
              {"kEnumSessionTicketSceneAuthURL", 2}});
  // Names are compared letter by letter, so PALYER has to stay as it is; the generated C++
  // constants carry the same spelling.
  ExpectEnum(EnumSessionKeeperMessageID_descriptor(),
             {{"ENUM_SESSION_KEEPER_MESSAGE_ID_INVITE", 0},
              {"ENUM_SESSION_KEEPER_MESSAGE_ID_PALYER_OFFLINE", 1},
              {"ENUM_SESSION_KEEPER_MESSAGE_ID_PALYER_CANCEL_TICKET", 2}});
  const auto* file = SessionKeeperTicket::descriptor()->file();
  // ExpectEnum checks each enumeration by itself; the count and the first name fix their number
  // and order within the file.
  ASSERT_EQ(file->enum_type_count(), 2);
  EXPECT_EQ(file->enum_type(0)->name(), "EnumSessionTicketScene");
}

TEST(SessionKeeperMessageTest, AuthSessionMessagesHaveTheirFields) {
  // Rows of one message must be adjacent and complete, since ExpectFields compares their number
  // with the field count. A sixth column stands for an explicit default, as with scene; where it
  // is missing, the helper demands that none is declared. Watch the type of start_time: it is
  // int32 in the ticket and login messages but uint32 in the GoOffline pair. The responses here
  // require their result and nothing else, which lets a failed call be answered with a bare code.
  ExpectFields({
      {"velk.GetAuthSessionTicketRequest", 1, "optional", kStamp, "stamp"},
      {"velk.GetAuthSessionTicketRequest", 2, "required", kPlayer, "player"},
      {"velk.GetAuthSessionTicketRequest", 3, "required", "int32",
       "start_time"},
      {"velk.GetAuthSessionTicketRequest", 4, "optional",
       "velk.EnumSessionTicketScene", "scene",
       "kEnumSessionTicketSceneDefault"},
      {"velk.GetAuthSessionTicketRequest", 5, "optional", "string", "url"},
      {"velk.GetAuthSessionTicketResponse", 1, "required", "uint32", "result"},
      {"velk.GetAuthSessionTicketResponse", 2, "optional", kStamp, "stamp"},
      {"velk.GetAuthSessionTicketResponse", 3, "optional", kPlayer, "player"},
      {"velk.GetAuthSessionTicketResponse", 4, "optional", "int32",
       "start_time"},
      {"velk.GetAuthSessionTicketResponse", 5, "optional", "bytes", "ticket"},
      {"velk.GetAuthSessionTicketResponse", 6, "optional", "int32", "expire"},
      {"velk.GetAuthSessionTicketResponse", 7, "optional", "uint32",
       "server_time"},
      {"velk.BeginAuthSessionRequest", 1, "optional", kStamp, "stamp"},
      {"velk.BeginAuthSessionRequest", 2, "required", kPlayer, "tracker"},
      {"velk.BeginAuthSessionRequest", 3, "required", kPlayer,
       "tracked_player"},
      {"velk.BeginAuthSessionRequest", 4, "required", "bytes", "ticket"},
      {"velk.BeginAuthSessionResponse", 1, "required", "uint32", "result"},
      {"velk.BeginAuthSessionResponse", 2, "optional", kStamp, "stamp"},
      {"velk.BeginAuthSessionResponse", 3, "optional", kPlayer, "tracker"},
      {"velk.BeginAuthSessionResponse", 4, "optional", kPlayer,
       "tracked_player"},
      {"velk.BeginAuthSessionResponse", 5, "optional", "bytes", "ticket"},
      {"velk.EndAuthSessionRequest", 1, "optional", kStamp, "stamp"},
      {"velk.EndAuthSessionRequest", 2, "required", kPlayer, "tracker"},
      {"velk.EndAuthSessionRequest", 3, "required", kPlayer, "tracked_player"},
      {"velk.EndAuthSessionResponse", 1, "required", "uint32", "result"},
      {"velk.EndAuthSessionResponse", 2, "optional", kStamp, "stamp"},
      {"velk.EndAuthSessionResponse", 3, "optional", kPlayer, "tracker"},
      {"velk.EndAuthSessionResponse", 4, "optional", kPlayer, "tracked_player"},
      {"velk.CancelAuthTicketRequest", 1, "optional", kStamp, "stamp"},
      {"velk.CancelAuthTicketRequest", 2, "required", kPlayer, "player"},
      {"velk.CancelAuthTicketRequest", 3, "required", "int32", "start_time"},
      {"velk.CancelAuthTicketRequest", 4, "required", "bytes", "ticket"},
      {"velk.CancelAuthTicketResponse", 1, "required", "uint32", "result"},
      {"velk.CancelAuthTicketResponse", 2, "optional", kStamp, "stamp"},
      {"velk.CancelAuthTicketResponse", 3, "optional", kPlayer, "player"},
      {"velk.CancelAuthTicketResponse", 4, "optional", "int32", "start_time"},
      {"velk.CancelAuthTicketResponse", 5, "optional", "bytes", "ticket"},
      {"velk.PlayerCancelAuthTicketNotify", 1, "required", kPlayer, "player"},
      {"velk.PlayerCancelAuthTicketNotify", 2, "required", "int32",
       "start_time"},
      {"velk.PlayerCancelAuthTicketNotify", 3, "required", "bytes", "ticket"},
      {"velk.PlayerOfflineNotify", 1, "required", kPlayer, "player"},
      {"velk.SessionKeeperMessageNotify", 1, "required",
       "velk.EnumSessionKeeperMessageID", "message_id"},
      {"velk.SessionKeeperMessageNotify", 2, "required", "uint64", "gameid"},
      {"velk.SessionKeeperMessageNotify", 3, "optional",
       "velk.PlayerCancelAuthTicketNotify", "player_cancel_ticket"},
      {"velk.SessionKeeperMessageNotify", 4, "optional",
       "velk.PlayerOfflineNotify", "player_offline"},
      {"velk.AuthTicketRequest", 1, "optional", kStamp, "stamp"},
      {"velk.AuthTicketRequest", 2, "required", kPlayer, "tracked_player"},
      {"velk.AuthTicketRequest", 3, "required", "bytes", "ticket"},
      {"velk.AuthTicketRequest", 4, "optional", "string", "url"},
      {"velk.AuthTicketResponse", 1, "required", "uint32", "result"},
      {"velk.AuthTicketResponse", 2, "optional", kStamp, "stamp"},
      {"velk.AuthTicketResponse", 3, "optional", kPlayer, "tracked_player"},
      {"velk.AuthTicketResponse", 4, "optional", "bytes", "ticket"},
      {"velk.GoOfflineRequest", 1, "optional", kStamp, "stamp"},
      {"velk.GoOfflineRequest", 2, "required", kPlayer, "player"},
      {"velk.GoOfflineRequest", 3, "optional", "uint32", "start_time"},
      {"velk.GoOfflineResponse", 1, "required", "uint32", "result"},
      {"velk.GoOfflineResponse", 2, "optional", kStamp, "stamp"},
      {"velk.GoOfflineResponse", 3, "optional", kPlayer, "player"},
      {"velk.GoOfflineResponse", 4, "optional", "uint32", "start_time"},
      {"velk.RecordLoginInfoRequest", 1, "required", kPlayer, "player"},
      {"velk.RecordLoginInfoRequest", 2, "required", "int32", "start_time"},
      {"velk.RecordLoginInfoResponse", 1, "required", "uint32", "result"},
      {"velk.RecordLoginInfoResponse", 2, "optional", kPlayer, "player"},
      {"velk.RecordLoginInfoResponse", 3, "optional", "int32", "start_time"},
      {"velk.RecordLoginInfoResponse", 4, "repeated", "int32",
       "start_time_to_del"},
      {"velk.GetPlayerLoginInfoRequest", 1, "required", kPlayer, "player"},
      {"velk.GetPlayerLoginInfoRequest", 2, "required", "int32", "start_time"},
      {"velk.GetPlayerLoginInfoResponse", 1, "required", "uint32", "result"},
      {"velk.GetPlayerLoginInfoResponse", 2, "optional", kPlayer, "player"},
      {"velk.GetPlayerLoginInfoResponse", 3, "optional", "int32", "start_time"},
      {"velk.GetPlayerLoginInfoResponse", 4, "optional", "int32", "value_time"},
  });
}

TEST(SessionKeeperMessageTest, BookkeepingRequestsAndRecordsHaveTheirFields) {
  // Holds the requests and the stored records; the matching responses are derived from these
  // requests in the next test, so a request changed here also changes what its response must look
  // like. TicketInfo requires its ticketid alone, which allows it to be sent partly filled, for
  // example as the argument of GetTicketInfoRequest.
  ExpectFields({
      {"velk.GetPlayerLoginListRequest", 1, "required", kPlayer, "player"},
      {"velk.PlayerLoginInfo", 1, "required", "int32", "start_time"},
      {"velk.PlayerLoginInfo", 2, "required", "int32", "value_time"},
      {"velk.AddPlayerLoginInfoRequest", 1, "required", kPlayer, "player"},
      {"velk.AddPlayerLoginInfoRequest", 2, "required", "int32", "start_time"},
      {"velk.DelPlayerLoginInfoRequest", 1, "required", kPlayer, "player"},
      {"velk.DelPlayerLoginInfoRequest", 2, "required", "int32", "start_time"},
      {"velk.DestroyPlayerLoginInfoRequest", 1, "required", kPlayer, "player"},
      {"velk.DestroyPlayerLoginInfoRequest", 2, "required", "int32",
       "start_time"},
      {"velk.DestroyPlayerLoginListRequest", 1, "required", kPlayer, "player"},
      {"velk.DestroyPlayerLoginListRequest", 2, "repeated", "int32",
       "start_time"},
      {"velk.TicketInfo", 1, "required", "uint64", "ticketid"},
      {"velk.TicketInfo", 2, "optional", kPlayer, "player"},
      {"velk.TicketInfo", 3, "optional", "int32", "start_time"},
      {"velk.TicketInfo", 4, "optional", "bytes", "ticket_content"},
      {"velk.TicketInfo", 5, "optional", "int32", "create_time"},
      {"velk.TicketInfo", 6, "optional", "int32", "auth_time"},
      {"velk.GetTicketInfoRequest", 1, "required", "velk.TicketInfo",
       "ticket_info"},
      {"velk.GetPlayTicketListRequest", 1, "required", kPlayer, "player"},
      {"velk.GetPlayTicketListRequest", 2, "required", "int32", "start_time"},
      {"velk.GetTicketStartTimeListRequest", 1, "required", kPlayer, "player"},
      {"velk.GetTicketStartTimeListRequest", 2, "required", "uint64",
       "ticketid"},
      {"velk.AddTicketInfoRequest", 1, "required", "velk.TicketInfo",
       "ticket_info"},
      {"velk.ModTicketInfoRequest", 1, "required", "velk.TicketInfo",
       "ticket_info"},
      {"velk.DelTicketInfoRequest", 1, "required", "uint64", "ticketid"},
      {"velk.DelTicketInfoRequest", 2, "required", kPlayer, "player"},
      {"velk.DelTicketInfoRequest", 3, "required", "int32", "start_time"},
      {"velk.DestroyTicketInfoRequest", 1, "required", "uint64", "ticketid"},
      {"velk.DestroyTicketInfoRequest", 2, "required", kPlayer, "player"},
      {"velk.DestroyTicketInfoRequest", 3, "required", "int32", "start_time"},
      {"velk.DestroyPlayTicketListRequest", 1, "required", kPlayer, "player"},
      {"velk.DestroyPlayTicketListRequest", 2, "required", "int32",
       "start_time"},
      {"velk.GetTrackerListRequest", 1, "required", kPlayer, "player"},
      {"velk.GetTrackerListRequest", 2, "optional", "uint64", "ticketid"},
      {"velk.GetTrackerListRequest", 3, "optional", kPlayer, "tracker"},
      {"velk.AddTrackerRequest", 1, "required", kPlayer, "player"},
      {"velk.AddTrackerRequest", 2, "required", "uint64", "ticketid"},
      {"velk.AddTrackerRequest", 3, "required", kPlayer, "tracker"},
      {"velk.DelTrackerRequest", 1, "required", kPlayer, "player"},
      {"velk.DelTrackerRequest", 2, "required", "uint64", "ticketid"},
      {"velk.DelTrackerRequest", 3, "required", kPlayer, "tracker"},
      {"velk.ClearTrackerRequest", 1, "required", kPlayer, "player"},
      {"velk.ClearTrackerRequest", 2, "required", "uint64", "ticketid"},
      {"velk.SessionKeeperTicket", 1, "required", "uint64", "ticketid"},
      {"velk.SessionKeeperTicket", 2, "required", "velk.AuthSessionCredential",
       "auth_sesson_credential"},
      {"velk.SessionKeeperTicket", 3, "optional", "velk.EnumSessionTicketScene",
       "scene", "kEnumSessionTicketSceneDefault"},
      {"velk.SessionKeeperTicket", 4, "optional", "uint32", "crc_url"},
  });
}

// A response is result (1), then its request's fields one number up, never
// required, then the fields it adds of its own.
TEST(SessionKeeperMessageTest, BookkeepingResponsesEchoTheirRequests) {
  // Fields that a response has beyond the echoed ones, keyed by the pair's name from kEchoPairs.
  struct Extra {
    const char* pair;
    std::vector<FieldRow> fields;
  };
  // The numbers continue after the echo. GetTrackerListRequest has 3 fields, so its response uses
  // 1 for result and 2 to 4 for the echo, and its own fields start at 5. The message name stays
  // empty here and is filled in before the comparison.
  const Extra kExtras[] = {
      {"GetPlayerLoginList",
       {{"", 3, "repeated", "velk.PlayerLoginInfo", "info_list"}}},
      {"GetPlayTicketList",
       {{"", 4, "repeated", "velk.TicketInfo", "ticket_list"}}},
      {"GetTicketStartTimeList",
       {{"", 4, "optional", "velk.TicketInfo", "ticket_info"}}},
      {"GetTrackerList",
       {{"", 5, "repeated", kPlayer, "tracker_list"},
        {"", 6, "repeated", "uint64", "ticketid_list"}}},
  };
  const auto* pool = pb::DescriptorPool::generated_pool();
  for (const char* pair : kEchoPairs) {
    SCOPED_TRACE(pair);
    // Looked up by name, as the pairs exist only as strings; a misspelled entry gives null and
    // ends the test at the asserts below.
    const auto* request =
        pool->FindMessageTypeByName(std::string("velk.") + pair + "Request");
    const auto* response =
        pool->FindMessageTypeByName(std::string("velk.") + pair + "Response");
    ASSERT_NE(request, nullptr);
    ASSERT_NE(response, nullptr);
    // Every response begins with the required result, which is what pushes the echoed fields up by
    // one.
    std::vector<FieldRow> expected = {{"", 1, "required", "uint32", "result"}};
    std::vector<std::string> keep;  // owns the texts the rows point at
    // The reservation is essential: rows keep c_str() pointers into these strings, and a
    // reallocation would move the strings and leave the pointers dangling, above all for short
    // texts stored inside the string object. Two strings are added per field, so 3 fields need 6
    // places and get 9.
    keep.reserve(3 * request->field_count());
    for (int i = 0; i < request->field_count(); ++i) {
      const auto* f = request->field(i);
      // The texts are copied because TypeText returns a temporary string, which would be gone
      // before ExpectFields reads the row.
      keep.push_back(f->name());
      const char* name = keep.back().c_str();
      keep.push_back(schema_test::TypeText(f));
      const char* type = keep.back().c_str();
      // Required and optional both turn into optional, while repeated stays repeated. For
      // AddTracker, player 1, ticketid 2 and tracker 3 become optional fields 2, 3 and 4; for
      // DestroyPlayerLoginList, the repeated start_time moves from 2 to 3.
      expected.push_back({"", f->number() + 1,
                          f->is_repeated() ? "repeated" : "optional", type,
                          name});
    }
    // Four of the pairs have an entry; for the others nothing is added, and the response must end
    // with the echo.
    for (const Extra& extra : kExtras) {
      // Building a std::string makes this a comparison of text; two plain char pointers would be
      // compared by address.
      if (std::string(extra.pair) == pair) {
        expected.insert(expected.end(), extra.fields.begin(),
                        extra.fields.end());
      }
    }
    const std::string full = response->full_name();
    // Done after the extra rows are in, so that they get the name as well. ExpectFields groups
    // rows by this name, and one common name makes them a single group whose size must equal the
    // response's field count. The string full has to outlive the call, because the rows only point
    // at it.
    for (FieldRow& row : expected) row.message = full.c_str();
    ExpectFields(expected);
  }
}

TEST(SessionKeeperMessageTest, GoldenBytesOfTheTicketCalls) {
  GetAuthSessionTicketRequest request;
  request.mutable_player()->set_velkid(1);
  request.mutable_player()->set_gameid(2);
  request.set_start_time(3);
  // Tag 0x12 is field 2, the player, with 4 bytes inside: velkid 1 and gameid 2. "18 03" is
  // start_time. The optional stamp, scene and url were not set and leave no bytes.
  EXPECT_EQ(Hex(request.SerializeAsString()), "12 04 08 01 10 02 18 03");
  EXPECT_FALSE(request.has_scene());
  // An unset scene still reads as its declared default, although has_scene() is false and nothing
  // is written for it.
  EXPECT_EQ(request.scene(), kEnumSessionTicketSceneDefault);
  request.set_scene(kEnumSessionTicketSceneAuthURL);
  request.set_url("abc");
  // The new fields follow in number order: "20 02" is scene 2, and "2A 03 61 62 63" is the url
  // with its length of 3.
  EXPECT_EQ(Hex(request.SerializeAsString()),
            "12 04 08 01 10 02 18 03 20 02 2A 03 61 62 63");

  // Drops scene and url as well; otherwise their bytes would follow start_time in the next
  // comparison.
  request.Clear();
  request.mutable_player()->set_velkid(1);
  request.mutable_player()->set_gameid(2);
  // An int32 of -1 is extended to 64 bits and takes ten bytes after the tag, compared with one
  // byte for 3 above.
  request.set_start_time(-1);
  EXPECT_EQ(Hex(request.SerializeAsString()),
            "12 04 08 01 10 02 18 FF FF FF FF FF FF FF FF FF 01");
}

// A reply that reports just a result is complete, but a part that is present must be complete
// itself. "08 00 1A 02 08 01" carries a player with velkid and no gameid and is refused. The check
// goes further down than one level: the stamp case fails on a credential nested inside the stamp.
TEST(SessionKeeperMessageTest, RepliesPassTheCheckOnlyWhenComplete) {
  struct Case {
    const char* name;
    // Points at one of the local replies below, which are not owned by the table and must be
    // declared before it.
    pb::Message* reply;
    const char* hex;
    bool parses;
  };
  GetAuthSessionTicketResponse get;
  BeginAuthSessionResponse begin;
  EndAuthSessionResponse end;
  CancelAuthTicketResponse cancel;
  const Case kCases[] = {
      {"get result only", &get, "08 00", true},
      {"begin result only", &begin, "08 00", true},
      {"end result only", &end, "08 00", true},
      {"cancel result only", &cancel, "08 00", true},
      {"get without result", &get, "1A 04 08 01 10 02 2A 01 78", false},
      {"get player without gameid", &get, "08 00 1A 02 08 01", false},
      {"begin tracker without gameid", &begin, "08 00 1A 02 08 01", false},
      {"end tracked player without gameid", &end, "08 00 22 02 08 01", false},
      {"cancel player complete", &cancel, "08 00 1A 04 08 01 10 02", true},
      {"stamp credential without userid", &get, "08 00 12 02 0A 00", false},
  };
  for (const Case& c : kCases) {
    // Several rows share one reply object. This works because ParseFromString clears the message
    // before reading, so nothing from an earlier row can fill in a missing field.
    EXPECT_EQ(c.reply->ParseFromString(Unhex(c.hex)), c.parses) << c.name;
  }
}

TEST(SessionKeeperMessageTest, UndeclaredEnumNumbersAreKeptAndWrittenLast) {
  SessionKeeperMessageNotify notify;
  // The declared message ids end at 2, so 3 leaves the required message_id unset and the checked
  // parse fails.
  EXPECT_FALSE(notify.ParseFromString(Unhex("08 03 10 05")));
  EXPECT_TRUE(notify.ParsePartialFromString(Unhex("08 03 10 05")));
  EXPECT_FALSE(notify.has_message_id());
  // The fields after the undeclared number are read as usual.
  EXPECT_EQ(notify.gameid(), 5u);
  // The order changes: gameid was second on arrival, but known fields are written first and the
  // kept "08 03" follows. Code comparing raw bytes cannot expect the input back.
  EXPECT_EQ(Hex(notify.SerializePartialAsString()), "10 05 08 03");

  SessionKeeperTicket ticket;
  // Here the undeclared scene 3 does not fail the parse, because scene is optional. "12 00" is an
  // empty credential, which satisfies the required field by being present.
  ASSERT_TRUE(ticket.ParseFromString(Unhex("08 01 12 00 18 03")));
  EXPECT_FALSE(ticket.has_scene());
  EXPECT_EQ(ticket.scene(), kEnumSessionTicketSceneDefault);
  // The bytes match the input this time because the unknown field was already last.
  EXPECT_EQ(Hex(ticket.SerializeAsString()), "08 01 12 00 18 03");

  GetAuthSessionTicketRequest request;
  ASSERT_TRUE(request.ParseFromString(Unhex("12 04 08 01 10 02 18 03 20 07")));
  // The number 7 is dropped from view in the same way, so a reader of scene() would see the
  // default.
  EXPECT_FALSE(request.has_scene());
}

// The parser takes a repeated number in either form, while the serializer follows the declaration,
// which is unpacked. In the first row "12 02 05 07", one record of field 2 holding two bytes,
// becomes "10 05 10 07", two records with a varint tag each. Declaring a field packed would change
// the output and break these rows.
TEST(SessionKeeperMessageTest, RepeatedNumbersWriteUnpackedAndReadPacked) {
  struct Case {
    const char* name;
    // Borrowed pointers to the locals below; each row has a message of its own type.
    pb::Message* message;
    const char* packed;
    const char* unpacked;
  };
  DestroyPlayerLoginListRequest request;
  DestroyPlayerLoginListResponse response;
  GetTrackerListResponse trackers;
  RecordLoginInfoResponse record;
  const Case kCases[] = {
      {"destroy list request", &request, "0A 04 08 01 10 02 12 02 05 07",
       "0A 04 08 01 10 02 10 05 10 07"},
      {"destroy list response", &response, "08 00 1A 02 05 07",
       "08 00 18 05 18 07"},
      {"tracker list ticket ids", &trackers, "08 00 32 02 05 07",
       "08 00 30 05 30 07"},
      {"record login to delete", &record, "08 00 22 02 01 02",
       "08 00 20 01 20 02"},
  };
  for (const Case& c : kCases) {
    ASSERT_TRUE(c.message->ParseFromString(Unhex(c.packed))) << c.name;
    // The comparison also covers the fields in front of the list, which must come through
    // unchanged.
    EXPECT_EQ(Hex(c.message->SerializeAsString()), c.unpacked) << c.name;
  }
}

TEST(SessionKeeperMessageTest, RecordsAndTheirRequiredFields) {
  SessionKeeperTicket ticket;
  ticket.set_ticketid(1);
  EXPECT_FALSE(ticket.IsInitialized());
  // Calling the mutable accessor is enough to mark the credential present, even though nothing is
  // set in it. That completes the ticket and shows up as "12 00".
  ticket.mutable_auth_sesson_credential();
  EXPECT_TRUE(ticket.IsInitialized());
  EXPECT_EQ(Hex(ticket.SerializeAsString()), "08 01 12 00");

  PlayerLoginInfo login;
  login.set_start_time(-1);
  // Zero is set explicitly since value_time is required; it is then written as "10 00" and not
  // left out.
  login.set_value_time(0);
  EXPECT_EQ(Hex(login.SerializeAsString()),
            "08 FF FF FF FF FF FF FF FF FF 01 10 00");

  TicketInfo info;
  info.set_ticketid(9);
  // The ticketid suffices as long as the optional player is absent. Touching the player below
  // makes things stricter: with velkid but no gameid it is incomplete, and so is the record that
  // contains it.
  EXPECT_TRUE(info.IsInitialized());
  info.mutable_player()->set_velkid(1);
  EXPECT_FALSE(info.IsInitialized());
  GetTicketInfoRequest holder;
  *holder.mutable_ticket_info() = info;
  // The incomplete player lies two levels down, in holder's ticket_info, and still counts, because
  // the check descends into the submessages that are present.
  EXPECT_FALSE(holder.IsInitialized());
  GetPlayTicketListResponse list;
  list.set_result(0);
  *list.add_ticket_list() = info;
  // Elements of a repeated field are checked as well, so one incomplete ticket makes the whole
  // list response incomplete despite its result being set.
  EXPECT_FALSE(list.IsInitialized());
}

TEST(SessionKeeperMessageTest, TicketBytesKeepTheirExactLength) {
  CancelAuthTicketRequest request;
  request.mutable_player()->set_velkid(1);
  request.mutable_player()->set_gameid(2);
  request.set_start_time(3);
  // The length 4 keeps both zero bytes; without it the string would end after "a". On the wire the
  // field carries its length, so zero bytes inside or at the end of a ticket are ordinary data.
  request.set_ticket(std::string("a\0b\0", 4));
  CancelAuthTicketRequest back;
  ASSERT_TRUE(back.ParseFromString(request.SerializeAsString()));
  // Built with the same explicit length, so the comparison covers the trailing zero too.
  EXPECT_EQ(back.ticket(), std::string("a\0b\0", 4));
}

}  // namespace
}  // namespace velk
