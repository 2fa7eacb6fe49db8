// A game server's registration in the server list: its properties become
// "velk_gameserver_" metadata, a log-on heartbeat says it is listed, and the
// process-wide heartbeat keeps it so. Also the log-off of unregistering and
// closing.
#include <string>
#include <utility>
#include <vector>

#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_protocol/ipc/velk_message_text.h"
#include "sdk/modules/velk_sdk_game/game_server/game_server_json.h"
#include "sdk/modules/velk_sdk_game/game_server/game_server_text.h"
#include "sdk/modules/velk_sdk_game/game_server/velk_game_server_pimpl.h"
#include "sdk/modules/velk_share/service/service_call.h"
#include "velk/share/proto/cs/gameserver_message.pb.h"

namespace velk {
namespace {

using Pimpl = VelkGameServer::Pimpl;

// SendQosRecord puts this kind first in int_values, and that is what tells a registration's record
// from an unregistration's 6.
constexpr int32_t kQosRegistration = 5;
constexpr int32_t kQosUnregistration = 6;
constexpr int32_t kQosSuccess = kGameServerQosSuccess;
constexpr int32_t kQosFailure = kGameServerQosFailure;
// ENUM_LOGON_STATE_BASE | ENUM_LOGON_STATE_GAMESERVER_ON, and the listed
// state alone, which an unregistration leaves.
constexpr uint64_t kListedState = 3;
constexpr uint64_t kUnlistedState = 2;
// Named here because DoRegisterList compares each pair's key with it to pick out the map name, so
// both functions must use the same text.
constexpr char kMapNameKey[] = "velk_gameserver_mapname";

const char* Flag(bool on) { return on ? "1" : "0"; }

}  // namespace

// Optional properties are left out when empty or zero, while the three flags and the tags are
// written in every case. With max_players 16 and bot_players 0, the result holds a max player pair
// of "16" and no bot pair.
std::vector<std::pair<std::string, std::string>> GameServerPropertyPairs(
    const GameServerInfo& info) {
  std::vector<std::pair<std::string, std::string>> pairs;
  auto text = [&pairs](const char* key, const VelkString& value) {
    if (value.size() != 0) pairs.emplace_back(key, Text(value));
  };
  auto number = [&pairs](const char* key, uint64_t value) {
    if (value != 0) pairs.emplace_back(key, std::to_string(value));
  };
  text("velk_gameserver_servername", info.game_server_name);
  pairs.emplace_back("velk_gameserver_isdelicate", Flag(info.is_dedicated));
  number("velk_gameserver_zoneid", info.zone_id);
  number("velk_gameserver_owner_velkid", info.owner_velk_id.id);
  text("velk_gameserver_host", info.server_host);
  text(kMapNameKey, info.game_server_map);
  pairs.emplace_back("velk_gameserver_haspassword", Flag(info.has_password));
  // The cast to 32 bits comes before the widening to uint64_t, so no sign extension can turn a
  // count into a 20-digit number.
  number("velk_gameserver_max_player_count",
         static_cast<uint32_t>(info.max_players));
  number("velk_gameserver_bot_player_count",
         static_cast<uint32_t>(info.bot_players));
  // Pushed directly and not through the text helper, so an empty tag list is still sent as an
  // empty value.
  pairs.emplace_back("velk_gameserver_tags", Text(info.server_tags));
  text("velk_gameserver_description", info.server_description);
  text("velk_gameserver_spectator_host", info.spectator_host);
  text("velk_gameserver_version", info.server_version);
  text("velk_gameserver_server_info", info.server_info);
  pairs.emplace_back("velk_gameserver_friendonly", Flag(info.is_friend_only));
  // Two checks are needed: a server without mods sends no pair, and neither does one whose list
  // ModsJson turns into an empty text.
  if (info.server_mods.size() != 0) {
    std::string mods = ModsJson(info.server_mods);
    if (!mods.empty()) pairs.emplace_back("velk_gameserver_mods", mods);
  }
  return pairs;
}

// Returns once the work is queued, so kSuccess here says nothing about the listing. The outcome
// arrives later as the event that OnRegisterToGameServerListResult fires.
bool Pimpl::RegisterToGameServerList(VelkResult* result) {
  VELK_LOG_TRACE("[VelkGameServer]RegisterToGameServerList");
  auto self = shared_from_this();
  // The lambda holds a shared_ptr to this object, which keeps it alive until the task has run even
  // if its other owners let go.
  outside_.post([self] { self->DoRegisterList(); }, self);
  if (result != nullptr) *result = kSuccess;
  return true;
}

void Pimpl::DoRegisterList() {
  VELK_LOG_TRACE("[VelkGameServer]DoRegisterList");
  GameServerInfo info;
  {
    // The properties are copied under the lock and used after its release, so the metadata writes
    // below do not hold up other users of lock_, and a later property change cannot mix into this
    // registration.
    std::lock_guard<std::recursive_mutex> hold(lock_);
    info = server_info_;
  }
  VelkArray<VelkKeyValue> pairs;
  for (const auto& [key, value] : GameServerPropertyPairs(info)) {
    // The map name goes on its own first; its outcome does not decide the
    // registration's.
    if (key == kMapNameKey) {
      bool ret =
          gameserver_data_.SetMetadata(ToVelk(key), ToVelk(value), nullptr, 1);
      VELK_LOGF_TRACE("[VelkGameServer]DoRegisterList SetMetadata ret = %d",
                      ret ? 1 : 0);
    }
    // The map name joins the batch too, so it is written with the others even when its own write
    // above returned false.
    pairs.push_back(VelkKeyValue{ToVelk(key), ToVelk(value)});
  }
  const bool written = gameserver_data_.SetMetadata(pairs, nullptr, 1);
  VELK_LOGF_TRACE("[VelkGameServer]DoRegisterList result(bool) = %d;",
                  written ? 1 : 0);
  // Without the metadata no heartbeat is posted. The failure event and a record with result 1 end
  // the registration here, and no start tick is passed, so the record has no elapsed time.
  if (!written) {
    OnRegisterToGameServerListResult(false);
    SendQosRecord(kQosRegistration, kQosFailure, 1, 0, std::nullopt);
    return;
  }
  // With report set, the success or failure event comes from the heartbeat's answer and not from
  // this function.
  PostHeartbeatTask(kListedState, false, true, std::nullopt);
  // Runs right after posting and does not depend on the heartbeat's outcome. The id is the one
  // from the copy taken above.
  outside_.set_server_in_metadata(info.game_server_velk_id.id, true);
}

// An empty target is filled in when the task runs, from the state of that moment. A caller that
// passes one fixes the ids and the ticket at posting time instead.
void Pimpl::PostHeartbeatTask(uint64_t state, bool end_flag, bool report,
                              std::optional<HeartbeatTarget> target) {
  auto self = shared_from_this();
  outside_.post(
      [self, state, end_flag, report, target] {
        self->DoLogOnHeartbeat(state, end_flag, report, target);
      },
      self);
}

// Sends one list entry and sorts the answer into three outcomes: a failed call sets error, a
// refusal by the backend sets result, and success leaves both at 0. Status starts as failure, so
// only the success branch has to change it.
void Pimpl::DoLogOnHeartbeat(uint64_t state, bool end_flag, bool report,
                             std::optional<HeartbeatTarget> target) {
  if (!target) target = CurrentTarget();
  VELK_LOGF_TRACE(
      "[VelkGameServer]DoLogOnHeartbeat begin, gameid[%llu] "
      "gamesvr_velk_id[%llu], state[%d], end_flag[%d]",
      static_cast<unsigned long long>(target->game_id),
      static_cast<unsigned long long>(target->server_id),
      static_cast<int>(state), end_flag ? 1 : 0);
  const uint32_t start_tick = outside_.tick_ms();
  int32_t status = kQosFailure;
  int32_t result = 0;
  int32_t error = 0;
  bool connected = false;
  LogOnHeartbeatRequest request;
  const std::string guid = service::StampNewSession(request.mutable_stamp());
  GameServerHeartbeat* entry = request.add_heartbeat_gameserver_list();
  entry->mutable_gameserver()->set_velkid(target->server_id);
  entry->mutable_gameserver()->set_gameid(target->game_id);
  entry->set_state(state);
  entry->set_end_flag(end_flag ? 1 : 0);
  VELK_LOGF_TRACE("[VelkGameServer]DoLogOnHeartbeat resp=%s",
                  MessageLogText(request).c_str());
  LogOnHeartbeatResponse response;
  service::ServiceCall call(outside_);
  bool called = call.Call("GameServerServer.LogOnHeartbeat", request, &response,
                          &target->ticket);
  VELK_LOGF_TRACE("[VelkGameServer]DoLogOnHeartbeat resp=%s",
                  MessageLogText(response).c_str());
  // The call's own outcome is tested first, because a response that was never filled in has result
  // 0 and would pass for a success.
  if (!called) {
    error = call.failure_code();
    VELK_LOGF_ERROR("[[VelkGameServer]DoLogOnHeartbeat invoke failed:%d",
                    error);
  } else if (response.result() != 0) {
    result = static_cast<int32_t>(response.result());
    VELK_LOGF_ERROR("[VelkGameServer]DoLogOnHeartbeat result = %d", result);
  } else {
    connected = true;
    status = kQosSuccess;
  }
  // A log-off posts with report false: UnregisterFromGameServerList writes its own record, and a
  // registration event would mislead the game.
  if (report) {
    SendQosRecord(kQosRegistration, status, result, error, start_tick);
    OnRegisterToGameServerListResult(connected);
  }
}

// Reached from a failed metadata write and from a reported heartbeat, so a registration ends in
// this one place either way.
void Pimpl::OnRegisterToGameServerListResult(bool connected) {
  VELK_LOGF_TRACE("[VelkGameServer]OnRegisterToGameServerListResult connect=%d",
                  connected ? 1 : 0);
  HeartbeatTarget target;
  uint32_t interval = 0;
  {
    // Ids, ticket and interval are read together under the lock, so they belong to the same state.
    // The event is fired after the release, with lock_ no longer held here.
    std::lock_guard<std::recursive_mutex> hold(lock_);
    target =
        HeartbeatTarget{server_info_.game_server_velk_id.id, game_id_, ticket_};
    interval = heartbeat_interval_;
  }
  auto* event = new velk_event::GameServerRegisterToServerListResult();
  event->velk_id = VelkID(target.server_id);
  event->game_id = VelkGameID(target.game_id);
  event->result =
      connected ? kSuccess : kErrorGameServerConnectServerlistFailure;
  outside_.fire_event(kVelkEventGameServerRegisterToServerListResult, event);
  // Only a server the backend has accepted joins the periodic heartbeat. The ticket is set last,
  // for the id that was just added.
  if (connected) {
    outside_.heartbeat_init(interval);
    outside_.heartbeat_add(target.server_id);
    outside_.heartbeat_set_ticket(target.server_id, target.ticket);
  }
}

bool Pimpl::UnregisterFromGameServerList(VelkResult* result) {
  VELK_LOG_TRACE("[VelkGameServer]UnregisterFromGameServerList");
  // The periodic heartbeat is stopped before the log-off is posted; in the other order it could
  // report the server as listed again afterwards.
  outside_.heartbeat_remove(ServerId());
  PostHeartbeatTask(kUnlistedState, true, false, std::nullopt);
  // Recorded at once, without waiting for the log-off's answer, so this success means that the
  // log-off was posted.
  SendQosRecord(kQosUnregistration, kQosSuccess, 0, 0, std::nullopt);
  if (result != nullptr) *result = kSuccess;
  return true;
}

// The values go in by position: kind, status, result, elapsed time if there is one, error, then 1
// for dedicated or 2 for not. A dedicated server accepted after 120 ms gives {5, 1, 0, 120, 0, 1}.
void Pimpl::SendQosRecord(int32_t kind, int32_t status, int32_t result,
                          int32_t error, std::optional<uint32_t> start_tick) {
  uint64_t server_id = 0;
  bool dedicated = false;
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    server_id = server_info_.game_server_velk_id.id;
    dedicated = server_info_.is_dedicated;
  }
  qos::QosRecord record;
  record.qos_id = kGameServerQosId;
  record.int_values = {kind, status, result};
  // Without a start tick the elapsed time is left out and not sent as 0, so error and the
  // dedicated value move one place forward and the list has five values instead of six.
  if (start_tick) {
    record.int_values.push_back(
        static_cast<int32_t>(outside_.tick_ms() - *start_tick));
  }
  record.int_values.push_back(error);
  record.int_values.push_back(dedicated ? 1 : 2);
  record.str_values.push_back(std::to_string(server_id));
  outside_.report_qos(record);
}

}  // namespace velk
