/*
 * Checks the loader against the module in the test folder: first the calls that must leave nothing
 * loaded, then a full load, refusal and unload. The loader's state is shared by the whole process,
 * so the first test needs a start with no module loaded, and the second leaves it that way.
 */
#include "sdk/modules/velk_sdk/utils/text_filter_sdk.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/paths.h"
#include "sdk/common/string_util.h"

namespace velk {
namespace {

std::u16string BinDir() {
  const char* dir = std::getenv("VELK_TEST_BIN_DIR");
  return Utf8ToWide(dir != nullptr ? dir : platform::ExecutableDir());
}

TEST(TextFilterSdkTest, NoHandleWithoutAModuleOrItsRecord) {
  std::u16string bin = BinDir();
  // The record keeps only a pointer into this string, so the string has to outlive each use of the
  // record.
  std::string conf = WideToUtf8(bin) + "/qsift_sdk_conf.xml";
  QsiftCommInitRecord record{4242, conf.c_str()};
  std::u16string empty_folder = Utf8ToWide(platform::TempDir());
  // 1101 characters before the module name is even added, above the limit of 1024.
  std::u16string too_long = u"/" + std::u16string(1100, u'd');
  struct Case {
    const char* name;
    const std::u16string* folder;
    const QsiftCommInitRecord* record;
  } cases[] = {
      {"no folder", nullptr, &record},
      {"no record", &bin, nullptr},
      {"folder without the module", &empty_folder, &record},
      {"path too long", &too_long, &record},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TextFilterSdk::LoadAndGetHandle(c.folder, c.record), nullptr);
    // A null handle alone could also come from a loaded module that refused the record; the
    // missing export shows that nothing was loaded.
    EXPECT_EQ(TextFilterSdk::GetExport(kQsiftGetUicInterfV4), nullptr);
  }
}

TEST(TextFilterSdkTest, LoadedModuleAnswersUntilUnloaded) {
  std::u16string bin = BinDir();
  // The module refuses a record without a process, or with a configuration
  // path relative to the working folder; it stays loaded.
  for (QsiftCommInitRecord refused :
       {QsiftCommInitRecord{0, "/opt/qsift_sdk_conf.xml"},
        QsiftCommInitRecord{4242, ".\\qsift_sdk_conf.xml"}}) {
    EXPECT_EQ(TextFilterSdk::LoadAndGetHandle(&bin, &refused), nullptr);
    EXPECT_NE(TextFilterSdk::GetExport(kQsiftGetUicInterfV4), nullptr);
  }

  std::string conf = WideToUtf8(bin) + "/qsift_sdk_conf.xml";
  QsiftCommInitRecord record{4242, conf.c_str()};
  // The module is already loaded by the refused calls, so this only asks its comm entry again, now
  // with a record it accepts.
  EXPECT_NE(TextFilterSdk::LoadAndGetHandle(&bin, &record), nullptr);
  EXPECT_EQ(TextFilterSdk::GetExport("no_such_entry"), nullptr);

  testing::internal::CaptureStdout();
  EXPECT_EQ(TextFilterSdk::UnloadTextFilterSdk(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unload QSIFT SDK OK.\n");
  EXPECT_EQ(TextFilterSdk::GetExport(kQsiftGetUicInterfV4), nullptr);
}

}  // namespace
}  // namespace velk
