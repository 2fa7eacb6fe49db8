// A game for the overlay library's cross-process test: the real mediator
// loads the stand-in library from the platform folder of the initialize
// information; the game listens to it and writes what it heard, one fact a
// line, to the file of --report=.
//
//   velk_cross_test_game --report=F --game_id=N [--listen] [--expect=N]
//       [--send=COMMAND]
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_sdk/cross/velk_cross.h"
#include "sdk/modules/velk_sdk_game/mediator/velk_game_mediator.h"
#include "sdk/public/velk_system_events.h"

namespace {

// Guards g_report, which the game's thread and the library's thread both write.
std::mutex g_report_mutex;
std::ofstream g_report;

void Report(const std::string& line) {
  // std::endl flushes each line, so what was reported before a crash is still in the file.
  std::lock_guard<std::mutex> lock(g_report_mutex);
  g_report << line << std::endl;
}

class ExitHandler : public velk::IVelkEvent {
 public:
  void OnVelkEvent(int32_t, velk::EventBase* event) override {
    // The cast is unchecked. It holds because main registers this handler for
    // kVelkEventSystemStateChanged alone; another event id would need a look at the event first.
    auto* changed =
        static_cast<velk::velk_event::VelkSystemStateChanged*>(event);
    if (changed->state == 3) exit_requested = true;
  }
  // A plain bool, so it counts on events arriving on the thread that calls VelkFireEvents and
  // reads the flag.
  bool exit_requested = false;
};

// Notices arrive on the library's thread.
class ReportingListener : public velk::IVelkCrossEventListener {
 public:
  explicit ReportingListener(std::thread::id game_thread)
      : game_thread_(game_thread) {}
  void OnCrossReady() override {
    Note(std::string("ready on ") +
         (std::this_thread::get_id() == game_thread_ ? "game" : "library") +
         " thread");
  }
  void OnCrossMessage(uint32_t app_id, const char* command,
                      const char* param) override {
    Note("message " + std::to_string(app_id) + " " + command + " " + param);
  }
  // Returns at once for a count of 0 and gives up after three seconds. A timeout is not reported
  // here; it shows as lines missing from the report.
  void WaitFor(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    heard_.wait_for(lock, std::chrono::seconds(3),
                    [&] { return notices_ >= count; });
  }

 private:
  void Note(const std::string& line) {
    // The line is written before it is counted, so once WaitFor returns the counted lines are in
    // the file. The two locks are taken one after the other and never nested.
    Report(line);
    std::lock_guard<std::mutex> lock(mutex_);
    ++notices_;
    heard_.notify_all();
  }
  const std::thread::id game_thread_;
  std::mutex mutex_;
  std::condition_variable heard_;
  int notices_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::string report;
  uint64_t game_id = 0;
  bool listen = false;
  int expect = 0;
  std::string send;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--report=", 0) == 0) {
      report = arg.substr(9);
    } else if (arg.rfind("--game_id=", 0) == 0) {
      game_id = std::strtoull(arg.c_str() + 10, nullptr, 10);
    } else if (arg == "--listen") {
      listen = true;
    } else if (arg.rfind("--expect=", 0) == 0) {
      expect = std::atoi(arg.c_str() + 9);
    } else if (arg.rfind("--send=", 0) == 0) {
      send = arg.substr(7);
    }
  }
  g_report.open(report, std::ios::app);
  if (!g_report) return 2;

  velk::VelkGameMediator& mediator = velk::VelkGameMediator::Instance();
  velk::VelkSDKGlobal::Instance().SetVelkSDKType();
  auto listener =
      std::make_shared<ReportingListener>(std::this_thread::get_id());
  // Added before VelkInitialize, because the ready notice may come while that call is still
  // running.
  if (listen) velk::VelkCross::GetInstance().AddCrossEventListener(listener);
  // Only the program name is passed on, so the test's own switches do not reach the mediator.
  char* game_args[] = {argv[0]};
  if (!mediator.VelkPrepareEnvironment(game_id, 1, game_args)) {
    Report("not prepared");
    return 3;
  }
  Report(std::string("initialize ") + (mediator.VelkInitialize() ? "1" : "0"));
  listener->WaitFor(expect);
  if (!send.empty()) {
    int32_t sent = 0;
    uint32_t result = velk::VelkCross::GetInstance().SendMessageToCross(
        104013, send.c_str(), "{}", &sent);
    Report("send " + std::to_string(result) + " " + std::to_string(sent));
  }
  ExitHandler handler;
  mediator.VelkRegisterEvent(velk::kVelkEventSystemStateChanged, &handler);
  // The loop ends after 1000 frames of at least 10 ms, about ten seconds, even if no exit state
  // arrives.
  for (int frame = 0; frame < 1000 && !handler.exit_requested; ++frame) {
    mediator.VelkFireEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The handler lives on this stack frame, so it is taken off the mediator before main returns.
  mediator.VelkUnregisterEvent(velk::kVelkEventSystemStateChanged, &handler);
  mediator.VelkFinalize();
  Report("finalized");
  return 0;
}
