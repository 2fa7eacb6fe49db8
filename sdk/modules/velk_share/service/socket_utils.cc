#include "sdk/modules/velk_share/service/socket_utils.h"

#include <cinttypes>
#include <cstdio>

#include "sdk/modules/velk_share/service/service_log.h"

namespace velk::service {
namespace {

constexpr int kSocketBufferSize = 262144;
// The direct mode's sockets take whole bursts of a game's packages (the
// manager's hand-overs into a channel socket, the relay's forwards out of
// it) while their worker is busy elsewhere: at 256 KiB a burst of 2,000
// overflowed them within a few hundred packages, and the kernel dropped the
// rest.
constexpr int kReceiveBufferSize = 4 << 20;

}  // namespace

bool CreateNonBlockTcpSocket(Socket* out) {
  if (out == nullptr) return false;
  int error = 0;
  Socket s = platform::CreateTcpSocket(&error);
  if (s == platform::kInvalidSocket) {
    VELK_SERVICE_ERROR("CreateNonBlockTcpSocket socket error=%d", error);
    return false;
  }
  if (!platform::SetNonBlocking(s, &error)) {
    VELK_SERVICE_ERROR("CreateNonBlockTcpSocket ioctlsocket, err = %u",
                       static_cast<unsigned>(error));
    platform::CloseSocket(s);
    return false;
  }
  *out = s;
  return true;
}

bool GetIpFromDomain(const std::string& domain, std::vector<uint32_t>* out) {
  if (domain.empty() || out == nullptr) return false;
  out->clear();
  uint32_t address = 0;
  if (platform::ParseDottedIpv4(domain, &address)) {
    out->push_back(address);
    return true;
  }
  int error = 0;
  if (!platform::ResolveIpv4(domain, out, &error)) {
    VELK_SERVICE_ERROR("GetIpFromDomain failed, error_code=%d", error);
    return false;
  }
  if (out->empty()) {
    VELK_SERVICE_ERROR("<NatRelayClient> GetIpFromDomain, ip empty");
  }
  return true;
}

void SetSocketBufferSizes(Socket socket) {
  using platform::SocketBuffer;
  int error = 0;
  int size = 0;
  // A refused send buffer is only traced: the receive side matters more to
  // the relay traffic, so its failure is the one logged as an error.
  if (!platform::SetSocketBufferSize(socket, SocketBuffer::kSend,
                                     kSocketBufferSize, &error)) {
    VELK_SERVICE_TRACE("setsockopt SO_SNDBUF failed, buff_size=%d, error=%d",
                       kSocketBufferSize, error);
  } else if (!platform::GetSocketBufferSize(socket, SocketBuffer::kSend, &size,
                                            &error)) {
    VELK_SERVICE_ERROR(
        "setsockopt SO_SNDBUF success, but get new value failed, error=%d",
        error);
  } else {
    VELK_SERVICE_TRACE("setsockopt SO_SNDBUF success, new buff_size=%d", size);
  }
  if (!platform::SetSocketBufferSize(socket, SocketBuffer::kReceive,
                                     kReceiveBufferSize, &error)) {
    VELK_SERVICE_ERROR("setsockopt SO_RCVBUF failed, buff_size=%d, error=%d",
                       kReceiveBufferSize, error);
  } else if (!platform::GetSocketBufferSize(socket, SocketBuffer::kReceive,
                                            &size, &error)) {
    VELK_SERVICE_ERROR(
        "setsockopt SO_RCVBUF success, but get new value failed, error=%d",
        error);
  } else {
    VELK_SERVICE_TRACE("setsockopt SO_RCVBUF success, new buff_size=%d", size);
  }
}

std::string UInt64ToString(uint64_t value) {
  char buf[128];
  std::snprintf(buf, sizeof(buf), "%" PRIu64, value);
  return buf;
}

}  // namespace velk::service
