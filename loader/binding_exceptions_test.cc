// The class exports that depart from the generated family: hand-written rows
// of the binding table and the fields whose kind needs its own rule.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "loader/binding_test_support.h"

namespace velk::binding {
namespace {

using testing::InstallRecordingCallback;
using testing::RemoveCallback;
using testing::Warnings;

class BindingExceptionsTest : public ::testing::Test {
 protected:
  // The recording callback is in place before each test body, so Warnings() can show both which
  // reports were made and that none were.
  void SetUp() override { InstallRecordingCallback(); }
  void TearDown() override { RemoveCallback(); }
};

TEST_F(BindingExceptionsTest, SpaceWorkIdHasItsSevenExports) {
  struct Case {
    uint64_t id;
    // Only 0 is invalid. 4294967296 is 2^32, whose low 32 bits are all zero, so an id cut to 32
    // bits would read back as 0 and count as invalid. 4886718345 has bits set in both halves.
    int32_t valid;
  } const kCases[] = {{0, 0}, {1, 1}, {4294967296u, 1}, {4886718345u, 1}};
  for (const Case& c : kCases) {
    auto* id = static_cast<SpaceWorkID*>(CSharp_new_SpaceWorkID__SWIG_1(c.id));
    EXPECT_EQ(CSharp_SpaceWorkID_get_id(id), c.id);
    EXPECT_EQ(CSharp_SpaceWorkID_IsValid(id), c.valid) << c.id;
    auto* copy = static_cast<SpaceWorkID*>(CSharp_new_SpaceWorkID__SWIG_2(id));
    // The original changes after the copy is made. 9 is none of the ids in the table, so a copy
    // that shared storage with the original would show it.
    CSharp_SpaceWorkID_set_id(id, 9);
    EXPECT_EQ(CSharp_SpaceWorkID_get_id(copy), c.id);
    CSharp_delete_SpaceWorkID(id);
    CSharp_delete_SpaceWorkID(copy);
  }
  auto* zero = reinterpret_cast<SpaceWorkID*>(CSharp_new_SpaceWorkID__SWIG_0());
  EXPECT_EQ(CSharp_SpaceWorkID_get_id(zero), 0u);
  CSharp_delete_SpaceWorkID(zero);
  EXPECT_TRUE(Warnings().empty());
}

// A buffer as the SDK's utilities object hands one out.
class TestCrashBuffer : public VelkCrashBuffer {
 public:
  // Answers null until some bytes are valid, which lets the test see the export turn a null
  // pointer into "".
  const char* GetData() const override { return valid_ == 0 ? nullptr : data_; }
  uint32_t GetBufferLength() const override { return sizeof(data_); }
  uint32_t GetValidLength() const override { return valid_; }
  uint32_t SetData(const char* data, uint32_t length,
                   uint32_t offset) override {
    last_offset_ = offset;
    // A write that would end beyond the 16 bytes is refused with 0 and changes neither the data
    // nor the valid length, though the offset has already been recorded.
    if (offset + length > sizeof(data_)) return 0;
    std::memcpy(data_ + offset, data, length);
    // The valid length is the end of the latest write, not the furthest byte ever written: 2 bytes
    // at offset 3 make it 5, and 2 bytes at offset 0 after that bring it back to 2.
    valid_ = offset + length;
    return length;
  }
  uint32_t AppendData(const char* data, uint32_t length) override {
    // Appending is a write at the current valid length, so it also updates last_offset_ and is
    // refused by the same limit.
    return SetData(data, length, valid_);
  }
  // Starts at a value that no call in the test passes, so an export that never reached SetData
  // could not pass the offset checks.
  uint32_t last_offset_ = 99;

 private:
  char data_[16] = {};
  uint32_t valid_ = 0;
};

TEST_F(BindingExceptionsTest, CrashBufferCallsItsOperations) {
  TestCrashBuffer buffer;
  EXPECT_STREQ(CSharp_VelkCrashBuffer_GetData(&buffer), "");
  EXPECT_EQ(CSharp_VelkCrashBuffer_GetBufferLength(&buffer), 16u);
  EXPECT_EQ(CSharp_VelkCrashBuffer_SetData__SWIG_0(&buffer, "ab", 2, 3), 2u);
  EXPECT_EQ(buffer.last_offset_, 3u);
  // The overload without an offset must pass 0. It replaces the first two bytes and leaves the
  // valid length at 2, so the append that follows lands at offset 2 and makes it 3.
  EXPECT_EQ(CSharp_VelkCrashBuffer_SetData__SWIG_1(&buffer, "xy", 2), 2u);
  EXPECT_EQ(buffer.last_offset_, 0u);
  EXPECT_EQ(CSharp_VelkCrashBuffer_AppendData(&buffer, "z", 1), 1u);
  EXPECT_EQ(CSharp_VelkCrashBuffer_GetValidLength(&buffer), 3u);
  // The length is given because no zero follows the valid bytes: the "ab" written earlier at
  // offset 3 is still there, and reading up to a zero would give "xyzab".
  EXPECT_EQ(std::string(CSharp_VelkCrashBuffer_GetData(&buffer), 3), "xyz");
  // The buffer is the utilities object's: a delete leaves it usable (under
  // the address sanitizer a free of this stack object would fail here).
  CSharp_delete_VelkCrashBuffer(&buffer);
  EXPECT_EQ(CSharp_VelkCrashBuffer_GetValidLength(&buffer), 3u);
  EXPECT_TRUE(Warnings().empty());
}

TEST_F(BindingExceptionsTest, DlcEventsOwnResultBesideTheBase) {
  // One row for each event class. The two classes share no typed signature for these exports, so
  // the lambdas take void* and cast back to the class that the same row's make created.
  struct Case {
    const char* name;
    void* (*make)();
    int32_t (*own)(void*);
    void (*set_own)(void*, int32_t);
    EventBase* (*base)(void*);
    void (*destroy)(void*);
    int32_t own_default;
  } const kCases[] = {
      {"DlcInstallFinished",
       [] {
         return static_cast<void*>(CSharp_new_DlcInstallFinished__SWIG_0());
       },
       [](void* e) {
         return CSharp_DlcInstallFinished_result_get(
             static_cast<velk_event::DlcInstallFinished*>(e));
       },
       [](void* e, int32_t v) {
         CSharp_DlcInstallFinished_result_set(
             static_cast<velk_event::DlcInstallFinished*>(e), v);
       },
       [](void* e) {
         return CSharp_DlcInstallFinished_SWIGUpcast(
             static_cast<velk_event::DlcInstallFinished*>(e));
       },
       [](void* e) {
         CSharp_delete_DlcInstallFinished(
             static_cast<velk_event::DlcInstallFinished*>(e));
       },
       16001},
      {"DlcUninstallFinished",
       [] {
         return static_cast<void*>(CSharp_new_DlcUninstallFinished__SWIG_0());
       },
       [](void* e) {
         return CSharp_DlcUninstallFinished_result_get(
             static_cast<velk_event::DlcUninstallFinished*>(e));
       },
       [](void* e, int32_t v) {
         CSharp_DlcUninstallFinished_result_set(
             static_cast<velk_event::DlcUninstallFinished*>(e), v);
       },
       [](void* e) {
         return CSharp_DlcUninstallFinished_SWIGUpcast(
             static_cast<velk_event::DlcUninstallFinished*>(e));
       },
       [](void* e) {
         CSharp_delete_DlcUninstallFinished(
             static_cast<velk_event::DlcUninstallFinished*>(e));
       },
       16002},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    void* event = c.make();
    EXPECT_EQ(c.own(event), c.own_default);
    // The own result starts at the row's default while the base keeps -1, so the two getters
    // cannot be reading the same field.
    EXPECT_EQ(CSharp_EventBase_result_get(c.base(event)), -1);
    c.set_own(event, 3);
    EXPECT_EQ(CSharp_EventBase_result_get(c.base(event)), -1);
    // Each field is written after the other was checked: the own 3 must leave the base at -1, and
    // the base 4 must leave the own value at 3.
    CSharp_EventBase_result_set(c.base(event), 4);
    EXPECT_EQ(c.own(event), 3);
    c.destroy(event);
  }
}

TEST_F(BindingExceptionsTest, GameServerInfoResetTwice) {
  GameServerInfo* info = CSharp_new_GameServerInfo__SWIG_0();
  CSharp_GameServerInfo_game_server_name_set(info, "name");
  CSharp_GameServerInfo_max_players_set(info, 8);
  // This id needs more than 32 bits, so a reset that cleared only the low half would leave a value
  // other than 0.
  CSharp_GameServerInfo_zone_id_set(info, 4886718345u);
  for (int i = 0; i < 3; ++i) info->server_mods.push_back("mod");
  info->server_kvs.resize(2);
  // The second round resets a record whose arrays have already given up their blocks, so Reset
  // must cope with empty arrays and not free anything twice.
  for (int round = 0; round < 2; ++round) {
    CSharp_GameServerInfo_Reset(info);
    EXPECT_STREQ(CSharp_GameServerInfo_game_server_name_get(info), "");
    EXPECT_EQ(CSharp_GameServerInfo_max_players_get(info), 0);
    EXPECT_EQ(CSharp_GameServerInfo_zone_id_get(info), 0u);
    EXPECT_EQ(info->server_mods.size(), 0u);
    // A capacity of 0 means that Reset lets go of the block and does not just set the count to 0.
    EXPECT_EQ(info->server_mods.capacity(), 0u);
    EXPECT_EQ(info->server_kvs.size(), 0u);
  }
  CSharp_delete_GameServerInfo(info);
}

TEST_F(BindingExceptionsTest, RoomOptionsTakeTheWholeZoneId) {
  // The 8 argument bytes: low half 5 first, then high half 1.
  RoomOptions* options = CSharp_new_RoomOptions__SWIG_0(uint64_t{1} << 32 | 5);
  // The id is 4294967301. Losing the high half would give 5, and swapping the halves would give
  // 21474836481, so either mistake shows here.
  EXPECT_EQ(CSharp_RoomOptions_zone_id_get(options), uint64_t{1} << 32 | 5);
  EXPECT_EQ(CSharp_RoomOptions_type_get(options), 2);
  EXPECT_EQ(CSharp_RoomOptions_max_members_get(options), 2u);
  EXPECT_EQ(CSharp_RoomOptions_enable_team_voice_get(options), 1);
  EXPECT_STREQ(CSharp_RoomOptions_password_get(options), "");
  // The copy constructor has to carry the same 64 bits as the constructor that takes the id.
  RoomOptions* copy = CSharp_new_RoomOptions__SWIG_1(options);
  EXPECT_EQ(CSharp_RoomOptions_zone_id_get(copy), uint64_t{1} << 32 | 5);
  CSharp_delete_RoomOptions(copy);
  CSharp_delete_RoomOptions(options);
}

TEST_F(BindingExceptionsTest, APasswordNeverReachesTheReports) {
  RoomOptions* options = CSharp_new_RoomOptions__SWIG_0(1);
  ::testing::internal::CaptureStderr();
  // Only this call succeeds, and it reports nothing. The next passes a null string and the one
  // after it a null object, which are the two warnings expected below, in that order.
  CSharp_RoomOptions_password_set(options, "hunter2");
  CSharp_RoomOptions_password_set(options, nullptr);
  CSharp_RoomOptions_password_set(nullptr, "hunter2");
  std::string debug_output = ::testing::internal::GetCapturedStderr();
  // Covers the debug output of all three calls, including the last, where a real password comes
  // with a null object.
  EXPECT_EQ(debug_output.find("hunter2"), std::string::npos);
  // Stops the test on a wrong count, since the next lines index the list.
  ASSERT_EQ(Warnings().size(), 2u);
  EXPECT_EQ(Warnings()[0].second, "velk::VelkString const & null string");
  EXPECT_EQ(Warnings()[1].second, "velk::RoomOptions * jarg1 is null!");
  // The refused null string left the earlier value in place.
  EXPECT_STREQ(CSharp_RoomOptions_password_get(options), "hunter2");
  CSharp_delete_RoomOptions(options);
}

TEST_F(BindingExceptionsTest, RoomInfoSetFromItsOwnAddressKeepsItsPairs) {
  velk_event::RoomAllData* data = CSharp_new_RoomAllData__SWIG_0();
  // The getter answers the address of the record inside the event, not a copy. That is why info
  // sees every later change to data and is never deleted on its own.
  RoomInfo* info = CSharp_RoomAllData_room_info_get(data);
  info->room_kvs.resize(2);
  info->room_kvs.Item(1).key = "k";
  CSharp_RoomInfo_room_name_set(info, "room");
  // Source and destination are the same object here. An assignment that emptied the destination
  // before reading the source would lose both pairs and the name.
  CSharp_RoomAllData_room_info_set(data, info);
  EXPECT_EQ(info->room_kvs.size(), 2u);
  EXPECT_STREQ(info->room_kvs.Item(1).key.c_str(), "k");
  EXPECT_STREQ(CSharp_RoomInfo_room_name_get(info), "room");
  // From another record: pairs of its own, which outlive the source.
  RoomInfo* other = CSharp_new_RoomInfo__SWIG_1(info);
  // Changing the key in the copy makes the two records differ, so the check below can tell whose
  // pairs the event holds.
  other->room_kvs.Item(1).key = "other";
  CSharp_RoomAllData_room_info_set(data, other);
  // The source goes before its key is read back through the event, so pairs that were shared
  // rather than copied would be read after being freed.
  CSharp_delete_RoomInfo(other);
  EXPECT_STREQ(info->room_kvs.Item(1).key.c_str(), "other");
  // Never set in this test: the default of 1 has to survive both the copy and the two assignments.
  EXPECT_EQ(CSharp_RoomInfo_is_joinable_get(info), 1);
  CSharp_delete_RoomAllData(data);
}

TEST_F(BindingExceptionsTest, RoomFilterKeyIsBuiltAsTheServerFilterKey) {
  RoomInfoListFilterKey* room = CSharp_new_RoomInfoListFilterKey__SWIG_0();
  GameServerListFilterKey* server =
      CSharp_new_GameServerListFilterKey__SWIG_0();
  // Checks that the two key classes agree in size and in the defaults of their types, by comparing
  // one with the other rather than with fixed numbers, so a change to only one of them fails.
  EXPECT_EQ(sizeof(*room), sizeof(*server));
  EXPECT_EQ(CSharp_RoomInfoListFilterKey_value_type_get(room),
            CSharp_GameServerListFilterKey_value_type_get(server));
  EXPECT_EQ(CSharp_RoomInfoListFilterKey_comparison_type_get(room),
            CSharp_GameServerListFilterKey_comparison_type_get(server));
  EXPECT_STREQ(CSharp_RoomInfoListFilterKey_key_name_get(room), "");
  EXPECT_STREQ(CSharp_RoomInfoListFilterKey_filter_value_get(room), "");
  CSharp_delete_RoomInfoListFilterKey(room);
  CSharp_delete_GameServerListFilterKey(server);
}

TEST_F(BindingExceptionsTest, KeyValueHasOneConstructor) {
  // The name has no __SWIG_ suffix because SWIG numbers only overloaded functions, and this export
  // has no overload.
  VelkKeyValue* pair = CSharp_new_VelkKeyValue();
  EXPECT_STREQ(CSharp_VelkKeyValue_key_get(pair), "");
  EXPECT_STREQ(CSharp_VelkKeyValue_value_get(pair), "");
  // An empty value still stores its terminating zero, so the array holds one element.
  EXPECT_EQ(static_cast<VelkArray<char>&>(pair->value).size(), 1u);
  CSharp_delete_VelkKeyValue(pair);
}

TEST_F(BindingExceptionsTest, ZoneSwitchResultHasOnlyTheClassExports) {
  velk_event::VelkSwitchPlayerSelectedZoneResult* result =
      CSharp_new_VelkSwitchPlayerSelectedZoneResult__SWIG_0();
  EventBase* base =
      CSharp_VelkSwitchPlayerSelectedZoneResult_SWIGUpcast(result);
  // The base result starts at 1 here, unlike the -1 of the DLC events above.
  EXPECT_EQ(CSharp_EventBase_result_get(base), 1);
  EXPECT_EQ(CSharp_EventBase_get_event_id(base), 25001);
  auto* copy = CSharp_new_VelkSwitchPlayerSelectedZoneResult__SWIG_1(result);
  // The copy is asked for its id only after the original is gone, so the answer cannot depend on
  // the original.
  CSharp_delete_VelkSwitchPlayerSelectedZoneResult(result);
  EXPECT_EQ(CSharp_EventBase_get_event_id(
                CSharp_VelkSwitchPlayerSelectedZoneResult_SWIGUpcast(copy)),
            25001);
  CSharp_delete_VelkSwitchPlayerSelectedZoneResult(copy);
}

TEST_F(BindingExceptionsTest, ConstantsAndResultGetters) {
  // This is 2^31, one more than a signed 32-bit integer can hold, so the export has to return it
  // as unsigned.
  EXPECT_EQ(CSharp_kVelkMaxGameDefinePlayingStateValue_get(), 2146483648u);
  ::testing::internal::CaptureStderr();
  // A null object answers 2 while a fresh record holds 1, so a caller can tell the failed call
  // from the default.
  EXPECT_EQ(CSharp_VelkSmallObjectDownloadInfo_result_get(nullptr), 2);
  ::testing::internal::GetCapturedStderr();
  VelkSmallObjectDownloadInfo* info =
      CSharp_new_VelkSmallObjectDownloadInfo__SWIG_0();
  EXPECT_EQ(CSharp_VelkSmallObjectDownloadInfo_result_get(info), 1);
  CSharp_delete_VelkSmallObjectDownloadInfo(info);
}

TEST_F(BindingExceptionsTest, StoreWindowAndCrashDefaults) {
  auto* displayed =
      CSharp_new_VelkInGameStorePurchasePayWindowDisplayed__SWIG_0();
  auto* closed = CSharp_new_VelkInGameStorePurchasePayWindowClosed__SWIG_0();
  auto* payment = CSharp_new_VelkInGameStorePurchaseResult__SWIG_0();
  // The window events start at 1 and the purchase result at 8502, so one default shared by the
  // three classes would fail.
  EXPECT_EQ(displayed->result, 1);
  EXPECT_EQ(closed->result, 1);
  EXPECT_EQ(payment->result, 8502);
  CSharp_delete_VelkInGameStorePurchasePayWindowDisplayed(displayed);
  CSharp_delete_VelkInGameStorePurchasePayWindowClosed(closed);
  CSharp_delete_VelkInGameStorePurchaseResult(payment);
  VelkCrashInfo* crash = CSharp_new_VelkCrashInfo__SWIG_0();
  // Checks that the constructor sets the number, which would otherwise be whatever the storage
  // held.
  EXPECT_EQ(CSharp_VelkCrashInfo_exception_type_get(crash), 0u);
  CSharp_delete_VelkCrashInfo(crash);
}

TEST_F(BindingExceptionsTest, PaintPixelsAreKeptAsGivenNeverCopied) {
  velk_event::BrowserNeedsPaintRequest* paint =
      CSharp_new_BrowserNeedsPaintRequest__SWIG_0();
  // A fresh event has no pixels, and the getter answers an empty string in place of null.
  EXPECT_STREQ(CSharp_BrowserNeedsPaintRequest_bgra_data_get(paint), "");
  // Pixels hold zero bytes; the event points at them and owns nothing.
  const char pixels[] = {'\x10', '\0', '\x20', '\xff'};
  // The event keeps just this address, so whoever sets it must keep the pixels alive as long as
  // the event or a copy of it may be read.
  CSharp_BrowserNeedsPaintRequest_bgra_data_set(paint, pixels);
  // Compares addresses, not text: a string comparison would stop at the zero in the second byte,
  // and equal bytes would not show that nothing was copied.
  EXPECT_EQ(CSharp_BrowserNeedsPaintRequest_bgra_data_get(paint), pixels);
  auto* copy = CSharp_new_BrowserNeedsPaintRequest__SWIG_1(paint);
  // The copy points at the same pixels as its source. Both records are deleted below while the
  // array is on the stack, so neither delete may free it.
  EXPECT_EQ(CSharp_BrowserNeedsPaintRequest_bgra_data_get(copy), pixels);
  // Null is an accepted value for this field and clears it without a warning, whereas a null given
  // to a string field such as the room password is reported and ignored.
  CSharp_BrowserNeedsPaintRequest_bgra_data_set(paint, nullptr);
  EXPECT_STREQ(CSharp_BrowserNeedsPaintRequest_bgra_data_get(paint), "");
  CSharp_delete_BrowserNeedsPaintRequest(copy);
  CSharp_delete_BrowserNeedsPaintRequest(paint);
  EXPECT_TRUE(Warnings().empty());
}

TEST_F(BindingExceptionsTest, DataFieldsTellTheBytesTheyHold) {
  // The zero in the middle is the point: a size found by searching for the terminator would be 1,
  // not 4. The last byte checks that values above 127 pass unchanged.
  const char kBytes[] = {'a', '\0', 'b', '\xff'};
  // One row for each event class with a data field. The event travels as void*, so every lambda
  // must cast to the class that make built in the same row.
  struct Case {
    const char* name;
    uint32_t (*size)(const void*);
    const char* (*data)(void*);
    // Gives the string itself, so the test can fill it with a length, which the size and data
    // getters do not allow.
    VelkString* (*field)(void*);
    void* (*make)();
    void (*destroy)(void*);
  } const kCases[] = {
      {"AsyncReadFileResult",
       [](const void* e) {
         return CSharp_AsyncReadFileResult_data_size_get(
             static_cast<const velk_event::AsyncReadFileResult*>(e));
       },
       [](void* e) {
         return CSharp_AsyncReadFileResult_data_get(
             static_cast<velk_event::AsyncReadFileResult*>(e));
       },
       [](void* e) {
         return &static_cast<velk_event::AsyncReadFileResult*>(e)->data;
       },
       [] {
         return static_cast<void*>(CSharp_new_AsyncReadFileResult__SWIG_0());
       },
       [](void* e) {
         CSharp_delete_AsyncReadFileResult(
             static_cast<velk_event::AsyncReadFileResult*>(e));
       }},
      {"AsyncReadStreamFileResult",
       [](const void* e) {
         return CSharp_AsyncReadStreamFileResult_data_size_get(
             static_cast<const velk_event::AsyncReadStreamFileResult*>(e));
       },
       [](void* e) {
         return CSharp_AsyncReadStreamFileResult_data_get(
             static_cast<velk_event::AsyncReadStreamFileResult*>(e));
       },
       [](void* e) {
         return &static_cast<velk_event::AsyncReadStreamFileResult*>(e)->data;
       },
       [] {
         return static_cast<void*>(
             CSharp_new_AsyncReadStreamFileResult__SWIG_0());
       },
       [](void* e) {
         CSharp_delete_AsyncReadStreamFileResult(
             static_cast<velk_event::AsyncReadStreamFileResult*>(e));
       }},
      {"VelkHttpSessionResponse",
       [](const void* e) {
         // The same rule under a longer field name: the size export belongs to http_response_data.
         return CSharp_VelkHttpSessionResponse_http_response_data_size_get(
             static_cast<const velk_event::VelkHttpSessionResponse*>(e));
       },
       [](void* e) {
         return CSharp_VelkHttpSessionResponse_http_response_data_get(
             static_cast<velk_event::VelkHttpSessionResponse*>(e));
       },
       [](void* e) {
         return &static_cast<velk_event::VelkHttpSessionResponse*>(e)
                     ->http_response_data;
       },
       [] {
         return static_cast<void*>(
             CSharp_new_VelkHttpSessionResponse__SWIG_0());
       },
       [](void* e) {
         CSharp_delete_VelkHttpSessionResponse(
             static_cast<velk_event::VelkHttpSessionResponse*>(e));
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    void* event = c.make();
    // An empty field counts 0 bytes: the size tells the data only and leaves out the terminator.
    EXPECT_EQ(c.size(event), 0u);
    // As the SDK fills it: the bytes read, zeros included.
    c.field(event)->assign(kBytes, sizeof(kBytes));
    // Must hold before the next check, which uses this size as the number of bytes to read from
    // the pointer.
    ASSERT_EQ(c.size(event), 4u);
    EXPECT_EQ(std::string(c.data(event), c.size(event)),
              std::string(kBytes, sizeof(kBytes)));
    c.destroy(event);
  }
  ::testing::internal::CaptureStderr();
  // A null event answers 0, so a caller that reads that many bytes reads none.
  EXPECT_EQ(CSharp_AsyncReadFileResult_data_size_get(nullptr), 0u);
  ::testing::internal::GetCapturedStderr();
  // Exactly one warning, from the null call, also shows that the reads in the loop above reported
  // nothing.
  ASSERT_EQ(Warnings().size(), 1u);
  EXPECT_EQ(Warnings()[0].second,
            "velk::velk_event::AsyncReadFileResult * jarg1 is null!");
}

// Does nothing with a report. It only gives the installer a second value to switch to, since the
// test counts the debug output and not the callback's calls.
void CountWarning(int32_t, const char*) {}

TEST_F(BindingExceptionsTest, CallbackInstallRacesAReport) {
  // Run under the thread sanitizer, this shows the cell is read and written
  // atomically; any build shows no report is lost or torn.
  static testing::RecordingUtils utils;
  std::atomic<bool> stop{false};
  // Switches the callback between a function and null as fast as it can, so reports on the test
  // thread meet either state and the moment of change.
  std::thread installer([&] {
    while (!stop.load()) {
      CSharp_IVelkUtils_SetWarningMessageCallback(&utils, &CountWarning);
      CSharp_IVelkUtils_SetWarningMessageCallback(&utils, nullptr);
    }
  });
  ::testing::internal::CaptureStderr();
  // Each call on a null event makes one report. The debug output must get its line whether or not
  // a callback is installed at that moment.
  for (int i = 0; i < 2000; ++i) CSharp_EventBase_result_get(nullptr);
  std::string debug_output = ::testing::internal::GetCapturedStderr();
  // The installer runs until the last report is captured, so the race covers the whole loop. The
  // join has to come before the function ends, because the thread uses the local flag and
  // destroying a joinable std::thread ends the program.
  stop = true;
  installer.join();
  // One line is 33 characters with its newline, so 2000 reports make 66000. A lost, cut or doubled
  // line would change the total.
  EXPECT_EQ(debug_output.size(),
            2000 * std::strlen("velk::EventBase * jarg1 is null!\n"));
}

}  // namespace
}  // namespace velk::binding
