// The task pool behind every Async method: up to 8 workers run posted tasks
// so that the game's thread never waits for the network or the disk; a worker
// starts when a post finds every running one busy and leaves after a spell
// with nothing to run, so an idle game keeps none. Serial queues run
// their tasks one at a time in posting order. Completions and the posters'
// owner references come back to the game's thread, drained once a frame.
#ifndef VELK_SDK_COMMON_ASYNC_TASK_MGR_H_
#define VELK_SDK_COMMON_ASYNC_TASK_MGR_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace velk {

// Posts come from any thread, tasks run on the workers, RunMainThreadCallbacks
// runs on the game's thread. The task lock guards the queues, lists and the
// running count; the game-thread lock guards the completion and owner lists;
// the start lock guards the workers' slots. Nested, they are taken in the
// order start lock, task lock, game-thread lock. None is held while a task or
// a completion runs.
class Async_task_mgr {
 public:
  static constexpr uint32_t kWorkerCount = 8;
  // How long Finalize waits for the workers, all of them together.
  static constexpr uint32_t kWorkerStopWaitMs = 1000;
  // How long a worker waits for a task before it leaves: long enough that a
  // burst of work and the calls that follow it reuse the workers.
  static constexpr uint32_t kWorkerIdleMs = 10000;
  // How long a worker woken while others are busy on tasks waits before it
  // looks for one, so that a burst of short tasks, which the busy workers
  // finish within it, is not spread over every worker: a backlog that
  // lasts gets one more worker each such wait.
  static constexpr uint32_t kHelpDelayMs = 1;

  using TaskFunction = std::function<void()>;
  // Keeps the posting implementation alive until its task has finished; it is
  // dropped on the game's thread.
  using Owner = std::shared_ptr<void>;

  // The process-wide pool; its first worker starts with the first post. It
  // is never destroyed: the process's exit finalizes it (at the point where
  // it was made, so after the exit handlers registered later); tasks still
  // queued then never run, and their owners are never released.
  static Async_task_mgr& Instance();

  explicit Async_task_mgr(uint32_t worker_idle_ms = kWorkerIdleMs,
                          uint32_t help_delay_ms = kHelpDelayMs);
  // Finalizes, then frees what was never run.
  ~Async_task_mgr();
  Async_task_mgr(const Async_task_mgr&) = delete;
  Async_task_mgr& operator=(const Async_task_mgr&) = delete;

  // Posts `function`. With `serial` it joins the queue `*queue_id` (a new
  // queue when there is none of that id, 0 included) and the queue id is
  // returned; otherwise the new task id is returned. Posts after Finalize are
  // accepted and never run.
  uint32_t PostTask(TaskFunction function, bool serial, uint32_t* queue_id,
                    Owner owner);
  // Queues a completion and/or an owner for the game's thread; true when it
  // queued anything.
  bool PostToMainThread(TaskFunction callback, Owner owner);
  // On the game's thread: runs the queued completions in order, then drops
  // the queued owners.
  void RunMainThreadCallbacks();
  // Starts workers until `count` run (at most kWorkerCount), for posts about
  // to come: one on the calling thread, which starts the others before it
  // first looks for a task, so the caller pays one thread's creation and
  // waits for none to run. A start-up calls it while no library loads, since
  // a thread's creation waits for the dynamic loader's lock, which a
  // library's load holds for milliseconds. They leave as idle workers do.
  // Nothing after Finalize.
  void StartWorkersAhead(uint32_t count);
  // The next `posts` posts (at most kWorkerCount) each wake a sleeping
  // worker at once, whether or not one is on its way already, and that
  // worker does not wait out the help delay: for a start-up whose first
  // tasks run long (its first transfers wait for libcurl to load). Each
  // woken worker otherwise woke the next only once it had taken its task,
  // and that one waited out the help delay before it looked, so the game's
  // first call, posted behind those tasks, waited for a worker a delay or
  // more for each of them. Nothing after Finalize.
  void WakeWorkersForNextPosts(uint32_t posts);
  // Stops the workers, waiting up to kWorkerStopWaitMs for all of them (less
  // when the shut-down's deadline is nearer); a worker still busy after that
  // is detached and logged. Called from a task, it waits for the other
  // workers only. When the workers' start lock stays held (by the calling
  // thread, interrupted by the signal handler that exits, or for more than
  // 100 ms by another), the workers are told to stop and to cancel and are
  // not waited for; that is logged. Effective once.
  void Finalize();
  // Turns true as Finalize starts and stays true: a task in a long call (a
  // transfer) watches it to end within Finalize's wait rather than run on,
  // detached, into the libraries the shut-down cleans up next. Lives as long
  // as the pool's last worker.
  const std::atomic<bool>* StopFlag() const;
  // Turns true once Finalize's wait for busy workers has only
  // kWorkerCancelLeadMs left, and stays true: a backend call that may still
  // finish in the wait watches this one, so a quick last call (the friends'
  // metadata at shut-down) completes while a stalled one ends in time to be
  // joined. Lives as long as the pool's last worker.
  const std::atomic<bool>* CancelFlag() const;
  static constexpr uint32_t kWorkerCancelLeadMs = 250;
  // Never 0.
  uint32_t NextTaskId();

 private:
  struct task_info_t;
  struct queued_info;
  class Pimpl;
  std::shared_ptr<Pimpl> pimpl_;
};

// Posts a task to the process-wide pool; returns its task id.
uint32_t AsyncPostTask(Async_task_mgr::TaskFunction function,
                       Async_task_mgr::Owner owner);

// Posts a task to serial queue `queue_id` (0 the first time) of the
// process-wide pool; returns the queue id to pass with the next task.
uint32_t AsyncPostQueuedTask(Async_task_mgr::TaskFunction function,
                             Async_task_mgr::Owner owner, uint32_t queue_id);

// Tests only: `hook` runs on a thread that has just started a worker, while it
// still holds the workers' start lock (null: nothing runs). Any thread.
void SetWorkerStartHookForTesting(void (*hook)());

}  // namespace velk

#endif  // VELK_SDK_COMMON_ASYNC_TASK_MGR_H_
