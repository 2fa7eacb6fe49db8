// The generated exports of every record and event class, walked through the
// generated case tables: defaults through the getters, every field kind's
// setter, deep copies and the field kept when a setter gets a null value.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "loader/binding_array_cases_gen.h"
#include "loader/binding_classes.h"
#include "loader/binding_record_cases_gen.h"
#include "loader/binding_test_support.h"
#include "platform/loaded_module.h"

namespace velk::binding {
namespace {

using generated::FieldCase;
using generated::RecordCase;
using testing::InstallRecordingCallback;
using testing::RemoveCallback;
using testing::Warnings;

// The value is 0x123456789. A path that cut it to 32 bits would give back 0x23456789, which is
// 591751049, and the comparison would fail.
constexpr uint64_t kWide = 4886718345u;  // above 2^32

// A linear search by class name through the generated table; null if no entry has that name.
const generated::ArrayCase* FindArray(const char* name) {
  for (const generated::ArrayCase& c : generated::kArrayCases) {
    if (std::strcmp(c.name, name) == 0) return &c;
  }
  return nullptr;
}

// Only for 'a' fields whose array_class is set and is in the table: the result of FindArray is
// used without a null check.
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
      // A failed assertion here returns from ForEachField and ends the walk over the remaining
      // fields and classes.
      ASSERT_NE(record, nullptr);
      // An ASSERT that fails inside the body returns from the body only, so the record is still
      // destroyed and the walk goes on with the next field.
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
    // Emptied so that the next call starts from zero; one test calls this once for each matching
    // field, and the count must be exactly one every time.
    Warnings().clear();
  }
};

TEST_F(BindingRecordsTest, EveryFieldReadsItsDefaultThroughItsGetter) {
  ForEachField([](const FieldCase& f, void* record) {
    // The kind letter decides which accessors of the case are used: b, i, h and w go through the
    // integer pair, f and d through the real pair, s and p through the text pair, while n, a and r
    // are reached by address.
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
        // The stored length counts the terminator, so an empty text has length 1, not 0.
        EXPECT_EQ(f.stored_length(record), 1u);
        break;
      case 'p':
        EXPECT_STREQ(f.get_text(record), "");
        break;
      case 'n':
        EXPECT_EQ(*static_cast<uint64_t*>(f.get_address(record)), 0u);
        break;
      case 'a':
        // A null array_class marks an id list, which has no generated array case to ask for its
        // size.
        if (f.array_class != nullptr) {
          EXPECT_EQ(ArraySize(f, record), 0u);
        }
        break;
      case 'r':
        EXPECT_NE(f.get_address(record), nullptr);
        break;
      default:
        // A kind letter unknown to this switch fails here. The other walks pass over kinds they do
        // not handle, so this is where a new letter shows up.
        ADD_FAILURE() << "kind " << f.kind;
    }
  });
  EXPECT_TRUE(Warnings().empty());
}

TEST_F(BindingRecordsTest, ScalarSettersStoreByTheirKind) {
  ForEachField([](const FieldCase& f, void* record) {
    switch (f.kind) {
      case 'b':
        // Set with 2, not 1, to show that any nonzero value is stored as 1 and not kept as given.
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
        // The field keeps 16 bits: 70000 - 65536 = 4464.
        f.set_int(record, 70000);
        EXPECT_EQ(f.get_int(record), 4464);
        break;
      case 'w':
        f.set_int(record, static_cast<int64_t>(kWide));
        EXPECT_EQ(f.get_int(record), static_cast<int64_t>(kWide));
        break;
      case 'f':
      case 'd':
        // 0.5 is exact in both float and double, so one exact comparison serves both kinds.
        f.set_real(record, 0.5);
        EXPECT_EQ(f.get_real(record), 0.5);
        break;
      // The remaining kinds take pointers and are set in the tests further down.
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
    // Three letters and the terminator.
    EXPECT_EQ(f.stored_length(record), 4u);
    // Null is reported and changes nothing, whereas the empty string below is a real value that
    // replaces "abc" and leaves only the terminator.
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
    // The cell is changed after the call, so a field that kept the cell's address would now read
    // 7.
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
    // Id lists are left out because there is no ArrayCase to build a source array with; the layout
    // tests cover them.
    if (f.kind != 'a' || f.array_class == nullptr) return;
    const generated::ArrayCase* ops = FindArray(f.array_class);
    ASSERT_NE(ops, nullptr);
    void* source = ops->make();
    ops->push_default(source);
    ops->push_default(source);
    f.set_from(record, source);
    void* field = f.get_address(record);
    EXPECT_EQ(ops->size(field), 2u);
    // Different element addresses show that the elements were copied, not shared; clearing the
    // source next must therefore leave the field at two.
    EXPECT_NE(ops->item(field, 0), ops->item(source, 0));
    ops->clear(source);
    EXPECT_EQ(ops->size(field), 2u);

    // The source is now the field itself. An assignment that emptied the target before copying
    // would lose both elements, so the setter has to recognise its own address.
    f.set_from(record, field);
    EXPECT_EQ(ops->size(field), 2u);
    // Null is not the same as an empty array: it is reported and the two elements stay, while the
    // emptied source below brings the size to 0 without being an error.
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
    // Setting a nested record from its own address is a valid call and makes no report; only the
    // null that follows makes one.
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
      // The source can go at once, since the field holds its own copy of the elements.
      ops->destroy(source);
    }
  }
  // Only event classes have an upcast. Their base fields are set through the EventBase exports; 77
  // differs from the default result of -1, so a copy that skipped the field would be noticed.
  if (r.upcast != nullptr) {
    CSharp_EventBase_user_data_set(r.upcast(record), "abc");
    CSharp_EventBase_result_set(r.upcast(record), 77);
  }
}

TEST_F(BindingRecordsTest, CopiesAreDeepAndOutliveTheirSource) {
  for (const RecordCase& r : generated::kRecordCases) {
    // A null copy entry means the class has no copy to test.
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
        // Writing to the copy must leave the source at "abc". The copy's "xyz" is read again once
        // the source is gone.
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
      // Compares pointers, not characters: the texts are equal, but each record must own its
      // buffer.
      EXPECT_NE(CSharp_EventBase_user_data_get(base),
                CSharp_EventBase_user_data_get(r.upcast(source)));
    }
    // The source is destroyed before the copy is read again, so a buffer the two still shared
    // would be freed memory by the time of the checks below.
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
      // Still "abc", because the loop above rewrote only the texts listed in r.fields and not the
      // base's user data.
      EXPECT_STREQ(CSharp_EventBase_user_data_get(r.upcast(copy)), "abc");
    }
    r.destroy(copy);
  }
  EXPECT_TRUE(Warnings().empty());
}

// A nested record's text is copied with it: the copy keeps its own.
TEST_F(BindingRecordsTest, LeaderboardEntryCopyKeepsItsOwnInformation) {
  LeaderboardEntry* source = CSharp_new_LeaderboardEntry__SWIG_0();
  ASSERT_NE(source, nullptr);
  // This pointer reaches into the source entry, so it must not be used once the source is deleted.
  LeaderboardData* data = CSharp_LeaderboardEntry_data_get(source);
  CSharp_LeaderboardData_additional_infomation_set(data, "first run");
  CSharp_LeaderboardData_score_set(data, 12.5);
  LeaderboardEntry* copy = CSharp_new_LeaderboardEntry__SWIG_1(source);
  ASSERT_NE(copy, nullptr);
  // The source's text is first changed and then freed. A copy that shared the buffer would show
  // the new text or read released memory, and "first run" must survive both.
  CSharp_LeaderboardData_additional_infomation_set(data, "changed later");
  CSharp_delete_LeaderboardEntry(source);
  LeaderboardData* kept = CSharp_LeaderboardEntry_data_get(copy);
  EXPECT_STREQ(CSharp_LeaderboardData_additional_infomation_get(kept),
               "first run");
  EXPECT_EQ(CSharp_LeaderboardData_score_get(kept), 12.5);
  CSharp_delete_LeaderboardEntry(copy);
  EXPECT_TRUE(Warnings().empty());
}

// The expected numbers are written out here instead of coming from the case tables, so an error in
// a table's defaults cannot hide one in the exports.
TEST_F(BindingRecordsTest, NewLeaderboardAndStatisticEventsReadTheirDefaults) {
  velk_event::LeaderboardUploaded* uploaded =
      CSharp_new_LeaderboardUploaded__SWIG_0();
  ASSERT_NE(uploaded, nullptr);
  EventBase* base = CSharp_LeaderboardUploaded_SWIGUpcast(uploaded);
  EXPECT_EQ(CSharp_EventBase_get_event_id(base), 2203);
  EXPECT_EQ(CSharp_EventBase_result_get(base), -1);
  EXPECT_EQ(CSharp_LeaderboardUploaded_score_get(uploaded), 0.0);
  EXPECT_EQ(CSharp_LeaderboardUploaded_new_rank_get(uploaded), 0);
  EXPECT_EQ(CSharp_LeaderboardUploaded_old_rank_get(uploaded), 0);
  CSharp_delete_LeaderboardUploaded(uploaded);

  velk_event::NumberOfPlayerReceived* players =
      CSharp_new_NumberOfPlayerReceived__SWIG_0();
  ASSERT_NE(players, nullptr);
  // The earlier base pointer died with the uploaded event, so it is pointed at the new record
  // before it is used again.
  base = CSharp_NumberOfPlayerReceived_SWIGUpcast(players);
  EXPECT_EQ(CSharp_EventBase_get_event_id(base), 2003);
  EXPECT_EQ(CSharp_EventBase_result_get(base), -1);
  EXPECT_EQ(CSharp_NumberOfPlayerReceived_online_number_get(players), 0);
  EXPECT_EQ(CSharp_NumberOfPlayerReceived_offline_number_get(players), 0);
  CSharp_delete_NumberOfPlayerReceived(players);
  EXPECT_TRUE(Warnings().empty());
}

TEST_F(BindingRecordsTest, UpcastAnswersTheSameAddressAndNullUnreported) {
  for (const RecordCase& r : generated::kRecordCases) {
    if (r.upcast == nullptr) continue;
    void* record = r.make();
    // The base must sit at offset 0, so that the address of a record is also the address of its
    // EventBase.
    EXPECT_EQ(static_cast<void*>(r.upcast(record)), record) << r.name;
    // Unlike the setters, an upcast passes null through without a report.
    EXPECT_EQ(r.upcast(nullptr), nullptr) << r.name;
    r.destroy(record);
  }
  EXPECT_TRUE(Warnings().empty());
}

// The layout of every class as the implementation library's side builds it,
// read and written through velk_api's accessors.
class BindingLayoutTest : public BindingRecordsTest {
 protected:
  // The base fixture goes first so that reports are recorded from the start. If the module or its
  // symbol cannot be found, the fatal assertion keeps the test body from running, so tests may use
  // find_ unchecked.
  void SetUp() override {
    BindingRecordsTest::SetUp();
    module_ = platform::LoadedModule::Load(VELK_BINDING_SDK_SIDE_PATH);
    ASSERT_TRUE(module_.has_value());
    find_ = reinterpret_cast<const ClassOps* (*)(const char*)>(
        module_->Symbol("VelkSdkSideFindClassOps"));
    ASSERT_NE(find_, nullptr);
  }

  // Held for the whole test because find_, and the ClassOps it returns, come from this module.
  std::optional<platform::LoadedModule> module_;
  const ClassOps* (*find_)(const char*) = nullptr;
};

// Checks one field against a value worked out from its position in the class, so two fields that
// changed places, or an offset that slipped, read a neighbour's value. SetDistinct writes by the
// same formulas, and the two must change together.
void ExpectDistinct(const FieldCase& f, int index, void* record) {
  SCOPED_TRACE(f.field);
  switch (f.kind) {
    case 'b':
      // A flag has only two values, so the one that differs from its default is used: default 0
      // gives 1 and default 1 gives 0.
      EXPECT_EQ(f.get_int(record), 1 - f.default_int);
      break;
    case 'i':
    case 'h':
      // Both widths share DistinctInt, so its values must survive being stored in the 16 bits of
      // an 'h' field.
      EXPECT_EQ(f.get_int(record), DistinctInt(index));
      break;
    case 'w':
      EXPECT_EQ(static_cast<uint64_t>(f.get_int(record)), DistinctWide(index));
      break;
    case 'f':
    case 'd':
      EXPECT_EQ(f.get_real(record), DistinctReal(index));
      break;
    case 's':
    case 'p':
      // The text names kind and position: field 3 holds "f3" if its kind is s and "p3" if it is p.
      EXPECT_EQ(f.get_text(record),
                std::string(f.kind == 's' ? "f" : "p") + std::to_string(index));
      break;
    case 'n':
      EXPECT_EQ(*static_cast<uint64_t*>(f.get_address(record)),
                DistinctId(index));
      break;
    case 'a':
      if (f.array_class != nullptr) {
        // The size is index + 1, so even field 0 has one element and cannot be mistaken for an
        // untouched, empty array.
        EXPECT_EQ(ArraySize(f, record), static_cast<uint32_t>(index + 1));
      } else {  // the id lists, which have no array class of their own
        EXPECT_EQ(
            static_cast<VelkArray<uint64_t>*>(f.get_address(record))->size(),
            static_cast<uint32_t>(index + 1));
      }
      break;
    default:
      break;
  }
}

void SetDistinct(const FieldCase& f, int index, void* record) {
  // Static so that the characters outlive this call, which matters for a field that keeps the
  // pointer and not a copy. Row 1 is for kind s and row 0 for p, and the column is the field
  // index, so a text field's index must stay below 64. A slot is rewritten when a later record has
  // the same kind at the same index.
  static std::string texts[2][64];
  switch (f.kind) {
    case 'b':
      f.set_int(record, 1 - f.default_int);
      break;
    case 'i':
    case 'h':
      f.set_int(record, DistinctInt(index));
      break;
    case 'w':
      f.set_int(record, static_cast<int64_t>(DistinctWide(index)));
      break;
    case 'f':
    case 'd':
      f.set_real(record, DistinctReal(index));
      break;
    case 's':
    case 'p': {
      std::string& text = texts[f.kind == 's'][index];
      text = std::string(f.kind == 's' ? "f" : "p") + std::to_string(index);
      f.set_text(record, text.c_str());
      break;
    }
    case 'n': {
      uint64_t cell = DistinctId(index);
      // The address of a local is enough, because the id setter copies the value out of the cell.
      f.set_from(record, &cell);
      break;
    }
    case 'a':
      if (f.array_class != nullptr) {
        const generated::ArrayCase* ops = FindArray(f.array_class);
        void* source = ops->make();
        ops->resize(source, static_cast<uint32_t>(index + 1));
        f.set_from(record, source);
        ops->destroy(source);
      } else {
        VelkArray<uint64_t> source;
        source.resize(static_cast<uint32_t>(index + 1));
        f.set_from(record, &source);
      }
      break;
    default:
      break;
  }
}

TEST_F(BindingLayoutTest, FieldsTheSdkSideFilledReadThroughTheGetters) {
  for (const RecordCase& r : generated::kRecordCases) {
    SCOPED_TRACE(r.name);
    const ClassOps* ops = find_(r.name);
    ASSERT_NE(ops, nullptr);
    // Raw memory sized by the module's own figure, since the object is built by the module and not
    // by r.make. The order is fixed: construct, fill, read through the getters, destroy through
    // the same ops, then release with the same alignment.
    void* storage = ::operator new (ops->size, std::align_val_t{16});
    ops->construct(storage);
    ops->fill(storage);
    for (int i = 0; i < r.field_count; ++i)
      ExpectDistinct(r.fields[i], i, storage);
    if (r.upcast != nullptr) {
      EventBase* base = r.upcast(storage);
      // The base fields continue the numbering from kDistinctBaseIndex: velk_id at +0, game_id at
      // +1 and result at +3, with the user data text in between.
      EXPECT_EQ(CSharp_EventBase_velk_id_get(base)->id,
                DistinctId(kDistinctBaseIndex));
      EXPECT_EQ(CSharp_EventBase_game_id_get(base)->id,
                DistinctId(kDistinctBaseIndex + 1));
      EXPECT_STREQ(CSharp_EventBase_user_data_get(base), "f92");
      EXPECT_EQ(CSharp_EventBase_result_get(base),
                DistinctInt(kDistinctBaseIndex + 3));
    }
    ops->destroy(storage);
    ::operator delete (storage, std::align_val_t{16});
  }
}

TEST_F(BindingLayoutTest, FieldsTheSettersWroteReadOnTheSdkSide) {
  for (const RecordCase& r : generated::kRecordCases) {
    SCOPED_TRACE(r.name);
    const ClassOps* ops = find_(r.name);
    ASSERT_NE(ops, nullptr);
    void* record = r.make();
    // Here the direction is turned round: the binding makes and writes the record, and the module
    // reads it.
    for (int i = 0; i < r.field_count; ++i) SetDistinct(r.fields[i], i, record);
    if (r.upcast != nullptr) {
      EventBase* base = r.upcast(record);
      VelkID velk_id(DistinctId(kDistinctBaseIndex));
      VelkGameID game_id(DistinctId(kDistinctBaseIndex + 1));
      CSharp_EventBase_velk_id_set(base, &velk_id);
      CSharp_EventBase_game_id_set(base, &game_id);
      CSharp_EventBase_user_data_set(base, "f92");
      CSharp_EventBase_result_set(
          base, static_cast<int32_t>(DistinctInt(kDistinctBaseIndex + 3)));
    }
    // Null means the module found nothing wrong; otherwise the text it returns goes into the
    // failure message.
    const char* wrong = ops->check(record);
    EXPECT_EQ(wrong, nullptr) << (wrong != nullptr ? wrong : "");
    // Made by the binding, so freed by the binding's own export and not by ops->destroy.
    r.destroy(record);
  }
}

}  // namespace
}  // namespace velk::binding
