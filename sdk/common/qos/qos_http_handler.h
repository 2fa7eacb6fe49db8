// Posts QoS report texts to the QoS web endpoint, one multipart form post per
// report, from one worker thread that drives one libcurl multi handle, so the
// threads that report never wait for the network.
//
// States: normal (texts are posted), about to quit (texts are held back for
// the platform client unless the caller insists), stopping (every report is
// refused), stopped (worker gone).
//
// Threads: any thread calls PostReport and PostText; the worker alone touches
// the curl handles and the transfers; the game's thread calls SetAboutToQuit,
// CopyHeld, ConfirmHeldDelivered and WaitForStop.
// Locks, in order: stop lock (the stopping flag; held by the worker while it
// reports a failed post), then the facade's report lock, then the task lock
// (the pending and held lists, the worker's end), held only for list work.
#ifndef VELK_SDK_COMMON_QOS_QOS_HTTP_HANDLER_H_
#define VELK_SDK_COMMON_QOS_QOS_HTTP_HANDLER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sdk/common/qos/qos_record.h"
#include "sdk/common/qos/qos_settings.h"

namespace velk::qos {

struct QosHttpOptions {
  std::string endpoint_url = QosSettings().endpoint_url;
  // Whole-transfer limit of one post.
  long transfer_timeout_ms = 5000;
  // How long the worker waits for a next text, nothing posting, before it
  // ends; the next text starts another. Long enough for the reports of one
  // burst to share the worker and its connections.
  int idle_end_ms = 10000;
  // Certificate authorities trusted for an https endpoint, beside nothing
  // else; empty means the system's.
  std::string ca_bundle;
};

// Receives the failure record of a post the endpoint did not take; the
// facade's Report.
using QosFailureSink = std::function<bool(const QosRecord& record)>;

class QosHttpHandler : public std::enable_shared_from_this<QosHttpHandler> {
 public:
  static std::shared_ptr<QosHttpHandler> Create(QosHttpOptions options,
                                                QosFailureSink failure_sink);
  ~QosHttpHandler();
  QosHttpHandler(const QosHttpHandler&) = delete;
  QosHttpHandler& operator=(const QosHttpHandler&) = delete;

  // Builds the report text of `body` and posts it. False after the stop.
  bool PostReport(const QOSRep& body);
  // Queues one text for the worker (started by a post when none runs), or holds
  // it back in the about-to-quit state unless `post_when_quitting`. False after
  // the stop or when no worker could start.
  bool PostText(int32_t qos_id, const std::string& text,
                bool post_when_quitting = false);

  void SetAboutToQuit();
  // The held pairs, in arrival order; the handler keeps them until they are
  // confirmed delivered (or posted by WaitForStop).
  void CopyHeld(std::vector<QosKeptReport>* out) const;
  // Drops one held pair per entry of `delivered` (the ones the platform
  // client took, or that were posted another way).
  void ConfirmHeldDelivered(const std::vector<QosKeptReport>& delivered);

  // Posts what is still held (so nothing is lost silently), refuses every
  // later report, and waits up to `timeout_ms` (0 means 200) for the worker;
  // past that, running posts are cancelled. True when the worker ended in
  // time; false on a second call, without a worker, or after cancelling.
  bool WaitForStop(uint32_t timeout_ms);

  class Impl;

 private:
  QosHttpHandler(QosHttpOptions options, QosFailureSink failure_sink);
  std::unique_ptr<Impl> impl_;
};

// The failure record of one post: the post's qos id, response code and
// times in milliseconds, and the response text.
QosRecord MakeQosFailureRecord(int32_t qos_id, long response_code,
                               double total_seconds, double connect_seconds,
                               const std::string& response);

}  // namespace velk::qos

#endif  // VELK_SDK_COMMON_QOS_QOS_HTTP_HANDLER_H_
