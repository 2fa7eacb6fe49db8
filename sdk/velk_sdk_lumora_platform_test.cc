// The implementation library as velk_api sees it: loaded by path, its entry
// points looked up by their plain names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>

#include "platform/loaded_module.h"
#include "sdk/common/velk_string.h"

namespace velk {
namespace {

std::optional<platform::LoadedModule> LoadLibrary() {
  const char* dir = std::getenv("VELK_TEST_BIN_DIR");
  if (dir == nullptr) return std::nullopt;
  return platform::LoadedModule::Load(std::string(dir) +
                                      "/libvelk_sdk_lumora_platform.so");
}

size_t ThreadCount() {
  auto tasks = std::filesystem::directory_iterator("/proc/self/task");
  return static_cast<size_t>(std::distance(tasks, {}));
}

// The library's load-time objects only build their tables and locks: the
// loader's lock is held while they run, so none may start a thread.
TEST(VelkSdkLumoraPlatformTest, LoadingAndUnloadingStartNoThread) {
  size_t before = ThreadCount();
  {
    std::optional<platform::LoadedModule> library = LoadLibrary();
    ASSERT_TRUE(library.has_value());
    EXPECT_EQ(ThreadCount(), before);
  }
  EXPECT_EQ(ThreadCount(), before);
}

TEST(VelkSdkLumoraPlatformTest, ExportsTheEightEntryPointsByName) {
  std::optional<platform::LoadedModule> library = LoadLibrary();
  ASSERT_TRUE(library.has_value());
  for (const char* name :
       {"VelkPrepareEnvironment", "VelkInitialize", "VelkFinalize",
        "VelkRegisterEvent", "VelkUnregisterEvent", "VelkFireEvents",
        "VelkFactory", "VelkGetSdkVersion"}) {
    EXPECT_NE(library->Symbol(name), nullptr) << name;
  }
  // Only the entry points: the library's inner names stay inside it.
  EXPECT_EQ(library->Symbol("_ZN4velk16VelkGameMediator8InstanceEv"), nullptr);
}

TEST(VelkSdkLumoraPlatformTest, ReportsItsOwnFileVersion) {
  std::optional<platform::LoadedModule> library = LoadLibrary();
  ASSERT_TRUE(library.has_value());
  using GetVersion = void (*)(VelkString*);
  auto get_version =
      reinterpret_cast<GetVersion>(library->Symbol("VelkGetSdkVersion"));
  ASSERT_NE(get_version, nullptr);
  VelkString version("left alone");
  get_version(nullptr);  // logged and ignored
  get_version(&version);
  EXPECT_STREQ(version.c_str(), "1.9.8.0");
}

}  // namespace
}  // namespace velk
