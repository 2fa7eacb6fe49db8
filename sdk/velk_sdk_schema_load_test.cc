// A game with protobuf messages of its own loads the implementation library:
// this program links protobuf and its own "room_message.proto" and
// "relay_service_comm.proto" and none of the library's schemas (two files of
// one name in the generated pool abort the process), so everything it finds
// of them the library registered while loading.
#include <dlfcn.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "relay_service_comm.pb.h"
#include "room_message.pb.h"

namespace {

namespace pb = google::protobuf;

// Every schema file the library carries, under its published name.
constexpr const char* kPublished[] = {
    "sdk/modules/velk_protocol/velk_cache_data_message.proto",
    "sdk/modules/velk_protocol/velk_client_common_message.proto",
    "sdk/modules/velk_protocol/velk_cross_message.proto",
    "sdk/modules/velk_protocol/velk_game_message.proto",
    "sdk/modules/velk_protocol/velk_game_streaming_message.proto",
    "sdk/modules/velk_protocol/velk_offline_mode_storage_message.proto",
    "sdk/modules/velk_protocol/velk_serialized_assets_message.proto",
    "velk/share/proto/cs/achievement_message.proto",
    "velk/share/proto/cs/appstore_message.proto",
    "velk/share/proto/cs/nat_channel_message.proto",
    "velk/share/proto/cs/velk_id_message.proto",
    "velk/share/proto/cs/room_message.proto",
    "velk/share/proto/cs/storage_message.proto",
    "velk/share/proto/cs/leaderboard_message.proto",
    "velk/share/proto/cs/tickets_message.proto",
    "velk/share/proto/cs/payment_message.proto",
    "velk/share/proto/cs/payment_log_message.proto",
    "velk/share/proto/cs/price_message.proto",
    "velk/share/proto/cs/friends_message.proto",
    "velk/share/proto/cs/session_keeper_message.proto",
    "velk/share/proto/cs/user_space_message.proto",
    "velk/share/proto/cs/nat_online_message.proto",
    "velk/share/proto/cs/personal_gamedata_message.proto",
    "velk/share/proto/cs/gameserver_message.proto",
    "velk/share/proto/cs/gift_message.proto",
    "velk/share/proto/cs/assets_message.proto",
    "velk/share/proto/cs/gameserver_logo_message.proto",
    "velk/share/proto/cs/user_profile_message.proto",
    "velk/share/proto/cs/online_message.proto",
    "velk/share/proto/cs/public_service_message.proto",
    "velk/share/proto/cs/payment_refund_message.proto",
    "velk/share/proto/cs/anti_cheat_message.proto",
    "velk/share/proto/cs/in_game_purchase_message.proto",
    "velk/share/proto/cs/simple_object_message.proto",
    "velk/share/proto/cs/vdex_message.proto",
    "velk/share/proto/cs/push_content_message.proto",
    "velk/share/proto/velk_client_error_code.proto",
    "velk/share/proto/velk_common_message.proto",
    "velk/share/proto/velk_server_error_code.proto",
    "velk/share/proto/velk_service_error_code.proto",
};

// The relay engine's schemas, under the names its services publish them by.
constexpr const char* kRelayPublished[] = {
    "codes/proto/relay_service_comm.proto",
    "codes/proto/relay_client_comm.proto",
    "codes/proto/relay_service_comm_cs.proto",
    "codes/proto/cs/relay_svr_message.proto",
    "codes/proto/ping_svr_message.proto",
    "codes/proto/cs/relay_cluster_message.proto",
    "codes/proto/relay_service_code_cs.proto",
};

std::string BaseName(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

void* LoadLibrary() {
  const char* dir = std::getenv("VELK_TEST_BIN_DIR");
  if (dir == nullptr) return nullptr;
  const std::string path = std::string(dir) + "/libvelk_sdk_lumora_platform.so";
  return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

TEST(VelkSdkSchemaLoadTest, LoadsBesideTheGamesOwnSchemaOfTheSameBareName) {
  void* library = LoadLibrary();
  ASSERT_NE(library, nullptr) << ::dlerror();
  // The game's own messages are untouched.
  lumora_test_game::RoomMessage room;
  room.set_room_id(9);
  EXPECT_EQ(room.SerializeAsString(), "\x08\x09");
  const pb::DescriptorPool* pool = pb::DescriptorPool::generated_pool();
  const pb::FileDescriptor* own = pool->FindFileByName("room_message.proto");
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->package(), "lumora_test_game");
  // At once, before any entry point: every file under its published name,
  // none under its bare one.
  for (const char* name : kPublished) {
    SCOPED_TRACE(name);
    const pb::FileDescriptor* file = pool->FindFileByName(name);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->name(), name);
    if (BaseName(name) != "room_message.proto") {
      EXPECT_EQ(pool->FindFileByName(BaseName(name)), nullptr);
    }
  }
  for (const char* name : kRelayPublished) {
    SCOPED_TRACE(name);
    const pb::FileDescriptor* file = pool->FindFileByName(name);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->package(), "velk");
  }
  // The game's own file of a relay schema's bare name is the game's.
  const pb::FileDescriptor* own_relay =
      pool->FindFileByName("relay_service_comm.proto");
  ASSERT_NE(own_relay, nullptr);
  EXPECT_EQ(own_relay->package(), "lumora_test_game");
  EXPECT_EQ(lumora_test_game::RelayNote::descriptor()->file(), own_relay);
  EXPECT_EQ(::dlclose(library), 0);
}

TEST(VelkSdkSchemaLoadTest, TheFactoryMakesTheCarriedEnvelopes) {
  void* library = LoadLibrary();
  ASSERT_NE(library, nullptr) << ::dlerror();
  const pb::DescriptorPool* pool = pb::DescriptorPool::generated_pool();
  EXPECT_NE(pool->FindMessageTypeByName(
                "velk.velk_game_streaming_protocol.VelkGameInfo"),
            nullptr);
  struct Case {
    const char* type;
    std::string bytes;
    const char* field;
    int value;
  } const kCases[] = {
      {"velk.velk_cross_protocol.VelkCrossMessage", "\x08\xD7\x0F", "cmd",
       2007},
      {"velk.velk_game_streaming_protocol.VelkGameStreamingMessage",
       std::string("\x08\x01\x10\x00\x18\x91\x4E", 7), "business_id", 10001},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.type);
    const pb::Descriptor* type = pool->FindMessageTypeByName(c.type);
    ASSERT_NE(type, nullptr);
    const pb::Message* prototype =
        pb::MessageFactory::generated_factory()->GetPrototype(type);
    ASSERT_NE(prototype, nullptr);
    std::unique_ptr<pb::Message> message(prototype->New());
    ASSERT_TRUE(message->ParseFromString(c.bytes));
    EXPECT_EQ(message->GetReflection()->GetEnumValue(
                  *message, type->FindFieldByName(c.field)),
              c.value);
    EXPECT_EQ(message->SerializeAsString(), c.bytes);
  }
  EXPECT_EQ(::dlclose(library), 0);
}

// VelkFinalize leaves the shared protobuf runtime up: shutting it down would
// free the game's own default instances and descriptors under it.
TEST(VelkSdkSchemaLoadTest, FinalizeLeavesTheGamesOwnMessagesUsable) {
  void* library = LoadLibrary();
  ASSERT_NE(library, nullptr) << ::dlerror();
  auto finalize =
      reinterpret_cast<void (*)()>(::dlsym(library, "VelkFinalize"));
  ASSERT_NE(finalize, nullptr);
  finalize();
  const pb::Descriptor* type = lumora_test_game::RoomMessage::descriptor();
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->full_name(), "lumora_test_game.RoomMessage");
  EXPECT_EQ(pb::MessageFactory::generated_factory()->GetPrototype(type),
            &lumora_test_game::RoomMessage::default_instance());
  lumora_test_game::RoomMessage room;
  ASSERT_TRUE(room.ParseFromString(std::string("\x08\x09\x12\x01x", 5)));
  EXPECT_EQ(room.title(), "x");
  EXPECT_EQ(room.DebugString(), "room_id: 9\ntitle: \"x\"\n");
  EXPECT_NE(pb::DescriptorPool::generated_pool()->FindFileByName(
                "velk/share/proto/cs/room_message.proto"),
            nullptr);
  EXPECT_EQ(::dlclose(library), 0);
}

// The library stays mapped after its release, so the pool, which keeps
// pointers into it, never points into unmapped memory, and loading it again
// registers nothing a second time (protobuf would abort on that).
TEST(VelkSdkSchemaLoadTest, ReleaseKeepsTheLibraryAndItsSchemas) {
  void* library = LoadLibrary();
  ASSERT_NE(library, nullptr) << ::dlerror();
  const pb::DescriptorPool* pool = pb::DescriptorPool::generated_pool();
  const pb::FileDescriptor* before = pool->FindFileByName(
      "sdk/modules/velk_protocol/velk_cross_message.proto");
  ASSERT_NE(before, nullptr);
  ASSERT_EQ(::dlclose(library), 0);
  const std::string path = std::string(std::getenv("VELK_TEST_BIN_DIR")) +
                           "/libvelk_sdk_lumora_platform.so";
  void* resident = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(resident, nullptr) << "unloaded";
  EXPECT_EQ(::dlclose(resident), 0);
  void* again = LoadLibrary();
  ASSERT_NE(again, nullptr) << ::dlerror();
  EXPECT_EQ(pool->FindFileByName(
                "sdk/modules/velk_protocol/velk_cross_message.proto"),
            before);
  const pb::Descriptor* envelope =
      pool->FindMessageTypeByName("velk.velk_cross_protocol.VelkCrossMessage");
  ASSERT_NE(envelope, nullptr);
  std::unique_ptr<pb::Message> message(
      pb::MessageFactory::generated_factory()->GetPrototype(envelope)->New());
  EXPECT_TRUE(message->ParseFromString("\x08\xD7\x0F"));
  EXPECT_EQ(::dlclose(again), 0);
}

}  // namespace
