// A data package's two messages as its receiver reads them in place: the
// first byte splits the input into the body and the client message. What
// the reader takes, the full decoder must take alike.
#include <cstddef>
#include <cstdint>

#include "p2p/relay/relay_data_reader.h"
#include "relay_client_comm.pb.h"
#include "relay_svr_message.pb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 0xFFFF) return 0;
  const size_t body_size = data[0] < size - 1 ? data[0] : size - 1;
  const uint8_t* body = data + 1;
  const uint8_t* ext = body + body_size;
  const auto ext_size = static_cast<uint32_t>(size - 1 - body_size);

  velk::RelayDataPkg package;
  if (velk::service::ReadRelayDataPkgInPlace(
          body, static_cast<uint32_t>(body_size), &package)) {
    velk::RelayDataPkg decoded;
    if (!decoded.ParseFromArray(body, static_cast<int>(body_size)) ||
        decoded.SerializeAsString() != package.SerializeAsString()) {
      __builtin_trap();
    }
  }
  velk::RelayClientMessage message;
  if (velk::service::ReadRelayClientMessageInPlace(ext, ext_size, &message)) {
    velk::RelayClientMessage decoded;
    if (!decoded.ParseFromArray(ext, static_cast<int>(ext_size)) ||
        decoded.SerializeAsString() != message.SerializeAsString()) {
      __builtin_trap();
    }
  }
  return 0;
}
