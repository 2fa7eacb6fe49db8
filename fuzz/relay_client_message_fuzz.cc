// A client message a relay server forwarded: the first byte splits the input
// into the message and the payload behind it, as the relay data package
// carries them; the dispatch runs on a connection with one session.
#include <cstddef>
#include <cstdint>

#include "p2p/p2sp/recording_relay_server_mgr_test_support.h"
#include "p2p/relay/relay_link_dispatch.h"
#include "relay_client_comm.pb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t message_size = data[0] < size - 1 ? data[0] : size - 1;
  velk::RelayClientMessage message;
  if (!message.ParseFromArray(data + 1, static_cast<int>(message_size))) {
    return 0;
  }
  velk::service::RecordingRelayServerMgr connection;
  connection.sessions[{7, 8}];
  const uint8_t* payload = data + 1 + message_size;
  const uint32_t payload_size = static_cast<uint32_t>(size - 1 - message_size);
  velk::service::DispatchClientMessage(&connection, 7, 8, message, payload,
                                       payload_size);
  velk::service::DispatchClientMessage(&connection, 7, 9, message, payload,
                                       payload_size);
  return 0;
}
