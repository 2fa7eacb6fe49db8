// The flat binding through its exports: the export surface against the
// manifest, the null reports of every checked argument, and the base types.
#include "loader/binding_exports.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "loader/binding_constant_cases_gen.h"
#include "loader/binding_exports_decl_gen.h"
#include "loader/binding_null_cases_gen.h"
#include "loader/binding_test_support.h"
#include "sdk/public/velk_sdk.h"

namespace velk::binding {
namespace {

using generated::kEventIdCases;
using generated::kNullCases;
using testing::InstallRecordingCallback;
using testing::RemoveCallback;
using testing::Warnings;

// Compares two name sets in both directions, so a stray export and a missing one fail separately,
// each with its symbol in the message. VELK_API_PATH must name the built library, because the
// symbols are read from that file and not from this process.
TEST(BindingSurfaceTest, DynamicSymbolsEqualTheManifest) {
  // The redirect folds nm's error output into the pipe, so an error line without a space is
  // printed by the assertion in the loop.
  std::string command =
      std::string("nm -D --defined-only ") + VELK_API_PATH + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> exported;
  char line[512];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
      text.pop_back();
    }
    // nm prints the address, a type letter and the name, so the text after the last space is the
    // symbol: "0000000000001130 T NewInt" yields "NewInt".
    size_t last_space = text.rfind(' ');
    ASSERT_NE(last_space, std::string::npos) << text;
    exported.insert(text.substr(last_space + 1));
  }
  // A failed nm stops the test here. Otherwise its partial output would show up below as a long
  // list of names that are not exported.
  ASSERT_EQ(pclose(pipe), 0);
  std::set<std::string> listed;
  for (const ExportName& name : BindingExportNames()) listed.insert(name.plain);
  // The set drops repeats, so equal sizes prove that no plain name is listed twice. This has to
  // run before the extra C++ symbol goes in, which would raise the set's size by one.
  EXPECT_EQ(listed.size(), BindingExportNames().size()) << "a name twice";
  // The one C++ function of the public headers, outside the binding.
  listed.insert("_ZN4velk14VelkResultNameEi");
  for (const std::string& name : exported) {
    EXPECT_TRUE(listed.count(name)) << name << " is exported but not listed";
  }
  for (const std::string& name : listed) {
    EXPECT_TRUE(exported.count(name)) << name << " is listed but not exported";
  }
}

// Each pair names two exports that must resolve to a single function body. The casts to const
// void* let one table hold functions of differing signatures, and only the addresses are compared;
// nothing is called.
TEST(BindingSurfaceTest, SharedBodiesHaveOneAddress) {
  struct Case {
    const void* a;
    const void* b;
  } kCases[] = {
      {reinterpret_cast<const void*>(&CSharp_new_VelkGameID__SWIG_0),
       reinterpret_cast<const void*>(&NewInt64)},
      {reinterpret_cast<const void*>(&CSharp_new_VelkZoneID__SWIG_0),
       reinterpret_cast<const void*>(&CSharp_new_VelkID__SWIG_0)},
      {reinterpret_cast<const void*>(&CSharp_new_VelkDlcID__SWIG_1),
       reinterpret_cast<const void*>(&CSharp_new_SpaceWorkID__SWIG_1)},
      {reinterpret_cast<const void*>(&CSharp_new_VelkSessionTicket),
       reinterpret_cast<const void*>(&CSharp_new_VelkString__SWIG_0)},
      {reinterpret_cast<const void*>(
           &CSharp_VelkEventkVelkEventFinalize_kInternalVelkEventEventId_get),
       reinterpret_cast<const void*>(&CSharp_USE_MANUAL_ALLOC_get)},
      {reinterpret_cast<const void*>(
           &CSharp_VelkEventkVelkEventSystemStateChanged_kInternalVelkEventEventId_get),
       reinterpret_cast<const void*>(
           &CSharp_VELK_DEFAULT_MAX_ROOM_MEMBERS_get)},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.a, c.b);
}

// The callback is removed in TearDown and not in the test bodies, so a failed ASSERT that leaves a
// body early still cannot pass the recording callback on to the next test.
class NullReportTest : public ::testing::Test {
 protected:
  void TearDown() override { RemoveCallback(); }
};

// Runs the generated table of null calls. One refused call must produce the same text twice: on
// stderr with a newline added, and through the callback at level 0 without it.
TEST_F(NullReportTest, EveryCheckReportsItsTextAndAnswersNeutrally) {
  InstallRecordingCallback();
  for (const generated::NullCase& c : kNullCases) {
    // Cleared for each case, because the count of one below belongs to a single call.
    Warnings().clear();
    ::testing::internal::CaptureStderr();
    int64_t answer = c.call();
    std::string debug_output = ::testing::internal::GetCapturedStderr();
    SCOPED_TRACE(c.export_name);
    EXPECT_EQ(debug_output, std::string(c.text) + "\n");
    // An ASSERT, since the next lines index element 0 and would read past the end of an empty
    // list.
    ASSERT_EQ(Warnings().size(), 1u);
    EXPECT_EQ(Warnings()[0].first, 0);
    EXPECT_EQ(Warnings()[0].second, c.text);
    // The table widens every answer to int64_t. Cases that set has_result to false have no answer
    // to compare with neutral.
    if (c.has_result) {
      EXPECT_EQ(answer, c.neutral);
    }
  }
}

// The report on stderr and the answer 2 do not depend on a callback being installed.
TEST_F(NullReportTest, WithoutCallbackOnlyTheDebugOutput) {
  RemoveCallback();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(CSharp_EventBase_result_get(nullptr), 2);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "velk::EventBase * jarg1 is null!\n");
  EXPECT_TRUE(Warnings().empty());
}

// These texts are written out by hand. The table-driven test takes its expected text from the
// generated table, so it would not notice a wording that changed in the table and the exports
// together.
TEST_F(NullReportTest, GoldenTexts) {
  const char* kGolden[] = {
      "velk::VelkBaseString< char > const * jarg1 is null!",
      "velk::VelkArray< unsigned int >::ch_t const * jarg1 is null!",
      "velk::VelkArray< velk::VelkArray< unsigned long long >::ch_t > const & "
      "type is null",
  };
  for (const char* text : kGolden) {
    bool found = false;
    for (const generated::NullCase& c : kNullCases) {
      found = found || std::string(c.text) == text;
    }
    EXPECT_TRUE(found) << text;
  }
}

// One call for each kind of answer: a result code gives 2, a length 0, a text pointer null and an
// id 0. Four refused calls make the four warnings counted at the end.
TEST_F(NullReportTest, NeutralAnswersByResultKind) {
  InstallRecordingCallback();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(CSharp_IVelkUtils_SetWarningMessageCallback(nullptr, nullptr), 2);
  EXPECT_EQ(CSharp_VelkString_size(nullptr), 0u);
  EXPECT_EQ(CSharp_VelkString_c_str(nullptr), nullptr);
  EXPECT_EQ(CSharp_VelkID_get_id(nullptr), 0u);
  ::testing::internal::GetCapturedStderr();
  // The null utilities object stored nothing: the callback still reports.
  EXPECT_EQ(Warnings().size(), 4u);
}

TEST(BaseTypesTest, Strings) {
  VelkString* s = CSharp_new_VelkString__SWIG_0();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(CSharp_VelkString_size(s), 0u);
  EXPECT_STREQ(CSharp_VelkString_c_str(s), "");
  EXPECT_EQ(CSharp_VelkString_SetValue(s, "abc"), s);
  EXPECT_EQ(CSharp_VelkString_size(s), 3u);
  EXPECT_STREQ(CSharp_VelkString_data(s), "abc");

  // The stored length includes the terminator: 3 characters of "abcdef" store 4, and a length of 0
  // stores 1. Null data also stores 1, whatever length comes with it, so the 4 in the last row
  // must not be used to read.
  struct Case {
    const char* data;
    uint32_t length;
    const char* text;
    uint32_t stored;
  } kCases[] = {
      {"abcdef", 3, "abc", 4},
      {"abcdef", 0, "", 1},
      {nullptr, 4, "", 1},
  };
  for (const Case& c : kCases) {
    CSharp_VelkString_assign(s, c.data, c.length);
    EXPECT_STREQ(CSharp_VelkString_c_str(s), c.text);
    // The cast reaches the array's own size(), which counts the terminator, while the size export
    // answers the text length alone.
    EXPECT_EQ(static_cast<VelkArray<char>*>(s)->size(), c.stored);
  }
  CSharp_VelkString_SetValue(s, "abc");
  CSharp_VelkString_clear(s);
  EXPECT_EQ(CSharp_VelkString_size(s), 0u);
  EXPECT_STREQ(CSharp_VelkString_c_str(s), "");
  // A null text is the empty string, not a crash.
  EXPECT_EQ(CSharp_VelkString_SetValue(s, nullptr), s);
  EXPECT_STREQ(CSharp_VelkString_c_str(s), "");
  CSharp_delete_VelkString(s);

  VelkString* copy = CSharp_new_VelkString__SWIG_1("hello");
  EXPECT_EQ(CSharp_VelkString_size(copy), 5u);
  CSharp_delete_VelkString(copy);
  VelkString* from_null = CSharp_new_VelkString__SWIG_1(nullptr);
  ASSERT_NE(from_null, nullptr);
  EXPECT_STREQ(CSharp_VelkString_c_str(from_null), "");
  CSharp_delete_VelkString(from_null);

  // A string without a buffer, as a cleared array leaves it.
  VelkString bare;
  // The cast selects the array's clear() in place of the string's. With no terminator stored there
  // is nothing to subtract, so the size export has to answer 0 and not wrap around.
  static_cast<VelkArray<char>&>(bare).clear();
  EXPECT_STREQ(CSharp_VelkString_c_str(&bare), "");
  EXPECT_EQ(CSharp_VelkString_size(&bare), 0u);
}

TEST(BaseTypesTest, Ids) {
  // Validity looks at all 64 bits: 1 << 32 is valid although its low half is zero. The domain
  // comes from the top byte, but only for known values: a top byte of 1 gives 1, while 2 gives 0
  // and the id stays valid.
  struct Case {
    uint64_t id;
    int32_t valid;
    uint32_t domain;
  } kCases[] = {
      {0, 0, 0},
      {1, 1, 0},
      {uint64_t{1} << 56 | 42, 1, 1},
      {uint64_t{2} << 56, 1, 0},
      {uint64_t{1} << 32, 1, 0},
  };
  for (const Case& c : kCases) {
    auto* id = static_cast<VelkID*>(CSharp_new_VelkID__SWIG_1(c.id));
    EXPECT_EQ(CSharp_VelkID_get_id(id), c.id);
    EXPECT_EQ(CSharp_VelkID_IsValid(id), c.valid);
    EXPECT_EQ(CSharp_VelkID_GetDomain(id), c.domain);
    CSharp_delete_VelkID(id);
  }
  auto* game = reinterpret_cast<VelkGameID*>(CSharp_new_VelkGameID__SWIG_0());
  EXPECT_EQ(CSharp_VelkGameID_get_id(game), 0u);
  // The value needs more than 32 bits. A setter or getter that cut it to 32 would give back
  // 591751049.
  CSharp_VelkGameID_set_id(game, 4886718345u);
  EXPECT_EQ(CSharp_VelkGameID_get_id(game), 4886718345u);
  EXPECT_EQ(CSharp_VelkGameID_IsValid(game), 1);
  CSharp_delete_VelkGameID(game);
}

TEST(BaseTypesTest, KeyValueAndTicket) {
  VelkKeyValue* pair = new VelkKeyValue();
  CSharp_VelkKeyValue_key_set(pair, "k");
  CSharp_VelkKeyValue_value_set(pair, "value");
  EXPECT_STREQ(CSharp_VelkKeyValue_key_get(pair), "k");
  EXPECT_STREQ(CSharp_VelkKeyValue_value_get(pair), "value");
  ::testing::internal::CaptureStderr();
  // A null key is reported and the old "k" stays. This differs from VelkString_SetValue above,
  // where a null text empties the string.
  CSharp_VelkKeyValue_key_set(pair, nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "velk::VelkString const & null string\n");
  EXPECT_STREQ(CSharp_VelkKeyValue_key_get(pair), "k");
  CSharp_delete_VelkKeyValue(pair);

  auto* ticket =
      reinterpret_cast<VelkSessionTicket*>(CSharp_new_VelkSessionTicket());
  EXPECT_STREQ(CSharp_VelkSessionTicket_ticket_get(ticket), "");
  CSharp_VelkSessionTicket_ticket_set(ticket, "T-1");
  EXPECT_STREQ(CSharp_VelkSessionTicket_ticket_get(ticket), "T-1");
  CSharp_delete_VelkSessionTicket(ticket);
}

class RecordingEvent : public VelkEvent<kVelkEventLeaderboardReceived> {};

class RecordingListener : public IVelkEvent {
 public:
  void OnVelkEvent(int32_t event_id, EventBase* event) override {
    last_id = event_id;
    last_event = event;
  }
  int32_t last_id = 0;
  EventBase* last_event = nullptr;
};

// Release only counts, so the component can live on the stack. The version 7 << 40 has no bits in
// its low 32, so an export that narrowed the result would answer 0.
class CountingComponent : public IVelkComponent {
 public:
  uint64_t GetComponentVersion() override { return uint64_t{7} << 40; }
  int32_t Release() override {
    ++releases;
    return 0;
  }
  int releases = 0;
};

TEST(BaseTypesTest, EventBaseAccessors) {
  EventBase* event = new RecordingEvent();
  EXPECT_EQ(CSharp_EventBase_get_event_id(event), 2201);
  // A new event starts with result -1, so it does not read as kSuccess (0) before someone sets it.
  EXPECT_EQ(CSharp_EventBase_result_get(event), -1);
  CSharp_EventBase_result_set(event, 0);
  EXPECT_EQ(event->result, kSuccess);

  VelkID id(99);
  CSharp_EventBase_velk_id_set(event, &id);
  // The getter hands out the address of the event's own field and not a copy. The pointer is
  // borrowed: it ends with the event and must not be freed.
  VelkID* field = CSharp_EventBase_velk_id_get(event);
  EXPECT_EQ(field, &event->velk_id);
  field->id = 5;  // writes through into the event
  EXPECT_EQ(event->velk_id.id, 5u);

  VelkGameID game(2100);
  CSharp_EventBase_game_id_set(event, &game);
  EXPECT_EQ(CSharp_EventBase_game_id_get(event)->id, 2100u);

  CSharp_EventBase_user_data_set(event, "tag");
  EXPECT_STREQ(CSharp_EventBase_user_data_get(event), "tag");
  CSharp_delete_EventBase(event);
}

TEST(BaseTypesTest, ListenerAndComponent) {
  RecordingListener listener;
  RecordingEvent event;
  CSharp_IVelkEvent_OnVelkEvent(&listener, 2201, &event);
  EXPECT_EQ(listener.last_id, 2201);
  EXPECT_EQ(listener.last_event, &event);

  // The listener interface has no destructor: the export only frees.
  CSharp_delete_IVelkEvent(new RecordingListener());

  CountingComponent component;
  EXPECT_EQ(CSharp_IVelkComponent_GetComponentVersion(&component),
            uint64_t{7} << 40);
  CSharp_IVelkComponent_Release(&component);
  EXPECT_EQ(component.releases, 1);
}

TEST(BaseTypesTest, ConstantsAndEventIds) {
  EXPECT_EQ(CSharp_VELK_SDK_PACKING_get(), 8);
  EXPECT_EQ(CSharp_USE_MANUAL_ALLOC_get(), 1);
  EXPECT_EQ(CSharp_VELK_DEFAULT_MAX_ROOM_MEMBERS_get(), 2);
  // The fixed count keeps the loop below from passing on a table that has lost entries.
  EXPECT_EQ(std::size(kEventIdCases), 161u);
  for (const generated::ConstantCase& c : kEventIdCases) {
    EXPECT_EQ(c.get(), c.value) << c.name;
  }
}

}  // namespace
}  // namespace velk::binding
