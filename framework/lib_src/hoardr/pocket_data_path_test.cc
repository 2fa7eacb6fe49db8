#include "framework/lib_src/hoardr/pocket_data_path.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "framework/lib_src/hoardr/pocket_test_folder.h"

namespace {

using PocketDataPathTest = PocketFolderTest;

std::string DataPath() {
  std::string out;
  return pocket_data_path(&out) == 0 ? out : "(refused)";
}

// The folder is remembered between calls; each way of changing the setting
// must still be seen at the next call.
TEST_F(PocketDataPathTest, FollowsEveryChangeOfTheSetting) {
  std::string a = folder_ + "/a1";
  std::string b = folder_ + "/b1";
  EXPECT_EQ(DataPath(), folder_);
  setenv("POCKET_DATA_PATH", a.c_str(), 1);
  EXPECT_EQ(DataPath(), a);
  setenv("POCKET_DATA_PATH", b.c_str(), 1);
  EXPECT_EQ(DataPath(), b);
  setenv("POCKET_DATA_PATH", a.c_str(), 1);  // the library may reuse a's entry
  EXPECT_EQ(DataPath(), a);
  setenv("POCKET_DATA_PATH", (b + "/").c_str(), 1);
  EXPECT_EQ(DataPath(), b);

  // An entry of the caller's that is changed in place.
  static std::string entry;
  entry = "POCKET_DATA_PATH=" + a;
  ASSERT_EQ(putenv(entry.data()), 0);
  EXPECT_EQ(DataPath(), a);
  entry.replace(entry.size() - 2, 1, "b");
  EXPECT_EQ(DataPath(), b);

  // Entries that come and go in front of the setting move it in the array.
  unsetenv("POCKET_DATA_PATH");
  setenv("POCKET_DATA_PATH_TEST_FRONT", "x", 1);
  setenv("POCKET_DATA_PATH", a.c_str(), 1);
  EXPECT_EQ(DataPath(), a);
  unsetenv("POCKET_DATA_PATH_TEST_FRONT");
  EXPECT_EQ(DataPath(), a);
  setenv("POCKET_DATA_PATH", folder_.c_str(), 1);
  EXPECT_EQ(DataPath(), folder_);
}

}  // namespace
