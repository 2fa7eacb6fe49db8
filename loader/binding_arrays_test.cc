// The array exports: every one of the 43 classes through a generated row,
// then the edge cases on one class of each element kind, the faults that the
// exports guard against, and arrays handed between two modules.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "loader/binding_array_cases_gen.h"
#include "loader/binding_exports_decl_gen.h"
#include "platform/loaded_module.h"
#include "sdk/public/velk_sdk.h"

namespace velk::binding {
namespace {

using U32 = VelkArray<uint32_t>;
using Zones = VelkArray<ZoneInfo>;
using Servers = VelkArray<GameServerInfo>;
using Strings = VelkArray<VelkString>;

TEST(BindingArraysTest, EveryClassRow) {
  // A class added to or dropped from the generated rows must be matched here, so that none goes
  // missing unnoticed.
  EXPECT_EQ(std::size(generated::kArrayCases), 43u);
  for (const generated::ArrayCase& c : generated::kArrayCases) {
    SCOPED_TRACE(c.name);
    void* array = c.make();
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(c.item(array, 0), nullptr);
    // Three elements make index 2 the last valid one and 3 the first that must give null.
    for (int i = 0; i < 3; ++i) c.push_default(array);
    EXPECT_EQ(c.size(array), 3u);
    EXPECT_NE(c.item(array, 2), nullptr);
    EXPECT_EQ(c.item(array, 3), nullptr);
    c.resize(array, 9);
    EXPECT_EQ(c.size(array), 9u);
    c.erase(array, 0);
    EXPECT_EQ(c.size(array), 8u);
    // After the erase above, 8 equals the size, the nearest index out of range; erasing there must
    // change nothing.
    c.erase(array, 8);
    EXPECT_EQ(c.size(array), 8u);
    c.clear(array);
    EXPECT_EQ(c.size(array), 0u);
    EXPECT_EQ(c.item(array, 0), nullptr);
    c.destroy(array);
  }
}

TEST(BindingArraysTest, PlainGrowthAndBufferAddresses) {
  U32* empty = CSharp_new_VelkArrayuint32_t__SWIG_0();
  EXPECT_EQ(CSharp_VelkArrayuint32_t_buf(empty), nullptr);
  CSharp_VelkArrayuint32_t_clear(empty);
  EXPECT_EQ(CSharp_VelkArrayuint32_t_buf(empty), nullptr);
  CSharp_VelkArrayuint32_t_push_back(empty, 1);
  uint32_t* first = CSharp_VelkArrayuint32_t_buf(empty);
  CSharp_VelkArrayuint32_t_push_back(empty, 2);
  EXPECT_EQ(CSharp_VelkArrayuint32_t_buf(empty), first);  // capacity 2
  CSharp_VelkArrayuint32_t_push_back(empty, 3);
  // The old address is only compared, never read, since the block behind it may be gone after the
  // growth.
  EXPECT_NE(CSharp_VelkArrayuint32_t_buf(empty), first);
  CSharp_delete_VelkArrayuint32_t(empty);

  // The argument 5 asks for room, not elements: the size is 0, yet a block is there already. Ten
  // pushes fit into it, and the eleventh has to move.
  U32* room = CSharp_new_VelkArrayuint32_t__SWIG_1(5);
  EXPECT_EQ(CSharp_VelkArrayuint32_t_size(room), 0u);
  uint32_t* block = CSharp_VelkArrayuint32_t_buf(room);
  ASSERT_NE(block, nullptr);
  for (uint32_t i = 0; i < 10; ++i) CSharp_VelkArrayuint32_t_push_back(room, i);
  EXPECT_EQ(CSharp_VelkArrayuint32_t_buf(room), block);  // capacity 10
  CSharp_VelkArrayuint32_t_push_back(room, 10);
  EXPECT_NE(CSharp_VelkArrayuint32_t_buf(room), block);
  CSharp_delete_VelkArrayuint32_t(room);
}

TEST(BindingArraysTest, PlainResizeEraseAssignClear) {
  const uint32_t kValues[] = {10, 20, 30, 40};
  U32* a = CSharp_new_VelkArrayuint32_t__SWIG_2(kValues, 4);
  ASSERT_EQ(CSharp_VelkArrayuint32_t_size(a), 4u);
  // Erase of the last element, then resize back, shows it again.
  CSharp_VelkArrayuint32_t_erase(a, 3);
  CSharp_VelkArrayuint32_t_resize(a, 4);
  EXPECT_EQ(*CSharp_VelkArrayuint32_t_Item(a, 3), 40u);
  // Erasing the front shifts the rest down: 10, 20, 30, 40 becomes 20, 30, 40 with size 3.
  CSharp_VelkArrayuint32_t_erase(a, 0);
  EXPECT_EQ(*CSharp_VelkArrayuint32_t_Item(a, 0), 20u);
  EXPECT_EQ(*CSharp_VelkArrayuint32_t_Item(a, 2), 40u);
  // Shrinking only lowers the size. Growing back to 3 within the same block shows the old 40 again
  // instead of a fresh zero.
  CSharp_VelkArrayuint32_t_resize(a, 1);
  CSharp_VelkArrayuint32_t_resize(a, 3);
  EXPECT_EQ(*CSharp_VelkArrayuint32_t_Item(a, 2), 40u);
  // Resizing to 0 keeps the block, unlike clear and an assign of nothing further down, which both
  // leave a null buffer.
  CSharp_VelkArrayuint32_t_resize(a, 0);
  EXPECT_NE(CSharp_VelkArrayuint32_t_buf(a), nullptr);

  uint32_t* block = CSharp_VelkArrayuint32_t_buf(a);
  const uint32_t kTwo[] = {7, 8};
  // Two elements fit into the block that is there, so it is reused: slots 0 and 1 become 7 and 8,
  // and slot 2 still holds the 40 from before.
  CSharp_VelkArrayuint32_t_assign(a, kTwo, 2);
  EXPECT_EQ(CSharp_VelkArrayuint32_t_buf(a), block);
  EXPECT_EQ(*CSharp_VelkArrayuint32_t_Item(a, 1), 8u);
  EXPECT_EQ(block[2], 40u);  // slots past the size keep their elements

  // Assigning from its own buffer with the same count changes nothing.
  CSharp_VelkArrayuint32_t_assign(a, block, 2);
  EXPECT_EQ(CSharp_VelkArrayuint32_t_buf(a), block);
  EXPECT_EQ(*CSharp_VelkArrayuint32_t_Item(a, 0), 7u);

  // Setting an array from itself must return it with its elements intact; dropping the old
  // contents before copying would lose them. Setting it from an empty array does drop the buffer.
  EXPECT_EQ(CSharp_VelkArrayuint32_t_SetValue(a, a), a);
  EXPECT_EQ(CSharp_VelkArrayuint32_t_size(a), 2u);
  U32* empty = CSharp_new_VelkArrayuint32_t__SWIG_0();
  EXPECT_EQ(CSharp_VelkArrayuint32_t_SetValue(a, empty), a);
  EXPECT_EQ(CSharp_VelkArrayuint32_t_buf(a), nullptr);

  CSharp_VelkArrayuint32_t_assign(a, kTwo, 2);
  // The source pointer is valid here, so it is the count of 0 alone that empties the array.
  CSharp_VelkArrayuint32_t_assign(a, kTwo, 0);
  EXPECT_EQ(CSharp_VelkArrayuint32_t_buf(a), nullptr);
  CSharp_VelkArrayuint32_t_assign(a, kTwo, 2);
  CSharp_VelkArrayuint32_t_clear(a);
  EXPECT_EQ(CSharp_VelkArrayuint32_t_buf(a), nullptr);
  CSharp_delete_VelkArrayuint32_t(empty);
  CSharp_delete_VelkArrayuint32_t(a);
}

TEST(BindingArraysTest, AssetIdsPushByValueAndNullEmptiesSilently) {
  VelkArray<VelkAssetID>* a = CSharp_new_VelkArrayVelkAssetID__SWIG_0();
  // The value needs more than 32 bits, so an id cut to 32 bits on its way through the export would
  // read back as 0.
  CSharp_VelkArrayVelkAssetID_push_back(a, uint64_t{1} << 40);
  EXPECT_EQ(*CSharp_VelkArrayVelkAssetID_Item(a, 0), uint64_t{1} << 40);
  ::testing::internal::CaptureStderr();
  // For asset ids a null source means an empty array, whatever the count says, and nothing is
  // printed. The constructor does likewise and still returns an object, which has to be deleted.
  CSharp_VelkArrayVelkAssetID_assign(a, nullptr, 3);
  VelkArray<VelkAssetID>* made =
      CSharp_new_VelkArrayVelkAssetID__SWIG_2(nullptr, 2);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(CSharp_VelkArrayVelkAssetID_size(a), 0u);
  EXPECT_EQ(CSharp_VelkArrayVelkAssetID_buf(a), nullptr);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(CSharp_VelkArrayVelkAssetID_buf(made), nullptr);
  CSharp_delete_VelkArrayVelkAssetID(made);
  CSharp_delete_VelkArrayVelkAssetID(a);

  // A null element pointer elsewhere is reported and changes nothing.
  Zones* zones = CSharp_new_VelkArrayZoneInfo__SWIG_0();
  ZoneInfo zone;
  CSharp_VelkArrayZoneInfo_push_back(zones, &zone);
  ::testing::internal::CaptureStderr();
  CSharp_VelkArrayZoneInfo_assign(zones, nullptr, 1);
  // The whole message is compared, line break included, so any change of its wording in the export
  // shows up here.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "velk::VelkArray< velk::ZoneInfo >::ch_t const * jarg2 is null!\n");
  EXPECT_EQ(CSharp_VelkArrayZoneInfo_size(zones), 1u);
  CSharp_delete_VelkArrayZoneInfo(zones);
}

TEST(BindingArraysTest, StringElementsDefaultAndCopyDeep) {
  Zones* zones = CSharp_new_VelkArrayZoneInfo__SWIG_0();
  ZoneInfo zone;
  zone.name = "north";
  CSharp_VelkArrayZoneInfo_push_back(zones, &zone);
  // The slot behind the used one is a default element.
  EXPECT_EQ(zones->capacity(), 2u);
  EXPECT_EQ(zones->buf()[1].status, 1);
  EXPECT_STREQ(zones->buf()[1].name.c_str(), "");
  // Five is past the capacity of 2, so this checks that slots in a newly obtained block get the
  // same defaults.
  CSharp_VelkArrayZoneInfo_resize(zones, 5);
  EXPECT_EQ(CSharp_VelkArrayZoneInfo_Item(zones, 4)->status, 1);

  // Each copy is changed after it was made and its source read again. At the end zones holds
  // "north", target "south" and copy "east"; shared text storage would make two of them agree.
  Zones* copy = CSharp_new_VelkArrayZoneInfo__SWIG_3(zones);
  CSharp_VelkArrayZoneInfo_Item(copy, 0)->name = "south";
  EXPECT_STREQ(CSharp_VelkArrayZoneInfo_Item(zones, 0)->name.c_str(), "north");
  Zones* target = CSharp_new_VelkArrayZoneInfo__SWIG_0();
  CSharp_VelkArrayZoneInfo_SetValue(target, copy);
  CSharp_VelkArrayZoneInfo_Item(copy, 0)->name = "east";
  EXPECT_STREQ(CSharp_VelkArrayZoneInfo_Item(target, 0)->name.c_str(), "south");
  CSharp_delete_VelkArrayZoneInfo(target);
  CSharp_delete_VelkArrayZoneInfo(copy);
  CSharp_delete_VelkArrayZoneInfo(zones);

  Strings* strings = CSharp_new_VelkArrayVelkString__SWIG_0();
  VelkString text("abc");
  CSharp_VelkArrayVelkString_push_back(strings, &text);
  // The copying constructor is overload 4 for this class, where ZoneInfo has it as overload 3.
  Strings* twin = CSharp_new_VelkArrayVelkString__SWIG_4(strings);
  CSharp_VelkArrayVelkString_Item(twin, 0)->SetValue("xyz");
  EXPECT_STREQ(CSharp_VelkArrayVelkString_Item(strings, 0)->c_str(), "abc");
  CSharp_delete_VelkArrayVelkString(twin);
  CSharp_delete_VelkArrayVelkString(strings);
}

TEST(BindingArraysTest, NestedArraysCopyDeep) {
  Servers* servers = CSharp_new_VelkArrayGameServerInfo__SWIG_0();
  GameServerInfo server;
  VelkKeyValue pair;
  pair.key = "mode";
  pair.value = "ctf";
  server.server_kvs.push_back(pair);
  server.server_mods.push_back(VelkString("mod"));
  CSharp_VelkArrayGameServerInfo_push_back(servers, &server);
  CSharp_VelkArrayGameServerInfo_push_back(servers, &server);

  // Both inner arrays of the copy are changed, one by editing an element and one by clearing it,
  // and the original must keep "mode" and its single mod.
  Servers* copy = CSharp_new_VelkArrayGameServerInfo__SWIG_3(servers);
  GameServerInfo* copied = CSharp_VelkArrayGameServerInfo_Item(copy, 0);
  copied->server_kvs.Item(0).key = "map";
  copied->server_mods.clear();
  GameServerInfo* original = CSharp_VelkArrayGameServerInfo_Item(servers, 0);
  EXPECT_STREQ(original->server_kvs.Item(0).key.c_str(), "mode");
  EXPECT_EQ(original->server_mods.size(), 1u);
  // The source goes first on purpose: an inner buffer shared with the copy would be gone by the
  // time the next check reads it.
  CSharp_delete_VelkArrayGameServerInfo(servers);
  // The copy owns its nested arrays outright.
  EXPECT_STREQ(copied->server_kvs.Item(0).value.c_str(), "ctf");
  CSharp_delete_VelkArrayGameServerInfo(copy);

  VelkArray<RoomInfo>* rooms = CSharp_new_VelkArrayRoomInfo__SWIG_0();
  RoomInfo room;
  room.room_name = "lobby";
  room.room_kvs.push_back(pair);
  CSharp_VelkArrayRoomInfo_push_back(rooms, &room);
  // The local room is edited after the push, so the stored element must have its own copy of the
  // pairs to still say "ctf".
  room.room_kvs.Item(0).value = "changed";
  EXPECT_STREQ(
      CSharp_VelkArrayRoomInfo_Item(rooms, 0)->room_kvs.Item(0).value.c_str(),
      "ctf");
  CSharp_delete_VelkArrayRoomInfo(rooms);
}

TEST(BindingArraysTest, PushBackOfItsOwnElementWhileGrowing) {
  Strings* strings = CSharp_new_VelkArrayVelkString__SWIG_0();
  VelkString text("own element");
  CSharp_VelkArrayVelkString_push_back(strings, &text);
  CSharp_VelkArrayVelkString_push_back(strings, &text);
  // The next push must find the array full, otherwise it would not grow and the case below would
  // go untested.
  ASSERT_EQ(strings->size(), strings->capacity());
  // The source lies in the block that the growth replaces.
  CSharp_VelkArrayVelkString_push_back(
      strings, CSharp_VelkArrayVelkString_Item(strings, 0));
  // The pushed text has to be copied before the old block is given up, or the new element would be
  // built from freed memory.
  EXPECT_STREQ(CSharp_VelkArrayVelkString_Item(strings, 2)->c_str(),
               "own element");

  // Assign of its own tail, shifted down in place.
  VelkString other("other");
  CSharp_VelkArrayVelkString_push_back(strings, &other);
  // The four elements are three times "own element" and then "other". Taking two from index 2
  // moves them to indices 0 and 1, so index 1 ends up as "other".
  CSharp_VelkArrayVelkString_assign(
      strings, CSharp_VelkArrayVelkString_Item(strings, 2), 2);
  EXPECT_EQ(CSharp_VelkArrayVelkString_size(strings), 2u);
  EXPECT_STREQ(CSharp_VelkArrayVelkString_Item(strings, 1)->c_str(), "other");
  CSharp_delete_VelkArrayVelkString(strings);
}

TEST(BindingArraysTest, GrowthThatCannotBeHadLeavesTheArrayAndReports) {
  U32* a = CSharp_new_VelkArrayuint32_t__SWIG_0();
  CSharp_VelkArrayuint32_t_push_back(a, 5);
  uint32_t* block = CSharp_VelkArrayuint32_t_buf(a);
  ::testing::internal::CaptureStderr();
  // UINT32_MAX elements of 4 bytes come to almost 16 GiB, a request expected to be refused.
  CSharp_VelkArrayuint32_t_resize(a, UINT32_MAX);
  std::string report = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("out of memory"), std::string::npos) << report;
  // Block, size and capacity are all checked, since a failed growth must not leave the array half
  // changed.
  EXPECT_EQ(CSharp_VelkArrayuint32_t_buf(a), block);
  EXPECT_EQ(CSharp_VelkArrayuint32_t_size(a), 1u);
  EXPECT_EQ(a->capacity(), 2u);
  ::testing::internal::CaptureStderr();
  // With no array to fall back on, the constructor reports failure by returning null. The capture
  // keeps its message out of the test output; the text is not compared.
  EXPECT_EQ(CSharp_new_VelkArrayuint32_t__SWIG_1(UINT32_MAX), nullptr);
  ::testing::internal::GetCapturedStderr();
  CSharp_delete_VelkArrayuint32_t(a);
}

class CrossModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sdk_side_ = platform::LoadedModule::Load(VELK_BINDING_SDK_SIDE_PATH);
    common_ = platform::LoadedModule::Load(VELK_COMMON_TEST_MODULE_PATH);
    // A fatal failure in SetUp makes gtest skip the test body, so Find does not run on an empty
    // optional.
    ASSERT_TRUE(sdk_side_.has_value());
    ASSERT_TRUE(common_.has_value());
  }
  template <typename F>
  static F Find(const std::optional<platform::LoadedModule>& module,
                const char* name) {
    // The cast is unchecked: F must match the exported function's real signature. Callers test the
    // result for null before using it.
    return reinterpret_cast<F>(module->Symbol(name));
  }
  // Held by the fixture, so the modules outlast the test body that calls functions found in them.
  std::optional<platform::LoadedModule> sdk_side_;
  // The common test module keeps its own copy of the array code too.
  std::optional<platform::LoadedModule> common_;
};

// Passes arrays back and forth between modules that each carry their own array code. This works
// only if they agree on the layout and on how blocks are obtained and freed.
TEST_F(CrossModuleTest, GrownByOneModuleFreedByTheOther) {
  using Pairs = VelkArray<VelkKeyValue>;
  auto append = Find<void (*)(Pairs*, const char*, const char*)>(
      common_, "VelkTestModuleAppendPair");
  auto clear = Find<void (*)(Pairs*)>(common_, "VelkTestModuleClearPairs");
  ASSERT_NE(append, nullptr);
  ASSERT_NE(clear, nullptr);

  // Grown by velk_api, freed by the SDK side.
  Pairs* pairs = CSharp_new_VelkArrayVelkKeyValue__SWIG_0();
  VelkKeyValue pair;
  pair.key = "k";
  for (int i = 0; i < 5; ++i)
    CSharp_VelkArrayVelkKeyValue_push_back(pairs, &pair);
  clear(pairs);
  // The clearing was done in the other module; its effect must be visible through this side's
  // exports.
  EXPECT_EQ(CSharp_VelkArrayVelkKeyValue_buf(pairs), nullptr);

  // Grown by the SDK side, grown again and freed by velk_api.
  for (int i = 0; i < 3; ++i) append(pairs, "key", "value");
  for (int i = 0; i < 5; ++i)
    CSharp_VelkArrayVelkKeyValue_push_back(pairs, &pair);
  // Element 0 was written by the other module and then carried along as the array was pushed to
  // here, so its text must have survived.
  EXPECT_STREQ(CSharp_VelkArrayVelkKeyValue_Item(pairs, 0)->value.c_str(),
               "value");
  CSharp_delete_VelkArrayVelkKeyValue(pairs);

  auto new_servers = Find<Servers* (*)()>(sdk_side_, "VelkSdkSideNewServers");
  auto delete_servers =
      Find<void (*)(Servers*)>(sdk_side_, "VelkSdkSideDeleteServers");
  ASSERT_NE(new_servers, nullptr);
  ASSERT_NE(delete_servers, nullptr);
  // Created and deleted on the SDK side but filled here. The pushed server also holds an inner
  // array, so elements and their nested buffers have to be freed across the module border.
  Servers* servers = new_servers();
  GameServerInfo server;
  server.server_mods.push_back(VelkString("m"));
  CSharp_VelkArrayGameServerInfo_push_back(servers, &server);
  delete_servers(servers);
}

}  // namespace
}  // namespace velk::binding
