// What a crash handler's install makes that needs none of its settings: the
// per-process mutex and record, the first report's GUID with
// its hand-over event and description area (with the views its packing
// maps first), the record of those named objects, the folder of the QoS
// records kept offline, and the handler object itself. A start-up makes
// them on a thread of its own while it starts its logger, connects and waits
// for the platform's answer, and the install takes them over instead of making
// them on the game's thread; an install with nothing made ahead makes them
// itself, as before. Once they are made the thread stays, waiting to be given
// the install's configuration thread's work, so the install starts no thread on
// the game's thread.
#ifndef VELK_SDK_COMMON_CRASH_CRASH_INSTALL_AHEAD_H_
#define VELK_SDK_COMMON_CRASH_CRASH_INSTALL_AHEAD_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/named_semaphore.h"
#include "platform/sync_event.h"
#include "platform/thread.h"
#include "sdk/common/crash/crash_object_record.h"
#include "sdk/common/crash/crash_shared_memory.h"
#include "sdk/common/crash/named_mutex.h"
#include "sdk/common/crash/shared_mem_obj.h"

namespace velk::crash {

class CCrashHandler;

// The per-process objects of the install: the mutex that elects the copy
// re-reporting the QoS cache, and the record the library copies share.
struct CrashProcessObjects {
  std::string share_name;
  std::string mutex_name;
  std::unique_ptr<CommonAppUtils::NamedMutex> mutex;
  std::string mutex_file;
  // Another library copy of the process made the record first.
  bool share_existed = false;
  // Made by this copy; null when `share_existed`.
  std::unique_ptr<CommonAppUtils::Shared_mem_obj> share;
  std::string share_file;
  std::string share_lock_file;
};

// Makes them for the process `pid`: the mutex, then the record unless a
// mapping of its name exists already.
void MakeProcessObjects(unsigned long pid, CrashProcessObjects* out);

// The hand-over event of the report named by `guid_narrow`, created not
// signalled; false (with the system error) when it could not be made, which
// leaves `*event` without a semaphore.
bool MakeHandOverEvent(const std::string& guid_narrow,
                       std::unique_ptr<platform::NamedSemaphore>* event,
                       std::string* name, int* error);

// What is made ahead first: all that the install's first steps take.
struct CrashAheadProcess {
  // Objects of ended processes removed before anything was made.
  int stale_removed = 0;
  // Where the record of the objects goes; CrashAheadReport holds it.
  std::string record_path;
  CrashProcessObjects process;
};

// What is made next: the first report's GUID, hand-over event and area (of
// `area_size`). Whatever is still held when it goes is removed, so a
// start-up that never installs leaves no named object behind. The record
// naming every object made ahead follows it (TakeRecord).
struct CrashAheadReport {
  CrashAheadReport() = default;
  ~CrashAheadReport();
  CrashAheadReport(const CrashAheadReport&) = delete;
  CrashAheadReport& operator=(const CrashAheadReport&) = delete;

  std::u16string guid;
  std::string guid_narrow;
  std::unique_ptr<platform::NamedSemaphore> hand_over;
  std::string hand_over_name;
  std::string hand_over_file;
  bool hand_over_made = false;
  int hand_over_error = 0;
  std::unique_ptr<CCrashSharedMemory> area;
  uint64_t area_size = 0;
  std::string area_file;
};

// One set made ahead at a time; thread-safe.
class CrashInstallAhead {
 public:
  CrashInstallAhead();
  ~CrashInstallAhead();

  // Starts making the parts on a thread of its own, unless a set is being
  // made or waits to be taken. A thread of an earlier set still waiting for
  // work is let go first. Once the process's parts are made, the thread
  // asks for the machine id too (MachineIdAhead), then makes the report's.
  void Start();
  // Wait for their part of the thread's work and hand it over; null when
  // none was started, or when it was taken or discarded.
  std::unique_ptr<CrashAheadProcess> TakeProcess();
  std::unique_ptr<CrashAheadReport> TakeReport();
  // The record of the objects made ahead, written once the report's parts
  // are handed over: waited for; null as TakeReport gives null. Whoever
  // takes it removes it when the objects go.
  std::unique_ptr<CrashObjectRecord> TakeRecord();
  // What an install asks instead of TakeProcess: the same, except that a
  // thread that has not begun yet is not waited for. It is told to make
  // none of the parts (it still takes the one job RunOnThread gives it), and
  // null comes back, as when none was started, for the caller to make them
  // itself; TakeReport then gives null at once. A thread under way is waited
  // for as by TakeProcess.
  std::unique_ptr<CrashAheadProcess> TakeProcessUnlessUnbegun();
  // The handler object an install makes first, which the thread makes once
  // the parts are made: null, without waiting, when it has not made it (the
  // thread then makes none).
  std::unique_ptr<CCrashHandler> TakeHandlerIfMade();
  // For tests: each thread Start makes from now on waits for `gate` before
  // it begins (null: none waits).
  void HoldThreadStartsForTesting(platform::SyncEvent* gate);
  // Has the thread that makes the parts run `body` once they are made, and
  // hands that thread to `*thread`, which must hold none: its Join then
  // waits for `body`. False, with nothing changed, when no such thread
  // waits (none was started, it was given work already, or it was let go).
  bool RunOnThread(const std::function<void()>& body, platform::Thread* thread);
  // Waits for the thread and removes what it made and was not taken; a
  // thread given no work ends.
  void Discard();

 private:
  // What the thread waits for once the parts are made.
  struct Next {
    std::function<void()> body;
    bool let_go = false;
    // Under `lock_`: the thread has begun making the parts; or it was told
    // to make none before it began.
    bool begun = false;
    bool make_none = false;
    // Under `lock_`: an install came for the handler before it was made.
    bool handler_unwanted = false;
    // The set it makes, of those Start began.
    uint64_t set = 0;
  };
  void Run(const std::shared_ptr<Next>& next);
  void WaitForWork(const std::shared_ptr<Next>& next);
  // Under `lock_` (released meanwhile): ends a thread given no work.
  void LetGo(std::unique_lock<std::mutex>* hold);

  std::mutex lock_;
  std::condition_variable changed_;
  platform::Thread thread_;
  // The work of `thread_`; null once it was handed over or let go.
  std::shared_ptr<Next> next_;
  bool running_ = false;
  std::unique_ptr<CCrashHandler> handler_;
  uint64_t sets_ = 0;
  std::unique_ptr<CrashAheadProcess> process_;
  std::unique_ptr<CrashAheadReport> report_;
  std::unique_ptr<CrashObjectRecord> record_;
  // The thread writes the record: `record_` follows.
  bool record_writing_ = false;
  platform::SyncEvent* start_gate_ = nullptr;
};

// The process's one instance (never destroyed: its thread may still run when
// the exit handlers do).
CrashInstallAhead& InstallAhead();

}  // namespace velk::crash

#endif  // VELK_SDK_COMMON_CRASH_CRASH_INSTALL_AHEAD_H_
