// The implementation library as velk_api sees it: loaded by path, its entry
// points looked up by their plain names.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "platform/loaded_module.h"
#include "platform/module.h"
#include "sdk/common/curl_library_test_support.h"
#include "sdk/common/velk_string.h"

namespace velk {
namespace {

std::string LibraryPath() {
  const char* dir = std::getenv("VELK_TEST_BIN_DIR");
  return dir == nullptr ? std::string()
                        : std::string(dir) + "/libvelk_sdk_lumora_platform.so";
}

std::optional<platform::LoadedModule> LoadLibrary() {
  if (LibraryPath().empty()) return std::nullopt;
  return platform::LoadedModule::Load(LibraryPath());
}

size_t ThreadCount() {
  auto tasks = std::filesystem::directory_iterator("/proc/self/task");
  return static_cast<size_t>(std::distance(tasks, {}));
}

// The library's load-time objects only build their tables and locks: the
// loader's lock is held while they run, so none may start a thread. Its
// release leaves it in the process: the shared protobuf runtime holds its
// schemas until exit.
TEST(VelkSdkLumoraPlatformTest, LoadingAndUnloadingStartNoThread) {
  size_t before = ThreadCount();
  ASSERT_FALSE(LibraryPath().empty());
  EXPECT_FALSE(platform::IsModuleResident(LibraryPath()));
  {
    std::optional<platform::LoadedModule> library = LoadLibrary();
    ASSERT_TRUE(library.has_value());
    EXPECT_EQ(ThreadCount(), before);
  }
  EXPECT_EQ(ThreadCount(), before);
  EXPECT_TRUE(platform::IsModuleResident(LibraryPath()));
}

// libcurl and the libraries it pulls in are a third of what loading the SDK
// would cost a game's start-up: they load when a transfer first needs them.
TEST(VelkSdkLumoraPlatformTest, LoadingLeavesLibcurlForTheFirstTransfer) {
  ASSERT_FALSE(testing::LibcurlIsLoaded()) << "this test program links libcurl";
  std::optional<platform::LoadedModule> library = LoadLibrary();
  ASSERT_TRUE(library.has_value());
  EXPECT_FALSE(testing::LibcurlIsLoaded());
  // Nor does it show libcurl's functions as its own.
  EXPECT_EQ(library->Symbol("curl_easy_init"), nullptr);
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

// The overlay and game-streaming envelopes parsed through the pool by name:
// "cmd, business_id" of the two, or what went wrong.
std::string ParseCarriedEnvelopes() {
  namespace pb = google::protobuf;
  struct Envelope {
    const char* type;
    std::string bytes;
    const char* field;
  } const kEnvelopes[] = {
      {"velk.velk_cross_protocol.VelkCrossMessage", "\x08\xD7\x0F", "cmd"},
      {"velk.velk_game_streaming_protocol.VelkGameStreamingMessage",
       std::string("\x08\x01\x10\x00\x18\x91\x4E", 7), "business_id"},
  };
  std::string values;
  for (const Envelope& envelope : kEnvelopes) {
    const pb::Descriptor* type =
        pb::DescriptorPool::generated_pool()->FindMessageTypeByName(
            envelope.type);
    if (type == nullptr) return std::string("no type ") + envelope.type;
    const pb::Message* prototype =
        pb::MessageFactory::generated_factory()->GetPrototype(type);
    if (prototype == nullptr) return "no prototype";
    std::unique_ptr<pb::Message> message(prototype->New());
    if (!message->ParseFromString(envelope.bytes)) return "no parse";
    if (!values.empty()) values += ", ";
    values += std::to_string(message->GetReflection()->GetEnumValue(
        *message, type->FindFieldByName(envelope.field)));
  }
  return values;
}

TEST(VelkSdkLumoraPlatformTest, FinalizeLeavesTheSharedProtobufRuntimeUp) {
  // Twice: load, finalize, unload, as a game that restarts the SDK does.
  // The release keeps the library in the process, so the second round meets
  // the same, finalized library, and the schemas it registered stay usable.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::optional<platform::LoadedModule> library = LoadLibrary();
    ASSERT_TRUE(library.has_value());
    EXPECT_EQ(BuildRoomRequest(), "\x10\x07");
    EXPECT_EQ(ParseCarriedEnvelopes(), "2007, 10001");
    auto finalize =
        reinterpret_cast<void (*)()>(library->Symbol("VelkFinalize"));
    ASSERT_NE(finalize, nullptr);
    finalize();
    EXPECT_EQ(BuildRoomRequest(), "\x10\x07");
    EXPECT_EQ(ParseCarriedEnvelopes(), "2007, 10001");
    library.reset();
    EXPECT_TRUE(platform::IsModuleResident(LibraryPath()));
  }
}

// After VelkFinalize the pool, the pipes and the logger are gone for the
// process: a second start is refused at once with one line that says why,
// and a second VelkFinalize does nothing.
TEST(VelkSdkLumoraPlatformTest, ASecondStartInOneProcessIsRefused) {
  std::optional<platform::LoadedModule> library = LoadLibrary();
  ASSERT_TRUE(library.has_value());
  auto prepare = reinterpret_cast<bool (*)(uint64_t, int32_t, char**)>(
      library->Symbol("VelkPrepareEnvironment"));
  auto initialize =
      reinterpret_cast<bool (*)()>(library->Symbol("VelkInitialize"));
  auto finalize = reinterpret_cast<void (*)()>(library->Symbol("VelkFinalize"));
  ASSERT_TRUE(prepare != nullptr && initialize != nullptr &&
              finalize != nullptr);
  finalize();
  library.reset();
  library = LoadLibrary();  // the same library, still finalized
  ASSERT_TRUE(library.has_value());
  char arg0[] = "game";
  char* argv[] = {arg0};
  struct Case {
    const char* entry;
    std::function<bool()> call;
  } const kCases[] = {
      {"VelkPrepareEnvironment", [&] { return prepare(2100, 1, argv); }},
      {"VelkInitialize", [&] { return initialize(); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.entry);
    ::testing::internal::CaptureStderr();
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(c.call());
    auto took = std::chrono::steady_clock::now() - start;
    std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors, std::string("[VelkGameMediator]") + c.entry +
                          ", refused: VelkFinalize has run in this process; "
                          "the SDK starts once per process\n");
    // At once: no pipe is tried and no handshake waited for.
    EXPECT_LT(took, std::chrono::seconds(1));
  }
  ::testing::internal::CaptureStderr();
  finalize();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// The logo and zone-directory schemas are referenced by no code of the
// library, yet a loaded library carries them, as the backend's peers expect.
TEST(VelkSdkLumoraPlatformTest, CarriesTheSchemasNothingElseNames) {
  std::optional<platform::LoadedModule> library = LoadLibrary();
  ASSERT_TRUE(library.has_value());
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  for (const char* name : {"velk/share/proto/cs/gameserver_logo_message.proto",
                           "velk/share/proto/cs/vdex_message.proto"}) {
    EXPECT_NE(pool->FindFileByName(name), nullptr) << name;
  }
  EXPECT_NE(pool->FindMessageTypeByName("velk.GetListByTypeResponse"), nullptr);
  EXPECT_NE(pool->FindMessageTypeByName("velk.QueryZonesRequest"), nullptr);
}

}  // namespace
}  // namespace velk
