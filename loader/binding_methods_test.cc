// The method exports of the interfaces: every export against a generated
// fake, then the cases whose conversion or refusal is their own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "loader/binding_exports_decl_gen.h"
#include "loader/binding_fakes_gen.h"
#include "loader/binding_method_names_gen.h"
#include "loader/binding_method_support.h"
#include "loader/binding_test_support.h"

namespace velk::binding {
namespace {

using generated::ExpectOneReport;
using generated::FakeIVelkAssets;
using generated::FakeIVelkBrowserHelper;
using generated::FakeIVelkFactory;
using generated::FakeIVelkFile;
using generated::FakeIVelkGame;
using generated::FakeIVelkGameServer;
using generated::FakeIVelkGameServerHelper;
using generated::FakeIVelkGlobalAchievement;
using generated::FakeIVelkGlobalStats;
using generated::FakeIVelkGroupChatHelper;
using generated::FakeIVelkHttpResponse;
using generated::FakeIVelkLeaderboard;
using generated::FakeIVelkLeaderboardEntries;
using generated::FakeIVelkLeaderboardHelper;
using generated::FakeIVelkNetwork;
using generated::FakeIVelkPlayerAchievement;
using generated::FakeIVelkPlayerStats;
using generated::FakeIVelkRoom;
using generated::FakeIVelkRoomHelper;
using generated::FakeIVelkScreenshotHelper;
using generated::FakeIVelkSpaceWork;
using generated::FakeIVelkStorageHelper;
using generated::FakeIVelkStreamFile;
using generated::FakeIVelkUserSpaceHelper;
using generated::FakeIVelkUtils;
using generated::FakeIVelkZoneServerHelper;
using generated::kMethodExportNames;
using generated::MethodExportTest;
using generated::TextIs;
using ::testing::_;
using ::testing::Invoke;
using ::testing::Matcher;
using ::testing::Return;
using ::testing::StrictMock;
using testing::Warnings;

// A case is a plain function pointer, so its lambda captures nothing and builds its own fakes.
// Those fakes are destroyed when run() returns, and that is when unmet expectations are reported,
// still under the case's trace.
struct HandCase {
  const char* name;
  void (*run)();
};

// The fakes are StrictMocks: a call without an expectation fails the test. A case that sets no
// EXPECT_CALL on a fake therefore also proves that the export refused before it reached the
// object.
const HandCase kHandCases[] = {
    {"AsyncTriggerAchievementProgress__SWIG_2 passes 0 and an empty text",
     [] {
       // This overload takes only the object, the name and the 5. The export has to supply the
       // last two arguments of the full operation itself, and the empty text must still carry its
       // terminator, which TextIs checks as a stored length of 1.
       StrictMock<FakeIVelkPlayerAchievement> fake;
       EXPECT_CALL(fake, AsyncTriggerAchievementProgress(TextIs("name"), 5u, 0u,
                                                         TextIs("")))
           .WillOnce(Return(kSuccess));
       EXPECT_EQ(
           CSharp_IVelkPlayerAchievement_AsyncTriggerAchievementProgress__SWIG_2(
               &fake, "name", 5),
           0);
     }},
    {"HasAchieved leaves a clean 0 or 1 in all four bytes",
     [] {
       // The operation writes a one-byte bool, but the caller reads a 32-bit cell. The cell starts
       // with every bit set, so bytes the export failed to clear would show: on a little-endian
       // machine true would read 0xFFFFFF01 instead of 1. Both values run, because false must
       // clear the low byte too.
       for (bool achieved : {true, false}) {
         StrictMock<FakeIVelkPlayerAchievement> fake;
         EXPECT_CALL(fake, HasAchieved(TextIs("a"), _))
             .WillOnce(Invoke([achieved](const VelkString&, bool* flag) {
               *flag = achieved;
               return kSuccess;
             }));
         uint32_t cell = 0xFFFFFFFFu;
         EXPECT_EQ(CSharp_IVelkPlayerAchievement_HasAchieved(
                       &fake, "a", reinterpret_cast<int32_t*>(&cell)),
                   0);
         EXPECT_EQ(cell, achieved ? 1u : 0u);
       }
     }},
    {"the two SerializeAssetsToBuffer exports reach different operations",
     [] {
       // The fakes answer 3 and 4, so the result tells which overload the export reached. Swapped
       // exports would fail on the answer as well as on the sequence. The buffer and the id array
       // are matched by address, which shows that they are handed on and not copied.
       StrictMock<FakeIVelkAssets> fake;
       VelkString buffer;
       VelkArray<VelkAssetID> ids;
       ::testing::InSequence order;
       EXPECT_CALL(fake, SerializeAssetsToBuffer(&buffer))
           .WillOnce(Return(static_cast<VelkResult>(3)));
       EXPECT_CALL(fake, SerializeAssetsToBuffer(::testing::Ref(ids), &buffer))
           .WillOnce(Return(static_cast<VelkResult>(4)));
       EXPECT_EQ(
           CSharp_IVelkAssets_SerializeAssetsToBuffer__SWIG_0(&fake, &buffer),
           3);
       EXPECT_EQ(CSharp_IVelkAssets_SerializeAssetsToBuffer__SWIG_1(&fake, &ids,
                                                                    &buffer),
                 4);
     }},
    {"AsyncExchangeAssetsTo passes a reference to its own 64-bit copy",
     [] {
       StrictMock<FakeIVelkAssets> fake;
       VelkArray<VelkAssetItem> old_assets;
       VelkProductItem to;
       // The operation takes this argument by reference, but the export receives it by value, so
       // the reference must bind to the export's own variable. The addresses therefore differ
       // while the values agree. The number needs 37 bits, and a cut to 32 would leave 0x34567890.
       const uint64_t kAddTo = 0x1234567890ull;
       EXPECT_CALL(fake, AsyncExchangeAssetsTo(_, _, _, TextIs("u")))
           .WillOnce(Invoke([&](const VelkArray<VelkAssetItem>& a,
                                const VelkProductItem& p,
                                const uint64_t& add_to, const VelkString&) {
             EXPECT_EQ(&a, &old_assets);
             EXPECT_EQ(&p, &to);
             EXPECT_NE(&add_to, &kAddTo);
             EXPECT_EQ(add_to, kAddTo);
             return kSuccess;
           }));
       EXPECT_EQ(CSharp_IVelkAssets_AsyncExchangeAssetsTo(&fake, &old_assets,
                                                          &to, kAddTo, "u"),
                 0);
     }},
    {"AsyncCreateBrowser__SWIG_2 builds default options, no result cell",
     [] {
       // The options are examined inside the fake's action, while the reference is certain to be
       // alive. The fake returns null, and the export must pass that on as it is. A null here
       // comes from the operation, not from a refusal.
       StrictMock<FakeIVelkBrowserHelper> fake;
       EXPECT_CALL(fake,
                   AsyncCreateBrowser(TextIs("http://a/"), 640u, 480u,
                                      TextIs("ud"), _, ::testing::IsNull()))
           .WillOnce(Invoke([](const VelkString&, uint32_t, uint32_t,
                               const VelkString&, const CreateBrowserOptions& o,
                               VelkResult*) -> IVelkBrowser* {
             EXPECT_TRUE(o.has_maximum_button && o.has_minimum_button &&
                         o.has_border && o.is_movable);
             EXPECT_EQ(o.margin_top, 0);
             EXPECT_EQ(o.margin_left, 0);
             return nullptr;
           }));
       EXPECT_EQ(CSharp_IVelkBrowserHelper_AsyncCreateBrowser__SWIG_2(
                     &fake, "http://a/", 640, 480, "ud"),
                 nullptr);
     }},
    {"AsyncCreateGameServer__SWIG_3 passes default options and two empty texts",
     [] {
       // Only the object is passed, so the options and both texts come from the export. As above,
       // the options are read during the call and not kept.
       StrictMock<FakeIVelkGameServerHelper> fake;
       EXPECT_CALL(fake, AsyncCreateGameServer(_, TextIs(""), TextIs("")))
           .WillOnce(
               Invoke([](const CreateGameServerOptions& o, const VelkString&,
                         const VelkString&) -> IVelkGameServer* {
                 EXPECT_TRUE(o.enable_team_voice);
                 EXPECT_FALSE(o.has_password);
                 return nullptr;
               }));
       EXPECT_EQ(
           CSharp_IVelkGameServerHelper_AsyncCreateGameServer__SWIG_3(&fake),
           nullptr);
     }},
    {"AsyncGetGameServerList tests the filters before the sorters",
     [] {
       // All three trailing pointers are null, yet only one report is allowed. The first failed
       // check must end the call, so the text shows which check runs first. Reordering the checks
       // in the export would change this text.
       StrictMock<FakeIVelkGameServerHelper> fake;
       EXPECT_EQ(CSharp_IVelkGameServerHelper_AsyncGetGameServerList(
                     &fake, 0, 10, nullptr, nullptr, nullptr),
                 2);
       ExpectOneReport(
           "velk::VelkArray< velk::GameServerListFilter > const & type is "
           "null");
     }},
    {"SetPasswordProtect(2) passes true and answers 0 or 1",
     [] {
       // Any nonzero flag counts as true: the 2 becomes true on the way in, and the bool result
       // becomes exactly 1 on the way out.
       StrictMock<FakeIVelkGameServer> fake;
       EXPECT_CALL(fake, SetPasswordProtect(true)).WillOnce(Return(true));
       EXPECT_EQ(CSharp_IVelkGameServer_SetPasswordProtect(&fake, 2), 1);
     }},
    {"null cells the operation writes are refused",
     [] {
       // The fakes expect no calls, so each refusal has to come before the operation could write
       // through the null cell. In the report texts the object is jarg1, which makes the cell
       // after one name jarg3.
       StrictMock<FakeIVelkPlayerAchievement> player;
       StrictMock<FakeIVelkGlobalAchievement> global;
       StrictMock<FakeIVelkGame> game;
       EXPECT_EQ(
           CSharp_IVelkPlayerAchievement_HasAchieved(&player, "a", nullptr), 2);
       ExpectOneReport("bool * jarg3 is null!");
       // Each step clears the list, because ExpectOneReport demands exactly one entry and would
       // count the earlier report too.
       Warnings().clear();
       EXPECT_EQ(CSharp_IVelkGlobalAchievement_GetGlobalAchievedPercent(
                     &global, "a", nullptr),
                 2);
       ExpectOneReport("double * jarg3 is null!");
       Warnings().clear();
       // A real string is passed here, so the null cell is the only reason to refuse. With an
       // index and a name before it, the cell is jarg4.
       VelkString name;
       EXPECT_EQ(
           CSharp_IVelkGlobalAchievement_GetGlobalAchievedPercentDescending(
               &global, 0, &name, nullptr),
           2);
       ExpectOneReport("double * jarg4 is null!");
       Warnings().clear();
       EXPECT_EQ(CSharp_IVelkGame_GetGameDefineGamePlayingState(&game, nullptr),
                 2);
       ExpectOneReport("uint32_t * jarg2 is null!");
       Warnings().clear();
       EXPECT_EQ(CSharp_IVelkGame_GetGameState(&game, nullptr), 2);
       ExpectOneReport("velk::EnumVelkGamePlayingState * jarg2 is null!");
     }},
    {"a refused call leaves 2 in a result cell pre-set to 0",
     [] {
       StrictMock<FakeIVelkZoneServerHelper> zones;
       StrictMock<FakeIVelkGroupChatHelper> chats;
       // The cell starts at kSuccess, so a refusal that forgot to write it would look like a
       // successful call that returned null. The first two calls are refused for a null text, the
       // last two for a null object, and both paths have to fill the cell. It is set back to
       // kSuccess before each call for the same reason.
       VelkResult cell = kSuccess;
       EXPECT_EQ(
           CSharp_IVelkZoneServerHelper_OpenZoneServer(&zones, nullptr, &cell),
           nullptr);
       EXPECT_EQ(cell, kErrorInvalidParam);
       cell = kSuccess;
       EXPECT_EQ(CSharp_IVelkGroupChatHelper_OpenGroupChat__SWIG_0(
                     &chats, nullptr, &cell),
                 nullptr);
       EXPECT_EQ(cell, kErrorInvalidParam);
       cell = kSuccess;
       EXPECT_EQ(CSharp_IVelkBrowserHelper_AsyncCreateBrowser__SWIG_0(
                     nullptr, "u", 1, 1, "", nullptr, &cell),
                 nullptr);
       EXPECT_EQ(cell, kErrorInvalidParam);
       cell = kSuccess;
       EXPECT_EQ(CSharp_IVelkBrowserHelper_CreateCustomerDrawBrowser__SWIG_0(
                     nullptr, "u", "", nullptr, &cell),
                 nullptr);
       EXPECT_EQ(cell, kErrorInvalidParam);
     }},
    {"VelkIMETextInputHelper and VelkTextInputHelper: two faces of one object",
     [] {
       StrictMock<FakeIVelkFactory> factory;
       // Two members give two different addresses inside one object, like an object with two
       // interface bases. The casts only make typed pointers for the fake to return; nothing is
       // called through them, so no real helper is needed.
       struct TwoFaces {
         void* text_input_face;
         void* ime_face;
       } helper{};
       auto* text =
           reinterpret_cast<IVelkTextInputHelper*>(&helper.text_input_face);
       auto* ime = reinterpret_cast<IVelkIMEHelper*>(&helper.ime_face);
       EXPECT_CALL(factory, VelkTextInputHelper()).WillOnce(Return(text));
       EXPECT_CALL(factory, VelkIMETextInputHelper()).WillOnce(Return(ime));
       void* a = CSharp_IVelkFactory_VelkTextInputHelper(&factory);
       void* b = CSharp_IVelkFactory_VelkIMETextInputHelper(&factory);
       EXPECT_NE(a, b);
       // Both answers must lie in the range from &helper up to, but not including, &helper + 1. An
       // export that adjusted a pointer wrongly, or returned a separate object, would fall outside
       // it.
       EXPECT_GE(b, static_cast<void*>(&helper));
       EXPECT_LT(b, static_cast<void*>(&helper + 1));
       EXPECT_GE(a, static_cast<void*>(&helper));
       EXPECT_LT(a, static_cast<void*>(&helper + 1));
     }},
    {"GetErrorString with a null string out reports and calls nothing",
     [] {
       // This export returns nothing, so the report is the only sign of the refusal. The strict
       // fake confirms that the operation itself did not run.
       StrictMock<FakeIVelkUtils> utils;
       CSharp_IVelkUtils_GetErrorString(&utils, 2, nullptr);
       ExpectOneReport("velk::VelkString * null string");
     }},
};

// The whole table runs within one test, so the fixture installs the callback once and the list is
// cleared before each case. A failed ASSERT inside a case ends only the function it is in, and the
// remaining cases still run under their own trace names.
TEST_F(MethodExportTest, HandCases) {
  for (const HandCase& c : kHandCases) {
    SCOPED_TRACE(c.name);
    Warnings().clear();
    c.run();
  }
}

// The helpers from leaderboards to user space: overloads by type, defaults,
// results that point into objects, and the refusals of their own.
const HandCase kHelperHandCases[] = {
    {"SetStatValue and GetStatValue: __SWIG_0 integer, __SWIG_1 double",
     [] {
       StrictMock<FakeIVelkPlayerStats> stats;
       // The typed Matcher picks the overload: a bare 7 would fit both the integer and the double
       // form, and the EXPECT_CALL would be ambiguous. The differing results 3 and 4 then show
       // which one the export called.
       EXPECT_CALL(stats, SetStatValue(TextIs("kills"), Matcher<int32_t>(7)))
           .WillOnce(Return(static_cast<VelkResult>(3)));
       EXPECT_CALL(stats, SetStatValue(TextIs("kills"), Matcher<double>(0.5)))
           .WillOnce(Return(static_cast<VelkResult>(4)));
       EXPECT_EQ(
           CSharp_IVelkPlayerStats_SetStatValue__SWIG_0(&stats, "kills", 7), 3);
       EXPECT_EQ(
           CSharp_IVelkPlayerStats_SetStatValue__SWIG_1(&stats, "kills", 0.5),
           4);
       // The fakes match the addresses of these variables and write nothing. What is tested is
       // that the caller's pointer arrives unchanged and with the right type, so the values stay
       // 0.
       int32_t count = 0;
       double ratio = 0;
       EXPECT_CALL(stats, GetStatValue(TextIs("k"), Matcher<int32_t*>(&count)))
           .WillOnce(Return(static_cast<VelkResult>(5)));
       EXPECT_CALL(stats, GetStatValue(TextIs("k"), Matcher<double*>(&ratio)))
           .WillOnce(Return(static_cast<VelkResult>(6)));
       EXPECT_EQ(
           CSharp_IVelkPlayerStats_GetStatValue__SWIG_0(&stats, "k", &count),
           5);
       EXPECT_EQ(
           CSharp_IVelkPlayerStats_GetStatValue__SWIG_1(&stats, "k", &ratio),
           6);
     }},
    {"GetGlobalStatValue and its History: __SWIG_0 64-bit, __SWIG_1 double",
     [] {
       // Four operations answer 3, 4, 5 and 6, so any mix-up between integer and double, or
       // between the single value and the history, shows in the result. The history calls pass the
       // array, its length of 2 and the address of the filled count through unchanged.
       StrictMock<FakeIVelkGlobalStats> stats;
       int64_t wide = 0;
       double real = 0;
       int64_t wides[2] = {};
       double reals[2] = {};
       int32_t filled = 0;
       EXPECT_CALL(stats, GetGlobalStatValue(_, Matcher<int64_t*>(&wide)))
           .WillOnce(Return(static_cast<VelkResult>(3)));
       EXPECT_CALL(stats, GetGlobalStatValue(_, Matcher<double*>(&real)))
           .WillOnce(Return(static_cast<VelkResult>(4)));
       EXPECT_CALL(stats, GetGlobalStatValueHistory(_, Matcher<int64_t*>(wides),
                                                    2u, &filled))
           .WillOnce(Return(static_cast<VelkResult>(5)));
       EXPECT_CALL(stats, GetGlobalStatValueHistory(_, Matcher<double*>(reals),
                                                    2u, &filled))
           .WillOnce(Return(static_cast<VelkResult>(6)));
       EXPECT_EQ(CSharp_IVelkGlobalStats_GetGlobalStatValue__SWIG_0(&stats, "s",
                                                                    &wide),
                 3);
       EXPECT_EQ(CSharp_IVelkGlobalStats_GetGlobalStatValue__SWIG_1(&stats, "s",
                                                                    &real),
                 4);
       EXPECT_EQ(CSharp_IVelkGlobalStats_GetGlobalStatValueHistory__SWIG_0(
                     &stats, "s", wides, 2, &filled),
                 5);
       EXPECT_EQ(CSharp_IVelkGlobalStats_GetGlobalStatValueHistory__SWIG_1(
                     &stats, "s", reals, 2, &filled),
                 6);
     }},
    {"SendData__SWIG_1 and SendDataToMember__SWIG_1 pass message type 0",
     [] {
       StrictMock<FakeIVelkNetwork> network;
       StrictMock<FakeIVelkRoom> room;
       // IdIs compares the ids by value, so the export may hand over a reference or a copy. The
       // packet is matched by address, so the bytes must reach the operation in the caller's own
       // buffer, with length 3.
       const VelkID local(0x0100000000000001ull);
       const VelkID remote(0x0100000000000002ull);
       const char packet[3] = {1, 2, 3};
       EXPECT_CALL(network, SendData(generated::IdIs(local.id),
                                     generated::IdIs(remote.id),
                                     static_cast<const void*>(packet), 3u, 0u))
           .WillOnce(Return(kSuccess));
       EXPECT_CALL(room,
                   SendDataToMember(generated::IdIs(remote.id),
                                    static_cast<const void*>(packet), 3u, 0u))
           .WillOnce(Return(kSuccess));
       EXPECT_EQ(CSharp_IVelkNetwork_SendData__SWIG_1(&network, &local, &remote,
                                                      packet, 3),
                 0);
       EXPECT_EQ(
           CSharp_IVelkRoom_SendDataToMember__SWIG_1(&room, &remote, packet, 3),
           0);
     }},
    {"IsDataReady__SWIG_1 passes a null message-type cell",
     [] {
       StrictMock<FakeIVelkNetwork> network;
       // The id and the length cell are matched by address, since the operation writes its answers
       // into the caller's variables. Only the omitted third pointer is filled in by the export,
       // as null.
       VelkID local;
       uint32_t length = 0;
       EXPECT_CALL(network, IsDataReady(&local, &length, ::testing::IsNull()))
           .WillOnce(Return(true));
       EXPECT_EQ(
           CSharp_IVelkNetwork_IsDataReady__SWIG_1(&network, &local, &length),
           1);
     }},
    {"OpenFile__SWIG_1 opens with a null result cell; a null name reports",
     [] {
       StrictMock<FakeIVelkStorageHelper> storage;
       char file = 0;
       EXPECT_CALL(storage,
                   OpenFile(TextIs("saves/a.sav"), ::testing::IsNull()))
           .WillOnce(Return(reinterpret_cast<IVelkFile*>(&file)));
       EXPECT_EQ(static_cast<void*>(CSharp_IVelkStorageHelper_OpenFile__SWIG_1(
                     &storage, "saves/a.sav")),
                 static_cast<void*>(&file));
       // The expectation above allows a single call. If the null name got through to the fake,
       // that second call would fail the test in addition to the missing report.
       EXPECT_EQ(CSharp_IVelkStorageHelper_OpenFile__SWIG_1(&storage, nullptr),
                 nullptr);
       ExpectOneReport("velk::VelkString const & null string");
     }},
    {"AsyncQuerySpaceWorks__SWIG_3: order 0, default options, a NUL user data",
     [] {
       StrictMock<FakeIVelkUserSpaceHelper> space;
       // The filter is matched with Ref, so the operation must see this very object. The page and
       // count arguments, 4 and 9, pass through as given, and the remaining three are filled in by
       // the export.
       const VelkSpaceWorkFilter filter{};
       EXPECT_CALL(
           space, AsyncQuerySpaceWorks(::testing::Ref(filter), 4u, 9u,
                                       static_cast<EnumVelkSpaceWorkOrderBy>(0),
                                       _, TextIs("")))
           .WillOnce(Invoke([](const VelkSpaceWorkFilter&, uint32_t, uint32_t,
                               EnumVelkSpaceWorkOrderBy,
                               const VelkQueryWorkFileOptions& options,
                               const VelkString&) {
             const VelkQueryWorkFileOptions defaults;
             EXPECT_EQ(std::memcmp(&options, &defaults, sizeof defaults), 0);
             return kSuccess;
           }));
       EXPECT_EQ(CSharp_IVelkUserSpaceHelper_AsyncQuerySpaceWorks__SWIG_3(
                     &space, &filter, 4, 9),
                 0);
       // Only the object and the filter are checked.
       EXPECT_EQ(CSharp_IVelkUserSpaceHelper_AsyncQuerySpaceWorks__SWIG_3(
                     &space, nullptr, 4, 9),
                 2);
       ExpectOneReport("velk::VelkSpaceWorkFilter const & type is null");
     }},
    {"SetShareLevel__SWIG_1 passes share level 2",
     [] {
       // The overload takes only the object, so the level can only come from the export. A changed
       // default would arrive as an unmatched call.
       StrictMock<FakeIVelkSpaceWork> work;
       EXPECT_CALL(work,
                   SetShareLevel(static_cast<EnumVelkSpaceWorkShareLevel>(2)))
           .WillOnce(Return(kSuccess));
       EXPECT_EQ(CSharp_IVelkSpaceWork_SetShareLevel__SWIG_1(&work), 0);
     }},
    {"GetFilename answers the file's own text, the same pointer every call",
     [] {
       StrictMock<FakeIVelkFile> file;
       StrictMock<FakeIVelkStreamFile> stream;
       // One string serves both fakes and must outlive the calls, because ReturnRef hands out a
       // reference to it. Comparing with name.c_str() is a comparison of addresses: the exports
       // return the file's own buffer, so the caller must not free it, and it lasts only as long
       // as that string does.
       const VelkString name("saves/a.sav");
       EXPECT_CALL(file, GetFilename())
           .WillRepeatedly(::testing::ReturnRef(name));
       EXPECT_CALL(stream, GetFilename())
           .WillRepeatedly(::testing::ReturnRef(name));
       const char* first = CSharp_IVelkFile_GetFilename(&file);
       EXPECT_EQ(first, name.c_str());
       EXPECT_EQ(CSharp_IVelkFile_GetFilename(&file), first);
       EXPECT_EQ(CSharp_IVelkStreamFile_GetFilename(&stream), name.c_str());
     }},
    {"GetSpaceWorkID answers the address of the object's own id",
     [] {
       StrictMock<FakeIVelkSpaceWork> work;
       // The answer is a borrowed pointer to the id inside the object. It differs from the
       // get_current_zone_id export below, which answers the 64-bit value itself.
       const SpaceWorkID own(0x4400000000000001ull);
       EXPECT_CALL(work, GetSpaceWorkID()).WillOnce(::testing::ReturnRef(own));
       EXPECT_EQ(CSharp_IVelkSpaceWork_GetSpaceWorkID(&work), &own);
     }},
    {"GetEntriesParam: a new record, freed while the entries object stays",
     [] {
       StrictMock<FakeIVelkLeaderboardEntries> entries;
       // The operation returns this record by value, so the export has to allocate one to have
       // something to point to. The caller owns that copy and releases it with the matching delete
       // export.
       RequestLeaderboardEntryParam held;
       held.type = kLeaderboardFriends;
       held.range_start = 3;
       held.range_end = 30;
       held.user_coordinate = true;
       EXPECT_CALL(entries, GetEntriesParam()).WillRepeatedly(Return(held));
       RequestLeaderboardEntryParam* copy =
           CSharp_IVelkLeaderboardEntries_GetEntriesParam(&entries);
       ASSERT_NE(copy, nullptr);
       EXPECT_EQ(CSharp_RequestLeaderboardEntryParam_type_get(copy),
                 kLeaderboardFriends);
       EXPECT_EQ(CSharp_RequestLeaderboardEntryParam_range_start_get(copy), 3);
       EXPECT_EQ(CSharp_RequestLeaderboardEntryParam_range_end_get(copy), 30);
       EXPECT_EQ(CSharp_RequestLeaderboardEntryParam_user_coordinate_get(copy),
                 1);
       CSharp_delete_RequestLeaderboardEntryParam(copy);
       // A second request after the delete must give a complete record again, which shows that
       // freeing the first copy took nothing away from the entries object.
       RequestLeaderboardEntryParam* again =
           CSharp_IVelkLeaderboardEntries_GetEntriesParam(&entries);
       ASSERT_NE(again, nullptr);
       EXPECT_EQ(again->range_end, 30);
       CSharp_delete_RequestLeaderboardEntryParam(again);
     }},
    {"both GetLeaderboardName texts read after return, from this thread's copy",
     [] {
       // Both operations return a string by value, which is gone once the export returns. The
       // export must therefore keep the text somewhere that outlasts the call, and keep it per
       // thread, or the other thread's "daily" could replace "weekly high scores" while this
       // thread still holds the pointer.
       StrictMock<FakeIVelkLeaderboard> board;
       StrictMock<FakeIVelkLeaderboardEntries> entries;
       EXPECT_CALL(board, GetLeaderboardName())
           .WillOnce(Return(VelkString("weekly high scores")));
       EXPECT_CALL(entries, GetLeaderboardName())
           .WillOnce(Return(VelkString("daily")));
       const char* name = CSharp_IVelkLeaderboard_GetLeaderboardName(&board);
       EXPECT_STREQ(name, "weekly high scores");
       std::string from_other;
       std::thread other([&] {
         const char* text =
             CSharp_IVelkLeaderboardEntries_GetLeaderboardName(&entries);
         // Copied into a std::string inside the thread, because the kept text belongs to that
         // thread and must not be read after it ends.
         from_other = text != nullptr ? text : "(null)";
       });
       // The join comes before both reads: it makes from_other visible here and guarantees that
       // the other thread's call and its cleanup are over when name is checked again.
       other.join();
       EXPECT_STREQ(name, "weekly high scores");
       EXPECT_EQ(from_other, "daily");
     }},
    {"IVelkStreamFile_GetSize answers all 64 bits, 0 on a null object",
     [] {
       StrictMock<FakeIVelkStreamFile> stream;
       // The value uses both halves of the word. A result narrowed to 32 bits would give
       // 0x90ABCDEF. A null object answers 0, which a caller can tell from an empty file only by
       // the report.
       EXPECT_CALL(stream, GetSize()).WillOnce(Return(0x1234567890ABCDEFull));
       EXPECT_EQ(CSharp_IVelkStreamFile_GetSize(&stream),
                 0x1234567890ABCDEFull);
       EXPECT_EQ(CSharp_IVelkStreamFile_GetSize(nullptr), 0u);
       ExpectOneReport("velk::IVelkStreamFile * jarg1 is null!");
     }},
    {"get_current_zone_id of a null helper names the const object",
     [] {
       // The getter is a const member, and the report text carries that const along with the type.
       EXPECT_EQ(CSharp_IVelkRoomHelper_get_current_zone_id(nullptr), 0u);
       ExpectOneReport("velk::IVelkRoomHelper const * jarg1 is null!");
       Warnings().clear();
       StrictMock<FakeIVelkRoomHelper> rooms;
       // Const makes the expectation apply to the const member function. The fake returns a VelkID
       // by value, and the export has to unpack it into the plain 64-bit number.
       EXPECT_CALL(::testing::Const(rooms), get_current_zone_id())
           .WillOnce(Return(VelkID(0x7700000000000001ull)));
       EXPECT_EQ(CSharp_IVelkRoomHelper_get_current_zone_id(&rooms),
                 0x7700000000000001ull);
     }},
    {"GetHasPassword leaves 1 in the low byte and 0 in the three above",
     [] {
       StrictMock<FakeIVelkRoom> room;
       EXPECT_CALL(room, GetHasPassword(_)).WillOnce(Invoke([](bool* flag) {
         *flag = true;
         return kSuccess;
       }));
       // The low byte starts at 0 and the upper three at 0xFF. The operation sets only the low
       // byte, so on a little-endian machine an export that skipped the widening would leave
       // 0xFFFFFF01. Unlike the HasAchieved case, the starting low byte already reads false, so
       // the 1 must come from the operation.
       uint32_t cell = 0xFFFFFF00u;
       EXPECT_EQ(CSharp_IVelkRoom_GetHasPassword(
                     &room, reinterpret_cast<int32_t*>(&cell)),
                 0);
       EXPECT_EQ(cell, 1u);
     }},
    {"AsyncGetLeaderboard with a null user data reports, answers 2",
     [] {
       // The null user data is refused and not turned into an empty text. The fake expects
       // nothing, so the request is not started.
       StrictMock<FakeIVelkLeaderboard> board;
       EXPECT_EQ(CSharp_IVelkLeaderboard_AsyncGetLeaderboard(&board, nullptr),
                 2);
       ExpectOneReport("velk::VelkString const & null string");
     }},
    {"a refused call leaves 2 in a result cell pre-set to 0",
     [] {
       StrictMock<FakeIVelkLeaderboardHelper> boards;
       StrictMock<FakeIVelkRoomHelper> rooms;
       StrictMock<FakeIVelkStorageHelper> storage;
       StrictMock<FakeIVelkUserSpaceHelper> space;
       const RoomOptions options(1);
       const VelkStreamFileOption stream_option;
       // The calls return different types, so each lambda checks its own neutral answer, and the
       // loop below checks what they share: the cell and the report. std::function is needed
       // because these lambdas capture the fakes, which a plain function pointer could not hold.
       const struct {
         const char* name;
         std::function<void(VelkResult*)> call;
       } kRefusals[] = {
           {"AsyncCreateLeaderboard",
            [&](VelkResult* cell) {
              EXPECT_EQ(CSharp_IVelkLeaderboardHelper_AsyncCreateLeaderboard(
                            &boards, "b", 1, 1, nullptr, cell),
                        nullptr);
            }},
           {"CreateRoom",
            [&](VelkResult* cell) {
              EXPECT_EQ(CSharp_IVelkRoomHelper_CreateRoom(&rooms, &options,
                                                          nullptr, cell),
                        nullptr);
            }},
           {"OpenRoom",
            [&](VelkResult* cell) {
              // This one is refused for its null object and not for a null argument. The cell has
              // to be written even though there is no object to call.
              EXPECT_EQ(CSharp_IVelkRoomHelper_OpenRoom(nullptr, 1, 2, cell),
                        nullptr);
            }},
           {"OpenFile",
            [&](VelkResult* cell) {
              EXPECT_EQ(CSharp_IVelkStorageHelper_OpenFile__SWIG_0(
                            &storage, nullptr, cell),
                        nullptr);
            }},
           {"CreateFile",
            [&](VelkResult* cell) {
              EXPECT_EQ(CSharp_IVelkStorageHelper_CreateFile__SWIG_0(
                            &storage, nullptr, cell),
                        nullptr);
            }},
           {"OpenStreamFile",
            [&](VelkResult* cell) {
              EXPECT_EQ(CSharp_IVelkStorageHelper_OpenStreamFile__SWIG_0(
                            &storage, "f", nullptr, cell),
                        nullptr);
            }},
           {"GetMySubscribedWorksCount",
            [&](VelkResult* cell) {
              // The neutral answer here is a count of 0, which could also be a true result. Only
              // the cell tells the caller that the call was refused.
              EXPECT_EQ(CSharp_IVelkUserSpaceHelper_GetMySubscribedWorksCount(
                            nullptr, 1, cell),
                        0u);
            }},
       };
       for (const auto& r : kRefusals) {
         SCOPED_TRACE(r.name);
         // A fresh cell and an empty list for every entry, so neither a code nor a report left by
         // the previous refusal can make this one pass.
         VelkResult cell = kSuccess;
         Warnings().clear();
         r.call(&cell);
         EXPECT_EQ(cell, kErrorInvalidParam);
         EXPECT_EQ(Warnings().size(), 1u);
       }
       static_cast<void>(stream_option);
     }},
    {"null cells the operation writes are refused with their type",
     [] {
       StrictMock<FakeIVelkRoom> room;
       StrictMock<FakeIVelkPlayerStats> player;
       StrictMock<FakeIVelkGlobalStats> global;
       StrictMock<FakeIVelkStorageHelper> storage;
       StrictMock<FakeIVelkLeaderboard> board;
       StrictMock<FakeIVelkNetwork> network;
       VelkString name;
       VelkID local;
       int32_t filled = 0;
       // In each entry the other arguments are usable, so the null cell is the only ground for
       // refusal. The type in the text also tells the overloads apart: int32_t and double for the
       // two GetStatValue forms. All answers widen to int64_t so that one loop can check them.
       const struct {
         const char* text;
         std::function<int64_t()> call;
       } kCells[] = {
           {"bool * jarg2 is null!",
            [&] { return CSharp_IVelkRoom_GetHasPassword(&room, nullptr); }},
           {"double * jarg3 is null!",
            [&] {
              return CSharp_IVelkPlayerStats_GetStatValue__SWIG_1(&player, "s",
                                                                  nullptr);
            }},
           {"int32_t * jarg3 is null!",
            [&] {
              return CSharp_IVelkPlayerStats_GetStatValue__SWIG_0(&player, "s",
                                                                  nullptr);
            }},
           {"int64_t * jarg3 is null!",
            [&] {
              return CSharp_IVelkGlobalStats_GetGlobalStatValue__SWIG_0(
                  &global, "s", nullptr);
            }},
           {"double * jarg3 is null!",
            [&] {
              return CSharp_IVelkGlobalStats_GetGlobalStatValueHistory__SWIG_1(
                  &global, "s", nullptr, 4, &filled);
            }},
           {"int32_t * jarg5 is null!",
            [&] {
              // The array needs no contents, because the call is refused before the fake could
              // touch it. The object, name, array and length come first, which makes the filled
              // count jarg5.
              int64_t values[4];
              return CSharp_IVelkGlobalStats_GetGlobalStatValueHistory__SWIG_0(
                  &global, "s", values, 4, nullptr);
            }},
           {"uint64_t * jarg3 is null!",
            [&] {
              return CSharp_IVelkStorageHelper_GetFileTimestamp(&storage, "f",
                                                                nullptr);
            }},
           {"uint64_t * jarg4 is null!",
            [&] {
              return CSharp_IVelkStorageHelper_GetFileNameAndSize(
                  &storage, 0, &name, nullptr);
            }},
           {"uint64_t * jarg2 is null!",
            [&] {
              return static_cast<int64_t>(
                  CSharp_IVelkRoom_GetGameServerID(&room, nullptr));
            }},
           {"velk::EnumVelkLeaderboardSortType * jarg2 is null!",
            [&] {
              return CSharp_IVelkLeaderboard_GetLeaderboardSortType(&board,
                                                                    nullptr);
            }},
           {"velk::EnumVelkLeaderboardDisplayType * jarg2 is null!",
            [&] {
              return CSharp_IVelkLeaderboard_GetLeaderboardDisplayType(&board,
                                                                       nullptr);
            }},
           {"uint32_t * jarg3 is null!",
            [&] {
              // The overload without a message-type cell still checks the length cell, the third
              // argument. Its answer is a flag, so a refusal reads as false and not as 2.
              return CSharp_IVelkNetwork_IsDataReady__SWIG_1(&network, &local,
                                                             nullptr);
            }},
       };
       for (const auto& c : kCells) {
         SCOPED_TRACE(c.text);
         Warnings().clear();
         const int64_t answer = c.call();
         // Flags answer false, everything else here is a VelkResult.
         EXPECT_TRUE(answer == 2 || answer == 0) << answer;
         ExpectOneReport(c.text);
       }
     }},
    {"a null raw buffer is refused with bytes to cover, passed without",
     [] {
       StrictMock<FakeIVelkNetwork> network;
       StrictMock<FakeIVelkFile> file;
       StrictMock<FakeIVelkScreenshotHelper> shots;
       const VelkID peer(0x0100000000000003ull);
       VelkID from;
       // Eight bytes are announced but no buffer is given, so the operation would read from null.
       // The remaining refusals follow the same rule for reading into a buffer, writing a file and
       // making a screenshot.
       EXPECT_EQ(CSharp_IVelkNetwork_SendData__SWIG_0(&network, &peer, &peer,
                                                      nullptr, 8, 1),
                 2);
       ExpectOneReport("void const * jarg4 is null!");
       Warnings().clear();
       EXPECT_EQ(CSharp_IVelkNetwork_ReadData__SWIG_1(&network, &peer, &from,
                                                      nullptr, 8),
                 2);
       ExpectOneReport("void * jarg4 is null!");
       Warnings().clear();
       VelkResult cell = kSuccess;
       // Write answers a byte count, so a refusal gives 0 and the reason goes into the cell, which
       // must change from kSuccess to kErrorInvalidParam.
       EXPECT_EQ(CSharp_IVelkFile_Write__SWIG_0(&file, nullptr, 5, &cell), 0u);
       ExpectOneReport("void const * jarg2 is null!");
       EXPECT_EQ(cell, kErrorInvalidParam);
       Warnings().clear();
       EXPECT_EQ(CSharp_IVelkScreenshotHelper_CreateScreenshotWithRawData(
                     &shots, nullptr, 12, 2, 2),
                 nullptr);
       ExpectOneReport("void const * jarg2 is null!");
       Warnings().clear();
       // No bytes to cover: the call goes through as it is.
       EXPECT_CALL(network, SendReliableData(_, _, ::testing::IsNull(), 0u, 0u))
           .WillOnce(Return(kSuccess));
       // Here the file's result cell is null as well, supplied by the overload that omits it.
       // Neither null may be reported, because the length is 0 and the cell is optional.
       EXPECT_CALL(file, Read(::testing::IsNull(), 0u, ::testing::IsNull()))
           .WillOnce(Return(0u));
       EXPECT_EQ(CSharp_IVelkNetwork_SendReliableData__SWIG_1(
                     &network, &peer, &peer, nullptr, 0),
                 0);
       EXPECT_EQ(CSharp_IVelkFile_Read__SWIG_1(&file, nullptr, 0), 0u);
       // The list was cleared before these two calls, so an entry here would mean that a
       // zero-length call was treated as an error.
       EXPECT_TRUE(Warnings().empty());
     }},
};

// Runs the second table by the same rules as HandCases: the list is emptied before each case, and
// the trace carries the case name.
TEST_F(MethodExportTest, HelperHandCases) {
  for (const HandCase& c : kHelperHandCases) {
    SCOPED_TRACE(c.name);
    Warnings().clear();
    c.run();
  }
}

TEST_F(MethodExportTest, TheFactoryHasTwentyNineGetters) {
  int getters = 0;
  for (const char* name : kMethodExportNames) {
    // 20 is the length of "CSharp_IVelkFactory_" with its closing underscore. The prefix leaves
    // out CSharp_delete_IVelkFactory, which is no getter.
    if (std::strncmp(name, "CSharp_IVelkFactory_", 20) == 0) ++getters;
  }
  EXPECT_EQ(getters, 29);
}

// Follows one callback through its life: stored and forwarded, kept through a refused call, then
// removed. It uses a plain TEST and its own callback, because the recording one of
// MethodExportTest would take the place of what is being tested. The steps depend on each other
// and must stay in this order.
TEST(WarningCallbackTest, StoresForwardsAndKeepsOnANullObject) {
  // Static because the callback is a plain function pointer, and a lambda that becomes one cannot
  // capture a local. It keeps its contents between runs in one process, hence the clear.
  static std::vector<std::string> seen;
  seen.clear();
  auto record = [](int32_t level, const char* text) {
    seen.push_back(std::to_string(level) + ":" + text);
  };
  // The plus sign turns the lambda into a function pointer, so the same value can be matched by
  // the fake and passed to the export.
  VelkWarningMessageCallback callback = +record;
  StrictMock<FakeIVelkUtils> utils;
  EXPECT_CALL(utils, SetWarningMessageCallback(callback))
      .WillOnce(Return(static_cast<VelkResult>(5)));
  // The 5 is the fake's own answer, which shows that the export forwards the result and does not
  // make one up.
  EXPECT_EQ(CSharp_IVelkUtils_SetWarningMessageCallback(&utils, callback), 5);

  // A null object: reported through the callback already stored, which stays.
  EXPECT_EQ(CSharp_IVelkUtils_SetWarningMessageCallback(nullptr, nullptr), 2);
  EXPECT_EQ(CSharp_IVelkGameServer_GetZoneID(nullptr), 0u);
  // One entry comes from the refused callback change and one from the null game server. If the
  // refused call had stored its null callback, the second entry would be missing.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "0:velk::IVelkUtils * jarg1 is null!");
  EXPECT_EQ(seen[1], "0:velk::IVelkGameServer * jarg1 is null!");

  // A null callback removes the binding's copy too.
  EXPECT_CALL(utils, SetWarningMessageCallback(nullptr))
      .WillOnce(Return(kSuccess));
  EXPECT_EQ(CSharp_IVelkUtils_SetWarningMessageCallback(&utils, nullptr), 0);
  EXPECT_EQ(CSharp_IVelkGameServer_GetZoneID(nullptr), 0u);
  // The count stays at 2 although the call above was refused as well: with no callback stored, its
  // report no longer reaches the list.
  EXPECT_EQ(seen.size(), 2u);
}

// The by-value texts of a response: each thread keeps its own last one.
TEST(HttpResponseTextTest, ReadableAfterReturnAndApartPerThread) {
  // Both threads use this one fake, with different operations, so the two texts can be told apart.
  // The fake returns them by value, and the export has to hold the text after the temporary string
  // is gone.
  StrictMock<FakeIVelkHttpResponse> response;
  EXPECT_CALL(response, GetContentType())
      .WillRepeatedly(Return(VelkString("text/html")));
  EXPECT_CALL(response, GetLastModified())
      .WillRepeatedly(Return(VelkString("Tue, 15 Nov 1994")));
  // A borrowed pointer that is good until this thread's next call of this kind. It must not be
  // freed by the caller, nor read after the GetLastModified call at the end of the test.
  const char* mine = CSharp_IVelkHttpResponse_GetContentType(&response);
  ASSERT_NE(mine, nullptr);
  std::string other_text;
  std::thread other([&] {
    const char* theirs = CSharp_IVelkHttpResponse_GetLastModified(&response);
    // The text is copied before the thread ends, because the pointer does not outlive the thread
    // that asked for it.
    other_text = theirs != nullptr ? theirs : "(null)";
  });
  other.join();
  // The other thread's call, and its holder freed at its exit, left this
  // thread's text as it was.
  EXPECT_STREQ(mine, "text/html");
  EXPECT_EQ(other_text, "Tue, 15 Nov 1994");
  // The next such call on this thread replaces it.
  EXPECT_STREQ(CSharp_IVelkHttpResponse_GetLastModified(&response),
               "Tue, 15 Nov 1994");
}

TEST(InterfaceDeleteTest, FactoryObjectsStayPerCallObjectsEnd) {
  // The factory's objects are the SDK's: delete_ leaves them whole (these
  // live on the stack, which a real free would trip over).
  StrictMock<FakeIVelkFactory> factory;
  StrictMock<FakeIVelkGame> game;
  CSharp_delete_IVelkFactory(&factory);
  CSharp_delete_IVelkGame(&game);
  // The expectation is set after the delete call, so the fake must still be whole enough to accept
  // it and to answer 3 through the export.
  EXPECT_CALL(game, GetTimeCountSinceLastMouseMoved()).WillOnce(Return(3u));
  EXPECT_EQ(CSharp_IVelkGame_GetTimeCountSinceLastMouseMoved(&game), 3u);

  // Static, because a local class cannot use an automatic variable of the function around it. It
  // is reset here in case the test runs more than once in a process.
  static bool destroyed;
  destroyed = false;
  struct Server : FakeIVelkGameServer {
    ~Server() override { destroyed = true; }
  };
  // A game server belongs to the caller that created it, so this export really ends the object.
  // The flag is set by the derived destructor, which shows that the delete goes through the
  // virtual destructor and does not merely free the memory.
  CSharp_delete_IVelkGameServer(new Server);
  EXPECT_TRUE(destroyed);
}

}  // namespace
}  // namespace velk::binding
