/*
 * Builds a list of input languages and answers lookups and switches from it. EnsureLoaded picks a
 * loader by the Windows version: one walks the registry's preload list and passes each layout
 * through RegistryLanguageEntry, the other turns text service profiles into entries. Both append
 * to entries_ and raise count_, and lookups by id go through Find, which compares the number
 * parsed from an entry's id_text. System access goes through InputLanguageOutside, so tests can
 * supply their own functions. An object made directly has an empty list until EnsureLoaded runs,
 * while GetInstance makes that call itself.
 */
#include "sdk/modules/velk_sdk/overlay/velk_input_language.h"

#include <algorithm>
#include <utility>

#include "sdk/common/os_helper.h"
#include "sdk/common/string_util.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk/overlay/velk_ime_input.h"

namespace velk {
namespace {

constexpr uint16_t kChineseLanguage = 2052;
// Both layout values carry 0x0804, which is 2052, in their low 16 bits.
constexpr uint64_t kChineseLayout = 0x08040804;
constexpr uint64_t kChineseUsLayout = 0x04090804;
constexpr char16_t kPreloadKey[] = u"Keyboard Layout\\Preload";
// Ends in a backslash because the layout's id is appended to it directly.
constexpr char16_t kLayoutsKey[] =
    u"System\\CurrentControlSet\\Control\\Keyboard Layouts\\";
constexpr char16_t kChineseUsName[] = u"Chinese (Simplified) - US Keyboard";

// The layout number counts only when the profile's type is a keyboard layout. A profile of another
// type is identified by its GUIDs, whatever its `layout` holds.
bool IsChineseLayout(const platform::InputProfile& profile) {
  return profile.type == platform::kInputProfileKeyboardLayout &&
         (profile.layout == kChineseLayout ||
          profile.layout == kChineseUsLayout);
}

// Folds ASCII letters only, so the result doesn't depend on the locale and other characters pass
// unchanged. That is enough for the ASCII names searched for below.
std::u16string Lower(std::u16string text) {
  for (char16_t& c : text) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return text;
}

// `text` cut to `chars`, with a line naming the field when it was longer.
std::u16string Fit(const std::u16string& text, size_t chars,
                   const char* field) {
  // Lengths are in UTF-16 units, and a text of exactly `chars` units passes uncut and unlogged.
  if (text.size() <= chars) return text;
  VELK_LOGF_WARNING(
      "[VelkInputLanguage]LoadInputLanguage, %s of %zu characters cut to %zu",
      field, text.size(), chars);
  return text.substr(0, chars);
}

// Lowercase hexadecimal without leading zeros, in a form ParseHexId reads back to the same number:
// 2052 gives "804". A 32-bit id needs at most 8 digits, so it fits id_text without a cut.
std::u16string HexText(uint32_t id) {
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  std::u16string text;
  // The body runs before the test so that 0 gives "0" and not an empty text.
  do {
    text.insert(text.begin(), kDigits[id & 0xF]);
    id >>= 4;
  } while (id != 0);
  return text;
}

}  // namespace

uint32_t GuidHash(const platform::Guid& guid) {
  // Each byte is widened to 32 unsigned bits before its shift, so a top byte of 0x80 or more can't
  // overflow a signed int.
  const uint32_t data4 = static_cast<uint32_t>(guid.data4[0]) |
                         static_cast<uint32_t>(guid.data4[1]) << 8 |
                         static_cast<uint32_t>(guid.data4[2]) << 16 |
                         static_cast<uint32_t>(guid.data4[3]) << 24;
  return guid.data1 +
         (static_cast<uint32_t>(guid.data3) |
          (static_cast<uint32_t>(guid.data2) << 4)) +
         data4;
}

uint32_t LanguageIdOfProfile(const platform::InputProfile& profile) {
  if (IsChineseLayout(profile)) return profile.language;
  return GuidHash(profile.clsid) + GuidHash(profile.profile);
}

uint32_t ParseHexId(const std::u16string& text) {
  uint64_t value = 0;
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
  // Stops at the first character that isn't a hexadecimal digit and keeps what it has: "804x"
  // gives 0x804.
  for (; i < text.size(); ++i) {
    const char16_t c = text[i];
    uint32_t digit;
    if (c >= u'0' && c <= u'9') {
      digit = c - u'0';
    } else if (c >= u'a' && c <= u'f') {
      digit = c - u'a' + 10;
    } else if (c >= u'A' && c <= u'F') {
      digit = c - u'A' + 10;
    } else {
      break;
    }
    // Clamping at each step keeps `value` within 32 bits, so the next multiplication can't
    // overflow the 64-bit type. Once the limit is reached, further digits leave it there:
    // "FFFFFFFFFF" gives 0xFFFFFFFF.
    value = std::min<uint64_t>(value * 16 + digit, 0xFFFFFFFFu);
  }
  return static_cast<uint32_t>(value);
}

std::optional<InputLanguageEntry> RegistryLanguageEntry(
    const std::u16string& klid, const std::u16string& layout_text,
    const std::optional<std::u16string>& ime_file) {
  InputLanguageEntry entry;
  entry.id_text = Fit(klid, InputLanguageEntry::kIdTextChars, "layout id");
  entry.name = Fit(layout_text, InputLanguageEntry::kNameChars, "layout text");
  if (ime_file.has_value()) {
    VELK_LOGF_TRACE(
        "[VelkInputLanguage]LoadInputLanguage, QueryImeFile "
        "key_value:%s",
        WideToUtf8(*ime_file).c_str());
    // The searches below run on the cut name, so an ".ime" that starts beyond the field's length
    // doesn't mark the entry as an input method.
    const std::u16string file =
        Fit(*ime_file, InputLanguageEntry::kImeFileChars, "ime file");
    const std::u16string lower = Lower(file);
    if (lower.find(u".ime") != std::u16string::npos) {
      entry.is_ime = true;
      entry.ime_file = file;
    }
    // "tovikpy.ime" contains "tovik" too, so the pinyin one sets both flags. The filter below
    // relies on that: it drops entries with the first flag alone.
    entry.is_tovik = lower.find(u"tovik") != std::u16string::npos;
    entry.is_tovik_pinyin = lower.find(u"tovikpy.ime") != std::u16string::npos;
  }
  if (entry.is_tovik && !entry.is_tovik_pinyin) return std::nullopt;
  return entry;
}

// Binds the hooks to the real system. The lambdas fetch VelkImeInput's instance when they are
// called, not while this structure is being built.
InputLanguageOutside InputLanguageOutside::Library() {
  InputLanguageOutside outside;
  outside.service = platform::OpenInputMethodService();
  outside.win8_plus = [] { return osHelper::IsOSWin8(); };
  outside.enable_ime = [](bool enable) {
    return VelkImeInput::GetInstance().EnableImeInput(enable, 0);
  };
  outside.current_language_id = [] {
    return VelkImeInput::GetInstance().GetCurrentLanguageId();
  };
  outside.conversion_status = [] {
    return VelkImeInput::GetInstance().GetCurrentImeConversionStatus();
  };
  outside.switch_ime_win8_plus = [] { return osHelper::SwitchImeOnWin8Plus(); };
  return outside;
}

VelkInputLanguage& VelkInputLanguage::GetInstance() {
  // Allocated once and not deleted here, so no destructor runs for it at exit. EnsureLoaded
  // follows on each call because an empty registry list may have filled since the last one.
  static VelkInputLanguage* language =
      new VelkInputLanguage(InputLanguageOutside::Library());
  language->EnsureLoaded();
  return *language;
}

VelkInputLanguage::VelkInputLanguage(InputLanguageOutside outside)
    : outside_(std::move(outside)) {}

VelkInputLanguage::~VelkInputLanguage() = default;

int32_t VelkInputLanguage::EnsureLoaded() {
  // 4 is both the initial value and the registry loader's answer for an empty list, so that load
  // is tried again on the next call. The profile loader answers only 0 or 1, and either ends the
  // attempts, a failure included.
  if (status_ == 4) {
    status_ =
        outside_.win8_plus() ? LoadInputLanguageWin10() : LoadInputLanguage();
  }
  return status_;
}

int32_t VelkInputLanguage::LoadInputLanguage() {
  VELK_LOG_TRACE("[VelkInputLanguage]LoadInputLanguage, call");
  platform::InputMethodService& service = *outside_.service;
  // The preload values are named "1", "2" and so on, so counting starts at 1.
  for (uint32_t n = 1;; ++n) {
    const std::u16string name = Utf8ToWide(std::to_string(n));
    std::optional<std::u16string> klid = service.ReadRegistryString(
        platform::RegistryRoot::kCurrentUser, kPreloadKey, name);
    // The list ends at the first gap.
    if (!klid.has_value()) break;
    VELK_LOGF_TRACE(
        "[VelkInputLanguage]LoadInputLanguage, QueryKey, path:%skey_name:%s, "
        "key_value:%s",
        WideToUtf8(kPreloadKey).c_str(), WideToUtf8(name).c_str(),
        WideToUtf8(*klid).c_str());
    const std::u16string layout_key = kLayoutsKey + *klid;
    std::optional<std::u16string> layout_text = service.ReadRegistryString(
        platform::RegistryRoot::kLocalMachine, layout_key, u"Layout Text");
    if (!layout_text.has_value()) {
      VELK_LOGF_TRACE(
          "[VelkInputLanguage]LoadInputLanguage, RegOpenLayoutKeyW Failed, "
          "path:%s,error:%d",
          WideToUtf8(kPreloadKey).c_str(), 2);
      // Skipped before count_ is raised, so a layout without its text uses up no order number.
      continue;
    }
    VELK_LOGF_TRACE(
        "[VelkInputLanguage]LoadInputLanguage, QueryLayoutKey, path:%s, "
        "key_value:%s",
        WideToUtf8(layout_key).c_str(), WideToUtf8(*layout_text).c_str());
    std::optional<std::u16string> ime_file = service.ReadRegistryString(
        platform::RegistryRoot::kLocalMachine, layout_key, u"Ime File");
    // The entry takes its order number even when it is not listed.
    const int32_t index = static_cast<int32_t>(count_++);
    std::optional<InputLanguageEntry> entry =
        RegistryLanguageEntry(*klid, *layout_text, ime_file);
    if (!entry.has_value()) continue;
    entry->index = index;
    entries_.push_back(std::move(*entry));
  }
  return entries_.empty() ? 4 : 0;
}

int32_t VelkInputLanguage::LoadInputLanguageWin10() {
  VELK_LOG_TRACE("[VelkInputLanguage]LoadInputLanguageWin10, call");
  std::optional<std::vector<platform::InputProfile>> profiles =
      outside_.service->LanguageProfiles(kChineseLanguage);
  if (!profiles.has_value()) {
    VELK_LOGF_ERROR(
        "[VelkInputLanguage]EnumLanguageProfiles, Failedlang_id:%0x, hr:%0x",
        kChineseLanguage, 0u);
    return 1;
  }
  // Tells whether a nameable profile was seen, even a disabled or repeated one. The load therefore
  // succeeds with an empty list when the named profiles are all disabled.
  bool named = false;
  for (const platform::InputProfile& profile : *profiles) {
    std::u16string name;
    // Tested before the description, so these two layouts get the fixed name whether or not they
    // have a description of their own.
    if (IsChineseLayout(profile)) {
      name = kChineseUsName;
    } else if (profile.description.has_value()) {
      name = *profile.description;
    } else {
      continue;
    }
    named = true;
    VELK_LOGF_TRACE(
        "[VelkInputLanguage]LoadInputLanguageWin10, name:%s,lang_id:%0x, "
        "enable:%d",
        WideToUtf8(name).c_str(), profile.language, profile.enabled ? 1 : 0);
    if (!profile.enabled) continue;
    const uint32_t id = IsChineseLayout(profile) ? kChineseLanguage
                                                 : LanguageIdOfProfile(profile);
    // The first enabled profile with an id wins. Both Chinese layouts map to 2052 and so share one
    // entry, and a dropped repeat doesn't raise count_.
    if (Find(id) != nullptr) continue;
    InputLanguageEntry entry;
    entry.id_text = HexText(id);
    entry.name = Fit(name, InputLanguageEntry::kNameChars, "profile name");
    entry.is_ime = id != kChineseLanguage;
    entry.profile = profile;
    // Activation later receives this stored copy, so its language is set to the one the profiles
    // were requested for.
    entry.profile.language = kChineseLanguage;
    entry.index = static_cast<int32_t>(count_);
    count_ = count_ + 1;
    VELK_LOGF_TRACE(
        "[VelkInputLanguage]LoadInputLanguageWin10,add Language name:%s,"
        "lang_id:%0x",
        WideToUtf8(entry.name).c_str(), id);
    entries_.push_back(std::move(entry));
  }
  return named ? 0 : 1;
}

// Returns the first match, or null. The pointer goes into entries_, so it must not be kept across
// a load, which may move the elements.
const InputLanguageEntry* VelkInputLanguage::Find(uint32_t id) const {
  for (const InputLanguageEntry& entry : entries_) {
    if (entry.language_id() == id) return &entry;
  }
  return nullptr;
}

uint32_t VelkInputLanguage::FindLanguage(uint32_t id) const {
  return Find(id) != nullptr ? id : 0;
}

int32_t VelkInputLanguage::SelectInputLanguage(uint32_t language_id) {
  const InputLanguageEntry* entry = Find(language_id);
  if (outside_.win8_plus()) {
    VELK_LOGF_TRACE(
        "[VelkInputLanguage]SelectInputLanguageWin10, Call, lang_id:%0x",
        language_id);
    if (entry == nullptr) return 4;
    // The plain Chinese entry is switched by the hook and not by its stored profile, but it must
    // still be listed to get this far.
    if (language_id == kChineseLanguage) {
      const bool switched = outside_.switch_ime_win8_plus();
      VELK_LOGF_TRACE(
          "[VelkInputLanguage]SelectInputLanguageWin10, Active default "
          "lang:%d",
          switched ? 1 : 0);
      return switched ? 0 : 4;
    }
    if (!outside_.service->ActivateProfile(entry->profile)) {
      VELK_LOGF_ERROR(
          "[VelkInputLanguage]SelectInputLanguageWin10, ActivateProfile "
          "lang_id:%0x,error:%0x",
          language_id, 0u);
      return 4;
    }
    VELK_LOGF_TRACE(
        "[VelkInputLanguage]SelectInputLanguageWin10, ActivateProfile "
        "lang_id:%0x,name:%s succeed",
        language_id, WideToUtf8(entry->name).c_str());
    return 0;
  }
  if (entry == nullptr) return 1;
  // The layout is activated by its registry id as text, in the stored spelling, such as
  // "E0200804".
  return outside_.service->ActivateKeyboardLayout(entry->id_text) ? 0 : 4;
}

int32_t VelkInputLanguage::EnableImeInput(bool enable) {
  return outside_.enable_ime(enable) ? 0 : 1;
}

uint32_t VelkInputLanguage::GetInputLanguageCount() const { return count_; }

uint32_t VelkInputLanguage::GetCurrentInputLanguageId() {
  return outside_.current_language_id();
}

void VelkInputLanguage::Fill(const InputLanguageEntry& entry,
                             VelkInputLanguageInfo* info) {
  info->is_ime = entry.is_ime;
  info->language_id = entry.language_id();
  info->name = WideToUtf8(entry.name).c_str();
  // The hook takes no entry: this is the current conversion mode, whichever language is being
  // described.
  info->state = outside_.conversion_status();
}

int32_t VelkInputLanguage::GetInputLanguageByIndex(
    uint32_t index, VelkInputLanguageInfo* info) {
  // `index` is a position in entries_, not the entry's own `index` field, which can be larger when
  // a discarded layout took a number.
  if (info == nullptr || index >= entries_.size()) return 1;
  Fill(entries_[index], info);
  return 0;
}

int32_t VelkInputLanguage::GetInputLanguageById(uint32_t id,
                                                VelkInputLanguageInfo* info) {
  const InputLanguageEntry* entry = Find(id);
  if (info == nullptr || entry == nullptr) return 1;
  Fill(*entry, info);
  return 0;
}

int32_t VelkInputLanguage::SelectInputLanguageById(uint32_t id) {
  // Folds the codes 1 and 4 of SelectInputLanguage into 1, so callers here can't tell an unlisted
  // id from a refused switch.
  return SelectInputLanguage(id) == 0 ? 0 : 1;
}

}  // namespace velk
