// Test support: a sandbox backend on loopback whose test CA this process's
// transfers trust, with the base URL that reaches it by host name.
#ifndef VELK_SDK_MODULES_VELK_SDK_HTTP_TRUSTED_TEST_BACKEND_TEST_SUPPORT_H_
#define VELK_SDK_MODULES_VELK_SDK_HTTP_TRUSTED_TEST_BACKEND_TEST_SUPPORT_H_

#include <memory>
#include <string>

#include "sandbox/backend/test_backend.h"
#include "sdk/modules/velk_share/service/service_settings.h"

namespace velk {

struct TrustedTestBackend {
  std::unique_ptr<sandbox::SandboxBackend> backend;
  std::string base;  // "https://localhost:PORT"
};

// An empty `backend` (reason in `*error`) when it could not start.
inline TrustedTestBackend StartTrustedTestBackend(std::string* error) {
  auto settings = service::GetServiceSettings();
  settings.ca_bundle = sandbox::SharedTestPki().ca.ca_path();
  service::SetServiceSettings(settings);
  TrustedTestBackend started;
  started.backend =
      sandbox::StartTestBackend(sandbox::TestCert::kServer, error);
  if (started.backend) {
    started.base =
        "https://localhost:" + std::to_string(started.backend->port());
  }
  return started;
}

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_HTTP_TRUSTED_TEST_BACKEND_TEST_SUPPORT_H_
