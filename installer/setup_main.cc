// The installer program: a thin front end over the installer library. Its
// command line is the installer builder's protocol, so the only option it
// reads itself is a lone --help.
#include <cstdio>
#include <cstring>

#include "installer/globals.h"
#include "installer/kit/message_box.h"
#include "installer/startup_check.h"

namespace {

constexpr char kUsage[] =
    "Usage: setup [--help]\n"
    "\n"
    "Installs the localization patch carried in the data blocks appended to\n"
    "this program's own file. At start it writes out and loads the libraries\n"
    "it carries (each into a file of its own process, never a shared folder),\n"
    "checks the appended blocks and loads the core installer library from\n"
    "them. Other arguments belong to the installer builder's protocol and are\n"
    "not options of this program.\n"
    "\n"
    "Settings (environment; unset or empty keeps the default):\n"
    "  SETUP_KIT_UI_SCRIPT           JSON file answering the message boxes,\n"
    "                                {\"message_boxes\": [{\"text_holds\": "
    "\"...\",\n"
    "                                \"answer\": 1}]}; else each box's "
    "default\n"
    "  SETUP_KIT_JOURNAL             file that receives one JSON line per box\n"
    "                                and kit call\n"
    "  SETUP_KIT_CLOCK               real (default) or virtual\n"
    "  SETUP_KIT_SNAPSHOT_DIR        folder of PNG snapshots of drawn "
    "pictures\n"
    "  SETUP_KIT_MAX_PICTURE_PIXELS  largest picture decoded, in pixels\n"
    "                                (default 16777216)\n"
    "  TMPDIR                        temporary folder, used only when no\n"
    "                                anonymous file can be had (a private\n"
    "                                0700 folder, removed at exit)\n"
    "\n"
    "Exit status: 0 always once started (a failure is shown in a message box\n"
    "before the program ends); 0 for --help.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  setup::ConstructGlobals();
  {
    setup::StartupState state;
    setup::StartupOutcome outcome = setup::LoadHelperAndCheckIntegrity(
        &state, setup::DefaultStartupCheckOptions());
    if (outcome == setup::StartupOutcome::kCheckFailed) {
      setup::kit::ShowMessageBox(
          setup::kCheckFailedText, "",
          setup::kit::kBoxOk | setup::kit::kBoxIconError);
    }
  }
  setup::DestroyGlobals();
  return 0;
}
