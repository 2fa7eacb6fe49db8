// What a backend service component needs of the rest of the library: the
// tick, the task pool, the typed backend call, the event queue, QoS and the
// platform's offline state. Each component's own outside derives from it and
// adds only its extras; the library passes the real ones, tests their own.
#ifndef VELK_SHARE_SERVICE_SERVICE_OUTSIDE_H_
#define VELK_SHARE_SERVICE_SERVICE_OUTSIDE_H_

#include <google/protobuf/message_lite.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "sdk/common/qos/qos_record.h"
#include "sdk/common/velk_event.h"
#include "sdk/modules/velk_share/auth/ticket_slots.h"

namespace velk::service {

// Posts a task to the pool. It takes a stand-in that knows nothing of owners
// as well: the owner then rides inside the task, so it still lives until the
// task has run.
class ServicePost {
 public:
  using Task = std::function<void()>;
  using Owner = std::shared_ptr<void>;

  ServicePost() = default;
  template <typename F>
  requires std::is_invocable_v<F&, Task, Owner> ServicePost(F post)
      : post_(std::move(post)) {}  // NOLINT: a callable value
  template <typename F>
  requires(!std::is_invocable_v<F&, Task, Owner> &&
           std::is_invocable_v<F&, Task>)
      ServicePost(F post)  // NOLINT: a callable value
      : post_([post = std::move(post)](Task task, Owner owner) mutable {
          if (owner == nullptr) {
            post(std::move(task));
            return;
          }
          post([task = std::move(task), owner = std::move(owner)] { task(); });
        }) {}

  // `owner` (may be empty) lives until `task` has run.
  void operator()(Task task, Owner owner = nullptr) const {
    post_(std::move(task), std::move(owner));
  }
  explicit operator bool() const { return static_cast<bool>(post_); }

 private:
  std::function<void(Task, Owner)> post_;
};

// The typed backend call: (method, request, response, HTTP status, channel
// error code, ticket); `http_status` and `error_code` may be null, and a null
// ticket calls under the channel's own credential. A stand-in without the
// ticket parameter is taken as well and answers every call the same way.
class ServiceInvoke {
 public:
  using Call = std::function<bool(
      const std::string& method, const google::protobuf::MessageLite& request,
      google::protobuf::MessageLite* response, int* http_status,
      int* error_code, const share::GameTicketSlotRecord* ticket)>;

  ServiceInvoke() = default;
  template <typename F>
  requires std::is_invocable_r_v<bool, F&, const std::string&,
                                 const google::protobuf::MessageLite&,
                                 google::protobuf::MessageLite*, int*, int*,
                                 const share::GameTicketSlotRecord*>
  ServiceInvoke(F call) : call_(std::move(call)) {}  // NOLINT: a callable value
  template <typename F>
  requires(!std::is_invocable_r_v<bool, F&, const std::string&,
                                  const google::protobuf::MessageLite&,
                                  google::protobuf::MessageLite*, int*, int*,
                                  const share::GameTicketSlotRecord*> &&
           std::is_invocable_r_v<bool, F&, const std::string&,
                                 const google::protobuf::MessageLite&,
                                 google::protobuf::MessageLite*, int*, int*>)
      ServiceInvoke(F call)  // NOLINT: a callable value
      : call_([call = std::move(call)](
                  const std::string& method,
                  const google::protobuf::MessageLite& request,
                  google::protobuf::MessageLite* response, int* http_status,
                  int* error_code, const share::GameTicketSlotRecord*) mutable {
          return call(method, request, response, http_status, error_code);
        }) {}

  bool operator()(const std::string& method,
                  const google::protobuf::MessageLite& request,
                  google::protobuf::MessageLite* response, int* http_status,
                  int* error_code,
                  const share::GameTicketSlotRecord* ticket = nullptr) const {
    return call_(method, request, response, http_status, error_code, ticket);
  }
  explicit operator bool() const { return static_cast<bool>(call_); }

 private:
  Call call_;
};

// Copies share nothing but what the functions capture. Each function may be
// called from any thread. A component that keeps no elapsed times may leave
// `tick_ms` empty (its calls then read 0 ms), and one whose calls go to the
// channel itself may leave `invoke` and `new_guid` empty: a `ServiceCall`
// takes the channel's typed call and the library's GUIDs for them.
struct ServiceOutside {
  // Milliseconds of the monotonic tick, for elapsed times; it wraps.
  std::function<uint32_t()> tick_ms;
  // Runs the task on a pool worker, on a queue of its own.
  ServicePost post;
  ServiceInvoke invoke;
  // A new GUID text for a request's session; false when none can be had.
  std::function<bool(std::string*)> new_guid;
  // Takes ownership of the event.
  std::function<void(int32_t event_id, EventBase* event)> fire_event;
  std::function<void(const qos::QosRecord&)> report_qos;
  // The platform's system state is 2.
  std::function<bool()> offline;

  // The library's own: the tick count, the task pool, the service channel,
  // the GUIDs, the callback manager, the QoS facade and the platform state.
  static ServiceOutside Library();
};

}  // namespace velk::service

#endif  // VELK_SHARE_SERVICE_SERVICE_OUTSIDE_H_
