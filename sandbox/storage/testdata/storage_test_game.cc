// A game for the cloud-storage end-to-end tests: the real mediator and
// storage helper against the sandbox platform client. It runs a list of
// steps and writes every answer and every storage event, one a line, to
// --report=.
//
//   velk_storage_test_game --report=F --game_id=N --steps=S1,S2,...
//
// Steps: switches, root, count, list, save:NAME:TEXT, read:NAME, quota,
// sync:GAME_ID, until_switches:APP:PLAYER (pumps until the helper's
// switches read so), wait:EVENT[:N], quit. A step waits for the one before
// it. Right after VelkPrepareEnvironment the game reports "prepared A P"
// with the switches the initialize information left.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_sdk/storage/velk_storage_help.h"
#include "sdk/modules/velk_sdk_game/mediator/velk_game_mediator.h"
#include "sdk/public/velk_factory.h"
#include "sdk/public/velk_storage.h"

namespace {

// Shared by the event sink, ReportSwitches and main. Lines end in std::endl, which flushes, so a
// test reading the file during the run sees each answer at once.
std::ofstream g_report;

class StorageEvents : public velk::IVelkEvent {
 public:
  // The count goes up before the line is written, and main's "wait" step compares that count with
  // what it needs.
  void OnVelkEvent(int32_t id, velk::EventBase* event) override {
    ++counts[id];
    g_report << "event " << id << " result " << static_cast<int>(event->result);
    // The cast is valid for this id alone, so the payload is read only inside this branch.
    if (id == velk::kVelkEventStorageQueryQuotaResult) {
      auto* quota =
          static_cast<velk::velk_event::AsyncQueryQuotaResult*>(event);
      g_report << " total " << quota->total_quota << " available "
               << quota->available_quota << " game " << event->game_id.id
               << " player " << event->velk_id.id;
    }
    g_report << std::endl;
  }
  // Totals since the start, never reset by a wait. An id not seen yet reads as 0, because
  // operator[] creates the entry.
  std::map<int, int> counts;
};

// Empty text gives no parts, and a trailing separator adds no empty one: "save:a:" gives "save"
// and "a".
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, separator);) {
    parts.push_back(part);
  }
  return parts;
}

void ReportSwitches(const char* label, velk::IVelkStorageHelper* storage) {
  g_report << label << " " << storage->IsCloudStorageEnabledForApp() << " "
           << storage->IsCloudStorageEnabledForPlayer() << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  std::string report;
  std::string steps_text;
  uint64_t game_id = 0;
  // Arguments this program does not know are passed on to VelkPrepareEnvironment, behind the
  // program name.
  std::vector<char*> game_args = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    if (arg.rfind("--report=", 0) == 0) {
      report = arg.substr(9);
    } else if (arg.rfind("--game_id=", 0) == 0) {
      // 10 is the length of "--game_id=". Text that does not start with a number gives 0.
      game_id = std::strtoull(arg.c_str() + 10, nullptr, 10);
    } else if (arg.rfind("--steps=", 0) == 0) {
      steps_text = arg.substr(8);
    } else {
      game_args.push_back(argv[i]);
    }
  }
  // Append mode keeps the lines of an earlier run with the same report file.
  g_report.open(report, std::ios::app);
  if (!g_report) return 2;

  velk::VelkGameMediator& mediator = velk::VelkGameMediator::Instance();
  velk::VelkSDKGlobal::Instance().SetVelkSDKType();
  velk::IVelkStorageHelper* storage =
      mediator.VelkFactory()->VelkStorageHelper();
  ReportSwitches("unprepared", storage);
  bool ready = mediator.VelkPrepareEnvironment(
      game_id, static_cast<int32_t>(game_args.size()), game_args.data());
  g_report << "prepare " << (ready ? 1 : 0) << std::endl;
  // A refused prepare leaves "prepare 0" as the last line, with no "done" line after it.
  if (!ready) return 1;
  ReportSwitches("prepared", storage);
  StorageEvents events;
  // Only the quota result is registered, so a "wait" for another id can end only by the frame
  // limit. The sink is a local of main and outlives VelkFinalize below.
  mediator.VelkRegisterEvent(velk::kVelkEventStorageQueryQuotaResult, &events);
  // The answer is only reported; the steps run even after a 0.
  g_report << "initialize " << (mediator.VelkInitialize() ? 1 : 0) << std::endl;
  auto& helper = velk::StorageXkqHelper::Instance();
  std::vector<std::string> steps = Split(steps_text, ',');
  size_t next = 0;
  // 20 s at most, so a lost answer ends the run instead of hanging it.
  for (int frame = 0; frame < 2000 && next < steps.size(); ++frame) {
    mediator.VelkFireEvents();
    // Runs as many steps as can finish in this frame. A waiting step breaks out without moving
    // `next`, so the same step is tried again after the next VelkFireEvents.
    while (next < steps.size()) {
      std::vector<std::string> step = Split(steps[next], ':');
      const std::string& verb = step[0];
      // A missing argument reads as empty text. The lambda returns a copy, so a pointer into it
      // lasts only to the end of the full expression.
      auto arg = [&](size_t i) { return i < step.size() ? step[i] : ""; };
      if (verb == "wait") {
        int needed = step.size() > 2 ? std::atoi(arg(2).c_str()) : 1;
        // The number is a total: "wait:E:2" after an earlier "wait:E" needs one more event, not
        // two.
        if (events.counts[std::atoi(arg(1).c_str())] < needed) break;
      } else if (verb == "until_switches") {
        // Only "1" means on; any other text, or none, asks for the switch to be off.
        if (storage->IsCloudStorageEnabledForApp() != (arg(1) == "1") ||
            storage->IsCloudStorageEnabledForPlayer() != (arg(2) == "1")) {
          break;
        }
        ReportSwitches("switches", storage);
      } else if (verb == "switches") {
        ReportSwitches("switches", storage);
      } else if (verb == "root") {
        std::u16string root;
        helper.GetStorageRootPath(&root);
        g_report << "root " << velk::platform::WidePathToNative(root)
                 << std::endl;
      } else if (verb == "count") {
        g_report << "count " << storage->GetFileCount() << std::endl;
      } else if (verb == "list") {
        velk::VelkArray<velk::VelkString> names;
        storage->ListFiles(&names);
        g_report << "list";
        for (uint32_t i = 0; i < names.size(); ++i) {
          g_report << " " << names.Item(i).c_str();
        }
        g_report << std::endl;
      } else if (verb == "save") {
        velk::VelkResult result = velk::kFailure;
        velk::IVelkFile* file = storage->CreateFile(arg(1).c_str(), &result);
        uint32_t written = 0;
        if (file != nullptr) {
          // Both copies of the argument live until Write returns, so the data pointer stays valid
          // during the call.
          written =
              file->Write(arg(2).data(), static_cast<uint32_t>(arg(2).size()));
          file->Close();
          file->Release();
        }
        g_report << "save " << arg(1) << " " << static_cast<int>(result) << " "
                 << written << std::endl;
      } else if (verb == "read") {
        velk::VelkResult result = velk::kFailure;
        velk::IVelkFile* file = storage->OpenFile(arg(1).c_str(), &result);
        std::string text;
        if (file != nullptr) {
          // Sized for the whole file, then cut to what Read answered, so a short read leaves no
          // zero bytes in the report.
          text.resize(file->GetSize());
          text.resize(
              file->Read(text.data(), static_cast<uint32_t>(text.size())));
          file->Release();
        }
        g_report << "read " << arg(1) << " " << static_cast<int>(result) << " "
                 << text << std::endl;
      } else if (verb == "quota") {
        // Reports only how the query started. The numbers come later in the quota event, which a
        // "wait" step can hold for.
        g_report << "quota " << static_cast<int>(storage->AsyncQueryQuota())
                 << std::endl;
      } else if (verb == "sync") {
        g_report << "sync " << arg(1) << " "
                 << helper.SyncCloudStorageEnabledInfoToGame(
                        std::strtoull(arg(1).c_str(), nullptr, 10))
                 << std::endl;
      } else if (verb == "quit") {
        // Moving `next` to the end stops the outer loop too, so steps after "quit" are dropped and
        // the run still reports "done 1".
        next = steps.size();
        break;
      }
      // Reached by finished steps and also by an unknown verb, which passes without a line.
      ++next;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // "done 0" means the frame limit came first. The exit status is 0 in both cases, so a test must
  // read this line.
  g_report << "done " << (next >= steps.size() ? 1 : 0) << std::endl;
  mediator.VelkFinalize();
  return 0;
}
