// A game server's backend replies, as the service channel decodes them with
// the required-field check, then judged the way the metadata store and the
// heartbeat judge them. The first byte picks the call, the rest is its reply.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "sdk/modules/velk_sdk_game/game_server/velk_gameserver_data_pimpl.h"
#include "sdk/modules/velk_sdk_game/game_server/velk_gameserver_heartbeat_pimpl.h"
#include "sdk/public/velk_game_server_types.h"

namespace {

// Drives a metadata store and a heartbeat, each made once with its own set of hooks and kept
// across inputs, so a reply is judged against whatever state earlier ones left. Both get their
// backend replies from g_body, and posted tasks run inline while it still holds this input's
// bytes.
std::string g_body;
size_t g_touched = 0;

velk::GameServerOutside FuzzOutside() {
  velk::GameServerOutside outside;
  outside.invoke = [](const std::string&, const google::protobuf::MessageLite&,
                      google::protobuf::MessageLite* reply, int*, int*,
                      const velk::share::GameTicketSlotRecord*) {
    return reply->ParseFromString(g_body);
  };
  outside.post = [](std::function<void()> task, std::shared_ptr<void>) {
    task();
  };
  outside.wall_seconds = [] { return 1000u; };
  outside.game_id = [] { return uint64_t{7}; };
  outside.fire_event = [](int32_t, velk::EventBase* event) {
    // Frees the event on return, whether or not it is the metadata result read below.
    std::unique_ptr<velk::EventBase> owned(event);
    g_touched += owned->user_data.size();
    if (auto* read =
            dynamic_cast<velk::velk_event::GetGameServerMetadataResult*>(
                event)) {
      for (uint32_t i = 0; i < read->key_value.size(); ++i) {
        g_touched += read->key_value.Item(i).key.size() +
                     read->key_value.Item(i).value.size();
      }
    }
  };
  return outside;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto store = [] {
    auto s = std::make_shared<velk::VelkGameServerData::Pimpl>(FuzzOutside());
    s->Bind(5, 7, 60);
    return s;
  }();
  static auto heartbeat = [] {
    auto h = std::make_shared<velk::VelkGamesrvHeartBeat::Pimpl>(FuzzOutside());
    h->Init(10);
    h->AddGameServer(5);
    // The ticket goes to the server added just above, under the same id 5; it is a default-made
    // record.
    h->SetGameServerTicket(5, velk::share::GameTicketSlotRecord{});
    return h;
  }();
  // Kept across inputs so that the time given to the heartbeat never steps back.
  static uint64_t now_ms = 0;
  if (size == 0) return 0;
  g_body.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  velk::VelkString value;
  velk::VelkArray<velk::VelkString> keys;
  // Case 0 writes this same key and cases 1 and 2 ask for it, so an input may read after an
  // earlier one's write.
  keys.push_back(velk::VelkString("map"));
  switch (data[0] % 6) {
    case 0:
      store->SetGameServerDatas({{"map", "m"}}, true, velk::VelkString("u"));
      break;
    case 1:
      store->GetMetadata(velk::VelkString("map"), &value, nullptr);
      g_touched += value.size();
      break;
    case 2:
      store->AsyncGetMetadata(keys, nullptr, velk::VelkString("u"));
      break;
    case 3:
      store->AsyncGetAllMetadata(nullptr, velk::VelkString("u"));
      break;
    case 4:
      // Here the high bit depends on the pick, as 128 is no multiple of 6: byte 4 passes false,
      // while 130 (21 * 6 + 4) passes true.
      store->ClearAllkvs(data[0] & 0x80);
      break;
    default:
      heartbeat->Update(now_ms);
      // The first input to come here updates at 0 and 10001, the next at 10001 and 20002, so the
      // second update is always 10001 later than the first.
      now_ms += 10001;
      heartbeat->Update(now_ms);
      break;
  }
  return 0;
}
