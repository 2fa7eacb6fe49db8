// The save folders of a remote storage on disk: the local status, the move
// of the legacy saves into the save space work's folder, marking uploaded
// files, the conversion of the INI description and the comparison with the
// server's description.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sdk/modules/velk_sdk/space_work/space_work_test_support.h"
#include "sdk/modules/velk_sdk/storage/remote_storage_save_work_test_support.h"
#include "sdk/modules/velk_sdk/storage/velk_remote_storage_conf.h"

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

// Runs the save folder code of a remote storage against real files on disk and reads back return
// codes, moved files and rewritten descriptions. A fixture starts one rig per test and can hand
// the storage a save space work; tests then write saves and a description below the legacy folder
// before calling the storage. A second fixture built on it skips the download: it writes the
// server's description where the comparison looks for it, puts the game's side into the storage's
// own map, and takes the outcome from the logged result and the upload and download lists.
constexpr uint64_t kGame = 4201;

class RemoteStorageFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override { rig_.Start(kGame); }

  VelkRemoteStorage& storage() { return *rig_.storage(); }
  // Returned without a closing separator, so callers add "/files" or "/files_description.json"
  // themselves.
  std::string legacy() const { return rig_.legacy(); }
  // A save space work whose local folder lies below the rig's folder.
  std::string GiveWork(uint64_t id) {
    auto work = works_.NewWork(id, kVelkSpaceWorkTypeGameSave);
    rig_.GiveWork(work);
    // Unlike legacy(), this path is used with its closing separator already there: the tests
    // append "files/a.sav" straight to it.
    return work->FormalPaths().content_folder;
  }

  // Outlives the storage, which releases the work it was given.
  space_work_test::Rig works_;
  SaveStorageRig rig_;
};

// The flags are compared as text, so "01" and "1 " do not count as changed although both look like
// one. The last row shows that no_upload wins over modify.
TEST_F(RemoteStorageFoldersTest, PendingUploadNeedsExactlyModifyOneAndTheFile) {
  struct Case {
    const char16_t* modify;
    const char16_t* no_upload;
    bool file_there;
    int32_t expected;
  } const kCases[] = {
      {u"1", u"0", true, kRemoteStorageNeedUpload},
      {u"1", u"0", false, kRemoteStorageOk},  // its file is gone
      {u"01", u"0", true, kRemoteStorageOk},
      {u"1 ", u"0", true, kRemoteStorageOk},
      {u"0", u"0", true, kRemoteStorageOk},
      {u"1", u"1", true, kRemoteStorageOk},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(WideToUtf8(std::u16string(u"modify=") + c.modify +
                            u" no_upload=" + c.no_upload));
    // The rows share one folder. Without this the second row would still find the a.sav written by
    // the first and report an upload.
    fs::remove(legacy() + "/files/a.sav");
    if (c.file_there) WriteBytes(legacy() + "/files/a.sav", "a");
    WriteDescription(legacy() + "/files_description.json",
                     {{u"a.sav", Entry(c.modify, c.no_upload)}});
    EXPECT_EQ(storage().CheckFilesStatus(0), c.expected);
    // Also shows that the call before it left the legacy saves in place: had they been moved, the
    // description would be gone and this would return 0 for the rows that expect an upload.
    EXPECT_EQ(storage().CheckCloudStorageDirStatus(), c.expected);
  }
}

// The two checks differ on a folder that is gone. CheckFilesStatus tests for the folder and asks
// for a download, while CheckCloudStorageDirStatus looks just for the description and reports
// nothing to do.
TEST_F(RemoteStorageFoldersTest,
       MissingFolderIsNewerServerMissingDescriptionIsNothing) {
  EXPECT_EQ(storage().CheckFilesStatus(0), kRemoteStorageOk);
  // fs::remove takes a directory only when it is empty, so this step needs the legacy folder to
  // hold nothing yet.
  ASSERT_TRUE(fs::remove(legacy()));
  EXPECT_EQ(storage().CheckFilesStatus(0), kRemoteStorageNeedDownload);
  EXPECT_EQ(storage().CheckCloudStorageDirStatus(), kRemoteStorageOk);
}

// Not on the fixture, because its SetUp has already started a rig without a fixed folder. The
// directory is declared before the rig so that it outlives it.
TEST(RemoteStorageFixedFolderTest, StatusFollowsTheFixedFolderAndServerSize) {
  testing::ScopedTempDir fixed;
  SaveStorageRig rig;
  rig.Start(kGame, nullptr, fixed.path() + "/saves");
  fs::create_directories(fixed.path() + "/saves");
  // The legacy folder's description is not consulted with a fixed folder.
  WriteBytes(rig.legacy() + "/files/a.sav", "a");
  WriteDescription(rig.legacy() + "/files_description.json",
                   {{u"a.sav", Entry(u"1")}});
  EXPECT_EQ(rig.storage()->CheckCloudStorageDirStatus(), kRemoteStorageOk);
  // With an empty fixed folder any server size other than zero asks for a download; 5 has no
  // further meaning.
  EXPECT_EQ(rig.storage()->CheckFilesStatus(5), kRemoteStorageNeedDownload);
  EXPECT_EQ(rig.storage()->CheckFilesStatus(0), kRemoteStorageOk);
  WriteBytes(fixed.path() + "/saves/slot1", "data");
  // Local content is looked at before the server size, so four bytes in slot1 are enough to ask
  // for an upload.
  EXPECT_EQ(rig.storage()->CheckFilesStatus(0), kRemoteStorageNeedUpload);
}

// Paths are rebuilt relative to the legacy folder, so files/slots/b.sav lands under the same
// subfolders of the work. What moves is decided by walking the files folder, not by the names in
// the description, so b.sav goes along although its entry is unchanged.
TEST_F(RemoteStorageFoldersTest, LegacySavesMoveIntoTheWorkKeepingSubfolders) {
  const std::string target = GiveWork(31);
  WriteBytes(legacy() + "/files/a.sav", "alpha");
  WriteBytes(legacy() + "/files/slots/b.sav", "beta");
  WriteDescription(legacy() + "/files_description.json",
                   {{u"a.sav", Entry(u"1")}, {u"slots\\b.sav", Entry(u"0")}});
  storage().CutFilesFromStorageToSpaceWork();
  EXPECT_EQ(ReadFile(target + "files/a.sav"), "alpha");
  EXPECT_EQ(ReadFile(target + "files/slots/b.sav"), "beta");
  EXPECT_TRUE(fs::exists(target + "files_description.json"));
  // Renaming the files leaves empty directories such as slots behind; the whole files folder is
  // deleted once every move has succeeded.
  EXPECT_FALSE(fs::exists(legacy() + "/files"));
  EXPECT_FALSE(fs::exists(legacy() + "/files_description.json"));
}

// The description is looked for before the walk starts, so a save without one stays where it is.
TEST_F(RemoteStorageFoldersTest, MoveWithoutDescriptionMovesNothing) {
  const std::string target = GiveWork(31);
  WriteBytes(legacy() + "/files/a.sav", "alpha");
  storage().CutFilesFromStorageToSpaceWork();
  EXPECT_EQ(ReadFile(legacy() + "/files/a.sav"), "alpha");
  EXPECT_FALSE(fs::exists(target + "files/a.sav"));
}

// An existing target is checked for before the rename, since a rename can silently replace a file.
// The failure of a.sav does not stop the loop, so b.sav still moves, but it does keep the legacy
// files folder from being deleted.
TEST_F(RemoteStorageFoldersTest, FileThatCannotMoveStaysAndReplacesNothing) {
  const std::string target = GiveWork(31);
  WriteBytes(target + "files/a.sav", "the work's own");
  WriteBytes(legacy() + "/files/a.sav", "legacy");
  WriteBytes(legacy() + "/files/b.sav", "beta");
  WriteDescription(legacy() + "/files_description.json",
                   {{u"a.sav", Entry(u"1")}, {u"b.sav", Entry(u"1")}});
  storage().CutFilesFromStorageToSpaceWork();
  EXPECT_EQ(ReadFile(target + "files/a.sav"), "the work's own");
  EXPECT_EQ(ReadFile(legacy() + "/files/a.sav"), "legacy");
  EXPECT_EQ(ReadFile(target + "files/b.sav"), "beta");
}

TEST_F(RemoteStorageFoldersTest, PendingLegacySavesMoveIntoAWorkWithoutSaves) {
  rig_.helper().SetStorageID(kGame, 31);
  const std::string target = GiveWork(31);
  WriteBytes(legacy() + "/files/a.sav", "alpha");
  WriteDescription(legacy() + "/files_description.json",
                   {{u"a.sav", Entry(u"1")}});
  // The status is read again after the move. By then the legacy description has gone, so the
  // upload reported here comes from the entry now lying in the work's folder.
  EXPECT_EQ(storage().CheckFilesStatus(0), kRemoteStorageNeedUpload);
  EXPECT_EQ(ReadFile(target + "files/a.sav"), "alpha");
}

TEST_F(RemoteStorageFoldersTest,
       PendingLegacySavesBesideAWorkWithSavesConflict) {
  rig_.helper().SetStorageID(kGame, 31);
  const std::string target = GiveWork(31);
  // An empty description is enough for a conflict: its existence is tested and its entries are not
  // read.
  WriteDescription(target + "files_description.json", {});
  WriteBytes(legacy() + "/files/a.sav", "alpha");
  WriteDescription(legacy() + "/files_description.json",
                   {{u"a.sav", Entry(u"1")}});
  EXPECT_EQ(storage().CheckFilesStatus(0), kRemoteStorageConflict);
  // The conflict is returned before the move begins, so neither side's saves are touched.
  EXPECT_EQ(ReadFile(legacy() + "/files/a.sav"), "alpha");
}

// Three entries cover the cases: a plain pending file, a changed one held back by no_upload, and a
// stream file whose blocks carry modify flags of their own that must be cleared with the entry's.
TEST_F(RemoteStorageFoldersTest, SetFilesToNormalMarksOnlyPendingEntries) {
  StorageFileDescription stream = Entry(u"1");
  stream.is_stream_file = true;
  stream.file_blocks.resize(2);
  stream.file_blocks[0].file_name = u"s.0";
  stream.file_blocks[0].modify = true;
  stream.file_blocks[1].file_name = u"s.1";
  stream.file_blocks[1].modify = true;
  const std::string path = legacy() + "/files_description.json";
  WriteDescription(path, {{u"a.sav", Entry(u"1")},
                          {u"kept.sav", Entry(u"1", u"1")},
                          {u"s", stream}});
  storage().SetFilesToNormal();
  StorageFileDescriptionMap after;
  ASSERT_TRUE(
      StorageXkqHelper::ParseDescriptionJsonFile(&after, Utf8ToWide(path)));
  EXPECT_EQ(after[u"a.sav"].modify, u"0");
  // The stamp is the current server time, so the test can ask just that it was set.
  EXPECT_FALSE(after[u"a.sav"].timestamp.empty());
  EXPECT_EQ(after[u"kept.sav"].modify, u"1");
  EXPECT_TRUE(after[u"kept.sav"].timestamp.empty());
  EXPECT_EQ(after[u"s"].modify, u"0");
  EXPECT_FALSE(after[u"s"].file_blocks[0].modify);
  EXPECT_FALSE(after[u"s"].file_blocks[1].modify);
}

// With no entries the method returns before saving. Comparing the raw bytes would also catch a
// rewrite that changed nothing but the layout.
TEST_F(RemoteStorageFoldersTest, SetFilesToNormalWithoutEntriesWritesNothing) {
  const std::string path = legacy() + "/files_description.json";
  WriteBytes(path, "{\"DescriptionList\":[]}");
  storage().SetFilesToNormal();
  EXPECT_EQ(ReadFile(path), "{\"DescriptionList\":[]}");
}

// An entry is dropped when remove is 1 and noupload is not, which takes out gone.sav. local.ini is
// also marked removed but stays because its noupload is 1, and the slots entry shows that absent
// remove and noupload keys count as not set.
TEST_F(RemoteStorageFoldersTest, ConfBecomesJsonWithoutRemovedEntries) {
  WriteBytes(legacy() + "/files_description.conf",
             "[gone.sav]\nsize=4\nmodify=1\nremove=1\nnoupload=0\n"
             "[kept.sav]\nsize=5\nmodify=1\nremove=0\nnoupload=0\n"
             "[local.ini]\nsize=6\nremove=1\nnoupload=1\n"
             "[slots\\b.sav]\nsize=7\nmodify=0\n");
  ASSERT_TRUE(storage().CreateNewDescriptionFile());
  StorageFileDescriptionMap json;
  ASSERT_TRUE(StorageXkqHelper::ParseDescriptionJsonFile(
      &json, Utf8ToWide(legacy() + "/files_description.json")));
  std::vector<std::u16string> names;
  for (const auto& [name, d] : json) {
    names.push_back(name);
    // The conversion fills file_name from the section name, so key and field must agree.
    EXPECT_EQ(d.file_name, name);
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"kept.sav", u"local.ini",
                                                u"slots\\b.sav"}));
  EXPECT_EQ(json[u"kept.sav"].size, u"5");
  EXPECT_EQ(json[u"kept.sav"].modify, u"1");
  // The conversion reads the older description and leaves it in place.
  EXPECT_TRUE(fs::exists(legacy() + "/files_description.conf"));
}

// The game's description (read before the comparison) against the server's,
// which the check downloaded into the working copy.
class CompareWithServerTest : public RemoteStorageFoldersTest {
 protected:
  struct Side {
    const char16_t* name;
    const char16_t* version;
    const char16_t* modify;
    const char16_t* remove;
    const char16_t* no_upload;
  };
  // The size is the same for all entries because the comparison does not look at it; version,
  // modify, remove and no_upload decide.
  static StorageFileDescription Of(const Side& s) {
    StorageFileDescription d;
    d.version = s.version;
    d.modify = s.modify;
    d.remove = s.remove;
    d.no_upload = s.no_upload;
    d.size = u"1";
    return d;
  }
  // Can be called repeatedly on one rig, so it resets what the last comparison left. The server's
  // side goes through a conf file in the copy folder, the game's side straight into server_files_,
  // which despite its name holds the game's entries here.
  void Compare(const std::vector<Side>& game, const std::vector<Side>& server) {
    StorageFileDescriptionMap theirs;
    for (const Side& s : server) theirs[s.name] = Of(s);
    const std::u16string conf =
        Inside(storage()).copy_dir_ + u"\\files_description.conf";
    fs::create_directories(
        platform::WidePathToNative(Inside(storage()).copy_dir_));
    // Starts from no file, so that entries of an earlier row cannot carry over into this one.
    fs::remove(platform::WidePathToNative(conf));
    ASSERT_TRUE(SaveDescriptionConf(conf, theirs));
    Inside(storage()).server_files_.clear();
    for (const Side& s : game) Inside(storage()).server_files_[s.name] = Of(s);
    Inside(storage()).changed_files_.clear();
    // The comparison sets this flag but does not clear it at its start. Left over from the row
    // "removed here, still on the server", it would turn the next row's expected Ok into an
    // upload.
    Inside(storage()).upload_description_only_ = false;
    // OnlyResult needs a log with a single result, so those of earlier calls are dropped first.
    rig_.log().Clear();
    storage().CompareWithServerDescription();
  }
};

// Versions are compared first. A newer version here is a conflict even with modify 0, and an older
// one becomes a conflict only if the game also changed the file. Decimal versions compare by
// value: 9 has fewer digits than 10 and is therefore older, where a text comparison would put it
// after.
TEST_F(CompareWithServerTest, StatusTable) {
  struct Case {
    const char* what;
    std::vector<Side> game;
    std::vector<Side> server;
    int32_t expected;
    std::vector<std::u16string> up;
    std::vector<std::u16string> down;
  } const kCases[] = {
      {"server file the game lacks",
       {},
       {{u"a", u"3", u"0", u"0", u"0"}},
       kRemoteStorageNeedDownload,
       {},
       {u"a"}},
      {"server file never uploaded",
       {},
       {{u"a", u"3", u"0", u"0", u"1"}},
       kRemoteStorageOk,
       {},
       {}},
      {"game file the server lacks, changed",
       {{u"a", u"0", u"1", u"0", u"0"}},
       {},
       kRemoteStorageNeedUpload,
       {u"a"},
       {}},
      {"game file the server lacks, unchanged",
       {{u"a", u"0", u"0", u"0", u"0"}},
       {},
       kRemoteStorageOk,
       {},
       {}},
      {"same version, changed here",
       {{u"a", u"3", u"1", u"0", u"0"}},
       {{u"a", u"3", u"0", u"0", u"0"}},
       kRemoteStorageNeedUpload,
       {u"a"},
       {}},
      {"same version, in step",
       {{u"a", u"3", u"0", u"0", u"0"}},
       {{u"a", u"3", u"0", u"0", u"0"}},
       kRemoteStorageOk,
       {},
       {}},
      {"older here, unchanged",
       {{u"a", u"3", u"0", u"0", u"0"}},
       {{u"a", u"4", u"0", u"0", u"0"}},
       kRemoteStorageNeedDownload,
       {},
       {u"a"}},
      {"older here, changed",
       {{u"a", u"3", u"1", u"0", u"0"}},
       {{u"a", u"4", u"0", u"0", u"0"}},
       kRemoteStorageConflict,
       {u"a"},
       {u"a"}},
      {"newer here",
       {{u"a", u"5", u"0", u"0", u"0"}},
       {{u"a", u"4", u"0", u"0", u"0"}},
       kRemoteStorageConflict,
       {u"a"},
       {u"a"}},
      {"9 is older than 10",
       {{u"a", u"9", u"0", u"0", u"0"}},
       {{u"a", u"10", u"0", u"0", u"0"}},
       kRemoteStorageNeedDownload,
       {},
       {u"a"}},
      {"removed here, still on the server",
       {{u"a", u"3", u"0", u"1", u"0"}},
       {{u"a", u"3", u"0", u"0", u"0"}},
       kRemoteStorageNeedUpload,
       {},
       {}},
      {"removed here, gone from the server",
       {{u"a", u"3", u"0", u"1", u"0"}},
       {},
       kRemoteStorageOk,
       {},
       {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Compare(c.game, c.server);
    const auto result = OnlyResult(rig_.log());
    EXPECT_EQ(result.id, kRemoteStorageBeginSyncResult);
    EXPECT_EQ(result.code, c.expected);
    // Both lists matter beside the status: a file removed here but still on the server asks for an
    // upload with both lists empty, because just the description has to go up.
    EXPECT_EQ(Inside(storage()).compare_upload_files_, c.up);
    EXPECT_EQ(Inside(storage()).compare_download_files_, c.down);
    // The comparison consumes the game's entries, so a second one needs them loaded again.
    EXPECT_TRUE(Inside(storage()).server_files_.empty());
  }
}

// The purge runs only when nothing is to be uploaded or downloaded. Here "kept" is in step at
// version 3 on both sides and "gone" is marked removed and unknown to the server, so the status is
// 0 and the legacy conf is rewritten without "gone".
TEST_F(CompareWithServerTest, EntriesGoneFromBothSidesArePurgedFromTheConf) {
  const std::u16string conf =
      Utf8ToWide(legacy()) + u"\\files_description.conf";
  StorageFileDescriptionMap game;
  game[u"gone"] = Of({u"gone", u"3", u"0", u"1", u"0"});
  game[u"kept"] = Of({u"kept", u"3", u"0", u"0", u"0"});
  // This is the legacy conf that the purge rewrites; Compare writes the server's conf elsewhere,
  // into the copy folder.
  ASSERT_TRUE(SaveDescriptionConf(conf, game));
  Compare(
      {{u"gone", u"3", u"0", u"1", u"0"}, {u"kept", u"3", u"0", u"0", u"0"}},
      {{u"kept", u"3", u"0", u"0", u"0"}});
  EXPECT_EQ(OnlyResult(rig_.log()).code, kRemoteStorageOk);
  StorageFileDescriptionMap after;
  ASSERT_TRUE(LoadDescriptionConf(conf, &after));
  EXPECT_EQ(after.count(u"gone"), 0u);
  EXPECT_EQ(after.count(u"kept"), 1u);
}

// All server names are checked before the first is queued, so the usable entry "a" is not
// downloaded either, wherever it stands in the map.
TEST_F(CompareWithServerTest, ServerNameLeavingTheFolderEndsTheCheck) {
  Compare({}, {{u"..\\..\\escape.sav", u"3", u"0", u"0", u"0"},
               {u"a", u"3", u"0", u"0", u"0"}});
  EXPECT_EQ(OnlyResult(rig_.log()).code, kRemoteStorageSyncError);
  EXPECT_TRUE(Inside(storage()).compare_download_files_.empty());
}

}  // namespace
}  // namespace velk
