// The storage host reads its script and the player's credential from files
// the tester writes, and the backend's address from its command line.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sandbox/storage_host/storage_host_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  velk::sandbox::StorageHostScript script;
  std::string error;
  if (velk::sandbox::ParseStorageHostScript(text, &script, &error)) {
    // Touch what came out: the folders must fit the record with their NUL.
    if (script.file_path.size() >= 520 ||
        script.fixed_file_path.size() >= 520) {
      __builtin_trap();
    }
    volatile size_t sum = 0;
    for (const auto& step : script.steps) {
      sum = sum + static_cast<size_t>(step.op) + step.ms + step.timeout_ms;
    }
  } else if (error.empty()) {
    __builtin_trap();  // a refusal always says why
  }

  velk::sandbox::StorageHostCredential credential;
  error.clear();
  if (velk::sandbox::ParseStorageHostCredential(text, &credential, &error)) {
    // The slot takes a 16-byte key and at most 1024 ticket bytes.
    if (credential.session_key.size() != 16 || credential.ticket.empty() ||
        credential.ticket.size() > 1024 || credential.velk_id == 0 ||
        credential.game_id == 0) {
      __builtin_trap();
    }
  } else if (error.empty()) {
    __builtin_trap();
  }

  velk::sandbox::BackendAddress address;
  error.clear();
  if (velk::sandbox::ParseBackendUrl(text, &address, &error)) {
    if (address.host.empty() || address.port == 0 ||
        (address.scheme != "https" && address.scheme != "http")) {
      __builtin_trap();
    }
  } else if (error.empty()) {
    __builtin_trap();
  }
  return 0;
}
