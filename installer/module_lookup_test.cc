// Lookups in the modules of this very process, checked against the loader's
// own answers.
#include "installer/module_lookup.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "installer/test_support.h"
#include "platform/loaded_images.h"

namespace setup {
namespace {

using testing::BinDir;

uintptr_t LibcBase() {
  for (const auto& image : velk::platform::LoadedImages()) {
    if (image.path.ends_with("/libc.so.6")) return image.base;
  }
  return 0;
}

TEST(FindLoadedModuleTest, BaseNamesMatchByTheirCharacterRule) {
  ASSERT_NE(LibcBase(), 0u);
  struct Case {
    const char* name;
    bool found;
  } kCases[] = {
      {"libc.so.6", true},
      {"LIBC.SO.6", true},
      {"LiBc.So.6", true},
      {"libc.so", false},
      {"libc.so.66", false},
      {"ibc.so.6", false},
      {"", false},
      // A space is 32 from the terminator: the base name ends first, and
      // nothing past its end is read or matched.
      {"libc.so.6 ", false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(FindLoadedModule(c.name), c.found ? LibcBase() : 0u) << c.name;
  }
  EXPECT_EQ(FindLoadedModule(nullptr), 0u);
}

TEST(FindLoadedModuleTest, TheModuleLoadedLastIsFound) {
  std::string path = BinDir() + "/libSetup_Call_VNR.so";
  uintptr_t base = LoadLibraryDynamic(path.c_str());
  ASSERT_NE(base, 0u);
  EXPECT_EQ(velk::platform::LoadedImages().back().base, base);
  EXPECT_EQ(FindLoadedModule("libsetup_call_vnr.so"), base);
  EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(base),
                        "\x7f"
                        "ELF",
                        4),
            0);
}

TEST(FindExportByNameTest, OnlyTheModulesOwnExportsMatchWholeNames) {
  std::string runtime_path = BinDir() + "/libStackBlurRuntime.so.1";
  std::string blur_path = BinDir() + "/libStackBlur.so";
  uintptr_t runtime = LoadLibraryDynamic(runtime_path.c_str());
  uintptr_t blur = LoadLibraryDynamic(blur_path.c_str());
  ASSERT_NE(runtime, 0u);
  ASSERT_NE(blur, 0u);
  void* handle = dlopen(blur_path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  uintptr_t host = reinterpret_cast<uintptr_t>(dlsym(handle, "StackBlurHost"));
  uintptr_t count =
      reinterpret_cast<uintptr_t>(dlsym(handle, "StackBlurRuntimeDeviceCount"));
  dlclose(handle);

  struct Case {
    uintptr_t base;
    const char* name;
    uintptr_t expected;
  } kCases[] = {
      {blur, "StackBlurHost", host},
      {blur, "StackBlurHos", 0},                 // a prefix of the export
      {blur, "StackBlurHostX", 0},               // longer than the export
      {blur, "stackblurhost", 0},                // case counts here
      {blur, "StackBlurRuntimeDeviceCount", 0},  // an import of the module
      {runtime, "StackBlurRuntimeDeviceCount", count},
      {runtime, "StackBlurHost", 0},  // a module that depends on it has it
      {blur, "memcpy", 0},            // a dependency's symbol
      {0, "StackBlurHost", 0},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(FindExportByName(c.base, c.name), c.expected) << c.name;
  }
}

TEST(FindExportByNameTest, FindsTheLoadersOwnDlopenInLibc) {
  // The loader names the address back as the C library's dlopen. It is not
  // compared with the first dlopen of the search order: a sanitizer's
  // runtime, loaded ahead of the C library, has one of its own.
  const uintptr_t found = FindExportByName(LibcBase(), "dlopen");
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(found), &info), 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(info.dli_fbase), LibcBase());
  ASSERT_NE(info.dli_sname, nullptr);
  EXPECT_STREQ(info.dli_sname, "dlopen");
  EXPECT_EQ(reinterpret_cast<uintptr_t>(info.dli_saddr), found);
  EXPECT_EQ(FindExportByName(LibcBase(), "dlope"), 0u);
}

TEST(LoadLibraryDynamicTest, RefusesRelativeAndMissingPathsAndGivesTheBase) {
  EXPECT_EQ(LoadLibraryDynamic("libc.so.6"), 0u);
  EXPECT_EQ(LoadLibraryDynamic("bin/libSetup_Call_VNR.so"), 0u);
  EXPECT_EQ(LoadLibraryDynamic("/nonexistent/libX.so"), 0u);
  EXPECT_EQ(LoadLibraryDynamic(nullptr), 0u);
  std::string path = BinDir() + "/libSetup_Call_VNR.so";
  uintptr_t base = LoadLibraryDynamic(path.c_str());
  EXPECT_EQ(base, FindLoadedModule("libSetup_Call_VNR.so"));
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(ResolveApi(path.c_str(), "CoreLibraryEntry"),
            reinterpret_cast<uintptr_t>(dlsym(handle, "CoreLibraryEntry")));
  dlclose(handle);
  EXPECT_EQ(ResolveApi(path.c_str(), "NoSuchExport"), 0u);
}

uintptr_t Weigh(uintptr_t a, uintptr_t b, uintptr_t c) {
  return a * 100 + b * 10 + c;
}

TEST(CallWithArgumentArrayTest, PassesWordsInOrder) {
  const uintptr_t words[] = {1, 2, 3};
  uintptr_t code = reinterpret_cast<uintptr_t>(&Weigh);
  EXPECT_EQ(CallWithArgumentArray(code, words, false), 123u);
  EXPECT_EQ(CallWithArgumentArray(code, words, true), 123u);
  EXPECT_EQ(CallWithArgumentArray(0, words, false), 0u);
  std::vector<uintptr_t> too_many(129, 1);
  EXPECT_EQ(CallWithArgumentArray(code, too_many, false), 0u);
}

TEST(ReadCellTest, GivesTheHeldAddressAsAnInteger) {
  const char* text = "held";
  uintptr_t cell = reinterpret_cast<uintptr_t>(text);
  EXPECT_EQ(ReadCell(reinterpret_cast<uintptr_t>(&cell)),
            reinterpret_cast<uintptr_t>(text));
  EXPECT_EQ(ReadCell(0), 0u);
}

}  // namespace
}  // namespace setup
