// The relay cluster's answer as the client reads it from its stream: any
// bytes end the exchange in a final state (completed, or failed once no
// address is left), with the socket closed and nothing read past the buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "p2p/relay/nat_relay_cluster.h"
#include "p2p/relay/relay_mgr.h"
#include "platform/socket_io.h"

namespace {

using velk::service::INatRelayCluster;
using velk::service::NatRelayCluster;
namespace platform = velk::platform;

// Both outcomes raise the same counter, because the check at the end only asks that the exchange
// was reported once, not how it ended.
struct Silent : velk::service::ClusterOperationEvent {
  void ClusterOpFailed(int32_t, int32_t) override { ++ends; }
  void ClusterOpComplete(const velk::RelayClusterResponse&) override { ++ends; }
  int ends = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const uint32_t kLoopback = 0x0100007F;  // 127.0.0.1, network order
  static uint16_t port = 0;
  // Opened on the first run and kept for all later ones. Port 0 lets the system choose a free
  // port, which is written to the static above for the env to hand out.
  static const platform::SocketHandle listener = [] {
    int error = 0;
    return platform::ListenTcp(kLoopback, 0, &port, &error);
  }();
  if (listener == platform::kInvalidSocket) std::abort();

  velk::service::RelayMgr::Options options;
  options.factory = velk::service::UnavailableRelayComponents();
  auto relay = velk::service::RelayMgr::Create(options);
  velk::service::RelayClusterEnv env;
  env.host = [] { return std::string("127.0.0.1"); };
  // Swaps the two bytes of the stored port. For example, 0x1F90 becomes 0x1F901F after the shifts,
  // and the cast keeps 0x901F.
  env.port = [] { return static_cast<uint16_t>((port >> 8) | (port << 8)); };
  env.connect_timeout_ms = [] { return 5000u; };
  // Offers a single address, so a failed exchange has no second one from here to move on to.
  env.resolve = [](const std::string&, std::vector<uint32_t>* out) {
    out->assign(1, kLoopback);
    return true;
  };
  env.fixed_ips = [](const std::string&, std::vector<std::string>*) {
    return false;
  };
  env.draw = [](uint32_t) { return 0u; };
  env.user_id = [] { return uint64_t{1}; };
  env.game_id = [] { return uint64_t{2}; };
  env.game_version = [] { return std::string(); };
  env.client_version = [] { return std::string(); };
  env.report_failure = [](const velk::service::ClusterFailure&) {};
  env.report_client_addr = [](const velk::RelayClientAddr&) {};
  NatRelayCluster client(relay.get(), env);
  Silent notifier;
  // Set before Start, so that an end reported early is counted as well.
  client.SetNotifier(&notifier);
  if (client.Start(0, true) != 0) return 0;

  int error = 0;
  platform::SocketHandle peer = platform::kInvalidSocket;
  // The bound keeps a stuck client from hanging the run: if no final state is reached within 500
  // passes, the check after the loop aborts.
  for (int pass = 0; pass < 500; ++pass) {
    const int state = client.state();
    if (state == INatRelayCluster::kStateCompleted ||
        state == INatRelayCluster::kStateFailed) {
      break;
    }
    platform::PollEntry entry;
    // Read afresh on each pass, since the handlers below may close or replace the client's socket.
    entry.socket = client.socket();
    entry.want_read = true;
    entry.want_write = relay->write_set_size() > 0;
    if (platform::PollSockets(&entry, 1, 10, &error) <= 0) continue;
    if (entry.failed) {
      client.OnExcpetion(entry.socket);
      continue;
    }
    if (entry.readable) client.OnReadable(entry.socket);
    // OnReadable may just have closed or changed the socket, in which case the writable flag
    // belongs to the old one and must not be acted on.
    if (entry.writable && entry.socket == client.socket()) {
      // Cleared before OnWritable, so that interest the handler registers again, for instance
      // after a partial send, is not wiped out.
      relay->SetWriteInterest(entry.socket, false);
      client.OnWritable(entry.socket);
      // The request is out: answer with the input, then close.
      if (client.state() == INatRelayCluster::kStateHeadReceiving &&
          peer == platform::kInvalidSocket &&
          platform::WaitSocket(listener, platform::SocketWaitFor::kRead,
                               1000) == platform::SocketWaitResult::kReady) {
        // A listening socket turns readable when a connection is waiting, so the accept comes only
        // after that wait succeeds.
        peer = platform::AcceptOnce(listener, &error);
      }
      if (client.state() == INatRelayCluster::kStateHeadReceiving &&
          peer != platform::kInvalidSocket) {
        // Read the request first: closing over unread bytes would reset the
        // connection and lose the answer.
        uint8_t request[4096];
        if (platform::WaitSocket(peer, platform::SocketWaitFor::kRead, 1000) ==
            platform::SocketWaitResult::kReady) {
          platform::ReceiveOnce(peer, request, sizeof request, &error);
        }
        size_t done = 0;
        // One send may take only part of the input, so the rest is offered again from where it
        // stopped. An error ends the loop and the client sees a shortened answer.
        while (done < size) {
          const long sent =
              platform::SendOnce(peer, data + done, size - done, &error);
          if (sent <= 0) break;
          done += static_cast<size_t>(sent);
        }
        // Closing tells the client that no more bytes will come, so an answer cut short ends its
        // wait. Resetting the handle keeps the cleanup after the loop from closing it a second
        // time.
        platform::CloseSocket(peer);
        peer = platform::kInvalidSocket;
      }
    }
  }
  if (peer != platform::kInvalidSocket) platform::CloseSocket(peer);
  const int state = client.state();
  if (state != INatRelayCluster::kStateCompleted &&
      state != INatRelayCluster::kStateFailed) {
    std::abort();
  }
  // Zero ends would mean the client finished without telling its notifier, two that it reported
  // twice. The socket must also be given up by the time the state is final.
  if (notifier.ends != 1 || client.socket() != platform::kInvalidSocket) {
    std::abort();
  }
  return 0;
}
