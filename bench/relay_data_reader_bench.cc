// The messages a relay session reads from every package it receives, read in
// place into kept messages, against the decoder into fresh ones (how the
// session read them before), interleaved in one run:
// - a relay data package (10215): its body and the game-data client message;
// - a host-to-host package (1): its message with the quality item.
// "ratio" is the reader's median time over the decoder's (goal: below 1).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "bench/interleaved_ratio.h"
#include "p2p/relay/relay_data_reader.h"
#include "p2p/relay/relay_data_reader_test_support.h"
#include "relay_client_comm.pb.h"
#include "relay_svr_message.pb.h"

namespace {

using velk::RelayClientMessage;
using velk::RelayClientP2P;
using velk::RelayDataPkg;

const uint8_t* Bytes(const std::string& text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

void BM_RelayDataPackageMessages(benchmark::State& state) {
  const std::string body = velk::service::PlainDataBody();
  const std::string ext = velk::service::PlainGameData();
  const auto body_size = static_cast<uint32_t>(body.size());
  const auto ext_size = static_cast<uint32_t>(ext.size());
  RelayDataPkg kept_package;
  RelayClientMessage kept_message;
  velk::bench::MeasureAgainstAnchor(
      state, 2000,
      [&] {
        const bool read = velk::service::ReadRelayDataPkgInPlace(
                              Bytes(body), body_size, &kept_package) &&
                          velk::service::ReadRelayClientMessageInPlace(
                              Bytes(ext), ext_size, &kept_message);
        benchmark::DoNotOptimize(kept_package);
        benchmark::DoNotOptimize(kept_message);
        return read;
      },
      [&] {
        RelayDataPkg package;
        RelayClientMessage message;
        const bool read =
            package.ParseFromArray(body.data(), static_cast<int>(body_size)) &&
            message.ParseFromArray(ext.data(), static_cast<int>(ext_size));
        benchmark::DoNotOptimize(package);
        benchmark::DoNotOptimize(message);
        return read;
      });
}
BENCHMARK(BM_RelayDataPackageMessages)->Iterations(200);

void BM_HostPackageMessage(benchmark::State& state) {
  const std::string bytes = velk::service::PlainHostData();
  const auto size = static_cast<uint32_t>(bytes.size());
  RelayClientP2P kept;
  velk::bench::MeasureAgainstAnchor(
      state, 2000,
      [&] {
        const bool read =
            velk::service::ReadRelayClientP2PInPlace(Bytes(bytes), size, &kept);
        benchmark::DoNotOptimize(kept);
        return read;
      },
      [&] {
        RelayClientP2P message;
        const bool read =
            message.ParseFromArray(bytes.data(), static_cast<int>(size));
        benchmark::DoNotOptimize(message);
        return read;
      });
}
BENCHMARK(BM_HostPackageMessage)->Iterations(200);

}  // namespace
BENCHMARK_MAIN();
