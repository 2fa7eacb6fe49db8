#include "framework/lib_src/ringway/ringway_channel.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "framework/lib_src/hoardr/pocket_offset.h"
#include "framework/lib_src/ringway/ringway_queue_block.h"
#include "platform/child_test_support.h"
#include "platform/file_system.h"

namespace {

namespace pf = velk::platform;

constexpr int32_t kKey = 4242;

class RingwayChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ringway_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    setenv("RINGWAY_BASE_PATH", folder_.c_str(), 1);
    ASSERT_EQ(ringway_init(0), 0);
  }
  void TearDown() override {
    ringway_channel_close(&a_);
    ringway_channel_close(&b_);
    pf::RemoveTree(folder_, true, true, nullptr);
    unsetenv("RINGWAY_BASE_PATH");
  }

  // Both ends in this process: a is address 1, b address 2.
  void OpenBoth(int32_t size = 4096) {
    ASSERT_EQ(ringway_channel_open(&a_, 1, 2, kKey, size), 0);
    ASSERT_EQ(ringway_channel_open(&b_, 2, 1, kKey, size), 0);
  }

  // The queue that b receives and a sends into.
  RingwayQueueBlock ToB() { return RingwayQueueBlock(a_->head, a_->peer); }

  // Writes an encoded head (and `body` bytes of zeros) at the tail of the
  // queue b receives, as a peer that sends its own kinds of package would.
  void Inject(RingwayHead head, int body) {
    RingwayQueueBlock q = ToB();
    char encoded[kRingwayHeadSize];
    int length = sizeof(encoded);
    head.BodyLen = body;
    ASSERT_EQ(ringway_encode_head(&head, encoded, &length), 0);
    char* data = a_->data[a_->peer];
    uint32_t tail = q.LoadTail();
    std::memcpy(data + tail, encoded, length);
    std::memset(data + tail + length, 0, body);
    q.StoreTail(tail + ringway_pkg_len(length + body, 3));
  }

  std::string Receive(RingwayChannel* channel, int32_t* rc) {
    char buffer[70000];
    int32_t length = sizeof(buffer);
    *rc = ringway_channel_recv(channel, buffer, &length, 0);
    return *rc == 0 ? std::string(buffer, length) : std::string();
  }

  std::string folder_;
  RingwayChannel* a_ = nullptr;
  RingwayChannel* b_ = nullptr;
};

TEST_F(RingwayChannelTest, RoundedSizesMakeTheMapping) {
  ASSERT_EQ(ringway_channel_open_ex(&a_, 1, 2, kKey, 4097, 4096), 0);
  EXPECT_EQ(a_->map_size, 8744u);
  EXPECT_EQ(pocket_get32(a_->head, kRingwayQueue0 + kRingwayQSize), 3072);
  EXPECT_EQ(pocket_get32(a_->head, kRingwayQueue0 + 256 + kRingwayQSize), 3080);
  EXPECT_EQ(static_cast<uint32_t>(pocket_get32(a_->head, kRingwayMagicWord)),
            kRingwayMagic);
  EXPECT_EQ(pocket_get32(a_->head, kRingwayAlignLevel), 3);
  EXPECT_EQ(a_->local, 0);
  // The other side, sizes swapped, attaches to the same head.
  ASSERT_EQ(ringway_channel_open_ex(&b_, 2, 1, kKey, 4096, 4097), 0);
  EXPECT_EQ(b_->local, 1);
  struct Case {
    uint32_t local, peer;
    int32_t send, recv;
    int32_t rc;
  } kCases[] = {
      {1, 2, 4097, 4096, 0},
      {1, 2, 4097, 2048, RINGWAY_ERR_QUEUE_SIZE},
      {1, 2, 2048, 4096, RINGWAY_ERR_QUEUE_SIZE},
      // Larger queues than the file holds fail on the mapping's size first.
      {1, 2, 4097, 4200, RINGWAY_ERR_MAP_SIZE},
      {1, 3, 4097, 4096, RINGWAY_ERR_HEAD_ADDRESS},
      {1, 2, 0, 4096, RINGWAY_ERR_ARGUMENT},
      {1, 2, 1024, 4096, RINGWAY_ERR_ARGUMENT},
  };
  for (const Case& c : kCases) {
    RingwayChannel* other = nullptr;
    EXPECT_EQ(
        ringway_channel_open_ex(&other, c.local, c.peer, kKey, c.send, c.recv),
        c.rc)
        << c.send << "/" << c.recv;
    ringway_channel_close(&other);
  }
  std::string path, name;
  ASSERT_EQ(ringway_generate_path(kKey, &path), 0);
  EXPECT_EQ(path, folder_ + "/ringway_4242");
  ASSERT_EQ(ringway_mmap_name(path, &name), 0);
  EXPECT_EQ(name.rfind("shelfmap:", 0), 0u);
  EXPECT_EQ(name.find('/'), std::string::npos);
}

TEST_F(RingwayChannelTest, OpenRefusals) {
  RingwayChannel* c = nullptr;
  EXPECT_EQ(ringway_channel_open_by_str(&c, "1.2.3", "1.2.3.5", kKey, 4096),
            RINGWAY_ERR_ADDRESS);
  EXPECT_EQ(
      ringway_channel_open_by_str(&c, "255.255.255.255", "1.2.3.5", kKey, 4096),
      RINGWAY_ERR_ADDRESS);
  ASSERT_EQ(ringway_channel_open_by_str(&c, "1.2.3.4", "1.2.3.5", kKey, 4096),
            0);
  unsigned char bytes[4];
  std::memcpy(bytes, &c->local_addr, 4);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[3], 4);
  ringway_channel_close(&c);
  EXPECT_EQ(c, nullptr);
  ringway_fini();
  EXPECT_EQ(ringway_channel_open(&c, 1, 2, kKey + 1, 4096),
            RINGWAY_ERR_NOT_INITED);
  EXPECT_EQ(ringway_init(0), 0);
}

TEST_F(RingwayChannelTest, DamagedHeadsAreRefused) {
  struct Case {
    uint32_t word;
    int32_t value;
    int32_t rc;
  } kCases[] = {
      {kRingwayMagicWord, 1, RINGWAY_ERR_MAGIC},
      {kRingwayAlignLevel, 0, RINGWAY_ERR_ALIGN},
      {kRingwayQueue0 + kRingwayQHead, 5000, RINGWAY_ERR_QUEUE_INDEX},
      {kRingwayQueue0 + 256 + kRingwayQTail, 3072, RINGWAY_ERR_QUEUE_INDEX},
      {kRingwayQueue0 + kRingwayQCtrlSize, 1000, RINGWAY_ERR_QUEUE_INDEX},
      {kRingwayQueue0 + kRingwayQCtrlHead, 1024, RINGWAY_ERR_QUEUE_INDEX},
  };
  OpenBoth();
  for (const Case& c : kCases) {
    int32_t saved = pocket_get32(a_->head, c.word);
    pocket_put32(a_->head, c.word, c.value);
    RingwayChannel* other = nullptr;
    EXPECT_EQ(ringway_channel_open(&other, 1, 2, kKey, 4096), c.rc) << c.word;
    ringway_channel_close(&other);
    pocket_put32(a_->head, c.word, saved);
  }
  // A version 1 head has no magic and no control areas to check.
  pocket_put32(a_->head, kRingwayVersion, 1);
  pocket_put32(a_->head, kRingwayMagicWord, 0);
  pocket_put32(a_->head, kRingwayQueue0 + kRingwayQCtrlSize, 0);
  for (int q = 0; q < 2; ++q) {
    pocket_put32(a_->head, kRingwayQueue0 + 256 * q + kRingwayQSize, 4096);
  }
  RingwayChannel* old = nullptr;
  EXPECT_EQ(ringway_channel_open(&old, 1, 2, kKey, 4096), 0);
  ringway_channel_close(&old);
}

TEST_F(RingwayChannelTest, StoredLengthsAndFreeRoom) {
  struct Case {
    int64_t p, stored;
  } kCases[] = {{62, 64}, {64, 72}, {1, 8}, {7, 8}, {8, 16}};
  for (const Case& c : kCases) {
    EXPECT_EQ(ringway_pkg_len(c.p, 3), c.stored) << c.p;
  }
  OpenBoth();
  RingwayQueueBlock q = ToB();
  const char body[10] = "ten bytes";
  // A 10-byte body with its 52-byte head is stored in 64 bytes.
  q.StoreTail(100);
  q.StoreHead(100 + 64);  // free room 63 = L - 1
  EXPECT_EQ(ringway_channel_send(a_, body, 10, 0), RINGWAY_ERR_FULL);
  EXPECT_EQ(q.LoadTail(), 100u);
  q.StoreHead(100 + 65);  // free room 64 = L
  EXPECT_EQ(ringway_channel_send(a_, body, 10, 0), 0);
  EXPECT_EQ(q.LoadTail(), 164u);
  EXPECT_EQ(q.LoadHead(), q.LoadTail() + 1);
}

TEST_F(RingwayChannelTest, CounterfeitTail) {
  struct Case {
    uint32_t left;
    bool filler;
  } kCases[] = {{49, true}, {48, false}, {63, true}};
  const char body[10] = "ten bytes";
  for (const Case& c : kCases) {
    OpenBoth();
    RingwayQueueBlock q = ToB();
    uint32_t at = q.size() - c.left;
    char* data = a_->data[a_->peer];
    std::memset(data + at, 0xEE, c.left);
    q.StoreHead(at);
    q.StoreTail(at);
    ASSERT_EQ(ringway_channel_send(a_, body, 10, 0), 0) << c.left;
    EXPECT_EQ(q.LoadTail(), 64u);
    EXPECT_EQ(data[at + 20] == RINGWAY_HEAD_FLAG_COUNTERFEIT_DATA, c.filler);
    if (!c.filler) {
      EXPECT_EQ(static_cast<unsigned char>(data[at]), 0xEE);
    }
    int32_t rc = 0;
    EXPECT_EQ(Receive(b_, &rc), std::string(body, 10)) << c.left;
    EXPECT_EQ(rc, 0);
    Receive(b_, &rc);
    EXPECT_EQ(rc, RINGWAY_ERR_EMPTY);
    ringway_channel_close(&a_);
    ringway_channel_close(&b_);
    pf::RemoveTree(folder_, false, true, nullptr);
    std::remove((folder_ + "/ringway_4242").c_str());
  }
}

// The receiver goes on at offset 0 only behind a sender that wrapped. A
// filler or a short rest with the tail still ahead is a broken queue: what
// is queued is discarded, where going back to 0 would loop for ever.
TEST_F(RingwayChannelTest, AJumpToTheStartWithTheTailAheadClearsTheQueue) {
  struct Case {
    const char* name;
    uint32_t head;  // from the end of the data area when `from_end`
    bool from_end;
    uint32_t tail;
    bool filler;
  } kCases[] = {
      {"filler at the start", 0, false, 200, true},
      {"filler in the middle", 512, false, 700, true},
      {"short rest", 16, true, 8, false},
  };
  OpenBoth();
  RingwayQueueBlock q = ToB();
  char* data = a_->data[a_->peer];
  char filler[kRingwayHeadSize];
  int filler_len = sizeof(filler);
  ASSERT_EQ(ringway_generate_counterfeit_pkg(filler, &filler_len), 0);
  for (const Case& c : kCases) {
    uint32_t head = c.from_end ? q.size() - c.head : c.head;
    uint32_t tail = c.from_end ? q.size() - c.tail : c.tail;
    if (c.filler) std::memcpy(data + head, filler, filler_len);
    q.StoreHead(head);
    q.StoreTail(tail);
    int32_t rc = 0;
    Receive(b_, &rc);
    EXPECT_EQ(rc, RINGWAY_ERR_EMPTY) << c.name;
    EXPECT_EQ(q.LoadHead(), tail) << c.name;
    ASSERT_EQ(ringway_channel_send(a_, "after", 5, 0), 0) << c.name;
    EXPECT_EQ(Receive(b_, &rc), "after") << c.name;
  }
}

TEST_F(RingwayChannelTest, BusPackagesAreSkipped) {
  OpenBoth();
  RingwayHead test{}, event{}, beat{};
  test.Flag = RINGWAY_HEAD_FLAG_TEST_MSG;
  event.ExtendFlag = RINGWAY_EVENT_NOTIFY_MSG;
  beat.Flag = RINGWAY_HEAD_FLAG_HEARTBEAT;
  beat.ExtendFlag = RINGWAY_HEARTBEAT_MSG_TYPE_SYN;
  Inject(test, 5);
  Inject(event, 0);
  Inject(beat, 0);
  int32_t rc = 0;
  Receive(b_, &rc);
  EXPECT_EQ(rc, RINGWAY_ERR_EMPTY);
  EXPECT_EQ(b_->heartbeat.peer_alive, 1);
  EXPECT_GT(b_->heartbeat.last, 0);
  Inject(test, 3);
  ASSERT_EQ(ringway_channel_send(a_, "data", 4, 0), 0);
  EXPECT_EQ(Receive(b_, &rc), "data");
}

TEST_F(RingwayChannelTest, SequenceContinuesInAReopenedFile) {
  OpenBoth();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ringway_channel_send(a_, "x", 1, 0), 0);
  ringway_channel_close(&a_);
  ringway_channel_close(&b_);
  OpenBoth();
  ASSERT_EQ(ringway_channel_send(a_, "y", 1, 0), 0);
  std::vector<uint32_t> seqs;
  int32_t rc = 0;
  while (true) {
    std::string got = Receive(b_, &rc);
    if (rc != 0) break;
    seqs.push_back(b_->last_head.Seq);
  }
  EXPECT_EQ(seqs, (std::vector<uint32_t>{0, 1, 2, 3}));
}

TEST_F(RingwayChannelTest, BuffersVectorsAndRepairs) {
  OpenBoth();
  ASSERT_EQ(ringway_channel_send(a_, "twelve bytes", 12, 0), 0);
  char small[11];
  int32_t length = sizeof(small);
  EXPECT_EQ(ringway_channel_recv(b_, small, &length, 0), RINGWAY_ERR_BUFFER);
  int32_t rc = 0;
  EXPECT_EQ(Receive(b_, &rc), "twelve bytes");

  RingwayIoVec empty[2] = {{nullptr, 5}, {"x", 0}};
  ASSERT_EQ(ringway_channel_sendv(a_, empty, 2, 0), 0);
  EXPECT_EQ(Receive(b_, &rc), "");
  EXPECT_EQ(rc, 0);
  RingwayIoVec parts[3] = {{"ab", 2}, {nullptr, 0}, {"cd", 2}};
  ASSERT_EQ(ringway_channel_sendv(a_, parts, 3, 0), 0);
  EXPECT_EQ(Receive(b_, &rc), "abcd");
  RingwayIoVec huge[2] = {{"a", size_t{1} << 30}, {"b", size_t{1} << 30}};
  EXPECT_EQ(ringway_channel_sendv(a_, huge, 2, 0), RINGWAY_ERR_ARGUMENT);
  EXPECT_EQ(ringway_channel_send(a_, nullptr, 3, 0), RINGWAY_ERR_ARGUMENT);
  EXPECT_EQ(ringway_channel_clean(nullptr), RINGWAY_ERR_ARGUMENT);

  // Indexes out of range are reset; a head that does not decode discards
  // what is queued.
  RingwayQueueBlock q = ToB();
  q.StoreTail(q.size() + 8);
  Receive(b_, &rc);
  EXPECT_EQ(rc, RINGWAY_ERR_REPAIRED);
  EXPECT_EQ(q.LoadHead(), 0u);
  EXPECT_EQ(q.LoadTail(), 0u);
  ASSERT_EQ(ringway_channel_send(a_, "good", 4, 0), 0);
  a_->data[a_->peer][5] ^= 0x40;  // a checksummed byte of the head
  Receive(b_, &rc);
  EXPECT_EQ(rc, RINGWAY_ERR_CHECKSUM);
  EXPECT_EQ(q.LoadHead(), q.LoadTail());
  ASSERT_EQ(ringway_channel_send(a_, "next", 4, 0), 0);
  EXPECT_EQ(Receive(b_, &rc), "next");
  ASSERT_EQ(ringway_channel_send(a_, "gone", 4, 0), 0);
  EXPECT_EQ(ringway_channel_clean(b_), 0);
  Receive(b_, &rc);
  EXPECT_EQ(rc, RINGWAY_ERR_EMPTY);
}

TEST(RingwayErrorTest, TextsAreGbk) {
  EXPECT_STREQ(ringway_error_string(0), "\xC3\xBB\xD3\xD0\xB4\xED\xCE\xF3");
  EXPECT_STREQ(ringway_error_string(5), "\xC3\xBB\xD3\xD0\xB4\xED\xCE\xF3");
  EXPECT_STREQ(ringway_error_string(-1), "\xCE\xB4\xD6\xAA\xB4\xED\xCE\xF3");
  // "ringway" then the GBK form of the queue-full text.
  EXPECT_EQ(std::string(ringway_error_string(RINGWAY_ERR_FULL))
                .rfind("ringway\xB7\xA2\xCB\xCD", 0),
            0u);
  EXPECT_STRNE(ringway_error_string(kRingwayErrBase + 69),
               ringway_error_string(-1));
  EXPECT_STREQ(ringway_error_string(kRingwayErrBase + 70),
               ringway_error_string(-1));
}

// The body of package `n`: its number, then bytes derived from it.
std::string Body(uint32_t n, size_t size) {
  std::string body(size, '\0');
  for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>(n * 31 + i);
  if (size >= 4) std::memcpy(body.data(), &n, 4);
  return body;
}

// Sends `count` packages of random sizes and receives `count`, checking
// each arrives whole and in order. 0, or the number of the first fault.
int Exchange(RingwayChannel* channel, uint32_t seed, uint32_t peer_seed,
             uint32_t count) {
  std::mt19937 mine(seed), theirs(peer_seed);
  std::uniform_int_distribution<size_t> size(4, 1500);
  uint32_t sent = 0, received = 0;
  size_t next_size = size(mine), expected_size = size(theirs);
  std::string buffer(2000, '\0');
  while (sent < count || received < count) {
    bool progress = false;
    if (sent < count) {
      std::string body = Body(sent, next_size);
      int32_t rc = ringway_channel_send(channel, body.data(),
                                        static_cast<int32_t>(body.size()), 0);
      if (rc == 0) {
        ++sent;
        next_size = size(mine);
        progress = true;
      } else if (rc != RINGWAY_ERR_FULL) {
        return 1;
      }
    }
    int32_t length = static_cast<int32_t>(buffer.size());
    int32_t rc = ringway_channel_recv(channel, buffer.data(), &length, 0);
    if (rc == 0) {
      if (received >= count ||
          std::string(buffer.data(), length) != Body(received, expected_size)) {
        return 2;
      }
      ++received;
      expected_size = size(theirs);
      progress = true;
    } else if (rc != RINGWAY_ERR_EMPTY) {
      return 3;
    }
    if (!progress) sched_yield();
  }
  return 0;
}

TEST_F(RingwayChannelTest, TwoProcessesExchangeManyPackagesBothWays) {
  constexpr uint32_t kCount = 100000;
  ASSERT_EQ(ringway_channel_open(&a_, 1, 2, kKey, 65536), 0);
  pid_t child = fork();
  if (child == 0) {
    RingwayChannel* b = nullptr;
    if (ringway_channel_open(&b, 2, 1, kKey, 65536) != 0) _exit(10);
    int rc = Exchange(b, 2, 1, kCount);
    ringway_channel_close(&b);
    _exit(rc);
  }
  EXPECT_EQ(Exchange(a_, 1, 2, kCount), 0);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(RingwayChannelTest, TwoSendingThreadsDoNotCorruptTheQueue) {
  constexpr uint32_t kEach = 20000;
  OpenBoth(65536);
  auto sender = [this](uint32_t tag) {
    for (uint32_t i = 0; i < kEach;) {
      uint32_t words[3] = {tag, i, tag * 7 + i};
      int32_t rc = ringway_channel_send(a_, words, sizeof(words), 0);
      if (rc == 0) {
        ++i;
      } else {
        sched_yield();
      }
    }
  };
  std::thread first(sender, 1), second(sender, 2);
  uint32_t next[3] = {0, 0, 0};
  uint32_t received = 0;
  bool sound = true;
  while (received < 2 * kEach && sound) {
    uint32_t words[3];
    int32_t length = sizeof(words);
    int32_t rc = ringway_channel_recv(b_, words, &length, 0);
    if (rc == RINGWAY_ERR_EMPTY) {
      sched_yield();
      continue;
    }
    sound = rc == 0 && length == sizeof(words) &&
            (words[0] == 1 || words[0] == 2) && words[1] == next[words[0]] &&
            words[2] == words[0] * 7 + words[1];
    if (sound) ++next[words[0]];
    ++received;
  }
  first.join();
  second.join();
  EXPECT_TRUE(sound) << "after " << received << " packages";
  EXPECT_EQ(next[1] + next[2], 2 * kEach);
}

// The bytes a package from a (address 1 to 2) takes in the mapping: the
// head as the encoder writes it, then the body; padding is not written.
std::string Expected(uint32_t seq, const std::string& body) {
  RingwayHead head{};
  head.Src = 1;
  head.Dst = 2;
  head.Flag = RINGWAY_HEAD_FLAG_WITH_ROUTE;
  head.ExtHead.DataHead.Route = 1;
  head.ExtHead.DataHead.RouteAddr[0] = 1;
  head.BodyLen = static_cast<int32_t>(body.size());
  head.Seq = seq;
  char encoded[kRingwayHeadSize];
  int length = sizeof(encoded);
  EXPECT_EQ(ringway_encode_head(&head, encoded, &length), 0);
  return std::string(encoded, length) + body;
}

// Every body length the sender copies in its own way, up to and past the
// 64 bytes of its quick path: each package's bytes are the encoder's, at
// the offsets the stored lengths give, and its padding is left alone.
TEST_F(RingwayChannelTest, PackagesAreLaidOutAsTheEncoderWritesThem) {
  const size_t kLengths[] = {1,  3,  4,  7,  8,  12, 15, 16,
                             31, 32, 33, 63, 64, 65, 200};
  OpenBoth(8192);
  char* data = a_->data[a_->peer];
  RingwayQueueBlock q = ToB();
  std::memset(data, 0xEE, q.size());
  uint32_t at = 0;
  uint32_t seq = 0;
  for (size_t n : kLengths) {
    for (int twice = 0; twice < 2; ++twice, ++seq) {
      std::string body = Body(seq, n);
      ASSERT_EQ(
          ringway_channel_send(a_, body.data(), static_cast<int32_t>(n), 0), 0)
          << n;
      std::string want = Expected(seq, body);
      EXPECT_EQ(std::string(data + at, want.size()), want) << n;
      uint32_t stored = static_cast<uint32_t>(ringway_pkg_len(want.size(), 3));
      for (uint32_t i = want.size(); i < stored; ++i) {
        EXPECT_EQ(static_cast<unsigned char>(data[at + i]), 0xEE) << n;
      }
      at += stored;
      EXPECT_EQ(q.LoadTail(), at);
      EXPECT_EQ(q.seq(), seq + 1);
    }
  }
  for (uint32_t i = 0; i < seq; ++i) {
    int32_t rc = 0;
    EXPECT_EQ(Receive(b_, &rc).size(), kLengths[i / 2]);
    EXPECT_EQ(b_->last_head.Seq, i);
  }
}

// The sender keeps its own copy of the indexes. Whatever moves them behind
// its back must not make it write over queued packages or leave old ones to
// be delivered again: the receiver's repair, another sender on the same side
// (a peer's process that opened the file too), a queue that wraps many
// times, and a head it last saw before the receiver took packages.
TEST_F(RingwayChannelTest, TheSendersCopyOfTheIndexesFollowsTheQueue) {
  OpenBoth(2048);  // 1024 data bytes
  RingwayQueueBlock q = ToB();
  int32_t rc = 0;
  // Wrapping many times, one package at a time.
  for (uint32_t i = 0; i < 500; ++i) {
    std::string body = Body(i, 1 + i % 150);
    ASSERT_EQ(ringway_channel_send(a_, body.data(),
                                   static_cast<int32_t>(body.size()), 0),
              0)
        << i;
    ASSERT_EQ(Receive(b_, &rc), body) << i;
    ASSERT_EQ(b_->last_head.Seq, i);
  }
  // Full as last seen, with room again once the receiver took one.
  int sent = 0;
  while (ringway_channel_send(a_, "0123456789", 10, 0) == 0) ++sent;
  ASSERT_GT(sent, 2);
  EXPECT_EQ(Receive(b_, &rc), "0123456789");
  EXPECT_EQ(ringway_channel_send(a_, "after full", 10, 0), 0);
  for (int i = 0; i < sent - 1; ++i) Receive(b_, &rc);
  EXPECT_EQ(Receive(b_, &rc), "after full");
  Receive(b_, &rc);
  EXPECT_EQ(rc, RINGWAY_ERR_EMPTY);

  // The receiver resets indexes it finds out of range; the next package
  // goes to offset 0 and is the only one delivered.
  ASSERT_EQ(ringway_channel_send(a_, "before", 6, 0), 0);
  EXPECT_EQ(Receive(b_, &rc), "before");
  q.StoreTail(q.size() + 8);
  Receive(b_, &rc);
  ASSERT_EQ(rc, RINGWAY_ERR_REPAIRED);
  ASSERT_EQ(ringway_channel_send(a_, "reset", 5, 0), 0);
  EXPECT_EQ(q.LoadTail(), 64u);
  EXPECT_EQ(Receive(b_, &rc), "reset");
  Receive(b_, &rc);
  EXPECT_EQ(rc, RINGWAY_ERR_EMPTY);

  // A second sender on the same side, in turn with the first: every
  // package arrives once, in order, with one sequence.
  RingwayChannel* other = nullptr;
  ASSERT_EQ(ringway_channel_open(&other, 1, 2, kKey, 2048), 0);
  uint32_t seq = q.seq();
  for (uint32_t i = 0; i < 40; ++i) {
    std::string body = Body(i, 20 + i);
    RingwayChannel* from = i % 3 == 0 ? other : a_;
    ASSERT_EQ(ringway_channel_send(from, body.data(),
                                   static_cast<int32_t>(body.size()), 0),
              0)
        << i;
    if (i % 2 == 1) continue;
    // Two at a time, so that each sender finds the other's package queued.
    for (uint32_t j = i == 0 ? 0 : i - 1; j <= i; ++j) {
      EXPECT_EQ(Receive(b_, &rc), Body(j, 20 + j)) << j;
      EXPECT_EQ(b_->last_head.Seq, seq + j) << j;
    }
  }
  ringway_channel_close(&other);
}

// The first thread to send keeps the channel; a second thread ends that,
// and packages from both, before and after, arrive whole and in order.
TEST_F(RingwayChannelTest, ASecondSendingThreadTakesOverTheTurn) {
  OpenBoth(65536);
  auto send_some = [this](uint32_t from, uint32_t count) {
    for (uint32_t i = from; i < from + count; ++i) {
      std::string body = Body(i, 64);
      ASSERT_EQ(ringway_channel_send(a_, body.data(), 64, 0), 0) << i;
    }
  };
  send_some(0, 50);
  std::thread([&] { send_some(50, 50); }).join();
  EXPECT_EQ(a_->send_keeper.load(), kRingwaySendShared);
  send_some(100, 50);
  int32_t rc = 0;
  for (uint32_t i = 0; i < 150; ++i) {
    EXPECT_EQ(Receive(b_, &rc), Body(i, 64)) << i;
    EXPECT_EQ(b_->last_head.Seq, i);
  }
}

}  // namespace
