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

#include "framework/lib_src/vitalz/vitalz.h"
#include "sandbox/pulsed/pulsed_json.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: velk_vitalz_report HOST PORT RECORD_JSON [COUNT]\n");
    return 2;
  }
  Json::Value json;
  std::string parse_error;
  std::istringstream in(argv[3]);
  if (!Json::parseFromStream(Json::CharReaderBuilder(), in, &json,
                             &parse_error)) {
    std::fprintf(stderr, "bad record: %s\n", parse_error.c_str());
    return 2;
  }
  auto report = std::make_unique<QOSRep>();
  std::string error;
  if (!velk::sandbox::ReportFromJson(json, report.get(), &error)) {
    std::fprintf(stderr, "bad record: %s\n", error.c_str());
    return 2;
  }
  VitalzHandle* handle = nullptr;
  char text[1024] = {};
  if (vitalz_open(&handle, 0, argv[1], std::atoi(argv[2]), text, 1023) != 0) {
    std::printf("open failed: %s\n", text);
    return 1;
  }
  const int count = argc > 4 ? std::atoi(argv[4]) : 1;
  int failures = 0;
  for (int i = 0; i < count; ++i) {
    int sent = vitalz_report(handle, nullptr, report.get());
    std::printf("sent %d\n", sent);
    if (sent < 1) ++failures;
  }
  vitalz_close(&handle);
  return failures == 0 ? 0 : 1;
}
