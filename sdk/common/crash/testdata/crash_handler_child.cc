// A program that installs the crash handler the way the mediator fills the
// install record and then crashes on purpose, for the crash handler's tests.
//   crash_handler_child CASE SENDER_FOLDER UNSENT_FOLDER URL LOG_FILE
// CASE names the crash (and what the callbacks do); URL is the crash
// endpoint's base address. The program's standard error goes to LOG_FILE.
// It prints nothing else; exit code 0 means it ran on past its crash.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "platform/fault_test_support.h"
#include "platform/sync_event.h"
#include "sdk/common/crash/crash_handler.h"
#include "sdk/common/crash/crash_install_ahead.h"
#include "sdk/common/crash/crash_report_api.h"
#include "sdk/common/crash/testdata/pulsed_test_qos_port.h"

namespace {

using velk::crash::CrashCallbackInfo;

std::string g_case;
velk::crash::CrashDataItem* g_detail = nullptr;
std::atomic<int> g_calls{0};
void* volatile g_kept = nullptr;

void WriteDetail(const char* text) {
  size_t length = std::strlen(text);
  if (g_detail == nullptr || length > g_detail->capacity) return;
  std::memcpy(g_detail->data, text, length);
  g_detail->valid_length = static_cast<uint32_t>(length);
}

std::atomic<uint64_t> g_worker_rounds{0};

void SleepMs(long ms) {
  struct timespec wait = {0, ms * 1000000L};
  nanosleep(&wait, nullptr);
}

// Whether the record of the parts made ahead was written (the last of
// them) in VELK_CRASH_OBJECT_DIR within five seconds.
bool WaitForAheadRecord() {
  const char* folder = std::getenv("VELK_CRASH_OBJECT_DIR");
  if (folder == nullptr) return false;
  for (int i = 0; i < 500; ++i) {
    if (DIR* dir = opendir(folder)) {
      bool written = false;
      while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name[0] != '.' && !name.ends_with(".new")) written = true;
      }
      closedir(dir);
      if (written) return true;
    }
    SleepMs(10);
  }
  return false;
}

long NowMs() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long>(now.tv_sec) * 1000L + now.tv_nsec / 1000000L;
}

// True once the worker has counted on, within `limit_ms`. A released thread
// on a loaded machine may wait its turn on the processor for a while, so the
// time it takes tells nothing; one that stays parked never counts on.
bool WorkerRunsWithin(long limit_ms) {
  const uint64_t before = g_worker_rounds.load();
  const long deadline = NowMs() + limit_ms;
  while (g_worker_rounds.load() == before) {
    if (NowMs() >= deadline) return false;
    SleepMs(1);
  }
  return true;
}

int Callback(CrashCallbackInfo* info) {
  if (info->stage != velk::crash::kCrashStagePrepare) return 1;
  ++g_calls;
  if (g_case == "cancel-abort" || g_case == "cancel-segv") return 0;
  if (g_case == "nested") velk::platform::StoreThroughNull(2);
  if (g_case == "park") {
    // Every other thread stands still while the report is produced.
    uint64_t before = g_worker_rounds.load();
    SleepMs(50);
    WriteDetail(g_worker_rounds.load() == before ? "parked" : "running");
    info->continue_execution = 1;
    return 1;
  }
  if ((g_case == "continue" && g_calls == 1) || g_case == "offline-abort") {
    info->continue_execution = 1;
  }
  WriteDetail(g_calls == 1 ? "detail bytes of the game" : "second crash");
  return 1;
}

bool Refuse(void*) { return false; }

// The game's own stop handler, as a toolkit installs before the SDK starts.
volatile sig_atomic_t g_stop_requests = 0;
void OnStopRequest(int) { g_stop_requests = g_stop_requests + 1; }
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The crash QoS probe opens on the configuration thread once the process is
// online, and the handler then packs its crash records: a crash before that
// sends none. Waits (up to 5 s) until its log says all are packed.
void WaitForPackedQosRecords(const char* log_path) {
  constexpr char kPacked[] = "PrepareQosPackets, 5 of 5 records packed";
  for (int i = 0; i < 500; ++i) {
    FILE* log = std::fopen(log_path, "r");
    std::string text;
    if (log != nullptr) {
      char chunk[4096];
      for (size_t n; (n = std::fread(chunk, 1, sizeof(chunk), log)) > 0;) {
        text.append(chunk, n);
      }
      std::fclose(log);
    }
    if (text.find(kPacked) != std::string::npos) return;
    SleepMs(10);
  }
}

volatile int g_depth_limit = -1;  // never reached: the stack runs out first

__attribute__((noinline)) int Recurse(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (depth == g_depth_limit) return frame[0];
  return Recurse(depth + 1) + frame[0];
}

void Crash(const std::string& kind) {
  if (kind == "segv" || kind == "cancel-segv" || kind == "offline-segv") {
    velk::platform::StoreThroughNull(1);
  } else if (kind == "abort") {
    std::abort();
  } else if (kind == "terminate") {
    std::terminate();
  } else if (kind == "fpe") {
    velk::platform::DivideByZero();
  } else if (kind == "ill") {
    __builtin_trap();
  } else if (kind == "new") {
    volatile size_t huge = static_cast<size_t>(1) << 60;
    g_kept = ::operator new(huge);
  } else if (kind == "overflow") {
    Recurse(0);
  } else if (kind == "stop-signals") {
    for (int stop : kStopSignals) raise(stop);
  } else if (kind != "resend" && kind != "watch" && kind != "exit" &&
             kind != "hang") {
    // cancel-abort, legacy, continue and the sender cases: abort's signal
    // raised from outside an instruction, which the handler may return from.
    raise(SIGABRT);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) return 100;
  g_case = argv[1];
  int log = open(argv[5], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (log >= 0) dup2(log, STDERR_FILENO);
  if (const char* wait = std::getenv("VELK_TEST_SENDER_WAIT_MS")) {
    velk::crash::CCrashHandler::SetSenderWaitMs(
        static_cast<uint32_t>(std::strtoul(wait, nullptr, 10)));
  }
  // The crash records go to the sandbox pulsed server when one is named.
  std::unique_ptr<velk::crash::PulsedTestQosPort> qos;
  if (const char* pulsed = std::getenv("VELK_TEST_PULSED_PORT")) {
    qos = std::make_unique<velk::crash::PulsedTestQosPort>(std::atoi(pulsed));
    velk::crash::SetCrashQosPort(qos.get());
  }
  std::string url = argv[4];
  velk::crash::CrashInstallInfo info;
  info.app_name = "VelkPlatformGame_2100";
  info.app_version = "1.9.8.0";
  info.sender_folder = argv[2];
  info.unsent_reports_folder = argv[3];
  info.flags = velk::crash::kCrashHandlerAll;
  info.config_url = url + "/crash/query_crash_config.php";
  info.meta_upload_url = url + "/crash/upload_crash_meta.php";
  info.file_upload_url = url + "/crash/upload_crash_file.php";
  info.project_id = 2100;
  info.uin = 4242;
  info.log_level = 0;
  info.detail_info_max_size = 4096 + 128;
  info.vec_config = 3;
  if (g_case == "legacy") info.legacy_callback = &Refuse;
  // As a game's start-up does while it waits for the platform's answer:
  // "1" installs once the parts are made, as after a start-up's connect and
  // wait; "held" installs while the thread that makes them has not begun.
  const char* ahead = std::getenv("VELK_TEST_INSTALL_AHEAD");
  const bool ahead_held = ahead != nullptr && std::strcmp(ahead, "held") == 0;
  static velk::platform::SyncEvent ahead_gate(true, false);
  if (ahead_held)
    velk::crash::InstallAhead().HoldThreadStartsForTesting(&ahead_gate);
  if (ahead != nullptr) velk::crash::InstallAhead().Start();
  if (ahead != nullptr && !ahead_held && !WaitForAheadRecord()) return 103;
  if (g_case == "stop-signals") {
    for (int stop : kStopSignals) signal(stop, &OnStopRequest);
  }
  if (velk::crash::crInstall(&info) != 0) return 101;
  if (ahead_held) ahead_gate.Set();
  bool offline = g_case.rfind("offline", 0) == 0;
  velk::crash::crSetOfflineMode(offline);
  velk::crash::crSetCrashCallback(&Callback, nullptr);
  velk::crash::crAddData("comment", 128);
  g_detail = velk::crash::crAddData("detail", 4096);
  if (g_detail == nullptr) return 102;
  WriteDetail("written before the crash");
  if (std::getenv("VELK_TEST_WAIT_QOS_PACKED") != nullptr) {
    WaitForPackedQosRecords(argv[5]);
  }
  std::atomic<bool> stop{false};
  std::thread worker;
  if (g_case == "park") {
    worker = std::thread([&stop] {
      while (!stop.load()) g_worker_rounds.fetch_add(1);
    });
    while (g_worker_rounds.load() == 0) SleepMs(1);
  }
  if (const char* stamp = std::getenv("VELK_TEST_CRASH_STAMP")) {
    // The moment of the fault, for the hand-over benchmark.
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    FILE* out = std::fopen(stamp, "w");
    if (out != nullptr) {
      std::fprintf(
          out, "%lld\n",
          static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
      std::fclose(out);
    }
  }
  Crash(g_case);
  if (g_case == "park") {
    // Released once the process goes on.
    bool runs = WorkerRunsWithin(10000);
    stop.store(true);
    // One left parked would never see the stop.
    if (!runs) {
      worker.detach();
      return 104;
    }
    worker.join();
  }
  // A game that ends without removing the handler, while its
  // configuration thread is still asking for its host list.
  if (g_case == "exit") return 0;
  // A game that is killed: it waits to be ended from outside.
  if (g_case == "hang") {
    std::fprintf(stderr, "hang: installed\n");
    for (int i = 0; i < 600; ++i) usleep(100 * 1000);
    return 106;
  }
  // The next description is prepared off the crash path.
  if (g_case == "offline-abort") usleep(300 * 1000);
  // The configuration thread finds the reports kept offline; the removal
  // hands them to the sender.
  if (g_case == "resend") usleep(1500 * 1000);
  // A report on request through the watch thread: the process runs on.
  if (g_case == "watch") {
    for (int i = 0; i < 1000 && g_calls.load() == 0; ++i) usleep(10 * 1000);
    usleep(300 * 1000);
    if (g_calls.load() == 0) return 105;
  }
  if (g_case == "stop-signals" && g_stop_requests != 3) return 107;
  if (g_case == "continue") {
    usleep(300 * 1000);
    Crash("segv");
  }
  return velk::crash::crUninstall() == 0 ? 0 : 103;
}
