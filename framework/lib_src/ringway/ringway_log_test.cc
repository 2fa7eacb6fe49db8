// The bus's log lines. The log category is set up once per process and
// writes "ringway.log" in the current folder, so each test runs the bus in a
// child process inside its own folder and reads the file afterwards.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "framework/lib_src/chronik/chronik_device.h"
#include "framework/lib_src/chronik/chronik_test_support.h"
#include "framework/lib_src/ringway/ringway_channel.h"
#include "framework/lib_src/ringway/ringway_queue_block.h"
#include "platform/child_test_support.h"

namespace {

namespace pf = velk::platform;

constexpr int32_t kKey = 77;

void* RefusingAllocator(size_t, size_t) { return nullptr; }

std::string Hex(const char* data, size_t length) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    unsigned char b = static_cast<unsigned char>(data[i]);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// The folder, its clock and Read come from Chronik's test fixture: the bus
// logs through Chronik.
class RingwayLogTest : public ChronikFolderTest {
 protected:
  // Runs `body` in a child whose current folder is the test's (its clock is
  // the fixture's fixed one), with the channel files below it; the child's
  // standard output goes to "stdout" there. Answers the child's exit code
  // (`body`'s answer).
  int InChild(const std::function<int()>& body) {
    return pf::RunInChild([&] {
      if (chdir(folder_.c_str()) != 0) return 100;
      if (std::freopen("stdout", "w", stdout) == nullptr) return 101;
      setenv("RINGWAY_BASE_PATH", (folder_ + "/bus").c_str(), 1);
      int rc = body();
      std::fflush(stdout);
      return rc;
    });
  }

  // Both ends of a channel in the child, the log set up.
  int WithChannel(
      const std::function<int(RingwayChannel*, RingwayChannel*)>& body) {
    return InChild([&] {
      if (ringway_init(1) != 0) return 102;
      RingwayChannel* a = nullptr;
      RingwayChannel* b = nullptr;
      if (ringway_channel_open(&a, 1, 2, kKey, 4096) != 0 ||
          ringway_channel_open(&b, 2, 1, kKey, 4096) != 0) {
        return 103;
      }
      int rc = body(a, b);
      ringway_channel_close(&a);
      ringway_channel_close(&b);
      return rc;
    });
  }
};

int Receive(RingwayChannel* channel, int flags = 0) {
  char buffer[4096];
  int32_t length = sizeof(buffer);
  return ringway_channel_recv(channel, buffer, &length, flags);
}

TEST_F(RingwayLogTest, InitWritesItsFirstLineOnceInTheBusLayout) {
  ASSERT_EQ(InChild([] {
              if (ringway_init(1) != 0) return 1;
              if (ringway_init_log() != 0) return 2;  // already set up
              return ringway_init(1) == 0 ? 0 : 3;
            }),
            0);
  std::regex line(
      "\\[\\d{8} \\d\\d:\\d\\d:\\d\\d\\.000345\\]\\[0\\.0\\.0\\.0\\]"
      "\\[\\(lib_src\\\\ringway\\\\ringway_log:\\d+\\) "
      "\\(ringway_init_log\\)\\]"
      "\\[unknown\\]\\[FATAL   \\] init log system ok\n\n");
  EXPECT_TRUE(std::regex_match(Read("ringway.log"), line))
      << Read("ringway.log");
}

TEST_F(RingwayLogTest, ALogThatCannotStartIsReportedAndLeavesTheBusSilent) {
  ASSERT_EQ(InChild([] {
              chronik_set_allocator(&RefusingAllocator);
              if (ringway_init(1) != RINGWAY_ERR_LOG) return 1;
              // No category: the bus runs but writes nothing.
              if (ringway_init(0) != 0) return 2;
              RingwayChannel* a = nullptr;
              if (ringway_channel_open(&a, 1, 2, kKey, 4096) != 0) return 3;
              ringway_channel_send(nullptr, "x", 1, 0);
              if (access("ringway.log", F_OK) == 0) return 4;
              chronik_set_allocator(nullptr);
              if (ringway_init_log() != 0) return 5;
              ringway_channel_send(nullptr, "x", 1, 0);
              ringway_channel_close(&a);
              return 0;
            }),
            0);
  EXPECT_EQ(Read("stdout"), "chronik_init failed, iRet -1\n");
  std::string log = Read("ringway.log");
  EXPECT_NE(log.find("init log system ok"), std::string::npos);
  EXPECT_NE(log.find("ringway_send, parameter error, datalen(1)"),
            std::string::npos);
}

TEST_F(RingwayLogTest, TheCategoryWindowDecidesWhichLinesAreWritten) {
  ASSERT_EQ(WithChannel([](RingwayChannel* a, RingwayChannel* b) {
              ringway_channel_send(a, "one", 3, 0);  // DEBUG: not written
              ringway_set_log_priority(CHRONIK_PRIORITY_TRACE);
              ringway_channel_send(a, "two", 3, 0);
              Receive(b);
              ringway_set_log_priority(CHRONIK_PRIORITY_ERROR);
              ringway_channel_send(a, "three", 5, 0);
              Receive(b);
              RingwayChannel* other = nullptr;
              ringway_channel_open(&other, 1, 3, kKey, 4096);  // ERROR
              return 0;
            }),
            0);
  std::string log = Read("ringway.log");
  struct Case {
    const char* text;
    int times;
  } kCases[] = {
      {"DEBUG: ringway_channel_send ok, source address 1.0.0.0", 1},
      {"queue(0x00000001 --> 0x00000002) size:3072 head:0 tail:56 seq:1", 1},
      {"queue(0x00000001 --> 0x00000002) size:3072 head:0 tail:112 "
       "headlen:52 bodyLen:3 pkglen:56",
       1},
      // The sender's line, and the receiver's with its head length.
      {"by alignlevel(3) pkglen from 55 change to 56", 2},
      {"queue(0x00000002 <-- 0x00000001) size:3072 head:0 tail:112 ", 1},
      {"DEBUG: ringway_channel_recv ok, source address 1.0.0.0", 1},
      {"[TRACE   ] [RingwayHead version=\"2\"]:", 2},  // encode, decode
      {"Channel config ERROR!", 1},
      {"address1 in GCIM : 1.0.0.0   ", 1},
      {"[ERROR   ] failed to check the param of the channel on shm:", 1},
  };
  for (const Case& c : kCases) {
    int times = 0;
    for (size_t at = log.find(c.text); at != std::string::npos;
         at = log.find(c.text, at + 1)) {
      ++times;
    }
    EXPECT_EQ(times, c.times) << c.text;
  }
}

TEST_F(RingwayLogTest, HeadsPrintThroughTheHeadMetalib) {
  ASSERT_EQ(ringway_init(0), 0);
  RingwayHead data{};
  data.Ver = 2;
  data.BodyLen = 10;
  data.Src = 1;
  data.Dst = 2;
  data.RecvSeq = 7;
  data.ExtendFlag = 8;
  data.ExtHead.DataHead.Route = 2;
  data.ExtHead.DataHead.RouteAddr[0] = 11;
  data.ExtHead.DataHead.RouteAddr[1] = 12;
  RingwayHead syn{};
  syn.Ver = 2;
  syn.Cmd = RINGWAY_HEAD_CMD_HANDSHAKE_CLI_SYN_V2;
  syn.ExtHead.SynHeadV2.Port = 8000;
  RingwayHead other = syn;
  other.Cmd = RINGWAY_HEAD_CMD_HANDSHAKE_SVR_SYN_ACK;
  other.ExtHead.SynHead.SynFlag = RINGWAY_SUNFLAG_CONTINUE_RECV;
  RingwayHead unknown = other;
  unknown.Cmd = 150;
  RingwayHead old = data;
  old.Ver = 1;
  struct Case {
    const char* name;
    const RingwayHead* head;
    std::vector<const char*> has, lacks;
  } kCases[] = {
      {"data",
       &data,
       {"[RingwayHead version=\"2\"]:", "BodyLen=10",
        "Cmd=RINGWAY_HEAD_CMD_"
        "TRANSFER_DATA",
        "RecvSeq=7", "[DataHead]", "RouteAddr[2]=11 12", "ExtendFlag=8"},
       {"[SynHead]"}},
      {"syn v2", &syn, {"[SynHeadV2]", "Port=8000"}, {"[DataHead]"}},
      {"other command",
       &other,
       {"Cmd=RINGWAY_HEAD_CMD_HANDSHAKE_SVR_SYN_ACK", "[SynHead]",
        "SynFlag=0x2"},
       {"[SynHeadV2]"}},
      {"command without a name", &unknown, {"Cmd=0x96", "[SynHead]"}, {}},
      {"version 1",
       &old,
       {"version=\"1\"", "RecvSeq=7"},
       {"ExtendFlag", "Sec"}},
  };
  for (const Case& c : kCases) {
    char text[1024];
    std::string printed = ringway_print_head(*c.head, text, sizeof(text));
    for (const char* piece : c.has) {
      EXPECT_NE(printed.find(piece), std::string::npos)
          << c.name << ": " << piece << " in\n"
          << printed;
    }
    for (const char* piece : c.lacks) {
      EXPECT_EQ(printed.find(piece), std::string::npos)
          << c.name << ": " << piece << " in\n"
          << printed;
    }
  }
  // A text that does not fit is cut, and still terminated.
  char small[40];
  std::memset(small, 'x', sizeof(small));
  ringway_print_head(data, small, sizeof(small));
  EXPECT_LT(std::strlen(small), sizeof(small));
}

TEST_F(RingwayLogTest, DyedPackagesAreTracedOnBothSides) {
  ASSERT_EQ(WithChannel([](RingwayChannel* a, RingwayChannel* b) {
              // Dyed by the sender (id 1), then by the receiver (id 2);
              // flags 2 copy a dye from a reference, and there is none.
              if (ringway_channel_send(a, "dyed", 4, 1) != 0) return 1;
              if (Receive(b) != 0) return 2;
              if (ringway_channel_send(a, "plain", 5, 0) != 0) return 3;
              if (Receive(b, 1) != 0) return 4;
              if (ringway_channel_send(a, "copy", 4, 2) != 0) return 5;
              if (Receive(b, 2) != 0) return 6;
              return b->last_head.Flag & RINGWAY_HEAD_FLAG_TACE ? 7 : 0;
            }),
            0);
  std::string log = Read("ringway.log");
  std::regex trace("\\[FATAL   \\] (.*)\n\n");
  std::vector<std::string> traces;
  for (std::sregex_iterator it(log.begin(), log.end(), trace), end; it != end;
       ++it) {
    std::string message = (*it)[1];
    if (message.find("DyedMsg") != std::string::npos) traces.push_back(message);
  }
  // Ids count per process from 1; the child carries on the test's count.
  ASSERT_EQ(traces.size(), 3u) << log;
  uint32_t first = std::stoul(traces[0].substr(traces[0].find('\t') + 1));
  auto line = [](const char* tag, uint32_t id) {
    char text[128];
    std::snprintf(text, sizeof(text),
                  "1700000000.000345 %-16s DyedMsg:\t%-10u  -> ,", tag, id);
    return std::string(text);
  };
  EXPECT_EQ(traces,
            (std::vector<std::string>{line("channel_sendv", first),
                                      line("channel_recv", first),
                                      line("channel_recv", first + 1)}));
  // The address texts come from the handle configuration this library never
  // has: each of source, destination and the one hop says so.
  size_t refusals = 0;
  for (size_t at = log.find("global bus module not inited, so cannot assign "
                            "handle");
       at != std::string::npos;
       at = log.find("global bus module not inited", at + 1)) {
    ++refusals;
  }
  EXPECT_EQ(refusals, 9u);
}

// Leaves `text` in the file `name` of the current folder.
void Keep(const char* name, const std::string& text) {
  std::ofstream(name, std::ios::binary) << text;
}

TEST_F(RingwayLogTest, RepairsAndAFullQueueShowWhatTheyMet) {
  ASSERT_EQ(WithChannel([](RingwayChannel* a, RingwayChannel* b) {
              RingwayQueueBlock q(a->head, a->peer);
              char* data = a->data[a->peer];
              // A head whose checksum fails: its bytes are dumped.
              ringway_channel_send(a, "good", 4, 0);
              data[19] ^= 0x40;
              Keep("damaged", Hex(data, 64));
              if (Receive(b) != RINGWAY_ERR_CHECKSUM) return 1;
              // A filler mark on a head that is no filler: the bytes around it.
              uint32_t at = q.LoadTail();
              ringway_channel_send(a, "next", 4, 0);
              data[at + 20] = RINGWAY_HEAD_FLAG_COUNTERFEIT_DATA;
              Keep("filler", Hex(data + at, 64));
              if (Receive(b) != RINGWAY_ERR_EMPTY) return 2;
              // A full queue names its destination through the handle text.
              while (ringway_channel_send(a, "fill", 4, 0) == 0) {
              }
              return 0;
            }),
            0);
  std::string log = Read("ringway.log");
  std::string damaged = Read("damaged"), filler_area = Read("filler");
  ASSERT_EQ(damaged.size(), 128u);
  struct Case {
    const char* name;
    std::string text;
  } kCases[] = {
      {"checksum",
       "[FATAL   ] failed to check headsum,headlen:52 msglen:4 "
       "src:0x1 dst:0x2"},
      {"clear",
       "failed to unpack ringway head from channel "
       "queue(0x00000002 <-- 0x00000001), iRet 82010421, clear "
       "channel"},
      {"queued bytes", "[FATAL   ] " + damaged + "\n"},
      {"filler",
       "[FATAL   ] invalid counterfeit pkg, size:3072, head:64, "
       "tail:128"},
      {"bytes after the filler mark", "[FATAL   ] " + filler_area},
      {"full",
       "[ERROR   ] channel(Dst:) is, full head 128, tail 64, "
       "freeroom:63, pkglen:64"},
  };
  for (const Case& c : kCases) {
    EXPECT_NE(log.find(c.text), std::string::npos) << c.name << ": " << c.text;
  }
}

TEST_F(RingwayLogTest, AChangeOfSendingThreadIsNotedWithTheFirstBytes) {
  ASSERT_EQ(
      WithChannel([](RingwayChannel* a, RingwayChannel*) {
        ringway_set_log_priority(CHRONIK_PRIORITY_TRACE);
        ringway_channel_send(a, "main", 4, 0);
        int rc = -1;
        std::thread other([&] { rc = ringway_channel_send(a, "next", 4, 0); });
        other.join();
        return rc;
      }),
      0);
  std::string log = Read("ringway.log");
  std::regex noted(
      "\\[DEBUG   \\] multi-thread try to send to the same channel\\(1:1\\.0\\."
      "0\\.0, 2:2\\.0\\.0\\.0\\), previous thread-id:\\d+, current "
      "thread-id:\\d+\n\\[[^\n]*\\[TRACE   \\] 6E657874\n");
  EXPECT_TRUE(std::regex_search(log, noted)) << log;
}

}  // namespace
