// velk_sandbox_backend: runs the stand-in backend until it is killed.
//   velk_sandbox_backend --cert server.pem --key server-key.pem [--port N]
//   velk_sandbox_backend --make-ca DIR [--port N]   (issues its own test CA)
//   velk_sandbox_backend --plain [--port N]         (plain http)
//   any of them with [--heartbeat_interval SECONDS] (60 by default)
// Prints "listening <scheme>://127.0.0.1:<port>" (and "ca <path>") on stdout,
// then one "served ..." line per request it answers.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "sandbox/backend/sandbox_backend.h"
#include "sandbox/backend/test_ca.h"

int main(int argc, char** argv) {
  velk::sandbox::BackendOptions options;
  std::string ca_dir;
  bool plain = false;
  int heartbeat_interval = 60;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto next = [&]() {
      return i + 1 < argc ? std::string(argv[++i]) : std::string();
    };
    if (arg == "--cert")
      options.cert_path = next();
    else if (arg == "--key")
      options.key_path = next();
    else if (arg == "--port")
      options.port = std::atoi(next().c_str());
    else if (arg == "--make-ca")
      ca_dir = next();
    else if (arg == "--plain")
      plain = true;
    else if (arg == "--heartbeat_interval")
      heartbeat_interval = std::atoi(next().c_str());
    else {
      std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
      return 2;
    }
  }
  if (heartbeat_interval <= 0) {
    std::fprintf(stderr, "--heartbeat_interval needs a number of seconds\n");
    return 2;
  }
  velk::sandbox::TestCa ca;
  std::string error;
  if (!ca_dir.empty()) {
    velk::sandbox::ServerCertFiles files;
    if (!ca.Create(ca_dir, &error) ||
        !ca.IssueServerCert("server", {"localhost", "backend.velk.test"},
                            {"127.0.0.1"}, &files, &error)) {
      std::fprintf(stderr, "test CA: %s\n", error.c_str());
      return 1;
    }
    options.cert_path = files.cert_path;
    options.key_path = files.key_path;
    std::printf("ca %s\n", ca.ca_path().c_str());
  }
  if (!plain && options.cert_path.empty()) {
    std::fprintf(stderr, "need --cert/--key, --make-ca DIR or --plain\n");
    return 2;
  }
  // Blocked before the server threads start, so only sigwait sees them.
  sigset_t wait_for;
  sigemptyset(&wait_for);
  sigaddset(&wait_for, SIGINT);
  sigaddset(&wait_for, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &wait_for, nullptr);
  options.request_log = [](const std::string& line) {
    std::printf("served %s\n", line.c_str());
    std::fflush(stdout);
  };
  velk::sandbox::SandboxBackend backend(options);
  backend.SetHeartbeatInterval(static_cast<uint32_t>(heartbeat_interval));
  if (!backend.Start(&error)) {
    std::fprintf(stderr, "start: %s\n", error.c_str());
    return 1;
  }
  std::printf("listening %s://127.0.0.1:%d\n",
              backend.is_https() ? "https" : "http", backend.port());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&wait_for, &sig);
  backend.Stop();
  return 0;
}
