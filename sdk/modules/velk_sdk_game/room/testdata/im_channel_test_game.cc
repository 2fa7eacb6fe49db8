// A game for the room IM channel's cross-process tests: it runs the real
// mediator against the sandbox platform client, listens for the internal
// room events 207001 to 207008 and the voice invitation 19007, and writes
// each, one a line, to --report=.
//
//   velk_im_channel_test_game --report=F --game_id=N [--frames=N]
//       [--create_around_prepare] [--ack_markers]
//
// --create_around_prepare asks for the channel once before the pipe is up
// and once after, reporting both answers. --ack_markers asks for the channel
// again after reporting each room notice that starts with "case:", so that
// a script can send what follows a marker only once the marker is out.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_sdk_game/mediator/velk_game_mediator.h"
#include "sdk/modules/velk_sdk_game/room/testdata/room_event_text.h"
#include "sdk/modules/velk_sdk_game/room/velk_im_msg.h"
#include "sdk/public/velk_system_events.h"
#include "sdk/public/velk_voice_types.h"

namespace {

std::ofstream g_report;

class Listener : public velk::IVelkEvent {
 public:
  void OnVelkEvent(int32_t event_id, velk::EventBase* event) override {
    if (event_id == velk::kVelkEventSystemStateChanged) {
      auto* changed =
          static_cast<velk::velk_event::VelkSystemStateChanged*>(event);
      if (changed->state == 3) exit_requested = true;
      return;
    }
    if (event_id == velk::kVelkEventVoiceChannelInviteEvent) {
      auto* invite = static_cast<velk::velk_event::VoiceChannelInviteEvent*>(event);
      g_report << "event 19007 inviter " << invite->inviter_name.c_str()
               << " channel " << invite->channel_name.c_str() << " id "
               << invite->voice_channel_id.id << std::endl;
      return;
    }
    const std::string text = velk::testing::RoomEventText(event_id, event);
    g_report << "event " << text << std::endl;
    if (ack_markers && text.rfind("207006 notice [case:", 0) == 0) {
      velk::VelkIMMsg::Instance().CreatIMChannel();
    }
  }
  bool exit_requested = false;
  bool ack_markers = false;
};

}  // namespace

int main(int argc, char** argv) {
  std::string report;
  uint64_t game_id = 0;
  int frames = 500;
  bool create_around_prepare = false;
  bool ack_markers = false;
  std::vector<char*> game_args = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--report=", 0) == 0) {
      report = arg.substr(9);
    } else if (arg.rfind("--game_id=", 0) == 0) {
      game_id = std::strtoull(arg.c_str() + 10, nullptr, 10);
    } else if (arg.rfind("--frames=", 0) == 0) {
      frames = std::atoi(arg.c_str() + 9);
    } else if (arg == "--create_around_prepare") {
      create_around_prepare = true;
    } else if (arg == "--ack_markers") {
      ack_markers = true;
    } else {
      game_args.push_back(argv[i]);
    }
  }
  g_report.open(report, std::ios::app);
  if (!g_report) return 2;

  velk::VelkGameMediator& mediator = velk::VelkGameMediator::Instance();
  velk::VelkSDKGlobal::Instance().SetVelkSDKType();
  if (create_around_prepare) {
    g_report << "create_before " << velk::VelkIMMsg::Instance().CreatIMChannel()
             << std::endl;
  }
  bool ready = mediator.VelkPrepareEnvironment(
      game_id, static_cast<int32_t>(game_args.size()), game_args.data());
  g_report << "prepare " << ready << std::endl;
  if (ready) {
    if (create_around_prepare) {
      g_report << "create_after "
               << velk::VelkIMMsg::Instance().CreatIMChannel() << std::endl;
    }
    Listener listener;
    listener.ack_markers = ack_markers;
    mediator.VelkRegisterEvent(velk::kVelkEventSystemStateChanged, &listener);
    mediator.VelkRegisterEvent(velk::kVelkEventVoiceChannelInviteEvent,
                               &listener);
    for (int32_t id = 207001; id <= 207008; ++id) {
      mediator.VelkRegisterEvent(id, &listener);
    }
    for (int frame = 0; frame < frames && !listener.exit_requested; ++frame) {
      mediator.VelkFireEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (int32_t id = 207001; id <= 207008; ++id) {
      mediator.VelkUnregisterEvent(id, &listener);
    }
    mediator.VelkUnregisterEvent(velk::kVelkEventVoiceChannelInviteEvent,
                                 &listener);
    mediator.VelkUnregisterEvent(velk::kVelkEventSystemStateChanged, &listener);
  }
  mediator.VelkFinalize();
  g_report << "finalized" << std::endl;
  return 0;
}
