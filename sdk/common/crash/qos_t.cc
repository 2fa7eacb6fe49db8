/*
 * Sends crash QoS records by filling one shared report template and passing it to the UDP probe,
 * the HTTP handler or the offline cache. A record's kind is looked up for its QoS id, the id's
 * flags pick the server, and the common fields set earlier stay in the template from report to
 * report. The critical section is held from the clock stamp to the send, so a setter on another
 * thread cannot change a half-filled report. Cached reports take a shorter path: they are complete
 * already and are resent by their stored id, without touching the template.
 */
#include "sdk/common/crash/qos_t.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>

#include "framework/lib_src/vitalz/vitalz.h"
#include "sdk/common/crash/crash_log.h"
#include "sdk/common/crash/crash_qos_cache.h"
#include "sdk/common/crash/crash_qos_http_handler.h"
#include "sdk/common/crash/crash_qos_settings.h"
#include "sdk/common/crash/crash_utils.h"

namespace velk::crash {
namespace {

// The template's first six ints are the version pair (0 and 1), the clock halves (2 and 3), the
// QoS id (4) and a fixed -1 (5). Its first five texts are the key and four common texts. A
// record's own values start right after these, so moving a common field means changing these
// counts too.
constexpr int kCommonInts = 6;
constexpr int kCommonStrs = 5;
constexpr int kMaxRecordInts = qos::kQosIntListSize - kCommonInts;
constexpr int kMaxRecordStrs = qos::kQosStrListSize - kCommonStrs;
// Bits, not a sequence: an id may carry both, and Route tests each with &.
constexpr int kRouteNewServer = 2;
constexpr int kRouteOldServer = 1;

// The probe speaks its own layout of the same report.
void ToProbeReport(const qos::QOSRep& body, ::QOSRep* out) {
  // Zeroed first, so that probe fields not copied below go out as zero rather than as stack
  // contents.
  std::memset(out, 0, sizeof(*out));
  out->BusinessID = body.BusinessID;
  std::memcpy(out->CltID, body.CltID, sizeof(out->CltID));
  std::memcpy(out->ServerID, body.ServerID, sizeof(out->ServerID));
  out->QosNum = 1;
  out->Flag = body.Flag;
  const qos::QosEntry& entry = body.QosList[0];
  QOSCSQosRep& item = out->QosList[0];
  item.QosID = entry.QosID;
  item.QosVal = entry.QosVal;
  item.AppendDescFlag = QOS_APPEND_DESC_COMM;
  QOSAppendDescComm& comm = item.AppendDesc.Comm;
  // The counts are clamped because a reader of the probe report goes by them; a negative or
  // oversized count must not lead past the lists.
  comm.IntNum = std::clamp(entry.Comm.IntNum, 0, qos::kQosIntListSize);
  std::memcpy(comm.IntList, entry.Comm.IntList, sizeof(comm.IntList));
  comm.StrNum = std::clamp(entry.Comm.StrNum, 0, qos::kQosStrListSize);
  for (int i = 0; i < qos::kQosStrListSize; ++i) {
    std::memcpy(comm.StrList[i], entry.Comm.StrList[i], qos::kQosStrSize);
    // Every slot is copied whole, used or not, and ended here by force, so a text that fills its
    // slot still has a terminator.
    comm.StrList[i][qos::kQosStrSize - 1] = '\0';
  }
}

}  // namespace

// Holds all the state of the reporter. The private helpers do not take the section themselves,
// except Report, so their callers must already hold it.
struct qos_t::Impl {
  Impl();
  ~Impl();

  // Everything below is guarded by `section`.
  CrashCriticalSection section;
  // The template lives across reports. FillReportBody overwrites only the record's part, the QoS
  // id slot and the counts; the common fields keep what the setters last wrote.
  qos::QOSRep body;
  std::string key_text;
  int32_t key_value1 = 0;
  int32_t key_value2 = 0;
  int client_mode = 1;
  // Kind to QoS id for the UDP route. The ids must match those Resend tests, or a cached report of
  // a new id would be dropped there.
  std::map<int32_t, int32_t> udp_kinds = {
      {kCrashQosKindUdp, kCrashQosUdpId},
      {kCrashQosKindUdpOther, kCrashQosUdpOtherId}};
  std::map<int32_t, int32_t> http_kinds = {
      {kCrashQosKindHttp, kCrashQosHttpId},
      {kCrashQosKindHttpOther, kCrashQosHttpOtherId}};
  // Keyed by QoS id, not by kind.
  std::map<int32_t, int> route_flags;
  // Both handles are set together in OpenHandles and cleared together in CloseHandles, so
  // handles_open speaks for the pair.
  VitalzHandle* old_handle = nullptr;
  VitalzHandle* new_handle = nullptr;
  bool handles_open = false;
  CrashQosCache cache;
  std::unique_ptr<CrashQosHttpHandler> http;

  void RewriteKey();
  void FillReportBody(int32_t qos_id, const qos::QosRecord& record);
  bool ReportByUdp(bool new_server);
  bool ReportByHttp(bool new_server);
  bool SendByProbe(const qos::QOSRep& report, bool new_server);
  bool OpenHandles();
  void CloseHandles();
  void Resend(const qos::QOSRep& report, bool new_server);
  void StampClock();
  void Route(int32_t id, const qos::QosRecord& record, bool udp);
  void Report(const qos::QosRecord& record);
  int PackUdp(const qos::QosRecord& record, void* buffer, int size,
              int* socket);
};

qos_t::Impl::Impl() {
  section.Init();
  body.QosNum = 1;
  body.Flag = 1;
  body.QosList[0].QosVal = 0;
  body.QosList[0].AppendDescFlag = 2;
  // No method here writes this slot again, so each report filled from the template carries the -1.
  body.QosList[0].Comm.IntList[5] = -1;
  // Every id starts out with the new server alone; the loops also make sure that later lookups by
  // a table's id find an entry.
  for (const auto& [kind, id] : udp_kinds) route_flags[id] = kRouteNewServer;
  for (const auto& [kind, id] : http_kinds) route_flags[id] = kRouteNewServer;
  // Gives the key slot its form before a setter has been called.
  RewriteKey();
  // The worker reports a failed post as a kind-1 record, which travels by
  // UDP and so never causes another post.
  http = std::make_unique<CrashQosHttpHandler>(
      [this](const qos::QosRecord& record) { Report(record); });
}

qos_t::Impl::~Impl() {
  // The worker may still report a failure through this object.
  http.reset();
  // Taken only after the handler is gone: a last Report from its worker enters this section and
  // may use the handles, so holding it during the reset could block that worker.
  section.Enter();
  CloseHandles();
  section.Leave();
  section.Delete();
}

// Must follow each change to one of the key's four parts. Text "ab", values 3 and -4 and mode 1
// give "ab#3#-4#1".
void qos_t::Impl::RewriteKey() {
  // snprintf cuts the key at 127 characters, so an overlong text costs the numbers behind it, not
  // memory past the buffer.
  char key[128];
  std::snprintf(key, sizeof(key), "%s#%d#%d#%d", key_text.c_str(), key_value1,
                key_value2, client_mode);
  qos::SetQosString(&body, 0, key);
}

void qos_t::Impl::FillReportBody(int32_t qos_id, const qos::QosRecord& record) {
  qos::QosComm& comm = body.QosList[0].Comm;
  comm.IntList[4] = qos_id;
  // Values beyond the room left after the common part are dropped, without an error.
  int ints =
      std::min(static_cast<int>(record.int_values.size()), kMaxRecordInts);
  // Clears what a longer record left behind. After {1, 2, 3}, a record {5, 7} leaves 5, 7, 0 from
  // index 6 on, with IntNum 8.
  std::fill(comm.IntList + kCommonInts, comm.IntList + qos::kQosIntListSize, 0);
  std::copy_n(record.int_values.begin(), ints, comm.IntList + kCommonInts);
  comm.IntNum = kCommonInts + ints;
  int strs =
      std::min(static_cast<int>(record.str_values.size()), kMaxRecordStrs);
  // The texts need the same clearing, since ToProbeReport copies all slots, not just the counted
  // ones.
  for (int i = kCommonStrs; i < qos::kQosStrListSize; ++i) {
    qos::SetQosString(&body, i, "");
  }
  for (int i = 0; i < strs; ++i) {
    qos::SetQosString(&body, kCommonStrs + i, record.str_values[i]);
  }
  comm.StrNum = kCommonStrs + strs;
}

// Opens both handles or neither, and does nothing when they are open. Locals hold the new handles
// until both opens have succeeded, so a failure leaves the members as they were and a later call
// can try again.
bool qos_t::Impl::OpenHandles() {
  if (handles_open) return true;
  CrashQosSettings settings = GetCrashQosSettings();
  char error[1024] = {};
  VitalzHandle* old_server = nullptr;
  VitalzHandle* new_server = nullptr;
  if (vitalz_open(&old_server, 0, settings.old_udp_host.c_str(),
                  settings.old_udp_port, error, sizeof(error)) != 0 ||
      vitalz_open(&new_server, 0, settings.udp_host.c_str(), settings.udp_port,
                  error, sizeof(error)) != 0) {
    // Reached with a live first handle when the second open failed; that one would leak otherwise.
    if (old_server != nullptr) vitalz_close(&old_server);
    CrashLogWrite(kCrashLogError, "%s", error);
    return false;
  }
  old_handle = old_server;
  new_handle = new_server;
  handles_open = true;
  CrashLogWrite(kCrashLogError, "[VelkCrashSender] QOS UDP inited");
  return true;
}

void qos_t::Impl::CloseHandles() {
  // Walks the addresses of the members, so each is nulled even when its close fails; a failed
  // close is logged and not retried.
  for (VitalzHandle** handle : {&old_handle, &new_handle}) {
    if (*handle != nullptr && vitalz_close(handle) != 0) {
      CrashLogWrite(kCrashLogError, "cannot close qos handle");
    }
    *handle = nullptr;
  }
  handles_open = false;
}

bool qos_t::Impl::SendByProbe(const qos::QOSRep& report, bool new_server) {
  VitalzHandle* handle = new_server ? new_handle : old_handle;
  if (handle == nullptr) return false;
  ::QOSRep probe_report;
  ToProbeReport(report, &probe_report);
  return vitalz_report(handle, nullptr, &probe_report) >= 1;
}

bool qos_t::Impl::ReportByUdp(bool new_server) {
  // A saved report counts as reported, so Route goes on to the old server's flag and may save the
  // same body a second time for that server.
  if (client_mode == 2) {
    cache.SaveOfflineQosData(body, new_server);
    return true;
  }
  // The handles are not opened here on demand: opening may resolve a host, which the crash path
  // must not do.
  if (!handles_open) {
    CrashLogWrite(kCrashLogError, "handle is invalid, cannot report qos");
    return false;
  }
  // The level is asked first so that the report text is built only when it will be logged.
  if (CrashLogIsOn(kCrashLogDebug)) {
    CrashLogWrite(kCrashLogDebug, "%s", FormatReportText(body).c_str());
  }
  if (!SendByProbe(body, new_server)) {
    CrashLogWrite(kCrashLogError, "cannot report qos");
    return false;
  }
  return true;
}

bool qos_t::Impl::ReportByHttp(bool new_server) {
  if (client_mode == 2) {
    cache.SaveOfflineQosData(body, new_server);
    return true;
  }
  if (CrashLogIsOn(kCrashLogDebug)) {
    CrashLogWrite(kCrashLogDebug, "%s", FormatReportText(body).c_str());
  }
  // True does not yet mean that the endpoint took the post: the worker tells of a failed one
  // afterwards with a kind-1 record.
  if (!http->Report(body, new_server)) {
    CrashLogWrite(kCrashLogError, "cannot report qos by http");
    return false;
  }
  return true;
}

// Picks the way by the QoS id, as a cached report holds no kind. The client mode is not looked at,
// so nothing is saved back to the cache from here. An id outside the four, such as 999, is passed
// over silently.
void qos_t::Impl::Resend(const qos::QOSRep& report, bool new_server) {
  int32_t id = report.QosList[0].QosID;
  if (id == kCrashQosUdpId || id == kCrashQosUdpOtherId) {
    // Unlike ReportByUdp, this opens the handles when needed, since a resend does not run on the
    // crash path.
    if (!OpenHandles() || !SendByProbe(report, new_server)) {
      CrashLogWrite(kCrashLogError,
                    "[Qos]ReportOfflineQosData, report qos failed");
    }
  } else if (id == kCrashQosHttpId || id == kCrashQosHttpOtherId) {
    if (!http->Report(report, new_server)) {
      CrashLogWrite(kCrashLogError,
                    "[Qos]ReportOfflineQosData, report qos by http failed");
    }
  }
}

qos_t& qos_t::GetInstance() {
  // Never destroyed: a process that ends without crUninstall runs its exit
  // handlers while the configuration thread may still resend through it.
  static qos_t* const instance = new qos_t();
  return *instance;
}

qos_t::qos_t() : impl_(std::make_shared<Impl>()) {}

qos_t::~qos_t() = default;

// The QoS id goes into the report twice: as IntList[4] in FillReportBody and as the entry's QosID
// here.
void qos_t::Impl::Route(int32_t id, const qos::QosRecord& record, bool udp) {
  FillReportBody(id, record);
  body.QosList[0].QosID = id;
  int flags = route_flags[id];
  const char* route = udp ? "udp" : "http";
  // A failed report to the new server skips the old one.
  if (flags & kRouteNewServer) {
    CrashLogWrite(kCrashLogDebug, "[qos_t] %s report to new server", route);
    if (!(udp ? ReportByUdp(true) : ReportByHttp(true))) return;
  }
  if (flags & kRouteOldServer) {
    CrashLogWrite(kCrashLogDebug, "[qos_t] %s report to old server", route);
    udp ? ReportByUdp(false) : ReportByHttp(false);
  }
}

void qos_t::Impl::StampClock() {
  uint64_t now = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::chrono::steady_clock::now().time_since_epoch())
          .count());
  qos::QosComm& comm = body.QosList[0].Comm;
  // Nanoseconds of the steady clock, low half first: 5000000000 becomes 705032704 and 1. The low
  // half can read as negative, so a reader must join the halves as unsigned. The clock has no
  // calendar meaning and serves for differences only.
  comm.IntList[2] = static_cast<int32_t>(now & 0xFFFFFFFFu);
  comm.IntList[3] = static_cast<int32_t>(now >> 32);
}

void qos_t::Impl::Report(const qos::QosRecord& record) {
  int32_t kind = record.qos_id;
  CrashLogWrite(kCrashLogDebug, "[qos_t] qos report arrived, qos_kind = %d",
                kind);
  section.Enter();
  // Stamped once before routing, so the copies for both servers carry the same time.
  StampClock();
  // A kind stands in one table only, so a record travels one way.
  auto udp = udp_kinds.find(kind);
  if (udp == udp_kinds.end()) {
    CrashLogWrite(kCrashLogDebug, "[qos_t] can`t find qos id for kind = %d",
                  kind);
  } else {
    Route(udp->second, record, /*udp=*/true);
  }
  auto http = http_kinds.find(kind);
  if (http != http_kinds.end()) Route(http->second, record, /*udp=*/false);
  section.Leave();
}

int qos_t::Impl::PackUdp(const qos::QosRecord& record, void* buffer, int size,
                         int* socket) {
  auto udp = udp_kinds.find(record.qos_id);
  if (udp == udp_kinds.end() || !handles_open) return -1;
  const int32_t id = udp->second;
  // The route Report takes first: the new server unless only the old one
  // is flagged.
  const bool new_server = (route_flags[id] & kRouteNewServer) != 0;
  // With neither server flagged Report would send nothing, so there is nothing to pack.
  if (!new_server && (route_flags[id] & kRouteOldServer) == 0) return -1;
  VitalzHandle* handle = new_server ? new_handle : old_handle;
  if (handle == nullptr) return -1;
  StampClock();
  // Packing goes through the shared template, just as a real report does, and leaves its record
  // part and id changed; the next report fills them anew.
  FillReportBody(id, record);
  body.QosList[0].QosID = id;
  ::QOSRep probe_report;
  ToProbeReport(body, &probe_report);
  return vitalz_pack_report(handle, &probe_report, buffer, size, socket);
}

bool qos_t::Report(const qos::QosRecord& record) {
  impl_->Report(record);
  return true;
}

void qos_t::set_client_mode(int mode) {
  CrashLogWrite(kCrashLogDebug, "[Qos]set_client_mode, client_mode = [%u]",
                static_cast<unsigned>(mode));
  // The mode and the key change under one hold of the section, so no report goes out with the new
  // mode and the old key.
  impl_->section.Enter();
  impl_->client_mode = mode;
  impl_->RewriteKey();
  impl_->section.Leave();
}

void qos_t::SetVersion(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
  impl_->section.Enter();
  qos::QosComm& comm = impl_->body.QosList[0].Comm;
  // The cast comes before the shift because a uint16_t is promoted to int, where a high value
  // shifted by 16 would overflow. The pair 2 and 914 gives 131986.
  comm.IntList[0] = static_cast<int32_t>(static_cast<uint32_t>(a) << 16 | b);
  comm.IntList[1] = static_cast<int32_t>(static_cast<uint32_t>(c) << 16 | d);
  impl_->section.Leave();
}

void qos_t::SetKeyText(const std::string& text) {
  impl_->section.Enter();
  impl_->key_text = text;
  impl_->RewriteKey();
  impl_->section.Leave();
}

void qos_t::SetKeyValue1(int32_t value) {
  impl_->section.Enter();
  impl_->key_value1 = value;
  impl_->RewriteKey();
  impl_->section.Leave();
}

void qos_t::SetKeyValue2(int32_t value) {
  impl_->section.Enter();
  impl_->key_value2 = value;
  impl_->RewriteKey();
  impl_->section.Leave();
}

void qos_t::SetCommonText1(const std::string& text) {
  impl_->section.Enter();
  qos::SetQosString(&impl_->body, 1, text);
  impl_->section.Leave();
}

void qos_t::SetCommonId1(uint64_t id) {
  impl_->section.Enter();
  // Sent as decimal text because a 64-bit id does not fit one 32-bit int slot.
  qos::SetQosString(&impl_->body, 2, std::to_string(id));
  impl_->section.Leave();
}

void qos_t::SetCommonId2(uint64_t id) {
  impl_->section.Enter();
  qos::SetQosString(&impl_->body, 3, std::to_string(id));
  impl_->section.Leave();
}

void qos_t::SetCommonText4(const std::string& text) {
  impl_->section.Enter();
  qos::SetQosString(&impl_->body, 4, text);
  impl_->section.Leave();
}

void qos_t::SetBodyQosId(int32_t id) {
  impl_->section.Enter();
  // Lasts only until the next Route or PackUdp, which puts the record's own id here.
  impl_->body.QosList[0].QosID = id;
  impl_->section.Leave();
}

bool qos_t::InitUdp() {
  impl_->section.Enter();
  bool open = impl_->OpenHandles();
  impl_->section.Leave();
  return open;
}

int qos_t::PackUdp(const qos::QosRecord& record, void* buffer, int size,
                   int* socket) {
  impl_->section.Enter();
  int length = impl_->PackUdp(record, buffer, size, socket);
  impl_->section.Leave();
  return length;
}

// Does not enter the section; the cache guards its writes itself.
void qos_t::HoldOfflineSaves(bool hold) {
  if (hold) {
    impl_->cache.HoldWrites();
  } else {
    impl_->cache.ReleaseWrites();
  }
}

void qos_t::ReleaseOfflineSavesForLater() {
  impl_->cache.ReleaseWritesForLater();
}

void qos_t::WritePendingOfflineSaves() { impl_->cache.WritePending(); }

void qos_t::PrepareOfflineSaves() { impl_->cache.PrepareFolder(); }

bool qos_t::WaitForStop() {
  // Not under the section: the worker may need it to report a failed post
  // while it is being stopped.
  return impl_->http->WaitForStop(kCrashQosStopTimeoutMs);
}

void qos_t::ReportOfflineQosData() {
  Impl& impl = *impl_;
  impl.section.Enter();
  // The section stays held through the callbacks, as Resend uses the probe handles. Taking it
  // before the cache's own lock keeps the lock order.
  impl.cache.ReportOfflineQosData(
      [&impl](const qos::QOSRep& report, bool new_server) {
        impl.Resend(report, new_server);
      });
  impl.section.Leave();
}

std::string FormatReportText(const qos::QOSRep& body) {
  const qos::QosEntry& entry = body.QosList[0];
  std::string text = "||===qos begin===||qos id = ";
  text += std::to_string(entry.QosID) + "||";
  // Clamped like the probe's copy, so a bad count in a report cannot make the log read past the
  // list.
  for (int i = 0; i < std::clamp(entry.Comm.IntNum, 0, qos::kQosIntListSize);
       ++i) {
    text += "Int" + std::to_string(i) + "=" +
            std::to_string(entry.Comm.IntList[i]) + "||";
  }
  for (int i = 0; i < std::clamp(entry.Comm.StrNum, 0, qos::kQosStrListSize);
       ++i) {
    text += "str" + std::to_string(i) + "=" + qos::QosString(body, i) + "||";
  }
  return text + "===qos end===||";
}

qos::QosRecord MakeCrashQosFailureRecord(int32_t qos_id, long response_code,
                                         double total_seconds,
                                         double connect_seconds,
                                         const std::string& response) {
  qos::QosRecord record;
  // The record's qos_id is a kind, not the failed post's id; that id travels as the first int and
  // lands in IntList[6]. Kind 1 goes by UDP, so a failing endpoint cannot set off a chain of
  // posts.
  record.qos_id = kCrashQosKindUdp;
  record.int_values = {qos_id, static_cast<int32_t>(response_code),
                       static_cast<int32_t>(total_seconds * 1000),
                       static_cast<int32_t>(connect_seconds * 1000)};
  record.str_values = {response};
  return record;
}

}  // namespace velk::crash
