// The sandbox backend's answer to the platform stand-in's room-notice fetch:
// a JSON list of hexadecimal message bodies.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sandbox/platform_client/room_notices.h"

namespace {
volatile size_t sink;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> bodies;
  std::string error;
  velk::sandbox::ParseRoomNoticeList(
      std::string(reinterpret_cast<const char*>(data), size), &bodies, &error);
  size_t total = error.size();
  for (const std::string& body : bodies) total += body.size();
  sink = total;
  return 0;
}
