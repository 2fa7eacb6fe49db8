/*
 * Drives the output devices through real files, a captured stdout, a loopback socket and a shared
 * memory ring, then checks the bytes that arrive. The file tests share one fixture whose settings
 * the open device keeps reading, so a test can change a setting between two writes. The ring tests
 * log through a whole context and decode the ring's raw offsets with a small reader, in this
 * process and in a child. Most expectations follow from sizes chosen to land just on one side of a
 * limit, so changing a body length or a ring size means working the numbers out again.
 */
#include "framework/lib_src/chronik/chronik_device.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "framework/lib_src/chronik/chronik.h"
#include "framework/lib_src/chronik/chronik_test_support.h"
#include "framework/lib_src/hoardr/pocket_handle.h"
#include "framework/lib_src/hoardr/pocket_object.h"
#include "framework/lib_src/hoardr/pocket_offset.h"
#include "framework/lib_src/hoardr/pocket_segment.h"
#include "platform/child_test_support.h"
#include "platform/socket_io.h"

namespace {

namespace pf = velk::platform;

// Fixture for one file device that writes to log/x.log under the test's folder. With a limit of
// 1000 bytes and the 600-byte writes used below, a second write to the same file makes 1200 and
// forces a rotation.
class ChronikDeviceTest : public ChronikFolderTest {
 protected:
  void SetUp() override {
    ChronikFolderTest::SetUp();
    settings_ = CHRONIKDevFile{};
    std::snprintf(settings_.Pattern, sizeof(settings_.Pattern),
                  "file://%s/log/x.log", folder_.c_str());
    settings_.SizeLimit = 1000;
  }
  void TearDown() override {
    // Closes the stream before the base fixture is torn down. Tests that already called
    // chronik_file_fini are unaffected, since a second call finds a null stream and buffer.
    chronik_file_fini(&file_);
    ChronikFolderTest::TearDown();
  }

  // Sends the text as a single buffer and returns the device's result: 0, or -1 when the check or
  // the write fails.
  int Write(const std::string& text) {
    ChronikBuf buf{text.data(), text.size()};
    return chronik_file_write(&file_, &buf, 1);
  }

  // Puts a file in the log folder before or beside the device's own. A name may contain a
  // subfolder, but that folder must exist first, as only "log" is made here.
  void Put(const std::string& name, const std::string& text) {
    pf::MakeDirectory(folder_ + "/log", nullptr);
    std::FILE* f = std::fopen((folder_ + "/log/" + name).c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }

  // The device holds a pointer to these settings, not a copy, so they must stay in place while it
  // is open. Opening also writes to them: a SizeLimit of 0 becomes the cap of 4200000000.
  CHRONIKDevFile settings_{};
  ChronikFileState file_;
};

TEST_F(ChronikDeviceTest, RotationWithAndWithoutStick) {
  struct Case {
    int stick;
    const char* x;
    const char* x1;
    // Four writes into three names push A out either way. Without stick the index runs 0, 1, 2 and
    // back to 0, so D truncates the plain name that held A and leaves B at .1 and C at .2. With
    // stick each rotation shifts the older files up by one, so D is at the plain name, C at .1 and
    // B at .2.
    const char* x2;
  } kCases[] = {
      {0, "D", "B", "C"},
      {1, "D", "C", "B"},
  };
  for (const Case& c : kCases) {
    // The device opens its first file for appending, so files left from the previous case would be
    // added to and would also count towards the size limit.
    pf::RemoveTree(folder_ + "/log", true, true, nullptr);
    settings_.MaxRotate = 3;
    settings_.RotateStick = c.stick;
    ASSERT_EQ(chronik_file_init(&file_, &settings_), 0);
    for (char letter : {'A', 'B', 'C', 'D'}) {
      ASSERT_EQ(Write(std::string(600, letter)), 0) << letter;
    }
    chronik_file_fini(&file_);
    EXPECT_EQ(Read("log/x.log"), std::string(600, c.x[0])) << c.stick;
    EXPECT_EQ(Read("log/x.log.1"), std::string(600, c.x1[0])) << c.stick;
    EXPECT_EQ(Read("log/x.log.2"), std::string(600, c.x2[0])) << c.stick;
    EXPECT_FALSE(Exists("log/x.log.3"));
  }
}

// A rotation that cannot move the full file aside (here a folder holds the
// next name) loses none of its lines: the file is written on.
TEST_F(ChronikDeviceTest, StuckRotationKeepsTheFullFile) {
  settings_.MaxRotate = 2;
  settings_.RotateStick = 1;
  ASSERT_EQ(chronik_file_init(&file_, &settings_), 0);
  ASSERT_EQ(Write(std::string(600, 'A')), 0);
  // A file cannot be renamed onto a folder, so the shift from x.log to x.log.1 fails. The device
  // then reopens x.log with "ab+" instead of "wb+", which would have truncated the 600 As.
  ASSERT_TRUE(pf::MakeDirectory(folder_ + "/log/x.log.1", nullptr));
  Put("x.log.1/inside", "a folder at the rotation's name");
  ASSERT_EQ(Write(std::string(600, 'B')), 0);
  chronik_file_fini(&file_);
  EXPECT_EQ(Read("log/x.log"), std::string(600, 'A') + std::string(600, 'B'));
}

// Writes flushed at once go past the stream; writes the stream holds until
// later must still reach the file before the next such write, in order.
TEST_F(ChronikDeviceTest, FlushedAndHeldWritesKeepTheirOrder) {
  // Zero is raised to the device's cap, which keeps rotation out of this test.
  settings_.SizeLimit = 0;
  ASSERT_EQ(chronik_file_init(&file_, &settings_), 0);
  struct Case {
    // The cases run in order on one open file, each building on the bytes the last one left. With
    // 0 and nothing held, a write goes straight to the descriptor; with 3600 it stays in the
    // stream. The "d" case finds "bcC" still held, so it has to go through the stream and flush,
    // or "d" would land ahead of them.
    int32_t sync_time;
    std::vector<std::string> parts;
    std::string on_disk;
    uint64_t size;  // what the file will hold, held bytes counted
  } kCases[] = {
      {0, {"a"}, "a", 1},
      {3600, {"b"}, "a", 2},
      {3600, {"c", "", "C"}, "a", 4},
      {0, {"d"}, "abcCd", 5},
      {0, {"e", "", "f", "g"}, "abcCdefg", 8},
      {0, {"", ""}, "abcCdefg", 8},
      // Longer than a line: written from where the pieces lie.
      {0,
       {std::string(5000, 'h'), "", "i"},
       "abcCdefg" + std::string(5000, 'h') + "i",
       5009},
  };
  for (const Case& c : kCases) {
    settings_.SyncTime = c.sync_time;
    std::vector<ChronikBuf> bufs;
    for (const std::string& part : c.parts) {
      // Empty parts are passed on as zero-length buffers. The case of four parts is the largest
      // count the direct path accepts, and the 5001-byte case exceeds its 4096-byte block, so the
      // pieces are written with writev and the empty one is left out.
      bufs.push_back({part.data(), part.size()});
    }
    ASSERT_EQ(
        chronik_file_write(&file_, bufs.data(), static_cast<int>(bufs.size())),
        0)
        << c.on_disk;
    EXPECT_EQ(Read("log/x.log"), c.on_disk);
    // The size includes held bytes because the rotation check uses it: after "b" it is 2 while the
    // disk still shows one byte.
    EXPECT_EQ(file_.size, c.size) << c.on_disk;
  }
}

TEST_F(ChronikDeviceTest, UnlimitedNumberingContinuesTheLastFile) {
  Put("x.log", "old");
  Put("x.log.1", "one");
  // With 0 the numbering has no upper bound. Opening probes from .1 until a name is free, here .2,
  // and steps back one to append to .1. That file starts at 3 bytes, so 600 more fit (603), and
  // the next 600 would make 1203 and move on to .2.
  settings_.MaxRotate = 0;
  ASSERT_EQ(chronik_file_init(&file_, &settings_), 0);
  ASSERT_EQ(Write(std::string(600, 'a')), 0);
  ASSERT_EQ(Write(std::string(600, 'b')), 0);
  chronik_file_fini(&file_);
  EXPECT_EQ(Read("log/x.log"), "old");
  EXPECT_EQ(Read("log/x.log.1"), "one" + std::string(600, 'a'));
  EXPECT_EQ(Read("log/x.log.2"), std::string(600, 'b'));
}

TEST_F(ChronikDeviceTest, PrecisionBucketsChooseTheFile) {
  // Works out the expected name in local time, as the device does when it expands its pattern.
  auto hour_name = [](int64_t seconds) {
    time_t t = seconds;
    struct tm local {};
    localtime_r(&t, &local);
    char name[64];
    std::strftime(name, sizeof(name), "log/h%H.log", &local);
    return std::string(name);
  };
  struct Case {
    int precision;
    bool new_file;
  } kCases[] = {{3600, true}, {0, false}};
  for (const Case& c : kCases) {
    pf::RemoveTree(folder_ + "/log", true, true, nullptr);
    std::snprintf(settings_.Pattern, sizeof(settings_.Pattern),
                  "%s/log/h%%H.log", folder_.c_str());
    settings_.SizeLimit = 0;
    settings_.Precision = c.precision;
    // 1700000000 % 3600 is 800, so the clock starts at 1700001000, 1800 seconds into an hour's
    // bucket. Adding 3600 later puts the second write in the next bucket. With a precision of 0
    // the open file is kept whatever the time, so both texts share the first name.
    g_chronik_test_seconds = 1700000000 - 1700000000 % 3600 + 1800;
    ASSERT_EQ(chronik_file_init(&file_, &settings_), 0);
    std::string first = hour_name(g_chronik_test_seconds);
    ASSERT_EQ(Write("one;"), 0);
    g_chronik_test_seconds += 3600;
    std::string second = hour_name(g_chronik_test_seconds);
    ASSERT_EQ(Write("two;"), 0);
    chronik_file_fini(&file_);
    if (c.new_file) {
      EXPECT_EQ(Read(first), "one;");
      EXPECT_EQ(Read(second), "two;");
    } else {
      EXPECT_EQ(Read(first), "one;two;");
      EXPECT_FALSE(Exists(second));
    }
  }
}

TEST_F(ChronikDeviceTest, EmptyWritesAndTheTerminal) {
  ASSERT_EQ(chronik_file_init(&file_, &settings_), 0);
  // A write of no bytes succeeds and leaves the file empty, whereas the terminal device below
  // returns -1 when it gets no buffers.
  EXPECT_EQ(chronik_file_write(&file_, nullptr, 0), 0);
  EXPECT_EQ(Read("log/x.log"), "");

  CHRONIKDevAny any{};
  any.Type = CHRONIK_DEV_TERM;
  any.Term.StdType = CHRONIK_TERM_STDOUT;
  ChronikDevState term;
  ASSERT_EQ(chronik_dev_init(&term, &any), 0);
  ChronikBuf bufs[3] = {{"[", 1}, {"line", 4}, {"]\n", 2}};
  testing::internal::CaptureStdout();
  EXPECT_EQ(chronik_dev_write(&term, bufs, 3, 0, 0), 0);
  EXPECT_EQ(chronik_dev_write(&term, bufs, 0, 0, 0), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[line]\n");
  // Changed in the state rather than in the settings, because the write goes by the state; a value
  // that names neither stream gives -1.
  term.std_type = 5;
  EXPECT_EQ(chronik_dev_write(&term, bufs, 3, 0, 0), -1);
  chronik_dev_fini(&term);
  any.Type = 99;
  EXPECT_EQ(chronik_dev_init(&term, &any), -1);
}

TEST_F(ChronikDeviceTest, VectorWritesToTheElementsWhoseFiltersMatch) {
  auto any = std::make_unique<CHRONIKDevAny>();
  std::memset(any.get(), 0, sizeof(CHRONIKDevAny));
  any->Type = CHRONIK_DEV_VEC;
  any->Vec.Count = 2;
  // Each pair is a start and a count, so the filters take ids 1 to 9 and 5 to 20. Id 7 is in both,
  // 3 in the first, 20 is the last id of the second, and 21 is in neither. The write returns how
  // many elements took the message.
  const uint32_t kRanges[2][2] = {{1, 9}, {5, 16}};
  for (int i = 0; i < 2; ++i) {
    CHRONIKDevElement& e = any->Vec.Elements[i];
    e.Type = CHRONIK_DEV_FILE;
    std::snprintf(e.Device.File.Pattern, sizeof(e.Device.File.Pattern),
                  "%s/v%d.log", folder_.c_str(), i);
    e.FilterVec.Count = 1;
    e.FilterVec.Filters[0].IDFilter.Start = kRanges[i][0];
    e.FilterVec.Filters[0].IDFilter.Count = kRanges[i][1];
  }
  ChronikDevState vec;
  ASSERT_EQ(chronik_dev_init(&vec, any.get()), 0);
  struct Case {
    uint32_t id;
    int written;
  } kCases[] = {{7, 2}, {3, 1}, {20, 1}, {21, 0}};
  for (const Case& c : kCases) {
    std::string text = std::to_string(c.id) + ";";
    ChronikBuf buf{text.data(), text.size()};
    EXPECT_EQ(chronik_dev_write(&vec, &buf, 1, c.id, 0), c.written) << c.id;
  }
  chronik_dev_fini(&vec);
  EXPECT_EQ(Read("v0.log"), "7;3;");
  EXPECT_EQ(Read("v1.log"), "7;20;");
  // An element that cannot open fails the vector and closes the others.
  any->Vec.Elements[1].Type = CHRONIK_DEV_MEM;
  EXPECT_EQ(chronik_dev_init(&vec, any.get()), -1);
  EXPECT_EQ(vec.elements, nullptr);
}

TEST_F(ChronikDeviceTest, NetDeviceSendsEachMessageWhole) {
  uint16_t port = 0;
  pf::SocketHandle listener =
      pf::ListenTcp(htonl(INADDR_LOOPBACK), 0, &port, nullptr);
  ASSERT_NE(listener, pf::kInvalidSocket);
  CHRONIKDevNet net{};
  std::snprintf(net.Url, sizeof(net.Url), "tcp://127.0.0.1:%u", ntohs(port));
  net.ConnTimeout = 1000;
  net.SendTimeout = 1000;
  // The gather buffer bounds one message made of several buffers. "<p>body\n" is exactly 8 bytes
  // and goes whole; the 11 bytes of the next are cut to "abcdefgh", and the return value tells
  // what was sent.
  net.BuffSize = 8;
  ChronikNetState state;
  ASSERT_EQ(chronik_net_init(&state, &net), 0);
  // Accepting after the connect works in one thread, because the kernel completes a connection to
  // a listening socket before it is accepted.
  pf::SocketHandle peer = pf::AcceptOnce(listener, nullptr);
  ASSERT_NE(peer, pf::kInvalidSocket);
  ChronikBuf bufs[3] = {{"<p>", 3}, {"body", 4}, {"\n", 1}};
  EXPECT_EQ(chronik_net_write(&state, bufs, 3), 8);
  ChronikBuf cut[2] = {{"abcdef", 6}, {"ghijk", 5}};
  EXPECT_EQ(chronik_net_write(&state, cut, 2), 8);
  EXPECT_EQ(chronik_net_write(&state, &bufs[1], 1), 4);
  std::string got;
  char chunk[64];
  // TCP keeps no message boundaries, so the reads go on until all 8 + 8 + 4 bytes are in, or the
  // peer ends or fails.
  while (got.size() < 20) {
    long n = pf::ReceiveOnce(peer, chunk, sizeof(chunk), nullptr);
    if (n <= 0) break;
    got.append(chunk, n);
  }
  EXPECT_EQ(got, "<p>body\nabcdefghbody");
  chronik_net_fini(&state);
  pf::CloseSocket(peer);
  pf::CloseSocket(listener);

  // The listener is closed by now, so connecting to the same port is refused; the failure is both
  // returned and printed with the address.
  CHRONIKDevNet closed = net;
  std::snprintf(closed.Url, sizeof(closed.Url), "tcp://127.0.0.1:%u",
                ntohs(port));
  testing::internal::CaptureStdout();
  EXPECT_EQ(chronik_net_init(&state, &closed), CHRONIK_ERR_NET_CONNECT);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            std::string("connect net url ") + closed.Url + " fail\n");
}

// The memory ring, read the way an outside reader would.
struct RingRecord {
  int32_t offset, length, kind, size;
  std::string body;
};

// Walks the records from the head's start offset to its end offset. The error is 1 for a wrong
// magic and 2 for a broken record. Equal offsets read as no records, so a ring filled exactly to
// its start also gives an empty list.
std::vector<RingRecord> ReadRing(const char* ring, int* error) {
  std::vector<RingRecord> out;
  *error = 0;
  int32_t start = pocket_get32(ring, 24);
  int32_t end = pocket_get32(ring, 28);
  int32_t capacity = pocket_get32(ring, 32);
  if (pocket_get32(ring, 0) != kChronikRingMagic) *error = 1;
  const char* area = ring + kChronikRingHead;
  for (int at = start, steps = 0; at != end && !*error; ++steps) {
    int32_t d = pocket_get32(area, at);
    // The range tests come first so that the closing length word is read inside the area. The
    // smallest record is 544 bytes, a 540-byte head plus that 4-byte word, and no record may cross
    // the end of the area. The step limit stops a walk whose lengths never meet the end offset.
    if (d < 544 || d > capacity - at || pocket_get32(area, at + d - 4) != d ||
        steps > 100) {
      *error = 2;
      break;
    }
    int32_t kind = pocket_get32(area, at + 24);
    int32_t n = pocket_get32(area, at + 20);
    out.push_back({at, d, kind, n,
                   kind == kChronikRecordFiller
                       ? std::string()
                       : std::string(area + at + kChronikRecordHead, n)});
    // A record that ends exactly at the capacity is followed by one at offset 0.
    at = (at + d) % capacity;
  }
  return out;
}

class ChronikRingTest : public ChronikFolderTest {
 protected:
  void SetUp() override {
    ChronikFolderTest::SetUp();
    // Set before pocket_base_defaults runs, since defaults taken from the environment there would
    // miss a later change.
    setenv("POCKET_DATA_PATH", (folder_ + "/pocket").c_str(), 1);
    pocket_base_defaults(pocket_base_get());
  }
  void TearDown() override {
    ChronikFolderTest::TearDown();
    unsetenv("POCKET_DATA_PATH");
  }

  // Adds a ring category, starts the context and returns the category, or null when the start
  // fails. The size includes the 36-byte ring head, so 10036 leaves 10000 bytes for records.
  CHRONIKCategoryInst* Ring(int32_t size) {
    CHRONIKCategory* c = &conf_->CategoryList[conf_->Count++];
    std::snprintf(c->Name, sizeof(c->Name), "ring");
    c->PriorityHigh = c->PriorityLow = -1;
    c->Device.Type = CHRONIK_DEV_MEM;
    c->Device.Mem.enable = 1;
    c->Device.Mem.BuffSize = size;
    std::snprintf(c->Device.Mem.uri, sizeof(c->Device.Mem.uri), "%s", kUri);
    if (chronik_init(ctx_.get(), conf_.get()) != 0) return nullptr;
    return chronik_get_category(ctx_.get(), "ring");
  }

  // A binary record of `body`, which must outlive the event.
  static CHRONIKEvent BinaryEvent(const std::string& body) {
    CHRONIKEvent event{};
    event.binary = 1;
    event.msg = body.data();
    event.len = static_cast<int>(body.size());
    return event;
  }

  static constexpr char kUri[] = "pocket-data://1/log:main/ring/0";
};

TEST_F(ChronikRingTest, FullRingWrapsAtAFillerAndASecondProcessReadsIt) {
  CHRONIKCategoryInst* cat = Ring(10036);
  ASSERT_NE(cat, nullptr);
  // Each record takes 400 + 544 = 944 bytes, so ten of them end at 9440 and leave 560. The
  // eleventh does not fit there: a filler takes the 560 bytes and the record goes to offset 0,
  // ending at 944.
  for (int i = 1; i <= 11; ++i) {
    std::string body(400, static_cast<char>('a' + i));
    CHRONIKEvent event = BinaryEvent(body);
    ASSERT_EQ(chronik_log_event(cat, &event), 0);
  }
  const char* ring = cat->dev.mem.ring;
  const char* area = ring + kChronikRingHead;
  EXPECT_EQ(pocket_get32(area, 9440), 560);
  EXPECT_EQ(pocket_get32(area, 9440 + 24), kChronikRecordFiller);
  EXPECT_EQ(pocket_get32(area, 9996), 560);
  EXPECT_EQ(pocket_get32(area, 0), 944);
  EXPECT_EQ(area[540], 'a' + 11);
  EXPECT_EQ(pocket_get32(ring, 28), 944);
  // The head's totals count the records logged, without the filler, and do not drop when old
  // records are overwritten.
  EXPECT_EQ(pocket_get32(ring, 12), 11);
  EXPECT_EQ(pocket_get32(ring, 16), 11 * 944);

  // The child binds the same address and size and attaches by itself. Its failure codes start at
  // 100, well above the count of bodies it returns on success.
  int rc = pf::RunInChild([] {
    pocket_base_defaults(pocket_base_get());
    PocketHandle* handle = nullptr;
    if (pocket_qform_open_i(&handle) != 0 ||
        pocket_qform_bind_data(handle, kUri) != 0 ||
        pocket_qform_bind_size_i(handle, 10036) != 0) {
      return 100;
    }
    void* row = pocket_qform_ptr(handle, 0);
    if (row == nullptr || row == pocket_bad_address()) return 101;
    char* user = static_cast<char*>(pocket_head_at(row));
    if (user == nullptr) return 102;
    int error = 0;
    std::vector<RingRecord> records = ReadRing(user, &error);
    if (error != 0) return 103 + error;
    // Oldest first, each whole, ending with the newest; the filler between.
    int expected = 'a' + 11 - static_cast<int>(records.size()) + 2;
    int bodies = 0;
    for (const RingRecord& r : records) {
      if (r.kind == kChronikRecordFiller) continue;
      if (r.kind != kChronikRecordBinary || r.size != 400 ||
          r.body != std::string(400, static_cast<char>(expected++))) {
        return 110;
      }
      ++bodies;
    }
    pocket_head_dt(user);
    pocket_qform_close_i(&handle);
    return bodies;
  });
  // Records 3 to 11 remain. The eleventh overwrote the first, and the second had to go too: it
  // starts at 944, where the end now is, and equal offsets would read as an empty ring.
  EXPECT_EQ(rc, 9);
}

// A start that another writer left in the ring's last three bytes has no
// whole length word there: a record that wraps, covering it, drops the
// history behind it instead of reading past the ring (a read a memory
// checker reports).
TEST_F(ChronikRingTest, StartInTheLastBytesOfTheRingIsNotReadPast) {
  CHRONIKCategoryInst* cat = Ring(10036);
  ASSERT_NE(cat, nullptr);
  char* ring = cat->dev.mem.ring;
  const int32_t capacity = pocket_get32(ring, 32);
  std::string body(400, 'z');
  CHRONIKEvent event = BinaryEvent(body);
  for (int32_t tail = 1; tail <= 3; ++tail) {
    SCOPED_TRACE(tail);
    ASSERT_EQ(chronik_log_event(cat, &event), 0);
    // 700 bytes left before the ring's end: the next record wraps behind a
    // filler that covers the start.
    pocket_put32(ring, 28, capacity - 700);
    // For a tail of 1 the start is 9999 and the end 9300. The 944-byte record does not fit in the
    // last 700, so a filler runs from 9300 to 10000 over the start, and the start moves back to
    // that filler.
    pocket_put32(ring, 24, capacity - tail);
    ASSERT_EQ(chronik_log_event(cat, &event), 0);
    EXPECT_EQ(pocket_get32(ring, 24), capacity - 700);
    int error = 0;
    std::vector<RingRecord> records = ReadRing(ring, &error);
    EXPECT_EQ(error, 0);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].kind, kChronikRecordFiller);
    EXPECT_EQ(records[1].body, body);
  }
}

// The head's counts of records and bytes come from shared memory as
// another process left them: at their largest they wrap, and the record is
// written whole.
TEST_F(ChronikRingTest, CountsAtTheirLargestWrap) {
  CHRONIKCategoryInst* cat = Ring(10036);
  ASSERT_NE(cat, nullptr);
  char* ring = cat->dev.mem.ring;
  pocket_put32(ring, 12, INT32_MAX);
  pocket_put32(ring, 16, INT32_MAX);
  std::string body(40, 'c');
  CHRONIKEvent event = BinaryEvent(body);
  ASSERT_EQ(chronik_log_event(cat, &event), 0);
  EXPECT_EQ(pocket_get32(ring, 12), INT32_MIN);
  // The record adds 40 + 544 = 584 bytes, which carries the largest value round to a negative one.
  EXPECT_LT(pocket_get32(ring, 16), 0);
  int error = 0;
  std::vector<RingRecord> records = ReadRing(ring, &error);
  EXPECT_EQ(error, 0);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().body, body);
}

TEST_F(ChronikRingTest, TextThatCouldNotBeFormattedInTheRingIsStillCopied) {
  // The default message size does not fit this ring, so the text is
  // formatted in the category's buffer.
  CHRONIKCategoryInst* cat = Ring(2036);
  ASSERT_NE(cat, nullptr);
  CHRONIKLocation where{"main.cc", 12, "Run"};
  CHRONIKEvent event{};
  event.priority = CHRONIK_PRIORITY_WARN;
  event.location = &where;
  ASSERT_EQ(chronik_log(cat, &event, "hello %d", 5), 0);
  int error = 0;
  std::vector<RingRecord> records = ReadRing(cat->dev.mem.ring, &error);
  ASSERT_EQ(error, 0);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].kind, kChronikRecordText);
  EXPECT_EQ(records[0].body, "hello 5");
  // The single record lies at offset 0, so these are its head's own fields: priority at 12, line
  // at 16, file name at 28 and function at 284.
  const char* area = cat->dev.mem.ring + kChronikRingHead;
  EXPECT_EQ(pocket_get32(area, 12), CHRONIK_PRIORITY_WARN);
  EXPECT_EQ(pocket_get32(area, 16), 12);
  EXPECT_STREQ(area + 28, "main.cc");
  EXPECT_STREQ(area + 284, "Run");
}

TEST_F(ChronikRingTest, ShortRestIsAbsorbedAndOversizeIsRefused) {
  // Capacity 1000: a 100-byte record would leave 356 bytes, too few for
  // another, so it takes the whole area.
  CHRONIKCategoryInst* cat = Ring(1036);
  ASSERT_NE(cat, nullptr);
  std::string body(100, 'x');
  CHRONIKEvent event = BinaryEvent(body);
  ASSERT_EQ(chronik_log_event(cat, &event), 0);
  const char* ring = cat->dev.mem.ring;
  EXPECT_EQ(pocket_get32(ring + kChronikRingHead, 0), 1000);
  EXPECT_EQ(pocket_get32(ring + kChronikRingHead, 996), 1000);
  // The record ends at 1000, the capacity, so the end offset wraps to 0.
  EXPECT_EQ(pocket_get32(ring, 28), 0);
  char* slot = nullptr;
  // 457 + 544 is 1001, one byte over the area, while 456 fits exactly. A reserve without a commit
  // adds nothing to the record count checked below.
  EXPECT_EQ(chronik_mem_reserve(&cat->dev.mem, &slot, 457), -1);
  EXPECT_EQ(chronik_mem_reserve(&cat->dev.mem, &slot, 456), 0);
  event.len = 457;
  body.resize(457);
  // Taken after the resize, which may move the string's bytes and leave the earlier pointer
  // dangling.
  event.msg = body.data();
  EXPECT_EQ(chronik_log_event(cat, &event), 0);  // refused, but not fatal
  EXPECT_EQ(pocket_get32(ring, 12), 1);
  // A second writer cannot create the same ring.
  auto other_conf = std::make_unique<CHRONIKConf>(*conf_);
  auto other = std::make_unique<CHRONIKCtx>();
  EXPECT_EQ(chronik_init(other.get(), other_conf.get()), -4);
}

}  // namespace
