// Every class row of the binding table: its fields exist with their types
// (checked at compile time by the generated header) and a record built by
// velk_api, or by the implementation library's side, has the table's defaults.
#include "loader/binding_classes.h"

#include <gtest/gtest.h>

#include <new>

#include "loader/binding_classes_gen_test.h"
#include "platform/loaded_module.h"

namespace velk::binding {
namespace {

using FindOps = const ClassOps* (*)(const char*);

void ExpectDefaults(const ClassOps* ops,
                    const generated::ClassCase& class_case) {
  ASSERT_NE(ops, nullptr) << class_case.name;
  SCOPED_TRACE(class_case.name);
  void* storage = ::operator new (ops->size, std::align_val_t{16});
  ops->construct(storage);
  class_case.expect_defaults(storage);
  ops->destroy(storage);
  ::operator delete (storage, std::align_val_t{16});
}

TEST(BindingClassesTest, BuiltInVelkApiWithTheTableDefaults) {
  for (const generated::ClassCase& c : generated::kClassCases) {
    ExpectDefaults(FindClassOps(c.name), c);
  }
}

TEST(BindingClassesTest, BuiltOnTheSdkSideWithTheSameValues) {
  auto module = platform::LoadedModule::Load(VELK_BINDING_SDK_SIDE_PATH);
  ASSERT_TRUE(module.has_value());
  auto find =
      reinterpret_cast<FindOps>(module->Symbol("VelkSdkSideFindClassOps"));
  ASSERT_NE(find, nullptr);
  for (const generated::ClassCase& c : generated::kClassCases) {
    const ClassOps* ops = find(c.name);
    ASSERT_NE(ops, nullptr) << c.name;
    // The module's own copy, not velk_api's.
    EXPECT_NE(ops, FindClassOps(c.name));
    EXPECT_EQ(ops->size, FindClassOps(c.name)->size) << c.name;
    ExpectDefaults(ops, c);
  }
}

TEST(BindingClassesTest, RoomOptionsKeepsAllOfItsZoneId) {
  RoomOptions options(uint64_t{0xfedcba98} << 32 | 7);
  EXPECT_EQ(options.zone_id, uint64_t{0xfedcba98} << 32 | 7);
  EXPECT_EQ(options.max_members, 2u);
}

TEST(BindingClassesTest, SpecialFieldsOfTheListedEvents) {
  velk_event::DlcInstallFinished finished;
  EXPECT_EQ(finished.result, kErrorDlcInstallFailed);
  EXPECT_EQ(static_cast<EventBase&>(finished).result, -1);
  velk_event::BrowserRenderStateChanged state;
  EXPECT_EQ(state.result, kSuccess);
  EXPECT_TRUE(state.can_go_back && state.can_go_forward);
  velk_event::VelkUsersRespondInvitation respond;
  EXPECT_EQ(respond.original_invite_option.expire_time,
            VelkInviteOptions().expire_time);
}

}  // namespace
}  // namespace velk::binding
