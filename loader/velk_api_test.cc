/*
 * These tests load a built copy of velk_api, call it through its exported names and compare what
 * reached a fake implementation, which logs one line per call that Calls() reads back. A typical
 * test writes a launch record, puts the fake library in a folder, loads velk_api and then
 * prepares; the record and the library must be there before the preparation. Where the
 * executable's folder or the exact error text matters, a small host program is run as a separate
 * process. The last test reads the library file itself instead of loading it.
 */
#include <elf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "loader/binding_exports.h"
#include "loader/loader_test_support.h"
#include "sdk/common/velk_string.h"

namespace velk {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class VelkApiTest : public testing::LoaderTest {};

// Nothing is prepared here, so each export runs with no current proxy and has to answer by itself.
TEST_F(VelkApiTest, ForwardersAnswerNeutrallyWithoutProxy) {
  LoadApi();
  EXPECT_FALSE(Fn<bool (*)()>("VelkInitialize")());
  EXPECT_EQ(Fn<void* (*)()>("VelkFactory")(), nullptr);
  Fn<void (*)()>("VelkFireEvents")();
  Fn<void (*)(int32_t, void*)>("VelkRegisterEvent")(5, nullptr);
  Fn<void (*)(int32_t, void*)>("VelkUnregisterEvent")(5, nullptr);
  // Twice on purpose: finalizing with nothing to finalize must be harmless however often it
  // happens.
  Fn<void (*)()>("VelkFinalize")();
  Fn<void (*)()>("VelkFinalize")();
  EXPECT_TRUE(Calls().empty());
}

// The library is in place, so an empty log shows it was never loaded, not merely that it could not
// be found.
TEST_F(VelkApiTest, GameIdZeroAndMissingRecordAreNotDetected) {
  PutImplementationIn(api_dir_);
  LoadApi();
  EXPECT_FALSE(Prepare(0));
  EXPECT_FALSE(Prepare(game_id_));  // no record written
  EXPECT_TRUE(Calls().empty());
}

TEST_F(VelkApiTest, LumoraEditionLoadsBesideApiAndForwards) {
  WriteRecord(kVelkPlatformLumora);
  PutImplementationIn(api_dir_);
  LoadApi();
  ASSERT_TRUE(Prepare(game_id_, {"game", "--velk_x=1"}));
  EXPECT_TRUE(Fn<bool (*)()>("VelkInitialize")());
  EXPECT_NE(Fn<void* (*)()>("VelkFactory")(), nullptr);
  Fn<void (*)()>("VelkFireEvents")();
  Fn<void (*)()>("VelkFinalize")();
  // After the finalize there is no proxy, so velk_api answers false itself. That is why the log
  // below holds "initialize" only once.
  EXPECT_FALSE(Fn<bool (*)()>("VelkInitialize")());
  EXPECT_THAT(
      Calls(),
      ElementsAre("loaded",
                  "prepare " + std::to_string(game_id_) + " 2 game --velk_x=1",
                  "initialize", "factory", "fire", "finalize"));

  // After a finalize a new preparation makes a new proxy and reaches the
  // implementation again. (Whether the library really left memory is the
  // dynamic linker's business, so the test does not count loads here.)
  ASSERT_TRUE(Prepare(game_id_));
  // Only the last line is compared, since a "loaded" line may or may not come before it.
  EXPECT_EQ(Calls().back(), "prepare " + std::to_string(game_id_) + " 0 null");
}

// The proxy keeps the module it holds, hence one "loaded" for two preparations. The launch
// arguments are replaced, not appended: the second line counts 2, not 3.
TEST_F(VelkApiTest, SecondPreparationOfTheSameEditionLoadsOnce) {
  WriteRecord(kVelkPlatformLumora);
  PutImplementationIn(api_dir_);
  LoadApi();
  ASSERT_TRUE(Prepare(game_id_, {"first"}));
  ASSERT_TRUE(Prepare(game_id_, {"second", "x"}));
  std::string id = std::to_string(game_id_);
  EXPECT_THAT(Calls(), ElementsAre("loaded", "prepare " + id + " 1 first",
                                   "prepare " + id + " 2 second x"));
}

// With a count of 0 the fake must see a null argv, which it logs as " null", and not a pointer to
// an empty list.
TEST_F(VelkApiTest, NoArgumentsReachTheImplementationAsNull) {
  WriteRecord(kVelkPlatformLumora);
  PutImplementationIn(api_dir_);
  LoadApi();
  ASSERT_TRUE(Prepare(game_id_));
  EXPECT_EQ(Calls().back(), "prepare " + std::to_string(game_id_) + " 0 null");
}

TEST_F(VelkApiTest, ImplementationAnswerIsPassedOn) {
  WriteRecord(kVelkPlatformLumora);
  PutImplementationIn(api_dir_);
  setenv("VELK_FAKE_PREPARE_ANSWER", "0", 1);
  LoadApi();
  EXPECT_FALSE(Prepare(game_id_));
  // The two lines are "loaded" and "prepare", so the false came from the implementation and not
  // from a failed load.
  EXPECT_EQ(Calls().size(), 2u);
}

TEST_F(VelkApiTest, UnknownEditionLeavesTheCurrentProxyAlone) {
  WriteRecord(kVelkPlatformLumora);
  PutImplementationIn(api_dir_);
  LoadApi();
  ASSERT_TRUE(Prepare(game_id_));
  // Rewrites the record with a platform number that detection does not accept. The Lumora proxy
  // from the first preparation must stay current, which the VelkInitialize call below proves.
  WriteRecord(3);
  EXPECT_FALSE(Prepare(game_id_));
  EXPECT_TRUE(Fn<bool (*)()>("VelkInitialize")());
}

// Two libraries with the same file name lie in different folders. Orbix takes its path from the
// record, while Lumora builds one from the folder velk_api lies in.
TEST_F(VelkApiTest, OrbixEditionLoadsTheRecordPathThenGivesWayToLumora) {
  std::string orbix_dir = root_ + "/orbix";
  PutImplementationIn(orbix_dir);
  std::string orbix_path = orbix_dir + "/libvelk_sdk_lumora_platform.so";
  // Widening char by char gives correct UTF-16 only for an ASCII path.
  WriteRecord(kVelkPlatformOrbix,
              std::u16string(orbix_path.begin(), orbix_path.end()));
  PutImplementationIn(api_dir_);
  LoadApi();
  ASSERT_TRUE(Prepare(game_id_));
  WriteRecord(kVelkPlatformLumora);
  ASSERT_TRUE(Prepare(game_id_));
  std::string prepare = "prepare " + std::to_string(game_id_) + " 0 null";
  // The Orbix implementation is finalized before the Lumora one is loaded.
  EXPECT_THAT(Calls(),
              ElementsAre("loaded", prepare, "finalize", "loaded", prepare));
}

TEST_F(VelkApiTest, OrbixEditionRefusesPathsThatAreNotAbsoluteFiles) {
  // A loadable library lies beside velk_api, so a wrong fallback to it would show up as "loaded"
  // in the log.
  PutImplementationIn(api_dir_);
  // Each path fails one condition of the Orbix proxy: empty, not starting with a slash, a folder
  // instead of a regular file, and a file that does not exist.
  struct Case {
    std::u16string path;
  } kCases[] = {{u""},
                {u"libvelk_sdk_lumora_platform.so"},
                {u"/tmp"},
                {u"/no/such/lib.so"}};
  LoadApi();
  for (const Case& c : kCases) {
    WriteRecord(kVelkPlatformOrbix, c.path);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(Prepare(game_id_));
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                HasSubstr("launch record names no loadable library"));
  }
  EXPECT_TRUE(Calls().empty());
}

// The record is otherwise valid and the library is present, so only the permissions can cause the
// refusal.
TEST_F(VelkApiTest, RecordOthersCanWriteIsRefused) {
  WriteRecord(kVelkPlatformLumora);
  PutImplementationIn(api_dir_);
  std::string object =
      platform::SharedMemoryObjectName(LaunchSharedMemoryName(game_id_));
  // On Linux a shared memory object appears as a file under /dev/shm, so chmod can open it to
  // group and others. The object name brings its own leading slash.
  ASSERT_EQ(chmod(("/dev/shm" + object).c_str(), 0666), 0);
  LoadApi();
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(Prepare(game_id_));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("not private"));
  EXPECT_TRUE(Calls().empty());
}

// An export that is not found leaves a null pointer in the proxy and does not fail the load, so
// only the call that needs it answers neutrally.
TEST_F(VelkApiTest, MissingExportGivesNeutralAnswerOthersStillForward) {
  WriteRecord(kVelkPlatformLumora);
  PutImplementationIn(api_dir_, VELK_FAKE_IMPL_NO_FACTORY_PATH);
  LoadApi();
  ASSERT_TRUE(Prepare(game_id_));
  EXPECT_EQ(Fn<void* (*)()>("VelkFactory")(), nullptr);
  EXPECT_TRUE(Fn<bool (*)()>("VelkInitialize")());
}

// Runs velk_api_host from `exe_dir`, loading the test's velk_api copy.
std::string RunHost(const std::string& exe_dir, const std::string& api_path,
                    uint64_t game_id) {
  // The host is copied because the proxy searches the folder of the running executable. This
  // copy_file throws if the target exists, so call RunHost once per folder.
  std::filesystem::copy_file(VELK_API_HOST_PATH, exe_dir + "/host");
  std::string command =
      exe_dir + "/host " + api_path + " " + std::to_string(game_id) + " a";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  char line[64] = {};
  std::string out = fgets(line, sizeof(line), pipe) ? line : "";
  // pclose gives the exit status. A failing host gets a prefix, so its output can never equal an
  // expected "prepare=" line.
  return pclose(pipe) == 0 ? out : "host failed: " + out;
}

// The library is only in the executable's folder, so the search beside velk_api has to come up
// empty first. The host drops its own three arguments, leaving 1 argument, "a", in the log.
TEST_F(VelkApiTest, ExecutableFolderIsTriedSecond) {
  std::string exe_dir = root_ + "/exe";
  PutImplementationIn(exe_dir);
  WriteRecord(kVelkPlatformLumora);
  EXPECT_EQ(RunHost(exe_dir, api_dir_ + "/libvelk_api.so", game_id_),
            "prepare=1\n");
  EXPECT_THAT(
      Calls(),
      ElementsAre("loaded", "prepare " + std::to_string(game_id_) + " 1 a",
                  "finalize"));
}

TEST_F(VelkApiTest, LumoraEditionWithoutLibraryFails) {
  std::string exe_dir = root_ + "/exe";
  // The folder must exist before RunHost copies the host into it; no library is put there.
  std::filesystem::create_directories(exe_dir);
  WriteRecord(kVelkPlatformLumora);
  EXPECT_EQ(RunHost(exe_dir, api_dir_ + "/libvelk_api.so", game_id_),
            "prepare=0\n");
  EXPECT_TRUE(Calls().empty());
}

// What the host writes on standard error when it prepares `game_id`.
std::string HostErrors(const std::string& exe_dir, const std::string& api_path,
                       uint64_t game_id) {
  // Overwrites, unlike RunHost, because one test calls this repeatedly with the same folder.
  std::filesystem::copy_file(VELK_API_HOST_PATH, exe_dir + "/host",
                             std::filesystem::copy_options::overwrite_existing);
  // The order of the redirections matters: standard error is first sent to the pipe, then standard
  // output is thrown away. Reversed, both would be lost.
  std::string command = exe_dir + "/host " + api_path + " " +
                        std::to_string(game_id) + " a 2>&1 >/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  std::string text;
  char chunk[256];
  while (size_t n = fread(chunk, 1, sizeof(chunk), pipe)) text.append(chunk, n);
  // The status is not needed: the host exits with 0 even when the preparation answers false.
  pclose(pipe);
  return text;
}

// A game that cannot start learns why in one line on standard error.
TEST_F(VelkApiTest, EachReasonNotToStartIsOneLineOnStandardError) {
  enum Setup {
    kNoRecord,
    kUnknownPlatform,
    kNoLibrary,
    kBrokenLibrary,
    kPlatformSilent,
    kGameIdZero
  };
  struct Case {
    Setup setup;
    const char* says;
  } kCases[] = {
      {kNoRecord, "no launch record for game id"},
      {kUnknownPlatform, "names platform 7, which this SDK does not know"},
      {kNoLibrary, "libvelk_sdk_lumora_platform.so is not in "},
      {kBrokenLibrary, "the implementation library does not load: "},
      {kPlatformSilent, "the platform did not answer"},
      {kGameIdZero, "the game id is 0"},
  };
  std::string exe_dir = root_ + "/exe";
  std::filesystem::create_directories(exe_dir);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.says);
    // Each round starts without record, library or forced answer; leftovers from one case would
    // change the reason the next one reports. Removing a file that is not there is no error.
    record_.Close();
    std::filesystem::remove(api_dir_ + "/libvelk_sdk_lumora_platform.so");
    unsetenv("VELK_FAKE_PREPARE_ANSWER");
    // The kNoLibrary case needs no branch of its own: it has a valid record, and no folder holds
    // the library.
    if (c.setup != kNoRecord) {
      WriteRecord(c.setup == kUnknownPlatform ? 7 : kVelkPlatformLumora);
    }
    if (c.setup == kBrokenLibrary) {
      // A regular file passes the proxy's file check and then fails to load, which is the reason
      // wanted here. The temporary stream closes at the end of the statement, so the text is on
      // disk before the host starts.
      std::ofstream(api_dir_ + "/libvelk_sdk_lumora_platform.so")
          << "not a library";
    } else if (c.setup == kPlatformSilent) {
      PutImplementationIn(api_dir_);
      // The host inherits this process's environment, which is how the answer reaches the fake
      // inside it.
      setenv("VELK_FAKE_PREPARE_ANSWER", "0", 1);
    }
    // For kGameIdZero a record exists for game_id_, but the host is asked to prepare 0.
    std::string errors = HostErrors(exe_dir, api_dir_ + "/libvelk_api.so",
                                    c.setup == kGameIdZero ? 0 : game_id_);
    EXPECT_THAT(errors, HasSubstr("[velk_api] cannot start: "));
    EXPECT_THAT(errors, HasSubstr(c.says));
    // Counting line ends catches a second reason as well as a reason split over two lines.
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  }
  // The loop clears the variable only at the start of a round, so this keeps it from reaching
  // later tests whatever the last case is.
  unsetenv("VELK_FAKE_PREPARE_ANSWER");
}

// An implementation that stays in the process after VelkFinalize keeps its
// finalized state and says itself why it refuses: velk_api adds no line of
// its own, so the game reads one reason.
TEST_F(VelkApiTest, AFinalizedResidentImplementationGivesTheOnlyReason) {
  WriteRecord(kVelkPlatformLumora);
  PutImplementationIn(api_dir_, VELK_FAKE_IMPL_RESIDENT_PATH);
  LoadApi();
  ASSERT_TRUE(Prepare(game_id_));
  // The finalize finds the library still in the process and notes its path. The next preparation
  // loads the same path, gets false from the fake and, finding the path noted, writes nothing.
  Fn<void (*)()>("VelkFinalize")();
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(Prepare(game_id_));
  std::string errors = ::testing::internal::GetCapturedStderr();
  // Compares the whole text, so an added "[velk_api]" line would fail the test.
  EXPECT_EQ(errors, "[fake] refused: finalized\n");
}

TEST_F(VelkApiTest, ManagedPrepareReportsNullGameId) {
  LoadApi();
  auto prepare = Fn<int32_t (*)(const uint64_t*, int32_t, char**)>(
      "CSharp_VelkPrepareEnvironment");
  ::testing::internal::CaptureStderr();
  // No managed callbacks are registered here, and the message is expected on standard error.
  EXPECT_EQ(prepare(nullptr, 0, nullptr), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Attempt to dereference null velk::VelkGameID\n");
}

// There is no record and no preparation, so the version cannot come from an implementation.
TEST_F(VelkApiTest, SdkVersionIsAnsweredLocally) {
  LoadApi();
  auto get = Fn<void (*)(VelkString*, VelkString*)>("VelkGetSdkVersion");
  VelkString version;
  VelkString description;
  get(&version, &description);
  EXPECT_STREQ(version.c_str(), "1.9.8.0");
  EXPECT_EQ(version.size(), 7u);
  EXPECT_STREQ(description.c_str(),
               "{\n\"velk_sdk_lumora_platform_version\": \"1.9.8.0\",\n"
               "\"velk_sdk_orbix_platform_version\": \"1.9.8.0\"\n}");

  // The native export accepts a null string and still fills the other one.
  VelkString only_description;
  get(nullptr, &only_description);
  EXPECT_STREQ(only_description.c_str(), description.c_str());

  auto managed =
      Fn<void (*)(VelkString*, VelkString*)>("CSharp_VelkGetSdkVersion");
  VelkString untouched;
  ::testing::internal::CaptureStderr();
  // The managed export refuses the pair when one is null, so the valid string has to stay empty.
  managed(&untouched, nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "velk::VelkString * null string\n");
  EXPECT_STREQ(untouched.c_str(), "");
}

TEST_F(VelkApiTest, IntegerCells) {
  LoadApi();
  auto new_int = Fn<int32_t* (*)()>("NewInt");
  auto get_int = Fn<int32_t (*)(const int32_t*)>("GetInt");
  auto set_int = Fn<void (*)(int32_t*, int32_t)>("SetInt");
  auto delete_int = Fn<void (*)(void*)>("DeleteInt");
  auto new_int64 = Fn<int64_t* (*)()>("NewInt64");
  auto get_int64 = Fn<int64_t (*)(const int64_t*)>("GetInt64");
  auto set_int64 = Fn<void (*)(int64_t*, int64_t)>("SetInt64");

  int32_t* cell = new_int();
  EXPECT_EQ(get_int(cell), 0);
  set_int(cell, -7);
  EXPECT_EQ(get_int(cell), -7);
  delete_int(cell);

  int64_t* wide = new_int64();
  // 2 to the power of 32 does not fit in 32 bits: a cell cut to that width would read back 0. The
  // int64_t{1} is needed because shifting a 32-bit int by 32 is undefined.
  set_int64(wide, int64_t{1} << 32);
  EXPECT_EQ(get_int64(wide), int64_t{1} << 32);
  delete_int(wide);  // one delete serves both kinds

  // Null cells read as 0, and writing or deleting one does nothing.
  EXPECT_EQ(get_int(nullptr), 0);
  EXPECT_EQ(get_int64(nullptr), 0);
  set_int(nullptr, 1);
  delete_int(nullptr);
}

TEST_F(VelkApiTest, EveryManifestNameResolves) {
  LoadApi();
  for (const binding::ExportName& name : binding::BindingExportNames()) {
    EXPECT_NE(platform::GetModuleExport(api_, name.plain), nullptr)
        << name.plain;
    // A negative byte count marks a name without a decorated form. Otherwise the form is
    // underscore, name, "@" and the count: "Foo" with 8 bytes gives "_Foo@8". Only the plain name
    // is looked up in the library.
    if (name.bytes < 0) {
      EXPECT_STREQ(name.decorated, name.plain);
    } else {
      EXPECT_EQ(name.decorated, std::string("_") + name.plain + "@" +
                                    std::to_string(name.bytes));
    }
  }
}

// The loader must bind the implementation only at run time.
TEST(VelkApiElfTest, DoesNotLinkTheImplementation) {
  std::ifstream in(VELK_API_PATH, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::vector<char> image((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GE(image.size(), sizeof(Elf64_Ehdr));
  const auto* header = reinterpret_cast<const Elf64_Ehdr*>(image.data());
  // The Elf64 structures below fit the file only if it is a 64-bit one, so this must hold before
  // any offset is used.
  ASSERT_EQ(header->e_ident[EI_CLASS], ELFCLASS64);
  const auto* sections =
      reinterpret_cast<const Elf64_Shdr*>(image.data() + header->e_shoff);
  std::vector<std::string> needed;
  for (int i = 0; i < header->e_shnum; ++i) {
    if (sections[i].sh_type != SHT_DYNAMIC) continue;
    // A dynamic section's sh_link is the index of its string table, and a DT_NEEDED entry stores
    // an offset into that table, not a pointer.
    const char* strings =
        image.data() + sections[sections[i].sh_link].sh_offset;
    const auto* dyn = reinterpret_cast<const Elf64_Dyn*>(image.data() +
                                                         sections[i].sh_offset);
    // The section size is in bytes: with 16-byte entries, 480 bytes hold 30 of them.
    for (size_t j = 0; j < sections[i].sh_size / sizeof(Elf64_Dyn); ++j) {
      if (dyn[j].d_tag == DT_NEEDED)
        needed.push_back(strings + dyn[j].d_un.d_val);
    }
  }
  ASSERT_FALSE(needed.empty());  // libc at least: the walk found the table
  for (const std::string& lib : needed) {
    EXPECT_EQ(lib.find("velk_sdk_lumora_platform"), std::string::npos) << lib;
  }
}

}  // namespace
}  // namespace velk
