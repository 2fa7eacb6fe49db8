// The space-work object: its own slot and neutral answers, the published
// properties and the pending edits, its state, and how the helper hands
// works out.
#include "sdk/modules/velk_sdk/space_work/space_work.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "sdk/modules/velk_sdk/space_work/space_work_test_support.h"
#include "sdk/modules/velk_sdk_game/factory/slot_order.h"
#include "sdk/modules/velk_sdk_game/factory/virtual_slot.h"

namespace velk {
namespace {

using space_work_test::Rig;
using space_work_test::WriteText;

// The implementing class's own operation takes the first slot past the
// interface's, which no game reaches.
TEST(SpaceWorkTest, GetGameIdTakesTheSlotPastTheInterface) {
  // A virtual function added ahead of GetGameID in the class, or a change to the interface's own
  // list, moves one of the two sides and fails this check.
  EXPECT_EQ(VirtualSlotOf(&SpaceWork::GetGameID), SlotAfter<IVelkSpaceWork>());
}

// An object without an implementation must still answer every call: kFailure where a result code
// is returned, and zero, false or an invalid id elsewhere. IsContentBackupMissing is the exception
// that answers true.
TEST(SpaceWorkTest, WithoutImplementationEveryOperationIsNeutral) {
  SpaceWork work(nullptr);
  // Shared by all the string getters below, so a single one that writes to its output would be
  // caught by the check at the end.
  VelkString text("kept");
  VelkArray<VelkString> texts;
  VelkArray<VelkKeyValue> pairs;
  VelkArray<SpaceWorkID> ids;
  VelkArray<VelkID> players;
  VelkArray<VelkGameID> games;
  VelkArray<VelkSpaceWorkVoteDetail> votes;
  VelkSpaceWorkSyncProgress progress;
  VelkGameID game;
  // A value other than zero, so that a statistic call which resets its output is noticed.
  uint64_t value = 5;
  const VelkString k("k");
  struct Case {
    const char* operation;
    // The calls are stored and run in the loop below, so the name can be printed with the one that
    // fails. They capture by reference and share the outputs above.
    std::function<bool()> answers_neutral;
  } const kCases[] = {
      {"GetComponentVersion", [&] { return work.GetComponentVersion() == 0; }},
      {"GetSpaceWorkID", [&] { return !work.GetSpaceWorkID().IsValid(); }},
      {"Editable", [&] { return !work.Editable(); }},
      {"StartSync", [&] { return work.StartSync(k) == kFailure; }},
      {"GetSyncProgress",
       [&] { return work.GetSyncProgress(&progress) == kFailure; }},
      {"CancelSync", [&] { return work.CancelSync() == kFailure; }},
      {"GetWorkLocalFolder",
       [&] { return work.GetWorkLocalFolder(&text) == kFailure; }},
      {"AsyncUpdateMetadata",
       [&] { return work.AsyncUpdateMetadata(k) == kFailure; }},
      {"GetName", [&] { return work.GetName(&text) == kFailure; }},
      {"GetDescription",
       [&] { return work.GetDescription(&text) == kFailure; }},
      {"GetUrl", [&] { return work.GetUrl(&text) == kFailure; }},
      {"GetCreateTime", [&] { return work.GetCreateTime() == 0; }},
      {"GetLastUpdateTime", [&] { return work.GetLastUpdateTime() == 0; }},
      {"GetWorkFileSize", [&] { return work.GetWorkFileSize() == 0; }},
      {"GetTags", [&] { return work.GetTags(&texts) == kFailure; }},
      {"GetPreviewImage",
       [&] { return work.GetPreviewImage(&text) == kFailure; }},
      {"GetVersion", [&] { return work.GetVersion(&text) == kFailure; }},
      {"GetDownloadCount", [&] { return work.GetDownloadCount() == 0; }},
      {"GetSubscribedCount", [&] { return work.GetSubscribedCount() == 0; }},
      {"GetShareLevel", [&] { return work.GetShareLevel() == 0; }},
      {"GetScore", [&] { return work.GetScore() == 0; }},
      {"GetMetadata", [&] { return work.GetMetadata(k, &text) == kFailure; }},
      {"GetMyVote", [&] { return work.GetMyVote() == 0; }},
      {"IsFavorite", [&] { return !work.IsFavorite(); }},
      {"IsSubscribed", [&] { return !work.IsSubscribed(); }},
      {"SetName", [&] { return work.SetName(k) == kFailure; }},
      {"SetDescription", [&] { return work.SetDescription(k) == kFailure; }},
      {"SetTags", [&] { return work.SetTags(texts) == kFailure; }},
      {"SetPreviewImage", [&] { return work.SetPreviewImage(k) == kFailure; }},
      {"SetVersion", [&] { return work.SetVersion(k) == kFailure; }},
      {"SetShareLevel", [&] { return work.SetShareLevel() == kFailure; }},
      {"SetMetadata", [&] { return work.SetMetadata(k, k) == kFailure; }},
      {"SetContentFromFolder",
       [&] { return work.SetContentFromFolder(k) == kFailure; }},
      {"GetAllMetadata",
       [&] { return work.GetAllMetadata(&pairs) == kFailure; }},
      {"GetAdditionalPreviewUrls",
       [&] { return work.GetAdditionalPreviewUrls(&texts) == kFailure; }},
      {"GetAssociatedSpaceWorks",
       [&] { return work.GetAssociatedSpaceWorks(&ids) == kFailure; }},
      {"GetLanguages", [&] { return work.GetLanguages(&texts) == kFailure; }},
      {"RemoveMetadata", [&] { return work.RemoveMetadata(k) == kFailure; }},
      {"SetAdditionalPreviews",
       [&] { return work.SetAdditionalPreviews(texts) == kFailure; }},
      {"SetAssociatedSpaceWorks",
       [&] { return work.SetAssociatedSpaceWorks(ids) == kFailure; }},
      {"SetLanguages", [&] { return work.SetLanguages(texts) == kFailure; }},
      {"GetPreviewUrl", [&] { return work.GetPreviewUrl(&text) == kFailure; }},
      {"GetVoteDetail", [&] { return work.GetVoteDetail(&votes) == kFailure; }},
      {"GetUploaderIDs",
       [&] { return work.GetUploaderIDs(&players) == kFailure; }},
      {"SetUpdateOptions",
       [&] { return work.SetUpdateOptions({}) == kFailure; }},
      {"GetStatistic",
       [&] {
         // Both parts count: the call fails, and the caller's number is still 5 afterwards.
         return work.GetStatistic(kVelkSpaceWorkStatisticTypeScore, &value) ==
                    kFailure &&
                value == 5;
       }},
      {"RemovePreviewImage",
       [&] { return work.RemovePreviewImage() == kFailure; }},
      {"GetState", [&] { return work.GetState() == kVelkSpaceWorkStateNone; }},
      {"AddAssociatedGameIDs",
       [&] { return work.AddAssociatedGameIDs(games) == kFailure; }},
      {"RemoveAssociatedGameIDs",
       [&] { return work.RemoveAssociatedGameIDs(games) == kFailure; }},
      {"GetAssociatedGameIDs",
       [&] { return work.GetAssociatedGameIDs(&games) == kFailure; }},
      {"GetLocalVersion",
       [&] { return work.GetLocalVersion(&text) == kFailure; }},
      {"GetGameID", [&] { return work.GetGameID(&game) == kFailure; }},
      {"GetContentBackupFolder",
       [&] { return work.GetContentBackupFolder(&text) == kFailure; }},
      {"GetContentFolder",
       [&] { return work.GetContentFolder(&text) == kFailure; }},
      {"IsContentBackupMissing", [&] { return work.IsContentBackupMissing(); }},
      {"SetFixedContentDownloadPath",
       [&] { return work.SetFixedContentDownloadPath(k) == kFailure; }},
      {"SetContentFileList",
       [&] { return work.SetContentFileList(k, texts) == kFailure; }},
      {"IsLocalContentNotChanged",
       [&] { return !work.IsLocalContentNotChanged(); }},
      {"GetLastSyncActivityTick",
       [&] { return work.GetLastSyncActivityTick() == 0; }},
  };
  for (const Case& c : kCases) EXPECT_TRUE(c.answers_neutral()) << c.operation;
  // Close has no result to check; it only has to get by without an implementation.
  work.Close();
  // The caller's outputs are left as they were.
  EXPECT_STREQ(text.c_str(), "kept");
  EXPECT_EQ(texts.size(), 0u);
}

VelkArray<VelkString> Texts(const std::vector<std::string>& values) {
  VelkArray<VelkString> out;
  for (const auto& v : values) out.push_back(v.c_str());
  return out;
}

// A published item with two reserved metadata entries and one of the game's own. The reserved
// lists contain entries that do not fit, so that the readers' handling of them can be tested.
SpaceWorkItem PublishedItem() {
  SpaceWorkItem item = user_space_test::Work(42, "the work");
  item.set_version("1.0");
  item.set_file_size(10);
  item.add_tags("t1");
  auto* lang = item.add_metadatas();
  lang->set_key("velk_language");
  // The list mixes in a number and ends with a line break. The reader is expected to give back the
  // two strings and to pass over the 3.
  lang->set_value("[\"en\",\"fr\",3]\n");
  auto* games = item.add_metadatas();
  games->set_key("velk_game_ids_denpendcies");
  // Four entries with "9" twice, in an order that is neither numeric nor textual, so that merging
  // and sorting both show in the result.
  games->set_value("[\"9\",\"10\",\"9\",\"x\"]");
  auto* mine = item.add_metadatas();
  mine->set_key("colour");
  mine->set_value("blue");
  return item;
}

// Before any item is applied, the getters differ in how they say "nothing": the name is an empty
// success, the version a failure, a statistic a successful zero, and the preview image has a code
// of its own.
TEST(SpaceWorkTest, FreshWorkAnswersEmptyNameAndNoVersion) {
  Rig rig;
  auto work = rig.NewWork(42);
  VelkString text("x");
  EXPECT_EQ(work->GetName(&text), kSuccess);
  EXPECT_STREQ(text.c_str(), "");
  EXPECT_EQ(work->GetVersion(&text), kFailure);
  // Starts at 1, so the zero read below must have been written by the successful call.
  uint64_t value = 1;
  EXPECT_EQ(work->GetStatistic(EnumVelkSpaceWorkStatisticType{5}, &value),
            kErrorInvalidParam);
  EXPECT_EQ(
      work->GetStatistic(kVelkSpaceWorkStatisticTypeFavoritedCount, &value),
      kSuccess);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(work->GetPreviewImage(&text), kErrorUserSpaceNoData);
  EXPECT_EQ(work->GetName(nullptr), kErrorInvalidParam);
}

TEST(SpaceWorkTest, PublishedMetadataAndReservedKeys) {
  Rig rig;
  auto work = rig.NewWork(42);
  work->ApplySpaceWorkItem(PublishedItem());
  VelkArray<VelkKeyValue> all;
  ASSERT_EQ(work->GetAllMetadata(&all), kSuccess);
  // Of the three metadata entries only "colour" is listed; the two reserved ones are reached
  // through their own getters.
  ASSERT_EQ(all.size(), 1u);
  EXPECT_STREQ(all.Item(0).key.c_str(), "colour");
  VelkArray<VelkString> languages;
  ASSERT_EQ(work->GetLanguages(&languages), kSuccess);
  ASSERT_EQ(languages.size(), 2u);
  EXPECT_STREQ(languages.Item(1).c_str(), "fr");
  VelkArray<VelkGameID> games;
  // A text that is no number is not a game id: the list is refused whole.
  EXPECT_EQ(work->GetAssociatedGameIDs(&games), kSuccess);
  // The second "9" is merged with the first, which leaves three of the four entries. They come
  // back in text order, not by number, and "x" reads as id 0.
  ASSERT_EQ(games.size(), 3u);
  EXPECT_EQ(games.Item(0).id, 10u);  // "10" < "9" < "x" as texts
  EXPECT_EQ(games.Item(1).id, 9u);
  EXPECT_EQ(games.Item(2).id, 0u);
  VelkString value;
  // A reserved key is refused with its own code even though the item holds a value for it. A key
  // that is merely absent, like "size" below, gives a plain failure.
  EXPECT_EQ(work->GetMetadata("velk_language", &value),
            kSpaceWorkInvalidCustomKey);
  EXPECT_EQ(work->GetMetadata("colour", &value), kSuccess);
  EXPECT_STREQ(value.c_str(), "blue");
  EXPECT_EQ(work->GetMetadata("size", &value), kFailure);
}

TEST(SpaceWorkTest, SetterCases) {
  Rig rig;
  auto work = rig.NewWork(42);
  // The two lists sit on either side of the limit: 20 previews are taken and 21 are refused.
  std::vector<std::string> twenty(20, "p.png");
  std::vector<std::string> twenty_one(21, "p.png");
  // The cases share one work and run in order. The metadata keys show that the reserved prefix is
  // "velk" in any letter case and needs no underscore after it: "VELK" and "velkx" are refused,
  // while "vel" is too short to match and even the empty key is accepted.
  struct Case {
    const char* name;
    std::function<VelkResult()> call;
    VelkResult answer;
  } const kCases[] = {
      {"20 previews",
       [&] { return work->SetAdditionalPreviews(Texts(twenty)); }, kSuccess},
      {"21 previews",
       [&] { return work->SetAdditionalPreviews(Texts(twenty_one)); },
       kErrorInvalidParam},
      {"Velk_x", [&] { return work->SetMetadata("Velk_x", "v"); },
       kSpaceWorkInvalidCustomKey},
      {"VELK", [&] { return work->SetMetadata("VELK", "v"); },
       kSpaceWorkInvalidCustomKey},
      {"vel", [&] { return work->SetMetadata("vel", "v"); }, kSuccess},
      {"empty key", [&] { return work->SetMetadata("", "v"); }, kSuccess},
      {"remove reserved", [&] { return work->RemoveMetadata("velkx"); },
       kSpaceWorkInvalidCustomKey},
      {"empty version", [&] { return work->SetVersion(""); },
       kErrorInvalidParam},
      {"share level 3",
       [&] { return work->SetShareLevel(EnumVelkSpaceWorkShareLevel(3)); },
       kErrorInvalidParam},
      {"empty content folder", [&] { return work->SetContentFromFolder(""); },
       kErrorInvalidParam},
      {"file list outside the base",
       [&] {
         // One path outside the base refuses the whole list, although the first one lies inside.
         // The next case starts with the base as text but climbs out of it, so comparing prefixes
         // alone would not be enough.
         return work->SetContentFileList("/d", Texts({"/d/x.sav", "/e/x.sav"}));
       },
       kErrorInvalidParam},
      {"file list climbing out",
       [&] { return work->SetContentFileList("/d", Texts({"/d/../x.sav"})); },
       kErrorInvalidParam},
      {"empty file list",
       [&] { return work->SetContentFileList("/d", Texts({})); },
       kErrorInvalidParam},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.call(), c.answer) << c.name;
}

// Edits gather in the work until a sync takes them, and SnapshotEdits returns what has gathered so
// far. The setters also bring paths and lists into one form, which is what the checks below
// compare.
TEST(SpaceWorkTest, PendingEditsAccumulate) {
  Rig rig;
  auto work = rig.NewWork(42);
  ASSERT_EQ(work->SetTags(Texts({"a"})), kSuccess);
  // A second SetTags adds to the first instead of replacing it: {a} followed by {b, a} gives {a,
  // b}.
  ASSERT_EQ(work->SetTags(Texts({"b", "a"})), kSuccess);
  ASSERT_EQ(work->SetLanguages(Texts({"en", "fr"})), kSuccess);
  // Backslashes become slashes in the base and in the files, so the base reads "/d/" and the
  // second file "/d/y.sav". Both files are then found to lie under the base.
  ASSERT_EQ(work->SetContentFileList("/d\\", Texts({"/d/x.sav", "/d\\y.sav"})),
            kSuccess);
  // The folder loses its closing slash, whereas the base folder of a file list keeps one.
  ASSERT_EQ(work->SetContentFromFolder("/my/folder/"), kSuccess);
  VelkArray<VelkGameID> games;
  games.push_back(VelkGameID(77));
  ASSERT_EQ(work->AddAssociatedGameIDs(games), kSuccess);
  const SpaceWorkPendingEdits edits = work->SnapshotEdits();
  EXPECT_EQ(edits.tags, (std::set<std::string>{"a", "b"}));
  // Languages are stored as a reserved metadata entry, a JSON list with a line break at its end,
  // the same form a published item carries.
  EXPECT_EQ(edits.set_metadata.at("velk_language"), "[\"en\",\"fr\"]\n");
  EXPECT_EQ(edits.content_base_dir, "/d/");
  EXPECT_EQ(edits.content_files,
            (std::set<std::string>{"/d/x.sav", "/d/y.sav"}));
  EXPECT_EQ(edits.content_folder, "/my/folder");
  EXPECT_EQ(edits.add_game_ids, (std::set<std::string>{"77"}));
  // The languages were set through their own setter, yet they count as a metadata edit, so
  // metadata is flagged along with tags and content.
  EXPECT_TRUE(edits.Has(kEditTags) && edits.Has(kEditMetadata) &&
              edits.Has(kEditContent));
}

// For this type the level itself is checked: private is refused and public accepted on the same
// work.
TEST(SpaceWorkTest, GameInternalWorkIsPublicOnly) {
  Rig rig;
  auto work = rig.NewWork(0, kVelkSpaceWorkTypeGameInternal);
  EXPECT_EQ(work->SetShareLevel(kVelkSpaceWorkShareLevelPrivate),
            kErrorInvalidParam);
  EXPECT_EQ(work->SetShareLevel(kVelkSpaceWorkShareLevelPublic), kSuccess);
}

// The user may go on editing while an upload runs. When it completes, an edit is dropped only if
// its value is still the one the upload took, so a newer value waits for the next sync.
TEST(SpaceWorkTest, CompletionClearsOnlyTheEditsItsUploadTook) {
  SpaceWorkPendingEdits now;
  now.name = "new name";
  now.changed[kEditName] = true;
  now.description = "d";
  now.changed[kEditDescription] = true;
  SpaceWorkPendingEdits taken = now;
  // The snapshot says "old name" while the work now says "new name", so the name stays pending.
  // The description is equal in both and is cleared.
  taken.name = "old name";  // changed after the snapshot
  now.ClearTaken(taken);
  EXPECT_TRUE(now.Has(kEditName));
  EXPECT_EQ(now.name, "new name");
  EXPECT_FALSE(now.Has(kEditDescription));
}

TEST(SpaceWorkTest, LocalPaths) {
  Rig rig;
  SpaceWorkOutside outside = rig.Make();
  // Built by hand instead of through the rig's NewWork, because the test needs its own user data
  // path, one written with backslashes.
  auto work = std::make_shared<SpaceWork::Pimpl>(outside, nullptr);
  SpaceWorkConstruction c;
  c.user_data_path = rig.dir.path() + "\\data\\";
  c.sw_id = 42;
  work->Initialize(c);
  // The mixed path comes out with slashes only, and everything the work keeps lies under
  // user_space and its id, split into a formal and a temp side.
  const std::string root = rig.dir.path() + "/data/user_space/42/";
  EXPECT_EQ(work->FormalPaths().description_file,
            root + "formal/description.json");
  EXPECT_EQ(work->TempPaths().content_folder, root + "temp/content/");
  VelkString folder;
  // The folder shown to the game is the formal content folder, never the temp one.
  ASSERT_EQ(work->GetWorkLocalFolder(&folder), kSuccess);
  EXPECT_EQ(std::string(folder.c_str()), root + "formal/content/");

  // A fixed folder moves only the installed content; the backup stays under the work's own root.
  // The path ends in exactly one slash whether or not the caller gave one.
  const std::string fixed = rig.dir.path() + "/saves";
  ASSERT_EQ(work->SetFixedContentDownloadPath(fixed.c_str()), kSuccess);
  EXPECT_EQ(work->FormalPaths().content_folder, fixed + "/");
  ASSERT_EQ(work->GetContentBackupFolder(&folder), kSuccess);
  EXPECT_EQ(std::string(folder.c_str()), root + "formal/content_velkback/");
  ASSERT_EQ(work->SetFixedContentDownloadPath((fixed + "/").c_str()), kSuccess);
  EXPECT_EQ(work->FormalPaths().content_folder, fixed + "/");
  // The path exists but is a file, so it cannot serve as a content folder and is refused.
  WriteText(rig.dir.path() + "/plain", "x");
  EXPECT_EQ(
      work->SetFixedContentDownloadPath((rig.dir.path() + "/plain").c_str()),
      kErrorInvalidParam);

  // The description's address is the item's download URL followed by the version id, so version 7
  // gives description_7.json. Without a download URL the answer is an empty string and not a
  // half-built address.
  SpaceWorkItem item;
  item.set_sw_id(42);
  item.set_download_url("https://store/w42");
  item.set_version_id(7);
  EXPECT_EQ(SpaceWork::Pimpl::GetDescDownloadUrl(item, nullptr),
            "https://store/w42/description_7.json");
  item.clear_download_url();
  EXPECT_EQ(SpaceWork::Pimpl::GetDescDownloadUrl(item, nullptr), "");

  // A preview name that could climb out of the preview folder is not taken.
  item.set_preview_url("https://cdn/..");
  work->GeneratePreviewLocalPath(item);
  EXPECT_EQ(work->FormalPaths().preview_file, "");
  item.set_preview_url("https://cdn/p.png");
  work->GeneratePreviewLocalPath(item);
  EXPECT_EQ(work->FormalPaths().preview_file, root + "formal/preview/p.png");
}

// What the cloud-storage component reads of a work it holds: where the
// content lies, also once a fixed folder has moved it.
TEST(SpaceWorkTest, ContentFolderFollowsTheFixedFolder) {
  Rig rig;
  SpaceWorkOutside outside = rig.Make();
  auto pimpl = std::make_shared<SpaceWork::Pimpl>(outside, nullptr);
  SpaceWorkConstruction c;
  c.user_data_path = rig.dir.path() + "/data/";
  c.sw_id = 42;
  pimpl->Initialize(c);
  // Asked through the facade, as the component does, and not on the implementation as in the test
  // before.
  SpaceWork work(pimpl);
  VelkString folder;
  ASSERT_EQ(work.GetContentFolder(&folder), kSuccess);
  EXPECT_EQ(std::string(folder.c_str()),
            rig.dir.path() + "/data/user_space/42/formal/content/");
  const std::string fixed = rig.dir.path() + "/saves";
  ASSERT_EQ(work.SetFixedContentDownloadPath(fixed.c_str()), kSuccess);
  ASSERT_EQ(work.GetContentFolder(&folder), kSuccess);
  EXPECT_EQ(std::string(folder.c_str()), fixed + "/");
  EXPECT_EQ(work.GetContentFolder(nullptr), kErrorInvalidParam);
}

// An installed copy that passes the quick check: files stamped with the
// description's time and of the listed sizes.
void Install(SpaceWork::Pimpl* work,
             const std::map<std::string, std::string>& files,
             uint32_t version_id = 3) {
  // The files are written first and RewriteFormalContent comes last, as the quick check compares
  // the files on disk with the description that this call stores.
  SpaceWorkDescription d;
  d.base_info.version = "1";
  d.base_info.internal_version = version_id;
  d.content.root_dir = "content_3/";
  const SpaceWorkLocalPaths formal = work->FormalPaths();
  for (const auto& [path, bytes] : files) {
    WriteText(formal.content_folder + path, bytes);
    ContentFileEntry e;
    e.path = path;
    e.size = bytes.size();
    e.is_empty = bytes.empty();
    // This is not the digest of the bytes, and the copy still counts as installed in the state
    // test. The quick check therefore goes by time and size and does not read the contents.
    if (!e.is_empty) e.sha = "00";
    d.content.AddEntry(e);
  }
  // A failed ASSERT in a helper function returns from the helper only; the calling test goes on,
  // with the failure already recorded.
  ASSERT_TRUE(work->RewriteFormalContent(&d, true));
}

TEST(SpaceWorkTest, StateFollowsInstalledCopyAndSync) {
  Rig rig;
  // A work without an id has nothing to sync, so its state is none; with an id but no installed
  // copy it needs a sync.
  EXPECT_EQ(rig.NewWork(0)->GetState(), kVelkSpaceWorkStateNone);
  auto work = rig.NewWork(42);
  EXPECT_EQ(work->GetState(), kVelkSpaceWorkStateNeedSync);
  Install(work.get(), {{"a", "abc"}});
  EXPECT_EQ(work->GetState(), kVelkSpaceWorkStateDownloaded);
  // Touched after installing: no longer the installed version.
  std::filesystem::last_write_time(
      work->FormalPaths().content_folder + "a",
      std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
  EXPECT_EQ(work->GetState(), kVelkSpaceWorkStateNeedSync);

  ASSERT_EQ(work->StartSync(""), kSuccess);  // posted, not yet run
  // The state changes as soon as StartSync accepts, before the posted task has run.
  EXPECT_EQ(work->GetState(), 6);
  work->CancelSync();
  work->Close();
  // The task posted by StartSync is still queued after Close. Running it now shows that it copes
  // with a work that was closed in the meantime.
  rig.base.RunPosted();

  auto editing = rig.NewWork(43);
  ASSERT_EQ(editing->SetName("n"), kSuccess);
  ASSERT_EQ(editing->StartSync(""), kSuccess);
  // The only difference from the work above is the pending name, and it changes the state of a
  // started sync from 6 to 10.
  EXPECT_EQ(editing->GetState(), 10);
  editing->Close();
  rig.base.RunPosted();
}

// Opening needs both a work id and a known user, while creating needs neither: the same data that
// OpenSpaceWork refuses is good enough for CreateSpaceWork.
TEST(SpaceWorkTest, HelperOpensAndCreatesWorks) {
  user_space_test::Outside outside;
  UserSpaceBaseHelper helper(
      std::make_shared<UserSpaceBaseHelper::Pimpl>(outside.Make()));
  UserSpaceRequiredDatas datas = user_space_test::Datas();
  EXPECT_EQ(helper.OpenSpaceWork(datas, SpaceWorkID(0)), nullptr);
  UserSpaceRequiredDatas unknown = datas;
  unknown.velk_id = 0;
  EXPECT_EQ(helper.OpenSpaceWork(unknown, SpaceWorkID(5)), nullptr);
  IVelkSpaceWork* a = helper.OpenSpaceWork(datas, SpaceWorkID(5));
  IVelkSpaceWork* b = helper.OpenSpaceWork(datas, SpaceWorkID(5));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Opening one id twice gives two separate objects, so each caller releases its own.
  EXPECT_NE(a, b);
  EXPECT_EQ(a->GetSpaceWorkID().id, 5u);
  IVelkSpaceWork* created =
      helper.CreateSpaceWork(unknown, kVelkSpaceWorkTypeMod);
  ASSERT_NE(created, nullptr);
  // A created work has no id yet and therefore no state.
  EXPECT_FALSE(created->GetSpaceWorkID().IsValid());
  EXPECT_EQ(created->GetState(), kVelkSpaceWorkStateNone);
  a->Release();
  b->Release();
  created->Release();
  // Releasing works that never synced reports nothing.
  EXPECT_EQ(outside.EventCount(), 0u);
}

}  // namespace
}  // namespace velk
