#include "sdk/modules/velk_sdk/storage/velk_storage_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/child_test_support.h"
#include "sdk/common/async_task_mgr.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/modules/velk_sdk/storage/storage_test_support.h"

namespace velk {
namespace {

using testing_storage::EventLog;
using testing_storage::ReadAll;
using testing_storage::StorageTest;
namespace fs = std::filesystem;

class StorageFileTest : public StorageTest {
 protected:
  IVelkFile* OpenSaved(const char* name, const std::string& bytes) {
    Save(name, bytes);
    return helper_->OpenFile(name);
  }
};

TEST_F(StorageFileTest, AsyncReadsDeliverFromWhereTheLastOneEnded) {
  IVelkFile* file = OpenSaved("ten.sav", "0123456789");
  ASSERT_NE(file, nullptr);
  EventLog events;
  EXPECT_EQ(file->AsyncRead(4, "first"), kSuccess);
  EXPECT_EQ(file->AsyncRead(100, "second"), kSuccess);
  EXPECT_EQ(file->AsyncRead(1, "third"), kSuccess);
  ASSERT_TRUE(events.WaitFor(3));
  struct Case {
    const char* user_data;
    uint32_t offset;
    uint32_t requested;
    const char* data;
  } kCases[] = {{"first", 0, 4, "0123"},
                {"second", 4, 100, "456789"},
                {"third", 10, 1, ""}};
  for (size_t i = 0; i < 3; ++i) {
    const EventLog::Entry& e = events.entries[i];
    EXPECT_EQ(e.id, kVelkEventStorageAsyncReadFileResult);
    EXPECT_EQ(e.result, kSuccess);
    EXPECT_EQ(e.user_data, kCases[i].user_data);
    EXPECT_EQ(e.offset, kCases[i].offset) << kCases[i].user_data;
    EXPECT_EQ(e.length, kCases[i].requested);
    EXPECT_EQ(e.data, kCases[i].data);
  }
  file->Release();
}

TEST_F(StorageFileTest, AsyncWritesArriveInOrderAndFollowEachOther) {
  IVelkFile* file = OpenSaved("w.sav", "");
  ASSERT_NE(file, nullptr);
  EventLog events;
  EXPECT_EQ(file->AsyncWrite("hello ", 6, "one"), kSuccess);
  EXPECT_EQ(file->AsyncWrite("world", 5, "two"), kSuccess);
  ASSERT_TRUE(events.WaitFor(2));
  EXPECT_EQ(events.entries[0].user_data, "one");
  EXPECT_EQ(events.entries[0].offset, 0u);
  EXPECT_EQ(events.entries[0].written, 6u);
  EXPECT_EQ(events.entries[1].user_data, "two");
  EXPECT_EQ(events.entries[1].offset, events.entries[0].written);
  EXPECT_EQ(events.entries[1].length, 5u);
  EXPECT_EQ(events.entries[1].written, 5u);
  EXPECT_EQ(events.entries[1].result, kSuccess);
  file->Close();
  file->Release();
  EXPECT_EQ(ReadAll(Files() / "w.sav"), "hello world");
  EXPECT_FALSE(helper_->IsFileSyncedToCloud("w.sav"));
}

TEST_F(StorageFileTest, TransferLengthsOutsideTheLimitsAreRefused) {
  IVelkFile* file = OpenSaved("l.sav", "abc");
  ASSERT_NE(file, nullptr);
  EventLog events;
  std::vector<char> byte(1, 'x');
  struct Case {
    uint32_t length;
    VelkResult read;
    VelkResult write;
  } kCases[] = {
      {0, kFailure, kFailure},
      {kMaxAsyncFileTransfer + 1, kFailure, kFailure},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(file->AsyncRead(c.length, "x"), c.read) << c.length;
    EXPECT_EQ(file->AsyncWrite(byte.data(), c.length, "x"), c.write)
        << c.length;
  }
  EXPECT_EQ(file->AsyncWrite(nullptr, 1, "x"), kFailure);
  events.Settle();
  EXPECT_TRUE(events.entries.empty());
  // The largest request is taken.
  EXPECT_EQ(file->AsyncRead(kMaxAsyncFileTransfer, "max"), kSuccess);
  ASSERT_TRUE(events.WaitFor(1));
  EXPECT_EQ(events.entries[0].data, "abc");
  file->Release();
}

TEST_F(StorageFileTest, ClosedFileReadsNothing) {
  IVelkFile* file = OpenSaved("c.sav", "abc");
  ASSERT_NE(file, nullptr);
  file->Close();
  EXPECT_EQ(file->GetSize(), 0u);
  char buffer[4];
  VelkResult result = kSuccess;
  EXPECT_EQ(file->Read(buffer, 4, &result), 0u);
  EXPECT_EQ(result, kErrorReadFailed);
  EXPECT_EQ(file->Write(buffer, 4, &result), 0u);
  EXPECT_EQ(result, kErrorWriteFailed);
  EXPECT_STREQ(file->GetFilename().c_str(), "c.sav");
  EventLog events;
  EXPECT_EQ(file->AsyncRead(2, "r"), kSuccess);
  EXPECT_EQ(file->AsyncWrite("zz", 2, "w"), kSuccess);
  ASSERT_TRUE(events.WaitFor(2));
  for (const EventLog::Entry& e : events.entries) {
    if (e.id == kVelkEventStorageAsyncReadFileResult) {
      EXPECT_EQ(e.result, kSuccess);
      EXPECT_EQ(e.data, "");
    } else {
      EXPECT_EQ(e.result, kErrorWriteFailed);
      EXPECT_EQ(e.written, 0u);
    }
  }
  file->Release();
  EXPECT_EQ(ReadAll(Files() / "c.sav"), "abc");
}

TEST_F(StorageFileTest, SyncAndAsyncTransfersNeverMixInsideOneCall) {
  // The writer's blocks and the game's own writes each land whole: every
  // block of the file is one writer's.
  IVelkFile* file = OpenSaved("mix.sav", "");
  ASSERT_NE(file, nullptr);
  EventLog events;
  const std::string a(4096, 'a');
  const std::string b(4096, 'b');
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(file->AsyncWrite(a.data(), static_cast<uint32_t>(a.size()), "a"),
              kSuccess);
    EXPECT_EQ(file->Write(b.data(), static_cast<uint32_t>(b.size())), b.size());
  }
  ASSERT_TRUE(events.WaitFor(20));
  for (const EventLog::Entry& e : events.entries) {
    EXPECT_EQ(e.offset % 4096, 0u);
    EXPECT_EQ(e.written, 4096u);
  }
  file->Close();
  file->Release();
  std::string content = ReadAll(Files() / "mix.sav");
  ASSERT_EQ(content.size() % 4096, 0u);
  for (size_t at = 0; at < content.size(); at += 4096) {
    EXPECT_EQ(content.substr(at, 4096), std::string(4096, content[at])) << at;
  }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST_F(StorageFileTest, WriteCopyWithoutMemoryIsRefusedNotThrown) {
  IVelkFile* file = OpenSaved("big.sav", "");
  ASSERT_NE(file, nullptr);
  std::vector<char> block(kMaxAsyncFileTransfer, 'm');
  // In a child whose address space cannot take another 100 MiB.
  int code = platform::RunInChild([&] {
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    statm >> pages;
    limit.rlim_cur = pages * static_cast<size_t>(getpagesize()) + (32u << 20);
    if (setrlimit(RLIMIT_AS, &limit) != 0) return 3;
    return file->AsyncWrite(block.data(), kMaxAsyncFileTransfer, "big") ==
                   kFailure
               ? 0
               : 1;
  });
  EXPECT_EQ(code, 0);
  file->Release();
}
#endif

TEST_F(StorageFileTest, ReleaseWithQueuedTransfersJoinsBothThreads) {
  IVelkFile* file = OpenSaved("q.sav", "0123456789");
  ASSERT_NE(file, nullptr);
  std::string block(64 * 1024, 'q');
  for (int i = 0; i < 50; ++i) {
    file->AsyncWrite(block.data(), static_cast<uint32_t>(block.size()), "w");
    file->AsyncRead(1024, "r");
  }
  file->Release();
  // What ran before the stop is on disk and described; nothing runs after.
  std::string after = ReadAll(Files() / "q.sav");
  EventLog events;
  events.Settle();
  EXPECT_EQ(ReadAll(Files() / "q.sav"), after);
}

// A Release that finds transfers still queued answers each of them, as on
// a closed file: every call that answered 0 has its one event, and the save
// holds exactly the writes answered as written.
TEST_F(StorageFileTest, ReleaseAnswersEveryQueuedTransfer) {
  IVelkFile* file = OpenSaved("r.sav", "");
  ASSERT_NE(file, nullptr);
  EventLog events;
  const std::string block(1024 * 1024, 'r');
  constexpr size_t kEach = 50;
  for (size_t i = 0; i < kEach; ++i) {
    ASSERT_EQ(file->AsyncWrite(block.data(),
                               static_cast<uint32_t>(block.size()), "w"),
              kSuccess);
    ASSERT_EQ(file->AsyncRead(1024, "r"), kSuccess);
  }
  file->Release();
  ASSERT_TRUE(events.WaitFor(2 * kEach)) << events.entries.size();
  events.Settle();
  EXPECT_EQ(events.entries.size(), 2 * kEach);
  size_t writes = 0;
  size_t written = 0;
  for (const EventLog::Entry& e : events.entries) {
    if (e.id != kVelkEventStorageAsyncWriteFileResult) continue;
    ++writes;
    if (e.result == kSuccess) {
      EXPECT_EQ(e.written, block.size());
      written += e.written;
    } else {
      EXPECT_EQ(e.result, kErrorWriteFailed);
      EXPECT_EQ(e.written, 0u);
    }
  }
  EXPECT_EQ(writes, kEach);
  EXPECT_EQ(ReadAll(Files() / "r.sav"), std::string(written, 'r'));
}

// A handler may release the file whose write it is told of while the
// file's later writes still run: the release waits for none of them (the
// event queue is busy handing out the very event), and every write is
// answered. A child that hangs is killed and fails the test.
TEST_F(StorageFileTest, ReleaseFromAHandlerWhileWritesRunDoesNotHang) {
  Save("h.sav", "");
  int code = platform::RunInChild([&] {
    struct Releaser : public IVelkEvent {
      void OnVelkEvent(int32_t, EventBase* event) override {
        if (event->result == kSuccess) {
          written += static_cast<velk_event::AsyncWriteFileResult*>(event)
                         ->written_length;
        }
        ++answered;
        if (file != nullptr) {
          file->Release();
          file = nullptr;
        }
      }
      IVelkFile* file = nullptr;
      size_t answered = 0;
      size_t written = 0;
    } releaser;
    CallbackMgr::Instance().AddCallback(kVelkEventStorageAsyncWriteFileResult,
                                        &releaser);
    releaser.file = helper_->OpenFile("h.sav");
    if (releaser.file == nullptr) return 1;
    const std::string block(1024 * 1024, 'h');
    constexpr size_t kWrites = 20;
    for (size_t i = 0; i < kWrites; ++i) {
      if (releaser.file->AsyncWrite(block.data(),
                                    static_cast<uint32_t>(block.size()),
                                    "w") != kSuccess) {
        return 2;
      }
    }
    // The frame's two steps as the game's VelkFireEvents takes them, with no
    // pause, so the first answer is handed out while the writes go on.
    while (releaser.answered < kWrites) {
      Async_task_mgr::Instance().RunMainThreadCallbacks();
      CallbackMgr::Instance().PeekEvents();
    }
    Async_task_mgr::Instance().RunMainThreadCallbacks();
    CallbackMgr::Instance().RemoveCallback(
        kVelkEventStorageAsyncWriteFileResult, &releaser);
    return ReadAll(Files() / "h.sav") == std::string(releaser.written, 'h') ? 0
                                                                            : 3;
  });
  EXPECT_EQ(code, 0);
}

// A game killed while it rewrites a save: the file reads as the old save,
// whole; a new file that was never closed is not there, and the next start
// lists it no more, whatever the description document written meanwhile
// (by another file's close) said; after a close the new save stands.
TEST_F(StorageFileTest, KillDuringASaveLeavesTheOldSaveWhole) {
  const std::string old_save(50000, 'o');
  Save("kept.sav", old_save);
  Save("other.sav", "x");
  struct Case {
    const char* name;
    bool create;         // else opened and rewritten from its start
    const char* before;  // null: no such file yet
  } kCases[] = {
      {"kept.sav", true, "old"},
      {"kept.sav", false, "old"},
      {"fresh.sav", true, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + (c.create ? " created" : " opened"));
    int code = platform::RunInChild([&] {
      VelkResult result = kFailure;
      IVelkFile* file = c.create ? helper_->CreateFile(c.name, &result)
                                 : helper_->OpenFile(c.name, &result);
      if (file == nullptr || result != kSuccess) return 1;
      std::string half(20000, 'n');
      if (file->Write(half.data(), static_cast<uint32_t>(half.size())) !=
          half.size()) {
        return 2;
      }
      helper_->SaveLocalDescriptionJsonFile();
      raise(SIGKILL);
      return 3;
    });
    EXPECT_EQ(code, 128 + SIGKILL);
    if (c.before != nullptr) {
      EXPECT_EQ(ReadAll(Files() / c.name), old_save);
    } else {
      EXPECT_FALSE(fs::exists(Files() / c.name));
      StorageXkqHelper restarted;
      restarted.InitStoragePath();
      StorageFileDescription record;
      EXPECT_FALSE(restarted.GetFileDescription(&record, u"fresh.sav"));
    }
  }

  IVelkFile* file = helper_->CreateFile("kept.sav");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ReadAll(Files() / "kept.sav"), old_save) << "until it is closed";
  EXPECT_EQ(file->Write("new", 3), 3u);
  file->Close();
  file->Release();
  EXPECT_EQ(ReadAll(Files() / "kept.sav"), "new");
  EXPECT_FALSE(helper_->IsFileSyncedToCloud("kept.sav"));
}

// A link put in place of a save is not followed: the file it points at is
// neither read nor written.
TEST_F(StorageFileTest, LinkInPlaceOfASaveIsRefused) {
  Save("link.sav", "mine");
  fs::path outside = udp_ / "outside.txt";
  std::ofstream(outside) << "not a save";
  fs::remove(Files() / "link.sav");
  fs::create_symlink(outside, Files() / "link.sav");
  VelkResult result = kSuccess;
  IVelkFile* opened = helper_->OpenFile("link.sav", &result);
  EXPECT_EQ(opened, nullptr);
  EXPECT_NE(result, kSuccess);
  IVelkFile* created = helper_->CreateFile("link.sav", &result);
  if (created != nullptr) {
    created->Write("evil", 4);
    created->Close();
    created->Release();
  }
  EXPECT_EQ(ReadAll(outside), "not a save");
}

}  // namespace
}  // namespace velk
