#include "sdk/common/crash/crash_utils.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "platform/file_system.h"
#include "platform/file_version.h"
#include "platform/net_adapter.h"
#include "platform/owned_file.h"
#include "platform/paths.h"
#include "platform/random.h"
#include "sdk/common/crash/crash_format.h"
#include "sdk/common/crash/crash_string_cipher.h"
#include "sdk/common/guid_string.h"
#include "sdk/common/string_util.h"

// Only narrow text goes through the reader (UTF-8 mode), so it needs none of
// the library's wide-character converters; this is the one file that
// compiles the reader's code.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

namespace velk::crash {
namespace {

constexpr size_t kFormatBufferLength = 1024;
// A settings file is a few lines; anything far larger is not one of ours.
constexpr size_t kMaxSettingsFileBytes = 1 << 20;

// The English texts of the sender's dialogs; only the version key of the
// first section is read here.
constexpr char16_t kBuiltinLangText[] =
    u"[Settings]\r\n"
    u"CrashRptVersion=1002\r\n"
    u"\r\n"
    u"[MainDlg]\r\n"
    u"DlgCaption=Error Report\r\n"
    u"HeaderText=%s has stopped working\r\n"
    u"SubHeaderText=Please help us fix the problem by sending an error "
    u"report.\r\n"
    u"WhatIsInThisReport=What does this report contain?\r\n"
    u"CloseTheProgram=Close the program\r\n"
    u"SendReport=Send report\r\n"
    u"\r\n"
    u"[ProgressDlg]\r\n"
    u"DlgCaption=Sending Error Report\r\n"
    u"CollectingCrashInfo=Collecting crash information...\r\n"
    u"Cancel=Cancel\r\n"
    u"Close=Close\r\n"
    u"\r\n"
    u"[DetailDlg]\r\n"
    u"DlgCaption=Error Report Details\r\n"
    u"Name=Name\r\n"
    u"Description=Description\r\n"
    u"Size=Size\r\n"
    u"Close=Close\r\n";

bool IsWhiteSpace(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' ||
         c == u'\r';
}

bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

// Loads `text` (UTF-8) and answers the value of section/key; false when the
// text is no INI text or the key is missing.
bool ReadIniValue(const std::string& text, const char* section, const char* key,
                  std::string* value) {
  try {
    CSimpleIniA ini(/*a_bIsUtf8=*/true, /*a_bMultiKey=*/false,
                    /*a_bMultiLine=*/false);
    if (ini.LoadData(text.data(), text.size()) < 0) return false;
    const char* found = ini.GetValue(section, key, nullptr);
    if (found == nullptr) return false;
    *value = found;
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// True when `folder` is a folder now, made here or there before.
bool MakeOneFolder(const std::string& folder) {
  int error = 0;
  if (platform::MakeDirectory(folder, &error)) return true;
  return error == EEXIST &&
         platform::KindOf(folder) == platform::PathKind::kDirectory;
}

}  // namespace

std::u16string GetExePath() { return Utf8ToWide(platform::ExecutablePath()); }

std::u16string ExeBaseNameOf(const std::u16string& path) {
  size_t slash = path.find_last_of(u"/\\");
  std::u16string name =
      slash == std::u16string::npos ? path : path.substr(slash + 1);
  size_t dot = name.find(u'.');
  if (dot != std::u16string::npos) name.resize(dot);
  return name;
}

std::u16string GetExeBaseName() { return ExeBaseNameOf(GetExePath()); }

__attribute__((noinline)) platform::ModuleHandle GetCallerModule() {
  return platform::ModuleContaining(__builtin_return_address(0));
}

std::u16string GetModuleFolder(platform::ModuleHandle module) {
  std::string path = module == nullptr ? platform::ExecutablePath()
                                       : platform::ModulePathOf(module);
  std::u16string wide = Utf8ToWide(path);
  size_t slash = wide.find_last_of(u"/\\");
  if (slash != std::u16string::npos) wide.resize(slash);
  return wide;
}

std::u16string GetThisModuleFolder() {
  // Any address of this component names the module it is linked into, which
  // stays where it is while this code runs: looked up once.
  static const std::u16string* const kFolder = [] {
    static const char marker = 0;
    return new std::u16string(
        GetModuleFolder(platform::ModuleContaining(&marker)));
  }();
  return *kFolder;
}

int GetLocalAppDataFolder(std::u16string* out) {
  out->clear();
  std::string folder = platform::LocalAppDataDir();
  if (folder.empty()) return 1;
  std::u16string wide = Utf8ToWide(folder);
  if (!CreateDirectoryPath(wide)) return 1;
  *out = wide;
  return 0;
}

bool MakeFolder(const std::u16string& path) {
  std::string native;
  return !path.empty() && WideToUtf8Strict(path, &native) &&
         MakeOneFolder(native);
}

bool CreateDirectoryPath(const std::u16string& path) {
  if (path.empty()) return false;
  std::string native;
  if (!WideToUtf8Strict(path, &native)) return false;
  // The folder is mostly there already, or only its last part is missing:
  // the whole path first spares two calls for each part above it.
  if (MakeOneFolder(native)) return true;
  // A relative path is one folder, as a path without a drive is there.
  if (native[0] != '/') return false;
  size_t position = 1;
  while (true) {
    size_t slash = native.find('/', position);
    std::string folder =
        slash == std::string::npos ? native : native.substr(0, slash);
    if (!folder.empty() && folder != "/" && !MakeOneFolder(folder)) {
      return false;
    }
    if (slash == std::string::npos) return true;
    position = slash + 1;
  }
}

bool HasWildcard(const std::u16string& path) {
  std::u16string_view view(path);
  if (view.substr(0, 4) == u"\\\\?\\") view.remove_prefix(4);
  return view.find_first_of(u"*?") != std::u16string_view::npos;
}

void ToBackslashes(std::u16string* text) {
  for (char16_t& c : *text) {
    if (IsSeparator(c)) c = u'/';
  }
}

void TrimLeft(std::u16string* text) {
  size_t start = 0;
  while (start < text->size() && IsWhiteSpace((*text)[start])) ++start;
  text->erase(0, start);
}

void TrimRight(std::u16string* text) {
  size_t end = text->size();
  while (end > 0 && IsWhiteSpace((*text)[end - 1])) --end;
  text->resize(end);
}

int CreateGuidText(std::u16string* wide, std::string* narrow) {
  uint8_t bytes[16];
  if (!platform::RandomBytes(bytes, sizeof(bytes), nullptr)) return 1;
  bytes[7] = static_cast<uint8_t>((bytes[7] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // variant
  // The request GUIDs keep their third group in lower case; these do not.
  std::string text = FormatGuid(bytes);
  for (char& c : text) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  if (narrow != nullptr) *narrow = text;
  if (wide != nullptr) *wide = Utf8ToWide(text);
  return 0;
}

std::string GetMacAddressText() {
  std::vector<uint8_t> address;
  if (!platform::FirstAdapterHardwareAddress(&address)) return {};
  std::string text;
  bool any_set = false;
  for (uint8_t byte : address) {
    char digits[3];
    std::snprintf(digits, sizeof(digits), "%02x", byte);
    text += digits;
    any_set = any_set || byte != 0;
  }
  return any_set ? text : std::string();
}

void TextAskedAhead::Prefetch() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    ++asking_;
  }
  std::string text = ask_();
  {
    std::lock_guard<std::mutex> lock(lock_);
    kept_ = std::move(text);
    --asking_;
  }
  answered_.notify_all();
}

std::string TextAskedAhead::Take() {
  {
    std::unique_lock<std::mutex> lock(lock_);
    answered_.wait(lock, [this] { return asking_ == 0; });
    if (kept_) {
      std::string text = std::move(*kept_);
      kept_.reset();
      return text;
    }
  }
  return ask_();
}

TextAskedAhead& MachineIdAhead() {
  static TextAskedAhead* const ahead = new TextAskedAhead(&GetMacAddressText);
  return *ahead;
}

std::u16string GetModuleProductVersion(const std::u16string& path) {
  std::string native;
  if (!WideToUtf8Strict(path, &native)) return {};
  platform::FileVersion version;
  if (!platform::ReadFileVersion(native, &version, nullptr)) return {};
  char text[48];
  std::snprintf(
      text, sizeof(text), "%u.%u.%u.%u", version.most_significant >> 16,
      version.most_significant & 0xFFFF, version.least_significant >> 16,
      version.least_significant & 0xFFFF);
  return Utf8ToWide(text);
}

void FormatWString(std::u16string* out, const char16_t* format, ...) {
  char16_t buffer[kFormatBufferLength] = {};
  va_list args;
  va_start(args, format);
  size_t n = FormatUtf16(buffer, kFormatBufferLength, format, args);
  va_end(args);
  out->assign(buffer, n);
}

void FormatString(std::string* out, const char* format, ...) {
  char buffer[kFormatBufferLength] = {};
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  out->assign(buffer);
}

std::u16string GetBuiltinLangVersion() {
  // The text is built in: read once, by whichever thread asks first.
  static const std::u16string kVersion = [] {
    std::string value;
    if (!ReadIniValue(WideToUtf8(kBuiltinLangText), "Settings",
                      "CrashRptVersion", &value)) {
      return std::u16string();
    }
    return Utf8ToWide(value);
  }();
  return kVersion;
}

int ParseWatchThreadValue(const std::string& value) {
  if (value.empty()) return 0;
  const char* digits = value.c_str();
  int base = 10;
  if (value.size() >= 2 && value[0] == '0' &&
      (value[1] == 'x' || value[1] == 'X')) {
    if (value.size() == 2) return 0;
    digits += 2;
    base = 16;
  }
  char* end = nullptr;
  errno = 0;
  long number = std::strtol(digits, &end, base);
  if (end == digits || *end != '\0' || errno == ERANGE || number > INT_MAX ||
      number < INT_MIN) {
    return 0;
  }
  return static_cast<int>(number);
}

int ReadUseWatchThread(const std::u16string& path) {
  std::string native;
  if (!WideToUtf8Strict(path, &native)) return 0;
  std::string content;
  if (platform::ReadOwnedRegularFile(native, kMaxSettingsFileBytes, &content,
                                     nullptr) !=
      platform::OwnedFileStatus::kOk) {
    return 0;
  }
  if (content.empty() || !DecryptString(&content)) return 0;
  std::string value;
  if (!ReadIniValue(content, "VelkCrashSender", "UseWatchThread", &value)) {
    return 0;
  }
  // The value had to fit a 64-byte buffer with its terminator.
  if (value.size() > 63) return 0;
  return ParseWatchThreadValue(value);
}

bool IsWatchThreadEnabled() {
  static const bool kEnabled =
      ReadUseWatchThread(GetThisModuleFolder() + u"/faultmail_config.ini") != 0;
  return kEnabled;
}

void CrashCriticalSection::Init() { deleted_.store(false); }

void CrashCriticalSection::Delete() { deleted_.store(true); }

void CrashCriticalSection::Enter() {
  if (!deleted_.load()) section_.Enter();
}

void CrashCriticalSection::Leave() {
  if (!deleted_.load()) section_.Leave();
}

}  // namespace velk::crash
