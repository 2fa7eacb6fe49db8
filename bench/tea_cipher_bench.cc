// Cost of the service channel's body cipher per request size.
#include <benchmark/benchmark.h>

#include <string>

#include "sdk/common/tea_cipher.h"

namespace {

// Times TeaEncrypt and TeaDecrypt over bodies of 64 bytes, 1 KiB and 64 KiB, with one fixed key
// for both directions, since decryption reads what encryption wrote under it.
const velk::share::TeaKey kKey = {1, 2,  3,  4,  5,  6,  7,  8,
                                  9, 10, 11, 12, 13, 14, 15, 16};

void BM_TeaEncryptBody(benchmark::State& state) {
  const std::string body(static_cast<size_t>(state.range(0)), 'x');
  std::string cipher;
  for (auto _ : state) {
    velk::share::TeaEncrypt(body, kKey, &cipher);
    benchmark::DoNotOptimize(cipher.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TeaEncryptBody)->Arg(64)->Arg(1024)->Arg(64 * 1024);

void BM_TeaDecryptBody(benchmark::State& state) {
  const std::string body(static_cast<size_t>(state.range(0)), 'x');
  std::string cipher, plain;
  velk::share::TeaEncrypt(body, kKey, &cipher);
  for (auto _ : state) {
    // The plaintext length is passed in beside the ciphertext, which is made once before the loop.
    // The output string lives outside the loop, so passes can reuse its storage.
    velk::share::TeaDecrypt(cipher, kKey, body.size(), &plain);
    benchmark::DoNotOptimize(plain.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TeaDecryptBody)->Arg(64)->Arg(1024)->Arg(64 * 1024);

}  // namespace

BENCHMARK_MAIN();
