// The installer program: a thin front end over the installer library. Its
// command line is the installer builder's protocol, so the only option it
// reads itself is a lone --help.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "installer/installer_window.h"

namespace {

// The adjacent literals join into one string, and a line of output ends only at a "\n": a piece
// without one, such as "the ", runs on into the next piece. The text repeats values that the code
// holds elsewhere, so both must change together. The 16777216 given for SETUP_PREVIEW_MAX_DATA,
// for example, is the 16 << 20 that MaxPreviewData falls back to. That function also treats an
// empty variable like an unset one, as the heading of the settings promises.
constexpr char kUsage[] =
    "Usage: setup [--help]\n"
    "\n"
    "Installs the localization patch carried in the data blocks appended to\n"
    "this program's own file. At start it writes out and loads the libraries\n"
    "it carries (each into a file of its own process, never a shared folder),\n"
    "checks the appended blocks and loads the core installer library from\n"
    "them. Other arguments belong to the installer builder's protocol and are\n"
    "not options of this program: the whole command line (the name the "
    "program\n"
    "is started under first, arguments joined by spaces) is read as parts\n"
    "split at commas:\n"
    "  ...GetVersion...                       write <program>.log, then "
    "install\n"
    "  Output configuration file,<11+ bytes>  export the template fields to\n"
    "                                         Setup.TempSetup and exit\n"
    "  test_verydata,<length>,<11+ bytes>     builder preview on\n"
    "                                         Template.#tempSetupConf#\n"
    "\n"
    "Settings (environment; unset or empty keeps the default):\n"
    "  SETUP_KIT_UI_SCRIPT           JSON file answering the message boxes,\n"
    "                                {\"message_boxes\": [{\"text_holds\": "
    "\"...\",\n"
    "                                \"answer\": 1}]}; else each box's "
    "default;\n"
    "                                \"events\": [{\"at_ms\": 5000, "
    "\"component\":\n"
    "                                \"标签EX7\", \"event\": 4}, {\"at_ms\": "
    "9000,\n"
    "                                \"close\": true}] press the window's "
    "parts;\n"
    "                                \"folder_choosers\": [{\"folder\": "
    "\"/x\"},\n"
    "                                {\"cancel\": true}] answer the install\n"
    "                                folder's choosers in turn;\n"
    "                                \"snapshots\": [{\"at_ms\": 9000, "
    "\"name\":\n"
    "                                \"x\"}] save the window's image\n"
    "                                (no script: on a desktop the user "
    "answers)\n"
    "  SETUP_KIT_JOURNAL             file that receives one JSON line per box\n"
    "                                and kit call\n"
    "  SETUP_KIT_CLOCK               real (default) or virtual (the window\n"
    "                                ends once nothing is due)\n"
    "  SETUP_KIT_SNAPSHOT_DIR        folder of PNG snapshots of the window's\n"
    "                                image, as the desktop shows it\n"
    "  SETUP_KIT_DISPLAY             none: no window on the desktop even with\n"
    "                                DISPLAY set (default: the X display)\n"
    "  SETUP_KIT_SOUND               none: the music is journalled only\n"
    "                                (default: the sound server, if one runs)\n"
    "  SETUP_KIT_MAX_PICTURE_PIXELS  largest picture decoded, in pixels\n"
    "                                (default 16777216)\n"
    "  SETUP_PREVIEW_MAX_DATA        largest preview data block read from the\n"
    "                                builder, in bytes (default 16777216)\n"
    "  SETUP_WINDOWS_FOLDER          the Windows folder whose first character "
    "is\n"
    "                                the default path's drive (C:\\Windows)\n"
    "  XDG_DATA_HOME                 where drive-letter paths go: the default\n"
    "                                \"D:\\<name>\" is $XDG_DATA_HOME/<name>\n"
    "                                (else ~/.local/share/<name>)\n"
    "  TMPDIR                        temporary folder, used only when no\n"
    "                                anonymous file can be had (a private\n"
    "                                0700 folder, removed at exit)\n"
    "\n"
    "Exit status: 0 always once started (a failure is shown in a message box\n"
    "before the program ends); 0 for --help.\n";

}  // namespace

// The arguments serve only the test for --help. InstallerMain is given none of them, so a new
// option handled here would also have to be kept apart from the builder's comma-separated
// protocol, which covers the whole command line.
int main(int argc, char** argv) {
  // The count must be exactly 2, for two reasons. It guarantees that argv[1] exists before strcmp
  // reads it, and it leaves longer command lines to the protocol: "setup --help" prints the text,
  // while "setup --help x" starts the installer, as does "setup" alone.
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    // Printed before InstallerMain is entered, so asking for help writes out no library and opens
    // no window. fputs writes the text as it stands, so a percent sign added to it later would
    // need no escaping.
    std::fputs(kUsage, stdout);
    return 0;
  }
  // The result becomes the program's exit status, which the usage text describes as 0 even after a
  // failure; a caller has to learn of a failure in some other way.
  return setup::InstallerMain();
}
