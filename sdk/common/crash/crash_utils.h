// Support operations of the crash component: module and folder paths, folder
// creation, GUID and adapter-address texts, version text, trimming and
// formatting, the two settings it reads from INI text and the lock of its QoS
// reporter. Paths are UTF-16 text in the native form: "/" separates folders.
// Every operation reports failure through its result and never logs.
#ifndef VELK_SDK_COMMON_CRASH_CRASH_UTILS_H_
#define VELK_SDK_COMMON_CRASH_CRASH_UTILS_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/critical_section.h"
#include "platform/module.h"

namespace velk::crash {

// Paths and folders.
std::u16string GetExePath();
std::u16string GetExeBaseName();
// The part of `path` after its last separator, cut before its first dot.
std::u16string ExeBaseNameOf(const std::u16string& path);
platform::ModuleHandle GetCallerModule();
// The module's file path without its last component; null: the executable.
std::u16string GetModuleFolder(platform::ModuleHandle module);
// The folder of the module this component is linked into.
std::u16string GetThisModuleFolder();
// The user's local application data folder, created when missing; 0 on
// success, 1 on failure.
int GetLocalAppDataFolder(std::u16string* out);
// Creates every missing folder of an absolute path. A relative path is one
// folder, made only when its parent exists. A "\" is no separator here.
bool CreateDirectoryPath(const std::u16string& path);
// Makes the one folder `path` names, whose parent must be there; true when it
// is a folder now, made here or there before.
bool MakeFolder(const std::u16string& path);
bool HasWildcard(const std::u16string& path);
// Makes every separator the native one: a "\" in outside input separates
// folders too.
void ToBackslashes(std::u16string* text);
void TrimLeft(std::u16string* text);
void TrimRight(std::u16string* text);

// Identifiers and versions. A new random (version 4) GUID as 36 upper-case
// characters into each output given; 0, or 1 with both untouched when no
// random bits could be had.
int CreateGuidText(std::u16string* wide, std::string* narrow);
// Two lower-case digits per byte of the first adapter's hardware address;
// empty when there is none or it is all zero.
std::string GetMacAddressText();
// A text asked for ahead of its use, while its user has time to spare, and
// handed out once: a take with none kept asks at that moment. A take while
// a prefetch is asking waits for that answer rather than asking beside it:
// the prefetch began first, so its answer comes sooner.
class TextAskedAhead {
 public:
  explicit TextAskedAhead(std::string (*ask)()) : ask_(ask) {}
  void Prefetch();
  std::string Take();

 private:
  std::string (*const ask_)();
  std::mutex lock_;
  std::condition_variable answered_;
  int asking_ = 0;  // prefetches under way
  std::optional<std::string> kept_;
};
// GetMacAddressText's: the thread that makes the install's parts ahead
// (CrashInstallAhead) asks it while the start-up goes on, the install that
// follows takes it, or asks itself when it comes first.
TextAskedAhead& MachineIdAhead();
// "%u.%u.%u.%u" of the file's version record; empty when it has none.
std::u16string GetModuleProductVersion(const std::u16string& path);

// printf-style formatting into a 1,024-unit buffer (at most 1,023 units).
void FormatWString(std::u16string* out, const char16_t* format, ...);
void FormatString(std::string* out, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Settings read from INI text.
std::u16string GetBuiltinLangVersion();
int ReadUseWatchThread(const std::u16string& path);
// "faultmail_config.ini" beside this module, read once per process.
bool IsWatchThreadEnabled();
// Parses the value of "UseWatchThread": decimal, or hexadecimal after "0x";
// 0 for anything else.
int ParseWatchThreadValue(const std::string& value);

// The lock of the crash QoS reporter: Enter and Leave do nothing once it has
// been deleted, so a reporter shutting down never touches a dead lock.
class CrashCriticalSection {
 public:
  void Init();
  void Delete();
  void Enter();
  void Leave();

 private:
  platform::CriticalSection section_;
  std::atomic<bool> deleted_{true};
};

}  // namespace velk::crash

#endif  // VELK_SDK_COMMON_CRASH_CRASH_UTILS_H_
