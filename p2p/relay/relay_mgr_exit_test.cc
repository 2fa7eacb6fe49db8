// The process's relay manager at exit, for a game that ends without
// VelkFinalize: its worker, never stopped, goes on through the exit over the
// connections of the process-wide transport.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "p2p/relay/relay_mgr.h"
#include "p2p/relay/scripted_relay_components_test_support.h"
#include "p2p/rtrans/connection.h"
#include "sdk/common/async_task_mgr.h"

namespace velk::service {
namespace {

enum class ExitFrom { kMain, kSignalHandler, kTask };

class QuietAdapter final : public rtrans::NetworkAdapter {
 public:
  bool NetSend(const uint8_t*, uint32_t, bool, uint32_t, uint8_t) override {
    return true;
  }
  bool RecvToApp(uint32_t, int, uint32_t, uint8_t, const uint8_t*,
                 uint32_t) override {
    return true;
  }
  void OnUnreachable() override {}
  void OnRtt(uint32_t) override {}
};

// Passes of the relay worker: its cluster, which never answers, is ticked
// in each.
std::atomic<uint64_t> g_passes{0};

// In a process of its own: the process's relay manager, installed as the
// library installs it as it loads (over scripted components), runs its
// worker while the process-wide transport holds connections, and the
// process exits by exit(0) from `from`. An exit hook registered before all
// of that runs after what the exit destroys, and waits there for more of the
// worker's passes, each of which reaches every connection.
[[noreturn]] void ExitWithRelayWorkerRunning(ExitFrom from) {
  std::atexit([] {
    const uint64_t seen = g_passes.load();
    const auto give_up =
        std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (g_passes.load() < seen + 3) {
      if (std::chrono::steady_clock::now() > give_up) std::_Exit(3);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // Held for the life of the process, as the library's own are.
  static auto* const components = new std::shared_ptr<ScriptedRelayComponents>(
      std::make_shared<ScriptedRelayComponents>());
  (*components)->script.cluster = Outcome::kSilent;
  (*components)->script.on_cluster_tick = [](uint64_t) { ++g_passes; };
  std::shared_ptr<RelayMgr> relay = RelayMgr::InstallForProcess(*components);
  static auto* const adapter = new QuietAdapter;
  for (int i = 0; i < 64; ++i) {
    rtrans::ConnectionMgr::Instance().CreateConnection(adapter);
  }
  if (!relay->StartWorker()) std::_Exit(2);
  while (g_passes.load() < 2) std::this_thread::yield();
  if (from == ExitFrom::kSignalHandler) {
    std::signal(SIGTERM, [](int) { std::exit(0); });
    std::raise(SIGTERM);
  }
  if (from == ExitFrom::kTask) {
    AsyncPostTask([] { std::exit(0); }, nullptr);
    for (;;) std::this_thread::yield();
  }
  std::exit(0);
}

TEST(RelayMgrExitTest, TheWorkerGoesOnThroughAnExitWithoutFinalize) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (ExitFrom from :
       {ExitFrom::kMain, ExitFrom::kSignalHandler, ExitFrom::kTask}) {
    SCOPED_TRACE(::testing::Message()
                 << "exit from " << static_cast<int>(from));
    // exit() in a signal handler is the game's own unsafe call, which a
    // thread-sanitized child would report as such.
    const char* options = std::getenv("TSAN_OPTIONS");
    const std::string kept = options != nullptr ? options : "";
    if (from == ExitFrom::kSignalHandler) {
      setenv("TSAN_OPTIONS", (kept + " report_signal_unsafe=0").c_str(), 1);
    }
    EXPECT_EXIT(ExitWithRelayWorkerRunning(from), ::testing::ExitedWithCode(0),
                "");
    setenv("TSAN_OPTIONS", kept.c_str(), 1);
  }
}

}  // namespace
}  // namespace velk::service
