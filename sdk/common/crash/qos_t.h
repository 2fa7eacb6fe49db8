// The crash component's own QoS reporter: the steps of its install, its
// offline resends and its failed QoS posts. A record's qos_id holds a report
// kind that picks the QoS id and the route: UDP through the network-quality
// probe, or an HTTP form post. In client mode 2 reports go to an offline
// cache beside the library instead, which a later online run re-reports.
//
// Threads: the crash handler's threads and the HTTP handler's worker call
// it. One critical section guards the report template and the probe
// handles; the cache has its own, taken inside it. Lock order: the
// reporter's section, then the cache's or the HTTP handler's mutex.
#ifndef VELK_SDK_COMMON_CRASH_QOS_T_H_
#define VELK_SDK_COMMON_CRASH_QOS_T_H_

#include <cstdint>
#include <memory>
#include <string>

#include "sdk/common/qos/qos_record.h"

namespace velk::crash {

// Report kinds and the QoS ids they stand for.
inline constexpr int32_t kCrashQosKindUdp = 1;        // 8246
inline constexpr int32_t kCrashQosKindUdpOther = 2;   // 8703
inline constexpr int32_t kCrashQosKindHttp = 3;       // 6133
inline constexpr int32_t kCrashQosKindHttpOther = 4;  // 15426
inline constexpr int32_t kCrashQosUdpId = 8246;
inline constexpr int32_t kCrashQosUdpOtherId = 8703;
inline constexpr int32_t kCrashQosHttpId = 6133;
inline constexpr int32_t kCrashQosHttpOtherId = 15426;
// What the HTTP handler's stop is given.
inline constexpr uint32_t kCrashQosStopTimeoutMs = 1500;

class qos_t {
 public:
  static qos_t& GetInstance();

  ~qos_t();
  qos_t(const qos_t&) = delete;
  qos_t& operator=(const qos_t&) = delete;

  // Routes the record by its kind (its qos_id); true also when the kind is
  // unknown or the report failed, which is only logged.
  bool Report(const qos::QosRecord& record);

  // 2: reports go to the offline cache; anything else: they are sent. It is
  // also the key's last number.
  void set_client_mode(int mode);

  // IntList[0] = a * 65536 + b, IntList[1] = c * 65536 + d.
  void SetVersion(uint16_t a, uint16_t b, uint16_t c, uint16_t d);
  // The key, StrList[0]: "text#value1#value2#client mode".
  void SetKeyText(const std::string& text);
  void SetKeyValue1(int32_t value);
  void SetKeyValue2(int32_t value);
  void SetCommonText1(const std::string& text);  // StrList[1]
  void SetCommonId1(uint64_t id);                // StrList[2], decimal
  void SetCommonId2(uint64_t id);                // StrList[3], decimal
  void SetCommonText4(const std::string& text);  // StrList[4]
  void SetBodyQosId(int32_t id);

  // Opens both probe handles (old server, then new) unless they are open.
  // The configuration thread calls it once the process is online, so that a
  // report on the crash path never resolves or allocates: it finds the
  // handles open or reports nothing. True when they are open.
  bool InitUdp();

  // The package Report would send by UDP for `record`, packed into `buffer`
  // (`size` bytes) without sending: the record is filled as Report fills it
  // (the clock of this call, the common part, the kind's QoS id) and `*socket`
  // names the open socket of its route. For the crash handler, which sends it
  // later where nothing may be built. The client mode is not consulted: the
  // caller decides whether the package goes out. The handles are never
  // opened here. The package length; -1 when the kind has no UDP route, the
  // handles are not open or the package does not fit.
  int PackUdp(const qos::QosRecord& record, void* buffer, int size,
              int* socket);

  // Holds and releases the offline cache's writes (CrashQosCache).
  void HoldOfflineSaves(bool hold);
  // Releases them, leaving their write to WritePendingOfflineSaves.
  void ReleaseOfflineSavesForLater();
  void WritePendingOfflineSaves();
  // Makes the offline cache's folder ahead of its first save.
  void PrepareOfflineSaves();

  // Stops the HTTP handler within kCrashQosStopTimeoutMs; false when posts
  // were still running and had to be cancelled.
  bool WaitForStop();

  // Re-reports the cache files of earlier runs whatever the client mode.
  void ReportOfflineQosData();

  struct Impl;

 private:
  qos_t();
  std::shared_ptr<Impl> impl_;
};

// "||===qos begin===||qos id = N||Int0=..||str0=..||===qos end===||" of the
// valid values.
std::string FormatReportText(const qos::QOSRep& body);

// The kind-1 record of a post the web endpoint did not take: the post's qos
// id, the response code and both times in milliseconds, and the response.
qos::QosRecord MakeCrashQosFailureRecord(int32_t qos_id, long response_code,
                                         double total_seconds,
                                         double connect_seconds,
                                         const std::string& response);

}  // namespace velk::crash

#endif  // VELK_SDK_COMMON_CRASH_QOS_T_H_
