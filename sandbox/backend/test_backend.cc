/*
 * Sets up TLS files once per test program and starts backends that use them. The first
 * SharedTestPki call makes the folder, the CA and the certificates; later calls return the same
 * object, even when set-up failed. StartTestBackend reports such a failure as its own error, or
 * else gives a new backend the paths chosen by TestCert.
 */
#include "sandbox/backend/test_backend.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace velk::sandbox {
namespace {

std::string MakeTempDir() {
  const char* tmp = getenv("TMPDIR");
  // mkdtemp writes the folder's real name over the X's, so `pattern` must be writable and is the
  // result. An empty TMPDIR counts as unset.
  std::string pattern =
      std::string(tmp && tmp[0] ? tmp : "/tmp") + "/velk-test-ca-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return std::string();
  return pattern;
}

// rmdir removes only an empty folder, so a file missing from this list would keep the folder on
// disk.
void RemovePkiFiles(const TestPki& pki) {
  for (const std::string& path :
       {pki.ca.ca_path(), pki.server.cert_path, pki.server.key_path,
        pki.wrong_host.cert_path, pki.wrong_host.key_path,
        pki.self_signed.cert_path, pki.self_signed.key_path}) {
    if (!path.empty()) std::remove(path.c_str());
  }
  if (!pki.dir.empty()) rmdir(pki.dir.c_str());
}

}  // namespace

TestPki& SharedTestPki() {
  // Never deleted, so the exit handler registered below can still read the paths.
  static TestPki* pki = [] {
    auto* p = new TestPki;
    p->dir = MakeTempDir();
    if (p->dir.empty()) {
      p->error = "no temporary folder";
      return p;
    }
    std::string error;
    // Stops at the first failure, whose text is kept. Each stem must differ, since it names the
    // files.
    if (!p->ca.Create(p->dir, &error) ||
        !p->ca.IssueServerCert("server", {"localhost", "backend.velk.test"},
                               {"127.0.0.1"}, &p->server, &error) ||
        !p->ca.IssueServerCert("wrong-host", {"elsewhere.velk.test"}, {},
                               &p->wrong_host, &error) ||
        !p->ca.IssueSelfSignedCert("self-signed",
                                   {"localhost", "backend.velk.test"},
                                   {"127.0.0.1"}, &p->self_signed, &error)) {
      p->error = error;
    }
    // Nothing of the test CA outlives the test program.
    std::atexit([] { RemovePkiFiles(SharedTestPki()); });
    return p;
  }();
  return *pki;
}

std::unique_ptr<SandboxBackend> StartTestBackend(TestCert cert,
                                                 std::string* error) {
  TestPki& pki = SharedTestPki();
  if (!pki.error.empty()) {
    *error = pki.error;
    return nullptr;
  }
  BackendOptions options;
  switch (cert) {
    case TestCert::kServer:
      options.cert_path = pki.server.cert_path;
      options.key_path = pki.server.key_path;
      break;
    case TestCert::kWrongHost:
      options.cert_path = pki.wrong_host.cert_path;
      options.key_path = pki.wrong_host.key_path;
      break;
    case TestCert::kSelfSigned:
      options.cert_path = pki.self_signed.cert_path;
      options.key_path = pki.self_signed.key_path;
      break;
    // Sets neither path, so the options keep their defaults.
    case TestCert::kPlainHttp:
      break;
  }
  auto backend = std::make_unique<SandboxBackend>(options);
  if (!backend->Start(error)) return nullptr;
  return backend;
}

share::GameTicketSlotRecord GameTicketSlotOf(
    const IssuedGameCredential& credential) {
  share::GameTicketSlotRecord r;
  r.game_id = credential.game_id;
  // User and game are each stored twice, and both copies must match the credential.
  r.user_id = credential.velkid;
  r.credential_user_id = credential.velkid;
  r.credential_game_id = credential.game_id;
  r.key_id = credential.key_id;
  std::memcpy(r.session_key.data(), credential.session_key.data(), 16);
  r.ticket_length = static_cast<uint16_t>(credential.encrypted_ticket.size());
  std::memcpy(r.encrypted_game_ticket.data(),
              credential.encrypted_ticket.data(),
              credential.encrypted_ticket.size());
  return r;
}

}  // namespace velk::sandbox
