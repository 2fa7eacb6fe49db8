// Posts the crash component's HTTP-routed QoS report bodies to the QoS web
// endpoints from one worker thread and one libcurl multi handle. Running
// normally the worker pushes one queued body per pass; once a stop is asked
// for it pushes everything queued and counts the time-out down, and only
// cancels the running posts as the last resort.
//
// Threads: any thread calls Report; the owner calls WaitForStop. The mutex
// guards the task list only; the worker alone touches the transfers and the
// curl handles. The failure sink is called from the worker holding no lock.
//
// A process that exits while a worker runs stops it first, through the
// bounded stop below, before libcurl's exit clean-up can pull the ground
// from under it; reports that come later in the exit are refused.
#ifndef VELK_SDK_COMMON_CRASH_CRASH_QOS_HTTP_HANDLER_H_
#define VELK_SDK_COMMON_CRASH_CRASH_QOS_HTTP_HANDLER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sdk/common/qos/qos_record.h"

namespace velk::crash {

// Receives the failure record of each post that did not answer 200.
using CrashQosFailureSink = std::function<void(const qos::QosRecord& record)>;

class CrashQosHttpHandler {
 public:
  explicit CrashQosHttpHandler(CrashQosFailureSink failure_sink);
  // Stops the worker: 200 ms for it to end, then its posts are cancelled.
  ~CrashQosHttpHandler();
  CrashQosHttpHandler(const CrashQosHttpHandler&) = delete;
  CrashQosHttpHandler& operator=(const CrashQosHttpHandler&) = delete;

  // Queues a copy of the body for the new server's endpoint (or the old
  // one's) and starts the worker when there is none. True when a worker
  // exists.
  bool Report(const qos::QOSRep& body, bool new_server);

  // Lets the worker push what is queued and finish within `timeout_ms`
  // (after a second more when bodies were still queued); past that its posts
  // are cancelled. True at once without a worker; false when posts were
  // still running when it stopped.
  bool WaitForStop(uint32_t timeout_ms);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// The report text the web endpoint takes, members in the order the endpoint
// was first given them, without a final line feed.
std::string BuildCrashReportJson(const qos::QOSRep& body);

}  // namespace velk::crash

#endif  // VELK_SDK_COMMON_CRASH_CRASH_QOS_HTTP_HANDLER_H_
