/*
 * Carries out the steps of one backend call through a ServiceOutside, whose functions used here
 * may each be unset. Unset ones fall back: the typed call and the GUID to the library's own, the
 * tick to 0, events to deletion, QoS to nothing. The constructor takes the start tick, Run resets
 * and records one exchange, and Finish fires the event before it reports.
 */
#include "sdk/modules/velk_share/service/service_call.h"

#include "sdk/common/guid_string.h"
#include "sdk/modules/velk_share/service/invoke.h"
#include "velk/share/proto/velk_common_message.pb.h"

namespace velk::service {
void StampSession(SessionStamp* stamp, const std::string& guid) {
  stamp->mutable_session_id()->set_guid(guid);
}

std::string StampNewSession(SessionStamp* stamp) {
  std::string guid;
  GetGuidString(&guid);
  StampSession(stamp, guid);
  return guid;
}

namespace {

// Nothing set: every member takes its default.
const ServiceOutside& BareOutside() {
  // Has static lifetime because a ServiceCall keeps only a reference to its outside; a local would
  // dangle.
  static const ServiceOutside* const bare = new ServiceOutside();
  return *bare;
}

}  // namespace

// Tick() reads through outside_, which is bound first only because the class declares it before
// start_tick_; keep that order.
ServiceCall::ServiceCall(const ServiceOutside& outside)
    : outside_(outside), start_tick_(Tick()) {}

ServiceCall::ServiceCall() : ServiceCall(BareOutside()) {}

uint32_t ServiceCall::Tick() const {
  return outside_.tick_ms ? outside_.tick_ms() : 0;
}

const std::string& ServiceCall::guid() const {
  // A flag rather than a test for an empty guid_, so a source that gives nothing is asked only
  // once.
  if (!guid_made_) {
    guid_made_ = true;
    if (outside_.new_guid) {
      outside_.new_guid(&guid_);
    } else {
      GetGuidString(&guid_);
    }
  }
  return guid_;
}

void ServiceCall::Stamp(SessionStamp* stamp) const {
  StampSession(stamp, guid());
}

bool ServiceCall::Invoke(const std::string& method,
                         const google::protobuf::MessageLite& request,
                         google::protobuf::MessageLite* response,
                         int* http_status, int* channel_code,
                         const share::GameTicketSlotRecord* ticket) {
  if (outside_.invoke) {
    return outside_.invoke(method, request, response, http_status, channel_code,
                           ticket);
  }
  return InvokeWithTicket(method, request, response, http_status, channel_code,
                          ticket);
}

bool ServiceCall::Run(
    const std::function<bool(int* http_status, int* channel_code)>& exchange) {
  // Reset first so an object used for a second call does not show the first one's codes or result.
  http_status_ = 0;
  channel_code_ = 0;
  reply_result_ = 0;
  arrived_ = exchange(&http_status_, &channel_code_);
  return arrived_;
}

int32_t ServiceCall::elapsed_ms() const {
  // Unsigned subtraction survives a wrapped tick: from 0xFFFFFFF0 to 0x10 gives 32 ms.
  return static_cast<int32_t>(Tick() - start_tick_);
}

void ServiceCall::Finish(EventBase* event, const qos::QosRecord& record) const {
  if (event != nullptr) Fire(event);
  Report(record);
}

void ServiceCall::Fire(EventBase* event) const {
  if (outside_.fire_event) {
    outside_.fire_event(event->get_event_id(), event);
  } else {
    delete event;
  }
}

void ServiceCall::Report(const qos::QosRecord& record) const {
  if (outside_.report_qos) outside_.report_qos(record);
}

}  // namespace velk::service
