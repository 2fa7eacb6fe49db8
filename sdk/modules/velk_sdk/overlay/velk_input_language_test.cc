/*
 * Tests the input language list against a scripted input method service, without touching the real
 * registry or text services. The fixture fills the service's registry map or profile list, Make
 * builds a list object on it for either Windows generation, and EnsureLoaded then reads what was
 * scripted. The service is shared with the object, so a test can change its answers after the load
 * and see the effect on later calls.
 */
#include "sdk/modules/velk_sdk/overlay/velk_input_language.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sdk/modules/velk_sdk/overlay/scripted_input_method.h"

namespace velk {
namespace {

constexpr char16_t kPreload[] = u"HKCU\\Keyboard Layout\\Preload";
constexpr char16_t kLayouts[] =
    u"HKLM\\System\\CurrentControlSet\\Control\\Keyboard Layouts\\";

// Each test gets a fresh fixture, so registry values and recorded activations don't carry over
// from one test to the next.
class InputLanguageTest : public ::testing::Test {
 protected:
  // Nothing is loaded yet on return; the test calls EnsureLoaded when its data is ready.
  std::unique_ptr<VelkInputLanguage> Make(bool win8_plus) {
    InputLanguageOutside outside;
    outside.service = service_;
    outside.win8_plus = [win8_plus] { return win8_plus; };
    outside.enable_ime = [](bool) { return true; };
    outside.current_language_id = [] { return 0x804u; };
    outside.conversion_status = [] { return 3u; };
    // Captures the fixture, not the value, so a test can flip switch_ok_ after the object is made.
    outside.switch_ime_win8_plus = [this] { return switch_ok_; };
    return std::make_unique<VelkInputLanguage>(outside);
  }
  // Writes the three values the registry loader reads for one layout. `n` must be a single digit
  // because the value name is built from one character. An empty `ime_file` leaves the "Ime File"
  // value out.
  void Preload(int n, const std::u16string& klid, const std::u16string& text,
               const std::u16string& ime_file = std::u16string()) {
    service_->registry[{kPreload, std::u16string(1, u'0' + n)}] = klid;
    service_->registry[{kLayouts + klid, u"Layout Text"}] = text;
    if (!ime_file.empty()) {
      service_->registry[{kLayouts + klid, u"Ime File"}] = ime_file;
    }
  }
  // Only the class id's first field is set, so the expected id of a text service profile is simply
  // `data1`.
  platform::InputProfile Profile(uint32_t type, uint64_t layout, uint32_t data1,
                                 const char16_t* name, bool enabled = true) {
    platform::InputProfile profile;
    profile.type = type;
    profile.language = 2052;
    profile.layout = layout;
    profile.clsid.data1 = data1;
    if (name != nullptr) profile.description = name;
    profile.enabled = enabled;
    return profile;
  }

  std::shared_ptr<testing::ScriptedInputMethod> service_ =
      std::make_shared<testing::ScriptedInputMethod>();
  bool switch_ok_ = true;
};

// Four layouts are preloaded and the third is discarded, which leaves three entries with order
// numbers 0, 1 and 3.
TEST_F(InputLanguageTest, PreloadedLayoutsAndInputMethodsAreListed) {
  Preload(1, u"00000804", u"Chinese (Simplified) - US");
  Preload(2, u"E0200804", u"Pinyin", u"PINTLGNT.IME");
  Preload(3, u"E0210804", u"Tovik", u"tovik.ime");
  Preload(4, u"E0220804", u"Tovik Pinyin", u"TovikPy.ime");
  auto languages = Make(false);
  ASSERT_EQ(languages->EnsureLoaded(), 0);
  const auto& entries = languages->entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].language_id(), 0x804u);
  EXPECT_FALSE(entries[0].is_ime);
  EXPECT_EQ(entries[1].language_id(), 0xE0200804u);
  EXPECT_TRUE(entries[1].is_ime);
  EXPECT_EQ(entries[1].ime_file, u"PINTLGNT.IME");
  // The "tovik" one took its order number and its count, unlisted.
  EXPECT_EQ(entries[2].index, 3);
  EXPECT_TRUE(entries[2].is_tovik_pinyin);
  EXPECT_EQ(languages->GetInputLanguageCount(), 4u);
  EXPECT_EQ(languages->FindLanguage(0xE0210804u), 0u);
  EXPECT_EQ(languages->FindLanguage(0x804u), 0x804u);

  VelkInputLanguageInfo info;
  ASSERT_EQ(languages->GetInputLanguageByIndex(1, &info), 0);
  EXPECT_TRUE(info.is_ime);
  EXPECT_STREQ(info.name.c_str(), "Pinyin");
  EXPECT_EQ(info.state, 3u);
  // Position 3 is past the three entries, although the count is 4.
  EXPECT_EQ(languages->GetInputLanguageByIndex(3, &info), 1);
  EXPECT_EQ(languages->GetInputLanguageById(0x804, nullptr), 1);

  EXPECT_EQ(languages->SelectInputLanguage(0xE0200804u), 0);
  EXPECT_EQ(service_->layouts_activated.back(), u"E0200804");
  // Not listed, so the answer is 1 and the service isn't asked. The 4 below comes from a listed
  // layout that the service refuses.
  EXPECT_EQ(languages->SelectInputLanguage(0x409), 1);
  service_->activate_ok = false;
  EXPECT_EQ(languages->SelectInputLanguage(0x804), 4);
  EXPECT_EQ(languages->SelectInputLanguageById(0x804), 1);
}

TEST_F(InputLanguageTest, AGapEndsThePreloadListAndAnEmptyListLoadsAgain) {
  auto languages = Make(false);
  EXPECT_EQ(languages->EnsureLoaded(), 4);
  Preload(1, u"00000409", u"US");
  // Value "2" is missing, so the loader stops there and doesn't reach "3".
  Preload(3, u"00000804", u"Chinese");
  EXPECT_EQ(languages->EnsureLoaded(), 0);
  ASSERT_EQ(languages->entries().size(), 1u);
  EXPECT_EQ(languages->entries()[0].language_id(), 0x409u);
}

TEST_F(InputLanguageTest, RegistryTextsAreCutToTheirFields) {
  // The texts are 24, 300 and 205 characters long, each above its limit of 14, 99 and 100. The
  // ".ime" stands near the start, so it survives the cut and the entry still counts as an input
  // method.
  std::optional<InputLanguageEntry> entry = RegistryLanguageEntry(
      u"000008040000000000000001", std::u16string(300, u'n'),
      u"a.ime" + std::u16string(200, u'x'));
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->id_text, u"00000804000000");
  EXPECT_EQ(entry->name.size(), 99u);
  EXPECT_EQ(entry->ime_file.size(), 100u);
  EXPECT_TRUE(entry->is_ime);
  EXPECT_FALSE(RegistryLanguageEntry(u"1", u"t", u"TOVIK.IME").has_value());
  struct Case {
    const char16_t* text;
    uint32_t id;
  } kCases[] = {{u"00000804", 0x804}, {u"e0200804", 0xE0200804},   {u"zz", 0},
                {u"804x", 0x804},     {u"FFFFFFFFFF", 0xFFFFFFFF}, {u"", 0}};
  for (const Case& c : kCases) EXPECT_EQ(ParseHexId(c.text), c.id);
}

TEST_F(InputLanguageTest, TextServiceProfilesGiveOneEntryPerId) {
  // Only the first and third profiles become entries. The second and fourth repeat an id already
  // listed, the fifth has no name, and the last is disabled.
  service_->profiles = std::vector<platform::InputProfile>{
      Profile(2, 0x08040804, 0, nullptr),
      Profile(2, 0x04090804, 0, nullptr),  // the same id 2052
      Profile(1, 0, 0x1000, u"Pinyin"),
      Profile(1, 0, 0x1000, u"Pinyin again"),
      Profile(1, 0, 0x2000, nullptr),  // no description: skipped
      Profile(1, 0, 0x3000, u"Off", false),
  };
  auto languages = Make(true);
  ASSERT_EQ(languages->EnsureLoaded(), 0);
  const auto& entries = languages->entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].language_id(), 2052u);
  EXPECT_EQ(entries[0].name, u"Chinese (Simplified) - US Keyboard");
  EXPECT_FALSE(entries[0].is_ime);
  EXPECT_EQ(entries[1].language_id(), 0x1000u);
  EXPECT_TRUE(entries[1].is_ime);
  EXPECT_EQ(languages->GetInputLanguageCount(), 2u);

  EXPECT_EQ(languages->SelectInputLanguage(0x1000), 0);
  ASSERT_EQ(service_->activated.size(), 1u);
  EXPECT_EQ(service_->activated[0].clsid.data1, 0x1000u);
  // Goes through the switch hook rather than ActivateProfile, which is why switch_ok_ decides the
  // next answer.
  EXPECT_EQ(languages->SelectInputLanguage(2052), 0);
  switch_ok_ = false;
  EXPECT_EQ(languages->SelectInputLanguage(2052), 4);
  // An unlisted id gives 4 here, where the registry variant gives 1.
  EXPECT_EQ(languages->SelectInputLanguage(0x409), 4);

  service_->profiles = std::nullopt;
  // Needs a new object: the loaded one keeps its status of 0 and would not ask the service again.
  EXPECT_EQ(Make(true)->EnsureLoaded(), 1);
}

}  // namespace
}  // namespace velk
