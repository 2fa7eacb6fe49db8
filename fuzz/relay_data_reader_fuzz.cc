// The messages a relay session reads in place: the first byte splits the
// input into a data package's body and the client message behind it; the
// body's bytes are also read as a host-to-host message. What the reader
// takes, the full decoder must take alike.
#include <cstddef>
#include <cstdint>

#include "p2p/relay/relay_data_reader.h"
#include "relay_client_comm.pb.h"
#include "relay_svr_message.pb.h"

namespace {

template <typename Message, typename Reader>
void CheckAgainstDecoder(const uint8_t* bytes, size_t size, Reader read) {
  Message in_place;
  if (!read(bytes, static_cast<uint32_t>(size), &in_place)) return;
  Message decoded;
  if (!decoded.ParseFromArray(bytes, static_cast<int>(size)) ||
      decoded.SerializeAsString() != in_place.SerializeAsString()) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 0xFFFF) return 0;
  const size_t body_size = data[0] < size - 1 ? data[0] : size - 1;
  const uint8_t* body = data + 1;
  CheckAgainstDecoder<velk::RelayDataPkg>(
      body, body_size, velk::service::ReadRelayDataPkgInPlace);
  CheckAgainstDecoder<velk::RelayClientP2P>(
      body, body_size, velk::service::ReadRelayClientP2PInPlace);
  CheckAgainstDecoder<velk::RelayClientMessage>(
      body + body_size, size - 1 - body_size,
      velk::service::ReadRelayClientMessageInPlace);
  return 0;
}
