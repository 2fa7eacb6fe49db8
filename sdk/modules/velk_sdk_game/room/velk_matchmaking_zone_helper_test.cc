// The zone helper against the sandbox backend through the real service
// channel: the zone list, and the room list of a zone with the checks and
// the translation of the game's sorters and filters.
#include "sdk/modules/velk_sdk_game/room/velk_matchmaking_zone_helper.h"

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "sdk/modules/velk_sdk_game/room/room_test_support.h"
#include "sdk/modules/velk_sdk_game/room/testdata/event_copies.h"
#include "sdk/modules/velk_share/proto/schema_test_util.h"
#include "velk/share/proto/cs/room_message.pb.h"

namespace velk::room_test {
namespace {

// Full service call names, as the helper passes them to the channel; Sent and SentCount use them
// to pick out the recorded requests.
constexpr char kZones[] = "RoomServer.QueryZoneList";
constexpr char kRooms[] = "RoomServer.QueryRoomList";

using schema_test::Unhex;

// Each test makes the call, runs the posted task by hand with RunPosted, and only then looks at
// the recorded request, the copied event and the QoS report. Nothing reaches the service or the
// game before RunPosted, so a check placed ahead of it would find nothing.
class ZoneHelperTest : public RoomTest {
 protected:
  // Handed out as the interface, so the tests go through the same virtual calls as a game.
  IVelkZoneHelper& Zones() { return ZoneHelper::Instance(); }

  // One room of kPlayerA in `zone` with `values`.
  uint64_t SeedListedRoom(
      const std::string& name,
      std::vector<std::pair<std::string, std::string>> values,
      uint64_t zone = kZone, std::string password = "",
      uint32_t max_members = 4, int32_t type = 2, uint64_t game_server = 0) {
    // The owner is the room's only member, so a room has max_members - 1 free slots: 3 with the
    // default of 4. The free slot filter test counts on this.
    sandbox::SeededRoom room;
    room.game_id = kGame;
    room.zone_id = zone;
    room.owner = kPlayerA;
    room.members = {kPlayerA};
    room.max_members = max_members;
    room.type = type;
    room.name = name;
    room.password = password;
    room.game_server_id = game_server;
    room.values = std::move(values);
    return backend_->SeedRoom(room);
  }

  // Only makes the call and returns its immediate answer; the caller still has to run the posted
  // task to get an event. The user data is fixed to "page", which the event must bring back.
  VelkResult List(uint32_t start, uint32_t end,
                  const VelkArray<RoomInfoListSorter>& sorters,
                  const VelkArray<RoomInfoListFilter>& filters,
                  VelkID zone = VelkID(kZone)) {
    return Zones().AsyncGetRoomListInZone(zone, start, end, sorters, filters,
                                          VelkString("page"));
  }

  // Tests with several cases call Take once per case and expect that case's event alone, so Take
  // has to be called even in cases that expect no event.
  testing::EventCopies<velk_event::ZoneInfoList> zone_lists_;
  testing::EventCopies<velk_event::RoomInfoList> room_lists_;
};

// Value types are 1 for string, 2 for int and 3 for double; sort types are 1 for ascending, 2 for
// descending, 3 for near and 4 for distance near. close_to is sent for sort type 3 only, so the
// default of 0 does not matter to the others.
RoomInfoListSorter Sorter(const char* key, int32_t value_type,
                          int32_t sort_type, double close_to = 0) {
  RoomInfoListSorter sorter;
  sorter.property_key = key;
  sorter.property_value_type = value_type;
  sorter.property_sort_type = sort_type;
  sorter.close_to_value = close_to;
  return sorter;
}

// Builds a filter with one key condition and its other fields at their initial values. The value
// is handed over as text whatever its type; value_type decides how it is parsed. The comparisons
// used here are 3 for equal, 7 for in, 8 for not in and 10 for contain.
RoomInfoListFilter KeyFilter(const char* key, int32_t value_type,
                             int32_t comparison, const std::string& value) {
  RoomInfoListFilterKey condition;
  condition.key_name = key;
  condition.value_type = value_type;
  condition.comparison_type = comparison;
  condition.filter_value = VelkString(value.c_str());
  RoomInfoListFilter filter;
  filter.key_filters.push_back(condition);
  return filter;
}

// Lets the tables keep plain vectors, which can be written with braces and repeat counts, and
// turns them into the array type the interface takes.
template <typename T>
VelkArray<T> ArrayOf(std::vector<T> items) {
  VelkArray<T> array;
  for (const T& item : items) array.push_back(item);
  return array;
}

// Joins the names in the order received, so one string comparison checks both which rooms came and
// how they were sorted. An empty list gives an empty string.
std::string Names(const velk_event::RoomInfoList& list) {
  std::string names;
  for (uint32_t i = 0; i < list.room_info.size(); ++i) {
    if (!names.empty()) names += ",";
    names += list.room_info.Item(i).room_name.c_str();
  }
  return names;
}

TEST_F(ZoneHelperTest, ZoneListCutsNamesAtTheirNulAndFillsStatusOnly) {
  // The explicit length of 12 keeps the NUL and the six letters after it in the seeded name; built
  // from the literal alone, the string would stop at "north" and the cut would go untested.
  backend_->SeedZones(
      kGame, {{31, std::string("north\0hidden", 12), 3}, {32, "south", 0}});
  ASSERT_EQ(Zones().AsyncGetZoneList(VelkString("zones please")), kSuccess);
  EXPECT_EQ(doubles_.RunPosted(), 1u);

  auto sent = Sent<QueryZoneListRequest>(kZones);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].game_id(), kGame);
  // 36 characters is a GUID in its usual text form, 32 hexadecimal digits and 4 hyphens. The value
  // differs per call, so only the length is compared.
  EXPECT_EQ(sent[0].stamp().session_id().guid().size(), 36u);
  // The zone calls leave the credential out of the stamp.
  EXPECT_FALSE(sent[0].stamp().has_credential());

  auto lists = zone_lists_.Take();
  ASSERT_EQ(lists.size(), 1u);
  const auto& list = lists[0];
  EXPECT_EQ(list.result, kSuccess);
  EXPECT_STREQ(list.user_data.c_str(), "zones please");
  EXPECT_EQ(list.game_id.get_id(), kGame);
  EXPECT_EQ(list.velk_id.get_id(), kPlayerA);
  ASSERT_EQ(list.zone_info.size(), 2u);
  const ZoneInfo& north = list.zone_info.Item(0);
  EXPECT_EQ(north.zone_id, 31u);
  EXPECT_STREQ(north.name.c_str(), "north");
  EXPECT_EQ(north.name.size(), 5u);
  EXPECT_EQ(north.status, 3);
  // The helper copies only id, status and name from the service's item, so the remaining fields
  // must still hold their initial zero or empty values.
  EXPECT_EQ(north.idc_id, 0u);
  EXPECT_EQ(north.country_code, 0u);
  EXPECT_EQ(north.description.size(), 0u);
  EXPECT_EQ(list.zone_info.Item(1).status, 0);

  auto qos = doubles_.Qos();
  ASSERT_EQ(qos.size(), 1u);
  EXPECT_EQ(qos[0].qos_id, 15063);
  // In order: 1 for the zone list operation, the elapsed time, the result, and the number of zones
  // delivered.
  EXPECT_EQ(qos[0].int_values, (std::vector<int32_t>{1, kElapsedMs, 0, 2}));
}

TEST_F(ZoneHelperTest, ZoneListOutcomes) {
  backend_->SeedZones(kGame, {{31, "north", 1}});
  // `returned` is what the call answers at once and `result` is what the event carries later. They
  // differ whenever a posted task fails: the failed exchange returns kSuccess and then delivers
  // kFailure. The offline row fires no event, so its `result` is not looked at.
  struct Case {
    const char* name;
    bool offline;
    uint32_t server_code;
    bool fail_exchange;
    VelkResult returned;
    VelkResult result;
    size_t zones;
  } const kCases[] = {
      {"offline", true, 0, false, static_cast<VelkResult>(8), kSuccess, 0},
      {"refused list is delivered empty", false, 2040001, false, kSuccess,
       kErrorRoomServerRequestInvalidData, 0},
      {"failed exchange", false, 0, true, kSuccess, kFailure, 0},
      {"listed", false, 0, false, kSuccess, kSuccess, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Requests pile up in the backend across cases, so they are dropped here to let SentCount
    // speak for the current case alone.
    backend_->ClearRequests();
    doubles_.offline = c.offline;
    // A fresh set of switches each time also undoes the previous row: the refusal code of one case
    // is back to 0 in the next.
    sandbox::RoomServiceSwitches switches;
    switches.list_result = c.server_code;
    backend_->SetRoomServiceSwitches(switches);
    if (c.fail_exchange) {
      // These failures have to be used up within this case, since the next row expects its own
      // exchange to succeed.
      backend_->FailNext(sandbox::BackendFailure::kStatus502, 3);
    }
    ASSERT_EQ(Zones().AsyncGetZoneList(VelkString("u")), c.returned);
    const size_t ran = doubles_.RunPosted();
    auto lists = zone_lists_.Take();
    auto qos = doubles_.Qos();
    // The reports are kept until cleared, so without this the next case would find more than the
    // one report it expects.
    doubles_.qos.clear();
    if (c.offline) {
      EXPECT_EQ(ran, 0u);
      EXPECT_TRUE(lists.empty());
      EXPECT_EQ(SentCount(kZones), 0u);
      continue;
    }
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].result, c.result);
    EXPECT_EQ(lists[0].zone_info.size(), c.zones);
    ASSERT_EQ(qos.size(), 1u);
    // A refused list reports its converted error and 0 zones although one zone is seeded, because
    // the count is taken from the event and not from the response.
    EXPECT_EQ(qos[0].int_values,
              (std::vector<int32_t>{1, kElapsedMs, c.result,
                                    static_cast<int32_t>(c.zones)}));
  }
  doubles_.offline = false;
}

// One table over the checks and the translation of a query: what it
// answers, and for a posted one what the request carries.
TEST_F(ZoneHelperTest, RoomListQueryIsCheckedAndTranslated) {
  // One key at the longest accepted length and one a byte over it; sort keys and filter keys are
  // both tried against this limit.
  const std::string k256(256, 'k');
  const std::string k257(257, 'k');
  std::vector<RoomInfoListSorter> fifty_sorters(50, Sorter("s", 1, 1));
  std::vector<RoomInfoListFilter> fifty_filters(50, RoomInfoListFilter());
  // The window is half open: 0 to 1 asks for one room, while 5 to 5 holds none and is refused. The
  // end may go up to 2147483647, the largest value of the request's signed field; one more would
  // wrap to a negative number there.
  struct Case {
    const char* name;
    uint32_t start;
    uint32_t end;
    std::vector<RoomInfoListSorter> sorters;
    // How a value is cut depends on the comparison: "in" cuts at semicolons, "contain" at commas,
    // and "equal" not at all. So "1;;3" gives the strings "1", "" and "3", but is refused for ints
    // because the middle piece is no number. An empty value gives no pieces for "in", yet one
    // empty string for "equal".
    std::vector<RoomInfoListFilter> filters;
    // Numbers must be used up whole, apart from blanks around them: " 42 " passes, while "42x", "4
    // 2", "0x10" and "1.5" are refused as ints. 9223372036854775808 is one more than a signed
    // 64-bit integer can hold, so it is refused rather than clipped.
    VelkResult result;
    // The first kv_filter (or, when it has none, the first sorter) in text
    // form; empty: not looked at.
    std::string sent;
    // Last and with a default, so that rows may leave it out; only the zone 0 row sets it.
    uint64_t zone = kZone;
  } cases[] = {
      {"start 0 end 0", 0, 0, {}, {}, kErrorInvalidParam, ""},
      {"start 0 end 1", 0, 1, {}, {}, kSuccess, ""},
      {"start 5 end 5", 5, 5, {}, {}, kErrorInvalidParam, ""},
      {"end before start", 6, 5, {}, {}, kErrorInvalidParam, ""},
      {"zone 0", 0, 1, {}, {}, kErrorInvalidParam, "", 0},
      {"end 2147483647", 0, 2147483647u, {}, {}, kSuccess, ""},
      {"end 2147483648 would go out negative",
       0,
       2147483648u,
       {},
       {},
       kErrorInvalidParam,
       ""},
      {"end 4294967295",
       4294967294u,
       4294967295u,
       {},
       {},
       kErrorInvalidParam,
       ""},
      {"50 sorters", 0, 1, fifty_sorters, {}, kSuccess, ""},
      {"51 sorters",
       0,
       1,
       std::vector<RoomInfoListSorter>(51, Sorter("s", 1, 1)),
       {},
       kErrorInvalidParam,
       ""},
      {"50 filters", 0, 1, {}, fifty_filters, kSuccess, ""},
      {"51 filters",
       0,
       1,
       {},
       std::vector<RoomInfoListFilter>(51, RoomInfoListFilter()),
       kErrorInvalidParam,
       ""},
      {"sort key of 256",
       0,
       1,
       {Sorter(k256.c_str(), 1, 1)},
       {},
       kSuccess,
       "property_key: \"" + k256 +
           "\" property_value_type: EnumPropertyValueTypeString "
           "property_sort_type: EnumPropertySortTypeAsc"},
      {"sort key of 257",
       0,
       1,
       {Sorter(k257.c_str(), 1, 1)},
       {},
       kErrorInvalidParam,
       ""},
      {"filter key of 256",
       0,
       1,
       {},
       {KeyFilter(k256.c_str(), 1, 3, "v")},
       kSuccess,
       "property_key: \"" + k256 +
           "\" property_value_type: EnumPropertyValueTypeString "
           "property_comparison_type: 3 comparison_string: \"v\""},
      {"filter key of 257",
       0,
       1,
       {},
       {KeyFilter(k257.c_str(), 1, 3, "v")},
       kErrorInvalidParam,
       ""},
      {"in list of ints",
       0,
       1,
       {},
       {KeyFilter("k", 2, 7, "1;2;3")},
       kSuccess,
       "property_key: \"k\" property_value_type: EnumPropertyValueTypeInt "
       "property_comparison_type: 7 comparison_int: 1 comparison_int: 2 "
       "comparison_int: 3"},
      {"in list with an empty int",
       0,
       1,
       {},
       {KeyFilter("k", 2, 7, "1;;3")},
       kErrorInvalidParam,
       ""},
      {"in list of strings keeps the empty one",
       0,
       1,
       {},
       {KeyFilter("k", 1, 7, "1;;3")},
       kSuccess,
       "property_key: \"k\" property_value_type: EnumPropertyValueTypeString "
       "property_comparison_type: 7 comparison_string: \"1\" "
       "comparison_string: \"\" comparison_string: \"3\""},
      {"contain cuts at commas",
       0,
       1,
       {},
       {KeyFilter("k", 1, 10, "a,b")},
       kSuccess,
       "property_key: \"k\" property_value_type: EnumPropertyValueTypeString "
       "property_comparison_type: 10 comparison_string: \"a\" "
       "comparison_string: \"b\""},
      {"equal keeps the comma",
       0,
       1,
       {},
       {KeyFilter("k", 1, 3, "a,b")},
       kSuccess,
       "property_key: \"k\" property_value_type: EnumPropertyValueTypeString "
       "property_comparison_type: 3 comparison_string: \"a,b\""},
      {"empty in list has no value",
       0,
       1,
       {},
       {KeyFilter("k", 2, 7, "")},
       kSuccess,
       "property_key: \"k\" property_value_type: EnumPropertyValueTypeInt "
       "property_comparison_type: 7"},
      {"empty equal string is one value",
       0,
       1,
       {},
       {KeyFilter("k", 1, 3, "")},
       kSuccess,
       "property_key: \"k\" property_value_type: EnumPropertyValueTypeString "
       "property_comparison_type: 3 comparison_string: \"\""},
      {"empty equal int is refused",
       0,
       1,
       {},
       {KeyFilter("k", 2, 3, "")},
       kErrorInvalidParam,
       ""},
      {"int with blanks around",
       0,
       1,
       {},
       {KeyFilter("k", 2, 3, " 42 ")},
       kSuccess,
       "property_key: \"k\" property_value_type: EnumPropertyValueTypeInt "
       "property_comparison_type: 3 comparison_int: 42"},
      {"negative int",
       0,
       1,
       {},
       {KeyFilter("k", 2, 3, "-5")},
       kSuccess,
       "property_key: \"k\" property_value_type: EnumPropertyValueTypeInt "
       "property_comparison_type: 3 comparison_int: -5"},
      {"int then a letter",
       0,
       1,
       {},
       {KeyFilter("k", 2, 3, "42x")},
       kErrorInvalidParam,
       ""},
      {"hexadecimal int",
       0,
       1,
       {},
       {KeyFilter("k", 2, 3, "0x10")},
       kErrorInvalidParam,
       ""},
      {"two ints in one",
       0,
       1,
       {},
       {KeyFilter("k", 2, 3, "4 2")},
       kErrorInvalidParam,
       ""},
      {"int beyond 64 bits",
       0,
       1,
       {},
       {KeyFilter("k", 2, 3, "9223372036854775808")},
       kErrorInvalidParam,
       ""},
      {"decimal int",
       0,
       1,
       {},
       {KeyFilter("k", 2, 3, "1.5")},
       kErrorInvalidParam,
       ""},
      {"double with an exponent",
       0,
       1,
       {},
       {KeyFilter("k", 3, 3, "1e3")},
       kSuccess,
       "property_key: \"k\" property_value_type: EnumPropertyValueTypeDouble "
       "property_comparison_type: 3 comparison_double: 1000"},
      {"double then a blank",
       0,
       1,
       {},
       {KeyFilter("k", 3, 3, "2.5 ")},
       kSuccess,
       "property_key: \"k\" property_value_type: EnumPropertyValueTypeDouble "
       "property_comparison_type: 3 comparison_double: 2.5"},
      {"double then a letter",
       0,
       1,
       {},
       {KeyFilter("k", 3, 3, "2.5x")},
       kErrorInvalidParam,
       ""},
      {"unknown value type sends no value",
       0,
       1,
       {},
       {KeyFilter("k", 9, 3, "x")},
       kSuccess,
       "property_key: \"k\" property_comparison_type: 3 2: 9"},
      {"close_to only for sort type 3",
       0,
       1,
       {Sorter("k", 3, 3, 2.5)},
       {},
       kSuccess,
       "property_key: \"k\" property_value_type: EnumPropertyValueTypeDouble "
       "property_sort_type: EnumPropertySortTypeNear close_to: 2.5"},
      {"no close_to for sort type 4",
       0,
       1,
       {Sorter("k", 3, 4, 2.5)},
       {},
       kSuccess,
       "property_key: \"k\" property_value_type: EnumPropertyValueTypeDouble "
       "property_sort_type: EnumPropertySortTypeDistanceNear"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend_->ClearRequests();
    // The arrays are temporaries that are gone once this statement ends, before RunPosted runs the
    // task. The case therefore also shows that the request was built during the call and does not
    // reach back into the caller's arrays.
    EXPECT_EQ(List(c.start, c.end, ArrayOf(c.sorters), ArrayOf(c.filters),
                   VelkID(c.zone)),
              c.result);
    const size_t ran = doubles_.RunPosted();
    auto lists = room_lists_.Take();
    if (c.result != kSuccess) {
      // Nothing posted, nothing sent, no event.
      EXPECT_EQ(ran, 0u);
      EXPECT_TRUE(lists.empty());
      EXPECT_EQ(SentCount(kRooms), 0u);
      continue;
    }
    // Exactly one request per accepted query, which holds only because the recorded ones were
    // cleared at the top of the loop.
    auto sent = Sent<QueryRoomListRequest>(kRooms);
    ASSERT_EQ(sent.size(), 1u);
    const QueryRoomListRequest& request = sent[0];
    EXPECT_EQ(request.game_id(), kGame);
    EXPECT_EQ(request.zone_id(), kZone);
    EXPECT_EQ(request.start_index(), static_cast<int32_t>(c.start));
    EXPECT_EQ(request.end_index(), static_cast<int32_t>(c.end));
    EXPECT_FALSE(request.stamp().has_credential());
    EXPECT_EQ(request.stamp().session_id().guid().size(), 36u);
    EXPECT_EQ(request.sorter_size(), static_cast<int>(c.sorters.size()));
    EXPECT_EQ(request.filter_size(), static_cast<int>(c.filters.size()));
    if (!c.sent.empty()) {
      std::string text;
      google::protobuf::TextFormat::Printer printer;
      // Single-line output can end in a blank, which the loop below trims so that the table can
      // leave it out.
      printer.SetSingleLineMode(true);
      // A row with expected text holds either one filter or one sorter, so the first of its kind
      // is the one meant. For value type 9, which the enum does not list, parsing keeps the number
      // as an unknown field; the printer shows that by field number, hence "2: 9" after the known
      // fields.
      if (request.filter_size() > 0) {
        printer.PrintToString(request.filter(0).kv_filter(0), &text);
      } else {
        printer.PrintToString(request.sorter(0), &text);
      }
      while (!text.empty() && text.back() == ' ') text.pop_back();
      EXPECT_EQ(text, c.sent);
    }
    ASSERT_EQ(lists.size(), 1u);
    // The event must repeat the window exactly as asked, which at 2147483647 also covers the trip
    // through the signed request fields and back.
    EXPECT_EQ(lists[0].begin_index, c.start);
    EXPECT_EQ(lists[0].end_index, c.end);
  }
}

// What the room service reads: the bytes of a sorter's nearness reference
// and of a filter left at its initial numbers.
TEST_F(ZoneHelperTest, SorterAndFilterBytesReachTheService) {
  // Left untouched on purpose: its initial numbers must be written out. Comparing bytes shows
  // that, whereas a getter would return 0 both for a field sent as 0 and for one left out.
  RoomInfoListFilter plain;
  RoomInfoListFilter named;
  named.room_name_contained = "den";
  named.filter_password = -1;
  ASSERT_EQ(List(0, 10,
                 ArrayOf<RoomInfoListSorter>(
                     {Sorter("k", 3, 3, 2.5), Sorter("k", 3, 4, 2.5)}),
                 ArrayOf<RoomInfoListFilter>({plain, named})),
            kSuccess);
  doubles_.RunPosted();
  auto sent = Sent<QueryRoomListRequest>(kRooms);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].sorter(0).SerializeAsString(),
            Unhex("0A 01 6B 10 03 18 03 21 00 00 00 00 00 00 04 40"));
  // This sorter was given 2.5 as well, but sort type 4 does not send it, so the message ends with
  // the sort type.
  EXPECT_EQ(sent[0].sorter(1).SerializeAsString(),
            Unhex("0A 01 6B 10 03 18 04"));
  EXPECT_EQ(sent[0].filter(0).SerializeAsString(), Unhex("10 00 18 02 28 02"));
  // Protobuf writes a negative int32 as a ten-byte varint, which is why a password filter of -1
  // makes the message so much longer.
  EXPECT_EQ(
      sent[0].filter(1).SerializeAsString(),
      Unhex("10 00 18 02 22 03 64 65 6E 28 FF FF FF FF FF FF FF FF FF 01"));
}

TEST_F(ZoneHelperTest, RoomListPagesSortsAndFiltersOnTheService) {
  SeedListedRoom("alpha", {{"map", "harbour"}, {"level", "3"}, {"rate", "0.5"}},
                 kZone, "", 4, 5, 880001);
  // Level 10 tells number order from text order: as text "10" would come before "3", while as ints
  // the order is 1, 3, 7, 10, or delta, alpha, charlie, bravo.
  SeedListedRoom("bravo", {{"map", "desert"}, {"level", "10"}, {"rate", "2.0"}},
                 kZone, "pw", 2);
  // Has no "rate", so a sort by rate has to put it last however near the others are.
  SeedListedRoom("charlie", {{"map", "harbour"}, {"level", "7"}}, kZone, "", 8);
  // With 1.5 as the reference, the rate 1.4 is 0.1 away, bravo's 2.0 is 0.5 away and alpha's 0.5
  // is 1.0 away, which gives delta, bravo, alpha.
  SeedListedRoom("delta", {{"map", "moon"}, {"level", "1"}, {"rate", "1.4"}},
                 kZone, "", 4);
  // Shares its map with alpha and charlie, so a query that ignored the zone would show up in the
  // "equal" row as a third room.
  SeedListedRoom("echo", {{"map", "harbour"}}, kZone + 1);  // another zone
  // 1 asks for rooms with a password, and bravo is the only one seeded with one.
  RoomInfoListFilter with_password;
  with_password.filter_password = 1;
  // Free slots are the maximum less the one member: alpha 3, bravo 1, charlie 7 and delta 3, so
  // only bravo drops out.
  RoomInfoListFilter free_three;
  free_three.available_slot_at_least = 3;
  // Matches in the middle or at the end of a name: "alpha" ends in it and "charlie" has it after
  // the first letter.
  RoomInfoListFilter name_part;
  name_part.room_name_contained = "ha";
  struct Case {
    const char* name;
    uint32_t start;
    uint32_t end;
    std::vector<RoomInfoListSorter> sorters;
    std::vector<RoomInfoListFilter> filters;
    std::string rooms;
    // Counts the rooms that pass the filters, before the window is cut: rooms 1 to 3 of four still
    // report 4. In the last row the filter leaves alpha and charlie, the sort puts charlie (7)
    // before alpha (3), and the window 0 to 1 keeps charlie with a total of 2.
    uint32_t total;
  } const kCases[] = {
      {"room order", 0, 10, {}, {}, "alpha,bravo,charlie,delta", 4},
      {"the window", 1, 3, {}, {}, "bravo,charlie", 4},
      {"a window past the end", 3, 10, {}, {}, "delta", 4},
      {"string ascending",
       0,
       10,
       {Sorter("map", 1, 1)},
       {},
       "bravo,alpha,charlie,delta",
       4},
      {"int descending",
       0,
       10,
       {Sorter("level", 2, 2)},
       {},
       "bravo,charlie,alpha,delta",
       4},
      {"int ascending, not as text",
       0,
       10,
       {Sorter("level", 2, 1)},
       {},
       "delta,alpha,charlie,bravo",
       4},
      {"double nearest, rooms without it last",
       0,
       10,
       {Sorter("rate", 3, 3, 1.5)},
       {},
       "delta,bravo,alpha,charlie",
       4},
      {"equal",
       0,
       10,
       {},
       {KeyFilter("map", 1, 3, "harbour")},
       "alpha,charlie",
       2},
      {"in", 0, 10, {}, {KeyFilter("level", 2, 7, "1;10")}, "bravo,delta", 2},
      {"not in",
       0,
       10,
       {},
       {KeyFilter("level", 2, 8, "1;10")},
       "alpha,charlie",
       2},
      {"contain",
       0,
       10,
       {},
       {KeyFilter("map", 1, 10, "ar,bo")},
       "alpha,charlie",
       2},
      {"password", 0, 10, {}, {with_password}, "bravo", 1},
      {"free slots", 0, 10, {}, {free_three}, "alpha,charlie,delta", 3},
      {"name part", 0, 10, {}, {name_part}, "alpha,charlie", 2},
      {"filters and a sorter with a window",
       0,
       1,
       {Sorter("level", 2, 2)},
       {KeyFilter("map", 1, 3, "harbour")},
       "charlie",
       2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(List(c.start, c.end, ArrayOf(c.sorters), ArrayOf(c.filters)),
              kSuccess);
    doubles_.RunPosted();
    auto lists = room_lists_.Take();
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].result, kSuccess);
    EXPECT_EQ(Names(lists[0]), c.rooms);
    EXPECT_EQ(lists[0].total_room_num_in_zone, c.total);
  }
}

TEST_F(ZoneHelperTest, RoomListEventCarriesTheQueryAndEveryRoomField) {
  // Seeded with values unlike the helper's defaults, such as type 5, a password and a game server,
  // so a field that was not carried over cannot pass by chance.
  const uint64_t id =
      SeedListedRoom("alpha", {{"map", "harbour"}}, kZone, "pw", 4, 5, 880001);
  ASSERT_EQ(List(0, 10, {}, {}), kSuccess);
  doubles_.RunPosted();
  auto lists = room_lists_.Take();
  ASSERT_EQ(lists.size(), 1u);
  const auto& list = lists[0];
  EXPECT_STREQ(list.user_data.c_str(), "page");
  EXPECT_EQ(list.zone_id, kZone);
  EXPECT_EQ(list.begin_index, 0u);
  EXPECT_EQ(list.end_index, 10u);
  EXPECT_EQ(list.total_room_num_in_zone, 1u);
  EXPECT_EQ(list.game_id.get_id(), kGame);
  EXPECT_EQ(list.velk_id.get_id(), kPlayerA);
  ASSERT_EQ(list.room_info.size(), 1u);
  const RoomInfo& room = list.room_info.Item(0);
  EXPECT_EQ(room.room_id, id);
  EXPECT_EQ(room.zone_id, kZone);
  EXPECT_EQ(room.owner_id.id, kPlayerA);
  EXPECT_EQ(room.type, 5);
  EXPECT_EQ(room.game_server_velk_id, 880001u);
  EXPECT_TRUE(room.has_password);
  EXPECT_EQ(room.max_members, 4u);
  // The sandbox room has the owner as its one member, which is what the service counts here.
  EXPECT_EQ(room.current_members, 1u);
  ASSERT_EQ(room.room_kvs.size(), 1u);
  EXPECT_STREQ(room.room_kvs.Item(0).value.c_str(), "harbour");
  auto qos = doubles_.Qos();
  ASSERT_EQ(qos.size(), 1u);
  // In order: 2 for the room list operation, elapsed time, result, low and high half of the zone
  // id, the service's total, and the rooms received. The high half is 0 because kZone fits in 32
  // bits.
  EXPECT_EQ(qos[0].int_values,
            (std::vector<int32_t>{2, kElapsedMs, 0, static_cast<int32_t>(kZone),
                                  0, 1, 1}));
}

TEST_F(ZoneHelperTest, RoomListOutcomes) {
  // Sets the upper half of the id to 5, so a zone id cut to 32 bits anywhere on the way would show
  // in the event or in the QoS halves.
  const uint64_t kBigZone = 0x0000000500000000ull | kZone;
  // Two rooms are seeded so that the refused case has a total of 2 to report beside an empty list;
  // with none, the two numbers would agree by accident.
  SeedListedRoom("alpha", {}, kBigZone);
  SeedListedRoom("bravo", {}, kBigZone);
  struct Case {
    const char* name;
    bool offline;
    uint32_t server_code;
    bool fail_exchange;
    VelkResult returned;
    VelkResult result;
    uint32_t total;
  } const kCases[] = {
      {"offline before the checks", true, 0, false, static_cast<VelkResult>(8),
       kSuccess, 0},
      {"failed exchange", false, 0, true, kSuccess, kFailure, 0},
      // The service's total stands; its rooms are not the game's to use.
      {"refused list is delivered empty", false, 2040011, false, kSuccess,
       kErrorRoomServerRoomNotExist, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    doubles_.offline = c.offline;
    sandbox::RoomServiceSwitches switches;
    switches.list_result = c.server_code;
    // Applied for each row, so the failed exchange runs with code 0 and its kFailure can come only
    // from the exchange.
    backend_->SetRoomServiceSwitches(switches);
    if (c.fail_exchange) {
      backend_->FailNext(sandbox::BackendFailure::kStatus502, 3);
    }
    // The offline test comes first: even a refused query answers 8.
    const uint32_t end = c.offline ? 0 : 9;
    ASSERT_EQ(List(1, end, {}, {}, VelkID(kBigZone)), c.returned);
    const size_t ran = doubles_.RunPosted();
    auto lists = room_lists_.Take();
    auto qos = doubles_.Qos();
    doubles_.qos.clear();
    if (c.offline) {
      EXPECT_EQ(ran, 0u);
      EXPECT_TRUE(lists.empty());
      continue;
    }
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].result, c.result);
    // The event carries the id whole, while the QoS report below splits it in two.
    EXPECT_EQ(lists[0].zone_id, kBigZone);
    EXPECT_EQ(lists[0].begin_index, 1u);
    EXPECT_EQ(lists[0].end_index, 9u);
    EXPECT_EQ(lists[0].total_room_num_in_zone, c.total);
    EXPECT_EQ(lists[0].room_info.size(), 0u);
    ASSERT_EQ(qos.size(), 1u);
    // Total and received part ways for the refused list, 2 against 0. After a failed exchange both
    // are 0, as no response ever set the total.
    EXPECT_EQ(qos[0].int_values,
              (std::vector<int32_t>{2, kElapsedMs, c.result,
                                    static_cast<int32_t>(kZone), 5,
                                    static_cast<int32_t>(c.total), 0}));
  }
  doubles_.offline = false;
}

}  // namespace
}  // namespace velk::room_test
