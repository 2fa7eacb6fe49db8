// The crash handler: prepares, while the process is healthy, everything a
// crash needs (texts, folders, the crash description, the sender's command
// line, the hand-over semaphore, the QoS packages), installs the signal and
// run-time handlers, and at a crash parks the other threads, completes the
// description, starts faultmail and waits for it to take the report over.
//
// Threads: set-up, AddFile, NewData and Destroy run on the game's thread
// under `setup_lock_`; the re-arm thread prepares the next description after
// a report the process survives, under the same lock, and the configuration
// thread packs the QoS records again under it once the QoS probe has opened.
// The crash path runs on the crashing thread and takes no lock but the crash
// lock, a signal-safe atomic owned by the crashing thread's id.
#ifndef VELK_SDK_COMMON_CRASH_CRASH_HANDLER_H_
#define VELK_SDK_COMMON_CRASH_CRASH_HANDLER_H_

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/crash_signals.h"
#include "platform/named_semaphore.h"
#include "platform/wake_event.h"
#include "sdk/common/crash/crash_desc_layout.h"
#include "sdk/common/crash/crash_description.h"
#include "sdk/common/crash/crash_handler_ports.h"
#include "sdk/common/crash/crash_handler_threads.h"
#include "sdk/common/crash/crash_install_ahead.h"
#include "sdk/common/crash/crash_object_record.h"
#include "sdk/common/crash/crash_report_api.h"
#include "sdk/common/crash/crash_shared_memory.h"
#include "sdk/common/crash/named_mutex.h"
#include "sdk/common/crash/shared_mem_obj.h"

namespace velk::crash {

// The error the hand-over wait answers when the sender never confirms.
inline constexpr uint32_t kErrorTimeout = 1460;
inline constexpr uint32_t kSenderWaitMs = 30000;

// The records of one crash's QoS, in the order the report may send them.
enum class CrashQosStep {
  kBegin,
  kNoInfo,
  kCancelled,
  kNotStarted,
  kHandedOver
};
inline constexpr int kCrashQosSteps = 5;

class CCrashHandler {
 public:
  CCrashHandler();
  virtual ~CCrashHandler();
  CCrashHandler(const CCrashHandler&) = delete;
  CCrashHandler& operator=(const CCrashHandler&) = delete;

  // Set-up. Init answers false on success and true on failure.
  bool Init(const CrashInstallInfo& info);
  int AddFile(const char16_t* path, const char16_t* destination,
              const std::u16string& description);
  CrashDataItem* NewData(const std::u16string& name, uint32_t size);
  int Destroy();
  bool IsLastInstance();
  void LeaveProcessShare();

  int SetProcessExceptionHandlers(uint32_t flags, uint32_t vec_config);
  int SetThreadExceptionHandlers(uint32_t flags);
  int UnSetThreadExceptionHandlers();

  void SetOfflineMode(bool offline);
  void SetCrashCallback(CrashCallback callback, void* user_param);
  void* crash_callback_param() const { return crash_callback_param_.load(); }

  // Capture. GenerateErrorReport runs inside the crash path: it allocates
  // nothing and takes no lock.
  int GenerateErrorReport(CrashExceptionInfo* info);
  // Prepares the next crash description under a new GUID; the set-up lock
  // must be held.
  int PerCrashInit();
  // Starts faultmail for the prepared description and waits for the
  // hand-over; 0, kErrorTimeout or the system error of the start.
  int LaunchCrashSender(pid_t* sender);

  // Starts faultmail for another area (the resend description "GUID-tmp"),
  // keeping no handle: the caller waits for its hand-over. From healthy code
  // only; 0 or the system error.
  int StartSenderFor(const std::string& area_name);

  // A report on request (the watch thread): produced under the crash lock
  // with the process going on unless a callback says otherwise.
  void ReportOnRequest();

  // The crash path's common part, after the handler's log text: the crash
  // lock, the report, and the end of the process unless it goes on (then
  // the answer is true). A signal handler passes its signal: a synchronous
  // fault that goes on is raised again under the previous disposition.
  bool HandleCrash(CrashExceptionInfo* info);
  void HandleSignalCrash(int signal, bool synchronous,
                         CrashExceptionInfo* info);
  // The run-time handlers that were there before ours.
  std::terminate_handler PreviousTerminateHandler() const;
  std::new_handler PreviousNewHandler() const;
  // Puts SIGABRT's previous disposition back, so that ending the process
  // through abort makes no second report.
  void ForgetAbortHandler();

  bool installed() const { return installed_.load(); }
  // Removes the named objects that would outlive the process (the area,
  // unless a sender that timed out may still read it, the hand-over
  // semaphore, the per-process record and mutexes). Signal-safe.
  void UnlinkNamedObjects();
  // Ends the QoS reporter's posts and the configuration and watch threads,
  // each within its stop limit; Destroy does it first.
  void StopBackgroundThreads();
  bool offline() const { return offline_.load(); }
  bool offline_state_known() const { return offline_state_known_.load(); }
  const std::u16string& unsent_reports_folder() const {
    return unsent_reports_folder_;
  }
  const std::u16string& crash_guid() const { return crash_guid_; }
  // Settings the background threads read after Init.
  const CrashInstallInfo& settings() const { return settings_; }
  bool is_first_copy() const;
  CommonAppUtils::Shared_mem_obj* process_share() const {
    return process_share_.get();
  }
  CommonAppUtils::NamedMutex* process_mutex() const {
    return process_mutex_.get();
  }
  // At uninstall: the reports kept offline go to the sender.
  void SendOfflineDump();
  // Sends a set-up or resend record (kind 3) with three integers.
  void ReportSetupQos(int32_t a, int32_t b, int32_t c,
                      const std::string& text = "");

  // How long the hand-over may take: kSenderWaitMs unless a test shortens
  // it (an environment setting of the test programs).
  static void SetSenderWaitMs(uint32_t ms);

 private:
  struct ThreadEntry {
    std::terminate_handler terminate = nullptr;
    bool terminate_set = false;
    platform::SavedSignalAction sigfpe;
    platform::SavedSignalAction sigill;
    platform::SavedSignalAction sigsegv;
  };
  // One prepared UDP package and where its varying integers sit in it.
  struct PreparedQos {
    CrashQosPacket packet;
    // Cleared while the package is rewritten: a crash on another thread
    // then sends nothing rather than a torn package.
    std::atomic<bool> ready{false};
    int32_t offsets[4] = {-1, -1, -1, -1};  // value, type, code, address
    bool big_endian = true;
  };
  // A record the crash path could not send (offline mode): kept until the
  // process goes on.
  struct KeptQos {
    bool used = false;
    int32_t values[6] = {};
  };

  bool InitSteps(const CrashInstallInfo& info);
  // The configuration thread, and the watch thread when its setting is on.
  void StartThreads();
  // The install's QoS records, saved while it held the cache's writes, are
  // written once it has ended, by the configuration thread or, were it
  // stopped before, by the one stopping it.
  void WriteInstallSaves();
  void FailInstallStep(int step, int32_t value, const char* text = "");
  void PrepareQosPackets();
  // Packs the records again once the probe has opened or the key changed.
  void RefreshQosPackets();
  void SendCrashQos(CrashQosStep step, int32_t value,
                    const CrashExceptionInfo* info);
  int CallCrashCallback(uint32_t stage, CrashExceptionInfo* info);
  void FillHeader(const CrashExceptionInfo* info);
  // The crash lock: false when the calling thread holds it already.
  bool EnterCrashLock();
  // The report under the crash lock; `goes_on` is the continue-execution
  // flag it starts with, `raise_signal` a fault to raise again if it does.
  void Report(CrashExceptionInfo* info, bool goes_on, int raise_signal);
  // Removes the named objects that would outlive the process, then ends it
  // with exit code 1. Signal-safe.
  [[noreturn]] void EndProcess();
  // Puts the previous disposition back; true when that is the default, so
  // the raised signal ends the process.
  bool RestoreSignalForRaise(int signal);
  void ParkOtherThreads();
  void ReleaseParkedThreads();
  void RequestRearm();
  // Starts the re-arm thread unless it runs or was stopped. The
  // configuration thread starts it, so the game's thread makes one thread
  // at install, not two; work asked for before it runs waits for it.
  void StartRearmThread();
  void RearmLoop();
  // Writes the record of the named objects when it names others (the first
  // report's record made ahead names these already).
  void WriteObjectRecord();
  void FlushKeptQos();
  // True while a sender it waits for is still running.
  bool ReapSenders();
  void StopRearmThread();

  // Installed / generating flags.
  std::atomic<bool> installed_{false};
  std::atomic<bool> generating_{false};
  // False while the description is being replaced or extended.
  std::atomic<uint32_t> description_busy_{0};
  std::atomic<bool> armed_{false};

  std::recursive_mutex setup_lock_;
  // Guards the thread table.
  std::mutex thread_table_lock_;
  std::map<uint32_t, ThreadEntry> thread_table_;

  // Saved process-level slots.
  platform::SavedSignalAction saved_sigsegv_;
  platform::SavedSignalAction saved_sigbus_;
  platform::SavedSignalAction saved_sigabrt_;
  platform::SavedSignalAction saved_park_;
  std::terminate_handler saved_terminate_ = nullptr;
  std::new_handler saved_new_handler_ = nullptr;
  bool new_handler_set_ = false;
  uint32_t vec_config_ = 0;

  CrashInstallInfo settings_;
  uint32_t flags_ = 0;
  std::atomic<bool> offline_{false};
  std::atomic<bool> offline_state_known_{false};
  std::u16string unsent_reports_folder_;
  std::string sender_path_;
  CrashDescriptionSettings description_settings_;

  std::atomic<CrashCallback> crash_callback_{nullptr};
  std::atomic<void*> crash_callback_param_{nullptr};
  int callback_state_ = 2;
  std::atomic<bool> continue_execution_{true};

  // Per crash.
  std::u16string crash_guid_;
  std::string crash_guid_narrow_;
  std::u16string error_report_folder_;
  std::unique_ptr<CCrashSharedMemory> shared_mem_;
  CrashDescription description_;
  std::unique_ptr<platform::NamedSemaphore> hand_over_;
  std::string hand_over_name_;
  std::string area_file_;
  std::string hand_over_file_;
  // A sender that timed out may still open the area: it is left to it.
  std::atomic<bool> sender_may_read_{false};
  // The per-process objects' files, removed when the process ends here.
  std::string share_file_;
  std::string share_lock_file_;
  std::string mutex_file_;
  // Lists the names above for a later start, in case this process ends
  // without removing them; its path is unlinked with them.
  std::unique_ptr<CrashObjectRecord> object_record_;
  std::string object_record_file_;
  std::string sender_argument_;
  char* sender_argv_[3] = {nullptr, nullptr, nullptr};
  PreparedQos prepared_qos_[kCrashQosSteps];
  KeptQos kept_qos_[kCrashQosSteps];
  std::atomic<bool> kept_qos_pending_{false};
  std::string kept_guid_;
  // Where a report without signal context was produced.
  uintptr_t capture_address_ = 0;

  // Extra files and data items. A data area replaced by a second NewData of
  // the same name stays allocated in `retired_buffers_`.
  CrashFileMap files_;
  CrashDataMap data_;
  std::vector<std::vector<uint8_t>> retired_buffers_;
  uint64_t data_size_sum_ = 0;
  // The configuration and watch threads; the configuration text the crash
  // path refreshes the description with is theirs.
  std::unique_ptr<CrashHandlerThreads> threads_;
  std::string machine_id_;

  // Per-process coordination.
  std::string share_name_;
  std::string mutex_name_;
  std::unique_ptr<CommonAppUtils::Shared_mem_obj> process_share_;
  std::unique_ptr<CommonAppUtils::NamedMutex> process_mutex_;
  uint32_t instance_index_ = 0;
  // Init took per-process objects made ahead: its PerCrashInit takes the
  // first report's too.
  bool take_ahead_report_ = false;
  // The install's held QoS saves wait for WriteInstallSaves: set once its
  // configuration thread is started (game thread), and until they are
  // written.
  bool install_saves_to_thread_ = false;
  std::atomic<bool> install_saves_pending_{false};

  // The re-arm thread: prepares the next description after a report the
  // process survives, saves kept QoS records and reaps senders.
  std::thread rearm_thread_;
  // Guards the start of the thread against its stop.
  std::mutex rearm_start_lock_;
  std::atomic<uint32_t> rearm_tid_{0};
  std::atomic<bool> rearm_stop_{false};
  // Set (signal-safe) when the thread has something to do: a re-arm, a
  // sender to reap or the stop. It sleeps on it, polling only while a sender
  // it must reap is still running.
  platform::WakeEvent rearm_wake_;
  std::atomic<bool> rearm_requested_{false};
  std::atomic<int32_t> pending_sender_{0};
  std::vector<pid_t> senders_to_reap_;

  // Threads parked by the crash path.
  std::atomic<int> parked_sent_{0};
};

// The current handler of this library copy (null when none), read by the
// signal handlers.
CCrashHandler* CurrentCrashHandler();
void SetCurrentCrashHandler(CCrashHandler* handler);

}  // namespace velk::crash

#endif  // VELK_SDK_COMMON_CRASH_CRASH_HANDLER_H_
