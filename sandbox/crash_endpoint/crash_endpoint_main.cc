// velk_crash_endpoint: runs the crash-report upload stand-in until killed.
//   velk_crash_endpoint --make-ca DIR --store DIR [--answer ok|500|drop]
//                       [--port N] [--ready-file PATH]
//                       [--listen ADDR,ADDR,...]  (loopback, 127.0.0.1 default)
// Prints "listening https://127.0.0.1:<port>" and "ca <path>"; with
// --ready-file it also writes those two values, one a line, to PATH once it
// is listening (written whole, then renamed into place).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "sandbox/backend/test_ca.h"
#include "sandbox/crash_endpoint/crash_endpoint.h"
#include "sandbox/options/option_table.h"

namespace {

constexpr char kUsage[] =
    "Usage: velk_crash_endpoint --make-ca DIR --store DIR\n"
    "           [--answer ok|500|drop] [--port N] [--ready-file PATH]\n"
    "           [--listen ADDR,ADDR,...]\n"
    "Runs the crash-report upload stand-in over HTTPS until killed; prints\n"
    "\"listening https://127.0.0.1:<port>\" and \"ca <path>\".\n"
    "  --make-ca DIR       where the test CA and the server's certificate go\n"
    "  --store DIR         where the uploaded reports are kept\n"
    "  --answer MODE       ok (default), 500 or drop\n"
    "  --port N            the port (default: a free one)\n"
    "  --ready-file PATH   written with the two printed values once listening\n"
    "  --listen ADDR,...   loopback addresses only (default 127.0.0.1)\n"
    "Exit status: 1 the CA or the server failed, 2 bad command line.\n";

}  // namespace

// Works in a fixed order: read the options, make the CA and the server certificate, start the
// endpoint, announce it, then sleep until a signal. The announcement comes after Start has
// succeeded, because the port may not be known earlier.
int main(int argc, char** argv) {
  using velk::sandbox::CommandLine;
  velk::sandbox::CrashEndpointOptions options;
  std::string ca_dir;
  std::string ready_file;
  uint64_t port = static_cast<uint64_t>(options.port);
  const velk::sandbox::OptionRow rows[] = {
      {"--make-ca",
       [&](CommandLine& line, std::string*) { return line.Text(&ca_dir); }},
      {"--store", [&](CommandLine& line,
                      std::string*) { return line.Text(&options.store_dir); }},
      {"--port",
       [&](CommandLine& line, std::string*) {
         // Number fills a 64-bit variable while options.port is an int; the range of 0 to 65535
         // makes the cast below lossless.
         if (!line.Number(0, 65535, &port)) return false;
         options.port = static_cast<int>(port);
         return true;
       }},
      {"--listen",
       [&](CommandLine& line, std::string* reason) {
         std::string text;
         if (!line.Text(&text)) return false;
         // The option replaces the addresses held so far instead of adding to them.
         options.addresses.clear();
         std::stringstream list(text);
         for (std::string address; std::getline(list, address, ',');) {
           if (address.rfind("127.", 0) != 0) {
             *reason = "--listen takes loopback addresses only";
             return false;
           }
           options.addresses.push_back(address);
         }
         return true;
       }},
      {"--ready-file",
       [&](CommandLine& line, std::string*) { return line.Text(&ready_file); }},
      {"--answer",
       [&](CommandLine& line, std::string* reason) {
         std::string answer;
         if (!line.Text(&answer)) return false;
         if (answer == "500") {
           options.answer = velk::sandbox::CrashUploadAnswer::kStatus500;
         } else if (answer == "drop") {
           options.answer = velk::sandbox::CrashUploadAnswer::kDropConnection;
         } else if (answer != "ok") {
           *reason = "--answer takes ok, 500 or drop";
           return false;
         }
         return true;
       }},
  };
  std::string reason;
  const velk::sandbox::ParsedLine parsed =
      velk::sandbox::ParseOptions(argc, argv, rows, &reason);
  // A negative status means go on; 0 or more is the exit status to return at once.
  if (int status = velk::sandbox::FinishOptions(parsed, "velk_crash_endpoint",
                                                kUsage, reason);
      status >= 0) {
    return status;
  }
  // The address list is checked too, since --listen may have emptied it and front() below needs at
  // least one entry.
  if (ca_dir.empty() || options.store_dir.empty() ||
      options.addresses.empty()) {
    std::fprintf(stderr, "need --make-ca DIR, --store DIR and an address\n");
    return 2;
  }
  std::error_code ec;
  std::filesystem::create_directories(ca_dir, ec);
  std::filesystem::create_directories(options.store_dir, ec);
  velk::sandbox::TestCa ca;
  velk::sandbox::ServerCertFiles files;
  std::string error;
  // The server certificate is issued only once the CA exists, and it is given every address to be
  // served, because clients connect by address and compare it with the certificate.
  if (!ca.Create(ca_dir, &error) ||
      !ca.IssueServerCert("crash-endpoint", {"localhost"}, options.addresses,
                          &files, &error)) {
    std::fprintf(stderr, "test CA: %s\n", error.c_str());
    return 1;
  }
  // The paths are known only now and must be set before the endpoint is built, as its constructor
  // takes its own copy of the options.
  options.cert_path = files.cert_path;
  options.key_path = files.key_path;
  sigset_t wait_for;
  sigemptyset(&wait_for);
  sigaddset(&wait_for, SIGINT);
  sigaddset(&wait_for, SIGTERM);
  // Must come before Start: new threads inherit the signal mask. If a server thread had SIGTERM
  // unblocked, the signal could be delivered there and end the process by its default action,
  // without reaching sigwait and Stop.
  pthread_sigmask(SIG_BLOCK, &wait_for, nullptr);
  velk::sandbox::CrashEndpoint endpoint(options);
  if (!endpoint.Start(&error)) {
    std::fprintf(stderr, "start: %s\n", error.c_str());
    return 1;
  }
  // Uses the port actually bound, as options.port may still be 0, and the first address when
  // several are served.
  std::string url = "https://" + options.addresses.front() + ":" +
                    std::to_string(endpoint.port());
  std::printf("listening %s\nca %s\n", url.c_str(), ca.ca_path().c_str());
  // Output to a pipe is buffered in full, so without the flush a program waiting for these lines
  // would see nothing while this one sleeps.
  std::fflush(stdout);
  if (!ready_file.empty()) {
    std::string partial = ready_file + ".part";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is renamed. Whoever waits for the final name therefore finds both lines in
    // it.
    std::ofstream(partial) << url << "\n" << ca.ca_path() << "\n";
    std::filesystem::rename(partial, ready_file);
  }
  int sig = 0;
  // Takes the blocked SIGINT or SIGTERM as a plain return value, so the shutdown runs as ordinary
  // code on the main thread and not in a signal handler. Either signal leads to exit status 0.
  sigwait(&wait_for, &sig);
  endpoint.Stop();
  return 0;
}
