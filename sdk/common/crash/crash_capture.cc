// The crash path: the signal and run-time handlers, report generation, the
// sender's start and the hand-over wait, and the preparation of the next
// crash (PerCrashInit, the re-arm thread). Everything reachable from a
// handler allocates nothing, takes no lock a parked thread may hold and logs
// through the crash log's signal-safe write only.
#include <errno.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <new>

#include "sdk/common/crash/crash_handler.h"
#include "sdk/common/crash/crash_install_ahead.h"
#include "sdk/common/crash/crash_log.h"
#include "sdk/common/crash/crash_utils.h"
#include "sdk/common/string_util.h"

extern char** environ;

namespace velk::crash {
namespace {

constexpr int32_t kSentinelBase[2] = {0x7A3C5E00, 0x1B2D3F00};
// Integer slots of a crash record behind the common part: stage, result,
// value, exception type, code and address.
constexpr int kPatchedFirst = 2;
constexpr uint32_t kArmWaitMs = 5000;
constexpr uint32_t kParkWaitMs = 500;
constexpr uint32_t kBusyWaitMs = 1000;

std::atomic<uint32_t> g_sender_wait_ms{kSenderWaitMs};
// The crash lock: the id of the thread producing a report, 0 when free.
std::atomic<uint32_t> g_crash_owner{0};
std::atomic<bool> g_release_parked{false};
std::atomic<int> g_parked{0};

void OnParkSignal(int, siginfo_t*, void*) {
  int saved_errno = errno;
  g_parked.fetch_add(1);
  while (!g_release_parked.load()) platform::SignalSafeSleepMs(1);
  g_parked.fetch_sub(1);
  errno = saved_errno;
}

bool IsSynchronousFault(int signal, const siginfo_t* info) {
  bool fault = signal == SIGSEGV || signal == SIGBUS || signal == SIGILL ||
               signal == SIGFPE;
  // A fault the kernel raised for an instruction; kill() and raise() give
  // si_code <= 0, and returning from those is harmless.
  return fault && info != nullptr && info->si_code > 0;
}

struct SignalKind {
  int signal;
  uint32_t type;
  const char* text;
};
constexpr SignalKind kSignalKinds[] = {
    {SIGSEGV, kCrashTypeSigsegv, "Sigsegv Handler called"},
    {SIGBUS, kCrashTypeSigsegv, "Sigsegv Handler called"},
    {SIGFPE, kCrashTypeSigfpe, "Sigfpe Handler called"},
    {SIGILL, kCrashTypeSigill, "Sigill Handler called"},
    {SIGABRT, kCrashTypeSigabrt, "SIGABRT Handler called"},
};

void OnCrashSignal(int signal, siginfo_t* info, void* context) {
  int saved_errno = errno;
  const SignalKind* kind = nullptr;
  for (const SignalKind& k : kSignalKinds) {
    if (k.signal == signal) kind = &k;
  }
  if (kind == nullptr) return;
  CrashLogWriteSafe(kCrashLogError, kind->text);
  CCrashHandler* handler = CurrentCrashHandler();
  bool synchronous = IsSynchronousFault(signal, info);
  if (handler == nullptr) {
    // Returning would run the faulting instruction again.
    if (synchronous) {
      struct sigaction fallback {};
      fallback.sa_handler = SIG_DFL;
      sigaction(signal, &fallback, nullptr);
    }
    errno = saved_errno;
    return;
  }
  CrashSignalPointers pointers;
  pointers.siginfo = info;
  pointers.context = context;
  CrashExceptionInfo crash;
  crash.exception_type = kind->type;
  crash.exception_pointers = &pointers;
  if (signal == SIGFPE && info != nullptr) {
    crash.fpe_subcode = static_cast<uint32_t>(info->si_code);
  }
  handler->HandleSignalCrash(signal, synchronous, &crash);
  errno = saved_errno;
}

void OnTerminate() {
  CrashLogWriteSafe(kCrashLogError, "TerminateHandler called");
  CCrashHandler* handler = CurrentCrashHandler();
  if (handler != nullptr) {
    CrashExceptionInfo crash;
    crash.exception_type = kCrashTypeTerminate;
    handler->HandleCrash(&crash);
    // Going on is not possible from here: the previous handler ends the
    // process, without a second report through SIGABRT.
    handler->ForgetAbortHandler();
  }
  std::terminate_handler previous =
      handler != nullptr ? handler->PreviousTerminateHandler() : nullptr;
  if (previous != nullptr && previous != &OnTerminate) previous();
  std::abort();
}

void OnNewFailure() {
  CrashLogWriteSafe(kCrashLogError, "new Handler called");
  CCrashHandler* handler = CurrentCrashHandler();
  if (handler != nullptr) {
    CrashExceptionInfo crash;
    crash.exception_type = kCrashTypeNewFailure;
    handler->HandleCrash(&crash);
  }
  // The allocation is tried again with the previous handler: when there is
  // none it throws std::bad_alloc instead of calling us forever.
  std::set_new_handler(handler != nullptr ? handler->PreviousNewHandler()
                                          : nullptr);
}

void PutPatched(uint8_t* at, int32_t value, bool big_endian) {
  uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) {
    at[i] = static_cast<uint8_t>(big_endian ? v >> (24 - 8 * i) : v >> (8 * i));
  }
}

bool Matches(const uint8_t* at, int32_t value, bool big_endian) {
  uint8_t expected[4];
  PutPatched(expected, value, big_endian);
  return std::memcmp(at, expected, 4) == 0;
}

// Where `value` sits in `packet`, as 4 bytes of either order; -1 when it
// is not there exactly once.
int32_t FindValue(const CrashQosPacket& packet, int32_t value,
                  bool big_endian) {
  int32_t found = -1;
  for (uint32_t i = 0; i + 4 <= packet.length; ++i) {
    if (Matches(packet.bytes + i, value, big_endian)) {
      if (found >= 0) return -1;
      found = static_cast<int32_t>(i);
    }
  }
  return found;
}

}  // namespace

void CCrashHandler::SetSenderWaitMs(uint32_t ms) { g_sender_wait_ms.store(ms); }

std::terminate_handler CCrashHandler::PreviousTerminateHandler() const {
  return saved_terminate_;
}

std::new_handler CCrashHandler::PreviousNewHandler() const {
  return saved_new_handler_;
}

void CCrashHandler::ForgetAbortHandler() {
  platform::RestoreCrashSignal(SIGABRT, &saved_sigabrt_);
}

int CCrashHandler::SetProcessExceptionHandlers(uint32_t flags,
                                               uint32_t vec_config) {
  if ((flags & kCrashHandlerAll) == 0) flags |= kCrashHandlerAll;
  CrashLogWrite(
      kCrashLogDebug,
      "CrashHandler SetProcessExceptionHandlers, flag=%08X,vec_config "
      "= %lu",
      flags, static_cast<unsigned long>(vec_config));
  // Parked threads wait in this handler while a report is produced.
  platform::InstallCrashSignal(platform::ParkSignal(), &OnParkSignal,
                               &saved_park_, nullptr);
  if ((flags & kCrashFaultHandlers) != 0) {
    platform::InstallCrashSignal(SIGSEGV, &OnCrashSignal, &saved_sigsegv_,
                                 nullptr);
    platform::InstallCrashSignal(SIGBUS, &OnCrashSignal, &saved_sigbus_,
                                 nullptr);
    CrashLogWrite(kCrashLogDebug,
                  "SetProcessExceptionHandlers, SetUnhandledExceptionFilter");
    // Nothing here re-arms a handler that the game installs later: the
    // choice is kept for the log only.
    vec_config_ = vec_config;
    if (vec_config == 1 || vec_config == 2) {
      CrashLogWrite(kCrashLogDebug,
                    "SetProcessExceptionHandlers, "
                    "AddVectoredExceptionHandler(watch), is_first[%u]",
                    vec_config == 1 ? 1u : 0u);
    } else if (vec_config == 3) {
      CrashLogWrite(kCrashLogDebug,
                    "SetProcessExceptionHandlers, "
                    "AddVectoredExceptionHandler(ResetSeh), is_first[%u]",
                    0u);
    } else if (vec_config != 0) {
      CrashLogWrite(kCrashLogDebug,
                    "SetProcessExceptionHandlers, unknown config=%lu",
                    static_cast<unsigned long>(vec_config));
    }
  }
  if ((flags & kCrashPureCall) != 0) {
    // A pure-virtual call ends in std::terminate, which reports it.
    CrashLogWrite(kCrashLogDebug,
                  "SetProcessExceptionHandlers, set pure call handler");
  }
  if ((flags & kCrashNewHandler) != 0) {
    std::new_handler previous = std::set_new_handler(&OnNewFailure);
    if (!new_handler_set_) saved_new_handler_ = previous;
    new_handler_set_ = true;
    CrashLogWrite(kCrashLogDebug,
                  "SetProcessExceptionHandlers, set new handler handler");
  }
  if ((flags & kCrashSigabrt) != 0) {
    platform::InstallCrashSignal(SIGABRT, &OnCrashSignal, &saved_sigabrt_,
                                 nullptr);
    CrashLogWrite(kCrashLogDebug,
                  "SetProcessExceptionHandlers, set SIGABRT handler");
  }
  // SIGINT, SIGTERM and SIGHUP are how a desktop, a service manager or a
  // launcher asks a program to stop, not faults: they stay with the game's
  // own handler (or the default action), so its shut-down runs. Their flag
  // bits are taken and change nothing.
  if ((flags & (kCrashSigint | kCrashTerminate)) != 0) {
    CrashLogWrite(kCrashLogDebug,
                  "SetProcessExceptionHandlers, SIGINT and SIGTERM left to "
                  "the game");
  }
  CrashLogWrite(kCrashLogDebug,
                "CrashHandler SetProcessExceptionHandlers Success");
  return 0;
}

int CCrashHandler::SetThreadExceptionHandlers(uint32_t flags) {
  if ((flags & kCrashHandlerAll) == 0) flags |= kCrashHandlerAll;
  const uint32_t tid = platform::SignalSafeThreadId();
  CrashLogWrite(kCrashLogDebug,
                "CrashHandler SetThreadExceptionHandlers., flags=%08X, "
                "thread=%lu",
                flags, static_cast<unsigned long>(tid));
  std::lock_guard<std::mutex> lock(thread_table_lock_);
  if (thread_table_.count(tid) != 0) {
    CrashLogWrite(kCrashLogError,
                  "Can't install handlers for current thread twice.");
    return 1;
  }
  // Dispositions are process-wide here; the table keeps what each
  // installing thread replaced, so that its removal puts it back.
  ThreadEntry entry;
  if ((flags & kCrashTerminate) != 0) {
    entry.terminate = std::set_terminate(&OnTerminate);
    entry.terminate_set = true;
    if (saved_terminate_ == nullptr && entry.terminate != &OnTerminate) {
      saved_terminate_ = entry.terminate;
    }
    CrashLogWrite(kCrashLogDebug,
                  "CrashHandler SetThreadExceptionHandlers, TerminateHandler, "
                  "thread=%lu",
                  static_cast<unsigned long>(tid));
  }
  if ((flags & kCrashUnexpected) != 0) {
    CrashLogWrite(kCrashLogDebug,
                  "CrashHandler SetThreadExceptionHandlers, unexpected, "
                  "thread=%lu",
                  static_cast<unsigned long>(tid));
  }
  struct ThreadSignal {
    uint32_t bit;
    int signal;
    platform::SavedSignalAction* slot;
    const char* name;
  } signals[] = {
      {kCrashSigfpe, SIGFPE, &entry.sigfpe, "SIGFPE"},
      {kCrashSigill, SIGILL, &entry.sigill, "SIGILL"},
      {kCrashSigsegv, SIGSEGV, &entry.sigsegv, "SIGSEGV"},
  };
  for (const ThreadSignal& s : signals) {
    if ((flags & s.bit) == 0) continue;
    platform::InstallCrashSignal(s.signal, &OnCrashSignal, s.slot, nullptr);
    CrashLogWrite(kCrashLogDebug,
                  "CrashHandler SetThreadExceptionHandlers, %s, thread=%lu",
                  s.name, static_cast<unsigned long>(tid));
  }
  thread_table_[tid] = entry;
  CrashLogWrite(kCrashLogDebug,
                "CrashHandler SetThreadExceptionHandlers Success.");
  return 0;
}

int CCrashHandler::UnSetThreadExceptionHandlers() {
  CrashLogWrite(kCrashLogDebug, "CrashHandler UnSetThreadExceptionHandlers.");
  const uint32_t tid = platform::SignalSafeThreadId();
  std::lock_guard<std::mutex> lock(thread_table_lock_);
  auto found = thread_table_.find(tid);
  if (found == thread_table_.end()) {
    CrashLogWrite(kCrashLogError,
                  "Crash handler wasn't previously installed for current "
                  "thread.");
    return 1;
  }
  ThreadEntry& entry = found->second;
  if (entry.terminate_set) std::set_terminate(entry.terminate);
  platform::RestoreCrashSignal(SIGFPE, &entry.sigfpe);
  platform::RestoreCrashSignal(SIGILL, &entry.sigill);
  platform::RestoreCrashSignal(SIGSEGV, &entry.sigsegv);
  thread_table_.erase(found);
  CrashLogWrite(kCrashLogDebug,
                "CrashHandler UnSetThreadExceptionHandlers Success.");
  return 0;
}

void CCrashHandler::UnlinkNamedObjects() {
  if (!sender_may_read_.load()) platform::UnlinkFile(area_file_.c_str());
  platform::UnlinkFile(hand_over_file_.c_str());
  // Only the first library copy made the process record; the others' names
  // are empty.
  platform::UnlinkFile(share_file_.c_str());
  platform::UnlinkFile(share_lock_file_.c_str());
  platform::UnlinkFile(mutex_file_.c_str());
  platform::UnlinkFile(object_record_file_.c_str());
}

void CCrashHandler::EndProcess() {
  UnlinkNamedObjects();
  platform::ExitAtOnce(1);
}

bool CCrashHandler::RestoreSignalForRaise(int signal) {
  // The disposition that was there before ours, from the process slot or
  // the first installing thread's entry; default when none was saved.
  platform::SavedSignalAction* slot = nullptr;
  if (signal == SIGSEGV) slot = &saved_sigsegv_;
  if (signal == SIGBUS) slot = &saved_sigbus_;
  if (slot == nullptr || !slot->saved) {
    for (auto& [tid, entry] : thread_table_) {
      platform::SavedSignalAction* candidate =
          signal == SIGFPE    ? &entry.sigfpe
          : signal == SIGILL  ? &entry.sigill
          : signal == SIGSEGV ? &entry.sigsegv
                              : nullptr;
      if (candidate != nullptr && candidate->saved) {
        slot = candidate;
        break;
      }
    }
  }
  struct sigaction action {};
  if (slot != nullptr && slot->saved &&
      !((slot->action.sa_flags & SA_SIGINFO) != 0 &&
        slot->action.sa_sigaction == &OnCrashSignal)) {
    action = slot->action;
  } else {
    action.sa_handler = SIG_DFL;
  }
  sigaction(signal, &action, nullptr);
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_DFL;
}

void CCrashHandler::ParkOtherThreads() {
  g_release_parked.store(false);
  int sent =
      platform::SignalOtherThreads(platform::ParkSignal(), rearm_tid_.load());
  parked_sent_.store(sent);
  // Bounded: a thread that blocks the signal never parks.
  uint64_t deadline = platform::SignalSafeNowMs() + kParkWaitMs;
  while (g_parked.load() < sent && platform::SignalSafeNowMs() < deadline) {
    platform::SignalSafeSleepMs(1);
  }
}

void CCrashHandler::ReleaseParkedThreads() {
  g_release_parked.store(true);
  uint64_t deadline = platform::SignalSafeNowMs() + kParkWaitMs;
  while (g_parked.load() > 0 && platform::SignalSafeNowMs() < deadline) {
    platform::SignalSafeSleepMs(1);
  }
}

bool CCrashHandler::EnterCrashLock() {
  const uint32_t self = platform::SignalSafeThreadId();
  uint32_t expected = 0;
  while (!g_crash_owner.compare_exchange_strong(expected, self)) {
    if (expected == self) return false;
    expected = 0;
    platform::SignalSafeSleepMs(1);
  }
  return true;
}

void CCrashHandler::Report(CrashExceptionInfo* info, bool goes_on,
                           int raise_signal) {
  // A crash inside a report on the same thread ends the process.
  if (!EnterCrashLock()) EndProcess();
  continue_execution_.store(goes_on);
  GenerateErrorReport(info);
  if (!continue_execution_.load()) EndProcess();
  // Returning from a signal would run the faulting instruction again: the
  // fault goes to whatever handled it before us, on return from this handler.
  const bool dies = raise_signal != 0 && RestoreSignalForRaise(raise_signal);
  if (dies) {
    // No next description is prepared for a process that the fault's default
    // action ends: the names unlinked here are the last ones made, and the
    // re-arm thread is not rewriting them meanwhile.
    UnlinkNamedObjects();
  } else {
    // Only once this report's last record is out: the re-arm wakes at once
    // and hands the kept records on and packs the next report's under a new
    // GUID, so a record written after it would be left behind or sent as the
    // next report's.
    RequestRearm();
  }
  if (raise_signal != 0) platform::RaiseOnThisThread(raise_signal);
  ReleaseParkedThreads();
  g_crash_owner.store(0);
}

bool CCrashHandler::HandleCrash(CrashExceptionInfo* info) {
  Report(info, false, 0);
  return true;
}

void CCrashHandler::HandleSignalCrash(int signal, bool synchronous,
                                      CrashExceptionInfo* info) {
  Report(info, false, synchronous ? signal : 0);
}

void CCrashHandler::ReportOnRequest() {
  CrashExceptionInfo info;
  info.exception_type = kCrashTypeStructured;
  Report(&info, true, 0);
}

int CCrashHandler::CallCrashCallback(uint32_t stage, CrashExceptionInfo* info) {
  if (callback_state_ != 2) return callback_state_;
  CrashCallback callback = crash_callback_.load();
  if (callback != nullptr) {
    CrashCallbackInfo call;
    call.stage = stage;
    call.error_report_folder = error_report_folder_.c_str();
    call.exception_info = info;
    call.user_param = crash_callback_param_.load();
    call.continue_execution = continue_execution_.load() ? 1 : 0;
    callback_state_ = callback(&call);
    continue_execution_.store(call.continue_execution != 0);
  }
  CrashLogWriteSafe(kCrashLogDebug, "CallBack, done");
  return callback_state_;
}

void CCrashHandler::FillHeader(const CrashExceptionInfo* info) {
  uint32_t flags = flags_;
  if (offline_.load()) {
    flags |= kCrashStartOffline;
  } else {
    flags &= ~kCrashStartOffline;
  }
  description_.SetHeaderU32(desc::kFlags, flags);
  description_.SetHeaderU32(desc::kReportUnderWay, 1);
  description_.SetHeaderU32(desc::kSenderWaiting, 0);
  description_.SetHeaderU32(desc::kProcessId, platform::SignalSafeProcessId());
  description_.SetHeaderU32(desc::kThreadId, platform::SignalSafeThreadId());
  // An address of this process means nothing to the sender.
  description_.SetHeaderU32(desc::kExceptionPointers, 0);
  description_.SetHeaderU32(desc::kResendMarker, 0);
  description_.SetHeaderU32(desc::kExceptionType, info->exception_type);
  if (info->exception_type == kCrashTypeStructured) {
    description_.SetHeaderU32(desc::kSehCode, info->seh_code);
  }
  if (info->exception_type == kCrashTypeSigfpe) {
    description_.SetHeaderU32(desc::kFpeSubcode, info->fpe_subcode);
  }
}

__attribute__((noinline)) int CCrashHandler::GenerateErrorReport(
    CrashExceptionInfo* info) {
  CrashLogWriteSafe(kCrashLogDebug, "CrashHandler GenerateErrorReport");
  if (generating_.exchange(true)) return 0;
  // The re-arm thread may be preparing the next description; it is never
  // parked, so it can finish.
  uint64_t deadline = platform::SignalSafeNowMs() + kArmWaitMs;
  while (!armed_.load() && platform::SignalSafeNowMs() < deadline) {
    platform::SignalSafeSleepMs(1);
  }
  if (!armed_.load()) {
    CrashLogWriteSafe(kCrashLogError,
                      "CrashHandler GenerateErrorReport, no description");
    generating_.store(false);
    return 3;
  }
  // A thread that is extending the description gets a moment to finish
  // before it is parked; the crashing thread itself never waits on itself.
  const uint32_t self = platform::SignalSafeThreadId();
  deadline = platform::SignalSafeNowMs() + kBusyWaitMs;
  uint32_t busy = description_busy_.load();
  while (busy != 0 && busy != self && platform::SignalSafeNowMs() < deadline) {
    platform::SignalSafeSleepMs(1);
    busy = description_busy_.load();
  }
  ParkOtherThreads();
  SendCrashQos(CrashQosStep::kBegin, 0, info);
  if (info == nullptr) {
    SendCrashQos(CrashQosStep::kNoInfo, 0, info);
    CrashLogWriteSafe(kCrashLogError, "Exception info is NULL.");
    generating_.store(false);
    return 1;
  }
  if (info->exception_pointers == nullptr) {
    // No signal context: the report names where it was produced.
    capture_address_ = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  }
  FillHeader(info);
  bool cancelled = false;
  if (settings_.legacy_callback != nullptr &&
      !settings_.legacy_callback(nullptr)) {
    cancelled = true;
  } else if (CallCrashCallback(kCrashStagePrepare, info) == 0) {
    cancelled = true;
  }
  if (cancelled) {
    SendCrashQos(CrashQosStep::kCancelled, 0, info);
    // What PerCrashInit does first; Report asks the re-arm thread for the
    // rest once it knows the process goes on.
    continue_execution_.store(true);
    CrashLogWriteSafe(kCrashLogError, "The operation was cancelled by client.");
    generating_.store(false);
    return 2;
  }
  if (busy == 0) {
    description_.RefreshAtCrash(
        threads_ ? threads_->ConfigTextIfLoaded() : nullptr, data_);
  }
  pid_t sender = 0;
  int launch = LaunchCrashSender(&sender);
  info->sender_process = sender;
  CallCrashCallback(kCrashStageHandedOver, info);
  int result = 0;
  if (launch != 0) {
    SendCrashQos(CrashQosStep::kNotStarted, launch, info);
    CrashLogWriteSafe(kCrashLogError, "Error launching faultmail.exe, ", true,
                      static_cast<uint64_t>(launch));
    result = 3;
  } else {
    SendCrashQos(CrashQosStep::kHandedOver, 0, info);
    CrashLogWriteSafe(kCrashLogDebug,
                      "CrashHandler GenerateErrorReport Success.");
  }
  generating_.store(false);
  return result;
}

int CCrashHandler::LaunchCrashSender(pid_t* sender) {
  CrashLogWriteSafe(kCrashLogDebug, "CrashHandler LaunchCrashSender");
  int error = 0;
  pid_t child = platform::SpawnWithoutAtfork(sender_path_.c_str(), sender_argv_,
                                             environ, &error);
  if (child < 0) {
    CrashLogWriteSafe(kCrashLogError,
                      "Error creating CrashSender process., code=", true,
                      static_cast<uint64_t>(error));
    return error != 0 ? error : 1;
  }
  platform::HandOverResult waited =
      platform::WaitForHandOver(hand_over_ ? hand_over_->native() : nullptr,
                                child, g_sender_wait_ms.load());
  if (waited == platform::HandOverResult::kTimedOut) {
    CrashLogWriteSafe(kCrashLogError,
                      "CrashHandler LaunchCrashSender, wait failed");
    pending_sender_.store(child);
    rearm_wake_.Set();
    sender_may_read_.store(true);
    return static_cast<int>(kErrorTimeout);
  }
  sender_may_read_.store(false);
  // The sender has copied the description out (or ended): its name and the
  // hand-over semaphore are of no further use, and would outlive us.
  platform::UnlinkFile(area_file_.c_str());
  platform::UnlinkFile(hand_over_file_.c_str());
  if (waited == platform::HandOverResult::kSignalled) {
    pending_sender_.store(child);
    rearm_wake_.Set();
  }
  if (sender != nullptr) *sender = child;
  CrashLogWriteSafe(kCrashLogDebug, "CrashHandler LaunchCrashSender Success.");
  return 0;
}

int CCrashHandler::StartSenderFor(const std::string& area_name) {
  CrashLogWrite(kCrashLogDebug, "CrashHandler LaunchCrashSender");
  std::string argument = "\"" + area_name + "\"";
  char* argv[] = {const_cast<char*>("faultmail"), argument.data(), nullptr};
  int error = 0;
  pid_t child =
      platform::SpawnWithoutAtfork(sender_path_.c_str(), argv, environ, &error);
  if (child < 0) {
    CrashLogWrite(kCrashLogError,
                  "Error creating CrashSender process., code=[%d]", error);
    return error != 0 ? error : 1;
  }
  std::lock_guard<std::recursive_mutex> lock(setup_lock_);
  senders_to_reap_.push_back(child);
  return 0;
}

void CCrashHandler::SendCrashQos(CrashQosStep step, int32_t value,
                                 const CrashExceptionInfo* info) {
  int32_t values[4] = {value, 0, 0, 0};
  if (info != nullptr) {
    values[1] = static_cast<int32_t>(info->exception_type);
    const CrashSignalPointers* pointers = info->exception_pointers;
    if (pointers != nullptr && pointers->siginfo != nullptr) {
      const auto* si = static_cast<const siginfo_t*>(pointers->siginfo);
      values[2] = si->si_signo;
      values[3] =
          static_cast<int32_t>(reinterpret_cast<uintptr_t>(si->si_addr));
    } else if (step != CrashQosStep::kBegin) {
      values[2] = static_cast<int32_t>(info->seh_code);
      values[3] = static_cast<int32_t>(capture_address_);
    }
  }
  const int index = static_cast<int>(step);
  if (offline_.load()) {
    // Kept; saved to the offline cache if the process goes on.
    KeptQos& kept = kept_qos_[index];
    kept.used = true;
    for (int i = 0; i < 4; ++i) kept.values[kPatchedFirst + i] = values[i];
    kept_qos_pending_.store(true);
    return;
  }
  PreparedQos& prepared = prepared_qos_[index];
  if (!prepared.ready.load()) return;
  for (int i = 0; i < 4; ++i) {
    if (prepared.offsets[i] >= 0) {
      PutPatched(prepared.packet.bytes + prepared.offsets[i], values[i],
                 prepared.big_endian);
    }
  }
  platform::SendPrepared(prepared.packet.socket, prepared.packet.bytes,
                         prepared.packet.length);
}

namespace {

// Stage and result of each record.
constexpr int32_t kStepStageResult[kCrashQosSteps][2] = {
    {0, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 0}};

qos::QosRecord CrashRecord(int step, const int32_t patched[4],
                           const std::string& guid) {
  qos::QosRecord record;
  record.qos_id = kCrashQosKindReport;
  record.int_values = {kStepStageResult[step][0],
                       kStepStageResult[step][1],
                       patched[0],
                       patched[1],
                       patched[2],
                       patched[3]};
  record.str_values = {guid};
  return record;
}

}  // namespace

void CCrashHandler::PrepareQosPackets() {
  CrashQosPort* port = GetCrashQosPort();
  int packed = 0;
  for (int step = 0; step < kCrashQosSteps; ++step) {
    PreparedQos& prepared = prepared_qos_[step];
    prepared.ready.store(false);
    for (int32_t& offset : prepared.offsets) offset = -1;
    if (port == nullptr) continue;
    // Packed twice with distinct marker values, to find where the varying
    // integers sit in the wire form; the crash path writes them there.
    int32_t first[4];
    int32_t second[4];
    for (int i = 0; i < 4; ++i) {
      first[i] = kSentinelBase[0] + i;
      second[i] = kSentinelBase[1] + i;
    }
    CrashQosPacket probe;
    if (!port->PackUdp(CrashRecord(step, second, crash_guid_narrow_), &probe) ||
        !port->PackUdp(CrashRecord(step, first, crash_guid_narrow_),
                       &prepared.packet)) {
      continue;
    }
    for (bool big_endian : {true, false}) {
      bool all = true;
      int32_t offsets[4];
      for (int i = 0; i < 4 && all; ++i) {
        offsets[i] = FindValue(prepared.packet, first[i], big_endian);
        all = offsets[i] >= 0 && probe.length == prepared.packet.length &&
              Matches(probe.bytes + offsets[i], second[i], big_endian);
      }
      if (all) {
        std::memcpy(prepared.offsets, offsets, sizeof(offsets));
        prepared.big_endian = big_endian;
        break;
      }
    }
    if (prepared.offsets[0] < 0) {
      // The wire form hides the integers: zeros rather than markers.
      int32_t zeros[4] = {0, 0, 0, 0};
      if (!port->PackUdp(CrashRecord(step, zeros, crash_guid_narrow_),
                         &prepared.packet)) {
        continue;
      }
      for (int32_t& offset : prepared.offsets) offset = -1;
    }
    prepared.ready.store(true);
    ++packed;
  }
  CrashLogWrite(kCrashLogDebug,
                "CrashHandler PrepareQosPackets, %d of %d records packed",
                packed, kCrashQosSteps);
}

void CCrashHandler::RefreshQosPackets() {
  std::lock_guard<std::recursive_mutex> lock(setup_lock_);
  if (installed_.load()) PrepareQosPackets();
}

void CCrashHandler::FlushKeptQos() {
  if (!kept_qos_pending_.exchange(false)) return;
  CrashQosPort* port = GetCrashQosPort();
  for (int step = 0; step < kCrashQosSteps; ++step) {
    KeptQos& kept = kept_qos_[step];
    if (!kept.used) continue;
    kept.used = false;
    if (port != nullptr) {
      port->Report(CrashRecord(step, kept.values + kPatchedFirst, kept_guid_));
    }
  }
}

int CCrashHandler::PerCrashInit() {
  std::lock_guard<std::recursive_mutex> lock(setup_lock_);
  CrashLogWrite(kCrashLogDebug, "PerCrashInit, called");
  armed_.store(false);
  continue_execution_.store(true);
  callback_state_ = 2;
  kept_guid_ = crash_guid_narrow_;
  FlushKeptQos();
  // The first report's GUID, event and area, when the start-up made them
  // during its wait and the area has the size this install needs; what is
  // not used of them goes when this returns.
  std::unique_ptr<CrashAheadReport> made_ahead;
  if (take_ahead_report_) {
    take_ahead_report_ = false;
    made_ahead = InstallAhead().TakeReport();
  }
  CrashAheadReport* ahead = made_ahead.get();
  if (ahead != nullptr &&
      (ahead->hand_over == nullptr || ahead->area == nullptr ||
       ahead->area_size !=
           desc::CrashSharedMemorySize(settings_.detail_info_max_size))) {
    ahead = nullptr;
  }
  std::u16string guid;
  std::string narrow;
  if (ahead != nullptr) {
    guid = ahead->guid;
    narrow = ahead->guid_narrow;
  } else if (CreateGuidText(&guid, &narrow) != 0) {
    return 1;
  }
  crash_guid_ = guid;
  crash_guid_narrow_ = narrow;
  CrashLogWrite(kCrashLogDebug, "PerCrashInit, generate guid=[%s]",
                narrow.c_str());

  if (hand_over_) {
    hand_over_->Close();
    platform::NamedSemaphore::Unlink(hand_over_name_);
  }
  int error = 0;
  bool made = false;
  if (ahead != nullptr) {
    hand_over_ = std::move(ahead->hand_over);
    hand_over_name_ = ahead->hand_over_name;
    made = ahead->hand_over_made;
    error = ahead->hand_over_error;
  } else {
    made = MakeHandOverEvent(narrow, &hand_over_, &hand_over_name_, &error);
  }
  if (!made) {
    CrashLogWrite(kCrashLogError, "PerCrashInit, hand-over event failed %d",
                  error);
  }
  hand_over_file_ = platform::NamedSemaphoreFile(hand_over_name_);

  error_report_folder_ = unsent_reports_folder_ + u"/" + guid;
  CrashLogWrite(kCrashLogDebug, "PerCrashInit, error report dir=[%s]",
                WideToUtf8(error_report_folder_).c_str());

  description_.Close();
  if (shared_mem_) shared_mem_->Close();
  shared_mem_ = ahead != nullptr ? std::move(ahead->area)
                                 : std::make_unique<CCrashSharedMemory>();
  uint32_t pack_error = 0;
  uint8_t* header = description_.PackCrashInfoIntoSharedMem(
      shared_mem_.get(), false, guid, settings_.detail_info_max_size,
      description_settings_, files_, &data_, &pack_error);
  if (header == nullptr)
    return pack_error != 0 ? static_cast<int>(pack_error) : 1;
  if (!description_.KeepWholeView()) return 1;
  area_file_ = platform::SharedMemoryObjectFile(narrow);

  sender_argument_ = "\"" + narrow + "\"";
  sender_argv_[0] = const_cast<char*>("faultmail");
  sender_argv_[1] = sender_argument_.data();
  sender_argv_[2] = nullptr;
  PrepareQosPackets();
  WriteObjectRecord();
  armed_.store(true);
  return 0;
}

void CCrashHandler::WriteObjectRecord() {
  if (object_record_ &&
      !object_record_->Write({area_file_, hand_over_file_, share_file_,
                              share_lock_file_, mutex_file_})) {
    CrashLogWrite(kCrashLogError, "PerCrashInit, object record not written");
  }
}

void CCrashHandler::RequestRearm() {
  armed_.store(false);
  rearm_requested_.store(true);
  rearm_wake_.Set();
}

bool CCrashHandler::ReapSenders() {
  std::lock_guard<std::recursive_mutex> lock(setup_lock_);
  pid_t pending = pending_sender_.exchange(0);
  if (pending > 0) senders_to_reap_.push_back(pending);
  for (auto it = senders_to_reap_.begin(); it != senders_to_reap_.end();) {
    int status = 0;
    pid_t done = waitpid(*it, &status, WNOHANG);
    if (done == *it || (done < 0 && errno == ECHILD)) {
      it = senders_to_reap_.erase(it);
    } else {
      ++it;
    }
  }
  return !senders_to_reap_.empty();
}

void CCrashHandler::RearmLoop() {
  platform::EnsureAltSignalStack();
  rearm_tid_.store(platform::SignalSafeThreadId());
  bool senders_running = false;
  while (!rearm_stop_.load()) {
    // A sender is reaped within 20 ms of its end; with none, nothing wakes
    // the thread but work.
    // Without its event (no descriptor to be had) it polls as it must.
    rearm_wake_.Wait(senders_running || !rearm_wake_.valid() ? 20 : -1);
    // Reset before the flags are read: a Set after this is kept for the next
    // wait, one before it has its flag seen now.
    rearm_wake_.Reset();
    if (rearm_stop_.load()) break;
    if (rearm_requested_.exchange(false)) {
      int result = PerCrashInit();
      if (result != 0) {
        CrashLogWrite(kCrashLogError, "PerCrashInit failed, %d", result);
      }
    }
    senders_running = ReapSenders();
  }
  rearm_tid_.store(0);
}

void CCrashHandler::StartRearmThread() {
  std::lock_guard<std::mutex> hold(rearm_start_lock_);
  if (rearm_stop_.load() || rearm_thread_.joinable()) return;
  rearm_thread_ = std::thread([this] { RearmLoop(); });
}

void CCrashHandler::StopRearmThread() {
  {
    // No start after this one: the thread is there to be joined, or never.
    std::lock_guard<std::mutex> hold(rearm_start_lock_);
    rearm_stop_.store(true);
  }
  rearm_wake_.Set();
  if (rearm_thread_.joinable()) rearm_thread_.join();
  ReapSenders();
}

}  // namespace velk::crash
