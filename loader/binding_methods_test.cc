// The method exports of the interfaces: every export against a generated
// fake, then the cases whose conversion or refusal is their own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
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
using generated::FakeIVelkGame;
using generated::FakeIVelkGameServer;
using generated::FakeIVelkGameServerHelper;
using generated::FakeIVelkGlobalAchievement;
using generated::FakeIVelkGroupChatHelper;
using generated::FakeIVelkHttpResponse;
using generated::FakeIVelkPlayerAchievement;
using generated::FakeIVelkUtils;
using generated::FakeIVelkZoneServerHelper;
using generated::kMethodExportNames;
using generated::MethodExportTest;
using generated::TextIs;
using ::testing::_;
using ::testing::Invoke;
using ::testing::Return;
using ::testing::StrictMock;
using testing::Warnings;

struct HandCase {
  const char* name;
  void (*run)();
};

const HandCase kHandCases[] = {
    {"AsyncTriggerAchievementProgress__SWIG_2 passes 0 and an empty text",
     [] {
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
       StrictMock<FakeIVelkGameServer> fake;
       EXPECT_CALL(fake, SetPasswordProtect(true)).WillOnce(Return(true));
       EXPECT_EQ(CSharp_IVelkGameServer_SetPasswordProtect(&fake, 2), 1);
     }},
    {"null cells the operation writes are refused",
     [] {
       StrictMock<FakeIVelkPlayerAchievement> player;
       StrictMock<FakeIVelkGlobalAchievement> global;
       StrictMock<FakeIVelkGame> game;
       EXPECT_EQ(
           CSharp_IVelkPlayerAchievement_HasAchieved(&player, "a", nullptr), 2);
       ExpectOneReport("bool * jarg3 is null!");
       Warnings().clear();
       EXPECT_EQ(CSharp_IVelkGlobalAchievement_GetGlobalAchievedPercent(
                     &global, "a", nullptr),
                 2);
       ExpectOneReport("double * jarg3 is null!");
       Warnings().clear();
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
       EXPECT_GE(b, static_cast<void*>(&helper));
       EXPECT_LT(b, static_cast<void*>(&helper + 1));
       EXPECT_GE(a, static_cast<void*>(&helper));
       EXPECT_LT(a, static_cast<void*>(&helper + 1));
     }},
    {"GetErrorString with a null string out reports and calls nothing",
     [] {
       StrictMock<FakeIVelkUtils> utils;
       CSharp_IVelkUtils_GetErrorString(&utils, 2, nullptr);
       ExpectOneReport("velk::VelkString * null string");
     }},
};

TEST_F(MethodExportTest, HandCases) {
  for (const HandCase& c : kHandCases) {
    SCOPED_TRACE(c.name);
    Warnings().clear();
    c.run();
  }
}

TEST_F(MethodExportTest, TheFactoryHasTwentyNineGetters) {
  int getters = 0;
  for (const char* name : kMethodExportNames) {
    if (std::strncmp(name, "CSharp_IVelkFactory_", 20) == 0) ++getters;
  }
  EXPECT_EQ(getters, 29);
}

TEST(WarningCallbackTest, StoresForwardsAndKeepsOnANullObject) {
  static std::vector<std::string> seen;
  seen.clear();
  auto record = [](int32_t level, const char* text) {
    seen.push_back(std::to_string(level) + ":" + text);
  };
  VelkWarningMessageCallback callback = +record;
  StrictMock<FakeIVelkUtils> utils;
  EXPECT_CALL(utils, SetWarningMessageCallback(callback))
      .WillOnce(Return(static_cast<VelkResult>(5)));
  EXPECT_EQ(CSharp_IVelkUtils_SetWarningMessageCallback(&utils, callback), 5);

  // A null object: reported through the callback already stored, which stays.
  EXPECT_EQ(CSharp_IVelkUtils_SetWarningMessageCallback(nullptr, nullptr), 2);
  EXPECT_EQ(CSharp_IVelkGameServer_GetZoneID(nullptr), 0u);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "0:velk::IVelkUtils * jarg1 is null!");
  EXPECT_EQ(seen[1], "0:velk::IVelkGameServer * jarg1 is null!");

  // A null callback removes the binding's copy too.
  EXPECT_CALL(utils, SetWarningMessageCallback(nullptr))
      .WillOnce(Return(kSuccess));
  EXPECT_EQ(CSharp_IVelkUtils_SetWarningMessageCallback(&utils, nullptr), 0);
  EXPECT_EQ(CSharp_IVelkGameServer_GetZoneID(nullptr), 0u);
  EXPECT_EQ(seen.size(), 2u);
}

// The by-value texts of a response: each thread keeps its own last one.
TEST(HttpResponseTextTest, ReadableAfterReturnAndApartPerThread) {
  StrictMock<FakeIVelkHttpResponse> response;
  EXPECT_CALL(response, GetContentType())
      .WillRepeatedly(Return(VelkString("text/html")));
  EXPECT_CALL(response, GetLastModified())
      .WillRepeatedly(Return(VelkString("Tue, 15 Nov 1994")));
  const char* mine = CSharp_IVelkHttpResponse_GetContentType(&response);
  ASSERT_NE(mine, nullptr);
  std::string other_text;
  std::thread other([&] {
    const char* theirs = CSharp_IVelkHttpResponse_GetLastModified(&response);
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
  EXPECT_CALL(game, GetTimeCountSinceLastMouseMoved()).WillOnce(Return(3u));
  EXPECT_EQ(CSharp_IVelkGame_GetTimeCountSinceLastMouseMoved(&game), 3u);

  static bool destroyed;
  destroyed = false;
  struct Server : FakeIVelkGameServer {
    ~Server() override { destroyed = true; }
  };
  CSharp_delete_IVelkGameServer(new Server);
  EXPECT_TRUE(destroyed);
}

}  // namespace
}  // namespace velk::binding
