// The working part of the QoS facade: the report template with the values
// common to every report, the client mode, the queue of reports made before
// the mode is known, the HTTP reporter and the offline cache.
//
// Any thread reports. Locks, in order: the HTTP reporter's stop lock, the
// report lock (the template, the key, the mode, the offline cache), the queue
// lock, the HTTP reporter's task lock.
#ifndef VELK_SDK_COMMON_QOS_QOS_COMMAND_H_
#define VELK_SDK_COMMON_QOS_QOS_COMMAND_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/common/frame_work.h"
#include "sdk/common/qos/qos_http_handler.h"
#include "sdk/common/qos/qos_offline_cache.h"
#include "sdk/common/qos/qos_record.h"

namespace velk::qos {

inline constexpr uint32_t kQosModeQueue = 0;
inline constexpr uint32_t kQosModeHttp = 1;
inline constexpr uint32_t kQosModeOffline = 2;
// Reports kept while the client mode is unknown (about 1.5 KB each): a
// platform that never names the mode must not grow the game's memory with
// every backend call. Past it a report is refused, the first ones kept.
inline constexpr size_t kQosMaxQueuedReports = 1024;

struct QosOptions {
  QosHttpOptions http;
  QosCacheOptions cache;
  // The library's file version; read from the library when empty.
  std::string version;
  // Reports kept while the client mode is unknown.
  size_t max_queued_reports = kQosMaxQueuedReports;
};

class QosCommand : public std::enable_shared_from_this<QosCommand> {
 public:
  static std::shared_ptr<QosCommand> Create(QosOptions options);

  bool Report(const QosRecord& record);
  void SetClientMode(uint32_t mode);
  void SetCommonInfo(uint64_t velk_id, uint64_t xkq_id, uint64_t game_id,
                     uint64_t zone_id, uint32_t account_value);
  void SetXkqId(uint64_t xkq_id);
  void SetCommonQosParams(const std::string& json_text);
  void ReportOfflineQosData();
  // True when this call made a pass (at most one per 10,000 ms).
  bool ReportQueuedQos(uint64_t now_ms);
  const frame_work::DueTime& queued_pass_due() const { return next_pass_; }
  void ReportPendingAndStop();
  bool WaitForStop(uint32_t timeout_ms);
  void CopyQosKeptAtQuit(std::vector<QosKeptReport>* out) const;
  void ConfirmQosKeptDelivered(const std::vector<QosKeptReport>& written);
  bool ReportListOfQos(const std::vector<QosKeptReport>& reports);

  // The key as it now stands.
  std::string ReportKey() const;

 private:
  explicit QosCommand(QosOptions options);
  void RewriteKey();
  void Deliver(const QOSRep& body);  // under the report lock

  QosOptions options_;
  std::shared_ptr<QosHttpHandler> http_;

  mutable std::recursive_mutex report_lock_;  // guards the fields below
  uint32_t mode_ = kQosModeQueue;
  QOSRep template_;
  std::string version_;
  int32_t state_ = -1;
  uint64_t game_id_ = 0;
  uint64_t xkq_id_ = 0;
  uint64_t velk_id_ = 0;
  uint64_t zone_id_ = 0;
  uint32_t account_value_ = 0;
  QosOfflineCache cache_;
  uint64_t last_pass_ms_ = 0;
  bool passed_once_ = false;
  // When the next queued pass is due, so a frame between passes takes no
  // lock; set under the report lock.
  frame_work::DueTime next_pass_;

  std::mutex queue_lock_;  // guards queue_ and queue_refused_
  std::deque<QOSRep> queue_;
  // Refused past options_.max_queued_reports since the queue last emptied.
  uint64_t queue_refused_ = 0;
};

}  // namespace velk::qos

#endif  // VELK_SDK_COMMON_QOS_QOS_COMMAND_H_
