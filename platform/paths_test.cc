#include "platform/paths.h"

#include <dlfcn.h>
#include <gnu/libc-version.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "platform/module.h"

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

// Addresses in a library's code and data name that library, as the dynamic
// loader's own look-up does; one in no loaded object names none. The C
// library's version function stands for its code: a sanitizer's runtime
// takes the place of the string functions, not of it.
TEST(PathsTest, ModuleOfAnAddressAgreesWithTheDynamicLoader) {
  void* const code = reinterpret_cast<void*>(&gnu_get_libc_version);
  Dl_info libc{};
  ASSERT_NE(dladdr(code, &libc), 0);
  ASSERT_NE(libc.dli_fname, nullptr);
  const std::string libc_path = libc.dli_fname;
  ASSERT_EQ(libc_path.front(), '/');
  EXPECT_EQ(ModulePathOf(code), libc_path);
  // The library's own text of its version, in its read-only data.
  EXPECT_EQ(ModulePathOf(gnu_get_libc_version()), libc_path);
  EXPECT_EQ(ModulePathOf(libc.dli_fbase), libc_path);
  EXPECT_EQ(ModuleContaining(gnu_get_libc_version()), libc.dli_fbase);
  auto heap = std::make_unique<int>(0);
  EXPECT_EQ(ModulePathOf(heap.get()), "");
  EXPECT_EQ(ModulePathOf(nullptr), "");
  EXPECT_EQ(ModuleContaining(heap.get()), nullptr);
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
