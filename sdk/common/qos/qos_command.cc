#include "sdk/common/qos/qos_command.h"

#include <json/json.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>

#include "sdk/common/file_util.h"
#include "sdk/common/qos/qos_report_text.h"
#include "sdk/common/velk_log.h"

namespace velk::qos {
namespace {

constexpr uint64_t kQueuedPassMs = 10000;

// The file version of the library that holds this code, "%u.%u.%u.%u".
std::string ThisModuleVersion() {
  std::string version;  // stays empty when the record cannot be read
  GetCurrentModuleVersion(&version);
  return version;
}

uint64_t MonotonicNs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

}  // namespace

// The reporter is made after the command because its failure sink needs a weak pointer to it. A
// strong pointer would form a cycle, command to reporter to sink to command, and neither would be
// freed. A failure that arrives once the command is gone finds a null pointer and is dropped.
std::shared_ptr<QosCommand> QosCommand::Create(QosOptions options) {
  std::shared_ptr<QosCommand> command(new QosCommand(std::move(options)));
  std::weak_ptr<QosCommand> weak = command;
  command->http_ = QosHttpHandler::Create(
      command->options_.http, [weak](const QosRecord& record) {
        std::shared_ptr<QosCommand> self = weak.lock();
        return self != nullptr && self->Report(record);
      });
  return command;
}

QosCommand::QosCommand(QosOptions options)
    : options_(std::move(options)), cache_(options_.cache) {
  version_ = options_.version;
  if (version_.empty()) version_ = ThisModuleVersion();
  template_.QosList[0].Comm.IntNum = kQosCommonInts;
  template_.QosList[0].Comm.StrNum = kQosCommonStrs;
}

std::string QosCommand::ReportKey() const {
  std::lock_guard<std::recursive_mutex> hold(report_lock_);
  char key[kQosStrSize] = {};
  std::snprintf(key, sizeof(key),
                "%s#%d#%" PRId64 "#%" PRId64 "#%" PRId64 "#%" PRId64 "#%u",
                version_.c_str(), state_, static_cast<int64_t>(game_id_),
                static_cast<int64_t>(xkq_id_), static_cast<int64_t>(velk_id_),
                static_cast<int64_t>(zone_id_), account_value_);
  return key;
}

void QosCommand::RewriteKey() { SetQosString(&template_, 3, ReportKey()); }

bool QosCommand::Report(const QosRecord& record) {
  VELK_LOGF_TRACE("[Qos][Report]qos report arrived, qos_id = %d",
                  record.qos_id);
  std::lock_guard<std::recursive_mutex> hold(report_lock_);
  uint64_t now = MonotonicNs();
  QosEntry& entry = template_.QosList[0];
  QosComm& comm = entry.Comm;
  // The 64-bit time is split over two 32-bit slots, low half first: 5,000,000,000 ns is stored as
  // 705032704 and 1. A reader must take the low half as unsigned when joining them.
  comm.IntList[2] = static_cast<int32_t>(now & 0xffffffffu);
  comm.IntList[3] = static_cast<int32_t>(now >> 32);
  entry.QosID = record.qos_id;
  comm.IntList[4] = record.qos_id;
  // The record's own values start right after the common ones, and those beyond the list's size
  // are dropped. Slots are not cleared between reports, so IntNum and StrNum must be set each time
  // to mark where this report ends.
  int ints = kQosCommonInts;
  for (int32_t value : record.int_values) {
    if (ints >= kQosIntListSize) break;
    comm.IntList[ints++] = value;
  }
  comm.IntNum = ints;
  int strs = kQosCommonStrs;
  for (const std::string& text : record.str_values) {
    if (strs >= kQosStrListSize) break;
    SetQosString(&template_, strs++, RedactSecrets(text));
  }
  comm.StrNum = strs;
  switch (mode_) {
    case kQosModeQueue: {
      std::lock_guard<std::mutex> hold_queue(queue_lock_);
      // Only the first refusal is logged; the rest are counted, and SetClientMode logs the total
      // and resets it.
      if (queue_.size() >= options_.max_queued_reports) {
        if (queue_refused_++ == 0) {
          VELK_LOGF_ERROR(
              "[Qos][Report]%zu reports wait for the client mode, reports "
              "refused until it is known, qos_id = %d",
              queue_.size(), record.qos_id);
        }
        return false;
      }
      queue_.push_back(template_);
      return true;
    }
    case kQosModeHttp:
      DumpReport(template_);
      // True means the reporter accepted the text, to post or to hold at quit, not that the
      // endpoint received it.
      return http_ != nullptr && http_->PostReport(template_);
    case kQosModeOffline:
      cache_.SaveOfflineQosData(template_);
      return true;
    default:
      return false;
  }
}

void QosCommand::Deliver(const QOSRep& body) {
  if (mode_ == kQosModeOffline) {
    cache_.SaveOfflineQosData(body);
  } else {
    DumpReport(body);
    if (http_ != nullptr) http_->PostReport(body);
  }
}

// The report lock is held from the mode change until the queue is empty, so a report made
// meanwhile on another thread waits and cannot overtake the queued ones.
void QosCommand::SetClientMode(uint32_t mode) {
  VELK_LOGF_TRACE("[Qos]SetClientMode, client_mode = [%u]", mode);
  std::lock_guard<std::recursive_mutex> hold(report_lock_);
  mode_ = mode;
  RewriteKey();
  std::lock_guard<std::mutex> hold_queue(queue_lock_);
  if (queue_refused_ != 0) {
    VELK_LOGF_ERROR(
        "[Qos]SetClientMode, %llu reports were refused while the mode was "
        "unknown",
        static_cast<unsigned long long>(queue_refused_));
    queue_refused_ = 0;
  }
  for (const QOSRep& body : queue_) Deliver(body);
  queue_.clear();
}

void QosCommand::SetCommonInfo(uint64_t velk_id, uint64_t xkq_id,
                               uint64_t game_id, uint64_t zone_id,
                               uint32_t account_value) {
  std::lock_guard<std::recursive_mutex> hold(report_lock_);
  velk_id_ = velk_id;
  xkq_id_ = xkq_id;
  game_id_ = game_id;
  zone_id_ = zone_id;
  account_value_ = account_value;
  state_ = 1;
  RewriteKey();
}

void QosCommand::SetXkqId(uint64_t xkq_id) {
  std::lock_guard<std::recursive_mutex> hold(report_lock_);
  xkq_id_ = xkq_id;
  RewriteKey();
}

void QosCommand::SetCommonQosParams(const std::string& json_text) {
  // No text is no object, and the reader's settings cost more to build than
  // most documents cost to parse.
  if (json_text.empty()) return;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value doc;
  std::string errors;
  if (!reader->parse(json_text.data(), json_text.data() + json_text.size(),
                     &doc, &errors) ||
      !doc.isObject()) {
    return;
  }
  std::lock_guard<std::recursive_mutex> hold(report_lock_);
  for (int i = 0; i < kQosCommonInts; ++i) {
    const Json::Value& value = doc["int" + std::to_string(i)];
    if (value.isInt()) template_.QosList[0].Comm.IntList[i] = value.asInt();
  }
  for (int i = 0; i < kQosCommonStrs; ++i) {
    const Json::Value& value = doc["str" + std::to_string(i)];
    if (value.isString()) {
      SetQosString(&template_, i, RedactSecrets(value.asString()));
    }
  }
}

void QosCommand::ReportOfflineQosData() {
  std::shared_ptr<QosHttpHandler> http = http_;
  cache_.ReportOfflineQosData([http](const QOSRep& body) {
    return http != nullptr && http->PostReport(body);
  });
}

// The first check takes no lock, so two threads may both get past it; the check under the lock
// lets only one make the pass. After a pass at 25000, a call at 30000 returns false and the next
// pass is due at 35000. passed_once_ lets the first pass through even when the clock is still
// below 10000.
bool QosCommand::ReportQueuedQos(uint64_t now_ms) {
  if (!next_pass_.IsDue(now_ms)) return false;
  std::lock_guard<std::recursive_mutex> hold(report_lock_);
  if (passed_once_ && now_ms - last_pass_ms_ < kQueuedPassMs) return false;
  passed_once_ = true;
  last_pass_ms_ = now_ms;
  next_pass_.Set(now_ms + kQueuedPassMs);
  // No component defers records yet, so the pass has nothing to send.
  return true;
}

// Stops nothing by itself: texts already pending are still posted, and later ones are held for
// CopyQosKeptAtQuit.
void QosCommand::ReportPendingAndStop() {
  if (http_ != nullptr) http_->SetAboutToQuit();
}

// Must not be called with the report lock held: the worker may be waiting for that lock to report
// a failed post while it holds the stop lock this call needs.
bool QosCommand::WaitForStop(uint32_t timeout_ms) {
  return http_ != nullptr && http_->WaitForStop(timeout_ms);
}

void QosCommand::CopyQosKeptAtQuit(std::vector<QosKeptReport>* out) const {
  out->clear();
  if (http_ != nullptr) http_->CopyHeld(out);
}

void QosCommand::ConfirmQosKeptDelivered(
    const std::vector<QosKeptReport>& written) {
  if (http_ != nullptr) http_->ConfirmHeldDelivered(written);
}

bool QosCommand::ReportListOfQos(const std::vector<QosKeptReport>& reports) {
  if (http_ == nullptr) return false;
  for (const QosKeptReport& pair : reports) {
    // The true argument bypasses the about-to-quit hold; without it the text would go back onto
    // the held list instead of being posted.
    http_->PostText(pair.qos_id, pair.text, true);
  }
  // Posted now, so the stop must not post them a second time.
  http_->ConfirmHeldDelivered(reports);
  return true;
}

}  // namespace velk::qos
