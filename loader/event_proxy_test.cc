#include "loader/event_proxy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "loader/loader_test_support.h"

namespace velk {
namespace {

using ::testing::ElementsAre;

using Callback = void (*)(int32_t, EventBase*);

// What the managed callbacks saw, in call order: (callback index, event id).
std::vector<std::pair<int, int32_t>> g_seen;
std::function<void(int)> g_during_delivery;

template <int kIndex>
void Record(int32_t event_id, EventBase* event) {
  g_seen.emplace_back(kIndex, event_id);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(static_cast<int32_t>(event->result), event_id);
  if (g_during_delivery) g_during_delivery(kIndex);
}

class EventBridgeTest : public testing::LoaderTest {
 protected:
  void SetUp() override {
    LoaderTest::SetUp();
    g_seen.clear();
    g_during_delivery = nullptr;
    WriteRecord(kVelkPlatformLumora);
    PutImplementationIn(api_dir_);
    LoadApi();
    register_ = Fn<void (*)(int32_t, Callback)>("CSharpVelkRegisterEvent");
    unregister_ = Fn<void (*)(int32_t, Callback)>("CSharpVelkUnRegisterEvent");
    unregister_all_ = Fn<void (*)()>("CSharpVelkUnRegisterAllEvent");
    fire_ = Fn<void (*)()>("VelkFireEvents");
  }

  // The implementation's registrations, without the other calls.
  std::vector<std::string> Registrations() const {
    std::vector<std::string> out;
    for (const std::string& line : Calls()) {
      if (line.rfind("register", 0) == 0 || line.rfind("unregister", 0) == 0) {
        out.push_back(line);
      }
    }
    return out;
  }

  void (*register_)(int32_t, Callback) = nullptr;
  void (*unregister_)(int32_t, Callback) = nullptr;
  void (*unregister_all_)() = nullptr;
  void (*fire_)() = nullptr;
};

TEST_F(EventBridgeTest, OneImplementationRegistrationPerId) {
  ASSERT_TRUE(Prepare(game_id_));
  register_(5, Record<0>);
  register_(5, Record<0>);  // held once
  register_(5, Record<1>);
  EXPECT_THAT(Registrations(), ElementsAre("register 5"));

  fire_();
  // Both callbacks, once each, in ascending pointer order.
  ASSERT_EQ(g_seen.size(), 2u);
  bool zero_first = reinterpret_cast<uintptr_t>(&Record<0>) <
                    reinterpret_cast<uintptr_t>(&Record<1>);
  EXPECT_EQ(g_seen[0].first, zero_first ? 0 : 1);

  unregister_(5, Record<0>);
  EXPECT_THAT(Registrations(), ElementsAre("register 5"));
  unregister_(5, Record<1>);
  EXPECT_THAT(Registrations(), ElementsAre("register 5", "unregister 5"));
}

TEST_F(EventBridgeTest, ChangesDuringDeliveryTakeEffectForTheNextEvent) {
  ASSERT_TRUE(Prepare(game_id_));
  register_(7, Record<0>);
  register_(7, Record<1>);
  // Whichever callback runs first removes the other and adds a third.
  g_during_delivery = [this](int index) {
    unregister_(7, index == 0 ? Record<1> : Record<0>);
    register_(7, Record<2>);
    g_during_delivery = nullptr;
  };
  fire_();
  ASSERT_EQ(g_seen.size(), 2u);  // the removed one still ran, the new one not
  g_seen.clear();
  fire_();
  ASSERT_EQ(g_seen.size(), 2u);
  std::vector<int> indexes = {g_seen[0].first, g_seen[1].first};
  std::sort(indexes.begin(), indexes.end());
  EXPECT_EQ(indexes.back(), 2);
}

TEST_F(EventBridgeTest, RegistrationNeedsAProxy) {
  register_(9, Record<0>);  // before preparation: forgotten
  ASSERT_TRUE(Prepare(game_id_));
  fire_();
  EXPECT_TRUE(g_seen.empty());
  EXPECT_TRUE(Registrations().empty());
}

TEST_F(EventBridgeTest, UnregisterAllReleasesEveryId) {
  ASSERT_TRUE(Prepare(game_id_));
  register_(4, Record<0>);
  register_(2, Record<1>);
  unregister_all_();
  EXPECT_THAT(Registrations(), ElementsAre("register 4", "register 2",
                                           "unregister 2", "unregister 4"));
  fire_();
  EXPECT_TRUE(g_seen.empty());
}

// Ids stay in the bridge across a finalize; the next implementation must get
// them too or the managed callbacks would go silently dead.
TEST_F(EventBridgeTest, CallbacksSurviveAFinalizeAndANewStart) {
  ASSERT_TRUE(Prepare(game_id_));
  register_(3, Record<0>);
  Fn<void (*)()>("VelkFinalize")();
  unregister_all_();  // no proxy: nothing happens, the registry stays
  ASSERT_TRUE(Prepare(game_id_));
  fire_();
  EXPECT_THAT(g_seen, ElementsAre(std::make_pair(0, 3)));
  EXPECT_THAT(Registrations(), ElementsAre("register 3", "register 3"));
}

}  // namespace
}  // namespace velk
