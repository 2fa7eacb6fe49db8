// The player's input languages as the overlay offers them: before Windows 8
// the preloaded keyboard layouts of the registry, from Windows 8 the text
// services' profiles of Simplified Chinese. Switches the game's input
// language when the overlay asks (command 146), and turns a keyboard layout
// into the language id the IME input reports.
#ifndef VELK_SDK_MODULES_VELK_SDK_OVERLAY_VELK_INPUT_LANGUAGE_H_
#define VELK_SDK_MODULES_VELK_SDK_OVERLAY_VELK_INPUT_LANGUAGE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/input_method.h"
#include "sdk/common/velk_string.h"

namespace velk {

// The id of a text service's profile: the hash of its class id plus that of
// its profile GUID, where a GUID's hash is Data1 + (Data3 | Data2 << 4) +
// the first four bytes of Data4 (little-endian), all wrapping.
uint32_t GuidHash(const platform::Guid& guid);
// 2052 for the two plain Chinese layouts, else the profile id.
uint32_t LanguageIdOfProfile(const platform::InputProfile& profile);
// The leading hexadecimal digits of `text` as a number, saturating like the
// system's reader; 0 when there are none.
uint32_t ParseHexId(const std::u16string& text);

// One listed input language; text fields are cut to their sizes (15, 100 and
// 101 characters with the terminator).
struct InputLanguageEntry {
  static constexpr size_t kIdTextChars = 14;
  static constexpr size_t kNameChars = 99;
  static constexpr size_t kImeFileChars = 100;

  bool is_ime = false;
  bool is_tovik = false;
  bool is_tovik_pinyin = false;
  int32_t index = 0;
  std::u16string id_text;
  std::u16string name;
  std::u16string ime_file;
  platform::InputProfile profile;  // text-service entries only

  uint32_t language_id() const { return ParseHexId(id_text); }
};

// A preloaded layout as the registry gives it: `klid`, its "Layout Text"
// and its "Ime File" (absent when it has none). Cuts each text to its field
// with a log line; the answer is absent for an input method of the
// "tovik" family that is not its pinyin one, which is never listed.
std::optional<InputLanguageEntry> RegistryLanguageEntry(
    const std::u16string& klid, const std::u16string& layout_text,
    const std::optional<std::u16string>& ime_file);

// What a lookup fills.
struct VelkInputLanguageInfo {
  bool is_ime = false;
  uint32_t language_id = 0;
  VelkString name;
  uint32_t state = 0;  // the IME conversion mode at the time of the call
};

struct InputLanguageOutside {
  std::shared_ptr<platform::InputMethodService> service;
  std::function<bool()> win8_plus;
  std::function<bool(bool enable)> enable_ime;  // no window
  std::function<uint32_t()> current_language_id;
  std::function<uint32_t()> conversion_status;
  std::function<bool()> switch_ime_win8_plus;  // osHelper's switch

  static InputLanguageOutside Library();
};

// The game's thread (command 146 and the IME input's lookups). No lock.
class VelkInputLanguage {
 public:
  // Loads the list while it has not loaded (below Windows 8: while empty).
  static VelkInputLanguage& GetInstance();

  explicit VelkInputLanguage(InputLanguageOutside outside);
  virtual ~VelkInputLanguage();
  VelkInputLanguage(const VelkInputLanguage&) = delete;
  VelkInputLanguage& operator=(const VelkInputLanguage&) = delete;

  // Loads unless loaded; answers the load status (0 loaded, 1 the text
  // services failed, 4 not loaded: the registry list is empty).
  int32_t EnsureLoaded();
  // 0 switched; 1 not listed (before Windows 8); 4 not listed (from
  // Windows 8) or the system refused.
  int32_t SelectInputLanguage(uint32_t language_id);
  // `id` when listed, else 0.
  uint32_t FindLanguage(uint32_t id) const;

  virtual int32_t EnableImeInput(bool enable);
  // Entries created so far, the discarded ones included.
  virtual uint32_t GetInputLanguageCount() const;
  virtual uint32_t GetCurrentInputLanguageId();
  // 1 when there is no such entry or `info` is null.
  virtual int32_t GetInputLanguageByIndex(uint32_t index,
                                          VelkInputLanguageInfo* info);
  virtual int32_t GetInputLanguageById(uint32_t id,
                                       VelkInputLanguageInfo* info);
  virtual int32_t SelectInputLanguageById(uint32_t id);

  const std::vector<InputLanguageEntry>& entries() const { return entries_; }

 private:
  int32_t LoadInputLanguage();
  int32_t LoadInputLanguageWin10();
  const InputLanguageEntry* Find(uint32_t id) const;
  void Fill(const InputLanguageEntry& entry, VelkInputLanguageInfo* info);

  const InputLanguageOutside outside_;
  int32_t status_ = 4;
  uint32_t count_ = 0;
  std::vector<InputLanguageEntry> entries_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_OVERLAY_VELK_INPUT_LANGUAGE_H_
