#include "platform/net.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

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

// What a lookup thread shares with the call that started it. The thread
// owns a copy of the name and its share of this, nothing of the caller's.
struct LookupShare {
  std::mutex lock;
  std::condition_variable ended;
  bool done = false;
  bool given_up = false;
  bool ok = false;
  int error = 0;
  std::vector<uint32_t> addresses;
};

constexpr int kMostGivenUpLookups = 16;

// Lookups given up that still run.
std::atomic<int> g_given_up_running{0};

// Keeps the shared object of this code loaded to the end of the process: a
// lookup thread given up runs on after its caller, maybe after the library
// would have been unloaded, and returns into this code when the resolver
// answers. Once per process; a program that is no shared object has nothing
// to keep.
void KeepThisCodeLoaded() {
  static const bool kept = [] {
    Dl_info self{};
    if (::dladdr(reinterpret_cast<void*>(&KeepThisCodeLoaded), &self) == 0 ||
        self.dli_fname == nullptr) {
      return false;
    }
    return ::dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) !=
           nullptr;
  }();
  (void)kept;
}

bool ResolveIpv4Until(const std::string& host, std::vector<uint32_t>* addresses,
                      int* error, const std::atomic<bool>& stop) {
  if (stop.load()) {
    if (error != nullptr) *error = EAI_CANCELED;
    return false;
  }
  if (g_given_up_running.load() >= kMostGivenUpLookups) {
    if (error != nullptr) *error = EAI_AGAIN;
    return false;
  }
  auto share = std::make_shared<LookupShare>();
  try {
    std::thread([host, share] {
      std::vector<uint32_t> found;
      int failure = 0;
      const bool ok = ResolveIpv4(host, &found, &failure);
      std::lock_guard<std::mutex> hold(share->lock);
      share->ok = ok;
      share->error = failure;
      share->addresses = std::move(found);
      share->done = true;
      if (share->given_up) --g_given_up_running;
      share->ended.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    if (error != nullptr) *error = EAI_AGAIN;
    return false;
  }
  std::unique_lock<std::mutex> hold(share->lock);
  while (!share->done) {
    if (stop.load()) {
      KeepThisCodeLoaded();
      share->given_up = true;
      ++g_given_up_running;
      if (error != nullptr) *error = EAI_CANCELED;
      return false;
    }
    share->ended.wait_for(hold, std::chrono::milliseconds(20));
  }
  if (!share->ok) {
    if (error != nullptr) *error = share->error;
    return false;
  }
  addresses->insert(addresses->end(), share->addresses.begin(),
                    share->addresses.end());
  return true;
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
