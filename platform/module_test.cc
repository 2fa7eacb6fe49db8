#include "platform/module.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/elf_needed.h"
#include "platform/loaded_images.h"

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

// A large library loaded in steps: the same answer as a load of it, with
// every library it needs in the process afterwards, and the same refusals.
TEST(ModuleTest, LibraryLoadedInStepsBringsWhatItNeeds) {
  std::string error;
  ModuleHandle curl = LoadSystemLibraryInSteps("libcurl.so.4", &error);
  ASSERT_NE(curl, nullptr) << error;
  EXPECT_NE(GetModuleExport(curl, "curl_version_info"), nullptr);
  LoadedImage image;
  ASSERT_TRUE(
      ImageContaining(GetModuleExport(curl, "curl_version_info"), &image));
  std::ifstream file(image.path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)),
                          std::istreambuf_iterator<char>());
  const std::vector<std::string> needed = ElfNeededLibraries(bytes);
  EXPECT_FALSE(needed.empty());
  for (const std::string& name : needed) {
    void* resident = dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    EXPECT_NE(resident, nullptr) << name;
    if (resident != nullptr) dlclose(resident);
  }
  FreeModule(curl);
  for (const char* refused : {"", "/usr/lib/x86_64-linux-gnu/libz.so.1"}) {
    EXPECT_EQ(LoadSystemLibraryInSteps(refused, &error), nullptr) << refused;
    EXPECT_NE(error.find("not a library name"), std::string::npos) << error;
  }
  EXPECT_EQ(LoadSystemLibraryInSteps("libvelk_no_such_library.so.7", &error),
            nullptr);
  EXPECT_NE(error.find("libvelk_no_such_library.so.7"), std::string::npos)
      << error;
}

}  // namespace
}  // namespace velk::platform
