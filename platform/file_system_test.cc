/*
 * Runs the folder-tree operations against real files and links. FileSystemTest gives each test a
 * fresh folder, P turns a relative name into a path below it, and TearDown deletes it with
 * RemoveTree, itself under test. IsLink and Exists use lstat, so that a link is seen as a link and
 * not as its target. Undeletable provokes a real deletion failure; its lifetime has to end before
 * cleanup, since its destructor makes the file deletable again.
 */
#include "platform/file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/paths.h"

namespace velk::platform {
namespace {

// A file that cannot be opened reads as an empty string, so comparing with non-empty content also
// proves that the file is there.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

bool IsLink(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// A file that this process cannot delete: immutable when running as root
// (root deletes through any folder permission), otherwise in a folder
// without write permission.
class Undeletable {
 public:
  explicit Undeletable(const std::string& folder, const std::string& file)
      : folder_(folder), file_(file) {
    if (geteuid() == 0) {
      int fd = open(file.c_str(), O_RDONLY);
      int flags = 0;
      // The current flags are read first so that only the immutable bit changes. Where the file
      // system has no such flags, ok() stays false and the test is skipped.
      if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags |= FS_IMMUTABLE_FL;
        immutable_ = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
      }
      if (fd >= 0) close(fd);
      ok_ = immutable_;
    } else {
      // With 0555 the folder can still be listed, so the walk reaches the file and fails only at
      // deleting it.
      ok_ = chmod(folder.c_str(), 0555) == 0;
    }
  }
  // Must undo the lock, or neither the test nor TearDown could delete the tree.
  ~Undeletable() {
    if (immutable_) {
      int fd = open(file_.c_str(), O_RDONLY);
      int flags = 0;
      if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        ioctl(fd, FS_IOC_SETFLAGS, &flags);
      }
      if (fd >= 0) close(fd);
    } else {
      chmod(folder_.c_str(), 0755);
    }
  }
  bool ok() const { return ok_; }

 private:
  std::string folder_;
  std::string file_;
  bool immutable_ = false;
  bool ok_ = false;
};

class FileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = TempDir() + "/velk_fs_XXXXXX";
    // mkdtemp writes the final name over the X characters, so pattern holds the real path
    // afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { RemoveTree(root_, true, true, nullptr); }
  std::string P(const std::string& relative) const {
    return root_ + "/" + relative;
  }
  void Mkdir(const std::string& relative) {
    ASSERT_TRUE(MakeDirectory(P(relative), nullptr)) << relative;
  }

  std::string root_;
};

TEST_F(FileSystemTest, KindOfTellsFoldersFromFiles) {
  Mkdir("d");
  WriteFile(P("f"), "x");
  ASSERT_EQ(symlink(P("d").c_str(), P("link_to_d").c_str()), 0);
  EXPECT_EQ(KindOf(P("d")), PathKind::kDirectory);
  EXPECT_EQ(KindOf(P("f")), PathKind::kFile);
  EXPECT_EQ(KindOf(P("link_to_d")), PathKind::kDirectory);
  EXPECT_EQ(KindOf(P("missing")), PathKind::kMissing);
  EXPECT_EQ(KindOf(""), PathKind::kMissing);
  int error = 0;
  EXPECT_FALSE(MakeDirectory(P("d"), &error));
  EXPECT_EQ(error, EEXIST);
  EXPECT_FALSE(CanRead(P("missing"), &error));
  EXPECT_EQ(error, ENOENT);
}

TEST_F(FileSystemTest, CopyPutsTheFolderIntoTheTarget) {
  Mkdir("src");
  Mkdir("src/sub");
  Mkdir("outside");
  Mkdir("dst");
  WriteFile(P("src/a.txt"), "alpha");
  // The explicit length 3 keeps the zero byte and what follows; without it the string would end
  // after the first b.
  WriteFile(P("src/sub/b.bin"), std::string("b\0b", 3));
  WriteFile(P("outside/secret"), "secret");
  ASSERT_EQ(symlink(P("outside").c_str(), P("src/sub/out").c_str()), 0);

  int error = 0;
  ASSERT_TRUE(CopyTree(P("src"), P("dst"), &error)) << error;
  EXPECT_EQ(ReadAll(P("dst/src/a.txt")), "alpha");
  EXPECT_EQ(ReadAll(P("dst/src/sub/b.bin")), std::string("b\0b", 3));
  // The link comes over as a link; nothing of the outside folder is copied.
  EXPECT_TRUE(IsLink(P("dst/src/sub/out")));
  EXPECT_FALSE(Exists(P("dst/src/sub/secret")));
}

TEST_F(FileSystemTest, CopyReplacesEntriesWithoutWritingThroughLinks) {
  Mkdir("src");
  Mkdir("dst");
  Mkdir("dst/src");
  Mkdir("outside");
  WriteFile(P("src/a.txt"), "new");
  WriteFile(P("src/c.txt"), "c");
  // These 26 bytes are longer than the new content, so a copy that overwrote in place without
  // truncating would leave a visible rest.
  WriteFile(P("dst/src/c.txt"), "old content that is longer");
  WriteFile(P("outside/victim"), "untouched");
  // A link planted where a copied file goes must be replaced, not followed.
  ASSERT_EQ(symlink(P("outside/victim").c_str(), P("dst/src/a.txt").c_str()),
            0);

  ASSERT_TRUE(CopyTree(P("src"), P("dst"), nullptr));
  EXPECT_FALSE(IsLink(P("dst/src/a.txt")));
  EXPECT_EQ(ReadAll(P("dst/src/a.txt")), "new");
  EXPECT_EQ(ReadAll(P("dst/src/c.txt")), "c");
  EXPECT_EQ(ReadAll(P("outside/victim")), "untouched");
}

TEST_F(FileSystemTest, CopyOfAFileAndRefusedCopies) {
  Mkdir("src");
  Mkdir("dst");
  WriteFile(P("src/one.txt"), "1");
  ASSERT_TRUE(CopyTree(P("src/one.txt"), P("dst"), nullptr));
  EXPECT_EQ(ReadAll(P("dst/one.txt")), "1");

  struct Case {
    std::string source, target;
    int error;
  } kCases[] = {
      {P("src"), P("src"), EINVAL},        // into itself
      {P("src"), P("src/inner"), ENOENT},  // target missing
      {P("missing"), P("dst"), ENOENT},
  };
  // src/inner in the table is still missing: CopyTree resolves the target before it looks for a
  // copy into itself, so the answer is ENOENT. With src/deeper, which exists, the same kind of
  // target gives EINVAL.
  Mkdir("src/deeper");
  for (const Case& c : kCases) {
    int error = 0;
    EXPECT_FALSE(CopyTree(c.source, c.target, &error)) << c.source;
    EXPECT_EQ(error, c.error) << c.source << " -> " << c.target;
  }
  int error = 0;
  EXPECT_FALSE(CopyTree(P("src"), P("src/deeper"), &error));
  EXPECT_EQ(error, EINVAL);
}

TEST_F(FileSystemTest, RemoveEmptiesFoldersAndRemovesThemOnlyWhenAsked) {
  for (bool remove_folders : {false, true}) {
    SCOPED_TRACE(remove_folders);
    Mkdir("t");
    Mkdir("t/sub");
    Mkdir("keep");
    WriteFile(P("t/a"), "a");
    WriteFile(P("t/sub/b"), "b");
    WriteFile(P("keep/k"), "k");
    ASSERT_EQ(symlink(P("keep").c_str(), P("t/sub/link").c_str()), 0);

    EXPECT_TRUE(RemoveTree(P("t"), remove_folders, false, nullptr));
    EXPECT_FALSE(Exists(P("t/a")));
    EXPECT_FALSE(Exists(P("t/sub/b")));
    EXPECT_FALSE(Exists(P("t/sub/link")));
    EXPECT_EQ(Exists(P("t/sub")), !remove_folders);
    EXPECT_EQ(Exists(P("t")), !remove_folders);
    // The linked folder lies outside the tree and keeps its content.
    EXPECT_EQ(ReadAll(P("keep/k")), "k");
    // Both rounds use the same names, and Mkdir would fail with EEXIST if the first left its
    // folders.
    RemoveTree(P("t"), true, true, nullptr);
    RemoveTree(P("keep"), true, true, nullptr);
  }
}

TEST_F(FileSystemTest, RemoveOfAMissingFolderOrALinkedFolder) {
  EXPECT_TRUE(RemoveTree(P("missing"), true, false, nullptr));
  Mkdir("real");
  WriteFile(P("real/f"), "f");
  ASSERT_EQ(symlink(P("real").c_str(), P("named").c_str()), 0);
  EXPECT_TRUE(RemoveTree(P("named"), true, false, nullptr));
  EXPECT_FALSE(Exists(P("named")));
  EXPECT_EQ(ReadAll(P("real/f")), "f");
}

TEST_F(FileSystemTest, AFailureStopsTheWalkUnlessToldToGoOn) {
  for (bool go_on : {false, true}) {
    SCOPED_TRACE(go_on);
    Mkdir("t");
    Mkdir("t/locked");
    WriteFile(P("t/a"), "a");
    WriteFile(P("t/locked/f"), "f");
    WriteFile(P("t/z"), "z");
    std::vector<std::string> failures;
    bool result;
    {
      // The inner scope ends the lock before the final cleanup; a skip leaves through the
      // destructor as well.
      Undeletable lock(P("t/locked"), P("t/locked/f"));
      if (!lock.ok()) GTEST_SKIP() << "cannot make a file undeletable here";
      result = RemoveTree(P("t"), true, go_on,
                          [&](const std::string& path, int, bool) {
                            failures.push_back(path);
                          });
    }
    EXPECT_FALSE(result);
    EXPECT_TRUE(Exists(P("t")));
    EXPECT_TRUE(Exists(P("t/locked/f")));
    ASSERT_FALSE(failures.empty());
    // Only f resists, and its folders are tried after their content, so f is reported first
    // whatever order the names are listed in.
    EXPECT_EQ(failures.front(), P("t/locked/f"));
    // Listing order is not fixed, so a and z may or may not be gone after a stopped walk; they are
    // checked only when it goes on. In that case t/locked and t are reported too, as they are not
    // empty.
    if (go_on) {
      EXPECT_FALSE(Exists(P("t/a")));
      EXPECT_FALSE(Exists(P("t/z")));
    } else {
      // The stop passes up through the parent folders without further reports.
      EXPECT_EQ(failures.size(), 1u);
    }
    ASSERT_TRUE(RemoveTree(P("t"), true, false, nullptr));
  }
}

}  // namespace
}  // namespace velk::platform
