#include "sdk/modules/velk_sdk/pipe/named_pipe_mgr.h"

#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "sdk/common/frame_work.h"
#include "sdk/common/neutral_answer.h"
#include "sdk/modules/velk_sdk/pipe/pipe_log.h"
#include "sdk/modules/velk_sdk/pipe/velk_named_pipe.h"
#include "sdk/modules/velk_sdk/pipe/velk_pipe_listener.h"

namespace velk {
namespace {

constexpr int kPackagesPerPump = 10;

}  // namespace

// `pipe_map_lock_` is re-entrant: a guest pipe's connect notice reaches the
// listeners inside AddPipe, and they may send. The pump calls listeners from
// copies taken under `pipe_map_lock_` and `listener_lock_`, never under
// either, so a listener may add or remove listeners, and a pipe's read
// thread never waits for the pump while it holds a lock the pump needs.
class NamedPipeMgr::Pimpl : public IVelkPipeListener,
                            public std::enable_shared_from_this<Pimpl> {
 public:
  virtual ~Pimpl() = default;

  bool Initialize() {
    if (initialized_) {
      VELK_PIPE_LOG(pipe_log::kTrace,
                    "[NamedPipeMgr]Initialize, init had been finished");
    }
    initialized_ = true;
    return true;
  }

  void AddListener(const std::shared_ptr<INamedPipeListener>& listener) {
    if (!listener) return;
    std::lock_guard<std::recursive_mutex> lock(listener_lock_);
    listeners_.insert(listener);
  }

  void RemoveListener(const std::shared_ptr<INamedPipeListener>& listener) {
    std::lock_guard<std::recursive_mutex> lock(listener_lock_);
    for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
      if (it->lock() == listener) {
        listeners_.erase(it);
        return;
      }
    }
  }

  bool AddPipe(uint32_t pipe_id, uint32_t role) {
    if (pipe_id == 0) {
      VELK_PIPE_LOG(pipe_log::kError,
                    "[NamedPipeMgr]AddPipe, input param is invalid");
      return false;
    }
    std::lock_guard<std::recursive_mutex> lock(pipe_map_lock_);
    if (pipes_.count(pipe_id) != 0) {
      VELK_PIPE_LOG(pipe_log::kWarning,
                    "[NamedPipeMgr]AddPipe, pipe_id[{}] had been created",
                    pipe_id);
      return true;
    }
    auto pipe = std::make_shared<VelkNamedPipe>(pipe_id, role);
    pipe->AddPipeListener(shared_from_this());
    if (!pipe->Initialize()) {
      VELK_PIPE_LOG(pipe_log::kError,
                    "[NamedPipeMgr]AddPipe, init pipe failed");
      return false;
    }
    pipes_[pipe_id] = std::move(pipe);
    VELK_PIPE_LOG(pipe_log::kTrace,
                  "[NamedPipeMgr]AddPipe, add pipe[{}] success", pipe_id);
    return true;
  }

  bool SendPackage(uint32_t pipe_id, const VelkGameMessage* message) {
    if (message == nullptr) {
      VELK_PIPE_LOG(pipe_log::kError,
                    "[NamedPipeMgr]SendPackage, input param is invalid");
      return false;
    }
    VELK_PIPE_LOG(pipe_log::kTrace,
                  "[NamedPipeMgr]SendPackage, pipe_id = [{}], cmd = [{}]",
                  pipe_id, static_cast<uint32_t>(message->cmd()));
    std::lock_guard<std::recursive_mutex> lock(pipe_map_lock_);
    auto it = pipes_.find(pipe_id);
    if (it == pipes_.end()) {
      VELK_PIPE_LOG(pipe_log::kError,
                    "[NamedPipeMgr]SendData, no such pipe[{}]", pipe_id);
      return false;
    }
    return it->second->SendPackage(message);
  }

  bool IsPipeAvailable(uint32_t pipe_id) {
    std::lock_guard<std::recursive_mutex> lock(pipe_map_lock_);
    auto it = pipes_.find(pipe_id);
    if (it == pipes_.end()) {
      VELK_PIPE_LOG(pipe_log::kWarning,
                    "[NamedPipeMgr]IsPipeAvailable, no such pipe[{}]", pipe_id);
      return false;
    }
    if (!it->second->IsConnected()) {
      VELK_PIPE_LOG(pipe_log::kDebug,
                    "[NamedPipeMgr]IsPipeAvailable, pipe[{}] is not available",
                    pipe_id);
      return false;
    }
    VELK_PIPE_LOG(pipe_log::kTrace,
                  "[NamedPipeMgr]IsPipeAvailable, pipe_id = [{}]", pipe_id);
    return true;
  }

  void ReceivePipePkg() {
    // A listener may add pipes or even finalize the manager while the pump
    // runs; walking a copy keeps every pipe alive until its turn is over.
    // The copy borrows the kept buffer, so an idle frame allocates nothing
    // (a pump nested in a listener finds it lent and makes its own).
    PumpList pipes;
    {
      std::lock_guard<std::recursive_mutex> lock(pipe_map_lock_);
      pipes.swap(pump_buffer_);
      pipes.assign(pipes_.begin(), pipes_.end());
    }
    // Listeners run without the map lock: one that takes a lock of its own
    // (the event lock, when it registers a handler) would otherwise order
    // that lock after the map lock, while a handler the event pass calls
    // under the event lock asks for the map; and a listener that waits for
    // another thread's send would wait for ever.
    for (const auto& [pipe_id, pipe] : pipes) {
      for (int round = 0; round < kPackagesPerPump; ++round) {
        if (!pipe->HasReceivedData()) break;
        std::unique_ptr<VelkGameMessage> message = pipe->ReadData();
        if (!message) {
          VELK_PIPE_LOG(pipe_log::kTrace,
                        "[NamedPipeMgr]ReceivePipePkg, read data NULL for "
                        "pipe[{}]",
                        pipe_id);
          continue;
        }
        OnReceivePkg(pipe_id, message.get());
        // Listeners see the message only during their call.
        pipe->Recycle(std::move(message));
      }
      // Left for the next pass, which would otherwise not look.
      if (pipe->HasReceivedData()) {
        frame_work::Mark(frame_work::kPipePackages);
      }
    }
    pipes.clear();
    std::lock_guard<std::recursive_mutex> lock(pipe_map_lock_);
    pump_buffer_.swap(pipes);
  }

  bool WaitForReceivedData(uint32_t pipe_id,
                           std::chrono::steady_clock::time_point deadline) {
    std::shared_ptr<VelkNamedPipe> pipe;
    {
      std::lock_guard<std::recursive_mutex> lock(pipe_map_lock_);
      auto it = pipes_.find(pipe_id);
      if (it == pipes_.end()) return false;
      pipe = it->second;
    }
    // Without the map lock: other threads send meanwhile.
    return pipe->WaitForReceivedData(deadline);
  }

  bool WaitAllDataSendCompleted() {
    bool all_written = true;
    for (const auto& pipe : Pipes()) {
      all_written = pipe->WaitAllDataSendCompleted() && all_written;
    }
    return all_written;
  }

  void Finalize() {
    std::map<uint32_t, std::shared_ptr<VelkNamedPipe>> pipes;
    {
      std::lock_guard<std::recursive_mutex> lock(pipe_map_lock_);
      pipes.swap(pipes_);
    }
    // Without the lock: joining a host's read thread must not wait on a
    // listener of that thread that waits for the map.
    for (auto& [pipe_id, pipe] : pipes) pipe->Finalize();
  }

  void OnPipeConnected(uint32_t pipe_id) override {
    for (const auto& listener : LiveListeners()) listener->Update(pipe_id);
  }

  void set_sdk_type(uint32_t sdk_type) { sdk_type_ = sdk_type; }
  uint32_t sdk_type() const { return sdk_type_; }

 private:
  std::vector<std::shared_ptr<VelkNamedPipe>> Pipes() {
    std::lock_guard<std::recursive_mutex> lock(pipe_map_lock_);
    std::vector<std::shared_ptr<VelkNamedPipe>> pipes;
    for (const auto& entry : pipes_) pipes.push_back(entry.second);
    return pipes;
  }

  std::vector<std::shared_ptr<INamedPipeListener>> LiveListeners() {
    std::lock_guard<std::recursive_mutex> lock(listener_lock_);
    std::vector<std::shared_ptr<INamedPipeListener>> live;
    for (const auto& weak : listeners_) {
      if (auto listener = weak.lock()) live.push_back(std::move(listener));
    }
    return live;
  }

  void OnReceivePkg(uint32_t pipe_id, const VelkGameMessage* message) {
    if (pipe_id == 0 || message == nullptr) {
      VELK_PIPE_LOG(pipe_log::kError,
                    "[NamedPipeMgr]OnReceivePkg, input param is invalid");
      return;
    }
    if (!message->has_cmd()) {
      VELK_PIPE_LOG(pipe_log::kError,
                    "[NamedPipeMgr]OnReceivePkg, pkg has not cmd value");
      return;
    }
    uint32_t cmd = static_cast<uint32_t>(message->cmd());
    VELK_PIPE_LOG(pipe_log::kTrace,
                  "[NamedPipeMgr]OnReceivePkg, pipe_id = [{}], cmd = [{}], "
                  "pkg_size = [{}]",
                  pipe_id, cmd, message->ByteSizeLong());
    if (cmd >= 100 && cmd <= 997) {
      VELK_PIPE_LOG(pipe_log::kTrace,
                    "[NamedPipeMgr]ReceivePlatformPackage, pipe_id = [{}]",
                    pipe_id);
      for (const auto& listener : LiveListeners()) {
        listener->OnReceivePlatformPackage(pipe_id, message);
      }
    } else if (cmd >= 1000 && cmd <= 9998) {
      VELK_PIPE_LOG(pipe_log::kTrace,
                    "[NamedPipeMgr]ReceiveGamePackage, pipe_id = [{}]",
                    pipe_id);
      for (const auto& listener : LiveListeners()) {
        listener->OnReceiveGamePackage(pipe_id, message);
      }
    } else {
      VELK_PIPE_LOG(pipe_log::kError,
                    "[NamedPipeMgr]OnReceivePkg, invalid cmd[{}]", cmd);
    }
  }

  std::recursive_mutex pipe_map_lock_;
  bool initialized_ = false;
  std::recursive_mutex listener_lock_;
  std::set<std::weak_ptr<INamedPipeListener>,
           std::owner_less<std::weak_ptr<INamedPipeListener>>>
      listeners_;
  std::map<uint32_t, std::shared_ptr<VelkNamedPipe>> pipes_;
  using PumpList =
      std::vector<std::pair<uint32_t, std::shared_ptr<VelkNamedPipe>>>;
  PumpList pump_buffer_;  // under `pipe_map_lock_`
  uint32_t sdk_type_ = 1;
};

NamedPipeMgr& NamedPipeMgr::Instance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static NamedPipeMgr* const instance = new NamedPipeMgr;
  return *instance;
}

NamedPipeMgr::NamedPipeMgr() : pimpl_(std::make_shared<Pimpl>()) {}

bool NamedPipeMgr::Initialize() { return pimpl_ && pimpl_->Initialize(); }

void NamedPipeMgr::AddListener(
    const std::shared_ptr<INamedPipeListener>& listener) {
  ForwardOr(pimpl_, &Pimpl::AddListener, listener);
}

void NamedPipeMgr::RemoveListener(
    const std::shared_ptr<INamedPipeListener>& listener) {
  ForwardOr(pimpl_, &Pimpl::RemoveListener, listener);
}

bool NamedPipeMgr::AddPipe(uint32_t pipe_id) {
  return pimpl_ && pimpl_->AddPipe(pipe_id, pimpl_->sdk_type());
}

bool NamedPipeMgr::AddPipe(uint32_t pipe_id, uint32_t /*role*/) {
  return pimpl_ && pimpl_->AddPipe(pipe_id, 2);
}

bool NamedPipeMgr::SendPackage(uint32_t pipe_id,
                               const VelkGameMessage* message) {
  return pimpl_ && pimpl_->SendPackage(pipe_id, message);
}

bool NamedPipeMgr::IsPipeAvailable(uint32_t pipe_id) {
  return pimpl_ && pimpl_->IsPipeAvailable(pipe_id);
}

void NamedPipeMgr::ReceivePipePkg() {
  ForwardOr(pimpl_, &Pimpl::ReceivePipePkg);
}

bool NamedPipeMgr::WaitForReceivedData(
    uint32_t pipe_id, std::chrono::steady_clock::time_point deadline) {
  return pimpl_ && pimpl_->WaitForReceivedData(pipe_id, deadline);
}

bool NamedPipeMgr::WaitAllDataSendCompleted() {
  return pimpl_ && pimpl_->WaitAllDataSendCompleted();
}

void NamedPipeMgr::Finalize() { ForwardOr(pimpl_, &Pimpl::Finalize); }

void NamedPipeMgr::SetSdkType(uint32_t sdk_type) {
  ForwardOr(pimpl_, &Pimpl::set_sdk_type, sdk_type);
}

}  // namespace velk
