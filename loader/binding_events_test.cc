// The six exports of every event id: records of class VelkEvent<N>, copies
// that keep only the base fields, and the id query that answers the record's
// own class.
#include <gtest/gtest.h>

#include <set>

#include "loader/binding_event_cases_gen.h"
#include "loader/binding_test_support.h"

namespace velk::binding {
namespace {

using generated::EventTemplateCase;
using generated::kEventTemplateCases;
using testing::InstallRecordingCallback;
using testing::RemoveCallback;
using testing::Warnings;

// Reads user_data through its VelkArray<char> base, so the count includes the terminating zero:
// "abc" gives 4, an empty string 1 and a string without a block 0. The getter answers "" for both
// of the last two, so only this length tells them apart.
uint32_t StoredLength(const EventBase* event) {
  return static_cast<const VelkArray<char>&>(event->user_data).size();
}

class BindingEventsTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallRecordingCallback(); }
  void TearDown() override { RemoveCallback(); }
};

TEST_F(BindingEventsTest, EveryIdHasItsExports) {
  EXPECT_EQ(std::size(kEventTemplateCases), 161u);
  std::set<int32_t> ids;
  // The set drops duplicates, so two rows that share an id fail the second count even though the
  // table still has 161 rows.
  for (const EventTemplateCase& c : kEventTemplateCases) ids.insert(c.id);
  EXPECT_EQ(ids.size(), 161u);
  for (int32_t id : {1, 2, 100, 101, 102, 7002, 15004, 16001, 26001}) {
    EXPECT_EQ(ids.count(id), 1u) << id;
  }
}

TEST_F(BindingEventsTest, NewRecordsAnswerTheirIdWithBaseDefaults) {
  for (const EventTemplateCase& c : kEventTemplateCases) {
    SCOPED_TRACE(c.enumerator);
    // The exported constant, the row's own query and the base class query must all agree with the
    // id in the table.
    EXPECT_EQ(c.constant(), c.id);
    EventBase* event = c.make();
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(c.event_id(event), c.id);
    EXPECT_EQ(CSharp_EventBase_get_event_id(event), c.id);
    EXPECT_EQ(event->velk_id.id, 0u);
    EXPECT_EQ(event->game_id.id, 0u);
    EXPECT_EQ(CSharp_EventBase_result_get(event), -1);
    EXPECT_STREQ(CSharp_EventBase_user_data_get(event), "");
    EXPECT_EQ(StoredLength(event), 1u);
    c.destroy(event);
  }
  EXPECT_TRUE(Warnings().empty());
}

TEST_F(BindingEventsTest, CopiesTakeTheExportsIdAndOnlyTheBaseFields) {
  // The source is of another class with fields of its own.
  auto* source = CSharp_new_DlcInstallFinished__SWIG_0();
  CSharp_EventBase_user_data_set(source, "abc");
  // DlcInstallFinished has a result of its own beside the base one. This sets only the base field,
  // so the 5 found in each copy must have come from there.
  CSharp_EventBase_result_set(source, 5);
  source->velk_id.id = 11;
  source->game_id.id = 12;
  for (const EventTemplateCase& c : kEventTemplateCases) {
    SCOPED_TRACE(c.enumerator);
    EventBase* copy = c.copy(source);
    ASSERT_NE(copy, nullptr);
    // The id comes from the export that made the copy, not from the source, which is of another
    // class.
    EXPECT_EQ(c.event_id(copy), c.id);
    EXPECT_EQ(copy->velk_id.id, 11u);
    EXPECT_EQ(copy->game_id.id, 12u);
    EXPECT_EQ(CSharp_EventBase_result_get(copy), 5);
    EXPECT_STREQ(CSharp_EventBase_user_data_get(copy), "abc");
    EXPECT_EQ(StoredLength(copy), 4u);
    // Equal text at a different address shows that the copy has a block of its own, which it needs
    // once the source is deleted.
    EXPECT_NE(CSharp_EventBase_user_data_get(copy),
              CSharp_EventBase_user_data_get(source));
    c.destroy(copy);
  }
  // A copy outlives its source.
  EventBase* copy = kEventTemplateCases[0].copy(source);
  CSharp_delete_DlcInstallFinished(source);
  EXPECT_STREQ(CSharp_EventBase_user_data_get(copy), "abc");
  // Any delete of the family frees any event record.
  kEventTemplateCases[5].destroy(copy);
  EXPECT_TRUE(Warnings().empty());
}

TEST_F(BindingEventsTest, TheIdQueryAnswersTheRecordsOwnClass) {
  // The query of one fixed row is asked about records of every other row, so an export that merely
  // returned its own constant would fail at the second record.
  const EventTemplateCase& n = kEventTemplateCases[0];
  for (const EventTemplateCase& m : kEventTemplateCases) {
    EventBase* event = m.make();
    EXPECT_EQ(n.event_id(event), m.id) << m.enumerator;
    m.destroy(event);
  }
}

TEST_F(BindingEventsTest, AStringWithoutBlockCopiesToNone) {
  EventBase* source = kEventTemplateCases[3].make();
  // Clearing the array takes away even the terminator. The copy must keep that state, with a null
  // buffer and length 0, rather than allocate an empty string, while the getter still answers "".
  static_cast<VelkArray<char>&>(source->user_data).clear();
  EventBase* copy = kEventTemplateCases[3].copy(source);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->user_data.buf(), nullptr);
  EXPECT_EQ(StoredLength(copy), 0u);
  EXPECT_STREQ(CSharp_EventBase_user_data_get(copy), "");
  kEventTemplateCases[3].destroy(copy);
  kEventTemplateCases[3].destroy(source);
}

TEST_F(BindingEventsTest, UpcastIsOneUncheckedFunction) {
  for (const EventTemplateCase& c : kEventTemplateCases) {
    // The addresses are compared as plain pointers because the exports may differ in their
    // parameter types. Every row must hold the very same function.
    EXPECT_EQ(reinterpret_cast<const void*>(c.upcast),
              reinterpret_cast<const void*>(
                  &CSharp_VelkEventkVelkEventFinalize_SWIGUpcast));
    // Null passes through as null and, as the check at the end shows, without a warning.
    EXPECT_EQ(c.upcast(nullptr), nullptr);
  }
  EXPECT_EQ(reinterpret_cast<const void*>(&CSharp_VelkFinalize_SWIGUpcast),
            reinterpret_cast<const void*>(
                &CSharp_VelkEventkVelkEventFinalize_SWIGUpcast));
  EXPECT_TRUE(Warnings().empty());
}

}  // namespace
}  // namespace velk::binding
