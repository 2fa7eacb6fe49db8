#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace velk::platform {
namespace {

int BufferOption(SocketBuffer which) {
  return which == SocketBuffer::kSend ? SO_SNDBUF : SO_RCVBUF;
}

}  // namespace

SocketHandle CreateTcpSocket(int* error) {
  SocketHandle s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (s < 0 && error != nullptr) *error = errno;
  return s < 0 ? kInvalidSocket : s;
}

bool SetNonBlocking(SocketHandle socket, int* error) {
  int flags = ::fcntl(socket, F_GETFL, 0);
  if (flags < 0 || ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) < 0) {
    if (error != nullptr) *error = errno;
    return false;
  }
  return true;
}

void CloseSocket(SocketHandle socket) {
  if (socket != kInvalidSocket) ::close(socket);
}

bool SetSocketBufferSize(SocketHandle socket, SocketBuffer which, int size,
                         int* error) {
  if (::setsockopt(socket, SOL_SOCKET, BufferOption(which), &size,
                   sizeof(size)) != 0) {
    if (error != nullptr) *error = errno;
    return false;
  }
  return true;
}

bool GetSocketBufferSize(SocketHandle socket, SocketBuffer which, int* size,
                         int* error) {
  socklen_t len = sizeof(*size);
  if (::getsockopt(socket, SOL_SOCKET, BufferOption(which), size, &len) != 0) {
    if (error != nullptr) *error = errno;
    return false;
  }
  return true;
}

bool ParseDottedIpv4(const std::string& text, uint32_t* address) {
  in_addr parsed{};
  if (::inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
  if (address != nullptr) *address = parsed.s_addr;
  return true;
}

bool ResolveIpv4(const std::string& host, std::vector<uint32_t>* addresses,
                 int* error) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc == EAI_NONAME || rc == EAI_NODATA || rc == EAI_ADDRFAMILY) {
    // The name exists in no IPv4 form: an answer, only an empty one.
    return true;
  }
  if (rc != 0) {
    if (error != nullptr) *error = rc;
    return false;
  }
  for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET) continue;
    auto* in = reinterpret_cast<sockaddr_in*>(ai->ai_addr);
    addresses->push_back(in->sin_addr.s_addr);
  }
  ::freeaddrinfo(found);
  return true;
}

}  // namespace velk::platform
