// The channel packages every direct-mode datagram passes through: a data
// package packed for sending, and read back in either form, and the largest
// negotiation answer (256 members).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "p2p/direct/nat_channel_pkg.h"

namespace {

using velk::service::NatChannelPkg;

std::unique_ptr<NatChannelPkg> DataPackage() {
  auto pkg = std::make_unique<NatChannelPkg>();
  pkg->head.magic = velk::service::NAT_CHANNEL_PKG_MAGIC;
  pkg->head.cmd = velk::service::NAT_CHANNEL_CMD_DATA;
  pkg->head.token = 0x5001;
  pkg->head.user_id = 10000001;
  pkg->body.data.data_seq = 77;
  // Only the length is set here, 1200; the payload bytes are left as the package's construction
  // leaves them.
  pkg->body.data.data_len = 1200;
  pkg->body.data.receiver = 10000002;
  return pkg;
}

std::unique_ptr<NatChannelPkg> FullNegotiationAnswer() {
  auto pkg = std::make_unique<NatChannelPkg>();
  pkg->head.magic = velk::service::NAT_CHANNEL_PKG_MAGIC;
  pkg->head.cmd = velk::service::NAT_CHANNEL_CMD_NEG_RSP;
  // The count has to agree with the loop below, which fills ids 0 to 255 with 1000000 to 1000255.
  pkg->body.neg_rsp.members.count = 256;
  for (int i = 0; i < 256; ++i) pkg->body.neg_rsp.members.ids[i] = 1000000 + i;
  return pkg;
}

void BM_PackData(benchmark::State& state) {
  auto pkg = DataPackage();
  uint8_t buffer[2048];
  for (auto _ : state) {
    uint32_t written = 0;
    // Keeps the compiler from dropping a call whose result nobody reads; the package and buffer
    // are reused, so building them stays out of the timing.
    benchmark::DoNotOptimize(pkg->Pack(buffer, sizeof(buffer), &written));
    benchmark::DoNotOptimize(written);
  }
}
BENCHMARK(BM_PackData);

// range(0): 0 the fixed form, 1 the variable form.
void BM_UnpackData(benchmark::State& state) {
  auto pkg = DataPackage();
  uint8_t buffer[2048];
  uint32_t written = 0;
  // Packing happens once, before the timed loop. Unpack gets the same arguments for either form,
  // so only the bytes and their length differ between the two rows.
  if (state.range(0) == 0) {
    pkg->Pack(buffer, sizeof(buffer), &written);
  } else {
    velk::service::PackNatChannelPkgVariable(*pkg, buffer, sizeof(buffer),
                                             &written);
  }
  auto out = std::make_unique<NatChannelPkg>();
  for (auto _ : state) {
    // Resets the reused package so no fields carry over from the previous round; its cost is part
    // of the measured time.
    out->Init();
    benchmark::DoNotOptimize(out->Unpack(buffer, written, nullptr));
  }
  // Counts packed bytes, so each form's rate is relative to its own size; compare the two rows by
  // time per iteration.
  state.SetBytesProcessed(state.iterations() * written);
}
BENCHMARK(BM_UnpackData)->Arg(0)->Arg(1);

void BM_UnpackFullNegotiationAnswer(benchmark::State& state) {
  auto pkg = FullNegotiationAnswer();
  uint8_t buffer[4096];
  uint32_t written = 0;
  pkg->Pack(buffer, sizeof(buffer), &written);
  auto out = std::make_unique<NatChannelPkg>();
  for (auto _ : state) {
    // This reset is timed as well, along with the read of all 256 members.
    out->Init();
    benchmark::DoNotOptimize(out->Unpack(buffer, written, nullptr));
  }
  state.SetBytesProcessed(state.iterations() * written);
}
BENCHMARK(BM_UnpackFullNegotiationAnswer);

}  // namespace

BENCHMARK_MAIN();
