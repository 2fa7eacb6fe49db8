#include "platform/pipe_socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/scoped_env_test_support.h"

namespace velk::platform {
namespace {

constexpr int kBuffer = 1024000;
using Clock = std::chrono::steady_clock;

// Each test gets a fresh pipe folder of its own.
class PipeSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velk-pipe-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    dir_ = root_ + "/pipe";
    pipe_dir_.emplace("VELK_PIPE_DIR", dir_);
  }
  void TearDown() override {
    // Put back, or a later test of the same program that opens a pipe makes
    // the removed folder again, and leaves it behind.
    pipe_dir_.reset();
    std::string cmd = "rm -rf '" + root_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  // A listener on pipe `name`, a guest connected to it and the host's end.
  void Connect(const std::string& name, PipeSocket* listener, PipeSocket* guest,
               PipeSocket* host) {
    ASSERT_TRUE(listener->Listen(name, kBuffer)) << listener->error();
    ASSERT_TRUE(guest->Connect(name, kBuffer)) << guest->error();
    ASSERT_EQ(listener->Accept(host, wake_, 1000), PipeIo::kOk);
  }

  // Writes `bytes` as one record from `from`.
  void SendRecord(PipeSocket& from, const std::string& bytes) {
    ASSERT_EQ(from.Send(reinterpret_cast<const uint8_t*>(bytes.data()),
                        bytes.size(), wake_),
              PipeIo::kOk);
  }

  // The names in the pipe folder, sorted: what a host leaves behind.
  std::vector<std::string> FolderNames() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir_, ec)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // A socket file at pipe `name` that no host listens on, as a host that
  // died between its bind and its listen leaves it.
  void LeaveBoundFile(const std::string& name) {
    std::string error;
    ASSERT_TRUE(EnsurePipeDir(&error)) << error;
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = dir_ + "/" + name;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)),
              0);
    close(fd);
  }
  // The file of a host that listened on pipe `name` and died without closing.
  void LeaveListenedFile(const std::string& name) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      PipeSocket host;
      _exit(host.Listen(name, kBuffer) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  std::string root_;
  std::string dir_;
  std::optional<ScopedEnv> pipe_dir_;
  WakeEvent wake_;
};

TEST_F(PipeSocketTest, DirDefaultsFollowTheEnvironment) {
  unsetenv("VELK_PIPE_DIR");
  setenv("XDG_RUNTIME_DIR", "/run/user/7/", 1);
  EXPECT_EQ(PipeDir(), "/run/user/7/velk/pipe");
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(PipeDir(), "/tmp/velk-" + std::to_string(getuid()) + "/pipe");
}

TEST_F(PipeSocketTest, FolderOpenToOthersIsRefused) {
  std::string error;
  ASSERT_TRUE(EnsurePipeDir(&error)) << error;
  struct stat st {};
  ASSERT_EQ(stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  EXPECT_FALSE(EnsurePipeDir(&error));
  EXPECT_NE(error.find("0700"), std::string::npos) << error;
  PipeSocket host;
  EXPECT_FALSE(host.Listen("velk_pipe_1", kBuffer));
  PipeSocket guest;
  EXPECT_FALSE(guest.Connect("velk_pipe_1", kBuffer));
}

TEST_F(PipeSocketTest, FolderOfAnotherOwnerIsRefused) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to hand the folder away";
  std::string error;
  ASSERT_TRUE(EnsurePipeDir(&error)) << error;
  ASSERT_EQ(chown(dir_.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(EnsurePipeDir(&error));
  EXPECT_NE(error.find("another user"), std::string::npos) << error;
}

TEST_F(PipeSocketTest, RecordsKeepTheirBoundaries) {
  const WakeEvent& wake = wake_;
  PipeSocket listener, guest, host;
  ASSERT_NO_FATAL_FAILURE(Connect("velk_pipe_5", &listener, &guest, &host));

  std::vector<std::string> sent = {"a", std::string(70000, 'b'), "ccc"};
  for (const std::string& s : sent) {
    ASSERT_EQ(
        guest.Send(reinterpret_cast<const uint8_t*>(s.data()), s.size(), wake),
        PipeIo::kOk);
  }
  PipeRecord record;
  size_t size = 0;
  for (const std::string& s : sent) {
    ASSERT_EQ(host.Receive(&record, 102400, wake, &size), PipeIo::kOk);
    EXPECT_EQ(std::string(record.begin(), record.end()), s);
  }

  // Too large for the reader: discarded, and the next record still arrives.
  std::string big(5000, 'x');
  guest.Send(reinterpret_cast<const uint8_t*>(big.data()), big.size(), wake);
  guest.Send(reinterpret_cast<const uint8_t*>("z"), 1, wake);
  EXPECT_EQ(host.Receive(&record, 4096, wake, &size), PipeIo::kTooLarge);
  EXPECT_EQ(size, 5000u);
  ASSERT_EQ(host.Receive(&record, 4096, wake, &size), PipeIo::kOk);
  EXPECT_EQ(std::string(record.begin(), record.end()), "z");

  // The pipe is taken: a second guest is refused, a second host too.
  listener.StopAccepting();
  PipeSocket intruder;
  EXPECT_FALSE(intruder.Connect("velk_pipe_5", kBuffer));
  EXPECT_EQ(intruder.last_error(), ECONNREFUSED);
  PipeSocket rival;
  EXPECT_FALSE(rival.Listen("velk_pipe_5", kBuffer));

  guest.Close();
  EXPECT_EQ(host.Receive(&record, 4096, wake, &size), PipeIo::kClosed);
}

// A record sent from one place and one gathered from several arrive alike,
// whole; either kind of send answers at once when the peer's room is full
// and tells a peer that left as a broken pipe.
TEST_F(PipeSocketTest, OneAndManyPieceSendsAnswerAlike) {
  const std::string head(3, 'h');
  const std::string body(6000, 'b');
  const std::string tail = "t";
  const std::string whole = head + body + tail;
  struct Case {
    const char* name;
    const char* pipe;
    std::vector<PipeSocket::Piece> pieces;
  } cases[] = {
      {"one piece",
       "velk_pipe_60",
       {PipeSocket::Piece(reinterpret_cast<const uint8_t*>(whole.data()),
                          whole.size())}},
      {"three pieces",
       "velk_pipe_61",
       {PipeSocket::Piece(reinterpret_cast<const uint8_t*>(head.data()),
                          head.size()),
        PipeSocket::Piece(reinterpret_cast<const uint8_t*>(body.data()),
                          body.size()),
        PipeSocket::Piece(reinterpret_cast<const uint8_t*>(tail.data()),
                          tail.size())}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PipeSocket listener, guest, host;
    ASSERT_NO_FATAL_FAILURE(Connect(c.pipe, &listener, &guest, &host));
    ASSERT_EQ(guest.TrySend(c.pieces), PipeIo::kOk);
    ASSERT_EQ(guest.Send(c.pieces, wake_), PipeIo::kOk);
    PipeRecord record;
    size_t size = 0;
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(host.Receive(&record, 102400, wake_, &size), PipeIo::kOk);
      EXPECT_EQ(std::string(record.begin(), record.end()), whole);
    }

    PipeIo tried = PipeIo::kOk;
    int sent = 0;
    for (; sent < 100000 && tried == PipeIo::kOk; ++sent) {
      tried = guest.TrySend(c.pieces);
    }
    EXPECT_EQ(tried, PipeIo::kTimedOut);
    // What was taken before the pipe filled is all there, whole.
    for (int i = 0; i + 1 < sent; ++i) {
      ASSERT_EQ(host.TryReceive(&record, 102400, &size), PipeIo::kOk);
      ASSERT_EQ(size, whole.size());
    }
    EXPECT_EQ(host.TryReceive(&record, 102400, &size), PipeIo::kTimedOut);

    host.Close();
    EXPECT_EQ(guest.TrySend(c.pieces), PipeIo::kClosed);
  }
}

// The wait for room of a writer that holds nothing: it ends once the peer
// has read enough for a record to go again, when the wake event is set, or
// when the peer hung up, and a full pipe alone never ends it.
TEST_F(PipeSocketTest, WaitForRoomEndsOnRoomWakeOrHangUp) {
  enum class End { kRoom, kWake, kHangUp };
  const struct Case {
    const char* name;
    const char* pipe;
    End end;
    PipeIo expected;
  } cases[] = {
      {"the peer reads", "velk_pipe_70", End::kRoom, PipeIo::kOk},
      {"the wake event", "velk_pipe_71", End::kWake, PipeIo::kWoken},
      {"the peer hangs up", "velk_pipe_72", End::kHangUp, PipeIo::kClosed},
  };
  const std::string big(60000, 'r');
  const auto* bytes = reinterpret_cast<const uint8_t*>(big.data());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WakeEvent wake;
    PipeSocket listener, guest, host;
    ASSERT_NO_FATAL_FAILURE(Connect(c.pipe, &listener, &guest, &host));
    EXPECT_EQ(guest.WaitWritable(wake), PipeIo::kOk) << "an empty pipe";
    int sent = 0;
    while (sent < 10000 && guest.TrySend(bytes, big.size()) == PipeIo::kOk) {
      ++sent;
    }
    ASSERT_LT(sent, 10000) << "the pipe never filled";

    std::atomic<bool> returned{false};
    PipeIo waited = PipeIo::kError;
    std::thread waiter([&] {
      waited = guest.WaitWritable(wake);
      returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(returned) << "a full pipe has no room";
    PipeRecord record;
    size_t size = 0;
    if (c.end == End::kRoom) {
      for (int i = 0; i < sent; ++i) {
        ASSERT_EQ(host.TryReceive(&record, big.size(), &size), PipeIo::kOk);
      }
    } else if (c.end == End::kWake) {
      wake.Set();
    } else {
      host.Close();
    }
    waiter.join();
    EXPECT_EQ(waited, c.expected);
    if (c.end == End::kRoom) {
      EXPECT_EQ(guest.TrySend(bytes, big.size()), PipeIo::kOk);
    }
  }
}

// The read that waits in the system call: records keep their boundaries and
// the limit, writes on the same connection still never block, and an
// interrupt from another thread ends a read under way, as the quit when the
// wake event is set and as a broken pipe when not.
TEST_F(PipeSocketTest, WaitingReadEndsOnInterrupt) {
  for (bool quitting : {true, false}) {
    SCOPED_TRACE(quitting);
    WakeEvent wake;
    PipeSocket listener, guest, host;
    ASSERT_NO_FATAL_FAILURE(Connect(quitting ? "velk_pipe_30" : "velk_pipe_31",
                                    &listener, &guest, &host));
    std::string big(5000, 'x');
    guest.Send(reinterpret_cast<const uint8_t*>("ab"), 2, wake);
    guest.Send(reinterpret_cast<const uint8_t*>(big.data()), big.size(), wake);
    PipeRecord record;
    size_t size = 0;
    ASSERT_EQ(host.ReceiveWaiting(&record, 4096, wake, &size), PipeIo::kOk);
    EXPECT_EQ(std::string(record.begin(), record.end()), "ab");
    EXPECT_EQ(host.ReceiveWaiting(&record, 4096, wake, &size),
              PipeIo::kTooLarge);
    EXPECT_EQ(size, 5000u);
    // Still a write that answers at once when the peer's room is full.
    PipeIo tried = PipeIo::kOk;
    for (int i = 0; i < 10000 && tried == PipeIo::kOk; ++i) {
      tried = host.TrySend(reinterpret_cast<const uint8_t*>(big.data()),
                           big.size());
    }
    EXPECT_EQ(tried, PipeIo::kTimedOut);

    std::thread interrupter([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (quitting) wake.Set();
      host.InterruptReceive();
    });
    EXPECT_EQ(host.ReceiveWaiting(&record, 4096, wake, &size),
              quitting ? PipeIo::kWoken : PipeIo::kClosed);
    interrupter.join();
  }
}

// Sends `text` as one record from `from` after `delay_ms`, on a thread of
// its own.
std::thread SendLater(PipeSocket& from, const std::string& text, int delay_ms,
                      const WakeEvent& wake) {
  return std::thread([&from, text, delay_ms, &wake] {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    from.Send(reinterpret_cast<const uint8_t*>(text.data()), text.size(), wake);
  });
}

// A read that waits under a limit: a record that waits is taken at once, one
// that comes during the wait ends it, and with none the wait ends by its
// limit, neither late nor at once (a wait of about half the limit or more is
// what the socket's kept limit allows), also after a longer limit was kept.
TEST_F(PipeSocketTest, WaitingReadWithALimit) {
  const WakeEvent& wake = wake_;
  PipeSocket listener, guest, host;
  ASSERT_NO_FATAL_FAILURE(Connect("velk_pipe_32", &listener, &guest, &host));
  PipeRecord record;
  size_t size = 0;
  guest.Send(reinterpret_cast<const uint8_t*>("ab"), 2, wake);
  Clock::time_point start = Clock::now();
  ASSERT_EQ(host.ReceiveWaiting(&record, 4096, wake, 5000, &size), PipeIo::kOk);
  EXPECT_EQ(std::string(record.begin(), record.end()), "ab");
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));

  std::thread sender = SendLater(guest, "cd", 30, wake);
  ASSERT_EQ(host.ReceiveWaiting(&record, 4096, wake, 5000, &size), PipeIo::kOk);
  sender.join();
  EXPECT_EQ(std::string(record.begin(), record.end()), "cd");

  for (int limit_ms : {120, 40}) {
    SCOPED_TRACE(limit_ms);
    start = Clock::now();
    EXPECT_EQ(host.ReceiveWaiting(&record, 4096, wake, limit_ms, &size),
              PipeIo::kTimedOut);
    auto took = Clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(limit_ms / 2 - 2));
    EXPECT_LT(took, std::chrono::milliseconds(limit_ms + 1000));
  }
  EXPECT_EQ(host.ReceiveWaiting(&record, 4096, wake, 0, &size),
            PipeIo::kTimedOut);
  // A wait without limit after the limited ones still waits for its record.
  std::thread late = SendLater(guest, "ef", 60, wake);
  EXPECT_EQ(host.ReceiveWaiting(&record, 4096, wake, &size), PipeIo::kOk);
  late.join();
  EXPECT_EQ(std::string(record.begin(), record.end()), "ef");
}

// A connection object used again, after reads that waited in the system
// call: its new socket starts non-blocking, and its reads that wait must
// wait there too, not spin on the new socket's EAGAIN or end at once.
TEST_F(PipeSocketTest, WaitingReadsOnAReusedConnectionObject) {
  PipeSocket listener, guest, host;
  ASSERT_NO_FATAL_FAILURE(Connect("velk_pipe_33", &listener, &guest, &host));
  PipeRecord record;
  size_t size = 0;
  const WakeEvent& wake = wake_;
  EXPECT_EQ(host.ReceiveWaiting(&record, 4096, wake, 20, &size),
            PipeIo::kTimedOut);
  guest.Close();
  ASSERT_TRUE(guest.Connect("velk_pipe_33", kBuffer)) << guest.error();
  ASSERT_EQ(listener.Accept(&host, wake, 1000), PipeIo::kOk);

  Clock::time_point start = Clock::now();
  EXPECT_EQ(host.ReceiveWaiting(&record, 4096, wake, 100, &size),
            PipeIo::kTimedOut);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(48));
  std::thread sender = SendLater(guest, "gh", 30, wake);
  EXPECT_EQ(host.ReceiveWaiting(&record, 4096, wake, &size), PipeIo::kOk);
  sender.join();
  EXPECT_EQ(std::string(record.begin(), record.end()), "gh");
}

// The reader keeps its room between records: a record at the limit comes
// whole, one byte more is discarded, and a shorter record after a longer one
// shows none of the longer one's bytes.
TEST_F(PipeSocketTest, RecordsAtAndPastTheLimit) {
  const WakeEvent& wake = wake_;
  PipeSocket listener, guest, host;
  ASSERT_NO_FATAL_FAILURE(Connect("velk_pipe_6", &listener, &guest, &host));

  constexpr size_t kLimit = 4096;
  struct Case {
    std::string sent;
    PipeIo expected;
  } cases[] = {
      {std::string(kLimit, 'a'), PipeIo::kOk},
      {std::string(kLimit + 1, 'b'), PipeIo::kTooLarge},
      {"short", PipeIo::kOk},
      {std::string(3 * kLimit, 'c'), PipeIo::kTooLarge},
      {std::string(kLimit - 1, 'd'), PipeIo::kOk},
  };
  PipeRecord record;
  for (const Case& c : cases) {
    ASSERT_NO_FATAL_FAILURE(SendRecord(guest, c.sent));
    size_t size = 0;
    ASSERT_EQ(host.Receive(&record, kLimit, wake, &size), c.expected)
        << c.sent.size();
    EXPECT_EQ(size, c.sent.size());
    if (c.expected == PipeIo::kOk) {
      EXPECT_EQ(std::string(record.begin(), record.end()), c.sent);
    } else {
      EXPECT_TRUE(record.empty());
    }
  }
}

// A read with a landing puts the bytes from the split into the room first
// and the rest behind the head; taken back, the buffer holds the record as
// sent. The limit stays the caller's, whatever the room adds.
TEST_F(PipeSocketTest, LandedRecordsSplitAndComeBackWhole) {
  const WakeEvent& wake = wake_;
  PipeSocket listener, guest, host;
  ASSERT_NO_FATAL_FAILURE(Connect("velk_pipe_7", &listener, &guest, &host));

  constexpr size_t kLimit = 4096;
  std::string room(100, '.');
  const PipeLanding landing{
      10, {reinterpret_cast<uint8_t*>(room.data()), room.size()}};
  std::string ramp(kLimit, '\0');
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<char>(i % 251);
  struct Case {
    std::string sent;
    PipeIo expected;
    size_t landed;
  } cases[] = {
      {ramp.substr(0, 60), PipeIo::kOk, 50},    // all behind the split
      {ramp.substr(0, 110), PipeIo::kOk, 100},  // fills the room exactly
      {ramp, PipeIo::kOk, 100},                 // goes on behind the head
      {ramp.substr(0, 7), PipeIo::kOk, 0},      // ends before the split
      {ramp + "x", PipeIo::kTooLarge, 0},
  };
  PipeRecord record;
  for (const Case& c : cases) {
    ASSERT_NO_FATAL_FAILURE(SendRecord(guest, c.sent));
    size_t size = 0;
    ASSERT_EQ(host.ReceiveWaiting(&record, kLimit, wake, 1000, &size, &landing),
              c.expected)
        << c.sent.size();
    EXPECT_EQ(size, c.sent.size());
    EXPECT_EQ(record.landed(), c.landed) << c.sent.size();
    if (c.expected != PipeIo::kOk) continue;
    if (c.landed > 0) {
      EXPECT_EQ(std::string(room.data(), c.landed),
                c.sent.substr(landing.split, c.landed));
    }
    record.TakeBackLanded(landing);
    EXPECT_EQ(std::string(record.begin(), record.end()), c.sent);
  }
}

TEST_F(PipeSocketTest, OneHostPerNameButStaleFilesAreReplaced) {
  PipeSocket first;
  ASSERT_TRUE(first.Listen("velk_pipe_9", kBuffer)) << first.error();
  PipeSocket second;
  EXPECT_FALSE(second.Listen("velk_pipe_9", kBuffer));
  EXPECT_EQ(second.last_error(), EADDRINUSE);

  // A host that died without cleaning up: the file stays, nobody listens.
  ASSERT_NO_FATAL_FAILURE(LeaveBoundFile("velk_pipe_10"));
  PipeSocket replacement;
  EXPECT_TRUE(replacement.Listen("velk_pipe_10", kBuffer))
      << replacement.error();

  first.Close();
  EXPECT_NE(access((dir_ + "/velk_pipe_9").c_str(), F_OK), 0);
}

// What a guest that starts beside its host waits for: a file alone (a host
// between bind and listen, or one that died) does not count.
TEST_F(PipeSocketTest, ListeningIsTheHostAcceptingNotItsFile) {
  EXPECT_FALSE(IsPipeListening("velk_pipe_11"));
  PipeSocket host;
  ASSERT_TRUE(host.Listen("velk_pipe_11", kBuffer)) << host.error();
  EXPECT_TRUE(IsPipeListening("velk_pipe_11"));
  host.Close();
  EXPECT_FALSE(IsPipeListening("velk_pipe_11"));

  int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string bound = dir_ + "/velk_pipe_12";
  std::strcpy(address.sun_path, bound.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)),
            0);
  EXPECT_FALSE(IsPipeListening("velk_pipe_12"));  // bound, not yet listening
  ASSERT_EQ(listen(fd, 1), 0);
  EXPECT_TRUE(IsPipeListening("velk_pipe_12"));
  close(fd);
  EXPECT_FALSE(IsPipeListening("velk_pipe_12"));  // its file stays behind
  EXPECT_EQ(access(bound.c_str(), F_OK), 0);
}

// A guest that finds the name's file is never refused: the file appears only
// once its host accepts. The guest tries as fast as it can while the host
// starts; only a file without a listener answers a connect with a refusal.
TEST_F(PipeSocketTest, GuestThatFindsTheFileIsNeverRefused) {
  const std::string name = "velk_pipe_50";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, (dir_ + "/" + name).c_str());
  constexpr int kRounds = 500;
  int refused = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::atomic<bool> trying{false};
    int error = ETIMEDOUT;
    std::thread guest([&] {
      int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
      auto deadline =
          std::chrono::steady_clock::now() + std::chrono::seconds(5);
      trying = true;
      while (std::chrono::steady_clock::now() < deadline) {
        if (connect(fd, reinterpret_cast<sockaddr*>(&address),
                    sizeof(address)) == 0) {
          error = 0;
          break;
        }
        if (errno != ENOENT) {
          error = errno;
          break;
        }
      }
      close(fd);
    });
    while (!trying) std::this_thread::yield();
    PipeSocket host;
    ASSERT_TRUE(host.Listen(name, kBuffer)) << host.error();
    guest.join();
    if (error == ECONNREFUSED) {
      ++refused;
    } else {
      ASSERT_EQ(error, 0) << std::strerror(error);
    }
  }
  EXPECT_EQ(refused, 0) << "of " << kRounds << " guests";
}

// Two hosts that start at once on one name, on a free name and on a dead
// host's file: one listens and is the name's host, the other is told the name
// is taken, and the folder keeps no name but the pipe's.
TEST_F(PipeSocketTest, OfTwoRivalHostsExactlyOneListens) {
  const std::string name = "velk_pipe_51";
  constexpr int kRounds = 300;
  for (int round = 0; round < kRounds; ++round) {
    const bool stale = round % 2 == 1;
    SCOPED_TRACE(testing::Message() << "round " << round << " stale " << stale);
    if (stale) {
      ASSERT_NO_FATAL_FAILURE(LeaveBoundFile(name));
    }
    PipeSocket hosts[2];
    bool listening[2] = {false, false};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
      threads.emplace_back([&, i] {
        ++ready;
        while (ready < 2) {
        }
        listening[i] = hosts[i].Listen(name, kBuffer);
      });
    }
    for (std::thread& t : threads) t.join();
    ASSERT_NE(listening[0], listening[1]);
    PipeSocket& winner = hosts[listening[0] ? 0 : 1];
    PipeSocket& loser = hosts[listening[0] ? 1 : 0];
    EXPECT_EQ(loser.last_error(), EADDRINUSE) << loser.error();
    EXPECT_FALSE(loser.valid());
    EXPECT_EQ(FolderNames(), std::vector<std::string>{name});
    PipeSocket guest, connection;
    ASSERT_TRUE(guest.Connect(name, kBuffer)) << guest.error();
    ASSERT_EQ(winner.Accept(&connection, wake_, 1000), PipeIo::kOk);
    winner.Close();
    ASSERT_EQ(FolderNames(), std::vector<std::string>{});
  }
}

// A file whose host is gone gives way to a new host, whether that host died
// before it listened or while it listened; a guest then reaches the new one.
TEST_F(PipeSocketTest, DeadHostsFileIsReplaced) {
  for (bool listened : {false, true}) {
    SCOPED_TRACE(listened ? "died listening" : "died before listening");
    const std::string name = "velk_pipe_52";
    if (listened) {
      ASSERT_NO_FATAL_FAILURE(LeaveListenedFile(name));
    } else {
      ASSERT_NO_FATAL_FAILURE(LeaveBoundFile(name));
    }
    EXPECT_FALSE(IsPipeListening(name));
    PipeSocket host, guest, connection;
    ASSERT_TRUE(host.Listen(name, kBuffer)) << host.error();
    EXPECT_TRUE(IsPipeListening(name));
    ASSERT_TRUE(guest.Connect(name, kBuffer)) << guest.error();
    ASSERT_EQ(host.Accept(&connection, wake_, 1000), PipeIo::kOk);
    EXPECT_EQ(FolderNames(), std::vector<std::string>{name});
    host.Close();
    EXPECT_EQ(FolderNames(), std::vector<std::string>{});
  }
}

// Whatever a start meets, the folder afterwards holds the pipe's file only
// when a host listens on it, and no other file of the start.
TEST_F(PipeSocketTest, StartLeavesNoFileButThePipes) {
  std::string error;
  ASSERT_TRUE(EnsurePipeDir(&error)) << error;
  struct Case {
    const char* name;
    const char* in_the_way;  // a folder made at the name first
    int error;               // 0: the host listens
  } cases[] = {
      {"velk_pipe_53", nullptr, 0},
      {"velk_pipe_54", "velk_pipe_54", EADDRINUSE},
      {"missing/velk_pipe_55", nullptr, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.in_the_way != nullptr) {
      ASSERT_TRUE(
          std::filesystem::create_directories(dir_ + "/" + c.in_the_way));
    }
    std::vector<std::string> before = FolderNames();
    PipeSocket host;
    bool listening = host.Listen(c.name, kBuffer);
    EXPECT_EQ(listening, c.error == 0) << host.error();
    std::vector<std::string> expected = before;
    if (listening) {
      EXPECT_EQ(host.last_error(), 0);
      expected.push_back(c.name);
      std::sort(expected.begin(), expected.end());
    } else {
      EXPECT_EQ(host.last_error(), c.error) << host.error();
      EXPECT_FALSE(host.valid());
    }
    EXPECT_EQ(FolderNames(), expected);
    host.Close();
    EXPECT_EQ(FolderNames(), before);
  }
}

// A host removes the name's file when it closes only while the file is its
// own: a host that took the name since keeps it.
TEST_F(PipeSocketTest, CloseLeavesAnotherHostsFile) {
  const std::string name = "velk_pipe_57";
  PipeSocket first, second;
  ASSERT_TRUE(first.Listen(name, kBuffer)) << first.error();
  ASSERT_EQ(unlink((dir_ + "/" + name).c_str()), 0);
  ASSERT_TRUE(second.Listen(name, kBuffer)) << second.error();
  first.Close();
  EXPECT_TRUE(IsPipeListening(name));
  PipeSocket guest, connection;
  ASSERT_TRUE(guest.Connect(name, kBuffer)) << guest.error();
  EXPECT_EQ(second.Accept(&connection, wake_, 1000), PipeIo::kOk);
}

// The folder's lock that hosts take turns under may be held by a process
// that never lets it go (a child forked while a host held it): a host still
// starts, after a while.
TEST_F(PipeSocketTest, LockHeldForGoodDelaysAHostOnly) {
  std::string error;
  ASSERT_TRUE(EnsurePipeDir(&error)) << error;
  int held = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  PipeSocket host, guest;
  EXPECT_TRUE(host.Listen("velk_pipe_59", kBuffer)) << host.error();
  EXPECT_TRUE(guest.Connect("velk_pipe_59", kBuffer)) << guest.error();
  close(held);
}

// A folder so deep that a staging name beside the pipe's does not fit in a
// socket address still hosts the pipe: the host binds the name's file
// itself, and a second host still finds the name taken.
TEST_F(PipeSocketTest, DeepFolderStillHostsAPipe) {
  const std::string name = "velk_pipe_58";
  // The longest path a socket address takes is 107 bytes.
  dir_ = root_ + "/";
  dir_ += std::string(107 - dir_.size() - name.size() - 1, 'd');
  setenv("VELK_PIPE_DIR", dir_.c_str(), 1);
  PipeSocket host, rival, guest, connection;
  ASSERT_TRUE(host.Listen(name, kBuffer)) << host.error();
  EXPECT_TRUE(IsPipeListening(name));
  EXPECT_FALSE(rival.Listen(name, kBuffer));
  EXPECT_EQ(rival.last_error(), EADDRINUSE) << rival.error();
  ASSERT_TRUE(guest.Connect(name, kBuffer)) << guest.error();
  ASSERT_EQ(host.Accept(&connection, wake_, 1000), PipeIo::kOk);
  EXPECT_EQ(FolderNames(), std::vector<std::string>{name});
  host.Close();
  EXPECT_EQ(FolderNames(), std::vector<std::string>{});
  PipeSocket too_deep;
  EXPECT_FALSE(too_deep.Listen(name + "x", kBuffer));
  EXPECT_EQ(too_deep.last_error(), ENAMETOOLONG);
  EXPECT_NE(too_deep.error().find("pipe path too long for a socket address "
                                  "(108 bytes, at most 107)"),
            std::string::npos)
      << too_deep.error();
}

TEST_F(PipeSocketTest, WaitEndsOnWakeAndOnTimeout) {
  WakeEvent wake;
  PipeSocket a, b;
  ASSERT_TRUE(a.Listen("velk_pipe_20", kBuffer));
  ASSERT_TRUE(b.Listen("velk_named_pipe_20", kBuffer));
  PipeSocket* listeners[] = {&a, &b};
  size_t ready = 99;
  EXPECT_EQ(PipeSocket::WaitForAnyGuest(listeners, wake, 10, &ready),
            PipeIo::kTimedOut);
  PipeSocket guest;
  ASSERT_TRUE(guest.Connect("velk_named_pipe_20", kBuffer));
  EXPECT_EQ(PipeSocket::WaitForAnyGuest(listeners, wake, 1000, &ready),
            PipeIo::kOk);
  EXPECT_EQ(ready, 1u);
  wake.Set();
  EXPECT_EQ(PipeSocket::WaitForAnyGuest(listeners, wake, -1, &ready),
            PipeIo::kWoken);
  PipeRecord record;
  size_t size = 0;
  EXPECT_EQ(guest.Receive(&record, 100, wake, &size), PipeIo::kWoken);
}

// A second thread may watch a connection beside its reader without taking
// records: it sees a record (or its own event) arrive, the hang-up and the
// quit, and the read that never waits answers at once either way.
TEST_F(PipeSocketTest, WatcherSeesRecordsWithoutTakingThem) {
  PipeSocket listener, guest, host;
  ASSERT_NO_FATAL_FAILURE(Connect("velk_pipe_40", &listener, &guest, &host));
  WakeEvent quit, ready;
  PipeRecord record;
  size_t size = 0;
  EXPECT_EQ(host.WaitReadable(quit, &ready, 10), PipeIo::kTimedOut);
  EXPECT_EQ(host.TryReceive(&record, 100, &size), PipeIo::kTimedOut);
  ready.Set();
  EXPECT_EQ(host.WaitReadable(quit, &ready, -1), PipeIo::kOk);
  ready.Reset();

  ASSERT_EQ(guest.Send(reinterpret_cast<const uint8_t*>("abc"), 3, wake_),
            PipeIo::kOk);
  EXPECT_EQ(host.WaitReadable(quit, nullptr, -1), PipeIo::kOk);
  EXPECT_EQ(host.WaitReadable(quit, nullptr, -1), PipeIo::kOk)
      << "watching takes nothing";
  ASSERT_EQ(host.TryReceive(&record, 100, &size), PipeIo::kOk);
  EXPECT_EQ(std::string(record.begin(), record.end()), "abc");
  EXPECT_EQ(host.WaitReadable(quit, nullptr, 10), PipeIo::kTimedOut);

  // A record left behind a hang-up is still read; only then the end shows.
  ASSERT_EQ(guest.Send(reinterpret_cast<const uint8_t*>("de"), 2, wake_),
            PipeIo::kOk);
  guest.Close();
  EXPECT_EQ(host.WaitReadable(quit, nullptr, -1), PipeIo::kClosed);
  ASSERT_EQ(host.TryReceive(&record, 100, &size), PipeIo::kOk);
  EXPECT_EQ(std::string(record.begin(), record.end()), "de");
  EXPECT_EQ(host.TryReceive(&record, 100, &size), PipeIo::kClosed);

  quit.Set();
  EXPECT_EQ(host.WaitReadable(quit, nullptr, -1), PipeIo::kWoken);
}

TEST_F(PipeSocketTest, GuestOfAnotherUserIsDropped) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to run a guest as nobody";
  WakeEvent wake;
  PipeSocket listener;
  ASSERT_TRUE(listener.Listen("velk_pipe_30", kBuffer));
  // Let the stranger reach the socket, so only the peer check stands.
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  std::string path = dir_ + "/velk_pipe_30";
  ASSERT_EQ(chmod(path.c_str(), 0777), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address))) {
      _exit(3);
    }
    char byte = 0;
    // Reads end of stream once the host drops us.
    _exit(recv(fd, &byte, 1, 0) == 0 ? 0 : 4);
  }
  PipeSocket host;
  EXPECT_EQ(listener.Accept(&host, wake, 5000), PipeIo::kError);
  EXPECT_NE(listener.error().find("not this user"), std::string::npos)
      << listener.error();
  EXPECT_FALSE(host.valid());
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace velk::platform
