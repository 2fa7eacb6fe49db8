// A game for the text filter's cross-process test: the real mediator receives
// the word database from the sandbox platform client, then the game checks
// the texts of --check= and writes each verdict to the file of --report=.
//
//   velk_text_filter_test_game --report=F --game_id=N [--check=TEXT ...]
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_sdk/utils/velk_utils.h"
#include "sdk/modules/velk_sdk_game/mediator/velk_game_mediator.h"
#include "sdk/public/velk_system_events.h"

namespace {

// Casts without looking at the event id, so it may be registered only for the system state event,
// as main does.
class ExitHandler : public velk::IVelkEvent {
 public:
  void OnVelkEvent(int32_t, velk::EventBase* event) override {
    auto* changed =
        static_cast<velk::velk_event::VelkSystemStateChanged*>(event);
    if (changed->state == 3) exit_requested = true;
  }
  bool exit_requested = false;
};

// Writes one line per text: label, result, dirty type, replacement, as in "check 0 2 oh **** it".
// An empty replacement leaves a trailing space, which the end-to-end test expects. std::endl
// flushes each line at once.
void Check(std::ofstream& report, const char* label,
           const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    velk::VelkDirtyWordsCheckResult out;
    velk::VelkResult result =
        velk::VelkUtils::Instance().DirtyWordsFilter(text.c_str(), true, &out);
    report << label << " " << static_cast<int>(result) << " " << out.dirty_type
           << " " << out.replace_string.c_str() << std::endl;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string report_path;
  uint64_t game_id = 0;
  std::vector<std::string> texts;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--report=", 0) == 0) {
      report_path = arg.substr(9);
    } else if (arg.rfind("--game_id=", 0) == 0) {
      game_id = std::strtoull(arg.c_str() + 10, nullptr, 10);
    } else if (arg.rfind("--check=", 0) == 0) {
      texts.push_back(arg.substr(8));
    }
  }
  // Opened before the mediator starts, so that a failed start can be reported too.
  std::ofstream report(report_path, std::ios::app);
  if (!report) return 2;

  velk::VelkGameMediator& mediator = velk::VelkGameMediator::Instance();
  velk::VelkSDKGlobal::Instance().SetVelkSDKType();
  // Only the program name is passed on; the test's own options stay out of the mediator's
  // arguments.
  char* game_args[] = {argv[0]};
  if (!mediator.VelkPrepareEnvironment(game_id, 1, game_args) ||
      !mediator.VelkInitialize()) {
    report << "not started" << std::endl;
    return 3;
  }
  ExitHandler handler;
  mediator.VelkRegisterEvent(velk::kVelkEventSystemStateChanged, &handler);
  // Pumps events for at least 10 seconds (1000 times 10 ms) unless the exit state comes first. The
  // end-to-end test sends that state after the second chunk is acknowledged, so the database has
  // arrived before the texts are checked.
  for (int frame = 0; frame < 1000 && !handler.exit_requested; ++frame) {
    mediator.VelkFireEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  mediator.VelkUnregisterEvent(velk::kVelkEventSystemStateChanged, &handler);
  Check(report, "check", texts);
  mediator.VelkFinalize();
  // The same texts again after finalisation, to record what the filter answers once the mediator
  // is down.
  Check(report, "finalized", texts);
  return 0;
}
