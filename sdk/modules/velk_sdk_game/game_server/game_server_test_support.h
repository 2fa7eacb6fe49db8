// Test support of the game-server heartbeat and metadata store: one sandbox
// backend per test program behind the real service channel, servers logged
// on there under a user's credential, and an outside whose wall clock,
// tasks and events the test holds.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_GAME_SERVER_TEST_SUPPORT_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_GAME_SERVER_TEST_SUPPORT_H_

#include <google/protobuf/stubs/strutil.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sandbox/backend/test_backend.h"
#include "sdk/modules/velk_sdk_game/game_server/game_server_outside.h"
#include "sdk/modules/velk_share/service/invoke.h"
#include "sdk/modules/velk_share/service/service_test_support.h"
#include "velk/share/proto/cs/gameserver_message.pb.h"

namespace velk::testing {

// The backend, started once; null when it could not start.
inline sandbox::SandboxBackend* GameServerBackend() {
  static std::unique_ptr<sandbox::SandboxBackend> backend = [] {
    std::string error;
    return StartServiceBackend(&error);
  }();
  return backend.get();
}

// The ticket record a server's anonymous credential makes.
inline share::GameTicketSlotRecord TicketOf(
    const AnonymousServerCredential& credential) {
  share::GameTicketSlotRecord r;
  r.game_id = credential.game_id();
  r.user_id = credential.velkid();
  r.credential_user_id = credential.velkid();
  r.credential_game_id = credential.game_id();
  r.key_id = credential.keyid();
  std::memcpy(r.session_key.data(), credential.session_key().data(),
              std::min(credential.session_key().size(), r.session_key.size()));
  r.ticket_length = static_cast<uint16_t>(credential.encrypted_ticket().size());
  std::memcpy(r.encrypted_game_ticket.data(),
              credential.encrypted_ticket().data(),
              credential.encrypted_ticket().size());
  return r;
}

struct LoggedOnServer {
  uint64_t id = 0;
  share::GameTicketSlotRecord ticket;
  std::string session_key;  // the credential's secrets, to look for in logs
  std::string encrypted_ticket;
};

// Logs a server of `game_id` on under the credential of `owner`, then
// leaves the process without a user credential, as a dedicated server
// process runs. A server id of 0 when the logon failed.
inline LoggedOnServer LogOnServer(uint64_t owner, uint64_t game_id) {
  sandbox::SandboxBackend* backend = GameServerBackend();
  share::SetGameTicketSlot(
      sandbox::GameTicketSlotOf(backend->IssueGameCredential(owner, game_id)));
  LogOnAnonymousRequest request;
  request.set_gameid(game_id);
  request.set_dedicated_server_flag(1);
  request.set_xkqid(0);
  request.set_velkid(owner);
  LogOnAnonymousResponse reply;
  LoggedOnServer server;
  if (service::Invoke("GameServerServer.LogOnAnonymous", request, &reply,
                      nullptr, nullptr) &&
      reply.result() == 0) {
    server.id = reply.anon_gameserver_id();
    server.ticket = TicketOf(reply.credential());
    server.session_key = reply.credential().session_key();
    server.encrypted_ticket = reply.credential().encrypted_ticket();
  }
  share::SetGameTicketSlot(share::GameTicketSlotRecord{});
  return server;
}

// True when no secret (at least 16 bytes each) shows in `text`, raw or
// escaped as a message's text form writes bytes; `*found` names the first.
inline bool NoSecretIn(const std::string& text,
                       const std::vector<std::string>& secrets,
                       std::string* found) {
  for (const std::string& secret : secrets) {
    const std::string part = secret.substr(0, 12);
    if (secret.size() < 16 || text.find(part) != std::string::npos ||
        text.find(google::protobuf::CEscape(part)) != std::string::npos) {
      *found = google::protobuf::CEscape(part);
      return false;
    }
  }
  return true;
}

// The calls of `method` the backend took since the last ClearRequests.
inline std::vector<sandbox::DecodedCall> CallsOf(const std::string& method) {
  std::vector<sandbox::DecodedCall> calls;
  for (const auto& call : GameServerBackend()->Calls()) {
    if (call.method == method) calls.push_back(call);
  }
  return calls;
}

// The library's outside with the test's wall clock, a task list the test
// runs (or runs at once with `run_at_once`), the events kept, and a hook
// that may bend a reply after the real exchange.
struct GameServerRig {
  GameServerRig() {
    outside = GameServerOutside::Library();
    outside.wall_seconds = [this] {
      std::lock_guard<std::mutex> hold(lock);
      return wall;
    };
    outside.game_id = [this] { return game_id; };
    outside.fire_event = [this](int32_t id, EventBase* event) {
      std::lock_guard<std::mutex> hold(lock);
      ids.push_back(id);
      events.emplace_back(event);
    };
    outside.post = [this](std::function<void()> task,
                          std::shared_ptr<void> owner) {
      {
        std::lock_guard<std::mutex> hold(lock);
        ++posts;
        if (!run_at_once) {
          pending.push_back([task = std::move(task), owner] { task(); });
          return;
        }
      }
      task();
    };
    outside.invoke = [this](const std::string& method,
                            const google::protobuf::MessageLite& request,
                            google::protobuf::MessageLite* response,
                            int* http_status, int* error_code,
                            const share::GameTicketSlotRecord* ticket) {
      bool ok = service::InvokeWithTicket(method, request, response,
                                          http_status, error_code, ticket);
      if (ok && reply_hook) reply_hook(method, response);
      return ok;
    };
  }

  // Runs the tasks posted so far, oldest first.
  void RunPending() {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard<std::mutex> hold(lock);
      tasks.swap(pending);
    }
    for (auto& task : tasks) task();
  }
  void SetWall(uint32_t seconds) {
    std::lock_guard<std::mutex> hold(lock);
    wall = seconds;
  }
  std::vector<int32_t> Ids() {
    std::lock_guard<std::mutex> hold(lock);
    return ids;
  }
  template <typename E>
  std::vector<E*> EventsOf(int32_t id) {
    std::lock_guard<std::mutex> hold(lock);
    std::vector<E*> found;
    for (size_t i = 0; i < events.size(); ++i) {
      if (ids[i] == id) found.push_back(dynamic_cast<E*>(events[i].get()));
    }
    return found;
  }
  void ClearEvents() {
    std::lock_guard<std::mutex> hold(lock);
    ids.clear();
    events.clear();
  }

  GameServerOutside outside;
  uint64_t game_id = 2100;
  bool run_at_once = true;
  std::function<void(const std::string&, google::protobuf::MessageLite*)>
      reply_hook;
  std::mutex lock;
  uint32_t wall = 1000000;
  int posts = 0;
  std::vector<std::function<void()>> pending;
  std::vector<int32_t> ids;
  std::vector<std::unique_ptr<EventBase>> events;
};

}  // namespace velk::testing

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_GAME_SERVER_TEST_SUPPORT_H_
