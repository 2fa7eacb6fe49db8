// The player's handling of what the backend and the platform send it: the
// first byte picks the reply (ticket, check, ban status, authenticate URL) or
// a platform package, the rest is its body as it arrives.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "sdk/common/common_info.h"
#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_sdk_game/player/velk_player_pimpl.h"
#include "sdk/public/velk_friends_types.h"
#include "sdk/public/velk_player_events.h"

namespace {

// The reply of the current run. The player outlives a single run, so its callbacks read this
// global, refilled each time, instead of capturing a local.
std::string g_body;
// Adds up what the callbacks are handed, which makes them read the events' contents and not merely
// receive them.
size_t g_touched = 0;

std::shared_ptr<velk::VelkPlayer::Pimpl> MakePlayer() {
  velk::CommonInfo& info = velk::CommonInfo::Instance();
  info.SetLongValue(velk::common_info_key::kGameId, 7);
  info.SetLongValue(velk::common_info_key::kVelkId, 5);
  velk::SessionTicketOutside outside;
  // The method name is ignored: whichever call the player makes, the same bytes are parsed into
  // the reply type it passed in. A body that does not parse makes the call fail.
  outside.invoke = [](const std::string&, const google::protobuf::MessageLite&,
                      google::protobuf::MessageLite* reply, int*, int*,
                      const velk::share::GameTicketSlotRecord*) {
    return reply->ParseFromString(g_body);
  };
  outside.post = [](std::function<void()> task, std::shared_ptr<void>) {
    task();
  };
  outside.tick_ms = [] { return 0u; };
  outside.report_qos = [](const velk::qos::QosRecord& r) {
    g_touched += r.int_values.size() + r.str_values.size();
  };
  outside.fire_event = [](int32_t, velk::EventBase* event) {
    // Takes ownership, so the event is freed on leaving the callback, after the casts below have
    // read it through the raw pointer.
    std::unique_ptr<velk::EventBase> owned(event);
    g_touched += owned->user_data.size();
    // The cast gives null for other event types. A ticket is then read byte by byte up to its
    // stated size, so a size larger than its storage would show as a bad read.
    if (auto* a = dynamic_cast<velk::velk_event::AcquireSessionTicketResponse*>(
            event)) {
      const velk::VelkString& t = a->session_ticket.ticket;
      for (uint32_t i = 0; i < t.size(); ++i) g_touched += t[i];
    }
    if (auto* u =
            dynamic_cast<velk::velk_event::GetAuthenticateURLResult*>(event)) {
      g_touched += std::string(u->authenticate_url.c_str()).size();
    }
  };
  outside.add_listener = [](const std::shared_ptr<velk::INamedPipeListener>&) {
  };
  outside.remove_listener =
      [](const std::shared_ptr<velk::INamedPipeListener>&) {};
  auto player = std::make_shared<velk::VelkPlayer::Pimpl>(outside);
  player->Init();
  return player;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built once, on the first input even if that is empty, and kept for later ones. State left by
  // one input is therefore present when the next runs, and a result can depend on earlier inputs.
  static std::shared_ptr<velk::VelkPlayer::Pimpl> player = MakePlayer();
  if (size == 0) return 0;
  // Must be set before the switch, since the callbacks parse it while the chosen call runs.
  g_body.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  const velk::VelkString user_data("fuzz");
  // For example, a first byte of 13 gives 3, the authenticate URL; 4 goes to the default case,
  // which parses the body itself instead of going through invoke.
  switch (data[0] % 5) {
    case 0:
      player->AsyncAcquireSessionTicket(user_data);
      break;
    case 1:
      player->AsyncStartSessionWithPlayer(velk::VelkSessionTicket{}, 9,
                                          user_data);
      break;
    case 2:
      player->AsyncQueryPlayerBannedStatus(user_data);
      break;
    case 3:
      player->AsyncGetAuthenticateURL(velk::VelkString("https://a.test/"),
                                      user_data);
      break;
    default: {
      velk::velk_game_protocol::VelkGameMessage message;
      if (message.ParseFromString(g_body)) {
        // The 7 is the same game id that MakePlayer stores in the common info.
        player->OnReceivePlatformPackage(velk::PlatformPipeIdOf(7), &message);
      }
      break;
    }
  }
  return 0;
}
