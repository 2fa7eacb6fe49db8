// Datagrams from anyone as the sandbox's STUN server reads them: the reader
// never reads past the datagram, names each unknown required attribute once
// within its bound, and every request it takes gets an answer that fits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "sandbox/stun/stun_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using velk::sandbox::StunRequest;
  StunRequest request;
  if (!velk::sandbox::ReadStunRequest(data, size, &request)) return 0;
  if (request.unknown_required.size() > velk::sandbox::kStunMaxUnknownNamed) {
    std::abort();
  }
  for (uint16_t type : request.unknown_required) {
    if (type >= 0x8000) std::abort();
  }
  uint8_t answer[512];
  const size_t written =
      request.unknown_required.empty()
          ? velk::sandbox::WriteStunSuccess(
                request, {{0x0A000001, 1}, {0x0A000002, 2}, {0x0A000003, 3}},
                answer, sizeof answer)
          : velk::sandbox::WriteStunUnknownAttributes(request, answer,
                                                      sizeof answer);
  if (written < velk::service::kStunHeaderSize || written > sizeof answer) {
    std::abort();
  }
  return 0;
}
