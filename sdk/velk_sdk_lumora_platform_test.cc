// The implementation library as velk_api sees it: loaded by path, its entry
// points looked up by their plain names.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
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

// A room request built through the runtime's generated pool and factory,
// where only the library has registered its schemas.
std::string BuildRoomRequest() {
  namespace pb = google::protobuf;
  const pb::Descriptor* type =
      pb::DescriptorPool::generated_pool()->FindMessageTypeByName(
          "velk.CreateRoomRequest");
  if (type == nullptr) return "no type";
  const pb::Message* prototype =
      pb::MessageFactory::generated_factory()->GetPrototype(type);
  if (prototype == nullptr) return "no prototype";
  std::unique_ptr<pb::Message> request(prototype->New());
  request->GetReflection()->SetUInt64(request.get(),
                                      type->FindFieldByName("game_id"), 7);
  return request->SerializeAsString();
}

TEST(VelkSdkLumoraPlatformTest, FinalizeLeavesTheSharedProtobufRuntimeUp) {
  // Twice: load, finalize, unload, as a game that restarts the SDK does.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::optional<platform::LoadedModule> library = LoadLibrary();
    ASSERT_TRUE(library.has_value());
    EXPECT_EQ(BuildRoomRequest(), "\x10\x07");
    auto finalize =
        reinterpret_cast<void (*)()>(library->Symbol("VelkFinalize"));
    ASSERT_NE(finalize, nullptr);
    finalize();
    EXPECT_EQ(BuildRoomRequest(), "\x10\x07");
  }
}

// The logo and zone-directory schemas are referenced by no code of the
// library, yet a loaded library carries them, as the backend's peers expect.
TEST(VelkSdkLumoraPlatformTest, CarriesTheSchemasNothingElseNames) {
  std::optional<platform::LoadedModule> library = LoadLibrary();
  ASSERT_TRUE(library.has_value());
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  for (const char* name :
       {"gameserver_logo_message.proto", "vdex_message.proto"}) {
    EXPECT_NE(pool->FindFileByName(name), nullptr) << name;
  }
  EXPECT_NE(pool->FindMessageTypeByName("velk.GetListByTypeResponse"), nullptr);
  EXPECT_NE(pool->FindMessageTypeByName("velk.QueryZonesRequest"), nullptr);
}

}  // namespace
}  // namespace velk
