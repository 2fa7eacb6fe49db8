// One backend call as every service makes it: a start tick, a new session
// GUID in the request's stamp (kept for the log lines), the call, the reply's
// `result` where the reply has one, the failure code and the elapsed time,
// and at the end the event fired before the QoS record goes. QoS ids and
// record layouts stay with each service; a service that fires tagged call
// results or keeps no QoS record takes the call's codes and does its own
// ending.
#ifndef VELK_SHARE_SERVICE_SERVICE_CALL_H_
#define VELK_SHARE_SERVICE_SERVICE_CALL_H_

#include <google/protobuf/message_lite.h>

#include <cstdint>
#include <functional>
#include <string>

#include "sdk/common/qos/qos_record.h"
#include "sdk/common/velk_event.h"
#include "sdk/modules/velk_share/auth/ticket_slots.h"
#include "sdk/modules/velk_share/service/service_outside.h"

namespace velk {
class SessionStamp;
}

namespace velk::service {

// The code a failed call carries in logs and QoS records: the channel's
// error code, else the HTTP status.
inline int FailureCodeOf(int http_status, int channel_code) {
  return channel_code != 0 ? channel_code : http_status;
}

// `guid` as the session id of `stamp`, the one place a request's session
// is named.
void StampSession(SessionStamp* stamp, const std::string& guid);
// A new session GUID in `stamp`; answers it.
std::string StampNewSession(SessionStamp* stamp);

// One call, on the thread that runs it; `outside` outlives it.
class ServiceCall {
 public:
  // Reads the start tick (0 when the outside has no tick).
  explicit ServiceCall(const ServiceOutside& outside);
  // A call of code that is handed no outside: the channel's typed call, the
  // library's GUIDs, no tick, no event queue and no QoS.
  ServiceCall();

  // The session GUID, made at its first use by the outside's `new_guid`
  // (the library's when empty); a source that has none leaves it empty.
  const std::string& guid() const;
  // Puts the session GUID into the request's stamp.
  void Stamp(SessionStamp* stamp) const;

  // Calls `method` through the outside's typed call (the channel's when the
  // outside has none), under `ticket`, or the channel's own credential when
  // null. True when the reply arrived and decoded; `response` is filled
  // then, and reply_result() is its `result` when it has one.
  template <typename Response>
  bool Call(const std::string& method,
            const google::protobuf::MessageLite& request, Response* response,
            const share::GameTicketSlotRecord* ticket = nullptr) {
    const bool ok = Run([&](int* http_status, int* channel_code) {
      return Invoke(method, request, response, http_status, channel_code,
                    ticket);
    });
    if constexpr (requires { response->result(); }) {
      reply_result_ = ok ? static_cast<uint32_t>(response->result()) : 0;
    }
    return ok;
  }
  // The same bookkeeping around a call of another flavour (a transfer, a
  // reply taken in part): `exchange` fills the HTTP status and the channel's
  // code and answers whether the reply arrived.
  bool Run(
      const std::function<bool(int* http_status, int* channel_code)>& exchange);

  // True when the reply arrived and its `result` (if any) is 0.
  bool succeeded() const { return arrived_ && reply_result_ == 0; }
  bool arrived() const { return arrived_; }
  // The arrived reply's `result`; 0 before a reply or when it has none.
  uint32_t reply_result() const { return reply_result_; }
  int http_status() const { return http_status_; }
  int channel_code() const { return channel_code_; }
  // The channel's error code, or the HTTP status when the channel has none.
  int failure_code() const {
    return FailureCodeOf(http_status_, channel_code_);
  }

  // Milliseconds since the call was made; the tick may wrap. 0 when the
  // outside has no tick.
  int32_t elapsed_ms() const;

  // Fires `event` (when not null; the queue takes it), then reports
  // `record`.
  void Finish(EventBase* event, const qos::QosRecord& record) const;
  // Fires `event`, or deletes it when the outside has no event queue.
  void Fire(EventBase* event) const;
  void Report(const qos::QosRecord& record) const;

  const ServiceOutside& outside() const { return outside_; }

 private:
  bool Invoke(const std::string& method,
              const google::protobuf::MessageLite& request,
              google::protobuf::MessageLite* response, int* http_status,
              int* channel_code, const share::GameTicketSlotRecord* ticket);
  uint32_t Tick() const;

  const ServiceOutside& outside_;
  const uint32_t start_tick_;
  // Made on first use: a call that stamps nothing costs no GUID.
  mutable std::string guid_;
  mutable bool guid_made_ = false;
  bool arrived_ = false;
  uint32_t reply_result_ = 0;
  int http_status_ = 0;
  int channel_code_ = 0;
};

}  // namespace velk::service

#endif  // VELK_SHARE_SERVICE_SERVICE_CALL_H_
