/*
 * Tests the start values, the offline flag, the copy of the SDK type in the common store and the
 * order of the file search. Each test builds its own VelkSDKGlobal, so the two values start fresh,
 * but CommonInfo is shared by the whole process and keeps what a test files there. The search test
 * works with real files in a temporary folder and beside the executable.
 */
#include "sdk/common/velk_sdk_global.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "platform/file_system.h"
#include "platform/paths.h"
#include "sdk/common/common_info.h"
#include "sdk/common/string_util.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"

namespace velk {
namespace {

namespace protocol = velk_game_protocol;
// The header repeats the protocol's numbers as plain constants; these checks stop the build if the
// two ever differ.
static_assert(kPlatformStateUnknown == protocol::VELK_PLATFORM_STATE_UNKNOW);
static_assert(kPlatformStateOnline == protocol::VELK_PLATFORM_STATE_ONLINE);
static_assert(kPlatformStateOffline == protocol::VELK_PLATFORM_STATE_OFFLINE);
static_assert(kPlatformStateExit == protocol::VELK_PLATFORM_STATE_EXIT);

TEST(VelkSDKGlobalTest, StartsOnlineAndOutsideAGame) {
  VelkSDKGlobal global;
  EXPECT_EQ(global.GetVelkSDKType(), 0);
  EXPECT_EQ(global.GetPlatformSystemState(), 1);
  EXPECT_FALSE(global.IsOfflineMode());
}

TEST(VelkSDKGlobalTest, OfflineModeIsStateTwoOnly) {
  struct Case {
    int32_t state;
    // State 2 comes twice with other states between, which shows that the flag follows the state
    // both ways and does not stick.
    bool offline;
  } kCases[] = {{2, true}, {3, false}, {0, false}, {2, true}, {1, false}};
  VelkSDKGlobal global;
  for (const Case& c : kCases) {
    global.SetPlatformSystemState(c.state);
    EXPECT_EQ(global.GetPlatformSystemState(), c.state);
    EXPECT_EQ(global.IsOfflineMode(), c.offline) << c.state;
  }
}

TEST(VelkSDKGlobalTest, GameSideIsAlsoFiledInTheCommonStore) {
  VelkSDKGlobal global;
  global.SetVelkSDKType();
  EXPECT_EQ(global.GetVelkSDKType(), kVelkSdkTypeGame);
  EXPECT_EQ(CommonInfo::Instance().GetIntValue(common_info_key::kSdkType), 1);
}

// Needs the application folder to be still empty in the common store when it starts, and leaves it
// set when it ends.
TEST(VelkSDKGlobalTest, ModulePathSearchesTheThreeFolders) {
  VelkSDKGlobal global;
  // The process id keeps runs side by side from finding each other's probe file, since the
  // executable's folder is shared between them.
  std::u16string name =
      Utf8ToWide("velk_probe_" + std::to_string(getpid()) + ".cfg");
  std::u16string path;
  // A marker value: it must survive a failed search.
  std::u16string folder = u"unchanged";

  // Nothing holds the file and the application folder is not known yet: the
  // last path tried is the name below the root.
  ASSERT_EQ(CommonInfo::Instance().GetWStringValue(common_info_key::kAppPath),
            u"");
  EXPECT_FALSE(global.GetVelkModulePath(name, &path, &folder));
  EXPECT_EQ(path, u"/" + name);
  EXPECT_EQ(folder, u"unchanged");

  std::string app_dir = platform::TempDir() + "/velk_app_XXXXXX";
  // mkdtemp writes the final name over the X characters in place, so app_dir holds the real folder
  // from here on.
  ASSERT_NE(mkdtemp(app_dir.data()), nullptr);
  CommonInfo::Instance().SetWStringValue(common_info_key::kAppPath,
                                         Utf8ToWide(app_dir));
  EXPECT_FALSE(global.GetVelkModulePath(name, &path));
  EXPECT_EQ(path, Utf8ToWide(app_dir) + u"/" + name);

  // The temporary stream closes at the end of the statement, so the file is complete before the
  // search looks for it.
  std::ofstream(app_dir + "/" + WideToUtf8(name)) << "[log]\n";
  EXPECT_TRUE(global.GetVelkModulePath(name, &path, &folder));
  EXPECT_EQ(path, Utf8ToWide(app_dir) + u"/" + name);
  EXPECT_EQ(folder, Utf8ToWide(app_dir));

  // The executable's folder comes first.
  std::string beside_exe = platform::ExecutableDir() + "/" + WideToUtf8(name);
  // Both folders now hold the file, so the result shows which one wins.
  std::ofstream(beside_exe) << "[log]\n";
  EXPECT_TRUE(global.GetVelkModulePath(name, &path, &folder));
  EXPECT_EQ(path, Utf8ToWide(beside_exe));
  EXPECT_EQ(folder, Utf8ToWide(platform::ExecutableDir()));
  std::remove(beside_exe.c_str());
  platform::RemoveTree(app_dir, true, true, nullptr);
}

TEST(VelkSDKGlobalTest, ModulePathRefusesMissingArguments) {
  VelkSDKGlobal global;
  // The marker shows that the arguments are checked before file_path is written.
  std::u16string path = u"kept";
  EXPECT_FALSE(global.GetVelkModulePath(u"", &path));
  EXPECT_EQ(path, u"kept");
  EXPECT_FALSE(global.GetVelkModulePath(u"velk.cfg", nullptr));
}

}  // namespace
}  // namespace velk
