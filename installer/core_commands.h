// The numbered command interface of the core installer library. The
// library's entry, given its own address and a command code, answers the
// address of that command's handler, which takes seven argument words and two
// zeros. Every argument is an integer or the address of a value cell.
#ifndef VELK_INSTALLER_CORE_COMMANDS_H_
#define VELK_INSTALLER_CORE_COMMANDS_H_

#include <cstdint>
#include <initializer_list>

namespace setup {

// The commands the installer sends.
enum CoreCommand : int32_t {
  kLoadTemplate = 1024550,         // &Res, &kind, &selected, &value4, &records
  kReadTemplateField = 1024551,    // &id, &name, &value, &type
  kTakeRecords = 1024553,          // &records; 1 means uninstall mode
  kSetProgressCallback = 1024554,  // callback address
  kFinishFiles = 1024556,          // path text
  kStartInstall = 1024557,         // path text, 1, &records, flag, flag
  kUninstall = 1024558,            // 1
  kPrepareFile = 1024559,          // &path, &file, &password
  kInstallFile = 1024560,          // &path, &file, &password [, callback]
  kInstallLocalization = 1024561,  // &path, &file, &password
  kCheckFiles = 1048267,           // selected index, flag; text address
};

// Whether the answer of 1024560 says the core library refused the pack: a
// negative answer, after which nothing of the pack is in place (it did not
// match its size or digest, or could not be read or copied). What the
// library said of it came through the progress callback's text.
inline bool PackRefused(intptr_t answer) {
  return static_cast<int32_t>(answer) < 0;
}

// The progress callback's form: (type, value) → type.
using CoreProgressCallback = intptr_t (*)(intptr_t type, intptr_t value);

// The loaded core library's entry; 0 while none is loaded. Set by the start-up
// check's caller on the window's thread before any command is sent.
uintptr_t CoreEntry();
void SetCoreEntry(uintptr_t entry);

// Calls `code` with nine words: the words of `args` in order, then zeros.
uintptr_t CallByAddress(uintptr_t code, std::initializer_list<uintptr_t> args);

// Sends command `code` with up to seven arguments (the rest 0) and answers
// its result. 0 without a core library. In builder preview mode the commands
// that would install (1024556, 1024557, 1024560) are not sent: a box says
// "调试模式下无法执行调试" and the answer is 0. Any thread (the install
// worker sends the file commands).
intptr_t CallCoreCommand(int32_t code,
                         std::initializer_list<uintptr_t> args = {});

// The box shown for a command refused in preview mode.
inline constexpr char kPreviewRefusedText[] = "调试模式下无法执行调试";

}  // namespace setup

#endif  // VELK_INSTALLER_CORE_COMMANDS_H_
