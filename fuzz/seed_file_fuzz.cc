// The sandbox backend's seed document (velk_sandbox_run --seed): read whole,
// then applied to a backend that is never started, and read again for the
// platform client's DLC lists.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "sandbox/backend/seed_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static velk::sandbox::SandboxBackend* backend =
      new velk::sandbox::SandboxBackend(velk::sandbox::BackendOptions{});
  std::string error;
  const std::string text(reinterpret_cast<const char*>(data), size);
  velk::sandbox::ApplySeedDocument(text, backend, &error);
  std::map<uint64_t, std::string> dlc_lists;
  velk::sandbox::ReadSeedDlcLists(text, &dlc_lists, &error);
  return 0;
}
