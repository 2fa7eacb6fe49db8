/*
 * Checks the way from an open handle, through binding a URI and a size, to finding or creating the
 * object's row, and from there to attaching and detaching the user area. Most tests go through the
 * fixture's Bound, which runs the three calls in the order they depend on, and then ask for the
 * row with or without the create and exclusive flags. The index is shared between handles and
 * processes, so rows are compared by offset, and the later tests run a child process against the
 * same objects. Counts of attaches and of used rows are read straight from shared memory to show
 * that nothing is lost or taken twice.
 */
#include "framework/lib_src/hoardr/pocket_handle.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "framework/lib_src/hoardr/pocket_index.h"
#include "framework/lib_src/hoardr/pocket_object.h"
#include "framework/lib_src/hoardr/pocket_offset.h"
#include "framework/lib_src/hoardr/pocket_test_folder.h"
#include "platform/child_test_support.h"

namespace {

constexpr char kRingUri[] = "pocket-data://1/log:main/ring/0";
// With both flags a row comes back only to the call that created it; an object that is already
// there answers null.
constexpr int kBoth = POCKET_O_CREAT | POCKET_O_EXCL;

class PocketHandleTest : public PocketFolderTest {
 protected:
  void TearDown() override {
    // The handle goes first, while what the base fixture set up still stands. This also covers
    // tests that stopped at a failed assertion.
    if (handle_ != nullptr) pocket_qform_close_i(&handle_);
    PocketFolderTest::TearDown();
  }

  // An open handle bound to `uri` and `size`.
  PocketHandle* Bound(const char* uri, int32_t size) {
    // An already open handle_ answers 0 here and is used again. The data URI must be bound before
    // the size, which is otherwise refused with -4. When a later step fails, handle_ stays set and
    // TearDown closes it.
    if (pocket_qform_open_i(&handle_) != 0) return nullptr;
    if (pocket_qform_bind_data(handle_, uri) != 0) return nullptr;
    if (pocket_qform_bind_size_i(handle_, size) != 0) return nullptr;
    return handle_;
  }

  // Rows are never given back, so this count also shows a row that was taken for a request which
  // then failed.
  int UsedDataRows() {
    return pocket_get32(handle_->index,
                        kPocketIndexDataTable + kPocketArrayUsed);
  }

  // The distance from the start of the index names a row in the same way for every mapping, where
  // the bare pointers of two handles may differ.
  static ptrdiff_t RowOffset(const PocketHandle* handle, const void* row) {
    return static_cast<const char*>(row) -
           static_cast<const char*>(handle->index);
  }

  PocketHandle* handle_ = nullptr;
};

TEST_F(PocketHandleTest, CreateExclusiveThenExisting) {
  PocketHandle* handle = Bound(kRingUri, 10000);
  ASSERT_NE(handle, nullptr);
  // Without the create flag an absent object answers the address -1, which callers can tell from
  // the null of a failure.
  EXPECT_EQ(pocket_qform_ptr(handle, 0), pocket_bad_address());
  void* row = pocket_qform_ptr(handle, kBoth);
  ASSERT_NE(row, nullptr);
  ASSERT_NE(row, pocket_bad_address());
  EXPECT_EQ(pocket_get32(row, kPocketRowUserSize), 10000);
  EXPECT_EQ(pocket_get32(row, kPocketRowHeadSize), 972);
  // The bind came before the creation and found no row, so bound_row is still null and these three
  // calls each look the object up under the lock. The exclusive one is refused although the size
  // matches.
  EXPECT_EQ(pocket_qform_ptr(handle, kBoth), nullptr);
  EXPECT_EQ(pocket_qform_ptr(handle, 0), row);
  EXPECT_EQ(pocket_qform_ptr(handle, POCKET_O_CREAT), row);
  EXPECT_EQ(UsedDataRows(), 1);

  char* user = static_cast<char*>(pocket_head_at(row));
  ASSERT_NE(user, nullptr);
  // The object's head lies directly in front of the user area, so stepping back by its size
  // reaches it.
  const char* head = user - kPocketObjectHeadSize;
  EXPECT_EQ(pocket_get32(head, kPocketHeadMagic), kPocketMagic);
  EXPECT_EQ(pocket_get32(head, kPocketHeadType), kPocketUriData);
  // Creating the object leaves no attach behind: the count is 1 only through the pocket_head_at
  // above, and the row carries the same number.
  EXPECT_EQ(pocket_get32(head, kPocketRowCount), 1);
  EXPECT_EQ(pocket_get32(row, kPocketRowCount), 1);
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(user[i], 0) << i;
  EXPECT_EQ(pocket_head_dt(user), 0);
  EXPECT_EQ(pocket_head_dt(nullptr), -1);
  EXPECT_EQ(pocket_head_dt(pocket_bad_address()), -2);
}

TEST_F(PocketHandleTest, BindSizeResults) {
  // Built directly, its state is 0 and it holds no index, so it counts as closed and a plain
  // delete is enough at the end.
  PocketHandle* closed = new PocketHandle;
  struct Case {
    PocketHandle* handle;
    int32_t size;
    int rc;
  };
  ASSERT_EQ(pocket_qform_open_i(&handle_), 0);
  // No data URI is bound yet, so even the open handle refuses a good size with -4.
  Case before_data[] = {{nullptr, 5, -1}, {closed, 5, -2}, {handle_, 5, -4}};
  for (const Case& c : before_data) {
    EXPECT_EQ(pocket_qform_bind_size_i(c.handle, c.size), c.rc);
  }
  ASSERT_EQ(pocket_qform_bind_data(handle_, kRingUri), 0);
  // The cases build on each other: 0 is refused and changes nothing, 64 is stored, 64 again agrees
  // with it, and 65 then conflicts.
  Case after_data[] = {
      {handle_, 0, -3}, {handle_, 64, 0}, {handle_, 64, 0}, {handle_, 65, -6}};
  for (const Case& c : after_data) {
    EXPECT_EQ(pocket_qform_bind_size_i(c.handle, c.size), c.rc) << c.size;
  }
  EXPECT_EQ(pocket_qform_bind_data(nullptr, kRingUri), -1);
  EXPECT_EQ(pocket_qform_bind_data(closed, kRingUri), -2);
  // The first text does not parse at all, giving -3; the second parses but as a meta URI, giving
  // -4 before any lookup.
  EXPECT_EQ(pocket_qform_bind_data(handle_, "pocket-data://1/a:b:c/d/e"), -3);
  EXPECT_EQ(pocket_qform_bind_data(handle_, "pocket-meta://1/lib/t"), -4);
  delete closed;
}

TEST_F(PocketHandleTest, OpenAndCloseResults) {
  EXPECT_EQ(pocket_qform_open_i(nullptr), -1);
  ASSERT_EQ(pocket_qform_open_i(&handle_), 0);
  // Opening again neither mounts the index a second time nor replaces the handle.
  EXPECT_EQ(pocket_qform_open_i(&handle_), 0);
  PocketHandle* closed = new PocketHandle;
  // A closed handle is reported and left as it is. Closing it still answers 0, since it has no
  // areas to detach and no index to unmount, and then frees it and clears the pointer.
  EXPECT_EQ(pocket_qform_open_i(&closed), 1);
  EXPECT_EQ(pocket_qform_close_i(&closed), 0);
  EXPECT_EQ(closed, nullptr);
  EXPECT_EQ(pocket_qform_close_i(&closed), -2);
  EXPECT_EQ(pocket_qform_close_i(nullptr), -1);
  EXPECT_EQ(pocket_qform_lock(handle_, 0), 0);
  EXPECT_EQ(pocket_qform_lock(nullptr, 0), -1);
}

TEST_F(PocketHandleTest, QueryBindsButCreatesNothingAndTakesNoRow) {
  PocketHandle* handle = Bound("pocket-data://*/log:main/ring/0", 64);
  ASSERT_NE(handle, nullptr);
  // Had the query been refused only at registration, each of the three rounds would have used up a
  // row and the count would be 3 instead of 0.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(pocket_qform_ptr(handle, kBoth), nullptr);
  }
  EXPECT_EQ(UsedDataRows(), 0);
  PocketUri query;
  ASSERT_EQ(pocket_uri_set(&query, "pocket-data://*/log:main/ring/0"), 0);
  // Registration itself refuses a query too, for callers that come to it without a handle. The
  // last call has no data record either, yet the data URI in the meta place decides the answer.
  EXPECT_EQ(pocket_hash_set(handle->index, &query, nullptr, 0), -5);
  EXPECT_EQ(pocket_hash_set(handle->index, nullptr, nullptr, 0), -2);
  EXPECT_EQ(pocket_hash_set(handle->index, &query, nullptr, -1), -3);
  EXPECT_EQ(pocket_hash_set(handle->index, nullptr, &query, 0), -4);
}

TEST_F(PocketHandleTest, BindingAFoundObjectTakesItsStoredSize) {
  ASSERT_NE(Bound(kRingUri, 400), nullptr);
  ASSERT_NE(pocket_qform_ptr(handle_, kBoth), nullptr);
  PocketHandle* second = nullptr;
  ASSERT_EQ(pocket_qform_open_i(&second), 0);
  ASSERT_EQ(pocket_qform_bind_data(second, kRingUri), 0);
  // No size was bound on this handle: 400 came with the blocks of the found row, and from then on
  // only 400 is accepted.
  EXPECT_EQ(second->data.data.size, 400);
  EXPECT_EQ(pocket_qform_bind_size_i(second, 401), -6);
  EXPECT_EQ(pocket_qform_bind_size_i(second, 400), 0);
  // Each handle maps the index at its own address; the row is the same.
  EXPECT_EQ(RowOffset(second, pocket_qform_ptr(second, 0)),
            RowOffset(handle_, pocket_qform_ptr(handle_, 0)));
  EXPECT_EQ(pocket_qform_close_i(&second), 0);
}

// A bind builds the handle's records from the row as the row is at the time:
// blocks that changed since an earlier bind of the same text are taken anew,
// and another text is parsed anew.
TEST_F(PocketHandleTest, EveryBindTakesTheRowAsItIsThen) {
  ASSERT_NE(Bound(kRingUri, 400), nullptr);
  void* row = pocket_qform_ptr(handle_, kBoth);
  ASSERT_NE(row, nullptr);
  // The value -100 keeps a failed open apart from the codes of the bind.
  auto bind = [](const char* uri, PocketHandle** out) {
    if (pocket_qform_open_i(out) != 0) return -100;
    return pocket_qform_bind_data(*out, uri);
  };
  PocketHandle* first = nullptr;
  ASSERT_EQ(bind(kRingUri, &first), 0);
  EXPECT_EQ(first->data.data.size, 400);
  EXPECT_EQ(first->meta.meta.bid, 0);
  // Rows are shared: another process may write its blocks.
  auto* bytes = static_cast<char*>(row);
  PocketMetaBlock meta{};
  meta.bid = 7;
  std::strcpy(meta.lib_name, "lib");
  std::memcpy(bytes + kPocketRowMeta, &meta, sizeof(meta));
  // Only the size in the data block changes; the row's own user size stays 400. pocket_qform_ptr
  // would refuse such a row, so from here on the test only binds.
  int32_t size = 500;
  std::memcpy(bytes + kPocketRowData + offsetof(PocketDataBlock, size), &size,
              sizeof(size));
  PocketHandle* second = nullptr;
  ASSERT_EQ(bind(kRingUri, &second), 0);
  // The text is the one parsed before, but the row's bytes no longer equal the remembered blocks,
  // so both records are built again.
  EXPECT_EQ(second->data.data.size, 500);
  EXPECT_EQ(second->meta.meta.bid, 7);
  EXPECT_STREQ(second->meta.meta.lib_name, "lib");
  EXPECT_STREQ(pocket_uri_text(&second->meta), "pocket-meta://7/lib:0:0/:0/");
  // The size is not part of the text, which stays the same while 400 becomes 500.
  EXPECT_STREQ(second->data.text, kRingUri);
  PocketHandle* other = nullptr;
  ASSERT_EQ(bind("pocket-data://1/log:main/ring/1", &other), 0);
  EXPECT_STREQ(other->data.text, "pocket-data://1/log:main/ring/1");
  // No such object exists, so the handle keeps the parsed record and no row.
  EXPECT_EQ(other->bound_row, nullptr);
  PocketHandle* bad = nullptr;
  EXPECT_EQ(bind("pocket-data://1/a:b:c/d/e", &bad), -3);
  EXPECT_EQ(pocket_qform_bind_data(bad, nullptr), -3);
  // A refused bind leaves its handle open, so bad is closed like the others.
  for (PocketHandle** h : {&first, &second, &other, &bad}) {
    EXPECT_EQ(pocket_qform_close_i(h), 0);
  }
}

TEST_F(PocketHandleTest, ObjectsAreFoundAmongOthersAndByTheirOwnText) {
  // Each of the later texts differs from the first in a single part, so a lookup that ignored that
  // part would find the wrong row. The sizes 100 to 103 mark which row belongs to which text.
  const char* kUris[] = {
      "pocket-data://1/log:main/ring/0", "pocket-data://1/log:main/ring/1",
      "pocket-data://2/log:main/ring/0", "pocket-data://1/log:/ring/0"};
  ptrdiff_t rows[4] = {};
  for (int i = 0; i < 4; ++i) {
    PocketHandle* handle = nullptr;
    ASSERT_EQ(pocket_qform_open_i(&handle), 0);
    ASSERT_EQ(pocket_qform_bind_data(handle, kUris[i]), 0);
    ASSERT_EQ(pocket_qform_bind_size_i(handle, 100 + i), 0);
    void* row = pocket_qform_ptr(handle, kBoth);
    ASSERT_NE(row, nullptr) << kUris[i];
    rows[i] = RowOffset(handle, row);
    pocket_qform_close_i(&handle);
  }
  for (int i = 0; i < 4; ++i) {
    PocketUri uri;
    ASSERT_EQ(pocket_uri_set(&uri, kUris[i]), 0);
    void* row = nullptr;
    ASSERT_EQ(pocket_qform_open_i(&handle_), 0);
    // The creating handles are closed by now, so this lookup has only the index to go by.
    ASSERT_EQ(pocket_hash_find(handle_->index, &uri, &row), 0);
    ASSERT_NE(row, nullptr) << kUris[i];
    EXPECT_EQ(RowOffset(handle_, row), rows[i]) << kUris[i];
    EXPECT_EQ(pocket_get32(row, kPocketRowUserSize), 100 + i);
  }
}

TEST_F(PocketHandleTest, RowThatDisagreesWithItsHeadIsNotAttached) {
  ASSERT_NE(Bound(kRingUri, 64), nullptr);
  void* row = pocket_qform_ptr(handle_, kBoth);
  ASSERT_NE(row, nullptr);
  struct Case {
    uint32_t word;
    int32_t value;
  } kCases[] = {
      {kPocketRowUserSize, 1 << 20}, {kPocketRowUserSize, 0},
      {kPocketRowHeadSize, 900},     {kPocketRowKey, 12345},
      {kPocketRowSegment, 77},
  };
  for (const Case& c : kCases) {
    // One word is changed at a time and put back, so each null answer is due to that word alone.
    int32_t saved = pocket_get32(row, c.word);
    pocket_put32(row, c.word, c.value);
    EXPECT_EQ(pocket_head_at(row), nullptr) << c.word;
    pocket_put32(row, c.word, saved);
  }
  // The restored row attaches again, so the refused attempts did it no harm.
  void* user = pocket_head_at(row);
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(pocket_head_dt(user), 0);
}

TEST_F(PocketHandleTest, SecondProcessFindsTheObject) {
  ASSERT_NE(Bound(kRingUri, 256), nullptr);
  void* row = pocket_qform_ptr(handle_, kBoth);
  ASSERT_NE(row, nullptr);
  char* user = static_cast<char*>(pocket_head_at(row));
  ASSERT_NE(user, nullptr);
  std::strcpy(user, "written by the creator");
  // Each step in the child has its own exit code from 1 to 9, so a failure names the step.
  int rc = velk::platform::RunInChild([] {
    pocket_base_defaults(pocket_base_get());
    PocketHandle* handle = nullptr;
    if (pocket_qform_open_i(&handle) != 0) return 1;
    if (pocket_qform_bind_data(handle, kRingUri) != 0) return 2;
    if (pocket_qform_bind_size_i(handle, 256) != 0) return 3;
    // The object exists, so the exclusive request must fail, while the create flag alone simply
    // finds it.
    if (pocket_qform_ptr(handle, kBoth) != nullptr) return 4;
    void* found = pocket_qform_ptr(handle, POCKET_O_CREAT);
    if (found == nullptr || found == pocket_bad_address()) return 5;
    char* area = static_cast<char*>(pocket_head_at(found));
    if (area == nullptr) return 6;
    if (std::strcmp(area, "written by the creator") != 0) return 7;
    std::strcpy(area, "answered");
    if (pocket_head_dt(area) != 0) return 8;
    return pocket_qform_close_i(&handle) == 0 ? 0 : 9;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_STREQ(user, "answered");
  // The child's detach took its own attach back, leaving the creator's.
  EXPECT_EQ(pocket_get32(user - kPocketObjectHeadSize, kPocketRowCount), 1);
  EXPECT_EQ(pocket_head_dt(user), 0);
}

// Two processes that each open, attach, detach and close the same object
// over and over, as readers do, lose no change of any count: the object's
// head, its segment and the index end where they began. Once while the
// writer keeps its attach (the readers share its view), once while nothing
// else holds the object (every attach maps it and every detach unmaps it).
TEST_F(PocketHandleTest, ReadersOfTwoProcessesKeepEveryCount) {
  ASSERT_NE(Bound(kRingUri, 1000), nullptr);
  void* row = pocket_qform_ptr(handle_, kBoth);
  ASSERT_NE(row, nullptr);
  auto read_often = [] {
    for (int i = 0; i < 1000; ++i) {
      PocketHandle* handle = nullptr;
      if (pocket_qform_open_i(&handle) != 0) return 1;
      if (pocket_qform_bind_data(handle, kRingUri) != 0) return 2;
      // No size needs binding, because the bind took the stored one from the row.
      void* found = pocket_qform_ptr(handle, 0);
      if (found == nullptr || found == pocket_bad_address()) return 3;
      void* user = pocket_head_at(found);
      if (user == nullptr || pocket_head_dt(user) != 0) return 4;
      if (pocket_qform_close_i(&handle) != 0) return 5;
    }
    return 0;
  };
  // The counts while the object is attached once more, by this test. (The
  // row's count is the head's as of the latest attach; detaches leave it.)
  auto counts = [&](const char* user) {
    // Both the object's head and the index start right behind their segment's header, so stepping
    // back by the header size reaches each segment's own count.
    const char* head = user - kPocketObjectHeadSize;
    const char* index =
        static_cast<const char*>(handle_->index) - kPocketSegmentHeaderSize;
    return std::vector<int32_t>{
        pocket_get32(head, kPocketRowCount),
        pocket_get32(head - kPocketSegmentHeaderSize, kPocketSegmentCountWord),
        pocket_get32(index, kPocketSegmentCountWord)};
  };
  for (bool writer_stays : {true, false}) {
    char* kept = static_cast<char*>(pocket_head_at(row));
    ASSERT_NE(kept, nullptr);
    std::vector<int32_t> before = counts(kept);
    // The counts were read under one attach; letting it go now means the two readers alone map and
    // unmap the object.
    if (!writer_stays) {
      ASSERT_EQ(pocket_head_dt(kept), 0);
    }
    pid_t child = fork();
    // _exit ends the child at once, so it never runs the fixture's TearDown or the rest of the
    // tests.
    if (child == 0) _exit(read_often());
    EXPECT_EQ(read_often(), 0) << writer_stays;
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << writer_stays;
    // Attaching again restores the condition under which the first counts were taken, so the two
    // lists can be compared.
    if (!writer_stays) kept = static_cast<char*>(pocket_head_at(row));
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(counts(kept), before) << writer_stays;
    EXPECT_EQ(pocket_head_dt(kept), 0);
  }
}

TEST_F(PocketHandleTest, RacingCreatorsMakeEachObjectOnce) {
  constexpr int kObjects = 40;
  auto create_all = [] {
    int made = 0;
    for (int i = 0; i < kObjects; ++i) {
      std::string uri = "pocket-data://1/race:" + std::to_string(i) + "/x/0";
      PocketHandle* handle = nullptr;
      if (pocket_qform_open_i(&handle) != 0) return -1;
      if (pocket_qform_bind_data(handle, uri.c_str()) == 0 &&
          pocket_qform_bind_size_i(handle, 32) == 0) {
        void* row = pocket_qform_ptr(handle, kBoth);
        // When the other process was first, the exclusive flag answers null, whether the bind or
        // the lookup under the lock found the row.
        if (row != nullptr && row != pocket_bad_address()) ++made;
      }
      pocket_qform_close_i(&handle);
    }
    return made;
  };
  // The index exists before the race, as it would in a running system.
  ASSERT_EQ(pocket_qform_open_i(&handle_), 0);
  pid_t child = fork();
  if (child == 0) _exit(create_all());
  int mine = create_all();
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  // The child reports its number as its exit status, which has room for 40. If one process makes
  // 25 objects the other must make 15; a double creation would push the sum above 40.
  EXPECT_EQ(mine + WEXITSTATUS(status), kObjects);
  EXPECT_EQ(UsedDataRows(), kObjects);
}

}  // namespace
