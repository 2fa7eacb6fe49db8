// The crash handler's background work after install: the configuration
// thread (the upload host list, the server configuration that the sender
// finds in the crash description, the re-report of the crash QoS cache and
// the look for reports kept offline), the optional watch thread that makes a
// report whenever another program of the user asks through the dump-request
// semaphore, and SendOfflineDump, which hands the reports kept offline to the
// sender at uninstall.
//
// The handler owns one CrashHandlerThreads and reaches its own operations
// through CrashThreadHooks, so the threads never see the handler itself.
// Threads: the handler's thread calls every public operation; the two
// threads run the worker functions. The configuration buffer is written by
// the configuration thread while a crash may read it (it then reads whatever
// the buffer holds); the flags are atomics, and the shared record's own
// named lock guards the copy of the configuration across library copies.
#ifndef VELK_SDK_COMMON_CRASH_CRASH_HANDLER_THREADS_H_
#define VELK_SDK_COMMON_CRASH_CRASH_HANDLER_THREADS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/thread.h"
#include "sdk/common/crash/crash_description.h"
#include "sdk/common/crash/named_mutex.h"
#include "sdk/common/crash/shared_mem_obj.h"

namespace velk::crash {

// The shared record of the library copies of one process: the header, the
// configuration text at byte 16 (10240 UTF-16 units) and the instance
// counter at byte 20496.
inline constexpr uint32_t kCrashProcessShareSize = 20500;
inline constexpr uint32_t kCrashProcessShareConfigOffset = 16;
inline constexpr uint32_t kCrashProcessShareConfigBytes = 20480;
inline constexpr uint32_t kCrashProcessShareCounterOffset = 20496;
inline constexpr char kCrashDumpRequestName[] =
    "DumpGenerate{160B54AA-66AA-4787-ADB2-2C38A1148F9B}";

// The host-list address, a setting (VELK_CRASH_HOST_LIST_URL).
std::string DefaultCrashHostListUrl();
// The name of the semaphore another program posts to ask for a report, a
// setting (VELK_CRASH_DUMP_REQUEST_NAME, default kCrashDumpRequestName):
// every process of a machine shares one name, so a test that posts it gives
// its own programs a name of their own.
std::string DefaultCrashDumpRequestName();

// What the handler stored at install that the threads use.
struct CrashThreadSettings {
  std::string config_url;
  std::string host_list_url = DefaultCrashHostListUrl();
  std::string app_version;  // UTF-8
  uint64_t project_id = 0;
  uint64_t uin = 0;
  std::string machine_id;
  std::u16string unsent_reports_folder;
  // Bit 0x100000 of the install flags; crSetOfflineMode changes it.
  bool offline = false;
  // The shared record of this process and its lock (both named with the
  // process id); only a later library copy opens it by these names.
  std::string process_share_name;
  std::string process_share_lock_name;
  // The named semaphore another program posts to ask for a report.
  std::string dump_request_name = DefaultCrashDumpRequestName();
  // Waits; tests shorten them.
  uint32_t offline_wait_ms = 30000;
  uint32_t offline_poll_ms = 20;
  uint32_t watch_round_ms = 20;
  uint32_t watch_event_wait_ms = 10;
  uint32_t stop_wait_ms = 3000;
  // How long SendOfflineDump keeps the resend description for the sender
  // to take it over.
  uint32_t resend_handover_wait_ms = 30000;
};

// What a resend needs of the handler's crash description: copies, so the
// handler's own description and its data offsets stay as they are.
struct CrashResendInput {
  std::u16string crash_guid;
  uint64_t detail_info_max_size = 0;
  CrashDescriptionSettings settings;
  CrashFileMap files;
  CrashDataMap data;
};

struct CrashThreadHooks {
  // IsLastInstance of the handler: its copy is the newest installed one.
  std::function<bool()> is_last_instance;
  // One report for an outside request, made under the handler's crash lock
  // with continue-execution set first (GenerateErrorReport with a record of
  // type 0 and no exception). Answers continue-execution after it; false
  // ends the process with exit code 1.
  std::function<bool()> report_on_request;
  // Starts the sender for the description area `area_name`, keeping no
  // process handle (LaunchCrashSender); false with the system error.
  std::function<bool(const std::u16string& area_name, uint32_t* error)>
      launch_sender;
  // The crash QoS probe has just opened: the handler packs its crash
  // records on it, as the crash path may not.
  std::function<void()> probe_opened;
  // Fills the resend input from the handler's state; false: nothing to send.
  std::function<bool(CrashResendInput* input)> resend_input;
  // The configuration thread has started (not called once it was stopped):
  // the handler starts its own thread from here, off the game's thread.
  std::function<void()> started;
};

class CrashHandlerThreads {
 public:
  // `first_copy`: this library copy created the process's shared record
  // (`process_share`, which the handler keeps; null for a later copy).
  // `process_mutex`: the per-process mutex whose TryLock elects the copy
  // that re-reports the crash QoS cache. Both belong to the handler and
  // must outlive this object.
  CrashHandlerThreads(CrashThreadSettings settings, CrashThreadHooks hooks,
                      bool first_copy,
                      CommonAppUtils::Shared_mem_obj* process_share,
                      CommonAppUtils::NamedMutex* process_mutex);
  // Stops both threads; the per-process mutex is released when held.
  ~CrashHandlerThreads();
  CrashHandlerThreads(const CrashHandlerThreads&) = delete;
  CrashHandlerThreads& operator=(const CrashHandlerThreads&) = delete;

  // crSetOfflineMode: the offline state is known from now on.
  void SetOfflineMode(bool offline);
  bool IsOffline() const;

  // Starts the configuration thread unless one is running; false when no
  // thread could be started (which never fails the install). The thread
  // that made the install's parts ahead (InstallAhead) runs it when it waits
  // for work, rather than a new one.
  bool LaunchConfigThread();
  // Waits up to `timeout_ms` for the configuration thread to finish its one
  // run, without asking it to stop; true once it has (or never started).
  bool JoinConfigThread(uint32_t timeout_ms);
  // Starts the watch thread unless one is running.
  bool LaunchWaitThread();
  // Destroy: sets both stop flags and waits for each thread up to
  // stop_wait_ms. A running transfer aborts through its progress callback,
  // so the wait ends at once; a thread still running is detached, never
  // killed, and holds its own reference to the state it uses.
  void Stop();

  // The configuration text (kCrashConfigUnits units) once it is loaded,
  // else null: what a crash refreshes the description with.
  const std::u16string* ConfigTextIfLoaded() const;
  bool OfflineRecordFound() const;
  std::string OfflineGuid() const;

  // Runs at uninstall: hands the reports kept offline to the sender through
  // a "-tmp" description with the resend marker set.
  void SendOfflineDump();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
  // Here rather than in the state the threads share, so that a thread that
  // drops the last reference never destroys its own thread object.
  platform::Thread config_thread_;
  platform::Thread wait_thread_;
};

}  // namespace velk::crash

#endif  // VELK_SDK_COMMON_CRASH_CRASH_HANDLER_THREADS_H_
