// Test support of the player and the session keeper: one sandbox backend per
// test program behind the real service channel, and an outside whose tick,
// QoS reports, events and pipe listeners the test holds.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_PLAYER_PLAYER_TEST_SUPPORT_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_PLAYER_PLAYER_TEST_SUPPORT_H_

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sandbox/backend/test_backend.h"
#include "sdk/modules/velk_sdk_game/player/session_ticket_calls.h"
#include "sdk/modules/velk_share/service/service_endpoint.h"
#include "sdk/modules/velk_share/service/service_settings.h"
#include "sdk/modules/velk_share/service/service_test_support.h"

namespace velk::testing {

// The backend, started once; null when it could not start.
inline sandbox::SandboxBackend* SharedBackend() {
  static std::unique_ptr<sandbox::SandboxBackend> backend = [] {
    std::string error;
    return StartServiceBackend(&error);
  }();
  return backend.get();
}

// What the ticket work handed outside, kept for the test. Every call of the
// tick moves it 25 ms on.
struct TicketRig {
  TicketRig() {
    outside = SessionTicketOutside::Library();
    outside.tick_ms = [this] {
      std::lock_guard<std::mutex> hold(lock);
      return tick += 25;
    };
    outside.report_qos = [this](const qos::QosRecord& record) {
      std::lock_guard<std::mutex> hold(lock);
      qos.push_back(record);
    };
    outside.fire_event = [this](int32_t id, EventBase* event) {
      std::lock_guard<std::mutex> hold(lock);
      ids.push_back(id);
      events.emplace_back(event);
    };
    outside.add_listener =
        [this](const std::shared_ptr<INamedPipeListener>& l) {
          std::lock_guard<std::mutex> hold(lock);
          listeners.push_back(l);
        };
    outside.remove_listener =
        [this](const std::shared_ptr<INamedPipeListener>& l) {
          std::lock_guard<std::mutex> hold(lock);
          for (auto it = listeners.begin(); it != listeners.end(); ++it) {
            if (it->lock() == l) {
              listeners.erase(it);
              return;
            }
          }
        };
    // Tasks run at once on the caller's thread, or with `async` on a thread
    // of their own that holds the owner as the pool does.
    outside.post = [this](std::function<void()> task,
                          std::shared_ptr<void> owner) {
      if (!async) return task();
      std::lock_guard<std::mutex> hold(lock);
      workers.emplace_back([task = std::move(task), owner]() mutable {
        task();
        owner.reset();
      });
    };
  }
  ~TicketRig() {
    std::vector<std::thread> running;
    {
      std::lock_guard<std::mutex> hold(lock);
      running.swap(workers);
    }
    for (std::thread& worker : running) worker.join();
  }

  // The pipe manager's pump: every listener still there hears `message`.
  void Pump(uint32_t pipe_id, const velk_game_protocol::VelkGameMessage& m) {
    std::vector<std::shared_ptr<INamedPipeListener>> live;
    {
      std::lock_guard<std::mutex> hold(lock);
      for (const auto& weak : listeners) {
        if (auto l = weak.lock()) live.push_back(l);
      }
    }
    for (const auto& l : live) l->OnReceivePlatformPackage(pipe_id, &m);
  }

  size_t EventCount() {
    std::lock_guard<std::mutex> hold(lock);
    return events.size();
  }
  // Waits up to 10 s for the `n`th event.
  bool WaitForEvents(size_t n) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (EventCount() < n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  template <typename E>
  E* Event(size_t i) {
    std::lock_guard<std::mutex> hold(lock);
    return i < events.size() ? dynamic_cast<E*>(events[i].get()) : nullptr;
  }
  std::vector<qos::QosRecord> Qos() {
    std::lock_guard<std::mutex> hold(lock);
    return qos;
  }

  SessionTicketOutside outside;
  bool async = false;
  std::vector<std::thread> workers;
  std::mutex lock;
  uint32_t tick = 1000;
  std::vector<qos::QosRecord> qos;
  std::vector<int32_t> ids;
  std::vector<std::unique_ptr<EventBase>> events;
  std::vector<std::weak_ptr<INamedPipeListener>> listeners;
};

inline velk_game_protocol::VelkGameMessage SessionNoticeMessage(
    uint64_t game_id, uint64_t velk_id, int msg_id) {
  velk_game_protocol::VelkGameMessage message;
  message.set_cmd(
      velk_game_protocol::VELK_XG_PLAYER_SESSION_AUTHENTICATE_RESULT);
  auto* notice = message.mutable_session_authenticate_result();
  notice->set_game_id(game_id);
  notice->set_velk_id(velk_id);
  if (msg_id >= 0) notice->set_msg_id(static_cast<uint32_t>(msg_id));
  return message;
}

}  // namespace velk::testing

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_PLAYER_PLAYER_TEST_SUPPORT_H_
