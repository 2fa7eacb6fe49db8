// A relay manager for tests: it records what the run-mode switch and the
// entry points ask of it, runs no worker, and hands relay reports to the
// relay callbacks it was given.
#ifndef VELK_P2P_P2SP_RECORDING_RELAY_MGR_TEST_SUPPORT_H_
#define VELK_P2P_P2SP_RECORDING_RELAY_MGR_TEST_SUPPORT_H_

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "p2p/p2sp/relay_mgr_interface.h"

namespace velk::service {

// Stands in for the relay engine behind IRelayMgr: calls are counted or appended to lists, which a
// test reads back through getters that return copies. FailStart, RefuseSends and OnStop script how
// later calls behave, so they must be set before the call they are to shape. One mutex guards the
// whole state, so the code under test and the test may use the object from different threads. The
// recorder itself calls none of the added callbacks; a test takes them from callbacks() and makes
// the reports.
class RecordingRelayMgr final : public IRelayMgr {
 public:
  // Filled by position in SendPackageToUser: a change of the field order must be made there too,
  // since two swapped ids would still compile.
  struct Send {
    uint64_t local_id;
    uint64_t peer_id;
    // An owned copy, readable after the sender's buffer is gone.
    std::string data;
    bool reliable;
    uint32_t message_type;
    uint8_t message_flag;
  };

  bool StartWorker() override {
    std::lock_guard<std::mutex> hold(lock_);
    ++worker_starts_;
    // Shows the order of set-up: one AddP2PCallback before the first start records 1, a start
    // before it records 0. Failed starts are recorded as well.
    callbacks_at_start_.push_back(callbacks_.size());
    return !fail_start_;
  }
  void Stop() override {
    std::function<void()> last_passes;
    {
      std::lock_guard<std::mutex> hold(lock_);
      // Counted before the hook runs, so a hook that reads stops() already sees its own stop.
      ++stops_;
      // Copied out so that the hook can run after the lock is released: it may call back into this
      // object, and lock_ is not recursive.
      last_passes = last_passes_;
    }
    // What the real worker does between the stop's request and its end,
    // which the stop waits for.
    if (last_passes) last_passes();
  }
  bool PushOperation(std::unique_ptr<NatOperationItem> item) override {
    if (!item) return false;
    std::lock_guard<std::mutex> hold(lock_);
    // Only the text is kept. The item is destroyed unexecuted, as this call owns it.
    items_.push_back(Describe(*item));
    return true;
  }
  bool SendPackageToUser(uint64_t local_id, uint64_t peer_id, const void* data,
                         uint32_t data_len, bool reliable,
                         uint32_t message_type, uint8_t message_flag) override {
    std::lock_guard<std::mutex> hold(lock_);
    // The string is built with an explicit length, so zero bytes inside the data are kept.
    sends_.push_back({local_id, peer_id,
                      std::string(static_cast<const char*>(data), data_len),
                      reliable, message_type, message_flag});
    // A refused send is already in the list: sends() shows what was attempted, not only what was
    // taken.
    return !refuse_sends_;
  }
  bool AcceptP2PRequest(uint64_t local_id, uint64_t peer_id) override {
    std::lock_guard<std::mutex> hold(lock_);
    accepts_.emplace_back(local_id, peer_id);
    return true;
  }
  bool ReadWaiting() override {
    std::lock_guard<std::mutex> hold(lock_);
    ++reads_;
    return false;
  }
  void AddP2PCallback(IP2PNetworkingCallback* callback) override {
    std::lock_guard<std::mutex> hold(lock_);
    // Repeated adds are kept, so a callback registered twice shows up as two entries.
    callbacks_.push_back(callback);
  }

  // "activate 7", "deactivate 7", "block 7 type 3 flag 1 on",
  // "close 7 8".
  static std::string Describe(const NatOperationItem& item) {
    if (auto* a = dynamic_cast<const NatOperActivateUser*>(&item)) {
      return "activate " + std::to_string(a->local_id());
    }
    if (auto* d = dynamic_cast<const NatOperDeactivateUser*>(&item)) {
      return "deactivate " + std::to_string(d->local_id());
    }
    if (auto* b = dynamic_cast<const NatOperBlockMessageType*>(&item)) {
      // std::to_string takes the 8-bit flag as an int, so flag 1 becomes the text "1" and not the
      // character with code 1.
      return "block " + std::to_string(b->local_id()) + " type " +
             std::to_string(b->message_type()) + " flag " +
             std::to_string(b->message_flag()) + (b->block() ? " on" : " off");
    }
    if (auto* c = dynamic_cast<const NatOperCloseSession*>(&item)) {
      return "close " + std::to_string(c->local_id()) + " " +
             std::to_string(c->peer_id());
    }
    // An item of another kind still takes its place in items(), so the order and count of the
    // pushes stay right.
    return "other";
  }

  void FailStart(bool fail) {
    std::lock_guard<std::mutex> hold(lock_);
    fail_start_ = fail;
  }
  // Run inside each Stop, on the stopping thread, without the recorder's
  // lock: the worker's last passes, which a stop waits for.
  void OnStop(std::function<void()> last_passes) {
    std::lock_guard<std::mutex> hold(lock_);
    // Replaces the earlier hook; an empty function removes it. Set from inside a running hook, it
    // takes effect at the next Stop, which makes a fresh copy.
    last_passes_ = std::move(last_passes);
  }
  void RefuseSends(bool refuse) {
    std::lock_guard<std::mutex> hold(lock_);
    refuse_sends_ = refuse;
  }
  int worker_starts() {
    std::lock_guard<std::mutex> hold(lock_);
    return worker_starts_;
  }
  int stops() {
    std::lock_guard<std::mutex> hold(lock_);
    return stops_;
  }
  int reads() {
    std::lock_guard<std::mutex> hold(lock_);
    return reads_;
  }
  std::vector<std::string> items() {
    std::lock_guard<std::mutex> hold(lock_);
    return items_;
  }
  std::vector<Send> sends() {
    std::lock_guard<std::mutex> hold(lock_);
    return sends_;
  }
  std::vector<std::pair<uint64_t, uint64_t>> accepts() {
    std::lock_guard<std::mutex> hold(lock_);
    return accepts_;
  }
  std::vector<IP2PNetworkingCallback*> callbacks() {
    std::lock_guard<std::mutex> hold(lock_);
    return callbacks_;
  }
  // The size of the callback set at each StartWorker.
  std::vector<size_t> callbacks_at_start() {
    std::lock_guard<std::mutex> hold(lock_);
    return callbacks_at_start_;
  }

 private:
  std::mutex lock_;
  bool fail_start_ = false;
  bool refuse_sends_ = false;
  std::function<void()> last_passes_;
  int worker_starts_ = 0;
  int stops_ = 0;
  int reads_ = 0;
  std::vector<std::string> items_;
  std::vector<Send> sends_;
  std::vector<std::pair<uint64_t, uint64_t>> accepts_;
  // Borrowed pointers: whoever added a callback keeps it alive while a test may still report to
  // it.
  std::vector<IP2PNetworkingCallback*> callbacks_;
  std::vector<size_t> callbacks_at_start_;
};

}  // namespace velk::service

#endif  // VELK_P2P_P2SP_RECORDING_RELAY_MGR_TEST_SUPPORT_H_
