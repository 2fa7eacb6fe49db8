#include "sdk/common/async_task_mgr.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/cpu_relax.h"
#include "platform/futex.h"
#include "platform/sync_event.h"
#include "platform/thread.h"
#include "sdk/common/cache_prefetch.h"
#include "sdk/common/frame_work.h"
#include "sdk/common/log_hook.h"
#include "sdk/common/scoped_lock.h"
#include "sdk/common/shutdown_deadline.h"

namespace velk {
namespace {

// The least Finalize waits, also once the shut-down's deadline has passed:
// enough for calls that watch the cancel flag to end and be joined.
constexpr uint32_t kWorkerStopFloorMs = 500;
// How long Finalize waits for another thread's hold of the start lock: a hold
// lasts one thread's creation.
constexpr uint32_t kStartLockWaitMs = 100;

std::atomic<void (*)()> g_worker_start_hook{nullptr};

// Tries `hold` until it is taken or `ms` have passed. Tries in steps rather
// than a timed lock: the thread checker cannot see a lock taken by the
// timed lock's clock call, and would call its release an unlock of an
// unlocked mutex. Runs only at exit, where a millisecond's step is nothing.
bool TryLockFor(std::unique_lock<std::mutex>* hold, uint32_t ms) {
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!hold->try_lock()) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A plain task waiting for a worker, and what a worker runs of it.
struct PlainTask {
  Async_task_mgr::TaskFunction function;
  Async_task_mgr::Owner owner;
  uint32_t task_id = 0;
};

// The plain tasks waiting, oldest first, in a ring of slots that grows by
// doubling. A post writes one slot, a line of its own next to the last
// post's, and the worker that takes it moves it out: no record is fetched
// from a worker's core, and nothing is allocated or freed per task. The
// ring keeps its slots for the next burst up to kKeptSlots; a larger one,
// grown by a backlog, is given back once it has drained. Not locked: the
// pool holds its task lock around every call.
class PlainRing {
 public:
  static constexpr uint32_t kFirstSlots = 64;
  static constexpr uint32_t kKeptSlots = 1024;

  bool empty() const { return count_ == 0; }

  // Moves the function and the owner straight into their slot: a post
  // moves each once on its way in, not through a task of its own first.
  void Push(Async_task_mgr::TaskFunction&& function,
            Async_task_mgr::Owner&& owner, uint32_t task_id) {
    if (count_ == capacity_) Grow();
    PlainTask& task = slots_[(head_ + count_) & (capacity_ - 1)].task;
    task.function = std::move(function);
    task.owner = std::move(owner);
    task.task_id = task_id;
    ++count_;
    // The next post's slot, most likely last written by a worker, is
    // fetched while the caller goes on.
    Prefetch(&slots_[(head_ + count_) & (capacity_ - 1)], LineUse::kWrite);
  }

  // Not on an empty ring.
  void Pop(PlainTask* task) {
    *task = std::move(slots_[head_].task);
    head_ = (head_ + 1) & (capacity_ - 1);
    if (--count_ == 0) {
      head_ = 0;
      if (capacity_ > kKeptSlots) {
        slots_.reset();
        capacity_ = 0;
      }
    }
  }

 private:
  struct alignas(64) Slot {
    PlainTask task;
  };

  void Grow() {
    const uint32_t capacity = capacity_ == 0 ? kFirstSlots : capacity_ * 2;
    auto slots = std::make_unique<Slot[]>(capacity);
    for (uint32_t i = 0; i < count_; ++i) {
      slots[i].task = std::move(slots_[(head_ + i) & (capacity_ - 1)].task);
    }
    slots_ = std::move(slots);
    capacity_ = capacity;
    head_ = 0;
  }

  std::unique_ptr<Slot[]> slots_;
  // A power of two, or 0 before the first post.
  uint32_t capacity_ = 0;
  uint32_t head_ = 0;
  uint32_t count_ = 0;
};

}  // namespace

struct Async_task_mgr::queued_info {
  uint32_t queue_id = 0;
  // Tasks of the queue not yet started, oldest first. Only the oldest may be
  // offered to the workers, and only while no task of the queue runs, so the
  // queue neither overlaps nor reorders.
  std::deque<std::shared_ptr<task_info_t>> waiting;
  bool running = false;
  // The oldest waiting task sits in the serial list.
  bool offered = false;
};

// A serial task's record: it waits in its queue until the queue may run it.
struct Async_task_mgr::task_info_t {
  uint32_t task_id = 0;
  Owner owner;
  TaskFunction function;
  std::shared_ptr<queued_info> queue;
  // What the post did, for the trace lines the worker writes when it takes
  // the task: the poster (the game's thread, mostly) writes none.
  uint32_t asked_queue_id = 0;
  bool made_queue = false;
  bool waited_behind_queue = false;
};

class Async_task_mgr::Pimpl : public std::enable_shared_from_this<Pimpl> {
 public:
  Pimpl(uint32_t worker_idle_ms, uint32_t help_delay_ms)
      : worker_idle_ms_(worker_idle_ms), help_delay_ms_(help_delay_ms) {
    InitCriticalSection(&main_thread_lock_);
    InitCriticalSection(&task_lock_);
  }

  ~Pimpl() {
    {
      // Tasks never run hold their queue and the queue holds them.
      ScopedLock guard(&task_lock_);
      for (auto& [id, queue] : queue_table_) queue->waiting.clear();
    }
    DeleteCriticalSectionWrap(&task_lock_);
    DeleteCriticalSectionWrap(&main_thread_lock_);
  }

  // A hold of the start lock that names its thread.
  class StartHold {
   public:
    explicit StartHold(Pimpl* pool) : pool_(pool) {
      pool_->start_lock_.lock();
      pool_->start_lock_holder_.store(std::this_thread::get_id());
    }
    ~StartHold() {
      pool_->start_lock_holder_.store(std::thread::id());
      pool_->start_lock_.unlock();
    }
    StartHold(const StartHold&) = delete;
    StartHold& operator=(const StartHold&) = delete;

   private:
    Pimpl* const pool_;
  };

  // Starts one more worker unless all are running, one is starting already
  // (it takes the task that asked for it) or the pool stopped. A game that
  // posts nothing runs no worker, and one that posts a task at a time runs
  // two: the one on the task and the one started ahead for the next post.
  // Only a post that finds no worker at all starts one on its own thread;
  // the others are started by workers (see ThreadPoolFunc), so a game's post
  // never waits in a thread's creation, which holds the dynamic loader's lock
  // while a worker loads a library (libcurl, on the first network call).
  void StartWorker() {
    StartHold guard(this);
    if (stop_.load() || started_ == kWorkerCount) return;
    {
      ScopedLock tasks(&task_lock_);
      if (starting_ > 0) return;
      ++starting_;
    }
    LaunchWorker();
  }

  // The caller makes one thread; that worker makes the others before it
  // first looks at the lists, so the caller pays one thread's creation, not
  // `count`, and waits for none of them to run.
  void StartWorkersAhead(uint32_t count) {
    StartHold guard(this);
    count = std::min(count, kWorkerCount);
    if (stop_.load() || started_ >= count) return;
    ahead_count_ = std::max(ahead_count_, count);
    {
      ScopedLock tasks(&task_lock_);
      ++starting_;
    }
    LaunchWorker(started_ + 1 < count);
  }

  void WakeWorkersForNextPosts(uint32_t posts) {
    if (stop_.load()) return;
    ScopedLock tasks(&task_lock_);
    posts_waking_at_once_ = static_cast<uint8_t>(std::min(posts, kWorkerCount));
  }

  // On the first worker StartWorkersAhead made: the others it asked for,
  // each in a hold of the start lock of its own.
  void StartRestAhead() {
    for (;;) {
      StartHold guard(this);
      if (stop_.load() || started_ >= ahead_count_) return;
      {
        ScopedLock tasks(&task_lock_);
        ++starting_;
      }
      if (!LaunchWorker(false)) return;
    }
  }

  // Under the start lock, with the new worker counted as starting: false
  // when no thread could be made (it then no longer counts). With
  // `starts_rest` the worker starts the rest of StartWorkersAhead's count.
  bool LaunchWorker(bool starts_rest = false) {
    const uint32_t slot = FreeSlot();
    platform::Thread& worker = workers_[slot];
    // A worker that left this slot when it was idle has unlocked everything
    // and is returning; FreeSlot found none that had ended already.
    if (worker.started()) worker.Join();
    // Each worker holds the pool: one detached at Finalize may still be
    // finishing its task after the public object is gone. The worker names
    // its own thread id: asking the new thread's id here would wait until it
    // has run, and a game's first posts (its start-up) would pay a thread's
    // first turn on a core for each worker.
    std::shared_ptr<Pimpl> self = shared_from_this();
    void* const handle = &worker;
    if (!worker.Start([self, slot, handle, starts_rest] {
          VELK_COMMON_LOG(kLogTrace,
                          "[Async_task_mgr][AddThread]thread handle %p, tid:%u",
                          handle, platform::CurrentThreadId());
          if (starts_rest) self->StartRestAhead();
          self->ThreadPoolFunc(slot);
        })) {
      VELK_COMMON_LOG(kLogError, "[Async_task_mgr][AddThread]no thread");
      ScopedLock tasks(&task_lock_);
      --starting_;
      return false;
    }
    if (auto* hook = g_worker_start_hook.load(std::memory_order_relaxed)) {
      hook();
    }
    live_[slot] = true;
    ++started_;
    return true;
  }

  // Under the task lock, by a worker that has just taken a task: true when
  // no other worker sleeps or starts, so one is started ahead of the next
  // post.
  bool WantsWorkerAhead() const {
    return sleeping_ == 0 && starting_ == 0 && running_ < kWorkerCount;
  }

  // Under the start lock, with a slot free: one never used or whose worker
  // has ended, else the first free one (its worker is on its way out).
  uint32_t FreeSlot() {
    uint32_t first_free = kWorkerCount;
    for (uint32_t slot = 0; slot < kWorkerCount; ++slot) {
      if (live_[slot]) continue;
      if (!workers_[slot].started() || workers_[slot].Join(0)) return slot;
      if (first_free == kWorkerCount) first_free = slot;
    }
    return first_free;
  }

  uint32_t NextTaskId() {
    ScopedLock guard(&task_lock_);
    return TakeTaskId();
  }

  // Under the task lock: counted on the post's line, so a post makes its id
  // without a locked instruction of its own.
  uint32_t TakeTaskId() {
    uint32_t id = ++task_id_counter_;
    if (id == 0) id = ++task_id_counter_;
    return id;
  }

  // A task with a queue id pointer is serial.
  // Writes no log line: a game posts many tasks a frame, and the worker that
  // takes each writes its lines instead.
  uint32_t PostTask(TaskFunction&& function, uint32_t* queue_id,
                    Owner&& owner) {
    // Read before the lock: the processor's number is in the thread's own
    // block, a load.
    const int cpu = sched_getcpu();
    if (queue_id == nullptr) {
      Wake wake;
      uint32_t task_id = 0;
      {
        ScopedLock guard(&task_lock_);
        post_cpu_ = cpu;
        task_id = TakeTaskId();
        const bool backlog = !NoTaskListed();
        plain_.Push(std::move(function), std::move(owner), task_id);
        wake = WakeForPost(backlog);
      }
      DoWake(wake);
      return task_id;
    }
    uint32_t result = 0;
    Wake wake;
    {
      ScopedLock guard(&task_lock_);
      post_cpu_ = cpu;
      const uint32_t task_id = TakeTaskId();
      std::shared_ptr<task_info_t> task;
      if (spare_tasks_.empty()) {
        task = std::make_shared<task_info_t>();
      } else {
        task = std::move(spare_tasks_.back());
        spare_tasks_.pop_back();
      }
      task->task_id = task_id;
      task->owner = std::move(owner);
      task->function = std::move(function);
      result = JoinQueue(task, *queue_id);
      task->waited_behind_queue = task->queue->running;
      const bool backlog = !NoTaskListed();
      OfferQueueHead(*task->queue);
      wake = WakeForPost(backlog);
    }
    DoWake(wake);
    return result;
  }

  bool PostToMainThread(TaskFunction callback, Owner owner) {
    ScopedLock guard(&main_thread_lock_);
    bool appended = false;
    if (callback) {
      main_thread_callbacks_.push_back(std::move(callback));
      appended = true;
    }
    if (owner) {
      main_thread_owners_.push_back(std::move(owner));
      appended = true;
    }
    if (appended) frame_work::Mark(frame_work::kMainThreadCallbacks);
    return appended;
  }

  void RunMainThreadCallbacks() {
    // Looked at before the local queues exist: an empty deque still
    // allocates, and most frames have nothing to run.
    {
      ScopedLock guard(&main_thread_lock_);
      if (main_thread_callbacks_.empty() && main_thread_owners_.empty()) return;
    }
    std::deque<TaskFunction> callbacks;
    std::deque<Owner> owners;
    {
      ScopedLock guard(&main_thread_lock_);
      callbacks.swap(main_thread_callbacks_);
      owners.swap(main_thread_owners_);
    }
    for (TaskFunction& callback : callbacks) {
      if (callback) callback();
    }
    // Dropping the owners here is what destroys an implementation, released
    // meanwhile by its public object, on the game's thread.
    owners.clear();
  }

  const std::atomic<bool>* stop_flag() const { return &stop_; }
  const std::atomic<bool>* cancel_flag() const { return &cancel_; }

  void Finalize() {
    std::unique_lock<std::mutex> hold(start_lock_, std::defer_lock);
    // The exit's stop may come on a thread that holds the start lock itself:
    // a game thread whose post was starting a worker when a signal handler
    // called exit(). That hold never ends, and another ends within a
    // thread's creation.
    if (start_lock_holder_.load() == std::this_thread::get_id() ||
        !TryLockFor(&hold, kStartLockWaitMs)) {
      if (stop_.exchange(true)) return;
      // The slots cannot be read: every worker that may run is woken to see
      // the stop, and each ends after its task, unjoined. The pool is never
      // freed under them. With no wait to end within, calls that watch the
      // cancel flag end at once.
      cancel_.store(true);
      VELK_COMMON_LOG(kLogError,
                      "[Async_task_mgr][Finalize]workers' start lock held, "
                      "workers not waited for");
      WakeEveryWorker();
      return;
    }
    // Under the start lock, so that no worker starts after this.
    if (stop_.exchange(true)) return;
    hold.unlock();
    VELK_COMMON_LOG(kLogTrace, "[Async_task_mgr][Finalize]");
    WakeEveryWorker();
    // One limit for all workers: workers stuck in calls to a backend that
    // does not answer would otherwise cost the limit each, one after another.
    // Against a stalled backend the End heartbeat's wait uses the deadline
    // up; with no wait left the workers were detached inside their calls,
    // and ran on while the exit tore the TLS library down under them. Those
    // calls end within a poll of the cancel flag: the floor joins them.
    const uint32_t limit = std::max(ShutdownDeadline::Limit(kWorkerStopWaitMs),
                                    kWorkerStopFloorMs);
    const auto give_up =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);
    const auto cancel_at = give_up - std::chrono::milliseconds(
                                         std::min(limit, kWorkerCancelLeadMs));
    auto left_until = [](std::chrono::steady_clock::time_point at) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          at - std::chrono::steady_clock::now());
      return static_cast<uint32_t>(std::max<int64_t>(left.count(), 0));
    };
    // Busy workers get the wait but its last part; then calls that watch the
    // cancel flag end, and the rest of the wait joins them.
    // A stop from inside a task (an exit there) waits for every worker but
    // its own, which goes on with its task once the stop returns.
    for (platform::Thread& worker : workers_) {
      if (worker.started() && !worker.IsCurrent()) {
        worker.Join(left_until(cancel_at));
      }
    }
    cancel_.store(true);
    // Slots of workers that left when idle are joined too; they have ended.
    for (platform::Thread& worker : workers_) {
      if (!worker.started() || worker.IsCurrent()) continue;
      if (worker.Join(left_until(give_up))) continue;
      // A thread cannot be killed safely: it may hold a lock or be inside
      // the heap. It keeps the pool alive until its task returns.
      VELK_COMMON_LOG(kLogError,
                      "[Async_task_mgr][Finalize]worker tid:%u did not stop in "
                      "%u ms, detached",
                      worker.id(), kWorkerStopWaitMs);
      worker.Detach();
    }
  }

 private:
  // Under the task lock.
  uint32_t JoinQueue(const std::shared_ptr<task_info_t>& task,
                     uint32_t queue_id) {
    task->asked_queue_id = queue_id;
    auto it = queue_table_.find(queue_id);
    if (it == queue_table_.end()) {
      task->made_queue = true;
      auto queue = std::make_shared<queued_info>();
      queue->queue_id = task->task_id;
      it = queue_table_.emplace(queue->queue_id, std::move(queue)).first;
    }
    task->queue = it->second;
    task->queue->waiting.push_back(task);
    return it->first;
  }

  // Under the task lock: hands the queue's oldest task to the workers when
  // the queue may run one.
  void OfferQueueHead(queued_info& queue) {
    if (queue.running || queue.offered || queue.waiting.empty()) return;
    queue.offered = true;
    serial_list_.push_back(queue.waiting.front());
    ++serial_listed_;
  }

  // What a worker holds between taking a task and handing it back: a plain
  // task moved out of its slot, or a serial task's record.
  struct Taken {
    PlainTask plain;
    std::shared_ptr<task_info_t> serial;
    bool held = false;

    TaskFunction& function() {
      return serial ? serial->function : plain.function;
    }
  };

  // Under the task lock: true when no task waits in either list. The count
  // of offered serial tasks sits on the lock's line, so a plain post never
  // reads the serial list.
  bool NoTaskListed() const { return serial_listed_ == 0 && plain_.empty(); }

  // Under the task lock. Serial tasks go first.
  bool TakeTask(Taken* task) {
    if (serial_listed_ != 0) {
      --serial_listed_;
      task->serial = std::move(serial_list_.front());
      serial_list_.pop_front();
      ProcessQueueTask(*task->serial->queue);
    } else if (!plain_.empty()) {
      plain_.Pop(&task->plain);
    } else {
      return false;
    }
    task->held = true;
    ++running_;
    return true;
  }

  // Under the task lock: the offered head starts.
  void ProcessQueueTask(queued_info& queue) {
    queue.offered = false;
    queue.running = true;
    queue.waiting.pop_front();
  }

  // Under the task lock, for a task TakeTask handed out: a serial task's
  // record is left in `task->serial` for KeepSpare.
  void FinishTask(Taken* taken) {
    taken->held = false;
    --running_;
    Owner owner;
    if (!taken->serial) {
      owner = std::move(taken->plain.owner);
    } else {
      owner = std::move(taken->serial->owner);
      FinishSerial(*taken->serial->queue);
    }
    if (owner) {
      VELK_COMMON_LOG(kLogTrace,
                      "[Async_task_mgr][ThreadPoolFunc] delay remove caller");
      ScopedLock guard(&main_thread_lock_);
      main_thread_owners_.push_back(std::move(owner));
      // The game thread drains owners only in a pass the word marks. A task
      // held here past the pass that ran its completion (a loaded machine)
      // would otherwise leave its owner, and the implementation it holds, to
      // the exit, which frees it after singletons its destructor reaches.
      frame_work::Mark(frame_work::kMainThreadCallbacks);
    }
  }

  // Under the task lock, as a serial task of `queue` ends.
  void FinishSerial(queued_info& queue) {
    queue.running = false;
    if (!queue.waiting.empty()) {
      // The worker finishing here takes it next.
      OfferQueueHead(queue);
      return;
    }
    // The queue lives while a task of it runs, so a post during its last
    // task still waits behind it.
    VELK_COMMON_LOG(kLogTrace, "[Async_task_mgr] erase queued_task_info");
    auto it = queue_table_.find(queue.queue_id);
    if (it != queue_table_.end() && it->second.get() == &queue) {
      queue_table_.erase(it);
    }
  }

  // What a post or a worker does once it has let the task lock go: nothing,
  // wake the sleeper in `slot`, or start a worker. With `help` the sleeper
  // is woken beside workers busy on tasks and looks at the lists only after
  // the pool's help delay (WaitForWake).
  struct Wake {
    enum Kind { kNone, kSleeper, kNewWorker } kind = kNone;
    uint32_t slot = 0;
    bool help = false;
  };

  // Under the task lock: a finished serial task's record, its function
  // already cleared, is kept for a later post, so that a steady stream of
  // posts allocates no record (a record freed on a worker and made again on the
  // game's thread costs the heap's slow path on both).
  void KeepSpare(std::shared_ptr<task_info_t>* task) {
    if (spare_tasks_.size() >= kSpareTasks || task->use_count() != 1) return;
    task_info_t& record = **task;
    record.queue.reset();
    record.asked_queue_id = 0;
    record.made_queue = false;
    record.waited_behind_queue = false;
    spare_tasks_.push_back(std::move(*task));
  }

  // Under the task lock, with tasks just posted or one just taken: a worker
  // is woken only when none is awake and on its way to the lists (one woken
  // takes a task, and wakes the next while more wait), so a burst of posts
  // pays one wake-up on the poster's thread, not one each. The sleeper woken
  // is the one that went to sleep last: a game that posts a task or a few a
  // frame finds the same worker each time, its stack, heap and log lane
  // still in the caches (a sleeper taken in turn would bring each one's in
  // anew, and the answer's memory with them), and the workers it does not
  // need stay asleep until they leave. A worker still starting is not
  // counted as on its way while one sleeps: a new thread's first steps may
  // queue on the dynamic loader's lock for as long as a library loads, and
  // the sleeper is there now. With none asleep every worker is busy or on
  // its way, and one more starts while there are fewer than kWorkerCount and
  // none is starting.
  //
  // With `backlog` (tasks waited before these: the busy workers are behind)
  // the sleeper woken while workers are busy on tasks (for the tasks after a
  // worker's own, or for a post behind others) waits the help delay
  // (kHelpDelayMs) before it looks: the busy ones take what they finish
  // within it themselves. A game's burst of short tasks (a thousand answers
  // a frame) is then run by one worker or two instead of all of them, which
  // would fight over the task lock and the callback manager's, and fire the
  // answers from as many heaps and caches for the game thread to free and
  // fetch. A backlog that lasts gets one more worker each delay; a post
  // that finds the lists empty wakes one at once, whatever runs.
  Wake WakeForWaitingTasks(bool backlog) {
    if (waking_ > 0 || NoTaskListed()) return {};
    if (sleeping_ > 0) {
      ++waking_;
      return {Wake::kSleeper, PopSleeper(), backlog && running_ > 0};
    }
    // Each running task is a worker's: with as many running, all are
    // there, and the start lock is left alone.
    if (starting_ > 0 || running_ >= kWorkerCount) return {};
    return {Wake::kNewWorker};
  }

  // Under the task lock, for a post: one of the posts WakeWorkersForNextPosts
  // asked for wakes a sleeper for the tasks listed, as though none were on
  // its way and none busy; any other post as WakeForWaitingTasks does.
  Wake WakeForPost(bool backlog) {
    if (posts_waking_at_once_ > 0) {
      --posts_waking_at_once_;
      if (!NoTaskListed()) {
        // The worker standing by looks at its word: the wake-up is a store.
        if (standby_slot_ != kNoSlot) {
          const uint32_t slot = standby_slot_;
          if (TakeSleeperOut(slot)) {
            ++waking_;
            return {Wake::kSleeper, slot, false};
          }
        }
        // One called to stand by is on its way to the lists: it takes this
        // task there, when no other waits before it.
        if (standby_called_ != kNoSlot && !backlog) {
          standby_called_ = kNoSlot;
          return {};
        }
        if (sleeping_ > 0) {
          ++waking_;
          return {Wake::kSleeper, PopSleeper(), false};
        }
      }
    }
    return WakeForWaitingTasks(backlog);
  }

  // Under the task lock, by a worker that has just taken a task and woken
  // none: while posts of WakeWorkersForNextPosts's count are still to come
  // and no worker stands by for them, a sleeper is woken to stand by (to
  // look at its word for the next post, kStandbySpin at most), so that the
  // next post finds it awake and its poster, mostly the game's thread, pays
  // no wake-up: on a virtual machine each wake of a sleeper on an idle
  // processor costs its waker some 20 us, and the woken worker 40-50 us more
  // before it runs.
  Wake CallStandby() {
    if (posts_waking_at_once_ == 0 || standby_slot_ != kNoSlot ||
        standby_called_ != kNoSlot || sleeping_ == 0) {
      return {};
    }
    ++waking_;
    standby_called_ = static_cast<uint8_t>(PopSleeper());
    return {Wake::kSleeper, standby_called_, false};
  }

  // The sleepers' slots are a stack of 4-bit entries in `sleepers_`, the
  // last to sleep in the lowest bits, so that they stay on the post's line.
  static constexpr uint32_t kSlotBits = 4;
  static constexpr uint32_t kSlotMask = (1u << kSlotBits) - 1;
  static_assert(kWorkerCount * kSlotBits <= 32);

  // Under the task lock: the worker in `slot` goes to sleep, on top.
  void PushSleeper(uint32_t slot) {
    sleepers_ = (sleepers_ << kSlotBits) | slot;
    ++sleeping_;
  }

  // Under the task lock, with one asleep: the slot of the last to sleep.
  uint32_t PopSleeper() {
    const uint32_t slot = sleepers_ & kSlotMask;
    sleepers_ >>= kSlotBits;
    --sleeping_;
    if (slot == standby_slot_) standby_slot_ = kNoSlot;
    return slot;
  }

  // Under the task lock, by a worker whose wait ran out: true when it was
  // still asleep and no longer counts as such; false when it was woken
  // meanwhile and its wake-up is on its way.
  bool TakeSleeperOut(uint32_t slot) {
    for (uint32_t i = 0; i < sleeping_; ++i) {
      const uint32_t at = i * kSlotBits;
      if (((sleepers_ >> at) & kSlotMask) != slot) continue;
      // The others keep their order: the last to sleep stays on top.
      const uint32_t later = sleepers_ & ((1u << at) - 1);
      const uint32_t earlier =
          i + 1 < kWorkerCount ? sleepers_ >> (at + kSlotBits) : 0;
      sleepers_ = (earlier << at) | later;
      --sleeping_;
      if (slot == standby_slot_) standby_slot_ = kNoSlot;
      return true;
    }
    return false;
  }

  // A worker's wake-up word: 0 while it runs or looks at the word, kWoken
  // (kWokenToHelp: beside busy workers) once a wake-up is given and not yet
  // taken, kParked while it sleeps in the kernel (or is about to). Only the
  // worker writes 0 and kParked, and only a waker writes kWoken and
  // kWokenToHelp.
  static constexpr uint32_t kWoken = 1;
  static constexpr uint32_t kParked = 2;
  static constexpr uint32_t kWokenToHelp = 3;
  // How long a worker that ran out of tasks looks at its word before it
  // sleeps in the kernel.
  static constexpr auto kWakeSpin = std::chrono::microseconds(20);
  // How long a worker standing by for a start-up's next post (CallStandby)
  // looks at its word: the start-up's posts come a few hundred microseconds
  // apart.
  static constexpr auto kStandbySpin = std::chrono::milliseconds(1);

  // Any thread, outside the task lock: the worker in `slot` wakes (or, not
  // yet asleep, finds the word set and goes on). A worker still looking at
  // its word sees the store: the waker pays no system call, and no thread
  // is put back on a processor (the game's own, on a loaded machine, where
  // the worker would preempt the game).
  void WakeWorker(uint32_t slot, uint32_t wake = kWoken) {
    std::atomic<uint32_t>& word = wake_words_[slot].set;
    if (word.exchange(wake, std::memory_order_acq_rel) == kParked) {
      platform::FutexWake(&word, 1);
    }
  }

  // The stop: every worker, asleep or about to be, sees it.
  void WakeEveryWorker() {
    for (uint32_t slot = 0; slot < kWorkerCount; ++slot) WakeWorker(slot);
  }

  // On the worker, with its word: the wake-up given (kWoken or
  // kWokenToHelp), which is taken, or 0. Only a waker changes a word that
  // holds a wake-up.
  static uint32_t TakeWake(std::atomic<uint32_t>& word) {
    const uint32_t wake = word.load(std::memory_order_relaxed);
    if (wake != kWoken && wake != kWokenToHelp) return 0;
    word.store(0, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    return wake;
  }

  // On the worker: the wake-up when one comes within kWakeSpin, taken, or
  // 0. A game that posts a burst of short tasks outruns the workers now and
  // then; each that finds the lists empty is back within microseconds, and
  // the game's next post finds it here rather than asleep.
  static uint32_t SpinForWake(std::atomic<uint32_t>& word,
                              std::chrono::microseconds spin = kWakeSpin) {
    const auto until = std::chrono::steady_clock::now() + spin;
    for (;;) {
      for (int look = 0; look < 32; ++look) {
        if (const uint32_t wake = TakeWake(word)) return wake;
        platform::CpuRelax();
      }
      if (std::chrono::steady_clock::now() >= until) return 0;
    }
  }

  // On the worker in `slot`: true when woken within `timeout_ms`
  // (platform::kInfinite: no limit), the wake-up taken, and a wake-up to
  // help busy workers waited out. `poster_cpu` is the processor the last
  // post came from when this worker takes short turns, -1 otherwise.
  bool WaitForWake(uint32_t slot, uint32_t timeout_ms, int poster_cpu = -1,
                   bool standby = false) {
    std::atomic<uint32_t>& word = wake_words_[slot].set;
    uint32_t wake = TakeWake(word);
    if (wake == 0) wake = SpinForWake(word, standby ? kStandbySpin : kWakeSpin);
    if (wake == 0) wake = ParkUntilWoken(word, timeout_ms, poster_cpu);
    if (wake == kWokenToHelp) WaitOutHelpDelay(word);
    return wake != 0;
  }

  // WaitForWake's sleep in the kernel: the wake-up taken, or 0.
  static uint32_t ParkUntilWoken(std::atomic<uint32_t>& word,
                                 uint32_t timeout_ms, int poster_cpu) {
    // The kernel puts a woken thread on its waker's processor or on its own
    // last one, and on a loaded machine it stays there. A worker that
    // sleeps on the poster's processor wakes there, where short turns would
    // preempt the poster (mostly the game's thread, whose frame then runs
    // late) for an answer the game takes at its next frame anyway: it sleeps
    // with the default turns and takes short ones again once awake. One
    // that sleeps elsewhere keeps them, for a wake-up on a busy processor.
    const bool default_turns = poster_cpu >= 0 &&
                               sched_getcpu() == poster_cpu &&
                               platform::RequestDefaultTimeSlice();
    const uint32_t wake = Park(word, timeout_ms);
    if (default_turns) platform::RequestShortTimeSlice();
    return wake;
  }

  // On a worker woken to help busy ones: the help delay in the kernel before
  // it looks at the lists. No waker but the stop reaches it meanwhile (it is
  // no longer a sleeper), and the stop's wake-up ends the wait and stays
  // for the worker's next look at its word.
  void WaitOutHelpDelay(std::atomic<uint32_t>& word) const {
    uint32_t running = 0;
    if (!word.compare_exchange_strong(running, kParked,
                                      std::memory_order_relaxed)) {
      return;
    }
    platform::FutexWait(&word, kParked, help_delay_ms_);
    // Running again, so that the next waker pays no system call.
    uint32_t parked = kParked;
    word.compare_exchange_strong(parked, 0, std::memory_order_relaxed);
  }

  // On the worker, with its word: sleeps in the kernel until woken (the
  // wake-up, taken) or until `timeout_ms` have passed (0).
  static uint32_t Park(std::atomic<uint32_t>& word, uint32_t timeout_ms) {
    const auto give_up = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(timeout_ms);
    for (;;) {
      // Parked before the kernel's look at the word, so a waker that comes
      // after this sees kParked and wakes the sleeper, and one that came
      // before left kWoken, which the kernel finds and returns at once.
      uint32_t running = 0;
      if (!word.compare_exchange_strong(running, kParked,
                                        std::memory_order_relaxed)) {
        if (const uint32_t wake = TakeWake(word)) return wake;
      }
      uint32_t left = platform::kInfinite;
      if (timeout_ms != platform::kInfinite) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= give_up) return 0;
        // Rounded up, so a wait never ends just short of its limit.
        left = static_cast<uint32_t>(
            std::chrono::ceil<std::chrono::milliseconds>(give_up - now)
                .count());
      }
      platform::FutexWait(&word, kParked, left);
    }
  }

  // Outside the task lock.
  void DoWake(Wake wake) {
    if (wake.kind == Wake::kSleeper) {
      WakeWorker(wake.slot, wake.help ? kWokenToHelp : kWoken);
    } else if (wake.kind == Wake::kNewWorker) {
      StartWorker();
    }
  }

  // On the worker that took `taken`, before it runs: the lines of its post.
  static void TraceTaken(const Taken& taken) {
    if (!LogHookTakes(kLogTrace)) return;
    if (!taken.serial) {
      VELK_COMMON_LOG_INTS(kLogTrace,
                           "[Async_task_mgr][PostTask]task handle {}",
                           taken.plain.task_id);
      return;
    }
    const task_info_t& task = *taken.serial;
    VELK_COMMON_LOG_INTS(kLogTrace, "[Async_task_mgr][PostTask]task handle {}",
                         task.task_id);
    VELK_COMMON_LOG_INTS(kLogTrace, "[Async_task_mgr][PostTask] queued id = {}",
                         task.asked_queue_id);
    if (task.made_queue) {
      VELK_COMMON_LOG_INTS(kLogTrace,
                           "[Async_task_mgr][PostTask] make new queue id = {}",
                           task.queue->queue_id);
      VELK_COMMON_LOG_INTS(kLogTrace, "[Async_task_mgr][PostTask] insert");
    } else {
      VELK_COMMON_LOG_INTS(
          kLogTrace,
          "[Async_task_mgr][PostTask] reuse queue id = {}, taskid = {}",
          task.queue->queue_id, task.task_id);
    }
    if (task.waited_behind_queue) {
      VELK_COMMON_LOG_INTS(kLogTrace,
                           "[Async_task_mgr][ProcessQueueTask] delay");
    }
  }

  // After a wait for a task ran out: true when this worker gives up its
  // slot. The sleepers stay exact, so that a post still either wakes a
  // worker or starts one.
  bool LeaveWhenIdle(uint32_t slot, bool* woken) {
    {
      StartHold start_guard(this);
      ScopedLock guard(&task_lock_);
      if (TakeSleeperOut(slot)) {
        if (stop_.load() || !NoTaskListed()) {
          return false;
        }
        live_[slot] = false;
        --started_;
        VELK_COMMON_LOG(kLogTrace,
                        "[Async_task_mgr][ThreadPoolFunc]idle, tid = %u leaves",
                        platform::CurrentThreadId());
        return true;
      }
    }
    // A post woke this worker as its wait ran out: the wake-up is on its
    // way, and this worker takes it.
    WaitForWake(slot, platform::kInfinite);
    *woken = true;
    return false;
  }

  void ThreadPoolFunc(uint32_t slot) {
    // The game waits for what its tasks answer: a worker woken for a task on
    // a busy processor would first wait out the running thread's turn there
    // (2-4 ms on a loaded machine, most of a first answer's time).
    const bool short_turns = platform::RequestShortTimeSlice();
    VELK_COMMON_LOG(kLogTrace, "[Async_task_mgr][ThreadPoolFunc] tid = %u",
                    platform::CurrentThreadId());
    // A worker drains every task that may run now before it sleeps, and it
    // counts itself asleep in the same hold of the task lock in which it
    // found nothing, so a post either finds it asleep or leaves it a task.
    // It hands its finished task back in the hold that takes the next one:
    // one hold a task, so that a burst of short tasks leaves the lock to the
    // thread posting them more often.
    bool woken = false;
    bool starting = true;
    Taken task;
    while (!stop_.load()) {
      Wake wake;
      bool start_ahead = false;
      bool took = false;
      bool standby = false;
      int poster_cpu = -1;
      // A record the spares had no room for is freed outside the lock.
      std::shared_ptr<task_info_t> finished;
      {
        ScopedLock guard(&task_lock_);
        if (task.held) {
          FinishTask(&task);
          if (task.serial) {
            KeepSpare(&task.serial);
            finished = std::move(task.serial);
          }
        }
        if (woken) --waking_;
        woken = false;
        // Counted as starting until it either sleeps or holds a task, so a
        // post meanwhile neither starts another worker nor is left behind.
        if (starting) --starting_;
        starting = false;
        const bool called = standby_called_ == slot;
        if (called) standby_called_ = kNoSlot;
        took = TakeTask(&task);
        if (!took) {
          PushSleeper(slot);
          if (short_turns) poster_cpu = post_cpu_;
          standby = called && posts_waking_at_once_ > 0;
          if (standby) standby_slot_ = static_cast<uint8_t>(slot);
        } else {
          // More waiting than this worker takes: it wakes the next worker
          // itself, off the poster's thread.
          wake = WakeForWaitingTasks(true);
          if (wake.kind == Wake::kNone) wake = CallStandby();
          start_ahead = wake.kind == Wake::kNone && WantsWorkerAhead();
        }
      }
      finished.reset();
      if (start_ahead) StartWorker();
      if (!took) {
        if (WaitForWake(slot, worker_idle_ms_, poster_cpu, standby)) {
          woken = true;
        } else if (LeaveWhenIdle(slot, &woken)) {
          return;
        }
        continue;
      }
      DoWake(wake);
      TraceTaken(task);
      TaskFunction& function = task.function();
      function();
      // What the function bound is freed here, outside the lock; the task
      // is handed back in the next hold.
      function = nullptr;
    }
    if (task.held) {
      ScopedLock guard(&task_lock_);
      FinishTask(&task);
    }
    if (starting) {
      ScopedLock guard(&task_lock_);
      --starting_;
    }
    VELK_COMMON_LOG(kLogTrace, "[Async_task_mgr][ThreadPoolFunc]return");
  }

  CriticalSection main_thread_lock_;
  std::deque<TaskFunction> main_thread_callbacks_;
  std::deque<Owner> main_thread_owners_;

  // What a plain post reads and writes, on one line: the task lock, the
  // ring's ends and the counts that decide a wake-up. A post then fetches
  // this line and its slot's, where a worker took the task last.
  alignas(64) CriticalSection task_lock_;
  PlainRing plain_;
  // The worker counts below never pass kWorkerCount: bytes, so that the
  // line holds them all and the sleepers' slots.
  static_assert(kWorkerCount <= UINT8_MAX);
  // Tasks taken and not yet finished, one per busy worker. Counted, not
  // listed: a list would allocate and free under the lock for every task.
  uint8_t running_ = 0;
  // Under the task lock: workers asleep that no post has woken yet; their
  // slots are in `sleepers_` (PushSleeper).
  uint8_t sleeping_ = 0;
  // Under the task lock: workers started that have neither taken a task nor
  // gone to sleep yet.
  uint8_t starting_ = 0;
  // Under the task lock: wake-ups given (by a post, or by a worker for the
  // tasks left after its own) whose worker has not yet looked at the lists.
  uint8_t waking_ = 0;
  // Under the task lock: posts left of WakeWorkersForNextPosts's count.
  uint8_t posts_waking_at_once_ = 0;
  static constexpr uint8_t kNoSlot = UINT8_MAX;
  // Under the task lock: the sleeper standing by for the next of those
  // posts, and the one woken to stand by that has not yet looked at the
  // lists (kNoSlot: none).
  uint8_t standby_slot_ = kNoSlot;
  uint8_t standby_called_ = kNoSlot;
  uint32_t sleepers_ = 0;
  // Under the task lock: the length of `serial_list_`.
  uint32_t serial_listed_ = 0;
  // Under the task lock: the last task id handed out.
  uint32_t task_id_counter_ = 0;
  // Under the task lock: the processor the last post came from (-1: none
  // known).
  int32_t post_cpu_ = -1;

  // Under the task lock, off the plain post's line.
  alignas(64) std::map<uint32_t, std::shared_ptr<queued_info>> queue_table_;
  std::deque<std::shared_ptr<task_info_t>> serial_list_;
  static constexpr size_t kSpareTasks = 1024;
  std::vector<std::shared_ptr<task_info_t>> spare_tasks_;

  const uint32_t worker_idle_ms_;
  const uint32_t help_delay_ms_;
  // The workers read the stop flag before every task, and each worker's
  // wake-up word changes with its every sleep and wake-up: each on a line
  // of its own.
  alignas(64) std::atomic<bool> stop_{false};
  std::atomic<bool> cancel_{false};
  // A worker's wake-up: set by whoever woke it (a post, a worker, the
  // stop), taken by the worker as it wakes.
  struct alignas(64) WakeWord {
    std::atomic<uint32_t> set{0};
  };
  WakeWord wake_words_[kWorkerCount];
  // Guards the slots below; taken before the task lock, through StartHold.
  std::mutex start_lock_;
  // The thread inside a StartHold, for the exit's stop to tell its own hold.
  std::atomic<std::thread::id> start_lock_holder_{};
  // Running workers, the slots marked live.
  uint32_t started_ = 0;
  // The most workers StartWorkersAhead asked for.
  uint32_t ahead_count_ = 0;
  bool live_[kWorkerCount] = {};
  platform::Thread workers_[kWorkerCount];
};

Async_task_mgr& Async_task_mgr::Instance() {
  // Never destroyed: a worker still in its task, or a thread of the SDK
  // posting, while the process exits finds the pool. The exit still stops the
  // workers, where the pool's destruction stopped them: with the module
  // singletons never destroyed either, a task awaited there meets them whole.
  static Async_task_mgr* const instance = [] {
    auto* made = new Async_task_mgr;
    std::atexit([] { Instance().Finalize(); });
    return made;
  }();
  return *instance;
}

Async_task_mgr::Async_task_mgr(uint32_t worker_idle_ms, uint32_t help_delay_ms)
    : pimpl_(std::make_shared<Pimpl>(worker_idle_ms, help_delay_ms)) {}

Async_task_mgr::~Async_task_mgr() { Finalize(); }

uint32_t Async_task_mgr::PostTask(TaskFunction function, bool serial,
                                  uint32_t* queue_id, Owner owner) {
  return pimpl_->PostTask(std::move(function), serial ? queue_id : nullptr,
                          std::move(owner));
}

bool Async_task_mgr::PostToMainThread(TaskFunction callback, Owner owner) {
  return pimpl_->PostToMainThread(std::move(callback), std::move(owner));
}

void Async_task_mgr::RunMainThreadCallbacks() {
  pimpl_->RunMainThreadCallbacks();
}

void Async_task_mgr::StartWorkersAhead(uint32_t count) {
  pimpl_->StartWorkersAhead(count);
}

void Async_task_mgr::WakeWorkersForNextPosts(uint32_t posts) {
  pimpl_->WakeWorkersForNextPosts(posts);
}

void Async_task_mgr::Finalize() { pimpl_->Finalize(); }

const std::atomic<bool>* Async_task_mgr::StopFlag() const {
  return pimpl_->stop_flag();
}

const std::atomic<bool>* Async_task_mgr::CancelFlag() const {
  return pimpl_->cancel_flag();
}

uint32_t Async_task_mgr::NextTaskId() { return pimpl_->NextTaskId(); }

void SetWorkerStartHookForTesting(void (*hook)()) {
  g_worker_start_hook.store(hook);
}

uint32_t AsyncPostTask(Async_task_mgr::TaskFunction function,
                       Async_task_mgr::Owner owner) {
  return Async_task_mgr::Instance().PostTask(std::move(function), false,
                                             nullptr, std::move(owner));
}

uint32_t AsyncPostQueuedTask(Async_task_mgr::TaskFunction function,
                             Async_task_mgr::Owner owner, uint32_t queue_id) {
  return Async_task_mgr::Instance().PostTask(std::move(function), true,
                                             &queue_id, std::move(owner));
}

}  // namespace velk
