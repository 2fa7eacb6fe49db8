// A game for the mediator's cross-process tests: it runs the real mediator
// against the sandbox platform client and writes what it saw, one fact a
// line, to the file of --report=.
//
//   velk_mediator_test_game --report=F --game_id=N [--rounds=N] [--frames=N]
//       [--crash=TEXT] [game switches...]
// With --crash the game registers a crash callback that writes TEXT into
// the detail buffer, and dereferences a null pointer once initialized.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/fault_test_support.h"
#include "sdk/common/common_info.h"
#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_sdk/joystick/velk_game_key_event_mgr.h"
#include "sdk/modules/velk_sdk/utils/velk_utils.h"
#include "sdk/modules/velk_sdk_game/mediator/velk_game_mediator.h"
#include "sdk/modules/velk_sdk_game/mediator/velk_game_mediator_pimpl.h"
#include "sdk/modules/velk_sdk_game/player/velk_player.h"
#include "sdk/public/velk_player_events.h"
#include "sdk/public/velk_system_events.h"

namespace {

// Opened once in main, then written by main and by both handlers. Lines end with std::endl, which
// flushes them, so the facts reported before a deliberate crash are already in the file.
std::ofstream g_report;
// Filled from --crash= before the callback is registered, so the crash handler only reads it.
// Empty means a run without a crash.
std::string g_crash_text;

// Runs inside the crash handler: it only copies into the prepared buffer.
void WriteCrashDetail(const velk::VelkCrashInfo*, velk::VelkCrashBuffer*,
                      velk::VelkCrashBuffer* detail) {
  if (detail != nullptr) {
    detail->SetData(g_crash_text.data(),
                    static_cast<uint32_t>(g_crash_text.size()));
  }
}

class StateHandler : public velk::IVelkEvent {
 public:
  void OnVelkEvent(int32_t event_id, velk::EventBase* event) override {
    // The cast is unchecked: it holds because main registers this handler for the system-state
    // event alone.
    auto* changed =
        static_cast<velk::velk_event::VelkSystemStateChanged*>(event);
    g_report << "event " << event_id << " state " << changed->state
             << " result " << static_cast<int>(changed->result) << " game "
             << changed->game_id.id << std::endl;
    // Only a flag is set here. The frame loop in main reads it and ends, so unregistering and
    // VelkFinalize run outside the event callback.
    if (changed->state == 3) exit_requested = true;
  }
  bool exit_requested = false;
};

// The player's session notices (event 13002).
class SessionHandler : public velk::IVelkEvent {
 public:
  void OnVelkEvent(int32_t event_id, velk::EventBase* event) override {
    // Unchecked as well, so this handler must stay registered for the session-ticket event only.
    auto* notice =
        static_cast<velk::velk_event::StartSessionWithPlayerResponse*>(event);
    g_report << "event " << event_id << " result "
             << static_cast<int>(notice->result) << " remote "
             << notice->remote_velk_id.id << std::endl;
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string report;
  uint64_t game_id = 0;
  int rounds = velk::VelkGameMediator::Pimpl::kHandshakeRounds;
  // With the 10 ms sleep per frame, 300 frames keep the game running for at least 3 seconds unless
  // state 3 ends it sooner.
  int frames = 300;
  // The mediator gets an argv of its own: the program name first, then the switches that the loop
  // below does not take for itself.
  std::vector<char*> game_args = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // rfind with position 0 matches only at the start of the argument. The offsets are the prefix
    // lengths: "--rounds=5" read from offset 9 leaves "5", while "--game_id=" needs 10.
    if (arg.rfind("--report=", 0) == 0) {
      report = arg.substr(9);
    } else if (arg.rfind("--game_id=", 0) == 0) {
      game_id = std::strtoull(arg.c_str() + 10, nullptr, 10);
    } else if (arg.rfind("--rounds=", 0) == 0) {
      rounds = std::atoi(arg.c_str() + 9);
    } else if (arg.rfind("--crash=", 0) == 0) {
      g_crash_text = arg.substr(8);
    } else if (arg.rfind("--frames=", 0) == 0) {
      frames = std::atoi(arg.c_str() + 9);
    } else {
      game_args.push_back(argv[i]);
    }
  }
  // Appending keeps the lines of earlier runs that used the same file. Without --report= the path
  // is empty, the open fails, and the game exits with 2 before it touches the mediator.
  g_report.open(report, std::ios::app);
  if (!g_report) return 2;

  velk::VelkGameMediator& mediator = velk::VelkGameMediator::Instance();
  velk::VelkSDKGlobal::Instance().SetVelkSDKType();
  // Must come before VelkPrepareEnvironment, whose handshake loop takes its bound from this value.
  mediator.pimpl()->SetHandshakeRounds(rounds);
  auto start = std::chrono::steady_clock::now();
  bool ready = mediator.VelkPrepareEnvironment(
      game_id, static_cast<int32_t>(game_args.size()), game_args.data());
  auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start)
                    .count();
  g_report << "prepare " << (ready ? 1 : 0) << " waited_ms " << waited
           << std::endl;
  velk::CommonInfo& info = velk::CommonInfo::Instance();
  if (ready) {
    // Both handlers live on this block's stack, so they have to be unregistered before it ends;
    // otherwise the callback manager would keep pointers to dead objects.
    StateHandler handler;
    SessionHandler session_handler;
    mediator.VelkRegisterEvent(velk::kVelkEventSystemStateChanged, &handler);
    mediator.VelkRegisterEvent(velk::kVelkEventSessionTicketAuthSessionTicket,
                               &session_handler);
    // Can be 0 even after a successful prepare: in tool mode without an init file, prepare answers
    // true before any start-up information has arrived.
    g_report << "initialize " << (mediator.VelkInitialize() ? 1 : 0)
             << std::endl;
    if (!g_crash_text.empty()) {
      g_report << "crash callback "
               << velk::VelkUtils::Instance().RegisterCrashCallback(
                      &WriteCrashDetail)
               << std::endl;
      velk::platform::StoreThroughNull(1);
    }
    // Events reach the handlers inside VelkFireEvents, so a state 3 seen in one frame ends the
    // loop after that frame's sleep.
    for (int frame = 0; frame < frames && !handler.exit_requested; ++frame) {
      mediator.VelkFireEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    mediator.VelkUnregisterEvent(velk::kVelkEventSystemStateChanged, &handler);
    mediator.VelkUnregisterEvent(velk::kVelkEventSessionTicketAuthSessionTicket,
                                 &session_handler);
    velk::VelkPlayer& player = velk::VelkPlayer::Instance();
    velk::VelkString open_id;
    g_report << "logged_in " << (player.AlreadyLoggedIn() ? 1 : 0) << std::endl;
    // The chain relies on C++17 evaluating << from left to right: GetPlayerMetadata fills open_id
    // before c_str() reads it.
    g_report << "open_id "
             << static_cast<int>(player.GetPlayerMetadata(
                    velk::VelkString("velk_open_id"), &open_id))
             << " " << open_id.c_str() << std::endl;
  }
  // From here on the lines are written after a failed prepare too, so a report always shows what
  // start-up information got in.
  g_report << "nick " << info.GetStringValue(velk::common_info_key::kNickName)
           << std::endl;
  g_report << "game_id " << info.GetLongValue(velk::common_info_key::kGameId)
           << std::endl;
  g_report << "stop_create_events "
           << (velk::VelkGameKeyEventMgr::Instance().stop_create_events() ? 1
                                                                          : 0)
           << std::endl;
  auto finalize_start = std::chrono::steady_clock::now();
  mediator.VelkFinalize();
  // The report is a plain stream of this program, so it still works after VelkFinalize has
  // released the SDK's logger.
  g_report << "finalized ms "
           << std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - finalize_start)
                  .count()
           << std::endl;
  // A failed prepare also exits with 0; the outcome is in the report, not in the exit code.
  return 0;
}
