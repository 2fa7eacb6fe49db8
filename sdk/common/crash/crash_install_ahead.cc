#include "sdk/common/crash/crash_install_ahead.h"

#include <utility>

#include "platform/crash_signals.h"
#include "platform/debug_output.h"
#include "platform/process.h"
#include "sdk/common/crash/crash_desc_layout.h"
#include "sdk/common/crash/crash_handler.h"
#include "sdk/common/crash/crash_handler_ports.h"
#include "sdk/common/crash/crash_handler_threads.h"
#include "sdk/common/crash/crash_utils.h"
#include "sdk/common/string_util.h"

namespace velk::crash {
namespace {

constexpr char kShareNameFormat[] =
    "VelkCrashReport{23216CE1-F671-4F2D-81E1-7D41BB3485E3}_%lu";
constexpr char kMutexNameFormat[] =
    "VelkCrashReport{84A0FD8C-2487-4D88-91A9-4E4140C666AD}_%lu_lock";
constexpr char kHandOverPrefix[] = "Local\\CrashRptEvent_";
// What the install's packing of the description writes at the area's start:
// the header and its texts, the configuration text's 20 KiB among them.
constexpr uint32_t kAreaBytesWrittenAtInstall = 24 * 1024;

}  // namespace

void MakeProcessObjects(unsigned long pid, CrashProcessObjects* out) {
  FormatString(&out->share_name, kShareNameFormat, pid);
  FormatString(&out->mutex_name, kMutexNameFormat, pid);
  out->mutex = std::make_unique<CommonAppUtils::NamedMutex>(out->mutex_name);
  out->mutex_file = platform::NamedMutexFile(out->mutex_name);
  out->share_existed = CommonAppUtils::Shared_mem_obj::Exists(out->share_name);
  if (out->share_existed) return;
  out->share = std::make_unique<CommonAppUtils::Shared_mem_obj>(
      out->share_name, kCrashProcessShareSize, out->share_name + "_lock");
  out->share_file = platform::SharedMemoryObjectFile(out->share_name);
  out->share_lock_file = platform::NamedMutexFile(out->share_name + "_lock");
}

bool MakeHandOverEvent(const std::string& guid_narrow,
                       std::unique_ptr<platform::NamedSemaphore>* event,
                       std::string* name, int* error) {
  *name = kHandOverPrefix + guid_narrow;
  *event = std::make_unique<platform::NamedSemaphore>();
  return (*event)->Create(*name, 0, error);
}

CrashAheadReport::~CrashAheadReport() {
  // The order the handler removes them in when it goes.
  if (area) area->Close();
  if (hand_over) {
    hand_over->Close();
    platform::NamedSemaphore::Unlink(hand_over_name);
  }
}

CrashInstallAhead::CrashInstallAhead() = default;
CrashInstallAhead::~CrashInstallAhead() = default;

void CrashInstallAhead::Run(const std::shared_ptr<Next>& next) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (next->make_none) return;
    next->begun = true;
  }
  auto process = std::make_unique<CrashAheadProcess>();
  // The install's first save makes the folder otherwise.
  if (CrashQosPort* port = GetCrashQosPort()) port->PrepareOfflineSaves();
  const std::string record_folder = CrashObjectRecordFolder();
  process->stale_removed = RemoveObjectsOfEndedProcesses(record_folder);
  std::string record_tag;
  CreateGuidText(nullptr, &record_tag);
  auto report = std::make_unique<CrashAheadReport>();
  auto record = std::make_unique<CrashObjectRecord>(record_folder, record_tag);
  process->record_path = record->path();
  MakeProcessObjects(platform::CurrentProcessId(), &process->process);
  const CrashProcessObjects& objects = process->process;
  std::vector<std::string> recorded = {
      "", "", objects.share_file, objects.share_lock_file, objects.mutex_file};
  {
    std::lock_guard<std::mutex> hold(lock_);
    process_ = std::move(process);
  }
  changed_.notify_all();
  // The install asks for the machine id (the adapter list) right after it
  // takes these, and for the first report's parts only some steps later:
  // asked after those, the id was still being asked when the install came
  // for it, which then asked the adapters again on the game's thread.
  MachineIdAhead().Prefetch();
  // The install reads these once per process, both before it takes the
  // report's parts: whether the debugger output is on (the process's status
  // file), which its first error line asks, and the built-in language text's
  // version. Asked here, the game's thread, whose every step between its
  // connect and the platform's answer comes before the game's first event,
  // asks for neither.
  platform::DebugOutputOn();
  GetBuiltinLangVersion();

  if (CreateGuidText(&report->guid, &report->guid_narrow) == 0) {
    report->hand_over_made =
        MakeHandOverEvent(report->guid_narrow, &report->hand_over,
                          &report->hand_over_name, &report->hand_over_error);
    report->hand_over_file =
        platform::NamedSemaphoreFile(report->hand_over_name);
    // The size of every description whose data items stay below 5 MiB; an
    // install that needs more makes its own.
    report->area = std::make_unique<CCrashSharedMemory>();
    report->area_size = desc::CrashSharedMemorySize(0);
    if (report->area->Create(CrashDescriptionName(report->guid, false),
                             report->area_size) == 0) {
      report->area_file = platform::SharedMemoryObjectFile(report->guid_narrow);
      // The two views the description's packing maps first, with the pages
      // its header and texts are written to.
      report->area->MapRangeAhead(0, desc::kHeaderSize, desc::kHeaderSize);
      report->area->MapRangeAhead(0, static_cast<uint32_t>(report->area_size),
                                  kAreaBytesWrittenAtInstall);
    } else {
      report->area.reset();
    }
    recorded[0] = report->area_file;
    recorded[1] = report->hand_over_file;
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    report_ = std::move(report);
    running_ = false;
    record_writing_ = true;
  }
  changed_.notify_all();
  // In the order the install writes it, which then finds nothing to change;
  // written once the report's parts are handed over, which the install takes
  // some steps before the record.
  record->Write(recorded);
  std::unique_ptr<CrashObjectRecord> leftover;
  {
    std::lock_guard<std::mutex> hold(lock_);
    record_writing_ = false;
    // Unless a later set began meanwhile: then it is this set's leftover.
    if (next->set == sets_) {
      record_ = std::move(record);
    } else {
      leftover = std::move(record);
    }
  }
  changed_.notify_all();
  if (leftover != nullptr) leftover->Remove();
  // And the watch-thread setting, which its last step reads.
  IsWatchThreadEnabled();
  // The handler object an install makes first, when the install comes after
  // all this (its members' allocations then grow this thread's heap, not the
  // game thread's); an install that came earlier made its own.
  bool wanted = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    wanted = !next->handler_unwanted;
  }
  if (wanted) {
    auto handler = std::make_unique<CCrashHandler>();
    std::lock_guard<std::mutex> hold(lock_);
    if (!next->handler_unwanted && next->set == sets_) {
      handler_ = std::move(handler);
    }
  }
}

void CrashInstallAhead::WaitForWork(const std::shared_ptr<Next>& next) {
  std::function<void()> body;
  {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&next] { return next->body || next->let_go; });
    body = std::move(next->body);
  }
  if (body) body();
}

void CrashInstallAhead::Start() {
  // A handler and a record of the set before, which no install took, go
  // after the lock.
  std::unique_ptr<CCrashHandler> unused;
  std::unique_ptr<CrashObjectRecord> unused_record;
  std::unique_lock<std::mutex> hold(lock_);
  if (running_ || process_ != nullptr || report_ != nullptr) return;
  LetGo(&hold);
  unused = std::move(handler_);
  unused_record = std::move(record_);
  auto next = std::make_shared<Next>();
  next->set = ++sets_;
  running_ = thread_.Start([this, next, gate = start_gate_] {
    if (gate != nullptr) gate->Wait();
    Run(next);
    WaitForWork(next);
  });
  // Without a thread the install makes the parts itself.
  if (running_) next_ = std::move(next);
  hold.unlock();
  if (unused_record != nullptr) unused_record->Remove();
}

void CrashInstallAhead::LetGo(std::unique_lock<std::mutex>* hold) {
  if (next_ == nullptr) return;
  next_->let_go = true;
  next_.reset();
  changed_.notify_all();
  platform::Thread ending = std::move(thread_);
  hold->unlock();
  ending.Join();
  hold->lock();
}

bool CrashInstallAhead::RunOnThread(const std::function<void()>& body,
                                    platform::Thread* thread) {
  std::lock_guard<std::mutex> hold(lock_);
  if (next_ == nullptr || !body || thread->started()) return false;
  next_->body = body;
  next_.reset();
  *thread = std::move(thread_);
  changed_.notify_all();
  return true;
}

std::unique_ptr<CrashAheadProcess> CrashInstallAhead::TakeProcess() {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [this] { return !running_ || process_ != nullptr; });
  return std::move(process_);
}

std::unique_ptr<CrashAheadProcess>
CrashInstallAhead::TakeProcessUnlessUnbegun() {
  std::unique_lock<std::mutex> hold(lock_);
  // Under load a thread's first turn may come a millisecond or more after
  // its start; the parts cost the install less than that wait.
  if (running_ && next_ != nullptr && !next_->begun) {
    next_->make_none = true;
    running_ = false;
    changed_.notify_all();
    return nullptr;
  }
  changed_.wait(hold, [this] { return !running_ || process_ != nullptr; });
  return std::move(process_);
}

std::unique_ptr<CrashObjectRecord> CrashInstallAhead::TakeRecord() {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [this] { return !running_ && !record_writing_; });
  return std::move(record_);
}

std::unique_ptr<CCrashHandler> CrashInstallAhead::TakeHandlerIfMade() {
  std::lock_guard<std::mutex> hold(lock_);
  if (handler_ == nullptr && next_ != nullptr) next_->handler_unwanted = true;
  return std::move(handler_);
}

void CrashInstallAhead::HoldThreadStartsForTesting(platform::SyncEvent* gate) {
  std::lock_guard<std::mutex> hold(lock_);
  start_gate_ = gate;
}

std::unique_ptr<CrashAheadReport> CrashInstallAhead::TakeReport() {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [this] { return !running_; });
  return std::move(report_);
}

void CrashInstallAhead::Discard() {
  std::unique_ptr<CrashAheadReport> report = TakeReport();
  std::unique_ptr<CrashAheadProcess> process = TakeProcess();
  std::unique_ptr<CrashObjectRecord> record = TakeRecord();
  if (record != nullptr) record->Remove();
  std::unique_ptr<CCrashHandler> handler;
  std::unique_lock<std::mutex> hold(lock_);
  // A handler being made now goes with its thread.
  if (next_ != nullptr) next_->handler_unwanted = true;
  handler = std::move(handler_);
  hold.unlock();
  report.reset();
  process.reset();
  handler.reset();
  hold.lock();
  LetGo(&hold);
}

CrashInstallAhead& InstallAhead() {
  static CrashInstallAhead* const ahead = new CrashInstallAhead();
  return *ahead;
}

}  // namespace velk::crash
