// The game-server helper's query replies, as the service channel decodes
// them with the required-field check, then converted the way the game sees
// them: the first byte picks the server list, a server's player list or the
// favourites fetch, the rest is the reply.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "sdk/modules/velk_sdk_game/game_server/velk_game_server_helper_pimpl.h"

namespace {

// One helper is built and initialised on the first input and then reused, so its state carries
// over between inputs. A run stores the reply in g_body and starts one query. The invoke hook
// parses g_body into whichever reply type the query passes, and the fire_event hook reads the
// converted result and frees it.
std::string g_body;
size_t g_touched = 0;

void Touch(const velk::GameServerInfo& info) {
  g_touched += info.game_server_name.size() + info.server_fullname.size() +
               info.server_host.size() + info.game_server_map.size() +
               static_cast<size_t>(info.current_players);
  for (uint32_t i = 0; i < info.server_mods.size(); ++i) {
    g_touched += info.server_mods.Item(i).size();
  }
  for (uint32_t i = 0; i < info.server_kvs.size(); ++i) {
    g_touched += info.server_kvs.Item(i).key.size() +
                 info.server_kvs.Item(i).value.size();
  }
}

velk::GameServerOutside FuzzOutside() {
  velk::GameServerOutside outside;
  outside.invoke = [](const std::string&, const google::protobuf::MessageLite&,
                      google::protobuf::MessageLite* reply, int*, int*,
                      const velk::share::GameTicketSlotRecord*) {
    // False stands for a failed call: the bytes were malformed or a required field was absent. The
    // int outputs are not written.
    return reply->ParseFromString(g_body);
  };
  // The task runs before post returns, so it sees this input's g_body, and the pointer passed with
  // it outlives the task.
  outside.post = [](std::function<void()> task, std::shared_ptr<void>) {
    task();
  };
  outside.game_id = [] { return uint64_t{7}; };
  // The clock stands still at 0, so no time passes between inputs.
  outside.tick_ms = [] { return 0u; };
  outside.offline = [] { return false; };
  outside.long_value = [](uint32_t) { return uint64_t{7}; };
  outside.report_qos = [](const velk::qos::QosRecord&) {};
  outside.fire_event = [](int32_t, velk::EventBase* event) {
    // Owns the event until the hook returns; the casts below only borrow it.
    std::unique_ptr<velk::EventBase> owned(event);
    g_touched += owned->user_data.size();
    // The event id is ignored and the type is found by cast, which gives null for an event of
    // another kind.
    if (auto* list =
            dynamic_cast<velk::velk_event::GetGameServerListResult*>(event)) {
      for (uint32_t i = 0; i < list->server_info.size(); ++i) {
        Touch(list->server_info.Item(i));
      }
    }
    if (auto* players =
            dynamic_cast<velk::velk_event::GetGameServerPlayerListResult*>(
                event)) {
      for (uint32_t i = 0; i < players->server_player_info.size(); ++i) {
        g_touched += players->server_player_info.Item(i).member_nickname.size();
      }
    }
    if (auto* favorites =
            dynamic_cast<velk::velk_event::AsyncGetFavoriteGameServersResult*>(
                event)) {
      g_touched += favorites->server_id_array.size();
    }
  };
  return outside;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto helper = [] {
    auto h = std::make_shared<velk::VelkGameServerHelper::Pimpl>(FuzzOutside());
    h->Init();
    return h;
  }();
  // Guards both the read of data[0] and size - 1, which would wrap on an empty input.
  if (size == 0) return 0;
  g_body.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      velk::GetGameServerListRequest request;
      request.set_game_id(7);
      request.set_start_index(0);
      // The range only shapes the request; the body decides how many servers come back, so a reply
      // may hold more than was asked for.
      request.set_end_index(10);
      helper->DoGetGameServerList(request, velk::VelkString("u"));
      break;
    }
    case 1:
      helper->DoGetGameServerPlayerList(velk::VelkID(5), velk::VelkString("u"));
      break;
    default:
      helper->DoGetFavoriteGameServers(velk::VelkString("u"));
      break;
  }
  return 0;
}
