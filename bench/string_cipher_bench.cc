// Enciphering and deciphering local records of typical sizes.
#include <benchmark/benchmark.h>

#include <string>

#include "sdk/common/string_cipher.h"

namespace {

// Times in-place encryption and decryption of strings of 64, 4096 and 65536 bytes. Both loops copy
// their input before the call, because the call rewrites the string it is given, so the copy is
// part of the measured time.
void BM_EncryptString(benchmark::State& state) {
  const std::string plain(static_cast<size_t>(state.range(0)), 'p');
  for (auto _ : state) {
    std::string text = plain;
    benchmark::DoNotOptimize(velk::EncryptString(&text));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EncryptString)->Arg(64)->Arg(4096)->Arg(65536);

void BM_DecryptString(benchmark::State& state) {
  std::string cipher(static_cast<size_t>(state.range(0)), 'p');
  velk::EncryptString(&cipher);
  for (auto _ : state) {
    std::string text = cipher;
    benchmark::DoNotOptimize(velk::DecryptString(&text));
  }
  // Counts plaintext bytes, as the encryption side does, whatever length the ciphertext has.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DecryptString)->Arg(64)->Arg(4096)->Arg(65536);

}  // namespace

BENCHMARK_MAIN();
