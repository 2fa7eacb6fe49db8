// Test set-up shared by the programs that talk to the stand-in backend: one
// test CA per test program in a fresh temporary folder, and backends on
// loopback that use it.
#ifndef VELK_SANDBOX_BACKEND_TEST_BACKEND_H_
#define VELK_SANDBOX_BACKEND_TEST_BACKEND_H_

#include <memory>
#include <string>

#include "sandbox/backend/sandbox_backend.h"
#include "sandbox/backend/test_ca.h"
#include "sdk/modules/velk_share/auth/ticket_slots.h"

namespace velk::sandbox {

// Created on first use: the CA, a server certificate for "localhost",
// "backend.velk.test" and 127.0.0.1, one for "elsewhere.velk.test" only and
// a self-signed one for the same names as the first.
struct TestPki {
  std::string dir;
  TestCa ca;
  ServerCertFiles server;
  ServerCertFiles wrong_host;
  ServerCertFiles self_signed;
  std::string error;  // empty when all of it was made
};

TestPki& SharedTestPki();

enum class TestCert { kServer, kWrongHost, kSelfSigned, kPlainHttp };

// A started backend with that certificate; null (error in `*error`) when it
// could not start.
std::unique_ptr<SandboxBackend> StartTestBackend(TestCert cert,
                                                 std::string* error);

// The client's ticket slot of a game signed in with `credential`.
share::GameTicketSlotRecord GameTicketSlotOf(
    const IssuedGameCredential& credential);

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_BACKEND_TEST_BACKEND_H_
