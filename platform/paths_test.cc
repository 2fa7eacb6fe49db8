#include "platform/paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace velk::platform {
namespace {

TEST(PathsTest, ExecutableDirHoldsTheExecutable) {
  std::string exe = ExecutablePath();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(ExecutableDir() + "/" + BaseName(exe), exe);
  EXPECT_EQ(BaseName(exe), "velk_platform_test");
}

TEST(PathsTest, ModuleOfAnAddressInTheProgramIsTheProgram) {
  static int marker;
  EXPECT_EQ(ModulePathOf(&marker), ExecutablePath());
}

TEST(PathsTest, DataFoldersFollowTheEnvironment) {
  setenv("XDG_DATA_HOME", "/x/data/", 1);
  setenv("XDG_CONFIG_HOME", "/x/config", 1);
  setenv("TMPDIR", "/x/tmp/", 1);
  EXPECT_EQ(LocalAppDataDir(), "/x/data");
  EXPECT_EQ(RoamingAppDataDir(), "/x/config");
  EXPECT_EQ(TempDir(), "/x/tmp");
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("TMPDIR");
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(LocalAppDataDir(), "/home/u/.local/share");
  EXPECT_EQ(RoamingAppDataDir(), "/home/u/.config");
  EXPECT_EQ(TempDir(), "/tmp");
}

TEST(PathsTest, PathPieces) {
  struct Case {
    const char* path;
    const char* dir;
    const char* base;
  } kCases[] = {
      {"/a/b/c.so", "/a/b", "c.so"},
      {"/c.so", "/", "c.so"},
      {"c.so", "", "c.so"},
      {"a/b/", "a/b", ""},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(DirName(c.path), c.dir) << c.path;
    EXPECT_EQ(BaseName(c.path), c.base) << c.path;
  }
  EXPECT_EQ(NormalizeSeparators("C:\\games\\x/y"), "C:/games/x/y");
  EXPECT_EQ(WidePathToNative(u"C:\\spiele\\f\u00fcr/\u65e5\U0001F600"),
            "C:/spiele/f\xC3\xBCr/\xE6\x97\xA5\xF0\x9F\x98\x80");
  EXPECT_EQ(WidePathToNative(std::u16string(1, u'\xD800') + u"x"),
            "\xEF\xBF\xBDx");
  EXPECT_EQ(ModuleFileName("velk_sdk_lumora_platform"),
            "libvelk_sdk_lumora_platform.so");
}

}  // namespace
}  // namespace velk::platform
