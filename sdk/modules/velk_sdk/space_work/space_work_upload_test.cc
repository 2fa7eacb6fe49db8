// The upload end to end: the work meets the sandbox backend through the
// service channel and stores its files in the sandbox object store over
// HTTPS; a second object downloads what the first published through this
// process's download proxy.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "sandbox/fetchwell/fetchwell_sandbox_control.h"
#include "sandbox/object_store/sandbox_object_store.h"
#include "sdk/common/file_util.h"
#include "sdk/common/process_log_reader.h"
#include "sdk/common/qos/sha1_digest.h"
#include "sdk/modules/velk_sdk/space_work/in_process_download_proxy_test_support.h"
#include "sdk/modules/velk_sdk/space_work/space_work_test_support.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using sandbox::FetchwellSandbox;
using sandbox::UserSpaceAnswer;
using sandbox::UserSpaceReply;
using space_work_test::Rig;
using space_work_test::WriteText;
using testing::ReadFile;
using user_space_test::kPlayer;

// SeedWork writes the same id as "/42/" into the upload address, so the two must change together.
constexpr uint64_t kWork = 42;

using Names = std::vector<std::string>;

// Joins the sandbox backend, the sandbox object store and a rig that supplies the work's
// surroundings. Works opened through it share pimpl_, and their posted steps run only when a test
// calls RunPosted on rig_.base, which also collects the events.
class SpaceWorkUploadTest : public user_space_test::BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    const auto& pki = sandbox::SharedTestPki();
    // The store presents a certificate from the test authority, so the authority must be known
    // before the first HTTPS request. The variable belongs to the whole process, which is why
    // TearDown removes it.
    setenv("VELK_CA_BUNDLE", pki.ca.ca_path().c_str(), 1);
    sandbox::SandboxObjectStore::Options options;
    options.cert_path = pki.server.cert_path;
    options.key_path = pki.server.key_path;
    store_ = std::make_unique<sandbox::SandboxObjectStore>(options);
    std::string error;
    ASSERT_TRUE(store_->Start(&error)) << error;
    backend_->UseObjectStore(store_.get());
    // The tests reuse work id 42, so an item cached by an earlier test must not answer for this
    // one.
    ClearSpaceWorkCacheForTesting();
  }
  void TearDown() override {
    // The proxy goes first because its clock reads a member of this fixture. The backend then lets
    // go of the store's pointer before the store stops.
    download_.reset();
    backend_->UseObjectStore(nullptr);
    store_->Stop();
    unsetenv("VELK_CA_BUNDLE");
    BackendTest::TearDown();
  }

  // Work 42 of kPlayer at version id 4 ("v4"), `share_level`, with the
  // description of version 4 in the store when `with_description`.
  SpaceWorkItem SeedWork(int share_level = SPACE_WORK_SHARE_LEVEL_PRIVATE,
                         bool with_description = true) {
    SpaceWorkItem item = user_space_test::Work(kWork, "w");
    item.clear_creator_velk_ids();
    item.add_creator_velk_ids(kPlayer);
    item.set_upload_url(store_->BaseUrl() + "/42/");
    item.set_download_url(store_->WorkUrl(kWork));
    item.set_version_id(4);
    item.set_version("v4");
    item.set_create_time(100);
    item.set_last_update_time(200);
    item.set_share_level(static_cast<SpaceWorkShareLevel>(share_level));
    // The tag "old" and the metadata key "elsewhere" exist on the service before any edit. The
    // tests for clearing tags and for keeping unknown metadata rely on them.
    item.add_tags("old");
    auto* m = item.add_metadatas();
    m->set_key("elsewhere");
    m->set_value("kept");
    Seed(item);
    if (with_description) {
      SpaceWorkDescription d;
      d.base_info.version = "v4";
      d.base_info.internal_version = 4;
      d.content.root_dir = "content_4/";
      ContentFileEntry e;
      e.path = "old.txt";
      e.size = 3;
      // Size and digest are those of the three bytes stored below as /content_4/old.txt, so the
      // seeded description and the object agree.
      e.sha = Sha1Hex("old", 3);
      d.content.AddEntry(e);
      store_->PutObject(kWork, "/description_4.json", d.ToText());
      store_->PutObject(kWork, "/content_4/old.txt", "old");
    }
    // Seeding changes the service without the client knowing. Dropping the client's cached copy
    // makes the next Open see the seeded item, which matters in tests that seed again for each
    // case.
    pimpl_->RemoveMetadataCache(kPlayer, kWork);
    return item;
  }

  SpaceWorkOutside Outside() {
    SpaceWorkOutside outside = rig_.Make();
    outside.http_get = SpaceWorkOutside::Library().http_get;
    return outside;
  }
  // Id 0 opens a work that does not exist yet; the service assigns its id during the sync.
  std::shared_ptr<SpaceWork::Pimpl> Open(
      uint64_t id, EnumVelkSpaceWorkType type = EnumVelkSpaceWorkType{0}) {
    SpaceWorkOutside outside = Outside();
    return rig_.NewWork(id, type, pimpl_, &outside);
  }

  // Starts the sync and runs the upload on this thread; its result event.
  velk_event::SyncSpaceWorkResult* Sync(SpaceWork::Pimpl* work) {
    // Counting from the present number of events lets one test sync several times without taking
    // an older result for the new one.
    const size_t before = rig_.base.EventCount();
    EXPECT_EQ(work->StartSync("u"), kSuccess);
    // StartSync only posts work, so the loop runs it here until an event arrives. The limit of 50
    // rounds makes a sync that never reports end in a null result rather than a hang.
    for (int i = 0; i < 50 && rig_.base.EventCount() == before; ++i) {
      rig_.base.RunPosted();
    }
    return rig_.base.EventCount() == before
               ? nullptr
               : rig_.base.Last<velk_event::SyncSpaceWorkResult>();
  }
  // The value -1 means that no event came. It matches none of the expected results, so the
  // comparison fails instead of a null pointer being read.
  VelkResult SyncResult(SpaceWork::Pimpl* work) {
    auto* done = Sync(work);
    return done == nullptr ? static_cast<VelkResult>(-1) : done->result;
  }

  // A folder of content files below the test's own folder.
  std::string Folder(const std::map<std::string, std::string>& files) {
    // The counter gives each call its own folder, so the files of an earlier case are not listed
    // with those of the next.
    const std::string folder =
        rig_.dir.path() + "/src" + std::to_string(folders_++);
    fs::create_directories(folder);
    for (const auto& [path, bytes] : files)
      WriteText(folder + "/" + path, bytes);
    return folder;
  }
  std::string Picture(const std::string& name, size_t bytes, char fill = 'p') {
    const std::string path = rig_.dir.path() + "/" + name;
    // The bytes are plain filler, not a real image: the admission cases vary just the name's
    // ending and the size.
    WriteText(path, std::string(bytes, fill));
    return path;
  }

  // Calls before the mark are left out of what the test looks at.
  void Mark() { mark_ = backend_->Calls().size(); }
  template <typename Request>
  std::vector<Request> SentNow(const std::string& method) {
    // Picks the calls to one method since the mark and decodes each body. A body that does not
    // parse fails the test but still leaves a default entry in the list.
    std::vector<Request> sent;
    const auto calls = backend_->Calls();
    for (size_t i = mark_; i < calls.size(); ++i) {
      if (calls[i].method != "UserSpaceServer." + method) continue;
      EXPECT_TRUE(sent.emplace_back().ParseFromString(calls[i].body));
    }
    return sent;
  }
  std::vector<std::string> Methods() {
    std::vector<std::string> out;
    const auto calls = backend_->Calls();
    for (size_t i = mark_; i < calls.size(); ++i) {
      const auto& call = calls[i];
      const std::string prefix = "UserSpaceServer.";
      if (call.method.rfind(prefix, 0) != 0) continue;
      const std::string m = call.method.substr(prefix.size());
      // Only the three calls that change a work are kept, in the order sent. Reads and ticket
      // requests would otherwise upset the exact comparisons.
      if (m == "CreateSpaceWork" || m == "EditSpaceWork" ||
          m == "EditInCheckSpaceWork") {
        out.push_back(m);
      }
    }
    return out;
  }
  // The objects the store holds for `id` beside those seeded.
  std::vector<std::string> Stored(uint64_t id) {
    std::vector<std::string> out;
    // The paths come in the store's order, so a test expecting several objects sorts them first.
    for (const auto& path : store_->ObjectPaths(id)) {
      if (path != "/description_4.json" && path != "/content_4/old.txt") {
        out.push_back(path);
      }
    }
    return out;
  }
  std::string Object(uint64_t id, const std::string& path) {
    std::string bytes;
    // A missing object marks the test as failed and yields an empty string, so this helper suits
    // objects that must exist.
    EXPECT_TRUE(store_->Object(id, path, &bytes)) << path;
    return bytes;
  }

  void StartDownloadProxy() {
    ASSERT_TRUE(fetchwell_.loaded()) << fetchwell_.error();
    // The proxy's time is now_, which moves only when a test raises it. Its timing thus follows
    // the test's loop and not the real clock.
    download_ = std::make_unique<space_work_test::InProcessDownloadProxy>(
        [this] { return now_.load(); });
  }

  std::unique_ptr<sandbox::SandboxObjectStore> store_;
  Rig rig_;
  int folders_ = 0;
  size_t mark_ = 0;
  FetchwellSandbox fetchwell_;
  std::atomic<uint32_t> now_{5000};
  std::unique_ptr<space_work_test::InProcessDownloadProxy> download_;
};

// A new work is created privately; a shared one is then published privately
// and sent to review with its own level, a game-internal one never reviewed.
TEST_F(SpaceWorkUploadTest, NewWorkReachesTheServiceByItsShareLevel) {
  // The levels list joins the edits and then the review request. For a public work {0, 2} means
  // that the edit goes out private and the review request then carries the public level.
  struct Case {
    EnumVelkSpaceWorkType type;
    EnumVelkSpaceWorkShareLevel level;
    std::vector<std::string> methods;
    std::vector<int> levels;  // of the edits, in order
  } cases[] = {
      {EnumVelkSpaceWorkType{0},
       kVelkSpaceWorkShareLevelPublic,
       {"CreateSpaceWork", "EditSpaceWork", "EditInCheckSpaceWork"},
       {0, 2}},
      {EnumVelkSpaceWorkType{0},
       kVelkSpaceWorkShareLevelPrivate,
       {"CreateSpaceWork", "EditSpaceWork"},
       {0}},
      {kVelkSpaceWorkTypeGameInternal,
       kVelkSpaceWorkShareLevelPublic,
       {"CreateSpaceWork", "EditSpaceWork"},
       {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    // The backend keeps the calls of earlier cases, so each case marks where its own begin.
    Mark();
    auto work = Open(0, c.type);
    work->SetName("fresh");
    work->SetVersion("1.0");
    work->SetShareLevel(c.level);
    work->SetContentFromFolder(Folder({{"a.txt", "alpha"}}).c_str());
    auto* done = Sync(work.get());
    ASSERT_NE(done, nullptr);
    ASSERT_EQ(done->result, kSuccess) << rig_.base.Log();
    const uint64_t id = work->GetSpaceWorkID().id;
    EXPECT_NE(id, 0u);
    EXPECT_EQ(done->id.id, id);
    EXPECT_EQ(Methods(), c.methods);
    auto created = SentNow<CreateSpaceWorkRequest>("CreateSpaceWork");
    ASSERT_EQ(created.size(), 1u);
    // Creation is private whatever level the game chose; the level wanted shows up only in the
    // later requests.
    EXPECT_EQ(created[0].item().share_level(), SPACE_WORK_SHARE_LEVEL_PRIVATE);
    ASSERT_EQ(created[0].item().creator_velk_ids_size(), 1);
    EXPECT_EQ(created[0].item().creator_velk_ids(0), kPlayer);
    // This collects by method and not by time. The order between the methods is what the
    // comparison with c.methods checks.
    std::vector<int> levels;
    for (const auto& r : SentNow<EditSpaceWorkRequest>("EditSpaceWork")) {
      levels.push_back(r.item().share_level());
    }
    for (const auto& r :
         SentNow<EditInCheckSpaceWorkRequest>("EditInCheckSpaceWork")) {
      levels.push_back(r.item().share_level());
    }
    EXPECT_EQ(levels, c.levels);
    // A new work's version id is not raised before the upload, so its first files lie under
    // content_1/ and not content_2/.
    EXPECT_EQ(Object(id, "/content_1/a.txt"), "alpha");
    EXPECT_NE(Object(id, "/description_1.json").find("content_1/"),
              std::string::npos);
  }
}

// A changed name makes no new version: the id stays 4 and nothing reaches the store. Since the
// work is already public, the review request is the one change sent, with no private edit before
// it.
TEST_F(SpaceWorkUploadTest, NameOnlyEditOfAPublicWorkGoesToReviewAlone) {
  SeedWork(SPACE_WORK_SHARE_LEVEL_PUBLIC);
  auto work = Open(kWork);
  work->SetName("renamed");
  ASSERT_EQ(SyncResult(work.get()), kSuccess) << rig_.base.Log();
  EXPECT_EQ(Methods(), Names({"EditInCheckSpaceWork"}));
  EXPECT_TRUE(Stored(kWork).empty());
  auto sent = SentNow<EditInCheckSpaceWorkRequest>("EditInCheckSpaceWork");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].item().name(), "renamed");
  EXPECT_EQ(sent[0].item().version_id(), 4u);
}

// An empty repeated field looks the same as one left unset in a protobuf message. The cleared list
// therefore travels as a single empty string, and GetTags must turn that back into no tags at all.
TEST_F(SpaceWorkUploadTest, EmptyTagsClearTheListOnTheService) {
  SeedWork();
  auto work = Open(kWork);
  work->SetTags(VelkArray<VelkString>());
  ASSERT_EQ(SyncResult(work.get()), kSuccess) << rig_.base.Log();
  auto sent = SentNow<EditSpaceWorkRequest>("EditSpaceWork");
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].item().tags_size(), 1);
  EXPECT_EQ(sent[0].item().tags(0), "");
  VelkArray<VelkString> tags;
  ASSERT_EQ(work->GetTags(&tags), kSuccess);
  EXPECT_EQ(tags.size(), 0u);
}

// Each case pairs an edit with a state of the backend that must stop it. In every case the service
// sees no change and the store gets no object.
TEST_F(SpaceWorkUploadTest, RefusalsBeforeAnyEdit) {
  struct Case {
    const char* name;
    std::function<void(SpaceWork::Pimpl*)> edit;
    std::function<void()> arrange;
    VelkResult result;
  } cases[] = {
      {"equal version", [](SpaceWork::Pimpl* w) { w->SetVersion("v4"); }, [] {},
       kErrorUserSpaceVersionOccupied},
      {"no write ticket", [](SpaceWork::Pimpl* w) { w->SetName("n"); },
       [this] {
         // Makes the service answer GetTicket with an error code, so the sync has no ticket to
         // write with.
         UserSpaceAnswer answer;
         answer.reply = UserSpaceReply::kRetcode;
         answer.retcode = 5;
         backend_->SetUserSpaceAnswer("GetTicket", answer);
       },
       kErrorUserSpaceGetTicketFailed},
      // Seeded last: the review copy stays for the cases after it.
      {"under review", [](SpaceWork::Pimpl* w) { w->SetName("n"); },
       [this] {
         SpaceWorkItem copy = user_space_test::Work(kWork, "w");
         copy.set_check_status(SPACE_WORK_IN_CHECK_STATUS_CHECKING);
         SeedInReview(copy);
       },
       static_cast<VelkResult>(13043)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SeedWork();
    c.arrange();
    // Placed after the seeding and arranging, so that only the calls of the sync itself are looked
    // at.
    Mark();
    auto work = Open(kWork);
    c.edit(work.get());
    EXPECT_EQ(SyncResult(work.get()), c.result) << rig_.base.Log();
    EXPECT_TRUE(Methods().empty());
    EXPECT_TRUE(Stored(kWork).empty());
    // An unchanged version text is found before a ticket is requested, so this refusal costs no
    // GetTicket call.
    if (c.result == kErrorUserSpaceVersionOccupied) {
      EXPECT_TRUE(SentNow<GetTicketRequest>("GetTicket").empty());
    }
    // Puts the normal ticket answer back; otherwise the case that breaks GetTicket would also
    // decide the one after it.
    backend_->SetUserSpaceAnswer("GetTicket", UserSpaceAnswer());
  }
}

TEST_F(SpaceWorkUploadTest, NewContentGoesIntoTheNextVersionsFolder) {
  SeedWork();
  auto work = Open(kWork);
  work->SetVersion("v5");
  // The three files cover a plain name, a subfolder with "%" in the name, and a file without
  // bytes.
  const std::string folder =
      Folder({{"a.txt", "alpha"}, {"dir/b%c.bin", "bee"}, {"empty", ""}});
  work->SetContentFromFolder(folder.c_str());
  ASSERT_EQ(SyncResult(work.get()), kSuccess) << rig_.base.Log();
  std::vector<std::string> stored = Stored(kWork);
  std::sort(stored.begin(), stored.end());
  // The name with "%" is stored unescaped, and "empty" has no object of its own: it appears only
  // in the description, which is why that lists three files.
  EXPECT_EQ(stored, Names({"/content_5/a.txt", "/content_5/dir/b%c.bin",
                           "/description_5.json"}));
  SpaceWorkDescription d;
  Json::Value root;
  ASSERT_TRUE(Json::Reader().parse(Object(kWork, "/description_5.json"), root));
  ASSERT_TRUE(d.ParseFromJson(root, nullptr));
  EXPECT_EQ(d.base_info.version, "v5");
  EXPECT_EQ(d.base_info.internal_version, 5u);
  EXPECT_EQ(d.content.root_dir, "content_5/");
  EXPECT_EQ(d.content.files.size(), 3u);
  EXPECT_TRUE(d.content.files.at("empty").is_empty);
  auto sent = SentNow<EditSpaceWorkRequest>("EditSpaceWork");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].item().version_id(), 5u);
  EXPECT_EQ(sent[0].item().version(), "v5");
  // The sum of the three files: 5 bytes of "alpha", 3 of "bee" and 0 of the empty one.
  EXPECT_EQ(sent[0].item().file_size(), 8u);
}

TEST_F(SpaceWorkUploadTest, UnchangedContentReusesThePreviousFolder) {
  SeedWork();
  auto work = Open(kWork);
  work->SetVersion("v5");
  ASSERT_EQ(SyncResult(work.get()), kSuccess) << rig_.base.Log();
  // No content_5 object may appear: version 5 consists of a new description alone.
  EXPECT_EQ(Stored(kWork), Names({"/description_5.json"}));
  SpaceWorkDescription d;
  Json::Value root;
  ASSERT_TRUE(Json::Reader().parse(Object(kWork, "/description_5.json"), root));
  ASSERT_TRUE(d.ParseFromJson(root, nullptr));
  // Version 5 keeps pointing at the folder of version 4, so old.txt is still found where it was
  // first stored. Only the version text and id are new.
  EXPECT_EQ(d.content.root_dir, "content_4/");
  ASSERT_EQ(d.content.files.count("old.txt"), 1u);
  EXPECT_EQ(d.base_info.version, "v5");
}

// An edit that keeps the content must not publish a version listing no
// file: without the previous description it fails.
TEST_F(SpaceWorkUploadTest,
       UnchangedContentWithoutThePreviousDescriptionFails) {
  // The case with no stored description must stay first: the bodies put by later cases remain in
  // the store. "[]" is valid JSON but not a description, so it tests the second half of the parse
  // condition.
  struct Case {
    const char* name;
    const char* body;  // null: no description stored
  } cases[] = {
      {"missing", nullptr}, {"not JSON", "{ no"}, {"no version", "[]"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Passing false leaves the store without a description of version 4, and no copy is installed
    // either, so the fallback finds nothing.
    SeedWork(SPACE_WORK_SHARE_LEVEL_PRIVATE, false);
    if (c.body != nullptr) {
      store_->PutObject(kWork, "/description_4.json", c.body);
    }
    Mark();
    auto work = Open(kWork);
    work->SetVersion("v5");
    EXPECT_EQ(SyncResult(work.get()), static_cast<VelkResult>(13031))
        << rig_.base.Log();
    EXPECT_TRUE(Methods().empty());
    // Asks the store directly, because the Object helper would count the expected absence as a
    // failure.
    std::string bytes;
    EXPECT_FALSE(store_->Object(kWork, "/description_5.json", &bytes));
  }
}

// One pair is plain and lands at 259 and 260 around the exclusive limit of 260; the other shows
// that the escaped length counts, not the 246 or 247 bytes on disk. The names stay below 255
// bytes, the usual limit for one file name, so the files can be created at all.
TEST_F(SpaceWorkUploadTest, PathLengthLimit) {
  // "content_5/" is 10 characters; each "%" counts three.
  struct Case {
    std::string name;
    VelkResult result;
  } cases[] = {{std::string(249, 'n'), kSuccess},
               {std::string(250, 'n'), kErrorUserSpaceFilePathTooLong},
               {std::string(245, 'n') + "%%", kErrorUserSpaceFilePathTooLong},
               {std::string(245, 'n') + "%", kSuccess}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.size());
    // Seeding again puts the work back to version id 4 and "v4". After a case that passes, the
    // service holds "v5", and the next case would be refused as an equal version.
    SeedWork();
    auto work = Open(kWork);
    work->SetVersion("v5");
    work->SetContentFromFolder(Folder({{c.name, "x"}}).c_str());
    EXPECT_EQ(SyncResult(work.get()), c.result) << rig_.base.Log();
  }
}

TEST_F(SpaceWorkUploadTest, PreviewAdmission) {
  // The size limit is inclusive: 1048576 bytes pass and one more is refused. The third case is
  // tiny, so its refusal comes from the file type and not from the size.
  struct Case {
    const char* name;
    size_t bytes;
    VelkResult result;
  } cases[] = {{"p.png", 1048576, kSuccess},
               {"q.png", 1048577, kSpaceWorkFileRefused},
               {"r.tga", 10, kSpaceWorkFileRefused}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SeedWork();
    // Cleared for each case, so the check for no requests below is not misled by the upload of an
    // accepted picture.
    store_->ClearRequests();
    auto work = Open(kWork);
    const std::string path = Picture(c.name, c.bytes);
    work->SetPreviewImage(path.c_str());
    ASSERT_EQ(SyncResult(work.get()), c.result) << rig_.base.Log();
    if (c.result != kSuccess) {
      // A refused picture must be stopped locally, before the store is contacted at all.
      EXPECT_TRUE(store_->Requests().empty());
      continue;
    }
    std::string name;
    // Calls the same generator as the upload, so the test follows the naming instead of fixing a
    // name of its own.
    ASSERT_TRUE(GenerateMd5Filename(path, &name));
    EXPECT_EQ(store_->ObjectAuthority(kWork, "/previews/" + name),
              "eWPrivateRPublic");
    VelkString url;
    ASSERT_EQ(work->GetPreviewUrl(&url), kSuccess);
    // The address given to the game is the plain download address without a signature, which works
    // because the object is publicly readable.
    EXPECT_EQ(std::string(url.c_str()),
              store_->WorkUrl(kWork) + "previews/" + name);
  }
}

// The edit changes just the name, yet the picture step still runs and asks for the upload address
// before it looks at the edits. The result is 13033 and the service receives no change.
TEST_F(SpaceWorkUploadTest, NoUploadAddressFailsEvenWithoutPictures) {
  SpaceWorkItem item = SeedWork();
  item.clear_upload_url();
  Seed(item);
  auto work = Open(kWork);
  work->SetName("n");
  EXPECT_EQ(SyncResult(work.get()), static_cast<VelkResult>(13033));
  EXPECT_TRUE(Methods().empty());
}

TEST_F(SpaceWorkUploadTest, UploaderFailuresBecomeSyncResults) {
  // The store busy on every attempt: the uploader gives up with 15.
  SeedWork();
  sandbox::UploadSwitches busy;
  busy.code_181 = 3;
  store_->SetUploadSwitches(busy);
  auto work = Open(kWork);
  // The preview is sent to the store before the edit goes to the service, so a failed transfer
  // leaves the work there as it was.
  work->SetPreviewImage(Picture("p.png", 10).c_str());
  EXPECT_EQ(SyncResult(work.get()), static_cast<VelkResult>(13037));
  EXPECT_TRUE(Methods().empty());

  // The whole mapping, checked without a transfer. Several uploader codes share a result, such as
  // 12 and 13 with 13034, and codes without one of their own, such as 25 and -1, become 1. Code 15
  // gives the 13037 seen in the transfer above.
  struct Case {
    int32_t code;
    int32_t result;
  } cases[] = {{0, 0},      {1, 13005},  {2, 1},      {10, 1},     {20, 1},
               {11, 2},     {23, 2},     {12, 13034}, {13, 13034}, {14, 13035},
               {15, 13037}, {16, 13036}, {17, 13014}, {18, 13040}, {19, 13038},
               {21, 13038}, {22, 13039}, {24, 13041}, {25, 1},     {-1, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(SpaceWork::Pimpl::ConvertUploaderResult(c.code), c.result)
        << c.code;
  }
}

TEST_F(SpaceWorkUploadTest, CancelDuringATransferEnds13005) {
  SeedWork();
  sandbox::UploadSwitches slow;
  // The delay on each slice keeps the 3 MiB transfer going long enough for the cancel to arrive in
  // the middle of it.
  slow.slice_delay_ms = 200;
  store_->SetUploadSwitches(slow);
  auto work = Open(kWork);
  work->SetVersion("v5");
  work->SetContentFromFolder(
      Folder({{"big.bin", std::string(3 * 1048576, 'b')}}).c_str());
  const size_t before = rig_.base.EventCount();
  ASSERT_EQ(work->StartSync("u"), kSuccess);
  // RunPosted does not return until the upload has ended, so it needs a thread of its own while
  // this one watches the store and cancels.
  std::thread worker([this] { rig_.base.RunPosted(); });
  // Waits until the store has seen a slice request, for about ten seconds at most (1000 rounds of
  // 10 ms). Cancelling sooner would hit the checks before the transfer and not the uploader's own.
  for (int i = 0; i < 1000; ++i) {
    bool slicing = false;
    for (const auto& r : store_->Requests()) {
      // Requests without an "op" field also occur, so its presence is tested before at(), which
      // would throw.
      slicing |= r.form.count("op") && r.form.at("op") == "upload_slice_data";
    }
    if (slicing) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(work->CancelSync(), kSuccess);
  // Joined before the events are read, so the result has been delivered by then. The count must
  // rise by exactly one: a cancel may not produce a second result.
  worker.join();
  ASSERT_EQ(rig_.base.EventCount(), before + 1);
  EXPECT_EQ(rig_.base.Last<velk_event::SyncSpaceWorkResult>()->result,
            kErrorUserSpaceUserCancelSync);
  EXPECT_TRUE(Methods().empty());
}

// The edit's metadata starts from the service's list, not the object's copy.
TEST_F(SpaceWorkUploadTest, MetadataEditKeepsKeysTheObjectNeverFetched) {
  SeedWork();
  auto work = Open(kWork);
  work->SetMetadata("mine", "1");
  ASSERT_EQ(SyncResult(work.get()), kSuccess) << rig_.base.Log();
  auto sent = SentNow<EditSpaceWorkRequest>("EditSpaceWork");
  ASSERT_EQ(sent.size(), 1u);
  std::map<std::string, std::string> meta;
  for (const auto& kv : sent[0].item().metadatas()) meta[kv.key()] = kv.value();
  // The sync adds the third key by itself, with an empty list as its value; the test never sets
  // it. "elsewhere" was never read by this object and still has to survive the edit.
  EXPECT_EQ(meta, (std::map<std::string, std::string>{
                      {"elsewhere", "kept"},
                      {"mine", "1"},
                      {"velk_game_ids_denpendcies", "[]"}}));

  Mark();
  // One key was set by this object, the other is known only to the service. Both must be missing
  // from the list sent, leaving just the key the sync adds.
  work->RemoveMetadata("mine");
  work->RemoveMetadata("elsewhere");
  ASSERT_EQ(SyncResult(work.get()), kSuccess) << rig_.base.Log();
  sent = SentNow<EditSpaceWorkRequest>("EditSpaceWork");
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].item().metadatas_size(), 1);
  EXPECT_EQ(sent[0].item().metadatas(0).key(), "velk_game_ids_denpendcies");
  VelkString value;
  // The removal also has to show in the object itself, not only in the request.
  EXPECT_NE(work->GetMetadata("mine", &value), kSuccess);
}

TEST_F(SpaceWorkUploadTest, NoSignatureSessionOrUploadAddressIsLogged) {
  velk::testing::ProcessLogReader process_log;
  // A second version with unchanged content also reads with a signature.
  SeedWork();
  auto edited = Open(kWork);
  edited->SetVersion("v5");
  ASSERT_EQ(SyncResult(edited.get()), kSuccess) << rig_.base.Log();
  auto work = Open(0);
  work->SetName("fresh");
  work->SetVersion("1.0");
  work->SetContentFromFolder(
      Folder({{"big.bin", std::string(1048576 + 5, 'b')}, {"a", "a"}}).c_str());
  work->SetPreviewImage(Picture("p.png", 10).c_str());
  ASSERT_EQ(SyncResult(work.get()), kSuccess) << rig_.base.Log();
  const uint64_t id = work->GetSpaceWorkID().id;
  // Both the rig's log and the process log are searched, since the work and the uploader need not
  // write to the same one.
  const std::string log =
      rig_.base.Log() + process_log.ReadThrough("upload log done");
  // The store's host may show, but no upload address below it.
  for (uint64_t space : {id, kWork}) {
    EXPECT_EQ(log.find(store_->BaseUrl() + "/" + std::to_string(space)),
              std::string::npos);
  }
  EXPECT_EQ(log.find("?sign="), std::string::npos);
  // The values to search for are taken from the requests the store really received: authorization
  // headers, upload sessions and read signatures. A set keeps repeated ones once.
  std::set<std::string> secrets;
  for (const auto& r : store_->Requests()) {
    if (!r.authorization.empty()) secrets.insert(r.authorization);
    if (r.form.count("session")) secrets.insert(r.form.at("session"));
    const size_t sign = r.target.find("sign=");
    // Skips the five characters of "sign=" and takes the rest of the target, so the signature is
    // searched for in the encoded form it had on the wire.
    if (sign != std::string::npos) secrets.insert(r.target.substr(sign + 5));
  }
  // Without this lower bound the loop below would pass on an empty set and prove nothing.
  EXPECT_GE(secrets.size(), 3u);
  for (const std::string& secret : secrets) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

TEST_F(SpaceWorkUploadTest, AnotherObjectDownloadsWhatWasPublished) {
  StartDownloadProxy();
  auto work = Open(0);
  work->SetName("shared");
  work->SetVersion("1.0");
  work->SetShareLevel(kVelkSpaceWorkShareLevelPrivate);
  work->SetContentFromFolder(
      Folder({{"a.txt", "alpha"}, {"dir/b c.bin", std::string(3000, 'b')}})
          .c_str());
  work->SetPreviewImage(Picture("p.png", 10).c_str());
  ASSERT_EQ(SyncResult(work.get()), kSuccess) << rig_.base.Log();
  const uint64_t id = work->GetSpaceWorkID().id;

  // A second rig gives the reader its own folders, log and events, so a file found there must have
  // been downloaded. The service side, pimpl_, is shared with the publisher.
  Rig reader_rig;
  SpaceWorkOutside outside = reader_rig.Make();
  outside.http_get = SpaceWorkOutside::Library().http_get;
  // Packages the reader sends to the download proxy are handled directly by the one in this
  // process, and its answers come back through the given channel.
  outside.proxy_package = [this](const velk_game_protocol::VelkGameMessage& m,
                                 std::weak_ptr<INamedPipeListener> channel) {
    return download_->proxy().HandleChannelPackage(&m, std::move(channel));
  };
  auto reader = reader_rig.NewWork(id, {}, pimpl_, &outside);
  const size_t before = reader_rig.base.EventCount();
  ASSERT_EQ(reader->StartSync(""), kSuccess);
  // Nothing advances by itself here: each round runs the reader's posted steps, moves the proxy's
  // clock by 30 and lets the download manager work. The short sleep leaves time for the real HTTPS
  // transfers, and 5000 rounds bound the wait.
  for (int i = 0; i < 5000 && reader_rig.base.EventCount() == before; ++i) {
    reader_rig.base.RunPosted();
    now_ += 30;
    download_->manager().update();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  auto* done = reader_rig.base.Last<velk_event::SyncSpaceWorkResult>();
  ASSERT_NE(done, nullptr);
  ASSERT_EQ(done->result, kSuccess) << reader_rig.base.Log();
  const auto formal = reader->FormalPaths();
  // Compares bytes in the reader's final folder. The second file has a subfolder and a space in
  // its name, so the path must survive the encoding on upload and on download.
  EXPECT_EQ(ReadFile(formal.content_folder + "a.txt"), "alpha");
  EXPECT_EQ(ReadFile(formal.content_folder + "dir/b c.bin"),
            std::string(3000, 'b'));
  VelkString version;
  // The version text was set by the publisher alone, so finding it here shows that the description
  // arrived with the files.
  ASSERT_EQ(reader->GetLocalVersion(&version), kSuccess);
  EXPECT_STREQ(version.c_str(), "1.0");
}

}  // namespace
}  // namespace velk
