#include "platform/pipe_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "platform/private_dir.h"

namespace velk::platform {
namespace {

// Records larger than this are discarded by Receive even when the caller
// allows more; no pipe buffer holds more than this.
constexpr size_t kHardRecordLimit = 8 * 1024 * 1024;

std::string EnvValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Whether a socket of this machine listens on `path` right now. Asking the
// kernel's table leaves the listener alone, where a probing connect would
// hand it a bogus guest.
bool IsListening(const std::string& path) {
  std::ifstream table("/proc/net/unix");
  std::string line;
  std::getline(table, line);  // column titles
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string num, ref, protocol, flags, type, state, inode;
    fields >> num >> ref >> protocol >> flags >> type >> state >> inode;
    std::string bound;
    std::getline(fields, bound);
    size_t start = bound.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    bound.erase(0, start);
    // 0x10000 marks a socket that accepts connections.
    if (bound == path && (std::strtoul(flags.c_str(), nullptr, 16) & 0x10000)) {
      return true;
    }
  }
  return false;
}

int NewSocket() {
  return socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
}

bool FillAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  if (path.size() >= sizeof(address->sun_path)) return false;
  std::memcpy(address->sun_path, path.data(), path.size());
  return true;
}

void SetBuffers(int fd, int bytes) {
  if (bytes <= 0) return;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes));
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
}

// Polls `fd` for `events`, the wake event and `also` (when given, which
// answers kOk with `*revents` 0); -1 waits without limit.
PipeIo WaitFor(int fd, short events, const WakeEvent& wake, int timeout_ms,
               short* revents, const WakeEvent* also = nullptr) {
  // poll passes over the entry of a negative descriptor.
  pollfd p[3] = {{fd, events, 0},
                 {wake.fd(), POLLIN, 0},
                 {also != nullptr ? also->fd() : -1, POLLIN, 0}};
  for (;;) {
    int n = poll(p, 3, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return PipeIo::kError;
    if (p[1].revents != 0) return PipeIo::kWoken;
    if (n == 0) return PipeIo::kTimedOut;
    *revents = p[2].revents != 0 ? 0 : p[0].revents;
    return PipeIo::kOk;
  }
}

}  // namespace

std::string PipeDir() {
  std::string dir = EnvValue("VELK_PIPE_DIR");
  if (!dir.empty()) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
  }
  return DefaultPrivateDir("pipe");
}

std::string PipePath(const std::string& name) { return PipeDir() + "/" + name; }

bool IsPipeListening(const std::string& name) {
  return IsListening(PipePath(name));
}

bool EnsurePipeDir(std::string* error) {
  return EnsurePrivateDir(PipeDir(), error);
}

PipeSocket::~PipeSocket() { Close(); }

PipeSocket::PipeSocket(PipeSocket&& other) noexcept {
  *this = std::move(other);
}

PipeSocket& PipeSocket::operator=(PipeSocket&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    buffer_bytes_ = other.buffer_bytes_;
    bound_path_ = std::move(other.bound_path_);
    other.bound_path_.clear();
    bound_dev_ = other.bound_dev_;
    bound_ino_ = other.bound_ino_;
    last_error_ = other.last_error_;
    error_ = std::move(other.error_);
  }
  return *this;
}

bool PipeSocket::Fail(const std::string& what, int err) {
  last_error_ = err;
  error_ = err != 0 ? what + ": " + std::strerror(err) : what;
  return false;
}

uint32_t PipeSocket::PeerPid() const {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (fd_ < 0 || getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
    return 0;
  return static_cast<uint32_t>(cred.pid);
}

bool PipeSocket::CheckPeer() {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    int err = errno;
    Close();
    return Fail("peer credentials", err);
  }
  if (cred.uid != getuid()) {
    Close();
    return Fail("peer runs under uid " + std::to_string(cred.uid) +
                    ", not this user; dropped",
                EPERM);
  }
  return true;
}

bool PipeSocket::OpenSocket(const std::string& path, sockaddr_un* address) {
  Close();
  std::string dir_error;
  if (!EnsurePipeDir(&dir_error)) return Fail(dir_error, EACCES);
  if (!FillAddress(path, address)) {
    return Fail("pipe path too long: " + path, ENAMETOOLONG);
  }
  fd_ = NewSocket();
  if (fd_ < 0) return Fail("socket", errno);
  return true;
}

bool PipeSocket::Listen(const std::string& name, int buffer_bytes) {
  std::string path = PipePath(name);
  sockaddr_un address;
  if (!OpenSocket(path, &address)) return false;
  auto do_bind = [&] {
    return bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  };
  if (do_bind() != 0) {
    int err = errno;
    if (err != EADDRINUSE || IsListening(path)) {
      Close();
      return Fail("bind " + path, err);
    }
    // A host that died left its socket file behind.
    unlink(path.c_str());
    if (do_bind() != 0) {
      err = errno;
      Close();
      return Fail("bind " + path, err);
    }
  }
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) {
    bound_dev_ = st.st_dev;
    bound_ino_ = st.st_ino;
  }
  bound_path_ = path;
  if (listen(fd_, 1) != 0) {
    int err = errno;
    Close();
    return Fail("listen " + path, err);
  }
  buffer_bytes_ = buffer_bytes;
  SetBuffers(fd_, buffer_bytes);
  return true;
}

PipeIo PipeSocket::WaitForAnyGuest(std::span<PipeSocket* const> listeners,
                                   const WakeEvent& wake, int timeout_ms,
                                   size_t* ready) {
  std::vector<pollfd> p;
  for (PipeSocket* listener : listeners)
    p.push_back({listener->fd_, POLLIN, 0});
  p.push_back({wake.fd(), POLLIN, 0});
  for (;;) {
    int n = poll(p.data(), p.size(), timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return PipeIo::kError;
    if (p.back().revents != 0) return PipeIo::kWoken;
    if (n == 0) return PipeIo::kTimedOut;
    for (size_t i = 0; i + 1 < p.size(); ++i) {
      if (p[i].revents != 0) {
        *ready = i;
        return PipeIo::kOk;
      }
    }
  }
}

PipeIo PipeSocket::Accept(PipeSocket* connection, const WakeEvent& wake,
                          int timeout_ms) {
  connection->Close();
  for (;;) {
    int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      connection->fd_ = fd;
      SetBuffers(fd, buffer_bytes_);
      if (!connection->CheckPeer()) {
        Fail(connection->error(), connection->last_error());
        return PipeIo::kError;
      }
      return PipeIo::kOk;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      Fail("accept", errno);
      return PipeIo::kError;
    }
    short revents = 0;
    PipeIo waited = WaitFor(fd_, POLLIN, wake, timeout_ms, &revents);
    if (waited != PipeIo::kOk) return waited;
  }
}

bool PipeSocket::Connect(const std::string& name, int buffer_bytes) {
  std::string path = PipePath(name);
  sockaddr_un address;
  if (!OpenSocket(path, &address)) return false;
  SetBuffers(fd_, buffer_bytes);
  // A local connect either completes at once or is refused; EAGAIN means the
  // host's queue is full, which for a pipe of one instance means it is busy.
  if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) !=
      0) {
    int err = errno;
    Close();
    return Fail("connect " + path, err);
  }
  return CheckPeer();
}

void PipeSocket::StopAccepting() {
  // A listener shut for reading refuses connects but stays bound and
  // listed, so a second host still finds the name taken.
  if (fd_ >= 0) shutdown(fd_, SHUT_RD);
}

void PipeSocket::ShutdownRead() {
  if (fd_ >= 0) shutdown(fd_, SHUT_RD);
}

void PipeSocket::ShutdownWrite() {
  if (fd_ >= 0) shutdown(fd_, SHUT_WR);
}

PipeIo PipeSocket::TrySend(const uint8_t* data, size_t size) {
  const Piece whole(data, size);
  return TrySend(std::span<const Piece>(&whole, 1));
}

PipeIo PipeSocket::Send(const uint8_t* data, size_t size,
                        const WakeEvent& wake) {
  const Piece whole(data, size);
  return Send(std::span<const Piece>(&whole, 1), wake);
}

PipeIo PipeSocket::TrySend(std::span<const Piece> pieces) {
  if (pieces.size() > kMaxPieces) {
    Fail("send", E2BIG);
    return PipeIo::kError;
  }
  iovec vectors[kMaxPieces];
  size_t size = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    // sendmsg only reads through these.
    vectors[i].iov_base =
        const_cast<void*>(static_cast<const void*>(pieces[i].data()));
    vectors[i].iov_len = pieces[i].size();
    size += pieces[i].size();
  }
  msghdr header{};
  header.msg_iov = vectors;
  header.msg_iovlen = pieces.size();
  for (;;) {
    ssize_t n = sendmsg(fd_, &header, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      // A record goes out whole or not at all.
      if (static_cast<size_t>(n) == size) return PipeIo::kOk;
      Fail("short write", EIO);
      return PipeIo::kError;
    }
    int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EWOULDBLOCK) return PipeIo::kTimedOut;
    Fail("send", err);
    if (err == EPIPE || err == ECONNRESET || err == ENOTCONN) {
      return PipeIo::kClosed;
    }
    return err == EMSGSIZE ? PipeIo::kTooLarge : PipeIo::kError;
  }
}

PipeIo PipeSocket::Send(std::span<const Piece> pieces, const WakeEvent& wake) {
  for (;;) {
    PipeIo tried = TrySend(pieces);
    if (tried != PipeIo::kTimedOut) return tried;
    short revents = 0;
    PipeIo waited = WaitFor(fd_, POLLOUT, wake, -1, &revents);
    if (waited != PipeIo::kOk) return waited;
    if ((revents & (POLLOUT | POLLHUP | POLLERR)) == POLLHUP) {
      return PipeIo::kClosed;
    }
  }
}

PipeIo PipeSocket::Receive(PipeRecord* record, size_t max_size,
                           const WakeEvent& wake, size_t* record_size) {
  return ReadRecord(record, max_size, &wake, ReadWait::kInPoll, record_size);
}

PipeIo PipeSocket::TryReceive(PipeRecord* record, size_t max_size,
                              size_t* record_size) {
  return ReadRecord(record, max_size, nullptr, ReadWait::kNever, record_size);
}

PipeIo PipeSocket::ReceiveWaiting(PipeRecord* record, size_t max_size,
                                  const WakeEvent& wake, size_t* record_size) {
  if (!blocking_reads_) {
    // Every other call on the connection passes MSG_DONTWAIT itself.
    int flags = fcntl(fd_, F_GETFL);
    if (flags < 0 || fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      return Receive(record, max_size, wake, record_size);
    }
    blocking_reads_ = true;
  }
  return ReadRecord(record, max_size, &wake, ReadWait::kInRead, record_size);
}

PipeIo PipeSocket::ReadRecord(PipeRecord* record, size_t max_size,
                              const WakeEvent* wake, ReadWait how,
                              size_t* record_size) {
  const bool wait_in_read = how == ReadWait::kInRead;
  if (max_size > kHardRecordLimit) max_size = kHardRecordLimit;
  *record_size = 0;
  record->size_ = 0;
  // One byte past the limit, so that a record of exactly `max_size` bytes is
  // told from a longer one that the read cut.
  if (record->capacity_ < max_size + 1) {
    record->data_.reset(new uint8_t[max_size + 1]);
    record->capacity_ = max_size + 1;
  }
  for (;;) {
    short revents = 0;
    if (how == ReadWait::kInPoll) {
      PipeIo waited = WaitFor(fd_, POLLIN | POLLRDHUP, *wake, -1, &revents);
      if (waited != PipeIo::kOk) return waited;
    }
    // MSG_TRUNC answers the record's whole length even when it was cut.
    ssize_t n = recv(fd_, record->data_.get(), record->capacity_,
                     wait_in_read ? MSG_TRUNC : MSG_TRUNC | MSG_DONTWAIT);
    if (n < 0) {
      int err = errno;
      if ((err == EAGAIN || err == EWOULDBLOCK) && how == ReadWait::kNever) {
        return PipeIo::kTimedOut;
      }
      if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK) continue;
      Fail("recv", err);
      return err == ECONNRESET ? PipeIo::kClosed : PipeIo::kError;
    }
    size_t length = static_cast<size_t>(n);
    if (length > max_size) {
      *record_size = length;
      return PipeIo::kTooLarge;
    }
    if (n == 0) {
      // An empty record and the end of the stream read alike; only a hang-up
      // tells them apart. A read that waited may also have been interrupted.
      if (how != ReadWait::kInPoll) {
        if (wait_in_read && wake->IsSet()) return PipeIo::kWoken;
        pollfd p = {fd_, POLLIN | POLLRDHUP, 0};
        if (poll(&p, 1, 0) > 0) revents = p.revents;
      }
      if (revents & (POLLHUP | POLLRDHUP)) return PipeIo::kClosed;
      continue;
    }
    record->size_ = length;
    *record_size = length;
    return PipeIo::kOk;
  }
}

PipeIo PipeSocket::WaitReadable(const WakeEvent& wake, const WakeEvent* ready,
                                int timeout_ms) const {
  short revents = 0;
  PipeIo waited =
      WaitFor(fd_, POLLIN | POLLRDHUP, wake, timeout_ms, &revents, ready);
  // A hung-up connection reads as readable for good, whether or not records
  // are left; only the reader can tell.
  if (waited == PipeIo::kOk && (revents & (POLLRDHUP | POLLHUP | POLLERR))) {
    return PipeIo::kClosed;
  }
  return waited;
}

void PipeSocket::InterruptReceive() {
  if (fd_ >= 0) shutdown(fd_, SHUT_RD);
}

void PipeSocket::Close() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (!bound_path_.empty()) {
    // Another host may have replaced the file since; leave its file alone.
    struct stat st {};
    if (lstat(bound_path_.c_str(), &st) == 0 && st.st_dev == bound_dev_ &&
        st.st_ino == bound_ino_) {
      unlink(bound_path_.c_str());
    }
    bound_path_.clear();
  }
}

}  // namespace velk::platform
