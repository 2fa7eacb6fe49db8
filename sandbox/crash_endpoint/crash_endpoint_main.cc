// velk_crash_endpoint: runs the crash-report upload stand-in until killed.
//   velk_crash_endpoint --make-ca DIR --store DIR [--answer ok|500|drop]
//                       [--port N] [--ready-file PATH]
// Prints "listening https://127.0.0.1:<port>" and "ca <path>"; with
// --ready-file it also writes those two values, one a line, to PATH once it
// is listening (written whole, then renamed into place).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "sandbox/backend/test_ca.h"
#include "sandbox/crash_endpoint/crash_endpoint.h"

int main(int argc, char** argv) {
  velk::sandbox::CrashEndpointOptions options;
  std::string ca_dir;
  std::string ready_file;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto next = [&]() {
      return i + 1 < argc ? std::string(argv[++i]) : std::string();
    };
    if (arg == "--make-ca") {
      ca_dir = next();
    } else if (arg == "--store") {
      options.store_dir = next();
    } else if (arg == "--port") {
      options.port = std::atoi(next().c_str());
    } else if (arg == "--ready-file") {
      ready_file = next();
    } else if (arg == "--answer") {
      std::string answer = next();
      if (answer == "500") {
        options.answer = velk::sandbox::CrashUploadAnswer::kStatus500;
      } else if (answer == "drop") {
        options.answer = velk::sandbox::CrashUploadAnswer::kDropConnection;
      } else if (answer != "ok") {
        std::fprintf(stderr, "--answer takes ok, 500 or drop\n");
        return 2;
      }
    } else {
      std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
      return 2;
    }
  }
  if (ca_dir.empty() || options.store_dir.empty()) {
    std::fprintf(stderr, "need --make-ca DIR and --store DIR\n");
    return 2;
  }
  std::error_code ec;
  std::filesystem::create_directories(ca_dir, ec);
  std::filesystem::create_directories(options.store_dir, ec);
  velk::sandbox::TestCa ca;
  velk::sandbox::ServerCertFiles files;
  std::string error;
  if (!ca.Create(ca_dir, &error) ||
      !ca.IssueServerCert("crash-endpoint", {"localhost"}, {"127.0.0.1"},
                          &files, &error)) {
    std::fprintf(stderr, "test CA: %s\n", error.c_str());
    return 1;
  }
  options.cert_path = files.cert_path;
  options.key_path = files.key_path;
  sigset_t wait_for;
  sigemptyset(&wait_for);
  sigaddset(&wait_for, SIGINT);
  sigaddset(&wait_for, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &wait_for, nullptr);
  velk::sandbox::CrashEndpoint endpoint(options);
  if (!endpoint.Start(&error)) {
    std::fprintf(stderr, "start: %s\n", error.c_str());
    return 1;
  }
  std::string url = "https://127.0.0.1:" + std::to_string(endpoint.port());
  std::printf("listening %s\nca %s\n", url.c_str(), ca.ca_path().c_str());
  std::fflush(stdout);
  if (!ready_file.empty()) {
    std::string partial = ready_file + ".part";
    std::ofstream(partial) << url << "\n" << ca.ca_path() << "\n";
    std::filesystem::rename(partial, ready_file);
  }
  int sig = 0;
  sigwait(&wait_for, &sig);
  endpoint.Stop();
  return 0;
}
