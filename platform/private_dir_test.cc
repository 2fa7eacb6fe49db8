/*
 * Runs the private-folder functions against real folders on disk and checks both the verdict and
 * what was left behind. The fixture gives each of its tests a fresh folder under /tmp and a root
 * path inside it; the test then puts a closed, open, linked or given-away folder there, or leaves
 * it missing. The root is passed by hand to the functions that take one, while the run-folder
 * tests steer the default path through XDG_RUNTIME_DIR instead. Refusals are matched on the error
 * text, so a test cannot pass for the wrong reason.
 */
#include "platform/private_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/scoped_env_test_support.h"

namespace velk::platform {
namespace {

// A fresh folder of the shared /tmp that stands where /tmp/velk-$UID would.
class PrivateDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/velk-private-dir-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    temp_ = pattern;
    // Named but not made: each test decides what stands at this path.
    root_ = temp_ + "/velk-" + std::to_string(getuid());
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(temp_, ignored);
  }

  std::string temp_;
  std::string root_;
};

TEST_F(PrivateDirTest, FoldersWeMadeClosedPass) {
  std::string error;
  // This root is not the one EnsurePrivateDir uses, so the path counts as outside it and root_ is
  // made as a missing parent, by MakeDirs.
  ASSERT_TRUE(EnsurePrivateDir(root_ + "/pipe", &error)) << error;
  struct stat st {};
  ASSERT_EQ(stat(root_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "made closed";
  EXPECT_TRUE(CheckPrivateFoldersFrom(root_, root_ + "/pipe", &error)) << error;
  EXPECT_TRUE(CheckPrivateFoldersFrom(root_, root_, &error)) << error;
}

TEST_F(PrivateDirTest, ARootOthersMayEnterIsRefused) {
  ASSERT_EQ(mkdir(root_.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((root_ + "/pipe").c_str(), 0700), 0);
  chmod(root_.c_str(), 0777);  // planted open before our first start
  std::string error;
  EXPECT_FALSE(CheckPrivateFoldersFrom(root_, root_ + "/pipe", &error));
  // The text must name root_: the pipe folder is closed, so the refusal has to come from the
  // folder above it.
  EXPECT_NE(error.find(root_ + " is open to other users"), std::string::npos)
      << error;
}

TEST_F(PrivateDirTest, ALinkInPlaceOfTheRootIsRefused) {
  const std::string elsewhere = temp_ + "/elsewhere";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((elsewhere + "/pipe").c_str(), 0700), 0);
  // The link's target is closed and ours, so a check that followed links would accept it; lstat
  // sees the link itself.
  ASSERT_EQ(symlink(elsewhere.c_str(), root_.c_str()), 0);
  std::string error;
  EXPECT_FALSE(CheckPrivateFoldersFrom(root_, root_ + "/pipe", &error));
  EXPECT_NE(error.find("is not a folder"), std::string::npos) << error;
}

TEST_F(PrivateDirTest, ARootOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a folder away needs root";
  ASSERT_EQ(mkdir(root_.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((root_ + "/pipe").c_str(), 0700), 0);
  ASSERT_EQ(chown(root_.c_str(), 65534, 65534), 0);
  std::string error;
  EXPECT_FALSE(CheckPrivateFoldersFrom(root_, root_ + "/pipe", &error));
  EXPECT_NE(error.find(root_ + " belongs to another user"), std::string::npos)
      << error;
}

// A planted root is refused before anything of ours is made inside it.
TEST_F(PrivateDirTest, NothingIsMadeInsideARefusedRoot) {
  // `error` is the text expected right after the root's path in the message.
  struct Case {
    const char* name;
    bool other_owner;
    mode_t mode;
    const char* error;
  } const kCases[] = {
      {"another user's", true, 0700, " belongs to another user"},
      {"open to others", false, 0777, " is open to other users"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Skips this row alone; GTEST_SKIP would also drop the row that needs no root rights.
    if (c.other_owner && geteuid() != 0) continue;  // giving away needs root
    std::filesystem::remove_all(root_);
    ASSERT_EQ(mkdir(root_.c_str(), 0700), 0);
    ASSERT_EQ(chmod(root_.c_str(), c.mode), 0);
    if (c.other_owner) {
      ASSERT_EQ(chown(root_.c_str(), 65534, 65534), 0);
    }
    for (const char* leaf : {"/pipe", "/crash_objects"}) {
      std::string error;
      EXPECT_FALSE(EnsurePrivateDirFrom(root_, root_ + leaf, &error));
      EXPECT_NE(error.find(root_ + c.error), std::string::npos) << error;
      // The root is the first folder looked at, and its refusal ends the walk before the leaf's
      // mkdir.
      EXPECT_FALSE(std::filesystem::exists(root_ + leaf)) << leaf;
    }
  }
}

TEST_F(PrivateDirTest, MissingFoldersBelowTheRootAreMadeClosed) {
  std::string error;
  ASSERT_TRUE(EnsurePrivateDirFrom(root_, root_ + "/a/b", &error)) << error;
  for (const std::string& dir : {root_, root_ + "/a", root_ + "/a/b"}) {
    struct stat st {};
    ASSERT_EQ(lstat(dir.c_str(), &st), 0) << dir;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
  }
  // Now all three folders exist, so this call takes the path that inspects without making
  // anything.
  EXPECT_TRUE(EnsurePrivateDirFrom(root_, root_ + "/a/b", &error)) << error;
}

// Made with the shared folders above it that are missing; the root and what
// lies below it are made closed.
TEST_F(PrivateDirTest, ARootWhoseParentsAreMissingIsMadeWithThem) {
  // Neither "shared" nor "shared/tmp" exists; parents are made in the root's step of the walk and
  // not in later ones.
  const std::string root =
      temp_ + "/shared/tmp/velk-" + std::to_string(getuid());
  std::string error;
  ASSERT_TRUE(EnsurePrivateDirFrom(root, root + "/pipe", &error)) << error;
  for (const std::string& dir : {root, root + "/pipe"}) {
    struct stat st {};
    ASSERT_EQ(lstat(dir.c_str(), &st), 0) << dir;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
  }
}

// A folder that is there already is only looked at: the end of the path must
// still be exactly 0700, and nothing is made inside a folder others may enter.
TEST_F(PrivateDirTest, FoldersThatAreThereAreCheckedAsTheyStand) {
  // `accepted` is the verdict with /pipe as the end of the path, `below_accepted` the one with
  // /pipe/inner, where /pipe is a folder on the way. Mode 0300 splits them: the end must equal
  // 0700, but on the way 0300 & 077 is 0, which passes. Mode 0750 leaves 050 and fails both.
  struct Case {
    const char* name;
    mode_t root_mode;
    mode_t leaf_mode;
    bool accepted;
    bool below_accepted;
  } kCases[] = {
      {"closed", 0700, 0700, true, true},
      {"leaf its owner may not list", 0700, 0300, false, true},
      {"leaf open to the group", 0700, 0750, false, false},
      {"root open to others", 0755, 0700, false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
    ASSERT_EQ(mkdir(root_.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((root_ + "/pipe").c_str(), 0700), 0);
    chmod((root_ + "/pipe").c_str(), c.leaf_mode);
    chmod(root_.c_str(), c.root_mode);
    std::string error;
    EXPECT_EQ(EnsurePrivateDirFrom(root_, root_ + "/pipe", &error), c.accepted)
        << error;
    EXPECT_EQ(EnsurePrivateDirFrom(root_, root_ + "/pipe/inner", &error),
              c.below_accepted)
        << error;
    EXPECT_EQ(std::filesystem::exists(root_ + "/pipe/inner"), c.below_accepted);
    // remove_all must list a folder to empty it, which 0300 forbids its owner, so the rights are
    // given back before the next row or TearDown.
    chmod(root_.c_str(), 0700);
    chmod((root_ + "/pipe").c_str(), 0700);
  }
}

// A folder the user named elsewhere (an open parent of their own choosing)
// is theirs to arrange; only the folder itself must be closed.
TEST_F(PrivateDirTest, FoldersOutsideTheRootKeepTheLeafCheckOnly) {
  const std::string own = temp_ + "/chosen";
  ASSERT_EQ(mkdir(own.c_str(), 0755), 0);
  std::string error;
  EXPECT_TRUE(CheckPrivateFoldersFrom(root_, own + "/pipe", &error));
  // Shares root_'s text but is a sibling: the prefix compared ends in a slash, so "x/pipe" falls
  // outside.
  EXPECT_TRUE(CheckPrivateFoldersFrom(root_, root_ + "x/pipe", &error));
  EXPECT_TRUE(EnsurePrivateDir(own + "/pipe", &error)) << error;
}

// Pipe folders of a run must fit a socket address however long TMPDIR is.
TEST_F(PrivateDirTest, RunFoldersAreShortPrivateAndTheirOwn) {
  ScopedEnv runtime("XDG_RUNTIME_DIR", temp_);
  ScopedEnv tmpdir("TMPDIR", temp_ + "/" + std::string(80, 't'));
  std::string error;
  const std::string first = MakeRunPrivateDir("run-", &error);
  const std::string second = MakeRunPrivateDir("run-", &error);
  ASSERT_FALSE(first.empty()) << error;
  ASSERT_FALSE(second.empty()) << error;
  EXPECT_NE(first, second);
  EXPECT_EQ(first.rfind(temp_ + "/velk/run-", 0), 0u) << first;
  // "/velk/" is 6 characters, "run-" 4 and the unique part 6, 16 in all; the long TMPDIR adds
  // nothing.
  EXPECT_EQ(first.size(), temp_.size() + 16) << first;
  struct stat st {};
  ASSERT_EQ(lstat(first.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(CheckPrivateFoldersFrom(temp_ + "/velk", first, &error)) << error;
}

TEST_F(PrivateDirTest, NoRunFolderInARefusedRoot) {
  ASSERT_EQ(mkdir((temp_ + "/velk").c_str(), 0777), 0);
  // The umask may take bits from mkdir's mode, so chmod sets 0777 for certain.
  chmod((temp_ + "/velk").c_str(), 0777);
  ScopedEnv runtime("XDG_RUNTIME_DIR", temp_);
  std::string error;
  const std::string made = MakeRunPrivateDir("run-", &error);
  EXPECT_EQ(made, "");
  EXPECT_NE(error.find("is open to other users"), std::string::npos) << error;
  // Still empty, so the refusal came before mkdtemp was reached.
  EXPECT_TRUE(std::filesystem::is_empty(temp_ + "/velk"));
}

TEST(DefaultPrivateDirTest, TheSharedTempRootIsTheUsers) {
  EXPECT_EQ(SharedTempPrivateRoot(), "/tmp/velk-" + std::to_string(getuid()));
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  // An empty variable counts as unset, as in DefaultPrivateDir; with a real value the fallback is
  // not in use and goes unchecked.
  if (runtime == nullptr || runtime[0] == '\0') {
    EXPECT_EQ(DefaultPrivateDir("pipe"), SharedTempPrivateRoot() + "/pipe");
  }
}

}  // namespace
}  // namespace velk::platform
