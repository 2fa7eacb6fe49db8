// The save space work of a remote storage: the answers of the query, the
// metadata refresh and the transfers as the space-work code delivers them,
// and the upload of the save folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "sandbox/fetchwell/fetchwell_sandbox_control.h"
#include "sandbox/object_store/sandbox_object_store.h"
#include "sdk/modules/velk_sdk/download/download_mgr.h"
#include "sdk/modules/velk_sdk/space_work/space_work_test_support.h"
#include "sdk/modules/velk_sdk/storage/remote_storage_save_work_test_support.h"
#include "sdk/modules/velk_sdk/user_space/user_space_test_support.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using remote_storage_test::Entry;
using remote_storage_test::OnlyResult;
using remote_storage_test::ResultsSoFar;
using remote_storage_test::SaveStorageRig;
using remote_storage_test::WriteBytes;
using remote_storage_test::WriteDescription;
using testing::ReadFile;
using testing_remote_storage::Inside;

constexpr uint64_t kGame = user_space_test::kGame;
// Kept in one place because the handlers compare the id in an answer with that of the held work,
// and the rig's work and the events must agree.
constexpr uint64_t kWork = 31;

TEST(SaveVersionTest, EachUploadBumpsTheThirdPart) {
  struct Case {
    const char* from;
    const char* to;
  } const kCases[] = {
      {"", "1.0.0.1"},        {"7", "1.0.0.1"},        {"1.0", "1.1.0.1"},
      {"1.0.5.1", "1.0.6.1"}, {"3.2.9.4", "1.0.10.4"}, {"1.0.9.2", "1.0.10.2"},
      {"1.x.y", "1.0.1.y"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(VelkRemoteStorage::BumpSaveVersion(c.from), c.to) << c.from;
  }
}

// Builds an answer for the storage's own game that reports success unless told otherwise. The
// work's id is not set here; the metadata handler needs it, so those tests fill it in.
template <typename Event>
std::unique_ptr<Event> Answer(const char* user_data, int32_t result = 0,
                              uint64_t game = kGame) {
  auto e = std::make_unique<Event>();
  e->game_id = game;
  e->user_data = user_data;
  e->result = static_cast<VelkResult>(result);
  return e;
}

// The handlers against a save space work of the space-work test rig.
class SaveWorkHandlersTest : public ::testing::Test {
 protected:
  void SetUp() override { rig_.Start(kGame); }

  VelkRemoteStorage& storage() { return *rig_.storage(); }
  // Gives the storage a work as if the query had opened it. An empty version leaves the item's own
  // in place, and the default size of 0 makes the metadata handler take its path for an empty
  // server copy.
  std::shared_ptr<SpaceWork::Pimpl> GiveWork(const std::string& version = "",
                                             uint64_t size = 0) {
    auto work = works_.NewWork(kWork, kVelkSpaceWorkTypeGameSave);
    SpaceWorkItem item = user_space_test::Work(kWork, "save", 3);
    if (!version.empty()) item.set_version(version);
    item.set_file_size(size);
    // The item is applied before the storage receives the work, so the handlers find version and
    // size already set.
    work->ApplySpaceWorkItem(item);
    rig_.GiveWork(work);
    return work;
  }
  // The replace code matters only for a failed download; other transfers leave it at 0.
  std::unique_ptr<velk_event::SWInternalRemoteStorageSyncResult> Transfer(
      const char* user_data, int32_t result, uint32_t replace = 0) {
    auto e = Answer<velk_event::SWInternalRemoteStorageSyncResult>(user_data,
                                                                   result);
    e->id = SpaceWorkID(kWork);
    e->replace_result = replace;
    return e;
  }

  // Outlives the storage, which releases the work it was given.
  space_work_test::Rig works_;
  SaveStorageRig rig_;
};

// Each answer differs from an acceptable one in a single respect, so a missing check would show up
// as an event. The work is given first because without one the metadata and transfer handlers
// would return before they look at the user data.
TEST_F(SaveWorkHandlersTest, AnswersOfOthersFireNothing) {
  GiveWork();
  auto query = Answer<velk_event::AsyncQuerySpaceWorksResult>("someone else");
  storage().OnVelkEvent(query->get_event_id(), query.get());
  // Here the tag is right and only the game differs.
  auto other_game = Answer<velk_event::AsyncQuerySpaceWorksResult>(
      VelkRemoteStorage::kQueryUserspaceUserData, 0, kGame + 1);
  storage().OnVelkEvent(other_game->get_event_id(), other_game.get());
  auto meta = Answer<velk_event::SWInternalRemoteStorageUpdateMetaResult>(
      "someone else");
  // The id matches the held work, which leaves the user data as the sole reason to drop the
  // answer.
  meta->id = SpaceWorkID(kWork);
  storage().OnVelkEvent(meta->get_event_id(), meta.get());
  auto sync = Transfer("someone else", 0);
  storage().OnVelkEvent(sync->get_event_id(), sync.get());
  EXPECT_TRUE(ResultsSoFar(rig_.log()).empty());
}

// The storage id must come from the folders below user_space: 300 is chosen over 12, "abc" is no
// number, and 999 does not count because it is a file.
TEST_F(SaveWorkHandlersTest, FailedQueryAtStartTakesTheNewestLocalStorageId) {
  for (const char* name : {"12", "300", "abc"}) {
    fs::create_directories(rig_.legacy() + "/user_space/" + name);
  }
  WriteBytes(rig_.legacy() + "/user_space/999", "a file");
  // Any result other than success takes the failure path, and the start tag is needed because the
  // check at game exit does not look for a local id.
  auto query = Answer<velk_event::AsyncQuerySpaceWorksResult>(
      VelkRemoteStorage::kQueryUserspaceUserData, 5);
  storage().OnVelkEvent(query->get_event_id(), query.get());
  EXPECT_EQ(OnlyResult(rig_.log()).code, kRemoteStorageSyncError);
  EXPECT_EQ(rig_.helper().GetStorageID(kGame), 300u);
}

// Follows the flag through its life: CancelSync raises it and records the status, then the failed
// transfer's answer consumes it and fires nothing.
TEST_F(SaveWorkHandlersTest, CancelledDownloadEndsWithoutAnEvent) {
  GiveWork();
  Inside(storage()).sync_direction_ = 2;
  Inside(storage()).is_syncing_ = true;
  storage().CancelSync();
  auto sync = Transfer(VelkRemoteStorage::kDownloadRemoteStorageUserData,
                       kErrorUserSpaceUserCancelSync);
  storage().OnVelkEvent(sync->get_event_id(), sync.get());
  EXPECT_TRUE(ResultsSoFar(rig_.log()).empty());
  EXPECT_EQ(Inside(storage()).last_status_, kRemoteStorageDownloadCancelled);
  // A flag left standing would swallow the next genuine failure.
  EXPECT_FALSE(Inside(storage()).cancelled_.load());
}

// Tests both ends of the range that counts as a failed replacement: 2 and 8 lie inside, 9 and 0
// outside. Only the replace error carries the content folder, so it must be empty for the others.
TEST_F(SaveWorkHandlersTest, FailedReplacementNamesTheContentFolder) {
  auto work = GiveWork();
  const std::u16string content = Utf8ToWide(work->FormalPaths().content_folder);
  struct Case {
    uint32_t replace;
    int32_t expected;
  } const kCases[] = {{2, kRemoteStorageReplaceFailed},
                      {8, kRemoteStorageReplaceFailed},
                      {9, kRemoteStorageDownloadFailed},
                      {0, kRemoteStorageDownloadFailed}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.replace);
    // Cleared on every turn because OnlyResult expects a single result in the log.
    rig_.log().Clear();
    Inside(storage()).sync_direction_ = 2;
    auto sync = Transfer(VelkRemoteStorage::kDownloadRemoteStorageUserData,
                         kErrorUserSpaceDownloadError, c.replace);
    storage().OnVelkEvent(sync->get_event_id(), sync.get());
    const auto result = OnlyResult(rig_.log());
    EXPECT_EQ(result.id, kRemoteStorageDownloadResult);
    EXPECT_EQ(result.code, c.expected);
    EXPECT_EQ(result.content_folder, c.expected == kRemoteStorageReplaceFailed
                                         ? content
                                         : std::u16string());
  }
}

// The progress estimate starts from the tick the library's work last
// reported; a work that cannot say leaves the storage to its own start.
TEST_F(SaveWorkHandlersTest, StartTickComesFromTheLibrarysWork) {
  auto work = GiveWork();
  const RemoteStorageOutside library = RemoteStorageOutside::Library();
  // Without this the comparison below could pass with both ticks at zero.
  ASSERT_NE(work->GetLastSyncActivityTick(), 0u);
  EXPECT_EQ(library.sync_start_tick(Inside(storage()).space_work_),
            work->GetLastSyncActivityTick());
  // A work with a null implementation stands for one that cannot answer: the tick is then 0, and
  // the folder query returns false and leaves its output untouched, which the preset "kept" makes
  // visible.
  SpaceWork without_implementation(nullptr);
  EXPECT_EQ(library.sync_start_tick(&without_implementation), 0u);
  std::string folder = "kept";
  EXPECT_FALSE(library.content_folder(&without_implementation, &folder));
  EXPECT_EQ(folder, "kept");
}

// The helper has no storage id for the game at this point, so BindSaveWork moves the legacy files
// before it records the work. The event reports success, which sends the result through the
// postponed callback.
TEST_F(SaveWorkHandlersTest,
       UploadedWorkTakesInTheLegacySavesAndBecomesTheStorage) {
  auto work = GiveWork();
  WriteBytes(rig_.legacy() + "/files/a.sav", "alpha");
  WriteDescription(rig_.legacy() + "/files_description.json",
                   {{u"a.sav", Entry(u"0")}});
  Inside(storage()).sync_direction_ = 1;
  auto sync = Transfer(VelkRemoteStorage::kUploadRemoteStorageUserData, 0);
  storage().OnVelkEvent(sync->get_event_id(), sync.get());
  const auto result = OnlyResult(rig_.log());
  EXPECT_EQ(result.id, kRemoteStorageUploadResult);
  EXPECT_EQ(result.code, kRemoteStorageOk);
  // Recorded by BindSaveWork, together with the move checked next.
  EXPECT_EQ(rig_.helper().GetStorageID(kGame), kWork);
  EXPECT_EQ(ReadFile(work->FormalPaths().content_folder + "files/a.sav"),
            "alpha");
}

// A failed first upload must come out as a status error, and the id must stay 0 because
// BindSaveWork runs only after success.
TEST_F(SaveWorkHandlersTest, FirstUploadFailureIsASyncError) {
  GiveWork();
  auto sync = Transfer(VelkRemoteStorage::kFirstUploadUserData, 13019);
  storage().OnVelkEvent(sync->get_event_id(), sync.get());
  EXPECT_EQ(OnlyResult(rig_.log()).code, kRemoteStorageSyncError);
  EXPECT_EQ(rig_.helper().GetStorageID(kGame), 0u);
}

// The size of 0 sends the handler past the version comparison to CheckFilesStatus, whose request
// for a download, if it makes one, is turned into plain success.
TEST_F(SaveWorkHandlersTest, EmptyServerWorkOffersNothingToDownload) {
  GiveWork("1.0.0.1", 0);
  rig_.helper().SetStorageID(kGame, kWork);
  auto meta = Answer<velk_event::SWInternalRemoteStorageUpdateMetaResult>(
      VelkRemoteStorage::kQueryUserspaceUserData);
  // Without the matching id the handler would return early and log no result at all.
  meta->id = SpaceWorkID(kWork);
  storage().OnVelkEvent(meta->get_event_id(), meta.get());
  EXPECT_EQ(OnlyResult(rig_.log()).code, kRemoteStorageOk);
}

// Uses the tag of the check at game exit, which the metadata handler accepts just as it does the
// one at start. The null pointer at the end shows that the storage gave up its reference.
TEST_F(SaveWorkHandlersTest, FailedRefreshReleasesTheWork) {
  GiveWork();
  auto meta = Answer<velk_event::SWInternalRemoteStorageUpdateMetaResult>(
      VelkRemoteStorage::kQueryUserspaceUserDataWhenGameExit, 3);
  meta->id = SpaceWorkID(kWork);
  storage().OnVelkEvent(meta->get_event_id(), meta.get());
  EXPECT_EQ(OnlyResult(rig_.log()).code, kRemoteStorageSyncError);
  EXPECT_EQ(Inside(storage()).space_work_, nullptr);
}

// The upload's content list, version and name as the work took them.
class SaveWorkUploadTest : public SaveWorkHandlersTest {
 protected:
  // Sets the storage id to the given work, so that the upload reads its description from that
  // work's content folder. The path kept in folder_ ends in a slash, as the tests append names
  // directly.
  std::shared_ptr<SpaceWork::Pimpl> Prepare(const std::string& version) {
    auto work = GiveWork(version, 10);
    rig_.helper().SetStorageID(kGame, kWork);
    folder_ = work->FormalPaths().content_folder;
    return work;
  }
  std::string folder_;
};

// One entry per rule: a.sav exists and is listed, missing.sav is skipped without ending the
// upload, never.sav exists but is held back by its entry, and the stream contributes its two
// blocks and not its own name.
TEST_F(SaveWorkUploadTest, ListsEveryUploadableFileAndBumpsTheVersion) {
  auto work = Prepare("3.2.9.4");
  WriteBytes(folder_ + "files/a.sav", "alpha");
  WriteBytes(folder_ + "files/never.sav", "local only");
  StorageFileDescription stream = Entry(u"1");
  stream.is_stream_file = true;
  // The two block files are never written to disk, yet both are expected in the list, because only
  // plain files are checked for existence.
  stream.file_blocks.resize(2);
  stream.file_blocks[0].file_name = u"s.0";
  stream.file_blocks[1].file_name = u"s.1";
  WriteDescription(folder_ + "files_description.json",
                   {{u"a.sav", Entry(u"0")},
                    {u"missing.sav", Entry(u"1")},
                    {u"never.sav", Entry(u"1", u"1")},
                    {u"s", stream}});
  storage().UploadRemoteStorage();
  const SpaceWorkPendingEdits edits = work->SnapshotEdits();
  // Third part 9 plus one, last part kept, leading parts rewritten.
  EXPECT_EQ(edits.version, "1.0.10.4");
  EXPECT_EQ(edits.name, VelkRemoteStorage::kRemoteStorageWorkName);
  EXPECT_EQ(edits.share_level, kVelkSpaceWorkShareLevelPrivate);
  EXPECT_EQ(edits.content_files,
            (std::set<std::string>{folder_ + "files/a.sav",
                                   folder_ + "files/s.0", folder_ + "files/s.1",
                                   folder_ + "files_description.json"}));
  // No answer has been delivered, so the transfer still counts as running and no result has been
  // logged.
  EXPECT_TRUE(Inside(storage()).is_syncing_.load());
  EXPECT_EQ(Inside(storage()).sync_direction_, 1);
  EXPECT_TRUE(ResultsSoFar(rig_.log()).empty());
}

// The name a.sav is harmless by itself, so the name check lets it through. The link behind it
// resolves to the folder above, which only the comparison of resolved paths can notice.
TEST_F(SaveWorkUploadTest, LinkOutOfTheFilesFolderEndsTheUpload) {
  auto work = Prepare("1.0.5.1");
  WriteBytes(rig_.root() + "/secret.txt", "not a save");
  // The folder has to exist before the link can be created in it.
  fs::create_directories(folder_ + "files");
  fs::create_symlink(rig_.root() + "/secret.txt", folder_ + "files/a.sav");
  WriteDescription(folder_ + "files_description.json",
                   {{u"a.sav", Entry(u"1")}});
  storage().UploadRemoteStorage();
  const auto result = OnlyResult(rig_.log());
  EXPECT_EQ(result.id, kRemoteStorageUploadResult);
  EXPECT_EQ(result.code, kRemoteStorageUploadFailed);
  // The upload ended before the list was handed to the work and before the syncing flag was
  // raised.
  EXPECT_TRUE(work->SnapshotEdits().content_files.empty());
  EXPECT_FALSE(Inside(storage()).is_syncing_.load());
}

// Prepare is not called here, so the storage holds no work and the upload fails at its first
// check.
TEST_F(SaveWorkUploadTest, NoWorkNoUpload) {
  storage().UploadRemoteStorage();
  EXPECT_EQ(OnlyResult(rig_.log()).code, kRemoteStorageUploadFailed);
}

// The status check against the sandbox's user-space service: the query goes
// out with the player's and the type's filter, and its answer, the metadata
// refresh and the transfers come back through the helper's events.
class SaveWorkServiceTest : public user_space_test::BackendTest {
 protected:
  // The order is fixed: the base provides pimpl_, the helper is built on it, and the storage is
  // started with that helper. TearDown goes the other way, so the storage is stopped while the
  // helper still exists.
  void SetUp() override {
    BackendTest::SetUp();
    ClearSpaceWorkCacheForTesting();
    helper_ = std::make_unique<UserSpaceBaseHelper>(pimpl_);
    rig_.Start(kGame, helper_.get(), "", user_space_test::kPlayer);
  }
  void TearDown() override {
    rig_.Stop();
    helper_.reset();
    BackendTest::TearDown();
  }

  VelkRemoteStorage& storage() { return *rig_.storage(); }
  // The creators are cleared first so that the given player is the only one, which lets a test
  // seed works of someone else.
  SpaceWorkItem SaveWork(uint64_t id, uint64_t creator) {
    SpaceWorkItem item = user_space_test::Work(id, "save", 3);
    item.clear_creator_velk_ids();
    item.add_creator_velk_ids(creator);
    return item;
  }
  // Runs the helper's tasks and hands its events to the storage, as the
  // delivery pass would, until the hosting program has a result.
  bool Deliver() {
    for (int round = 0; round < 2000; ++round) {
      outside_.RunPosted();
      // The count is taken once per round, so events added while these are handled wait for the
      // next one. delivered_ keeps its place between calls, and no event is handed over twice.
      const size_t n = outside_.EventCount();
      for (; delivered_ < n; ++delivered_) {
        EventBase* e = outside_.At<EventBase>(delivered_);
        storage().OnVelkEvent(e->get_event_id(), e);
      }
      if (!ResultsSoFar(rig_.log()).empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  std::unique_ptr<UserSpaceBaseHelper> helper_;
  SaveStorageRig rig_;
  size_t delivered_ = 0;
};

// Three works are seeded and only 55 fits: 56 has another creator and 57 another type. The check
// passes through query, opening and refresh before its single result arrives.
TEST_F(SaveWorkServiceTest, PlayersSaveWorkIsOpenedAndItsServerCopyIsNewer) {
  SpaceWorkItem mine = SaveWork(55, user_space_test::kPlayer);
  mine.set_version("1.0.5.1");
  // A size above zero makes the metadata handler compare versions and not take the path for an
  // empty server copy.
  mine.set_file_size(10);
  Seed(mine);
  Seed(SaveWork(56, user_space_test::kCreator));
  SpaceWorkItem mod = user_space_test::Work(57, "mod");
  mod.add_creator_velk_ids(user_space_test::kPlayer);
  Seed(mod);
  storage().BeginSynchronize(true);
  ASSERT_TRUE(Deliver()) << outside_.Log();
  EXPECT_EQ(OnlyResult(rig_.log()).code, kRemoteStorageNeedDownload)
      << outside_.Log();
  EXPECT_EQ(rig_.helper().GetStorageID(kGame), 55u);
  ASSERT_NE(Inside(storage()).space_work_, nullptr);
  EXPECT_EQ(Inside(storage()).space_work_->GetSpaceWorkID().id, 55u);
  // Looks at the request itself, since the right work could also come back from a query without
  // the creator and type filter.
  const auto sent = Sent<QuerySpaceWorkRequest>("QuerySpaceWork");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(std::vector<uint64_t>(sent[0].creator_ids().begin(),
                                  sent[0].creator_ids().end()),
            std::vector<uint64_t>{user_space_test::kPlayer});
  ASSERT_EQ(sent[0].type_size(), 1);
  EXPECT_EQ(sent[0].type(0), SPACE_WORK_TYPE_GAME_SAVE);
}

// Two machines of one player in one process, each with its own save folder:
// the first run uploads the saves into a new save work, the other machine
// finds it and downloads it through this process's download proxy from the
// sandbox object store.
class SaveWorkTwoMachinesTest : public SaveWorkServiceTest {
 protected:
  // The certificate bundle is set before the base set-up, so it is in place for whatever starts
  // there. The object store uses the server certificate of the same test PKI.
  void SetUp() override {
    const auto& pki = sandbox::SharedTestPki();
    setenv("VELK_CA_BUNDLE", pki.ca.ca_path().c_str(), 1);
    SaveWorkServiceTest::SetUp();
    ASSERT_TRUE(fetchwell_.loaded()) << fetchwell_.error();
    CommonInfo::Instance().SetWStringValue(
        common_info_key::kPlatformInstallPath,
        Utf8ToWide(sandbox::FetchwellSandbox::InstallFolder()));
    sandbox::SandboxObjectStore::Options options;
    options.cert_path = pki.server.cert_path;
    options.key_path = pki.server.key_path;
    store_ = std::make_unique<sandbox::SandboxObjectStore>(options);
    std::string error;
    ASSERT_TRUE(store_->Start(&error)) << error;
    // The backend gets a plain pointer while the fixture keeps ownership, so TearDown detaches the
    // store before stopping it.
    backend_->UseObjectStore(store_.get());
  }
  void TearDown() override {
    // The workers come first: their tasks use the helper and the store, and destroying a thread
    // that is still joinable ends the process.
    for (std::thread& worker : workers_) worker.join();
    // The second machine shares the helper that the base TearDown destroys, so it has to stop
    // before that.
    machine_b_.Stop();
    SaveWorkServiceTest::TearDown();
    // The store is null when an assertion ended SetUp before it was created.
    if (store_ != nullptr) {
      backend_->UseObjectStore(nullptr);
      store_->Stop();
    }
    unsetenv("VELK_CA_BUNDLE");
  }

  // Delivers the helper's events to `storage` and keeps the downloads
  // moving until the hosting program has `results` results.
  bool Run(SaveStorageRig& machine, size_t results) {
    for (int round = 0; round < 3000; ++round) {
      RunPostedOnWorkers();
      // Transfers advance only when this is called, which is why the loop must not block on a
      // task.
      downloader::Download_mgr::Instance().update();
      const size_t n = outside_.EventCount();
      // Both machines share delivered_, so an event goes to whichever machine is being run. One
      // machine's exchange has to be finished before the other is run.
      for (; delivered_ < n; ++delivered_) {
        EventBase* e = outside_.At<EventBase>(delivered_);
        machine.storage()->OnVelkEvent(e->get_event_id(), e);
      }
      testing_remote_storage::PumpFrame();
      if (machine.log().Results().size() >= results) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // The sync's tasks wait for the transfers this thread keeps moving, so
  // each runs on a worker of its own, as on the pool.
  void RunPostedOnWorkers() {
    std::vector<std::function<void()>> tasks;
    {
      // The lock covers only the swap; the threads start after it is released, so tasks that post
      // further work are not held up by this loop.
      std::lock_guard<std::mutex> hold(outside_.lock);
      tasks.swap(outside_.posted);
    }
    for (auto& task : tasks) workers_.emplace_back(std::move(task));
  }

  sandbox::FetchwellSandbox fetchwell_;
  std::unique_ptr<sandbox::SandboxObjectStore> store_;
  SaveStorageRig machine_b_;
  std::vector<std::thread> workers_;
};

// Covers the whole way: the first run finds no work, creates one and uploads, and the second
// machine then finds that work, reports a newer server copy and downloads it.
TEST_F(SaveWorkTwoMachinesTest, FirstRunUploadsAndTheOtherMachineDownloads) {
  const std::string a = rig_.legacy();
  WriteBytes(a + "/files/a.sav", "alpha");
  WriteBytes(a + "/files/slots/b.sav", std::string(3000, 'b'));
  // One name has a backslash and a subfolder, so the path must be turned into slashes on the way
  // up and the folder made again on the other machine.
  WriteDescription(a + "/files_description.json",
                   {{u"a.sav", Entry(u"0")}, {u"slots\\b.sav", Entry(u"0")}});
  // Read before the run, because the upload moves the legacy files into the work. The end of the
  // test compares the other machine's copy with it.
  const std::string description = ReadFile(a + "/files_description.json");

  storage().BeginSynchronize(true);
  ASSERT_TRUE(Run(rig_, 1)) << outside_.Log();
  EXPECT_EQ(rig_.log().Results()[0].code, kRemoteStorageOk) << outside_.Log();
  const uint64_t work_id = rig_.helper().GetStorageID(kGame);
  ASSERT_NE(work_id, 0u);
  const auto created = Sent<CreateSpaceWorkRequest>("CreateSpaceWork");
  // Exactly one create request: the check must not make a second work for the same game.
  ASSERT_EQ(created.size(), 1u);
  const SpaceWorkItem& item = created[0].item();
  EXPECT_EQ(item.type(), SPACE_WORK_TYPE_GAME_SAVE);
  EXPECT_EQ(item.version(), "1.0.0.1");
  EXPECT_EQ(item.name(), VelkRemoteStorage::kRemoteStorageWorkName);
  EXPECT_EQ(item.share_level(), SPACE_WORK_SHARE_LEVEL_PRIVATE);
  // The saves now live in the work's folder below the legacy one.
  const std::string work_a =
      a + "/user_space/" + std::to_string(work_id) + "/formal/content/";
  EXPECT_EQ(ReadFile(work_a + "files/a.sav"), "alpha");
  // The file is moved and not copied, so it must be gone from the legacy folder.
  EXPECT_FALSE(fs::exists(a + "/files/a.sav"));

  machine_b_.Start(kGame, helper_.get(), "", user_space_test::kPlayer);
  // The later results are counted from here, so entries the log may already hold do not matter.
  const size_t before = machine_b_.log().Results().size();
  machine_b_.storage()->BeginSynchronize(true);
  ASSERT_TRUE(Run(machine_b_, before + 1)) << outside_.Log();
  // This machine starts with its own save folder and the server copy has content, so the check
  // asks for a download and does not begin one by itself.
  EXPECT_EQ(machine_b_.log().Results()[before].code, kRemoteStorageNeedDownload)
      << outside_.Log();
  // The hosting program's answer to that status; its result is the second one after the noted
  // count.
  machine_b_.storage()->SynClientFromSvr();
  ASSERT_TRUE(Run(machine_b_, before + 2)) << outside_.Log();
  const auto done = machine_b_.log().Results()[before + 1];
  EXPECT_EQ(done.id, kRemoteStorageDownloadResult);
  EXPECT_EQ(done.code, kRemoteStorageOk) << outside_.Log();
  const std::string work_b = machine_b_.legacy() + "/user_space/" +
                             std::to_string(work_id) + "/formal/content/";
  EXPECT_EQ(ReadFile(work_b + "files/a.sav"), "alpha");
  EXPECT_EQ(ReadFile(work_b + "files/slots/b.sav"), std::string(3000, 'b'));
  EXPECT_EQ(ReadFile(work_b + "files_description.json"), description);
}

}  // namespace
}  // namespace velk
