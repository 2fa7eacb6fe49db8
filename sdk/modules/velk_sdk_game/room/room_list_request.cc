/*
 * Checks a room-list query and translates it into the protobuf request. The zone, the index window
 * and the list sizes are checked before anything is written; sorters and then filters follow in
 * the game's order, and the first overlong key or unreadable number ends the build. Texts are cut
 * at their first NUL before they are measured or sent. Filter values are split and parsed here, so
 * that the request carries typed values instead of the game's text.
 */
#include "sdk/modules/velk_sdk_game/room/room_list_request.h"

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "sdk/common/string_util.h"
#include "sdk/common/velk_log.h"
#include "velk/share/proto/velk_common_message.pb.h"

namespace velk {
namespace {

// The codes this file branches on. Other sort, value and comparison codes still travel in the
// request, but get no special handling here.
constexpr int32_t kSortNear = 3;
constexpr int32_t kValueString = 1;
constexpr int32_t kValueInt = 2;
constexpr int32_t kValueDouble = 3;
constexpr int32_t kCompareIn = 7;
constexpr int32_t kCompareNotIn = 8;
constexpr int32_t kCompareContain = 10;
constexpr int32_t kCompareNotContain = 11;

// The game's texts end at their first NUL.
std::string TextOf(const VelkString& text) { return std::string(text.c_str()); }

// The schema's enumerations are closed, yet the game's codes pass unchanged:
// a code outside one travels as the raw varint of its field, which is what
// the wire form of that field holding the code would be.
template <typename Enum, typename Message, typename Set>
void SetCode(Message* message, int field_number, int32_t code,
             bool (*is_valid)(int), Set set) {
  // A generated setter may assert on a number its closed enum does not know, so such codes must
  // not reach it.
  if (is_valid(code)) {
    set(static_cast<Enum>(code));
    return;
  }
  // Widened with its sign, as protobuf encodes negative enum values: -1 becomes
  // 0xFFFFFFFFFFFFFFFF, a ten-byte varint.
  message->mutable_unknown_fields()->AddVarint(
      field_number, static_cast<uint64_t>(static_cast<int64_t>(code)));
}

// In and not-in lists are cut at ";", contain lists at ","; every other
// comparison takes the whole text. Cutting keeps empty pieces, and an empty
// list has none.
std::vector<std::string> ItemsOf(const std::string& value, int32_t comparison) {
  const char* separator = nullptr;
  if (comparison == kCompareIn || comparison == kCompareNotIn) {
    separator = ";";
  } else if (comparison == kCompareContain ||
             comparison == kCompareNotContain) {
    separator = ",";
  }
  // The text stays one item even when it is empty or holds a separator: "1;2" is one item here,
  // but two under the in comparison, where "1;;2" gives "1", "" and "2".
  if (separator == nullptr) return {value};
  std::vector<std::string> items;
  if (!value.empty()) SplitString(value, separator, &items);
  return items;
}

// False (after the log line) when an item is not a number of the type.
bool AddValues(const RoomInfoListFilterKey& key, CommonFilter* filter) {
  // The items are copies, so they do not depend on the temporary text they were cut from, and the
  // returned vector lives as long as the loop.
  for (const std::string& item :
       ItemsOf(TextOf(key.filter_value), key.comparison_type)) {
    // A value type other than these three adds no value and is no error: the filter goes out with
    // its key and codes alone.
    if (key.value_type == kValueString) {
      filter->add_comparison_string(item);
    } else if (key.value_type == kValueInt) {
      int64_t number = 0;
      // One bad item fails the whole query: "4;x" under the in comparison adds 4, then stops at
      // "x".
      if (!StringToInt(item, &number)) {
        VELK_LOG_ERROR(
            "[ZoneHelpe]AsyncGetRoomListInZone filter_value is not int");
        return false;
      }
      filter->add_comparison_int(number);
    } else if (key.value_type == kValueDouble) {
      double number = 0;
      if (!StringToDouble(item, &number)) {
        VELK_LOG_ERROR(
            "[ZoneHelpe]AsyncGetRoomListInZone filter_value is not double");
        return false;
      }
      filter->add_comparison_double(number);
    }
  }
  return true;
}

bool AddFilter(const RoomInfoListFilter& game_filter,
               RoomListFilter* server_filter) {
  for (uint32_t i = 0; i < game_filter.key_filters.size(); ++i) {
    const RoomInfoListFilterKey& key = game_filter.key_filters.Item(i);
    const std::string key_name = TextOf(key.key_name);
    // Counted in bytes, not characters: 256 pass, 257 fail. UTF-8 keys with multibyte characters
    // therefore reach the limit with fewer characters.
    if (key_name.size() > kMaxRoomListKeyLength) {
      VELK_LOG_ERROR(
          "[ZoneHelper] AsyncGetRoomListInZone filter key too long!");
      return false;
    }
    // All key filters of one game filter go into the same server filter, next to its password,
    // name, slot and friend conditions.
    CommonFilter* filter = server_filter->add_kv_filter();
    filter->set_property_key(key_name);
    SetCode<EnumPropertyValueType>(
        filter, CommonFilter::kPropertyValueTypeFieldNumber, key.value_type,
        EnumPropertyValueType_IsValid, [filter](EnumPropertyValueType v) {
          filter->set_property_value_type(v);
        });
    filter->set_property_comparison_type(key.comparison_type);
    if (!AddValues(key, filter)) return false;
  }
  server_filter->set_has_password(game_filter.filter_password);
  const std::string name_part = TextOf(game_filter.room_name_contained);
  // An empty text leaves the field unset; the password, slot and friend fields are set even when
  // they are false or 0.
  if (!name_part.empty()) server_filter->set_room_name_contained(name_part);
  server_filter->set_available_slot_count(
      static_cast<int32_t>(game_filter.available_slot_at_least));
  server_filter->set_owned_by_friend(game_filter.filter_friends_owned);
  return true;
}

}  // namespace

VelkResult BuildRoomListRequest(const RoomListQuery& query,
                                QueryRoomListRequest* request) {
  // A null list counts as empty, so the loops below never touch the pointer.
  const uint32_t sorter_count = query.sorters ? query.sorters->size() : 0;
  const uint32_t filter_count = query.filters ? query.filters->size() : 0;
  // The request's indexes are signed: an end past the int32 range would
  // reach the server as a negative index.
  if (query.zone_id.id == 0 || query.end_index <= query.start_index ||
      query.end_index >
          static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) ||
      sorter_count > kMaxRoomListSorters ||
      filter_count > kMaxRoomListFilters) {
    VELK_LOG_ERROR("[ZoneHelper] AsyncGetRoomListInZone input arg error!");
    return kErrorInvalidParam;
  }
  request->set_game_id(query.game_id);
  request->set_zone_id(query.zone_id.id);
  // Both casts keep their value: the end is at most 2147483647 by the check above, and the start
  // is below the end.
  request->set_start_index(static_cast<int32_t>(query.start_index));
  request->set_end_index(static_cast<int32_t>(query.end_index));

  for (uint32_t i = 0; i < sorter_count; ++i) {
    const RoomInfoListSorter& game_sorter = query.sorters->Item(i);
    const std::string key = TextOf(game_sorter.property_key);
    if (key.size() > kMaxRoomListKeyLength) {
      VELK_LOG_ERROR("[ZoneHelper] AsyncGetRoomListInZone sort key too long!");
      return kErrorInvalidParam;
    }
    RoomListSorter* sorter = request->add_sorter();
    sorter->set_property_key(key);
    SetCode<EnumPropertyValueType>(
        sorter, RoomListSorter::kPropertyValueTypeFieldNumber,
        game_sorter.property_value_type, EnumPropertyValueType_IsValid,
        [sorter](EnumPropertyValueType v) {
          sorter->set_property_value_type(v);
        });
    SetCode<EnumPropertySortType>(
        sorter, RoomListSorter::kPropertySortTypeFieldNumber,
        game_sorter.property_sort_type, EnumPropertySortType_IsValid,
        [sorter](EnumPropertySortType v) {
          sorter->set_property_sort_type(v);
        });
    // The target value is set for this sort alone; under other sort codes the game's
    // `close_to_value` is ignored.
    if (game_sorter.property_sort_type == kSortNear) {
      sorter->set_close_to(game_sorter.close_to_value);
    }
  }
  for (uint32_t i = 0; i < filter_count; ++i) {
    // The new filter is already part of the request when its checks run, so a failure leaves it
    // there half filled.
    if (!AddFilter(query.filters->Item(i), request->add_filter())) {
      return kErrorInvalidParam;
    }
  }
  return kSuccess;
}

}  // namespace velk
