// Reports per second through vitalz_report to the sandbox pulsed collector
// on loopback, beside plain sends of the same packed bytes on a connected
// datagram socket. Run from the build's bin folder, beside the server.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "framework/lib_src/os/os_net.h"
#include "framework/lib_src/vitalz/vitalz.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

// One collector for the whole run, logging to nowhere.
class Collector {
 public:
  Collector() {
    // The process id in the name keeps benchmark processes running side by side from reading each
    // other's port.
    port_file_ = (fs::temp_directory_path() /
                  ("velk_vitalz_bench_" + std::to_string(getpid())))
                     .string();
    std::string error;
    child_.Start(velk::platform::ExecutableDir() + "/velk_sandbox_pulsed",
                 {"--port-file", port_file_, "--log", "/dev/null"}, &error);
    // Waits for the child to write its port: up to 500 tries with 10 ms between them, about 5
    // seconds. If none succeeds, port_ stays 0, which the benchmarks take as a failed start.
    for (int i = 0; i < 500 && port_ == 0; ++i) {
      std::ifstream in(port_file_);
      if (!(in >> port_)) {
        // A missing or still empty file must leave 0 here, or the loop would end without a port.
        port_ = 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }
  ~Collector() {
    child_.Kill();
    std::remove(port_file_.c_str());
  }
  int port() const { return port_; }

 private:
  velk::platform::ChildProcess child_;
  std::string port_file_;
  int port_ = 0;
};

Collector& TheCollector() {
  static Collector collector;
  return collector;
}

std::unique_ptr<QOSRep> OfflineRecord() {
  // The shape of the records the crash component rebuilds from its cache.
  auto r = std::make_unique<QOSRep>();
  // Clears the whole record, so fields not set below go out as zero, including the integers that
  // IntNum counts.
  std::memset(r.get(), 0, sizeof(QOSRep));
  std::strcpy(r->CltID, "client-0123456789");
  r->QosNum = 1;
  QOSCSQosRep& item = r->QosList[0];
  item.QosID = 3812;
  item.AppendDescFlag = QOS_APPEND_DESC_COMM;
  item.AppendDesc.Comm.IntNum = 6;
  // Must match the number of StrList entries filled below.
  item.AppendDesc.Comm.StrNum = 2;
  std::strcpy(item.AppendDesc.Comm.StrList[0], "OnlineServer.Heartbeat");
  std::strcpy(item.AppendDesc.Comm.StrList[1], "127.0.0.1");
  r->Flag = 1;
  return r;
}

void BM_VitalzReport(benchmark::State& state) {
  if (TheCollector().port() == 0) {
    state.SkipWithError("velk_sandbox_pulsed did not start");
    return;
  }
  VitalzHandle* handle = nullptr;
  char error[1024] = {};
  // The length passed is one less than the array, which leaves the final zero byte in place as a
  // terminator.
  if (vitalz_open(&handle, 0, "localhost", TheCollector().port(), error,
                  1023) != 0) {
    state.SkipWithError(error);
    return;
  }
  // Built once, so the loop times the report call and not the making of the record.
  auto record = OfflineRecord();
  for (auto _ : state) {
    if (vitalz_report(handle, nullptr, record.get()) < 1) {
      state.SkipWithError("report failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  // Also reached after a failed report, since the loop breaks instead of returning.
  vitalz_close(&handle);
}
BENCHMARK(BM_VitalzReport);

void BM_PlainSendOfTheSameBytes(benchmark::State& state) {
  if (TheCollector().port() == 0) {
    state.SkipWithError("velk_sandbox_pulsed did not start");
    return;
  }
  auto pkg = std::make_unique<QOSCSPkg>();
  std::memset(pkg.get(), 0, sizeof(QOSCSPkg));
  pkg->Head.Magic = QOS_CS_MAGIC;
  pkg->Head.Cmd = QOS_REP;
  pkg->Head.ProtoVer = 11;
  // The temporary record lives until the end of this statement, long enough for the copy.
  std::memcpy(&pkg->Body.QOSRep, OfflineRecord().get(), sizeof(QOSRep));
  const QFormMeta* meta = qform_find_meta(qos_cs_metalib(), "QOSCSPkg");
  // Sized for the largest packed form the metadata allows, so any content of the package fits.
  std::string net(qform_meta_max_net_size(meta), '\0');
  QFormBuffer n{net.data(), net.size()};
  QFormBuffer h{reinterpret_cast<char*>(pkg.get()), sizeof(QOSCSPkg)};
  // Packs once, outside the loop. Afterwards n.iBuff holds the packed length, which is what the
  // loop sends, not the full buffer size. The gap to BM_VitalzReport is therefore what
  // vitalz_report costs beyond a bare send.
  qform_pack(meta, &n, &h, 0);
  const std::string address =
      "udp://127.0.0.1:" + std::to_string(TheCollector().port());
  int socket = os_net_open(address.c_str(), 0);
  for (auto _ : state) {
    if (os_net_send(socket, net.data(), static_cast<int>(n.iBuff), 0) < 1) {
      state.SkipWithError("send failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  os_net_close(socket);
}
BENCHMARK(BM_PlainSendOfTheSameBytes);

}  // namespace

BENCHMARK_MAIN();
