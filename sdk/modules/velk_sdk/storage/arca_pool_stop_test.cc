// Object-store transfers running on the process-wide task pool end once the
// pool's Finalize starts, so the pool joins its workers instead of detaching
// one that is still inside libcurl and reports into objects the exit frees.
//
// Each case finalizes the process-wide pool and needs a process of its own;
// one that finds the pool already stopped is skipped.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync_event.h"
#include "sdk/common/async_task_mgr.h"
#include "sdk/common/pool_stop_test_support.h"
#include "sdk/modules/velk_sdk/storage/arca_upload_test_support.h"
#include "sdk/modules/velk_sdk/storage/object_store_test_support.h"
#include "sdk/modules/velk_sdk/storage/velk_arca_uploader.h"
#include "sdk/modules/velk_sdk/storage/velk_storage_stream_file.h"

namespace velk {
namespace {

using testing_store::StoreEvents;

using testing_pool::FinalizeDetached;
using testing_pool::PoolAlreadyStopped;

template <typename Done>
bool WaitUntil(Done done, std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

class StubHost : public StreamFileHost {
 public:
  uint64_t GetStorageID(uint64_t) override { return storage_id; }
  void RemoveOpenStreamFile(const VelkString&) override {}
  bool GetDescribedFileSize(const std::string&, uint64_t*) override {
    return false;
  }
  uint64_t storage_id = 0;
};

struct StreamCase {
  const char* name;
  int32_t event_id;
  int32_t qos_kind;  // the operation's own QoS record
  // Starts the operation on the pool; the store holds its first request.
  std::function<VelkResult(VelkStorageStreamFile*)> start;
};

void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.name; }

const StreamCase kStreamCases[] = {
    {"write", kVelkEventStorageAsyncWriteStreamFileResult, 2,
     [](VelkStorageStreamFile* f) {
       return f->AsyncWrite("abc", 3, VelkString("w"));
     }},
    {"read", kVelkEventStorageAsyncReadStreamFileResult, 3,
     [](VelkStorageStreamFile* f) {
       return f->AsyncRead(0, 3, VelkString("r"));
     }},
};

class StreamFilePoolStopTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamFilePoolStopTest, StalledTransferEndsWithinFinalize) {
  if (PoolAlreadyStopped()) GTEST_SKIP() << "needs a process of its own";
  const StreamCase& c = GetParam();
  testing_store::ObjectStoreRig rig;
  std::string error;
  ASSERT_TRUE(rig.Start(&error)) << error;
  StubHost host;
  host.storage_id = testing_store::NextStorageId();
  rig.store().PutObject(host.storage_id, "/StreamFile/held", "xyz");
  std::mutex qos_lock;
  std::vector<int32_t> qos_kinds;
  SetStreamFileQosSinkForTesting([&](const qos::QosRecord& record) {
    std::lock_guard<std::mutex> hold(qos_lock);
    qos_kinds.push_back(record.int_values.at(0));
  });
  StoreEvents events;
  VelkStreamFileOption option;
  option.open_type = 2;
  VelkStorageStreamFile* file =
      VelkStorageStreamFile::Create(VelkString("held"), option, &host);
  ASSERT_EQ(file->Open(), kSuccess);

  sandbox::ObjectStoreFailures stall;
  stall.stall = 1;
  rig.store().SetFailures(stall);
  ASSERT_EQ(c.start(file), kSuccess);
  ASSERT_TRUE(WaitUntil([&] { return !rig.store().Requests().empty(); },
                        std::chrono::seconds(10)));
  // Let the worker settle into its wait for the answer.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  const bool detached = FinalizeDetached();
  // Frees a worker the pool had to leave behind, so the failure is reported
  // rather than the program left hanging.
  rig.store().ReleaseStalls();
  EXPECT_FALSE(detached) << c.name << ": the transfer outlived Finalize";
  ASSERT_TRUE(events.WaitFor(1)) << c.name;
  events.Settle();
  ASSERT_EQ(events.entries.size(), 1u) << c.name;
  EXPECT_EQ(events.entries[0].id, c.event_id) << c.name;
  EXPECT_EQ(events.entries[0].result, kFailure) << c.name;
  {
    std::lock_guard<std::mutex> hold(qos_lock);
    int own = 0;
    for (int32_t kind : qos_kinds) own += kind == c.qos_kind;
    EXPECT_EQ(own, 1) << c.name;
  }
  SetStreamFileQosSinkForTesting(nullptr);
  file->Release();
}

INSTANTIATE_TEST_SUITE_P(Operations, StreamFilePoolStopTest,
                         ::testing::ValuesIn(kStreamCases),
                         [](const ::testing::TestParamInfo<StreamCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(UploadPoolStopTest, SlicedUploadEndsWithinFinalize) {
  if (PoolAlreadyStopped()) GTEST_SKIP() << "needs a process of its own";
  constexpr uint64_t kMiB = 1048576;
  testing_upload::UploadStore& env = testing_upload::UploadStore::Get();
  ASSERT_TRUE(env.ok()) << env.error();
  const uint64_t sw = env.NextSpace();
  // Each slice is held far longer than the pool waits for its workers.
  sandbox::UploadSwitches switches;
  switches.slice_delay_ms = 4000;
  env.store().SetUploadSwitches(switches);

  // Shared with the task, which may outlive this test's frame when the pool
  // has to leave it behind.
  struct Shared {
    ArcaUploader uploader;
    ArcaUploadParam param;
    std::atomic<bool> cancel{false};
    std::shared_ptr<testing_upload::RecordingListener> listener =
        std::make_shared<testing_upload::RecordingListener>();
    std::atomic<uint64_t> bytes{1};
    platform::SyncEvent ended{true, false};
  };
  auto shared = std::make_shared<Shared>();
  shared->param.content = testing_upload::Pattern(4 * kMiB);
  shared->param.ticket = env.store().IssueWriteTicket(sw, "/");
  shared->param.destination_url = env.Url(sw, "/held");
  AsyncPostTask(
      [shared] {
        shared->bytes = shared->uploader.UploadFile(
            shared->param, &shared->cancel, shared->listener);
        shared->ended.Set();
      },
      nullptr);
  ASSERT_TRUE(
      WaitUntil([&] { return !env.Requests(sw, "upload_slice_data").empty(); },
                std::chrono::seconds(10)));

  const bool detached = FinalizeDetached();
  EXPECT_FALSE(detached) << "the upload outlived Finalize";
  EXPECT_TRUE(shared->ended.Wait(0));
  ASSERT_TRUE(shared->ended.Wait(30000));
  EXPECT_EQ(shared->bytes.load(), 0u);
  EXPECT_EQ(shared->uploader.GetResultCode(), kArcaCanceled);
  EXPECT_TRUE(env.Requests(sw, "upload_slice_finish").empty());
  ASSERT_EQ(shared->listener->finished.size(), 1u);
  EXPECT_FALSE(shared->listener->finished[0].first);
  env.store().SetUploadSwitches({});
  testing_upload::UploadStore::StopIfStarted();
}

}  // namespace
}  // namespace velk
