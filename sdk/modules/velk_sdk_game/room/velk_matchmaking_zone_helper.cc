/*
 * Answers the game's two zone questions, which zones exist and which rooms one zone holds, by
 * posting a task that asks the room service and fires one event. The call itself takes the current
 * RoomOutside, refuses when offline and, for rooms, checks and builds the request before anything
 * is posted. The task stamps the request, exchanges it, turns the server code into a VelkResult,
 * fills and fires the event, and reports QoS last. The two halves share only what the task
 * captures, and a task fires its event whether or not the exchange worked.
 */
#include "sdk/modules/velk_sdk_game/room/velk_matchmaking_zone_helper.h"

#include <string>
#include <utility>

#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_protocol/ipc/velk_message_text.h"
#include "sdk/modules/velk_sdk_game/room/room_call.h"
#include "sdk/modules/velk_sdk_game/room/room_error_converter.h"
#include "sdk/modules/velk_sdk_game/room/room_info_convert.h"
#include "sdk/modules/velk_sdk_game/room/room_list_request.h"
#include "sdk/modules/velk_sdk_game/room/room_outside.h"
#include "velk/share/proto/cs/room_message.pb.h"

namespace velk {
namespace {

using ull = unsigned long long;

// Both tasks map server codes here, so a code means the same for either list: 2040011, for one,
// becomes kErrorRoomServerRoomNotExist.
VelkResult Converted(uint32_t server_code) {
  return RoomErrorConverterInstance().ConvertZoneServerError(server_code);
}

void DoGetZoneList(const RoomOutside& outside, const VelkString& user_data) {
  RoomCall call(outside);
  QueryZoneListRequest request;
  // Only the session id: the zone calls carry no credential in the stamp.
  call.Stamp(request.mutable_stamp(), false);
  request.set_game_id(call.game_id());
  VELK_LOGF_TRACE("[ZoneHelper:DoGetZoneList] stamp=%s", call.guid().c_str());

  QueryZoneListResponse response;
  auto* event = new velk_event::ZoneInfoList();
  // Stays kFailure when the exchange itself fails, as no server code exists then to convert.
  VelkResult result = kFailure;
  if (call.Call("RoomServer.QueryZoneList", request, &response)) {
    result = Converted(response.result());
    VELK_LOGF_TRACE("[ZoneHelper:DoGetZoneList] ret=%d",
                    static_cast<int>(response.result()));
    VELK_LOGF_TRACE("[ZoneHelper:DoGetZoneList] listsize=%d",
                    response.zone_list_size());
    // A refused list carries nothing the game could rely on.
    if (result == kSuccess) {
      for (const ZoneListItem& item : response.zone_list()) {
        ZoneInfo zone;
        zone.zone_id = item.zone_id();
        zone.status = static_cast<int32_t>(item.zone_status());
        // RoomText ends the name at its first NUL byte, so "north\0hidden" reaches the game as
        // "north".
        zone.name = RoomText(item.zone_name());
        VELK_LOGF_TRACE(
            "[ZoneHelper:DoGetZoneList] id =%llu, state=%lu, name=%s",
            static_cast<ull>(zone.zone_id),
            static_cast<unsigned long>(item.zone_status()), zone.name.c_str());
        event->zone_info.push_back(zone);
      }
    }
    VELK_LOG_TRACE("[ZoneHelper:DoGetZoneList] received");
  } else {
    VELK_LOGF_TRACE("[ZoneHelper:DoGetZoneList] invoke fail: %d",
                    call.failure_code());
  }
  // Counted before FireEvent takes the event pointer; the event is not touched after that call.
  const int32_t zone_count = static_cast<int32_t>(event->zone_info.size());
  event->user_data = user_data;
  event->game_id = call.game_id();
  event->velk_id = call.user_id();
  event->result = result;
  CallbackMgr::Instance().FireEvent(event->get_event_id(), event);
  outside.report_qos(
      call.QosOf(RoomQosOperation::kZoneList, result, {zone_count}));
}

void TraceRoom(const RoomInfo& info) {
  VELK_LOGF_TRACE(
      "[ZoneHelper:DoGetRoomListInZone] [zoneid=%llu, roomid=%llu, "
      "ownerid=%llu,roomstate=%u, maxmem=%u, curmem=%u, createtime=%u]",
      static_cast<ull>(info.zone_id), static_cast<ull>(info.room_id),
      static_cast<ull>(info.owner_id.id),
      static_cast<unsigned>(info.room_state), info.max_members,
      info.current_members, info.create_time);
  VELK_LOGF_TRACE("[ZoneHelper:DoGetRoomListInZone] data size=%d",
                  static_cast<int>(info.room_kvs.size()));
  for (uint32_t i = 0; i < info.room_kvs.size(); ++i) {
    VELK_LOGF_TRACE("[ZoneHelper:DoGetRoomListInZone] data[key=%s, val=%s]",
                    info.room_kvs.Item(i).key.c_str(),
                    info.room_kvs.Item(i).value.c_str());
  }
}

void DoGetRoomListInZone(const RoomOutside& outside,
                         QueryRoomListRequest request,
                         const VelkString& user_data) {
  RoomCall call(outside);
  call.Stamp(request.mutable_stamp(), false);
  VELK_LOGF_TRACE("[ZoneHelper:DoGetRoomListInZone] stamp=%s, req: %s",
                  call.guid().c_str(), MessageLogText(request).c_str());

  QueryRoomListResponse response;
  auto* event = new velk_event::RoomInfoList();
  event->user_data = user_data;
  event->zone_id = request.zone_id();
  // The request holds the window as signed numbers. BuildRoomListRequest refuses an end above
  // 2147483647, so casting back gives the game the very numbers it asked with.
  event->begin_index = static_cast<uint32_t>(request.start_index());
  event->end_index = static_cast<uint32_t>(request.end_index());
  event->total_room_num_in_zone = 0;
  VelkResult result = kFailure;
  if (call.Call("RoomServer.QueryRoomList", request, &response)) {
    result = Converted(response.result());
    VELK_LOGF_TRACE(
        "[ZoneHelper:DoGetRoomListInZone] ret=%u, size=%d, total=%d",
        response.result(), response.room_list_size(),
        response.total_room_num_in_zone());
    // Copied before the result is looked at, so a refused list still reports the service's total,
    // with no rooms beside it.
    event->total_room_num_in_zone =
        static_cast<uint32_t>(response.total_room_num_in_zone());
    // A refused list carries nothing the game could rely on.
    if (result == kSuccess) {
      // A failed copy turns the service's success into kFailure, so the game does not take the
      // list for a complete one.
      if (!AppendRoomInfos(response.room_list(), &event->room_info)) {
        VELK_LOGF_ERROR("[ZoneHelper:DoGetRoomListInZone] no room for %d rooms",
                        response.room_list_size());
        result = kFailure;
      }
      for (uint32_t i = 0; i < event->room_info.size(); ++i) {
        TraceRoom(event->room_info.Item(i));
      }
    }
  } else {
    VELK_LOGF_ERROR("[ZoneHelper:DoGetRoomListInZone] invoke fail: %d",
                    call.failure_code());
  }
  const uint64_t zone_id = request.zone_id();
  const int32_t total = static_cast<int32_t>(event->total_room_num_in_zone);
  const int32_t received = static_cast<int32_t>(event->room_info.size());
  event->game_id = request.game_id();
  event->velk_id = call.user_id();
  event->result = result;
  CallbackMgr::Instance().FireEvent(event->get_event_id(), event);
  // The QoS values are 32 bits wide, so the zone id goes out in two halves: 0x500000007 would be
  // reported as 7, then 5.
  outside.report_qos(
      call.QosOf(RoomQosOperation::kRoomListOfZone, result,
                 {Low32(zone_id), High32(zone_id), total, received}));
}

}  // namespace

ZoneHelper& ZoneHelper::Instance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static ZoneHelper* const helper = new ZoneHelper;
  return *helper;
}

VelkResult ZoneHelper::AsyncGetZoneList(const VelkString& user_data) {
  RoomOutside outside = CurrentRoomOutside();
  // Offline, the return value is the only answer: no task is posted and no event follows.
  if (outside.offline()) return static_cast<VelkResult>(kResultOfflineMode);
  RoomOutside::Task task = [outside, user_data] {
    DoGetZoneList(outside, user_data);
  };
  outside.post(std::move(task), nullptr);
  return kSuccess;
}

VelkResult ZoneHelper::AsyncGetRoomListInZone(
    VelkID zone_id, uint32_t start_index, uint32_t end_index,
    const VelkArray<RoomInfoListSorter>& sorters,
    const VelkArray<RoomInfoListFilter>& filters, const VelkString& user_data) {
  RoomOutside outside = CurrentRoomOutside();
  if (outside.offline()) return static_cast<VelkResult>(kResultOfflineMode);
  RoomListQuery query;
  query.game_id = CommonInfo::Instance().GetLongValue(common_info_key::kGameId);
  query.zone_id = zone_id;
  query.start_index = start_index;
  query.end_index = end_index;
  // The query only points at the caller's arrays. It is used up within this call, and the task
  // captures the finished request instead, so the arrays need not outlive the call.
  query.sorters = &sorters;
  query.filters = &filters;
  QueryRoomListRequest request;
  VelkResult checked = BuildRoomListRequest(query, &request);
  if (checked != kSuccess) return checked;
  // The lambda is mutable so that it can move its request out, which makes the task good for one
  // run only.
  RoomOutside::Task task = [outside, request = std::move(request),
                            user_data]() mutable {
    DoGetRoomListInZone(outside, std::move(request), user_data);
  };
  outside.post(std::move(task), nullptr);
  return kSuccess;
}

}  // namespace velk
