/*
 * Sends numbered commands through one entry address: the entry is asked for the command's handler,
 * which is then called with the caller's arguments. SetCoreEntry has to come first, since without
 * an entry every command answers 0. In builder preview, three commands are refused with a box
 * before the entry is called.
 */
#include "installer/core_commands.h"

#include <atomic>
#include <vector>

#include "installer/command_line_modes.h"
#include "installer/kit/message_box.h"
#include "installer/module_lookup.h"

namespace setup {
namespace {

constexpr size_t kCallWords = 9;
constexpr size_t kCommandArguments = 7;

std::atomic<uintptr_t> core_entry{0};

bool RefusedInPreview(int32_t code) {
  return code == kFinishFiles || code == kStartInstall || code == kInstallFile;
}

}  // namespace

uintptr_t CoreEntry() { return core_entry.load(); }

void SetCoreEntry(uintptr_t entry) { core_entry.store(entry); }

uintptr_t CallByAddress(uintptr_t code, std::initializer_list<uintptr_t> args) {
  // Short lists are padded with zeros to nine words, longer ones cut.
  std::vector<uintptr_t> words(args);
  words.resize(kCallWords, 0);
  return CallWithArgumentArray(code, words, false);
}

intptr_t CallCoreCommand(int32_t code, std::initializer_list<uintptr_t> args) {
  uintptr_t entry = CoreEntry();
  if (entry == 0) return 0;
  if (args.size() > kCommandArguments) return 0;
  // The mode is read anew for every command: its files may come and go.
  if (ParseCommandLineModes() && RefusedInPreview(code)) {
    kit::ShowMessageBox(kPreviewRefusedText, "",
                        kit::kBoxOk | kit::kBoxIconError);
    return 0;
  }
  // The code is sign-extended, so -1 fills the whole word.
  uintptr_t handler = CallByAddress(
      entry, {entry, static_cast<uintptr_t>(static_cast<intptr_t>(code))});
  if (handler == 0) return 0;
  return static_cast<intptr_t>(CallByAddress(handler, args));
}

}  // namespace setup
