// The start-up check of a built installer: the carried helper library is
// written out, loaded and asked to check the blocks appended to setup's own
// file; it hands over "Res" (the template configuration) and "BiD" (the core
// installer library), which is written out and loaded in turn. Runs once, on
// the window's thread, before anything else of the install engine.
#ifndef VELK_INSTALLER_STARTUP_CHECK_H_
#define VELK_INSTALLER_STARTUP_CHECK_H_

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "installer/value_cells.h"

namespace setup {

enum class StartupOutcome {
  kPassed,       // both libraries loaded, the core library's entry known
  kCheckFailed,  // the blocks failed the check: the caller says so and ends
  kEnded,        // a box has said why; the program ends with code 0
};

// What the check leaves for the install engine, which keeps both libraries
// loaded until it is destroyed.
struct StartupState {
  uintptr_t helper_module = 0;
  uintptr_t core_module = 0;
  uintptr_t core_entry = 0;  // the command dispatcher; 0 until loaded
  ByteSetCell res;
  ByteSetCell bid;
};

struct StartupCheckOptions {
  // The helper library's image; the carried one unless a test gives another.
  std::span<const uint8_t> helper_image;
  // Builder preview mode, in which a failed check takes the core library from
  // the installer's folder instead. The command-line modes decide it.
  std::function<bool()> preview_mode = [] { return false; };
  // The installer's folder: the executable's.
  std::string installer_folder;
};

// The options of a normal start: the carried helper, no preview, the
// executable's folder.
StartupCheckOptions DefaultStartupCheckOptions();

// Loads the helper and checks the blocks into `state`. Answers kPassed, or
// kCheckFailed when the check did not answer 1 outside preview mode; every
// other failure shows its error box (journalled) and answers kEnded. The
// files written are not removed.
StartupOutcome LoadHelperAndCheckIntegrity(StartupState* state,
                                           const StartupCheckOptions& options);

// Loads the library at `path` as the core installer library: the module's
// base goes to `*module` (also when a later test fails), and the answer is
// base + the ELF entry of a 64-bit shared object whose entry is set; 0 for a
// failed load, another kind of image or no entry.
uintptr_t LoadCoreLibrary(const std::string& path, uintptr_t* module);

// The box shown when the check fails outside preview mode.
inline constexpr char kCheckFailedText[] = "Error:0x00E1130";

// The line each box of a damaged installer adds below the system's own text:
// what happened and what the player can do.
inline constexpr char kDamagedBlocksHelp[] =
    "\r\n安装程序的数据已损坏（数据块校验未通过），没有安装任何文件：请重新下载"
    "安装程序。";
inline constexpr char kUnloadableHelp[] =
    "\r\n安装程序的组件无法载入，没有安装任何文件：请重新下载安装程序，或让杀毒"
    "软件"
    "放行后再运行。";
inline constexpr char kSmallResHelp[] =
    "\r\n安装程序的配置数据不完整，没有安装任何文件：请重新下载安装程序。";

}  // namespace setup

#endif  // VELK_INSTALLER_STARTUP_CHECK_H_
