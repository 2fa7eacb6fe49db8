// The modes one setup program serves, chosen by its command line: a normal
// install, a version log, the template export for the installer builder, and
// the builder's preview on a template file of its own. The mode is never
// kept: each evaluation reads the command line and the builder's files anew.
#ifndef VELK_INSTALLER_COMMAND_LINE_MODES_H_
#define VELK_INSTALLER_COMMAND_LINE_MODES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace setup {

// What an evaluation reads of the process.
struct ModeInputs {
  std::string command_line;      // the process's, argv[0] first
  std::string installer_folder;  // without a trailing separator
  std::string installer_file;    // setup's own file name
};

// The process's inputs, or those a test set.
ModeInputs CurrentModeInputs();
// Replaces the process's inputs for later evaluations; nothing restores them.
void SetModeInputsForTesting(std::optional<ModeInputs> inputs);

// The command line's parts: split at every ",", kept as they stand.
std::vector<std::string> SplitCommandLine(std::string_view command_line);

// What the builder's files say for the preview checks.
struct PreviewFiles {
  int64_t template_length = 0;   // 0 when the template file is missing
  bool builder_library = false;  // Crateworks beside the installer's folder
  bool builder_program = false;  // Pack&Forge there
};

enum class CommandLineMode {
  kNormal,
  kVersionLog,      // a normal run that writes the version log first
  kExport,          // export the template fields and end
  kPreview,         // builder preview with `token`
  kPreviewRefused,  // three parts that failed a check: `checks` go to temp.log
};

struct ModeDecision {
  CommandLineMode mode = CommandLineMode::kNormal;
  std::string token;   // kPreview: the third part
  std::string checks;  // kPreviewRefused: "真" or "假" per check, in order
};

// The mode a command line selects, without touching any file: what
// ParseCommandLineModes acts on. Any input is read safely.
ModeDecision ClassifyCommandLine(std::string_view command_line,
                                 const PreviewFiles& files);

// The value a text starts with: optional sign and decimal digits, saturated
// at the 64-bit bounds; 0 when it starts with no digit.
int64_t LeadingInteger(std::string_view text);

// Evaluates the modes (above) and acts on the one found: writes the version
// log ("<folder>/<file>.log") or "<folder>/temp.log", or exports the
// template and ends the program (once the declare-fields routine is known;
// before that the answer is false). True in builder preview mode. Any thread.
bool ParseCommandLineModes();

// The token of the last evaluation that selected preview mode; empty before.
std::string PreviewToken();

// The declare-fields routine the template export runs; null until
// InstallerEngine::Initialize keeps it.
using DeclareFieldsRoutine = void (*)();
void SetDeclareFieldsRoutine(DeclareFieldsRoutine routine);
DeclareFieldsRoutine TheDeclareFieldsRoutine();

// Ends the program with `code` (the cleanup registered at start runs). A test
// puts a function of its own in place; null restores the process exit.
[[noreturn]] void EndProgram(int code);
void SetProgramEndForTesting(void (*end)(int code));

// The files of the modes, in the installer's folder.
inline constexpr char kTemplateFileName[] = "Template.#tempSetupConf#";
inline constexpr char kPreviewLogName[] = "temp.log";
inline constexpr char kExportFileName[] = "Setup.TempSetup";
inline constexpr char kBuilderProgramName[] = "Pack&Forge";
inline constexpr char kBuilderLibraryName[] = "Crateworks";
inline constexpr char kExportPart1[] = "Output configuration file";
inline constexpr char kPreviewPart1[] = "test_verydata";
inline constexpr char kVersionWord[] = "GetVersion";
inline constexpr char kVersionLogText[] =
    "雾松之境(VNR_Pack-forge)\r\nVNR游戏小组核心，Setup_Call_VNR：";

}  // namespace setup

#endif  // VELK_INSTALLER_COMMAND_LINE_MODES_H_
