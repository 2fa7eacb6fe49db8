/*
 * Checks a stream file from the outside: what its calls answer at once, what arrives later as an
 * event, and when the object ends. The first tests need only a FakeHost; those on the fixture also
 * start an object store and compare three views of a transfer, namely the events, the stored bytes
 * and the QoS records. Transfers finish after the call has returned, so a test waits for a total
 * number of events before it looks at them. A test gives its files back with Release while the
 * host is still alive, because the file calls the host on its last release.
 */
#include "sdk/modules/velk_sdk/storage/velk_storage_stream_file.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "sdk/modules/velk_sdk/storage/object_store_test_support.h"

namespace velk {
namespace {

using testing_store::StoreEvents;

// The storage helper's part, for files of one storage id.
class FakeHost : public StreamFileHost {
 public:
  // The game id is ignored, so every file of one FakeHost lands under the same storage id.
  uint64_t GetStorageID(uint64_t) override { return storage_id; }
  void RemoveOpenStreamFile(const VelkString& name) override {
    std::lock_guard<std::mutex> hold(lock);
    forgotten.push_back(name.c_str());
  }
  // On a miss `*size` stays untouched, so a caller may rely only on the return value.
  bool GetDescribedFileSize(const std::string& name, uint64_t* size) override {
    auto found = described.find(name);
    if (found == described.end()) return false;
    *size = found->second;
    return true;
  }

  uint64_t storage_id = 0;
  std::map<std::string, uint64_t> described;
  std::mutex lock;
  std::vector<std::string> forgotten;
};

// No store is started here. Close is the one operation with nothing to refuse and answers success;
// the transfers, the rename and the delete fail, and size and version read as 0.
TEST(VelkStorageStreamFileTest, UnopenedFileTouchesNoStore) {
  FakeHost host;
  VelkStreamFileOption writable;
  writable.open_type = 1;
  VelkStorageStreamFile* file =
      VelkStorageStreamFile::Create(VelkString("save.bin"), writable, &host);
  const char kData[] = "abc";
  struct Case {
    const char* operation;
    std::function<bool()> answers;
  } const kCases[] = {
      {"GetComponentVersion", [&] { return file->GetComponentVersion() == 0; }},
      {"AsyncRead",
       [&] { return file->AsyncRead(0, 16, VelkString("u")) == kFailure; }},
      {"AsyncWrite",
       [&] { return file->AsyncWrite(kData, 3, VelkString("u")) == kFailure; }},
      {"GetSize", [&] { return file->GetSize() == 0; }},
      {"Close", [&] { return file->Close() == kSuccess; }},
      {"AsyncRename",
       [&] { return file->AsyncRename(VelkString("new.bin")) == kFailure; }},
      {"Delete", [&] { return file->Delete() == kFailure; }},
  };
  for (const Case& c : kCases) EXPECT_TRUE(c.answers()) << c.operation;
  file->Release();
}

TEST(VelkStorageStreamFileTest, FilenameIsTheOneItWasMadeWith) {
  FakeHost host;
  VelkStorageStreamFile* file =
      VelkStorageStreamFile::Create(VelkString("save.bin"), {}, &host);
  const VelkString& name = file->GetFilename();
  EXPECT_STREQ(name.c_str(), "save.bin");
  // The same string on every call, not a temporary.
  EXPECT_EQ(&file->GetFilename(), &name);
  file->Release();
}

// Tells the test when the object is deleted.
class ObservedStreamFile : public VelkStorageStreamFile {
 public:
  // The flag belongs to the test and must outlive the object, since the destructor writes to it.
  ObservedStreamFile(bool* deleted, StreamFileHost* host)
      : VelkStorageStreamFile(VelkString("save.bin"), {}, host),
        deleted_(deleted) {}
  ~ObservedStreamFile() override { *deleted_ = true; }

 private:
  bool* deleted_;
};

// The object starts with one reference, so n added ones take n + 1 releases. With 2 added the
// count is 3: two releases leave 1 and the object alive, the third deletes it.
TEST(VelkStorageStreamFileTest, LastReleaseDeletesTheObject) {
  struct Case {
    const char* name;
    int added_references;
  } const kCases[] = {
      {"opened once", 0},
      {"handed out twice", 1},
      {"handed out three times", 2},
  };
  for (const Case& c : kCases) {
    FakeHost host;
    bool deleted = false;
    IVelkStreamFile* file = new ObservedStreamFile(&deleted, &host);
    for (int i = 0; i < c.added_references; ++i) {
      // AddReference is not part of the public interface, hence the cast; Release goes through the
      // interface pointer, as a game would call it.
      static_cast<VelkStorageStreamFile*>(file)->AddReference();
    }
    for (int i = 0; i < c.added_references; ++i) {
      file->Release();
      ASSERT_FALSE(deleted) << c.name << ": deleted by release " << i + 1;
      // Still usable by the holders left.
      EXPECT_STREQ(file->GetFilename().c_str(), "save.bin") << c.name;
    }
    file->Release();
    // Only the local flag and the host may be looked at from here on, because `file` now points to
    // a deleted object.
    EXPECT_TRUE(deleted) << c.name;
    // The last release makes the helper forget the name.
    ASSERT_EQ(host.forgotten.size(), 1u) << c.name;
  }
}

// Runs each test against its own store rig and host, and collects the QoS records that would
// otherwise go to the reporter. Stored and Exists look under the host's storage id, the same one
// the files write to.
class StreamFileStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(rig_.Start(&error)) << error;
    host_.storage_id = testing_store::NextStorageId();
    // Records can come from a task still running beside the test, so the sink and Qos share a
    // lock.
    SetStreamFileQosSinkForTesting([this](const qos::QosRecord& record) {
      std::lock_guard<std::mutex> hold(qos_lock_);
      qos_.push_back(record);
    });
  }
  // The sink captures this fixture, so it has to be unset before the members it writes to are
  // destroyed.
  void TearDown() override { SetStreamFileQosSinkForTesting(nullptr); }

  // The caller owns the one reference of the returned file and must release it. The check inside
  // is an EXPECT because gtest's ASSERT macros work only in functions returning void.
  VelkStorageStreamFile* OpenFile(const char* name, int32_t open_type,
                                  bool via_temporary = false) {
    VelkStreamFileOption option;
    option.open_type = open_type;
    option.unavaliabe_when_new_file_writing = via_temporary;
    VelkStorageStreamFile* file =
        VelkStorageStreamFile::Create(VelkString(name), option, &host_);
    EXPECT_EQ(file->Open(), kSuccess);
    return file;
  }
  // Drops the store's answer, so an empty result does not tell a missing object from an empty one;
  // Exists does.
  std::string Stored(const std::string& name) {
    std::string bytes;
    rig_.store().Object(host_.storage_id, "/StreamFile/" + name, &bytes);
    return bytes;
  }
  bool Exists(const std::string& name) {
    std::string bytes;
    return rig_.store().Object(host_.storage_id, "/StreamFile/" + name, &bytes);
  }
  // The next store request waits until ReleaseStalls: the first write's
  // task stays busy and later writes stay pending. A test that stalls waits
  // for that write's event before it ends, or the task would still run (and
  // report) as the program exits.
  void StallFirstWrite(VelkStorageStreamFile* file) {
    sandbox::ObjectStoreFailures stall;
    stall.stall = 1;
    rig_.store().SetFailures(stall);
    ASSERT_EQ(file->AsyncWrite("a", 1, VelkString("a")), kSuccess);
    // Waits up to 200 times 5 ms, one second, for the write to reach the store. Without this a
    // Cancel right afterwards could find the first write still pending instead of running. Any
    // recorded request ends the wait, so call this before other traffic.
    for (int i = 0; i < 200 && rig_.store().Requests().empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  std::vector<qos::QosRecord> Qos() {
    std::lock_guard<std::mutex> hold(qos_lock_);
    return qos_;
  }

  testing_store::ObjectStoreRig rig_;
  FakeHost host_;
  StoreEvents events_;
  std::mutex qos_lock_;
  std::vector<qos::QosRecord> qos_;
};

// The second write is queued without waiting for the first, yet must start where that one ends: 10
// bytes at offset 0, then 20 at offset 10, for a size of 30.
TEST_F(StreamFileStoreTest, WritesAppendInOrder) {
  VelkStorageStreamFile* file = OpenFile("w", 1);
  const std::string a(10, 'a'), b(20, 'b');
  ASSERT_EQ(file->AsyncWrite(a.data(), 10, VelkString("1")), kSuccess);
  ASSERT_EQ(file->AsyncWrite(b.data(), 20, VelkString("2")), kSuccess);
  ASSERT_TRUE(events_.WaitFor(2));
  ASSERT_EQ(events_.entries.size(), 2u);
  EXPECT_EQ(events_.entries[0].offset, 0);
  EXPECT_EQ(events_.entries[0].written, 10u);
  EXPECT_EQ(events_.entries[0].user_data, "1");
  EXPECT_EQ(events_.entries[1].offset, 10);
  EXPECT_EQ(events_.entries[1].written, 20u);
  EXPECT_EQ(events_.entries[1].result, kSuccess);
  EXPECT_EQ(file->GetSize(), 30u);
  EXPECT_EQ(Stored("w"), a + b);
  file->Release();
}

// Both cases begin with a stored object of 50 bytes. Open type 1 drops them and writes at 0,
// leaving 3 bytes; type 2 keeps them and writes at 50, leaving 53.
TEST_F(StreamFileStoreTest, OpenTypeDecidesWhereTheFirstWriteGoes) {
  struct Case {
    int32_t open_type;
    int64_t offset;
    size_t kept;
  } const kCases[] = {{1, 0, 0}, {2, 50, 50}};
  for (const Case& c : kCases) {
    const std::string name = "t" + std::to_string(c.open_type);
    rig_.store().PutObject(host_.storage_id, "/StreamFile/" + name,
                           std::string(50, 'o'));
    VelkStorageStreamFile* file = OpenFile(name.c_str(), c.open_type);
    // The event of the previous pass would otherwise satisfy the wait below at once.
    events_.entries.clear();
    ASSERT_EQ(file->AsyncWrite("new", 3, VelkString()), kSuccess);
    ASSERT_TRUE(events_.WaitFor(1));
    EXPECT_EQ(events_.entries[0].offset, c.offset) << c.open_type;
    EXPECT_EQ(Stored(name), std::string(c.kept, 'o') + "new") << c.open_type;
    file->Release();
  }
}

// The first case breaks several rules together and so fixes their order: a read-only file answers
// 1018 before the null buffer or the zero length can give 1012. The size limit is exclusive, as
// exactly 100 MiB (104857600 bytes) is already refused.
TEST_F(StreamFileStoreTest, ParameterErrorsAnswerAtOnce) {
  VelkStorageStreamFile* read_only = OpenFile("p", 0);
  VelkStorageStreamFile* file = OpenFile("p2", 1);
  // One byte is enough although the call claims 100 MiB, because the size must be refused before
  // the buffer is read.
  static char big_buffer[1];
  struct Case {
    const char* what;
    std::function<VelkResult()> call;
    VelkResult answer;
  } const kCases[] = {
      {"read-only before the buffer",
       [&] { return read_only->AsyncWrite(nullptr, 0, VelkString()); },
       static_cast<VelkResult>(1018)},
      {"null buffer",
       [&] { return file->AsyncWrite(nullptr, 4, VelkString()); },
       static_cast<VelkResult>(1012)},
      {"0 bytes", [&] { return file->AsyncWrite("x", 0, VelkString()); },
       static_cast<VelkResult>(1012)},
      {"100 MiB",
       [&] { return file->AsyncWrite(big_buffer, 104857600, VelkString()); },
       static_cast<VelkResult>(1012)},
      {"read 0", [&] { return file->AsyncRead(5, 0, VelkString()); },
       static_cast<VelkResult>(1013)},
      {"offset -1", [&] { return file->AsyncRead(-1, 10, VelkString()); },
       static_cast<VelkResult>(1013)},
      {"read 100 MiB",
       [&] { return file->AsyncRead(0, 104857600, VelkString()); },
       static_cast<VelkResult>(1013)},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.call(), c.answer) << c.what;
  // A refused call reports through its return value alone, so events get time to turn up before
  // the test expects none.
  events_.Settle();
  EXPECT_TRUE(events_.entries.empty());
  // Each refusal leaves one record: kind 2 for writes, 3 for reads.
  auto records = Qos();
  // One record for each of the 7 cases, in call order. Cases 0 to 3 are writes, so index 4 is the
  // first read. The integers are the kind and then the answer, the string is the game and player
  // joined by a semicolon.
  ASSERT_EQ(records.size(), 7u);
  EXPECT_EQ(records[0].qos_id, 20824);
  EXPECT_EQ(records[0].int_values, (std::vector<int32_t>{2, 1018}));
  EXPECT_EQ(records[4].int_values, (std::vector<int32_t>{3, 1013}));
  EXPECT_EQ(
      records[0].str_values,
      (std::vector<std::string>{std::to_string(testing_store::kGame) + ";" +
                                std::to_string(testing_store::kPlayer)}));
  read_only->Release();
  file->Release();
}

// The range runs past the end: 950 + 100 is 1050 but the object has 1000 bytes, so 50 arrive while
// the event's length still gives the 100 asked for. Offset -2 is accepted by the call and fails in
// its event, unlike -1, which is refused at once with 1013.
TEST_F(StreamFileStoreTest, ReadsByRangeIntoTheEvent) {
  std::string content(1000, '\0');
  // Repeating the alphabet makes a read from a slightly wrong offset show up as different bytes.
  for (size_t i = 0; i < content.size(); ++i) content[i] = char('a' + i % 26);
  rig_.store().PutObject(host_.storage_id, "/StreamFile/r", content);
  VelkStorageStreamFile* file = OpenFile("r", 0);
  ASSERT_EQ(file->AsyncRead(950, 100, VelkString("x")), kSuccess);
  ASSERT_EQ(file->AsyncRead(-2, 10, VelkString("neg")), kSuccess);
  ASSERT_TRUE(events_.WaitFor(2));
  const auto& read = events_.entries[0];
  EXPECT_EQ(read.result, kSuccess);
  EXPECT_EQ(read.length, 100u);
  ASSERT_EQ(read.data.size(), 51u);  // the 50 bytes and the NUL
  EXPECT_EQ(read.data.substr(0, 50), content.substr(950));
  EXPECT_EQ(events_.entries[1].result, kFailure);
  file->Release();
}

// A read of an absent object is accepted and reports 1000 in its event. That error must not stick
// to the open file: once the write has created the object, the same file reads it. The waits count
// all events so far, hence 1, 2 and 3.
TEST_F(StreamFileStoreTest, ReadErrorClearsOnceAWriteCreatedTheObject) {
  VelkStorageStreamFile* file = OpenFile("late", 1);
  ASSERT_EQ(file->AsyncRead(0, 4, VelkString("first")), kSuccess);
  ASSERT_TRUE(events_.WaitFor(1));
  EXPECT_EQ(events_.entries[0].result, 1000);
  ASSERT_EQ(file->AsyncWrite("data", 4, VelkString("w")), kSuccess);
  ASSERT_TRUE(events_.WaitFor(2));
  ASSERT_EQ(file->AsyncRead(0, 4, VelkString("again")), kSuccess);
  ASSERT_TRUE(events_.WaitFor(3));
  EXPECT_EQ(events_.entries[2].result, kSuccess);
  EXPECT_EQ(events_.entries[2].data.substr(0, 4), "data");
  file->Release();
}

TEST_F(StreamFileStoreTest, CancelDropsPendingWritesWithoutEvents) {
  VelkStorageStreamFile* file = OpenFile("c", 1);
  StallFirstWrite(file);
  ASSERT_EQ(file->AsyncWrite("b", 1, VelkString("b")), kSuccess);
  ASSERT_EQ(file->AsyncWrite("c", 1, VelkString("c")), kSuccess);
  // Must come before the stall is released, or the first write could finish normally. "a" is
  // already running and still gets its event, as a failure; "b" and "c" are only pending and
  // vanish without one.
  file->Cancel();
  rig_.store().ReleaseStalls();
  ASSERT_TRUE(events_.WaitFor(1));
  events_.Settle();
  ASSERT_EQ(events_.entries.size(), 1u);
  EXPECT_EQ(events_.entries[0].user_data, "a");
  EXPECT_EQ(events_.entries[0].result, kFailure);  // its handle was stopped
  EXPECT_FALSE(Exists("c"));
  file->Release();
}

TEST_F(StreamFileStoreTest, CancelAnswersWhatItStopped) {
  VelkStorageStreamFile* file = OpenFile("c2", 1);
  StallFirstWrite(file);
  ASSERT_EQ(file->AsyncWrite("b", 1, VelkString("b")), kSuccess);
  // Close answers 1014 when it had to stop work, where an idle file answers success.
  EXPECT_EQ(file->Close(), 1014);
  rig_.store().ReleaseStalls();
  // The last reference goes before the event is awaited: the running write must still report after
  // its file has been released.
  file->Release();
  ASSERT_TRUE(events_.WaitFor(1));
  EXPECT_EQ(events_.entries[0].user_data, "a");
}

// The store never answers: the cancel itself must end the running transfer,
// well before libcurl's own low-speed limit would.
TEST_F(StreamFileStoreTest, CancelEndsTheStalledTransferWithoutItsAnswer) {
  VelkStorageStreamFile* file = OpenFile("c3", 1);
  StallFirstWrite(file);
  file->Cancel();
  // The outcome is kept first and the stall released next, so a failing check does not leave the
  // store's request hanging.
  const bool ended = events_.WaitFor(1);
  rig_.store().ReleaseStalls();
  ASSERT_TRUE(ended) << "the write waited for the store's answer";
  ASSERT_TRUE(events_.WaitFor(1));
  EXPECT_EQ(events_.entries[0].user_data, "a");
  EXPECT_EQ(events_.entries[0].result, kFailure);
  bool stopped = false;
  // Searches all records instead of one position, since the test does not depend on what else the
  // cancel reports or in which order.
  for (const qos::QosRecord& record : Qos()) {
    // The write's own record names the stop.
    stopped |= record.int_values == std::vector<int32_t>{2, 19};
  }
  EXPECT_TRUE(stopped);
  file->Release();
}

// With the temporary option, writes go to an object whose name carries a prefix, and Close moves
// it over the old one. The earlier content "old bytes" must be replaced completely by "fresh".
TEST_F(StreamFileStoreTest, CloseMovesTheTemporaryObjectOntoTheName) {
  rig_.store().PutObject(host_.storage_id, "/StreamFile/tmpd", "old bytes");
  VelkStorageStreamFile* file = OpenFile("tmpd", 1, true);
  ASSERT_EQ(file->AsyncWrite("fresh", 5, VelkString()), kSuccess);
  ASSERT_TRUE(events_.WaitFor(1));
  EXPECT_EQ(events_.entries[0].result, kSuccess);
  EXPECT_TRUE(Exists("velk_streamfile_tmp_tmpd"));
  EXPECT_EQ(file->Close(), kSuccess);
  // The move's record comes last, after the temporary object went.
  for (int i = 0; i < 400 && Qos().empty(); ++i) {
    // The move may still be running when Close answers, so the test polls for up to 2 seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(Exists("velk_streamfile_tmp_tmpd"));
  EXPECT_EQ(Stored("tmpd"), "fresh");
  auto records = Qos();
  ASSERT_FALSE(records.empty());
  // Kind 6 is the move, and 0 its result.
  EXPECT_EQ(records.back().int_values, (std::vector<int32_t>{6, 0}));
  file->Release();
}

// Neither file has read or written yet, so GetSize asks the host: 77 for the described name, and 0
// when the host has no entry.
TEST_F(StreamFileStoreTest, SizeBeforeTheFirstAccessComesFromTheDescriptions) {
  host_.described["known"] = 77;
  VelkStorageStreamFile* known = OpenFile("known", 0);
  VelkStorageStreamFile* unknown = OpenFile("unknown", 0);
  EXPECT_EQ(known->GetSize(), 77u);
  EXPECT_EQ(unknown->GetSize(), 0u);
  known->Release();
  unknown->Release();
}

}  // namespace
}  // namespace velk
