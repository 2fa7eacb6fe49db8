// velk_vitalz_report: opens a probe handle and reports one record given as
// JSON (ReportFromJson), COUNT times. Prints "sent N" per report and the
// open's error text when it fails; exits 0 only when every report went out.
//
//   velk_vitalz_report HOST PORT RECORD_JSON [COUNT]
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/lib_src/vitalz/vitalz.h"
#include "sandbox/options/option_table.h"
#include "sandbox/pulsed/pulsed_json.h"

namespace {

// FinishOptions receives this text on every run. The shorter usage line further down belongs to
// the separate case of too few arguments.
constexpr char kUsage[] =
    "Usage: velk_vitalz_report HOST PORT RECORD_JSON [COUNT]\n"
    "Opens a probe handle to HOST:PORT and reports the record (JSON) COUNT\n"
    "times (default 1), printing \"sent N\" per report.\n"
    "Exit status: 0 every report went out, 1 one did not, 2 bad command\n"
    "line or record.\n";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  std::string reason;
  const velk::sandbox::ParsedLine parsed =
      velk::sandbox::ParseOptions(argc, argv, {}, &reason, &args, true);
  // A status of zero or more ends the program with that exit code; a negative one means the
  // command line was taken and work goes on.
  if (int status = velk::sandbox::FinishOptions(parsed, "velk_vitalz_report",
                                                kUsage, reason);
      status >= 0) {
    return status;
  }
  if (args.size() < 3) {
    std::fprintf(stderr,
                 "usage: velk_vitalz_report HOST PORT RECORD_JSON [COUNT]\n");
    return 2;
  }
  Json::Value json;
  std::string parse_error;
  std::istringstream in(args[2]);
  if (!Json::parseFromStream(Json::CharReaderBuilder(), in, &json,
                             &parse_error)) {
    std::fprintf(stderr, "bad record: %s\n", parse_error.c_str());
    return 2;
  }
  // The record is built once, before any connection is made, so a bad one exits 2 without HOST
  // being contacted.
  auto report = std::make_unique<QOSRep>();
  std::string error;
  if (!velk::sandbox::ReportFromJson(json, report.get(), &error)) {
    std::fprintf(stderr, "bad record: %s\n", error.c_str());
    return 2;
  }
  VitalzHandle* handle = nullptr;
  char text[1024] = {};
  // The length given is one less than the zeroed buffer, so even 1023 bytes of error text still
  // end in a NUL for the printf below.
  if (vitalz_open(&handle, 0, args[0].c_str(), std::atoi(args[1].c_str()), text,
                  1023) != 0) {
    std::printf("open failed: %s\n", text);
    return 1;
  }
  // Text that does not start with a number reads as 0. A count of 0 or less skips the loop, sends
  // nothing and exits 0.
  const int count = args.size() > 3 ? std::atoi(args[3].c_str()) : 1;
  int failures = 0;
  for (int i = 0; i < count; ++i) {
    // The same report object goes out each time. A result below 1 counts as a failure but does not
    // end the loop, so later reports are still tried.
    int sent = vitalz_report(handle, nullptr, report.get());
    std::printf("sent %d\n", sent);
    if (sent < 1) ++failures;
  }
  vitalz_close(&handle);
  return failures == 0 ? 0 : 1;
}
