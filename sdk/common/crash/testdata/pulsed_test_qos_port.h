// A stand-in for the crash component's QoS reporter in the handler's test
// programs: it packs each crash record as one QoS report package for the
// sandbox pulsed server, on a probe handle opened the first time, and keeps
// nothing else. The real reporter fills the common part of the body too.
#ifndef VELK_SDK_COMMON_CRASH_TESTDATA_PULSED_TEST_QOS_PORT_H_
#define VELK_SDK_COMMON_CRASH_TESTDATA_PULSED_TEST_QOS_PORT_H_

#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <string>

#include "framework/lib_src/vitalz/vitalz.h"
#include "sdk/common/crash/crash_handler_ports.h"

namespace velk::crash {

class PulsedTestQosPort : public CrashQosPort {
 public:
  explicit PulsedTestQosPort(int port) : port_(port) {}
  ~PulsedTestQosPort() override {
    if (handle_ != nullptr) vitalz_close(&handle_);
  }

  void SetBodyQosId(int32_t) override {}
  void SetVersion(uint16_t, uint16_t, uint16_t, uint16_t) override {}
  void SetCommonId1(uint64_t) override {}
  void SetCommonId2(uint64_t) override {}
  void SetKeyText(const std::string&) override {}
  void SetCommonText1(const std::string&) override {}
  void SetCommonText4(const std::string&) override {}
  void SetKeyValue1(int32_t) override {}
  void SetKeyValue2(int32_t) override {}
  void set_client_mode(int32_t mode) override { mode_ = mode; }
  int32_t client_mode() override { return mode_; }
  // Healthy code's records (those kept offline and saved once the process
  // went on) go out at once, marked "kept".
  bool Report(const qos::QosRecord& record) override {
    if (record.qos_id != kCrashQosKindReport) return true;
    qos::QosRecord marked = record;
    marked.str_values.push_back("kept");
    CrashQosPacket packet;
    return PackUdp(marked, &packet) &&
           send(packet.socket, packet.bytes, packet.length, 0) ==
               static_cast<ssize_t>(packet.length);
  }
  bool WaitForStop() override { return true; }

  bool PackUdp(const qos::QosRecord& record, CrashQosPacket* out) override {
    char error[256] = {};
    if (handle_ == nullptr && vitalz_open(&handle_, 0, "localhost", port_,
                                          error, sizeof(error) - 1) != 0) {
      return false;
    }
    auto report = std::make_unique<QOSRep>();
    std::memset(report.get(), 0, sizeof(QOSRep));
    report->QosNum = 1;
    QOSCSQosRep& item = report->QosList[0];
    item.QosID = 8703;  // the UDP id of a crash report's records
    item.AppendDescFlag = QOS_APPEND_DESC_COMM;
    QOSAppendDescComm& comm = item.AppendDesc.Comm;
    int ints = 6;
    for (int32_t value : record.int_values) comm.IntList[ints++] = value;
    comm.IntNum = ints;
    int strs = 5;
    for (const std::string& text : record.str_values) {
      std::strncpy(comm.StrList[strs++], text.c_str(), 127);
    }
    comm.StrNum = strs;
    int length = vitalz_pack_report(handle_, report.get(), out->bytes,
                                    sizeof(out->bytes), &out->socket);
    if (length < 0) return false;
    out->length = static_cast<uint32_t>(length);
    return true;
  }

 private:
  int port_;
  int32_t mode_ = 1;
  VitalzHandle* handle_ = nullptr;
};

}  // namespace velk::crash

#endif  // VELK_SDK_COMMON_CRASH_TESTDATA_PULSED_TEST_QOS_PORT_H_
