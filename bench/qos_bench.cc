// What a QoS record costs its caller: building the report and handing it on,
// queued while the client mode is unknown and handed to the reporter's
// worker in HTTP mode (posting to a loopback endpoint happens off the
// caller's thread), beside a plain copy of the same values.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "sandbox/backend/sandbox_backend.h"
#include "sdk/common/qos/qos.h"

namespace velk::qos {
namespace {

QosRecord SampleRecord() {
  QosRecord record;
  record.qos_id = 1487;
  record.int_values = {0, 200, 35, 1, 0, 4096};
  record.str_values = {"OnlineServer.Heartbeat", "127.0.0.1"};
  return record;
}

std::unique_ptr<Qos> MakeFacade(const std::string& endpoint) {
  QosOptions options;
  options.http.endpoint_url = endpoint;
  options.version = "1.9.8.0";
  auto facade = std::make_unique<Qos>(QosCommand::Create(std::move(options)));
  facade->SetCommonInfo(1001, 5001, 2100, 0, 0);
  return facade;
}

void BM_ReportQueued(benchmark::State& state) {
  QosRecord record = SampleRecord();
  // Recreated every 10,000 reports so the queue stays the size a game's
  // start-up would leave.
  std::unique_ptr<Qos> facade;
  int64_t count = 0;
  for (auto _ : state) {
    if (count++ % 10000 == 0) {
      state.PauseTiming();
      facade = MakeFacade("http://127.0.0.1:1/");
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(facade->Report(record));
  }
}
BENCHMARK(BM_ReportQueued);

void BM_ReportToLoopbackEndpoint(benchmark::State& state) {
  sandbox::SandboxBackend backend{sandbox::BackendOptions()};
  std::string error;
  if (!backend.Start(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::unique_ptr<Qos> facade =
      MakeFacade("http://127.0.0.1:" + std::to_string(backend.port()) + "/");
  facade->SetClientMode(kQosModeHttp);
  QosRecord record = SampleRecord();
  for (auto _ : state) benchmark::DoNotOptimize(facade->Report(record));
  facade->ReportPendingAndStop();
  facade->WaitForStop();
}
BENCHMARK(BM_ReportToLoopbackEndpoint)->Iterations(2000);

void BM_CopyRecordOnly(benchmark::State& state) {
  QosRecord record = SampleRecord();
  for (auto _ : state) {
    QosRecord copy = record;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CopyRecordOnly);

}  // namespace
}  // namespace velk::qos

BENCHMARK_MAIN();
