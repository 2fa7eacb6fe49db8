/*
 * Runs the five clearing helpers against a test record. The first test crosses each helper with
 * lists of different lengths and contents; the second gives helpers a field they must refuse and
 * checks that the record is unchanged. Both find fields by name through the record's descriptor.
 */
#include "sdk/modules/velk_sdk/user_space/space_work_repeated_field.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "testdata/space_work_fields_test.pb.h"

namespace velk {
namespace {

using google::protobuf::FieldDescriptor;
using test::SpaceWorkFieldsTestRecord;

// Gives null for a name the record lacks, and a helper handed null does nothing, so a misspelt
// name could make a refusal test pass for the wrong reason.
const FieldDescriptor* Field(const char* name) {
  return SpaceWorkFieldsTestRecord::descriptor()->FindFieldByName(name);
}

// Counts through reflection, so that one check in the loop serves fields of different types.
int SizeOf(const SpaceWorkFieldsTestRecord& record, const char* name) {
  return record.GetReflection()->FieldSize(record, Field(name));
}

// Each kind: its field, a way to append an element, and the helper run with
// the kind's placeholder value (0 or the empty text).
struct Kind {
  const char* field;
  std::function<void(SpaceWorkFieldsTestRecord&, bool placeholder)> add;
  std::function<void(SpaceWorkFieldsTestRecord*, const FieldDescriptor*)>
      clear_placeholder;
};

const Kind kKinds[] = {
    {"tags",
     [](SpaceWorkFieldsTestRecord& r, bool p) { r.add_tags(p ? "" : "mod"); },
     [](SpaceWorkFieldsTestRecord* r, const FieldDescriptor* f) {
       ClearSoleRepeatedString(r, f, "");
     }},
    {"uploader_ids",
     [](SpaceWorkFieldsTestRecord& r, bool p) {
       // The low 32 bits of 1ull << 40 are all zero, so a helper that narrowed the value to 32
       // bits would take it for the placeholder and empty the field.
       r.add_uploader_ids(p ? 0 : 1ull << 40);
     },
     [](SpaceWorkFieldsTestRecord* r, const FieldDescriptor* f) {
       ClearSoleRepeatedUInt64(r, f, 0);
     }},
    {"classes",
     [](SpaceWorkFieldsTestRecord& r, bool p) { r.add_classes(p ? 0 : 3); },
     [](SpaceWorkFieldsTestRecord* r, const FieldDescriptor* f) {
       ClearSoleRepeatedUInt32(r, f, 0);
     }},
    {"times",
     [](SpaceWorkFieldsTestRecord& r, bool p) { r.add_times(p ? 0 : -5); },
     [](SpaceWorkFieldsTestRecord* r, const FieldDescriptor* f) {
       ClearSoleRepeatedInt64(r, f, 0);
     }},
    {"levels",
     [](SpaceWorkFieldsTestRecord& r, bool p) { r.add_levels(p ? 0 : -1); },
     [](SpaceWorkFieldsTestRecord* r, const FieldDescriptor* f) {
       ClearSoleRepeatedInt32(r, f, 0);
     }},
};

// The two-placeholder case fixes the rule: a field is emptied for holding one placeholder, not for
// holding nothing but placeholders.
TEST(SpaceWorkRepeatedFieldTest, OnlyALonePlaceholderIsEmptied) {
  struct Case {
    const char* name;
    std::vector<bool> elements;  // true: the placeholder
    int size_after;
  } const kCases[] = {
      {"lone placeholder", {true}, 0},
      {"lone real value", {false}, 1},
      {"placeholder and value", {true, false}, 2},
      {"value and placeholder", {false, true}, 2},
      {"two placeholders", {true, true}, 2},
      {"empty", {}, 0},
  };
  for (const Kind& kind : kKinds) {
    for (const Case& c : kCases) {
      SpaceWorkFieldsTestRecord record;
      // A field beside the one under test, to show that clearing does not reach further than its
      // target.
      record.set_name("keep");
      for (bool placeholder : c.elements) kind.add(record, placeholder);
      kind.clear_placeholder(&record, Field(kind.field));
      EXPECT_EQ(SizeOf(record, kind.field), c.size_after)
          << kind.field << ": " << c.name;
      EXPECT_EQ(record.name(), "keep") << kind.field << ": " << c.name;
    }
  }
}

// The repeated fields hold a lone placeholder and name is empty, so the value alone would allow
// clearing; only the checks on the message and the field can prevent it.
TEST(SpaceWorkRepeatedFieldTest, FieldsThatDoNotFitAreLeftAlone) {
  test::OtherTestRecord other;
  // Shares its name with a field of the record but belongs to another message type.
  const FieldDescriptor* other_tags =
      test::OtherTestRecord::descriptor()->FindFieldByName("tags");
  struct Case {
    const char* name;
    std::function<void(SpaceWorkFieldsTestRecord*)> run;
  } const kCases[] = {
      {"another kind's helper",
       [](SpaceWorkFieldsTestRecord* r) {
         // Here the width is wrong, on the next line width and sign, and then a number is treated
         // as text.
         ClearSoleRepeatedUInt64(r, Field("classes"), 0);
         ClearSoleRepeatedInt32(r, Field("uploader_ids"), 0);
         ClearSoleRepeatedString(r, Field("levels"), "");
       }},
      {"a field of another message",
       [&](SpaceWorkFieldsTestRecord* r) {
         ClearSoleRepeatedString(r, other_tags, "");
       }},
      {"a single field",
       [](SpaceWorkFieldsTestRecord* r) {
         // The name field is text and equals the given value, so only its not being repeated
         // protects it.
         ClearSoleRepeatedString(r, Field("name"), "");
       }},
      {"no field",
       [](SpaceWorkFieldsTestRecord* r) {
         ClearSoleRepeatedString(r, nullptr, "");
       }},
  };
  for (const Case& c : kCases) {
    SpaceWorkFieldsTestRecord record;
    record.add_tags("");
    record.add_uploader_ids(0);
    record.add_classes(0);
    record.add_levels(0);
    record.set_name("");
    c.run(&record);
    EXPECT_EQ(record.tags_size(), 1) << c.name;
    EXPECT_EQ(record.uploader_ids_size(), 1) << c.name;
    EXPECT_EQ(record.classes_size(), 1) << c.name;
    EXPECT_EQ(record.levels_size(), 1) << c.name;
    // An empty name that was set still counts as present; clearing it would turn has_name() false,
    // which comparing the text would not show.
    EXPECT_TRUE(record.has_name()) << c.name;
  }
  // There is no record to look at afterwards: the test passes by returning from a null message.
  ClearSoleRepeatedString(nullptr, Field("tags"), "");
}

}  // namespace
}  // namespace velk
