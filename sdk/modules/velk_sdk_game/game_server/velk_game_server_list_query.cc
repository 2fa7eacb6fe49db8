// The game-server helper's queries of the backend's server list: one window
// of the game's servers through the game's filters and sorters (event
// 3001), and the players on one server (event 3007). The filtering and the
// sorting are the backend's; the helper translates the public records into
// the backend's filter tree and the reply back into public records.
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "sdk/common/string_util.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_protocol/ipc/velk_message_text.h"
#include "sdk/modules/velk_sdk_game/game_server/game_server_list_convert.h"
#include "sdk/modules/velk_sdk_game/game_server/game_server_text.h"
#include "sdk/modules/velk_sdk_game/game_server/velk_game_server_helper_pimpl.h"
#include "sdk/modules/velk_share/service/service_call.h"

namespace velk {
namespace {

using Pimpl = VelkGameServerHelper::Pimpl;

// First value of each list-query record, both the short one for a refused query and the full one
// written after the call.
constexpr int32_t kQosListQuery = 1;
// EnumPropertyValueType and the comparisons the fixed conditions use.
constexpr int32_t kText = 1;
constexpr int32_t kInt = 2;
constexpr int32_t kDouble = 3;
constexpr int32_t kEqual = 3;
constexpr int32_t kIn = 7;
constexpr int32_t kNotIn = 8;
constexpr int32_t kFuzzyMatch = 9;
constexpr int32_t kContain = 10;
constexpr int32_t kNotContain = 11;

// The value text as its pieces: lists for the in and contain comparisons,
// the whole text (also an empty one) for the others.
std::vector<std::string> PiecesOf(int32_t comparison, const std::string& text) {
  std::vector<std::string> pieces;
  const char* separator = nullptr;
  // The separator depends on the comparison, not on the text: "a,b" is two pieces for kContain but
  // one piece for kIn, which splits at semicolons.
  if (comparison == kIn || comparison == kNotIn) separator = ";";
  if (comparison == kContain || comparison == kNotContain) separator = ",";
  // An empty text means different things here. For a plain comparison it is one empty piece to
  // compare with, while for a list comparison it is a list without entries.
  if (separator == nullptr) {
    pieces.push_back(text);
  } else if (!text.empty()) {
    SplitString(text, separator, &pieces);
  }
  return pieces;
}

}  // namespace

// Used for queries refused before anything is sent, so the record stops after three values.
// DoGetGameServerList adds the elapsed time and the error code.
void Pimpl::SendListFailureQos() {
  qos::QosRecord record;
  record.qos_id = kGameServerQosId;
  record.int_values = {kQosListQuery, kGameServerQosFailure, 1};
  outside_.report_qos(record);
}

// Turns one key, comparison and value text into a condition of the group. On false the failure
// record has already been sent, so a caller that gives up must not send a second one.
bool Pimpl::AddListFilter(AndFilterOfGameServerList* group,
                          const std::string& key, int32_t value_type,
                          int32_t comparison, const std::string& value) {
  if (group == nullptr) {
    SendListFailureQos();
    return false;
  }
  // The condition is added before its values are read, so a value that fails to convert leaves it
  // in the group with the pieces converted so far.
  FilterOfGameServerList* condition = group->add_and_filter();
  condition->set_property_key(key);
  condition->set_property_value_type(value_type);
  condition->set_property_comparison_type(comparison);
  // The value type selects which repeated field receives the pieces. A type other than the three
  // known ones adds no value, but its key, type and comparison are still sent.
  for (const std::string& piece : PiecesOf(comparison, value)) {
    if (value_type == kText) {
      condition->add_comparison_string(piece);
    } else if (value_type == kInt) {
      int64_t number = 0;
      // One unreadable piece refuses the whole condition: "1;x" with kIn adds 1, then fails at
      // "x".
      if (!StringToInt(piece, &number)) {
        VELK_LOG_ERROR(
            "[VelkGameServerHelper]AsyncGetGameServerList filter_value is not "
            "int");
        SendListFailureQos();
        return false;
      }
      condition->add_comparison_int(number);
    } else if (value_type == kDouble) {
      double number = 0;
      if (!StringToDouble(piece, &number)) {
        VELK_LOG_ERROR(
            "[VelkGameServerHelper]AsyncGetGameServerList filter_value is not "
            "double");
        SendListFailureQos();
        return false;
      }
      condition->add_comparison_double(number);
    }
  }
  return true;
}

// Checks and translates everything before posting, so a bad argument is answered by the return
// value alone. Only a query that returns kSuccess goes on to fire the list event.
VelkResult Pimpl::AsyncGetGameServerList(
    uint32_t start_index, uint32_t end_index,
    const VelkArray<GameServerListFilter>& filters,
    const VelkArray<GameServerListSorter>& sorters,
    const VelkString& user_data) {
  VELK_LOGF_TRACE(
      "[VelkGameServerHelper]AsyncGetGameServerList, start_index = [%u], "
      "end_index = [%u], user_data = [%s]",
      start_index, end_index, user_data.c_str());
  // Comes before the argument checks and sends no record, so an offline call gives the same answer
  // whatever its window.
  if (outside_.offline()) return static_cast<VelkResult>(kResultOfflineMode);
  // Start and end may be equal, but the end may not be 0: 5..5 passes, while 0..0 and 6..5 are
  // refused.
  if (end_index == 0 || end_index < start_index) {
    VELK_LOG_ERROR("[VelkGameServerHelper]AsyncGetGameServerList index error");
    SendListFailureQos();
    return kErrorInvalidParam;
  }
  GetGameServerListRequest request;
  request.set_game_id(GameId());
  request.set_start_index(static_cast<int32_t>(start_index));
  request.set_end_index(static_cast<int32_t>(end_index));
  const std::string guid = service::StampNewSession(request.mutable_stamp());
  VELK_LOGF_TRACE("[VelkGameServerHelper]AsyncGetGameServerList stamp=%s",
                  guid.c_str());

  // Entries are added in the caller's order, one for each sorter.
  for (uint32_t i = 0; i < sorters.size(); ++i) {
    const GameServerListSorter& sorter = sorters.Item(i);
    SorterOfGameServerList* entry = request.add_sorter();
    // Only type 1 uses the caller's sort_key and sort_value_type. Types 2 and 3 bring their own
    // key and value type and ignore both fields.
    switch (sorter.sorter_key_type) {
      case 1:
        entry->set_property_key(Text(sorter.sort_key));
        entry->set_property_value_type(sorter.sort_value_type);
        break;
      case 2:
        entry->set_property_key("velk_gameserver_servername");
        entry->set_property_value_type(kText);
        break;
      case 3:
        entry->set_property_key("velk_gameserver_current_player_count");
        entry->set_property_value_type(kInt);
        break;
      // An unknown key type sets no key, yet its entry stays in the request with just the sort
      // type set below.
      default:
        break;
    }
    entry->set_property_sort_type(sorter.sort_type);
  }

  // Calling mutable_filter marks the field as present, so the backend receives an empty filter
  // even when the caller gives none.
  OrFilterOfGameServerList* any_of = request.mutable_filter();
  // Each public filter becomes one group. Conditions inside a group must all hold and one matching
  // group is enough, so {name a, map m} and {name b} together read as (a and m) or b.
  for (uint32_t i = 0; i < filters.size(); ++i) {
    const GameServerListFilter& filter = filters.Item(i);
    AndFilterOfGameServerList* group = any_of->add_or_filter();
    // The fixed conditions read nothing back: a number that does not read
    // stays in its group without a value.
    auto flag = [&](const char* key, int32_t value) {
      // Only 0 and 1 ask for something. Any other value means that the caller does not care, and
      // no condition is added.
      if (value == 0 || value == 1) {
        AddListFilter(group, key, kInt, kEqual, value == 1 ? "1" : "0");
      }
    };
    auto text = [&](const char* key, const VelkString& value,
                    int32_t comparison) {
      // An empty text stands for "not set", so a fixed condition cannot ask for servers whose
      // property is empty.
      if (value.size() != 0) {
        AddListFilter(group, key, kText, comparison, Text(value));
      }
    };
    if (filter.owner_id.id != 0) {
      AddListFilter(group, "velk_gameserver_owner_velkid", kInt, kEqual,
                    std::to_string(filter.owner_id.id));
    }
    flag("velk_gameserver_isdelicate", filter.filter_dedicated_server);
    text("velk_gameserver_servername", filter.filter_game_server_name, kEqual);
    if (filter.filter_zone_id != 0) {
      AddListFilter(group, "velk_gameserver_zoneid", kInt, kEqual,
                    std::to_string(filter.filter_zone_id));
    }
    text("velk_gameserver_mapname", filter.filter_game_server_map, kEqual);
    text("velk_gameserver_host", filter.filter_game_server_host, kEqual);
    flag("velk_gameserver_haspassword", filter.filter_password);
    // Set on each group without a check, so the backend receives the caller's value even when it
    // is the default.
    group->set_created_by_friend(filter.filter_friends_created);
    // The two tag conditions share a key and differ in their comparison, so one group can both
    // require some tags and exclude others.
    text("velk_gameserver_tags", filter.tags_contained, kContain);
    text("velk_gameserver_tags", filter.tags_not_contained, kNotContain);
    for (uint32_t k = 0; k < filter.filters.size(); ++k) {
      const GameServerListFilterKey& key = filter.filters.Item(k);
      // An entry without a key name is skipped and does not refuse the query.
      if (key.key_name.size() == 0) continue;
      // A fuzzy match works on text only. AddListFilter would accept the pair of types, so it has
      // to be caught here, with its own failure record.
      if (key.comparison_type == kFuzzyMatch && key.value_type != kText) {
        SendListFailureQos();
        return kErrorGameServerGetServerListFailed;
      }
      // Unlike the fixed conditions, a custom one that does not convert ends the query.
      // AddListFilter has sent the record, so only the error is returned.
      if (!AddListFilter(group, Text(key.key_name), key.value_type,
                         key.comparison_type, Text(key.filter_value))) {
        return kErrorGameServerGetServerListFailed;
      }
    }
  }

  auto self = shared_from_this();
  // The request is moved into the task, and user_data, which is a reference here, is captured by
  // copy because the caller's string may be gone when the task runs.
  outside_.post([self, request = std::move(request),
                 user_data] { self->DoGetGameServerList(request, user_data); },
                self);
  return kSuccess;
}

// Each path through the call leads to one event and one record at the end, so a query that was
// posted gets an answer even when the backend cannot be reached.
void Pimpl::DoGetGameServerList(const GetGameServerListRequest& request,
                                VelkString user_data) {
  auto* event = new velk_event::GetGameServerListResult();
  event->user_data = user_data;
  const uint32_t start_tick = outside_.tick_ms();
  int32_t status = kGameServerQosFailure;
  int32_t server_result = 0;
  int32_t error = 0;
  VELK_LOGF_TRACE("[VelkGameServerHelper]DoGetGameServerList req=%s",
                  MessageLogText(request).c_str());
  GetGameServerListResponse response;
  service::ServiceCall call(outside_);
  const bool called =
      call.Call("GameServerServer.GetGameServerList", request, &response);
  VELK_LOGF_TRACE("[VelkGameServerHelper]DoGetGameServerList resp=%s",
                  MessageLogText(response).c_str());
  const uint64_t game_id = GameId();
  // A failed call is ruled out before the result is read, since an unfilled response also has
  // result 0.
  if (!called) {
    error = call.failure_code();
    VELK_LOGF_ERROR(
        "[[VelkGameServerHelper]DoGetGameServerList invoke failed:%d", error);
  } else if (response.result() != 0) {
    server_result = static_cast<int32_t>(response.result());
    VELK_LOGF_ERROR("[VelkGameServerHelper]DoGetGameServerList result = %d",
                    server_result);
  } else {
    for (const GameServerListItem& item : response.gameserver_list()) {
      GameServerInfo info = GameServerInfoFromListItem(item, game_id);
      // Built in a stream because the number of key-value pairs differs from server to server.
      std::ostringstream line;
      line << "[VelkGameServerHelper]OutputServerList:server_name:"
           << info.game_server_name.c_str()
           << ";game_server_velkid:" << info.game_server_velk_id.id
           << ";ownerid:" << info.owner_velk_id.id
           << ";is_delicate:" << (info.is_dedicated ? 1 : 0)
           << "; server_info: " << info.server_info.c_str();
      for (uint32_t i = 0; i < info.server_kvs.size(); ++i) {
        line << ";key:" << info.server_kvs.Item(i).key.c_str()
             << ";value:" << info.server_kvs.Item(i).value.c_str();
      }
      // The line is passed as an argument and not as the format, so braces in a server's published
      // name or values are not taken for placeholders.
      VELK_LOG_TRACE("{}", line.str());
      event->server_info.push_back(info);
    }
    VELK_LOG_TRACE("[VelkGameServerHelper]DoGetGameServerList result success");
    status = kGameServerQosSuccess;
  }
  // The window is copied from the request, so the game can match the event to its query after a
  // failure too.
  event->start_index = request.start_index();
  event->end_index = request.end_index();
  event->total_num = response.total_gameserver_count();
  event->game_id = VelkGameID(game_id);
  // Derived from the same status that goes into the record below, so the event and the record
  // cannot disagree.
  event->result = status == kGameServerQosSuccess
                      ? kSuccess
                      : kErrorGameServerGetServerListFailed;
  outside_.fire_event(kVelkEventGameServerListResult, event);
  qos::QosRecord record;
  record.qos_id = kGameServerQosId;
  // The tick is read after fire_event has returned, so the elapsed time covers that call as well
  // as the backend's answer.
  record.int_values = {kQosListQuery, status, server_result,
                       static_cast<int32_t>(outside_.tick_ms() - start_tick),
                       error};
  outside_.report_qos(record);
}

// A zero id or offline mode is answered by the return value with no event. Otherwise the work is
// posted, and kSuccess means only that.
VelkResult Pimpl::AsyncGetGameServerPlayerList(VelkID game_server_id,
                                               const VelkString& user_data) {
  VELK_LOGF_TRACE(
      "[VelkGameServerHelper]AsyncGetGameServerPlayerList velkid: %llu",
      static_cast<unsigned long long>(game_server_id.id));
  if (outside_.offline()) return static_cast<VelkResult>(kResultOfflineMode);
  if (game_server_id.id == 0) {
    VELK_LOG_ERROR(
        "[VelkGameServerHelper]AsyncGetGameServerPlayerList invalid param");
    return kErrorInvalidParam;
  }
  auto self = shared_from_this();
  outside_.post(
      [self, game_server_id, user_data] {
        self->DoGetGameServerPlayerList(game_server_id, user_data);
      },
      self);
  return kSuccess;
}

// The event starts out as a failure and just the last branch turns it into a success, so the early
// outs need only log. All of them reach fire_event.
void Pimpl::DoGetGameServerPlayerList(VelkID game_server_id,
                                      VelkString user_data) {
  VELK_LOGF_TRACE(
      "[VelkGameServerHelper]DoGetGameServerPlayerList velkid: %llu",
      static_cast<unsigned long long>(game_server_id.id));
  auto* event = new velk_event::GetGameServerPlayerListResult();
  event->user_data = user_data;
  event->result = kErrorGameServerGetPlayerListFailed;
  const uint64_t game_id = GameId();
  // Checked here and not before posting, so a missing game id is reported through the event,
  // without a call to the backend.
  if (game_id == 0) {
    VELK_LOG_ERROR(
        "[VelkGameServerHelper]DoGetGameServerPlayerList gameid == 0!");
  } else {
    GetPlayerListRequest request;
    const std::string guid = service::StampNewSession(request.mutable_stamp());
    request.mutable_gameserver()->set_velkid(game_server_id.id);
    request.mutable_gameserver()->set_gameid(game_id);
    VELK_LOGF_TRACE("[VelkGameServerHelper]DoGetGameServerPlayerList, req=%s",
                    MessageLogText(request).c_str());
    GetPlayerListResponse response;
    service::ServiceCall call(outside_);
    const bool called =
        call.Call("GameServerServer.GetPlayerList", request, &response);
    VELK_LOGF_TRACE("[VelkGameServerHelper]DoGetGameServerPlayerList, rsp=%s",
                    MessageLogText(response).c_str());
    if (!called) {
      VELK_LOGF_ERROR(
          "[VelkGameServerHelper]DoGetGameServerPlayerList invoke failed:%d",
          call.failure_code());
    } else if (response.result() != 0) {
      VELK_LOGF_ERROR(
          "[VelkGameServerHelper]DoGetGameServerPlayerList result = %d",
          static_cast<int>(response.result()));
    } else {
      for (const PlayerScore& score : response.player_list()) {
        GameServerPlayerInfo player = PlayerInfoFromScore(score);
        VELK_LOGF_TRACE(
            "[VelkGameServerHelper]OutputPlayerList:player velkid:%llu;player "
            "nick name:%s;player score:%lld",
            static_cast<unsigned long long>(player.member_id.id),
            player.member_nickname.c_str(),
            static_cast<long long>(player.member_score));
        event->server_player_info.push_back(player);
      }
      event->result = kSuccess;
      VELK_LOGF_TRACE(
          "[VelkGameServerHelper]DoGetGameServerPlayerList success; "
          "gameserver_velkid:%llu",
          static_cast<unsigned long long>(game_server_id.id));
    }
  }
  // Both ids are filled in after the branches, so a failed event also names the server that was
  // asked about.
  event->game_id = VelkGameID(game_id);
  event->game_server_id = game_server_id;
  outside_.fire_event(kVelkEventGameServerPlayerListResult, event);
}

}  // namespace velk
