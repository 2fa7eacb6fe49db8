#include "platform/module.h"

#include <gtest/gtest.h>

#include <string>

namespace velk::platform {
namespace {

// A library loaded late is found by its name the way a needed one is, and a
// path never passes as a name.
TEST(ModuleTest, SystemLibraryIsLoadedByItsNameOnly) {
  struct Case {
    const char* name;
    bool loads;
    const char* error_part;
  } cases[] = {
      {"libz.so.1", true, ""},
      {"", false, "not a library name"},
      {"/usr/lib/x86_64-linux-gnu/libz.so.1", false, "not a library name"},
      {"../libz.so.1", false, "not a library name"},
      {"libvelk_no_such_library.so.9", false, "libvelk_no_such_library"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    ModuleHandle module = LoadSystemLibrary(c.name, &error);
    EXPECT_EQ(module != nullptr, c.loads);
    EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
    if (module != nullptr) {
      EXPECT_NE(GetModuleExport(module, "zlibVersion"), nullptr);
      FreeModule(module);
    }
  }
}

}  // namespace
}  // namespace velk::platform
