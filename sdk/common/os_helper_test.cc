/*
 * Checks the version codes against a table and drives the input switch through a fake set of text
 * services. The switch creates and frees its own services object, so the fake's answers and
 * counters live in g_fake, where a test can set them beforehand and read them afterwards. The
 * fixture resets that state before each of its tests. One test uses the real platform functions
 * instead.
 */
#include "sdk/common/os_helper.h"

#include <gtest/gtest.h>

namespace velk {
namespace {

TEST(OsHelperTest, VersionCodes) {
  // The two 5.0 rows differ only in the workstation flag, which decides between 0 and 13. The 6.2
  // row with service pack 9 shows that a high service pack does not reach the 6.3 step.
  struct Case {
    platform::OsVersion version;
    int32_t code;
  } kCases[] = {
      {{10, 0, 0, true}, 12}, {{6, 3, 0, true}, 11}, {{6, 2, 0, true}, 10},
      {{6, 1, 1, true}, 9},   {{6, 1, 0, true}, 8},  {{6, 0, 2, true}, 7},
      {{6, 0, 1, true}, 6},   {{6, 0, 0, true}, 5},  {{5, 1, 3, true}, 4},
      {{5, 1, 2, true}, 3},   {{5, 1, 1, true}, 2},  {{5, 1, 0, true}, 1},
      {{5, 0, 4, false}, 13}, {{5, 0, 4, true}, 0},  {{6, 2, 9, false}, 10},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(osHelper::ComputeOSVersion(c.version), c.code)
        << c.version.major << "." << c.version.minor << " sp"
        << c.version.service_pack_major;
  }
}

// Depends on the machine: the host must answer version checks as 10.0 or later, and the real
// switch must succeed there.
TEST(OsHelperTest, ThisHostIsACurrentSystemWithNothingToSwitch) {
  EXPECT_EQ(osHelper::GetOSVersion(), 12);
  EXPECT_TRUE(osHelper::IsOSWin8());
  EXPECT_TRUE(osHelper::SwitchImeOnWin8Plus());
}

// Text services whose answers a test sets, recording what was asked of it.
struct FakeState {
  // The defaults describe a system that needs the switch: Chinese input, an active processor and
  // no Chinese US layout enabled. A test changes only what its case is about.
  int opened = 0;
  uint16_t language = 2052;
  std::optional<uint16_t> processor_active = 2052;
  std::optional<std::vector<std::string>> enabled =
      std::vector<std::string>{"0409:00000409"};
  bool install_ok = true;
  int installs = 0;
  // Not a keyboard layout, so by default the switch passes over activation and goes to the
  // deactivation loop.
  platform::KeyboardProfile active{platform::kProfileInputProcessor, 2052,
                                   false, 0};
  int activations = 0;
  int processor_profiles = 0;
  int deactivations = 0;
  int deactivations_until_plain = -1;  // -1: the processor stays active
};
// Global because `open` is a plain function pointer and cannot carry a test's state.
FakeState g_fake;

class FakeTextServices : public platform::TextServices {
 public:
  std::optional<uint16_t> CurrentInputLanguage() override {
    return g_fake.language;
  }
  std::optional<uint16_t> DefaultProcessorActiveLanguage(uint16_t) override {
    return g_fake.processor_active;
  }
  std::optional<std::vector<std::string>> EnabledLayoutsOrTips() override {
    return g_fake.enabled;
  }
  bool InstallLayoutOrTip(const std::string&) override {
    ++g_fake.installs;
    return g_fake.install_ok;
  }
  std::optional<platform::KeyboardProfile> ActiveKeyboardProfile() override {
    return g_fake.active;
  }
  bool ActivateProfile(const platform::KeyboardProfile&) override {
    ++g_fake.activations;
    return true;
  }
  int CountEnabledProcessorProfiles(uint16_t) override {
    return g_fake.processor_profiles;
  }
  bool DeactivateActiveKeyboardProfile() override {
    ++g_fake.deactivations;
    // The counter is at least 1 here, so -1 never matches. Setting the active language to 0 is
    // what makes the next state check hold.
    if (g_fake.deactivations == g_fake.deactivations_until_plain) {
      g_fake.processor_active = 0;
    }
    return true;
  }
};

std::unique_ptr<platform::TextServices> OpenFake() {
  ++g_fake.opened;
  return std::make_unique<FakeTextServices>();
}

class ImeSwitchTest : public ::testing::Test {
 protected:
  void SetUp() override { g_fake = FakeState(); }
};

// 9 is the highest code still refused; the zero count proves the refusal comes before the services
// are opened.
TEST_F(ImeSwitchTest, BeforeWindowsEightNothingIsTouched) {
  EXPECT_FALSE(osHelper::SwitchImeOnWin8Plus(9, &OpenFake));
  EXPECT_EQ(g_fake.opened, 0);
}

TEST_F(ImeSwitchTest, AnotherInputLanguageNeedsNothing) {
  // The processor stays active here, so the language alone must settle the answer.
  g_fake.language = 1033;
  EXPECT_TRUE(osHelper::SwitchImeOnWin8Plus(10, &OpenFake));
  EXPECT_EQ(g_fake.installs + g_fake.activations + g_fake.deactivations, 0);
  g_fake.language = 2052;
  g_fake.processor_active = 0;  // Chinese, but on the plain layout
  EXPECT_TRUE(osHelper::SwitchImeOnWin8Plus(12, &OpenFake));
  EXPECT_EQ(g_fake.installs, 0);
}

TEST_F(ImeSwitchTest, AnEnabledUsLayoutIsNotInstalledAgain) {
  g_fake.enabled = std::vector<std::string>{"0409:00000409", "0804:00000409"};
  // Type, null class id and layout handle must all match for the switch to take the activation
  // branch.
  g_fake.active = {platform::kProfileKeyboardLayout, 2052, true, 0x04090804};
  EXPECT_TRUE(osHelper::SwitchImeOnWin8Plus(12, &OpenFake));
  EXPECT_EQ(g_fake.installs, 0);
  EXPECT_EQ(g_fake.activations, 1);
}

TEST_F(ImeSwitchTest, TheUsLayoutIsInstalledWhenMissing) {
  g_fake.active = {platform::kProfileKeyboardLayout, 2052, true, 0x04090804};
  EXPECT_TRUE(osHelper::SwitchImeOnWin8Plus(11, &OpenFake));
  EXPECT_EQ(g_fake.installs, 1);
  // The count rises to 2 with this failed install. The next call has no list of enabled layouts
  // and stops before installing, so it stays at 2.
  g_fake.install_ok = false;
  EXPECT_FALSE(osHelper::SwitchImeOnWin8Plus(11, &OpenFake));
  g_fake.enabled.reset();  // the layout library is missing
  EXPECT_FALSE(osHelper::SwitchImeOnWin8Plus(11, &OpenFake));
  EXPECT_EQ(g_fake.installs, 2);
}

TEST_F(ImeSwitchTest, ProcessorsAreDeactivatedUntilThePlainLayoutHolds) {
  struct Case {
    int profiles;
    int plain_after;
    bool result;
    int deactivations;
  } kCases[] = {
      {3, 2, true, 2},
      {3, -1, false, 3},
      {0, 1, false, 0},
  };
  // With three profiles, success on the second deactivation ends the loop at 2, while a processor
  // that stays active ends it at 3. With none, nothing is tried.
  for (const Case& c : kCases) {
    // SetUp runs once for the whole test, so each row needs its own reset or the counters would
    // add up.
    g_fake = FakeState();
    g_fake.processor_profiles = c.profiles;
    g_fake.deactivations_until_plain = c.plain_after;
    EXPECT_EQ(osHelper::SwitchImeOnWin8Plus(12, &OpenFake), c.result)
        << c.profiles << " " << c.plain_after;
    EXPECT_EQ(g_fake.deactivations, c.deactivations);
  }
}

}  // namespace
}  // namespace velk
