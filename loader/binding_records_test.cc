// The generated exports of every record and event class, walked through the
// generated case tables: defaults through the getters, every field kind's
// setter, deep copies and the field kept when a setter gets a null value.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "loader/binding_array_cases_gen.h"
#include "loader/binding_record_cases_gen.h"
#include "loader/binding_test_support.h"

namespace velk::binding {
namespace {

using generated::FieldCase;
using generated::RecordCase;
using testing::InstallRecordingCallback;
using testing::RemoveCallback;
using testing::Warnings;

constexpr uint64_t kWide = 4886718345u;  // above 2^32

const generated::ArrayCase* FindArray(const char* name) {
  for (const generated::ArrayCase& c : generated::kArrayCases) {
    if (std::strcmp(c.name, name) == 0) return &c;
  }
  return nullptr;
}

uint32_t ArraySize(const FieldCase& f, void* record) {
  return FindArray(f.array_class)->size(f.get_address(record));
}

// Runs `body` once per field of every class on a fresh record.
template <typename Body>
void ForEachField(Body body) {
  for (const RecordCase& r : generated::kRecordCases) {
    for (int i = 0; i < r.field_count; ++i) {
      const FieldCase& f = r.fields[i];
      SCOPED_TRACE(std::string(r.name) + "." + f.field);
      void* record = r.make();
      ASSERT_NE(record, nullptr);
      body(f, record);
      r.destroy(record);
    }
  }
}

class BindingRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallRecordingCallback(); }
  void TearDown() override { RemoveCallback(); }

  // The one report a null value made, with its text.
  void ExpectOneReport(const char* text) {
    ASSERT_EQ(Warnings().size(), 1u);
    EXPECT_EQ(Warnings()[0].second, text);
    Warnings().clear();
  }
};

TEST_F(BindingRecordsTest, EveryFieldReadsItsDefaultThroughItsGetter) {
  ForEachField([](const FieldCase& f, void* record) {
    switch (f.kind) {
      case 'b':
      case 'i':
      case 'h':
      case 'w':
        EXPECT_EQ(f.get_int(record), f.default_int);
        break;
      case 'f':
      case 'd':
        EXPECT_EQ(f.get_real(record), f.default_real);
        break;
      case 's':
        EXPECT_STREQ(f.get_text(record), "");
        EXPECT_EQ(f.stored_length(record), 1u);
        break;
      case 'p':
        EXPECT_STREQ(f.get_text(record), "");
        break;
      case 'n':
        EXPECT_EQ(*static_cast<uint64_t*>(f.get_address(record)), 0u);
        break;
      case 'a':
        if (f.array_class != nullptr) {
          EXPECT_EQ(ArraySize(f, record), 0u);
        }
        break;
      case 'r':
        EXPECT_NE(f.get_address(record), nullptr);
        break;
      default:
        ADD_FAILURE() << "kind " << f.kind;
    }
  });
  EXPECT_TRUE(Warnings().empty());
}

TEST_F(BindingRecordsTest, ScalarSettersStoreByTheirKind) {
  ForEachField([](const FieldCase& f, void* record) {
    switch (f.kind) {
      case 'b':
        f.set_int(record, 2);
        EXPECT_EQ(f.get_int(record), 1);
        f.set_int(record, 0);
        EXPECT_EQ(f.get_int(record), 0);
        break;
      case 'i':
        f.set_int(record, 0x12345678);
        EXPECT_EQ(f.get_int(record), 0x12345678);
        break;
      case 'h':
        f.set_int(record, 70000);
        EXPECT_EQ(f.get_int(record), 4464);
        break;
      case 'w':
        f.set_int(record, static_cast<int64_t>(kWide));
        EXPECT_EQ(f.get_int(record), static_cast<int64_t>(kWide));
        break;
      case 'f':
      case 'd':
        f.set_real(record, 0.5);
        EXPECT_EQ(f.get_real(record), 0.5);
        break;
      default:
        break;
    }
  });
}

TEST_F(BindingRecordsTest, TextsAreCopiedWithTheirTerminatorAndNullKeepsThem) {
  ForEachField([this](const FieldCase& f, void* record) {
    if (f.kind != 's') return;
    char text[] = "abc";
    f.set_text(record, text);
    text[0] = 'x';  // the field holds its own copy
    EXPECT_STREQ(f.get_text(record), "abc");
    EXPECT_EQ(f.stored_length(record), 4u);
    f.set_text(record, nullptr);
    ExpectOneReport(f.null_text);
    EXPECT_STREQ(f.get_text(record), "abc");
    f.set_text(record, "");
    EXPECT_EQ(f.stored_length(record), 1u);
  });
}

TEST_F(BindingRecordsTest, IdsAreCopiedFromTheirCellAndNullKeepsThem) {
  ForEachField([this](const FieldCase& f, void* record) {
    if (f.kind != 'n') return;
    uint64_t cell = kWide;
    f.set_from(record, &cell);
    cell = 7;
    EXPECT_EQ(*static_cast<uint64_t*>(f.get_address(record)), kWide);
    f.set_from(record, nullptr);
    ExpectOneReport(f.null_text);
    EXPECT_EQ(*static_cast<uint64_t*>(f.get_address(record)), kWide);
  });
}

TEST_F(BindingRecordsTest,
       ArraysAreReplacedByCopiesAndTheirOwnAddressKeepsThem) {
  ForEachField([this](const FieldCase& f, void* record) {
    if (f.kind != 'a' || f.array_class == nullptr) return;
    const generated::ArrayCase* ops = FindArray(f.array_class);
    ASSERT_NE(ops, nullptr);
    void* source = ops->make();
    ops->push_default(source);
    ops->push_default(source);
    f.set_from(record, source);
    void* field = f.get_address(record);
    EXPECT_EQ(ops->size(field), 2u);
    EXPECT_NE(ops->item(field, 0), ops->item(source, 0));
    ops->clear(source);
    EXPECT_EQ(ops->size(field), 2u);

    f.set_from(record, field);
    EXPECT_EQ(ops->size(field), 2u);
    f.set_from(record, nullptr);
    ExpectOneReport(f.null_text);
    EXPECT_EQ(ops->size(field), 2u);
    // An empty array empties the field.
    f.set_from(record, source);
    EXPECT_EQ(ops->size(field), 0u);
    ops->destroy(source);
  });
}

TEST_F(BindingRecordsTest, NestedRecordsTakeTheirOwnAddressAndNullKeepsThem) {
  ForEachField([this](const FieldCase& f, void* record) {
    if (f.kind != 'r') return;
    f.set_from(record, f.get_address(record));
    EXPECT_TRUE(Warnings().empty());
    f.set_from(record, nullptr);
    ExpectOneReport(f.null_text);
  });
}

// Gives every string "abc" and every array two elements.
void Fill(const RecordCase& r, void* record) {
  for (int i = 0; i < r.field_count; ++i) {
    const FieldCase& f = r.fields[i];
    if (f.kind == 's') f.set_text(record, "abc");
    if (f.kind == 'a' && f.array_class != nullptr) {
      const generated::ArrayCase* ops = FindArray(f.array_class);
      void* source = ops->make();
      ops->push_default(source);
      ops->push_default(source);
      f.set_from(record, source);
      ops->destroy(source);
    }
  }
  if (r.upcast != nullptr) {
    CSharp_EventBase_user_data_set(r.upcast(record), "abc");
    CSharp_EventBase_result_set(r.upcast(record), 77);
  }
}

TEST_F(BindingRecordsTest, CopiesAreDeepAndOutliveTheirSource) {
  for (const RecordCase& r : generated::kRecordCases) {
    if (r.copy == nullptr) continue;
    SCOPED_TRACE(r.name);
    void* source = r.make();
    Fill(r, source);
    void* copy = r.copy(source);
    ASSERT_NE(copy, nullptr);
    for (int i = 0; i < r.field_count; ++i) {
      const FieldCase& f = r.fields[i];
      SCOPED_TRACE(f.field);
      if (f.kind == 's') {
        EXPECT_NE(f.get_text(copy), f.get_text(source));
        f.set_text(copy, "xyz");
        EXPECT_STREQ(f.get_text(source), "abc");
      }
      if (f.kind == 'a' && f.array_class != nullptr) {
        const generated::ArrayCase* ops = FindArray(f.array_class);
        EXPECT_EQ(ops->size(f.get_address(copy)), 2u);
        EXPECT_NE(ops->item(f.get_address(copy), 0),
                  ops->item(f.get_address(source), 0));
      }
    }
    if (r.upcast != nullptr) {
      EventBase* base = r.upcast(copy);
      EXPECT_EQ(base->get_event_id(), r.upcast(source)->get_event_id());
      EXPECT_EQ(CSharp_EventBase_result_get(base), 77);
      EXPECT_NE(CSharp_EventBase_user_data_get(base),
                CSharp_EventBase_user_data_get(r.upcast(source)));
    }
    r.destroy(source);
    for (int i = 0; i < r.field_count; ++i) {
      const FieldCase& f = r.fields[i];
      if (f.kind == 's') {
        EXPECT_STREQ(f.get_text(copy), "xyz") << f.field;
      }
      if (f.kind == 'a' && f.array_class != nullptr) {
        EXPECT_EQ(ArraySize(f, copy), 2u) << f.field;
      }
    }
    if (r.upcast != nullptr) {
      EXPECT_STREQ(CSharp_EventBase_user_data_get(r.upcast(copy)), "abc");
    }
    r.destroy(copy);
  }
  EXPECT_TRUE(Warnings().empty());
}

TEST_F(BindingRecordsTest, UpcastAnswersTheSameAddressAndNullUnreported) {
  for (const RecordCase& r : generated::kRecordCases) {
    if (r.upcast == nullptr) continue;
    void* record = r.make();
    EXPECT_EQ(static_cast<void*>(r.upcast(record)), record) << r.name;
    EXPECT_EQ(r.upcast(nullptr), nullptr) << r.name;
    r.destroy(record);
  }
  EXPECT_TRUE(Warnings().empty());
}

}  // namespace
}  // namespace velk::binding
