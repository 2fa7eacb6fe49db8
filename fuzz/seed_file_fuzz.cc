// The sandbox backend's seed document (velk_sandbox_run --seed): read whole,
// then applied to a backend that is never started.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sandbox/backend/seed_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static velk::sandbox::SandboxBackend* backend =
      new velk::sandbox::SandboxBackend(velk::sandbox::BackendOptions{});
  std::string error;
  velk::sandbox::ApplySeedDocument(
      std::string(reinterpret_cast<const char*>(data), size), backend, &error);
  return 0;
}
