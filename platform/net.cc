#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <mutex>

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

namespace {

// The list of a finished lookup: false with `*error` when it failed.
bool TakeIpv4(int rc, addrinfo* found, std::vector<uint32_t>* addresses,
              int* error) {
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
  return true;
}

// One lookup on the resolver's thread: the request and all it points at, in
// one block that lives as long as the resolver may write into it.
struct ResolverLookup {
  std::string host;
  addrinfo hints{};
  gaicb request{};
};

void FreeLookup(ResolverLookup* lookup) {
  if (lookup->request.ar_result != nullptr) {
    ::freeaddrinfo(lookup->request.ar_result);
  }
  delete lookup;
}

constexpr size_t kMostGivenUpLookups = 16;

std::mutex& GivenUpLock() {
  static std::mutex lock;
  return lock;
}

// Lookups given up while the resolver ran them. Never destroyed: one may
// still run at exit.
std::vector<ResolverLookup*>& GivenUp() {
  static auto* const given_up = new std::vector<ResolverLookup*>;
  return *given_up;
}

// Frees the given-up lookups that have ended; true when there is room for
// one more.
bool ReapGivenUp() {
  std::lock_guard<std::mutex> hold(GivenUpLock());
  std::erase_if(GivenUp(), [](ResolverLookup* lookup) {
    if (::gai_error(&lookup->request) == EAI_INPROGRESS) return false;
    FreeLookup(lookup);
    return true;
  });
  return GivenUp().size() < kMostGivenUpLookups;
}

bool ResolveIpv4Until(const std::string& host, std::vector<uint32_t>* addresses,
                      int* error, const std::atomic<bool>& stop) {
  if (stop.load()) {
    if (error != nullptr) *error = EAI_CANCELED;
    return false;
  }
  if (!ReapGivenUp()) {
    if (error != nullptr) *error = EAI_AGAIN;
    return false;
  }
  auto* lookup = new ResolverLookup;
  lookup->host = host;
  lookup->hints.ai_family = AF_INET;
  lookup->hints.ai_socktype = SOCK_STREAM;
  lookup->request.ar_name = lookup->host.c_str();
  lookup->request.ar_request = &lookup->hints;
  gaicb* requests[] = {&lookup->request};
  sigevent quiet{};
  quiet.sigev_notify = SIGEV_NONE;
  const int started = ::getaddrinfo_a(GAI_NOWAIT, requests, 1, &quiet);
  if (started != 0) {
    delete lookup;
    if (error != nullptr) *error = started;
    return false;
  }
  for (;;) {
    const int rc = ::gai_error(&lookup->request);
    if (rc != EAI_INPROGRESS) {
      const bool ok = TakeIpv4(rc, lookup->request.ar_result, addresses, error);
      FreeLookup(lookup);
      return ok;
    }
    if (stop.load()) break;
    const timespec slice{0, 20 * 1000 * 1000};
    const gaicb* const waited[] = {&lookup->request};
    ::gai_suspend(waited, 1, &slice);
  }
  // Not started yet: the resolver forgets it. Running: it ends on its own.
  if (::gai_cancel(&lookup->request) == EAI_NOTCANCELED) {
    std::lock_guard<std::mutex> hold(GivenUpLock());
    GivenUp().push_back(lookup);
  } else {
    FreeLookup(lookup);
  }
  if (error != nullptr) *error = EAI_CANCELED;
  return false;
}

}  // namespace

bool ResolveIpv4(const std::string& host, std::vector<uint32_t>* addresses,
                 int* error, const std::atomic<bool>* stop) {
  if (stop != nullptr) return ResolveIpv4Until(host, addresses, error, *stop);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  const bool ok = TakeIpv4(rc, found, addresses, error);
  if (rc == 0) ::freeaddrinfo(found);
  return ok;
}

}  // namespace velk::platform
