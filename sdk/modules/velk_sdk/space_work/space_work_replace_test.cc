// Installing over the installed copy: the strict replacement and its
// restore, the backup check, the clean-up of unlisted files, emptying a
// stage, and the checks of an installed copy.
#include <dirent.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "platform/child_test_support.h"
#include "sdk/modules/velk_sdk/space_work/space_work_test_support.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using space_work_test::Rig;
using space_work_test::WriteText;
using testing::ReadFile;

ContentFileMap Listed(const std::vector<std::string>& paths) {
  ContentFileMap map;
  for (const auto& p : paths) {
    ContentFileEntry e;
    e.path = p;
    e.sha = "00";
    map[p] = e;
  }
  return map;
}

// Runs `body` on a thread that does not bypass file permissions, as the
// game's own account would not: the thread drops the two capabilities that
// let root read and list any folder (capabilities are per thread, so the
// rest of the process keeps them).
void WithoutPermissionBypass(const std::function<void()>& body) {
  std::thread([&] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) == 0) {
      for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        data[cap / 32].effective &= ~(1u << (cap % 32));
      }
      syscall(SYS_capset, &header, data);
    }
    body();
  }).join();
}

// The formal copy holds `files`, described and backed up.
void InstallAndBackUp(SpaceWork::Pimpl* work,
                      const std::map<std::string, std::string>& files) {
  const SpaceWorkLocalPaths formal = work->FormalPaths();
  SpaceWorkDescription d;
  d.base_info.version = "1";
  for (const auto& [path, bytes] : files) {
    WriteText(formal.content_folder + path, bytes);
    ContentFileEntry e;
    e.path = path;
    e.sha = "00";
    e.size = bytes.size();
    d.content.AddEntry(e);
  }
  ASSERT_TRUE(work->RewriteFormalContent(&d, true));
  ASSERT_TRUE(work->BuckupContent(formal));
}

class SpaceWorkReplaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = rig_.NewWork(42, kVelkSpaceWorkTypeGameSave);
    formal_ = work_->FormalPaths();
    temp_ = work_->TempPaths();
  }
  Rig rig_;
  std::shared_ptr<SpaceWork::Pimpl> work_;
  SpaceWorkLocalPaths formal_;
  SpaceWorkLocalPaths temp_;
};

TEST_F(SpaceWorkReplaceTest, StrictReplaceFailingOnThirdFileRestoresBackup) {
  InstallAndBackUp(work_.get(),
                   {{"a", "old a"}, {"b", "old b"}, {"c", "old c"}});
  WriteText(formal_.content_folder + "unlisted", "stays");
  WriteText(temp_.description_file, "{}");
  WriteText(temp_.content_folder + "a", "new a");
  WriteText(temp_.content_folder + "b", "new b");
  // The third file never arrived: its copy fails.
  EXPECT_EQ(
      work_->ReplaceStrictly(temp_, Listed({"a", "b", "c"}), false, formal_),
      1u);
  EXPECT_EQ(ReadFile(formal_.content_folder + "a"), "old a");
  EXPECT_EQ(ReadFile(formal_.content_folder + "b"), "old b");
  EXPECT_EQ(ReadFile(formal_.content_folder + "c"), "old c");
  EXPECT_EQ(ReadFile(formal_.content_folder + "unlisted"), "stays");
}

TEST_F(SpaceWorkReplaceTest, StrictReplaceSucceedsWithoutRestore) {
  InstallAndBackUp(work_.get(), {{"a", "old a"}});
  WriteText(temp_.description_file, "{\"base_info\":{\"version\":\"2\"}}");
  WriteText(temp_.content_folder + "a", "new a");
  // A folder where a listed file is to go gives way to the file.
  fs::create_directories(formal_.content_folder + "d/inner");
  WriteText(temp_.content_folder + "d", "file now");
  EXPECT_EQ(work_->ReplaceStrictly(temp_, Listed({"a", "d"}), false, formal_),
            0u);
  EXPECT_EQ(ReadFile(formal_.content_folder + "a"), "new a");
  EXPECT_EQ(ReadFile(formal_.content_folder + "d"), "file now");
  EXPECT_EQ(ReadFile(formal_.description_file),
            "{\"base_info\":{\"version\":\"2\"}}");
}

TEST_F(SpaceWorkReplaceTest, DescriptionIsInstalledLastAndItsFailureReported) {
  WriteText(temp_.description_file, "{}");
  WriteText(temp_.content_folder + "a", "new a");
  // Something that is no file stands where the description goes.
  fs::create_directories(formal_.description_file + "/inner");
  EXPECT_FALSE(work_->ReplaceNormally(temp_, Listed({"a"}), false, formal_));
  EXPECT_EQ(ReadFile(formal_.content_folder + "a"), "new a");
  // Rewriting it fails the same way and says so.
  SpaceWorkDescription d;
  d.base_info.version = "1";
  EXPECT_FALSE(work_->RewriteFormalContent(&d, true));
}

TEST_F(SpaceWorkReplaceTest, RestoreCodes) {
  // No backup at all.
  EXPECT_EQ(work_->RestoreContentFromBackup(formal_), 3u);
  InstallAndBackUp(work_.get(), {{"a", "old a"}, {"b", "old b"}});
  const std::string backup = formal_.folder + "content_velkback/";
  fs::remove(backup + "b");
  WriteText(formal_.content_folder + "a", "changed");
  EXPECT_EQ(work_->RestoreContentFromBackup(formal_), 5u);
  EXPECT_EQ(ReadFile(formal_.content_folder + "a"), "changed");
  fs::remove(formal_.description_file + "_velkback");
  EXPECT_EQ(work_->RestoreContentFromBackup(formal_), 4u);
}

TEST_F(SpaceWorkReplaceTest, BackupWithNothingInstalledCreatesNothing) {
  EXPECT_TRUE(work_->BuckupContent(formal_));
  EXPECT_FALSE(fs::exists(formal_.folder + "content_velkback"));
  EXPECT_FALSE(work_->IsContentBackupMissing());
  // An old backup is replaced whole.
  InstallAndBackUp(work_.get(), {{"a", "1"}});
  WriteText(formal_.folder + "content_velkback/old", "x");
  ASSERT_TRUE(work_->BuckupContent(formal_));
  EXPECT_FALSE(fs::exists(formal_.folder + "content_velkback/old"));
  EXPECT_TRUE(fs::exists(formal_.folder + "content_velkback/a"));
}

// A link in the content is backed up and restored as the link it is: the
// player's file it points at is never copied in.
TEST_F(SpaceWorkReplaceTest, LinksInTheContentStayLinks) {
  const std::string outside = rig_.dir.path() + "/players_own";
  WriteText(outside + "/secret", "player's bytes");
  InstallAndBackUp(work_.get(), {{"a", "old a"}});
  fs::create_directory_symlink(outside, formal_.content_folder + "dir_link");
  fs::create_symlink(outside + "/secret", formal_.content_folder + "link");
  ASSERT_TRUE(work_->BuckupContent(formal_));
  const std::string backup = formal_.folder + "content_velkback/";
  for (const char* name : {"link", "dir_link"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(backup + name)));
  }
  EXPECT_EQ(fs::read_symlink(backup + "link"), fs::path(outside + "/secret"));
  EXPECT_EQ(ReadFile(backup + "a"), "old a");
  // Restored over the content, the links are links again and the player's
  // file is untouched.
  WriteText(formal_.content_folder + "a", "changed");
  EXPECT_EQ(work_->RestoreContentFromBackup(formal_), 1u);
  EXPECT_EQ(ReadFile(formal_.content_folder + "a"), "old a");
  EXPECT_TRUE(
      fs::is_symlink(fs::symlink_status(formal_.content_folder + "link")));
  EXPECT_EQ(ReadFile(outside + "/secret"), "player's bytes");
}

TEST_F(SpaceWorkReplaceTest, CleanRemovesUnlistedFilesAndEmptiedFolders) {
  WriteText(formal_.content_folder + "keep/listed", "1");
  WriteText(formal_.content_folder + "keep/gone", "2");
  WriteText(formal_.content_folder + "drop/deeper/gone", "3");
  SpaceWorkDescription d;
  d.content.files = Listed({"keep/listed"});
  ASSERT_TRUE(work_->CleanInvalidFormalFiles(d));
  EXPECT_TRUE(fs::exists(formal_.content_folder + "keep/listed"));
  EXPECT_FALSE(fs::exists(formal_.content_folder + "keep/gone"));
  EXPECT_FALSE(fs::exists(formal_.content_folder + "drop"));
}

TEST_F(SpaceWorkReplaceTest, RemoveDirEmptiesButKeepsFolders) {
  WriteText(temp_.folder + "x", "1");
  WriteText(temp_.content_folder + "sub/y", "2");
  work_->RemoveDir(temp_.folder);
  EXPECT_FALSE(fs::exists(temp_.folder + "x"));
  EXPECT_FALSE(fs::exists(temp_.content_folder + "sub/y"));
  EXPECT_TRUE(fs::is_directory(temp_.content_folder + "sub"));
  work_->RemoveDir(rig_.dir.path() + "/never");
  EXPECT_EQ(rig_.base.Log().find("cannot delete dir"), std::string::npos);
}

TEST_F(SpaceWorkReplaceTest, QuickCheckCases) {
  InstallAndBackUp(work_.get(), {{"a", "abc"}, {"e", ""}});
  struct Case {
    const char* name;
    std::function<void()> change;
    const char* log;
  } const kCases[] = {
      {"touched",
       [&] {
         fs::last_write_time(
             formal_.content_folder + "a",
             fs::file_time_type::clock::now() + std::chrono::hours(1));
       },
       "modified_time_wrong a"},
      {"other size",
       [&] {
         const auto t = fs::last_write_time(formal_.content_folder + "a");
         WriteText(formal_.content_folder + "a", "abcd");
         fs::last_write_time(formal_.content_folder + "a", t);
       },
       "size mismatch"},
      {"empty entry not empty",
       [&] {
         const auto t = fs::last_write_time(formal_.content_folder + "e");
         WriteText(formal_.content_folder + "e", "x");
         fs::last_write_time(formal_.content_folder + "e", t);
       },
       "no file size"},
  };
  for (const Case& c : kCases) {
    InstallAndBackUp(work_.get(), {{"a", "abc"}, {"e", ""}});
    SpaceWorkDescription formal;
    bool missing = false;
    ASSERT_TRUE(work_->QuickCheckFormalContent(false, &formal, &missing))
        << c.name;
    c.change();
    SpaceWorkDescription again;
    EXPECT_FALSE(work_->QuickCheckFormalContent(false, &again, &missing))
        << c.name;
    EXPECT_NE(rig_.base.Log().find(c.log), std::string::npos) << c.name;
  }
  // Another version fails before any file is looked at.
  InstallAndBackUp(work_.get(), {{"a", "abc"}});
  SpaceWorkItem item;
  item.set_sw_id(42);
  item.set_version_id(3);
  work_->ApplySpaceWorkItem(item);
  SpaceWorkDescription formal;
  bool missing = false;
  EXPECT_FALSE(work_->QuickCheckFormalContent(true, &formal, &missing));
  EXPECT_NE(rig_.base.Log().find("version mistach"), std::string::npos);
}

TEST_F(SpaceWorkReplaceTest, FullCheckMatchesDigestsInAnyCase) {
  WriteText(temp_.content_folder + "abc", "abc");
  WriteText(temp_.content_folder + "empty", "");
  ContentFileMap files;
  files["abc"] = {"abc", "", "A9993E364706816ABA3E25717850C26C9CD0D89D",
                  "",    3,  false};
  files["empty"] = {"empty", "", "", "", 0, true};
  EXPECT_TRUE(work_->CheckLocalContent(files, temp_.content_folder, nullptr));
  files["nodigest"] = {"nodigest", "", "", "", 1, false};
  files["abc"].sha = "0000000000000000000000000000000000000000";
  ContentFileMap wrong;
  EXPECT_FALSE(work_->CheckLocalContent(files, temp_.content_folder, &wrong));
  EXPECT_EQ(wrong.size(), 2u);
  EXPECT_EQ(wrong.count("empty"), 0u);
}

TEST_F(SpaceWorkReplaceTest, InstalledCopyWithAForeignFileHasChanged) {
  InstallAndBackUp(work_.get(), {{"dir/a", "abc"}});
  EXPECT_TRUE(work_->IsLocalContentNotChanged());
  fs::create_directories(formal_.content_folder + "empty_sub");
  EXPECT_TRUE(work_->IsLocalContentNotChanged());
  WriteText(formal_.content_folder + "dir/extra", "x");
  EXPECT_FALSE(work_->IsLocalContentNotChanged());
}

TEST_F(SpaceWorkReplaceTest, FolderThatCannotBeListedIsNoProofOfNoChange) {
  InstallAndBackUp(work_.get(), {{"dir/a", "abc"}});
  const std::string locked = formal_.content_folder + "locked";
  fs::create_directories(locked);
  fs::permissions(locked, fs::perms::none);
  bool listable = true;
  bool unchanged = true;
  WithoutPermissionBypass([&] {
    DIR* dir = opendir(locked.c_str());
    listable = dir != nullptr;
    if (dir != nullptr) closedir(dir);
    unchanged = work_->IsLocalContentNotChanged();
  });
  fs::permissions(locked, fs::perms::owner_all);
  if (listable) GTEST_SKIP() << "this account lists a mode 000 folder";
  EXPECT_FALSE(unchanged);
  EXPECT_NE(rig_.base.Log().find("can not list"), std::string::npos);
  // Listable again, the same copy counts as unchanged.
  EXPECT_TRUE(work_->IsLocalContentNotChanged());
}

// The step at which the child of the kill test dies.
struct KillAt {
  int phase;
  size_t index;
};
KillAt kill_at;

// A kill at any step of an install leaves, once the next start has looked
// at the copy, the formal content all old or all new, its description with
// it, and no staged copy or journal behind.
TEST_F(SpaceWorkReplaceTest, KillDuringAnInstallLeavesOneVersionWhole) {
  const std::string new_desc = "{\"base_info\":{\"version\":\"2\"}}";
  struct Case {
    KillAt at;
    bool finished;
  } const kCases[] = {
      {{0, 0}, false},  // the first file staged
      {{0, 2}, false},  // every file staged, not the description
      {{0, 3}, false},  // the description staged too
      {{1, 0}, true},   // the first file in place
      {{1, 2}, true},   // every file in place, not the description
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.at.phase) + "/" + std::to_string(c.at.index));
    InstallAndBackUp(work_.get(),
                     {{"a", "old a"}, {"b", "old b"}, {"d/c", "old c"}});
    const std::string old_desc = ReadFile(formal_.description_file);
    WriteText(temp_.description_file, new_desc);
    WriteText(temp_.content_folder + "a", "new a");
    WriteText(temp_.content_folder + "b", "new b");
    WriteText(temp_.content_folder + "d/c", "new c");
    kill_at = c.at;
    SpaceWork::Pimpl::install_step_for_testing = [](int phase, size_t index) {
      if (phase == kill_at.phase && index == kill_at.index) raise(SIGKILL);
    };
    int code = platform::RunInChild(
        [&] {
          work_->ReplaceNormally(temp_, Listed({"a", "b", "d/c"}), false,
                                 formal_);
          return 0;
        },
        20000);
    SpaceWork::Pimpl::install_step_for_testing = nullptr;
    EXPECT_EQ(code, 128 + SIGKILL);

    SpaceWorkDescription formal;
    bool missing = false;
    work_->QuickCheckFormalContent(false, &formal, &missing);
    const std::string version = c.finished ? "new " : "old ";
    EXPECT_EQ(ReadFile(formal_.content_folder + "a"), version + "a");
    EXPECT_EQ(ReadFile(formal_.content_folder + "b"), version + "b");
    EXPECT_EQ(ReadFile(formal_.content_folder + "d/c"), version + "c");
    EXPECT_EQ(ReadFile(formal_.description_file),
              c.finished ? new_desc : old_desc);
    for (const auto& entry : fs::recursive_directory_iterator(formal_.folder)) {
      const std::string name = entry.path().filename().string();
      EXPECT_EQ(name.find("velknew"), std::string::npos) << entry.path();
      EXPECT_EQ(name.find("journal"), std::string::npos) << entry.path();
    }
  }
}

// A journal that names paths outside the work's folders is dropped, and
// nothing outside is touched.
TEST_F(SpaceWorkReplaceTest, JournalNamingOutsidePathsIsIgnored) {
  const std::string outside = rig_.dir.path() + "/outside";
  WriteText(outside, "mine");
  WriteText(outside + ".velknew", "theirs");
  WriteText(formal_.folder + "install_velkjournal",
            "commit\n" + outside + "\n");
  work_->FinishInterruptedInstall();
  EXPECT_EQ(ReadFile(outside), "mine");
  EXPECT_FALSE(fs::exists(formal_.folder + "install_velkjournal"));
}

}  // namespace
}  // namespace velk
