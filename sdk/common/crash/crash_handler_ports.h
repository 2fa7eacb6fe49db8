// What the crash handler needs of the crash component's QoS reporter: the
// set-up of its common values, reports from healthy code, and UDP packages
// packed in advance for the crash path, which may send but not build
// anything. qos_t serves it unless a test sets a port of its own.
#ifndef VELK_SDK_COMMON_CRASH_CRASH_HANDLER_PORTS_H_
#define VELK_SDK_COMMON_CRASH_CRASH_HANDLER_PORTS_H_

#include <cstdint>
#include <string>

#include "sdk/common/qos/qos_record.h"

namespace velk::crash {

// The report kinds of the handler's records.
inline constexpr int32_t kCrashQosKindReport = 2;
inline constexpr int32_t kCrashQosKindInstall = 3;

// One UDP package as it goes on the wire, and the open socket it goes on.
inline constexpr uint32_t kCrashQosPacketBytes = 4096;
struct CrashQosPacket {
  int socket = -1;
  uint32_t length = 0;
  uint8_t bytes[kCrashQosPacketBytes] = {};
};

// Called on the game's thread and the handler's own threads, never from a
// crash handler.
class CrashQosPort {
 public:
  virtual ~CrashQosPort() = default;

  virtual void SetBodyQosId(int32_t id) = 0;
  virtual void SetVersion(uint16_t a, uint16_t b, uint16_t c, uint16_t d) = 0;
  virtual void SetCommonId1(uint64_t value) = 0;
  virtual void SetCommonId2(uint64_t value) = 0;
  virtual void SetKeyText(const std::string& text) = 0;
  virtual void SetCommonText1(const std::string& text) = 0;
  virtual void SetCommonText4(const std::string& text) = 0;
  virtual void SetKeyValue1(int32_t value) = 0;
  virtual void SetKeyValue2(int32_t value) = 0;
  virtual void set_client_mode(int32_t mode) = 0;
  virtual int32_t client_mode() = 0;

  // Routes the record as its kind says (sent, or kept offline in mode 2).
  virtual bool Report(const qos::QosRecord& record) = 0;
  // Packs `record` as Report would send it by UDP, into `*out`, with the
  // socket it would go on, whatever the client mode; false when there is no
  // open socket for it.
  virtual bool PackUdp(const qos::QosRecord& record, CrashQosPacket* out) = 0;
  // Stops the reporter's HTTP transfers within its bound.
  virtual bool WaitForStop() = 0;
  // While held, records kept offline are written out together at the
  // release. Ports that keep nothing on disk need not care.
  virtual void HoldOfflineSaves(bool /*hold*/) {}
  // Releases them without writing: what was saved while held is written by
  // WritePendingOfflineSaves (from another thread) or with the next save.
  virtual void ReleaseOfflineSavesForLater() { HoldOfflineSaves(false); }
  virtual void WritePendingOfflineSaves() {}
  // Makes the folder of the records kept offline before the first of them
  // (the install's) is saved, from a thread other than the game's.
  virtual void PrepareOfflineSaves() {}
};

// The port in use: the one set (before crInstall), else the component's
// reporter qos_t. Null only after SetCrashQosPort(nullptr, true).
void SetCrashQosPort(CrashQosPort* port);
CrashQosPort* GetCrashQosPort();

}  // namespace velk::crash

#endif  // VELK_SDK_COMMON_CRASH_CRASH_HANDLER_PORTS_H_
