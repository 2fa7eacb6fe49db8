// A game for the DLC end-to-end tests: the real mediator and DLC helper
// against the sandbox platform client. It runs a list of steps and writes
// every call's answer and every DLC event, one a line, to --report=.
//
//   velk_dlc_test_game --report=F --game_id=N --steps=S1,S2,...
//
// Steps: check:UD (AsyncCheckAllDlcsStateReady), install:ID:UD,
// remove:ID:UD, installed:ID, count, wait:EVENT[:N] (until N events of that
// id have come, 1 by default), listed (until the DLC list has come), quit. A
// step waits for the one before it.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_sdk_game/mediator/velk_game_mediator.h"
#include "sdk/modules/velk_sdk_game/mediator/velk_game_mediator_pimpl.h"
#include "sdk/public/velk_dlc.h"
#include "sdk/public/velk_factory.h"

namespace {

// Shared by the event handler and main(). Lines end with std::endl, whose flush keeps what was
// written if the process is killed.
std::ofstream g_report;

// One handler for all registered DLC events: it writes the line and counts the id, and the "wait"
// step reads the count. Nothing is locked, so events have to arrive on the thread that runs the
// steps.
class DlcEvents : public velk::IVelkEvent {
 public:
  // Writes a common head, then a tail chosen by the id, which also decides the cast; an id paired
  // with another type would read the wrong fields. `e->result` is the derived type's own member
  // and can differ from the base one, as in "event 17004 ud mine base -1 dlc 502 result 0".
  void OnVelkEvent(int32_t id, velk::EventBase* event) override {
    ++counts[id];
    g_report << "event " << id << " ud " << event->user_data.c_str() << " base "
             << static_cast<int>(event->result);
    switch (id) {
      case velk::kVelkEventDlcInstallStartResult: {
        auto* e = static_cast<velk::velk_event::DlcInstallStartResult*>(event);
        g_report << " dlc " << e->dlc_id.id << " result "
                 << static_cast<int>(e->result);
        break;
      }
      case velk::kVelkEventDlcInstallProgress: {
        auto* e = static_cast<velk::velk_event::DlcInstallProgress*>(event);
        g_report << " dlc " << e->dlc_id.id << " progress "
                 << e->progress.progress << " of " << e->progress.total_bytes;
        break;
      }
      case velk::kVelkEventDlcInstallFinished: {
        auto* e = static_cast<velk::velk_event::DlcInstallFinished*>(event);
        g_report << " dlc " << e->dlc_id.id << " result "
                 << static_cast<int>(e->result);
        break;
      }
      case velk::kVelkEventDlcUninstallFinished: {
        auto* e = static_cast<velk::velk_event::DlcUninstallFinished*>(event);
        g_report << " dlc " << e->dlc_id.id << " result "
                 << static_cast<int>(e->result);
        break;
      }
      // Other ids, such as 17006, get the head alone.
      default:
        break;
    }
    g_report << std::endl;
  }
  // Events per id since the start, never reset, so "wait:17002:2" means the second of the run and
  // not two more.
  std::map<int, int> counts;
};

// Empty parts between separators are kept, but an empty text gives no parts at all. main() reads
// the first part of each step, so a step must not be empty.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, separator);) {
    parts.push_back(part);
  }
  return parts;
}

}  // namespace

// Exits with 2 if the report can't be opened and 1 if the environment isn't ready. Steps that ran
// out of time still exit with 0; the "done 0" line tells of them.
int main(int argc, char** argv) {
  std::string report;
  std::string steps_text;
  uint64_t game_id = 0;
  // Arguments this program doesn't know are passed on to the mediator, behind the program name.
  // The pointers are argv's own and stay valid for the whole run.
  std::vector<char*> game_args = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--report=", 0) == 0) {
      report = arg.substr(9);
    } else if (arg.rfind("--game_id=", 0) == 0) {
      game_id = std::strtoull(arg.c_str() + 10, nullptr, 10);
    } else if (arg.rfind("--steps=", 0) == 0) {
      steps_text = arg.substr(8);
    } else {
      game_args.push_back(argv[i]);
    }
  }
  g_report.open(report, std::ios::app);
  if (!g_report) return 2;

  velk::VelkGameMediator& mediator = velk::VelkGameMediator::Instance();
  velk::VelkSDKGlobal::Instance().SetVelkSDKType();
  bool ready = mediator.VelkPrepareEnvironment(
      game_id, static_cast<int32_t>(game_args.size()), game_args.data());
  g_report << "prepare " << (ready ? 1 : 0) << std::endl;
  if (!ready) return 1;
  DlcEvents events;
  // Takes every id from the first to the last constant, both included. Registering before
  // VelkInitialize() lets the handler count events from start-up on.
  for (int id = velk::kVelkEventDlcInstallStart;
       id <= velk::kVelkEventDlcCheckAllDlcsStateReadyResult; ++id) {
    mediator.VelkRegisterEvent(id, &events);
  }
  g_report << "initialize " << (mediator.VelkInitialize() ? 1 : 0) << std::endl;
  velk::IVelkDlcHelper* dlc = mediator.VelkFactory()->VelkDlcHelper();
  std::vector<std::string> steps = Split(steps_text, ',');
  size_t next = 0;
  // 20 s at most, so a lost answer ends the run instead of hanging it.
  for (int frame = 0; frame < 2000 && next < steps.size(); ++frame) {
    mediator.VelkFireEvents();
    // Runs as many steps as it can in one frame, until a wait breaks out. Two requests in a row
    // are thus made with no VelkFireEvents() between them, which is how the tests get a second one
    // refused as busy.
    while (next < steps.size()) {
      std::vector<std::string> step = Split(steps[next], ':');
      const std::string& verb = step[0];
      // A missing field reads as empty text, and so as id 0.
      auto arg = [&](size_t i) { return i < step.size() ? step[i] : ""; };
      auto id = [&](size_t i) { return std::strtoull(arg(i).c_str(), 0, 10); };
      if (verb == "wait") {
        int needed = step.size() > 2 ? std::atoi(arg(2).c_str()) : 1;
        // Leaves without advancing `next`, so the same step is tried again in the next frame,
        // after new events were fired.
        if (events.counts[static_cast<int>(id(1))] < needed) break;
      } else if (verb == "listed") {
        // The list the helper asked for at start-up has arrived.
        if (dlc->GetDlcCount() == 0) break;
      } else if (verb == "check") {
        g_report << "call check "
                 << static_cast<int>(
                        dlc->AsyncCheckAllDlcsStateReady(arg(1).c_str()))
                 << std::endl;
      } else if (verb == "install") {
        g_report << "call install " << id(1) << " "
                 << dlc->AsyncInstallDlc(id(1), arg(2).c_str()) << std::endl;
      } else if (verb == "remove") {
        g_report << "call remove " << id(1) << " "
                 << dlc->AsyncRemoveDlc(id(1), arg(2).c_str()) << std::endl;
      } else if (verb == "installed") {
        velk::VelkString folder;
        bool installed = dlc->IsDlcInstalled(id(1), &folder);
        g_report << "installed " << id(1) << " " << installed << " folder "
                 << folder.c_str() << std::endl;
      } else if (verb == "count") {
        g_report << "count " << dlc->GetDlcCount() << std::endl;
        for (uint32_t i = 0; i < dlc->GetDlcCount(); ++i) {
          velk::VelkDlcInfo info;
          dlc->GetDlcInfo(i, &info);
          g_report << "dlc " << info.dlc_id.id << " name " << info.name.c_str()
                   << " version " << info.version.c_str() << std::endl;
        }
      } else if (verb == "quit") {
        // Drops any steps left and counts as finished, so "done 1" follows.
        next = steps.size();
        break;
      }
      // A verb not known above also ends up here and is passed over.
      ++next;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  g_report << "done " << (next >= steps.size() ? 1 : 0) << std::endl;
  mediator.VelkFinalize();
  return 0;
}
