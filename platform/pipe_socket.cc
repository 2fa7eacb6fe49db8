#include "platform/pipe_socket.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <utility>

#include "platform/private_dir.h"
#include "platform/random.h"

namespace velk::platform {
namespace {

// Records larger than this are discarded by Receive even when the caller
// allows more; no pipe buffer holds more than this.
constexpr size_t kHardRecordLimit = 8 * 1024 * 1024;

std::string EnvValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Whether a socket of this machine that was bound at `path` listens right
// now, from the socket table, which shows each socket under the path it was
// bound at: it finds a host that bound the name's file in place.
bool IsListeningBoundAt(const std::string& path) {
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

// A file by device and inode: what stays the same when it is linked under
// another name.
struct FileKey {
  dev_t dev = 0;
  ino_t ino = 0;
};

bool KeyOf(const std::string& path, FileKey* key) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  key->dev = st.st_dev;
  key->ino = st.st_ino;
  return true;
}

enum class Listener { kFound, kNone, kCannotTell };

// Whether a listening socket of this machine was bound at the socket file
// `key`, under whatever name the file has now: the kernel's socket
// diagnostics give each bound socket's file by device and inode. kCannotTell
// when the kernel gives no such answer (a kernel built without them).
Listener FindListenerOf(const FileKey& key) {
  int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return Listener::kCannotTell;
  struct {
    nlmsghdr header;
    unix_diag_req request;
  } ask{};
  ask.header.nlmsg_len = sizeof(ask);
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  ask.request.sdiag_family = AF_UNIX;
  ask.request.udiag_states = 1u << TCP_LISTEN;
  ask.request.udiag_show = UDIAG_SHOW_VFS;
  Listener found = Listener::kCannotTell;
  if (send(fd, &ask, sizeof(ask), 0) == static_cast<ssize_t>(sizeof(ask))) {
    // The kernel fills each reply up to the largest read it has seen, at
    // most about this much.
    constexpr size_t kReplyBytes = 32768;
    auto reply = std::make_unique<char[]>(kReplyBytes);
    bool done = false;
    while (!done) {
      sockaddr_nl from{};
      socklen_t from_size = sizeof(from);
      ssize_t n = recvfrom(fd, reply.get(), kReplyBytes, 0,
                           reinterpret_cast<sockaddr*>(&from), &from_size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || from.nl_pid != 0) break;  // only the kernel answers here
      int left = static_cast<int>(n);
      // NLMSG_OK's own test, written out: the macro compares the header's
      // unsigned length with the signed count NLMSG_NEXT needs.
      auto whole = [&left](const nlmsghdr* h) {
        return left >= static_cast<int>(sizeof(nlmsghdr)) &&
               h->nlmsg_len >= sizeof(nlmsghdr) &&
               h->nlmsg_len <= static_cast<unsigned>(left);
      };
      for (auto* h = reinterpret_cast<nlmsghdr*>(reply.get());
           !done && whole(h); h = NLMSG_NEXT(h, left)) {
        if (h->nlmsg_type == NLMSG_DONE) {
          if (found == Listener::kCannotTell) found = Listener::kNone;
          done = true;
        } else if (h->nlmsg_type == NLMSG_ERROR ||
                   h->nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg))) {
          done = true;
        } else {
          const auto* socket_entry =
              static_cast<const unix_diag_msg*>(NLMSG_DATA(h));
          int attributes = static_cast<int>(
              h->nlmsg_len - NLMSG_LENGTH(sizeof(unix_diag_msg)));
          for (auto* a = reinterpret_cast<const rtattr*>(socket_entry + 1);
               RTA_OK(a, attributes); a = RTA_NEXT(a, attributes)) {
            if (a->rta_type != UNIX_DIAG_VFS ||
                RTA_PAYLOAD(a) < sizeof(unix_diag_vfs)) {
              continue;
            }
            unix_diag_vfs file;
            std::memcpy(&file, RTA_DATA(a), sizeof(file));
            // The kernel's own device number (12 bits major, 20 minor) and
            // the inode's low 32 bits; a match on those alone errs towards a
            // live host, which keeps a name rather than steals it.
            dev_t dev =
                makedev(file.udiag_vfs_dev >> 20, file.udiag_vfs_dev & 0xfffff);
            if (dev == key.dev &&
                file.udiag_vfs_ino == static_cast<uint32_t>(key.ino)) {
              found = Listener::kFound;
              done = true;
            }
          }
        }
      }
    }
  }
  close(fd);
  return found;
}

// Whether a host accepts on the socket file at `path` now: the socket bound
// at the file, found by the file wherever it was bound, or a host that bound
// the file in place. Asking the kernel leaves the host alone, where a probing
// connect would hand it a bogus guest.
bool HostListensAt(const std::string& path) {
  FileKey key;
  if (KeyOf(path, &key) && FindListenerOf(key) == Listener::kFound) {
    return true;
  }
  return IsListeningBoundAt(path);
}

// The folder part of `path`.
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The pipe folder's lock, held while a host places its file at a name or
// replaces a dead host's: hosts that meet at one name take turns, so a file
// judged dead is still the one removed and one host alone takes the name.
// A child forked while another thread held it keeps it until the child execs
// or exits, so the wait is bounded; without the lock (after the bound, or in
// a folder that takes none) hosts go on as they would without it.
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder)
      : fd_(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    constexpr int kMaxWaitUs = 1000000;
    int step_us = 50;
    for (int waited_us = 0; fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) != 0;) {
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK || waited_us >= kMaxWaitUs) {
        close(fd_);
        fd_ = -1;
        break;
      }
      usleep(step_us);
      waited_us += step_us;
      step_us = std::min(2 * step_us, 1000);
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) close(fd_);  // which also lets the lock go
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_;
};

// Removes a host's staging file when the start ends, however it ends.
class StagingFile {
 public:
  StagingFile() = default;
  ~StagingFile() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  StagingFile(const StagingFile&) = delete;
  StagingFile& operator=(const StagingFile&) = delete;
  void Own(const std::string& path) { path_ = path; }

 private:
  std::string path_;
};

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
  return HostListensAt(PipePath(name));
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
    blocking_reads_ = std::exchange(other.blocking_reads_, false);
    read_limit_ms_ = std::exchange(other.read_limit_ms_, 0);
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
    return Fail("pipe path too long for a socket address (" +
                    std::to_string(path.size()) + " bytes, at most " +
                    std::to_string(sizeof(address->sun_path) - 1) +
                    "): " + path + "; set VELK_PIPE_DIR to a shorter folder",
                ENAMETOOLONG);
  }
  fd_ = NewSocket();
  if (fd_ < 0) return Fail("socket", errno);
  return true;
}

bool PipeSocket::Listen(const std::string& name, int buffer_bytes) {
  std::string path = PipePath(name);
  sockaddr_un address;
  if (!OpenSocket(path, &address)) return false;
  FolderLock lock(FolderOf(path));
  Placed placed = ListenStaged(path);
  if (placed == Placed::kNotHere) {
    if (!OpenSocket(path, &address)) return false;
    placed = ListenInPlace(path, address);
  }
  if (placed != Placed::kListening) {
    Close();  // which keeps the error
    return false;
  }
  buffer_bytes_ = buffer_bytes;
  SetBuffers(fd_, buffer_bytes);
  return true;
}

PipeSocket::Placed PipeSocket::ListenStaged(const std::string& path) {
  // A random name of its own in the same folder, so that it can be linked
  // to the pipe's name; one that someone holds already is drawn again.
  StagingFile staging_file;
  std::string staging;
  int err = EADDRINUSE;
  for (int draw = 0; draw < 4 && err == EADDRINUSE; ++draw) {
    uint64_t bits = 0;
    if (!RandomBytes(&bits, sizeof(bits), &err)) {
      Fail("random name", err);
      return Placed::kFailed;
    }
    char leaf[24];
    std::snprintf(leaf, sizeof(leaf), "/.%016" PRIx64, bits);
    staging = FolderOf(path) + leaf;
    sockaddr_un address;
    if (!FillAddress(staging, &address)) return Placed::kNotHere;
    err = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0
              ? 0
              : errno;
  }
  if (err != 0) {
    Fail("bind " + path, err);
    return Placed::kFailed;
  }
  staging_file.Own(staging);
  if (listen(fd_, 1) != 0) {
    Fail("listen " + path, errno);
    return Placed::kFailed;
  }
  // The name is checked for a live host by its file, so the file must be
  // found by the socket here, whatever folder it lies in.
  FileKey own;
  if (!KeyOf(staging, &own) || FindListenerOf(own) != Listener::kFound) {
    return Placed::kNotHere;
  }
  // Hosts place and replace files here under the folder's lock, so the
  // file judged dead below is still the one removed. A name held again
  // right after is held by a host that took no lock: it is judged anew.
  for (int round = 0; round < 3; ++round) {
    if (link(staging.c_str(), path.c_str()) == 0) {
      bound_path_ = path;
      bound_dev_ = own.dev;
      bound_ino_ = own.ino;
      return Placed::kListening;
    }
    err = errno;
    if (err != EEXIST) {
      if (round == 0) return Placed::kNotHere;  // a folder without links
      Fail("bind " + path, err);
      return Placed::kFailed;
    }
    if (HostListensAt(path)) break;
    // A host that died left its socket file behind. Anything else there
    // that cannot go (a folder) holds the name as a live host would.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) break;
  }
  Fail("bind " + path, EADDRINUSE);
  return Placed::kFailed;
}

PipeSocket::Placed PipeSocket::ListenInPlace(const std::string& path,
                                             const sockaddr_un& address) {
  auto do_bind = [&] {
    return bind(fd_, reinterpret_cast<const sockaddr*>(&address),
                sizeof(address));
  };
  if (do_bind() != 0) {
    int err = errno;
    if (err != EADDRINUSE || HostListensAt(path)) {
      Fail("bind " + path, err);
      return Placed::kFailed;
    }
    // A host that died left its socket file behind.
    unlink(path.c_str());
    if (do_bind() != 0) {
      Fail("bind " + path, errno);
      return Placed::kFailed;
    }
  }
  FileKey own;
  if (KeyOf(path, &own)) {
    bound_dev_ = own.dev;
    bound_ino_ = own.ino;
  }
  bound_path_ = path;
  if (listen(fd_, 1) != 0) {
    Fail("listen " + path, errno);
    return Placed::kFailed;
  }
  return Placed::kListening;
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
  // A record in one place goes by send, which spares the kernel reading a
  // header and a vector from this process for every small record.
  for (;;) {
    ssize_t n = send(fd_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0 || errno != EINTR) return SendOutcome(n, size);
  }
}

PipeIo PipeSocket::Send(const uint8_t* data, size_t size,
                        const WakeEvent& wake) {
  const Piece whole(data, size);
  return Send(std::span<const Piece>(&whole, 1), wake);
}

PipeIo PipeSocket::TrySend(std::span<const Piece> pieces) {
  if (pieces.size() == 1) return TrySend(pieces[0].data(), pieces[0].size());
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
    if (n >= 0 || errno != EINTR) return SendOutcome(n, size);
  }
}

PipeIo PipeSocket::SendOutcome(ssize_t sent, size_t size) {
  if (sent >= 0) {
    // A record goes out whole or not at all.
    if (static_cast<size_t>(sent) == size) return PipeIo::kOk;
    Fail("short write", EIO);
    return PipeIo::kError;
  }
  int err = errno;
  if (err == EAGAIN || err == EWOULDBLOCK) return PipeIo::kTimedOut;
  Fail("send", err);
  if (err == EPIPE || err == ECONNRESET || err == ENOTCONN) {
    return PipeIo::kClosed;
  }
  return err == EMSGSIZE ? PipeIo::kTooLarge : PipeIo::kError;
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

PipeIo PipeSocket::WaitWritable(const WakeEvent& wake) const {
  short revents = 0;
  PipeIo waited = WaitFor(fd_, POLLOUT, wake, -1, &revents);
  if (waited != PipeIo::kOk) return waited;
  // A peer that left frees its unread records, so the room comes with the
  // hang-up.
  return (revents & POLLHUP) != 0 ? PipeIo::kClosed : PipeIo::kOk;
}

PipeIo PipeSocket::Receive(PipeRecord* record, size_t max_size,
                           const WakeEvent& wake, size_t* record_size) {
  return ReadRecord(record, max_size, &wake, ReadWait::kInPoll, -1,
                    record_size);
}

PipeIo PipeSocket::TryReceive(PipeRecord* record, size_t max_size,
                              size_t* record_size, const PipeLanding* landing) {
  return ReadRecord(record, max_size, nullptr, ReadWait::kNever, -1,
                    record_size, landing);
}

PipeIo PipeSocket::ReceiveWaiting(PipeRecord* record, size_t max_size,
                                  const WakeEvent& wake, size_t* record_size) {
  return ReceiveWaiting(record, max_size, wake, -1, record_size);
}

PipeIo PipeSocket::ReceiveWaiting(PipeRecord* record, size_t max_size,
                                  const WakeEvent& wake, int timeout_ms,
                                  size_t* record_size,
                                  const PipeLanding* landing) {
  if (timeout_ms == 0) {
    return TryReceive(record, max_size, record_size, landing);
  }
  if (!MakeReadsWait() || !LimitWaitingReads(timeout_ms)) {
    return ReadRecord(record, max_size, &wake, ReadWait::kInPoll, timeout_ms,
                      record_size, landing);
  }
  return ReadRecord(record, max_size, &wake, ReadWait::kInRead, timeout_ms,
                    record_size, landing);
}

bool PipeSocket::MakeReadsWait() {
  if (blocking_reads_) return true;
  // Every other call on the connection passes MSG_DONTWAIT itself.
  int flags = fcntl(fd_, F_GETFL);
  if (flags < 0 || fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) return false;
  blocking_reads_ = true;
  return true;
}

bool PipeSocket::LimitWaitingReads(int timeout_ms) {
  int limit_ms = 0;
  if (timeout_ms > 0) {
    if (read_limit_ms_ > 0 && read_limit_ms_ <= timeout_ms &&
        read_limit_ms_ > timeout_ms / 2) {
      return true;
    }
    limit_ms =
        static_cast<int>(std::bit_floor(static_cast<unsigned>(timeout_ms)));
  }
  if (limit_ms == read_limit_ms_) return true;
  timeval limit{limit_ms / 1000, (limit_ms % 1000) * 1000};
  if (setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit)) != 0) {
    return false;
  }
  read_limit_ms_ = limit_ms;
  return true;
}

PipeIo PipeSocket::ReadRecord(PipeRecord* record, size_t max_size,
                              const WakeEvent* wake, ReadWait how,
                              int timeout_ms, size_t* record_size,
                              const PipeLanding* landing) {
  const bool wait_in_read = how == ReadWait::kInRead;
  if (max_size > kHardRecordLimit) max_size = kHardRecordLimit;
  *record_size = 0;
  record->size_ = 0;
  record->landed_ = 0;
  // One byte past the limit, so that a record of exactly `max_size` bytes is
  // told from a longer one that the read cut.
  if (record->capacity_ < max_size + 1) {
    record->data_.reset(new uint8_t[max_size + 1]);
    record->capacity_ = max_size + 1;
  }
  if (landing != nullptr &&
      (landing->room.empty() || landing->split > max_size)) {
    landing = nullptr;
  }
  // The record buffer alone already holds any record the caller takes, so a
  // landing only moves bytes and never lets a longer record through.
  // Filled only for a landing: the usual read, into the record alone, is a
  // plain recv.
  iovec vectors[3];
  msghdr header;
  if (landing != nullptr) {
    header = msghdr{};
    vectors[0] = {record->data_.get(), landing->split};
    vectors[1] = {landing->room.data(), landing->room.size()};
    vectors[2] = {record->data_.get() + landing->split,
                  record->capacity_ - landing->split};
    header.msg_iov = vectors;
    header.msg_iovlen = 3;
  }
  for (;;) {
    short revents = 0;
    if (how == ReadWait::kInPoll) {
      PipeIo waited =
          WaitFor(fd_, POLLIN | POLLRDHUP, *wake, timeout_ms, &revents);
      if (waited != PipeIo::kOk) return waited;
    }
    // MSG_TRUNC answers the record's whole length even when it was cut.
    const int flags = wait_in_read ? MSG_TRUNC : MSG_TRUNC | MSG_DONTWAIT;
    ssize_t n = landing != nullptr
                    ? recvmsg(fd_, &header, flags)
                    : recv(fd_, record->data_.get(), record->capacity_, flags);
    if (n < 0) {
      int err = errno;
      if ((err == EAGAIN || err == EWOULDBLOCK) && how == ReadWait::kNever) {
        return PipeIo::kTimedOut;
      }
      // A read that waited under its limit ran out; one that a signal broke
      // has used part of the limit, and its caller knows what is left.
      if (wait_in_read && timeout_ms >= 0 &&
          (err == EAGAIN || err == EWOULDBLOCK || err == EINTR)) {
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
    if (landing != nullptr && length > landing->split) {
      record->landed_ = std::min(length - landing->split, landing->room.size());
    }
    record->size_ = length - record->landed_;
    *record_size = length;
    return PipeIo::kOk;
  }
}

void PipeRecord::TakeBackLanded(const PipeLanding& landing) {
  if (landed_ == 0) return;
  uint8_t* split = data_.get() + landing.split;
  std::memmove(split + landed_, split, size_ - landing.split);
  std::memcpy(split, landing.room.data(), landed_);
  size_ += landed_;
  landed_ = 0;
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
  if (!bound_path_.empty()) {
    // Another host may have replaced the file since; leave its file alone.
    // The file goes while this host still listens, so no other host judges
    // it dead and puts its own in its place meanwhile.
    struct stat st {};
    if (lstat(bound_path_.c_str(), &st) == 0 && st.st_dev == bound_dev_ &&
        st.st_ino == bound_ino_) {
      unlink(bound_path_.c_str());
    }
    bound_path_.clear();
  }
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  // The next socket starts non-blocking, with no limit: a read that took it
  // for a blocking one would spin on its EAGAIN.
  blocking_reads_ = false;
  read_limit_ms_ = 0;
}

}  // namespace velk::platform
