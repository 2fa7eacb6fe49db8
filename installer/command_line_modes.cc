/*
 * Decides from the command line how a setup run behaves and carries out the side effects of that
 * choice. An evaluation takes the inputs, gathers facts about the builder's files if the line has
 * three parts, lets a classifier without side effects pick the mode, then writes a log, exports
 * and ends, or stores the preview token. The test inputs and the token share one mutex, while the
 * two function pointers are atomics and need no lock.
 */
#include "installer/command_line_modes.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>

#include "installer/template_fields.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/tick.h"

namespace setup {
namespace {

constexpr size_t kExportPart2MinBytes = 11;
constexpr size_t kTokenMinBytes = 11;

struct ModeState {
  std::mutex mutex;  // guards everything below
  std::optional<ModeInputs> inputs_for_testing;
  std::string token;
};

ModeState& TheState() {
  // Allocated once and never freed, so it stays valid for code that still runs while std::exit
  // destroys static objects.
  static ModeState* state = new ModeState;
  return *state;
}

std::atomic<DeclareFieldsRoutine> declare_fields{nullptr};
std::atomic<void (*)(int)> program_end{nullptr};

// Writes `text` as the whole file; a failed write is not the run's concern.
void WriteLog(const std::string& path, const std::string& text) {
  // A stream that fails to open ignores the write below. Binary mode keeps the line ends as the
  // text has them.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The folder above `folder`: without an ending separator, cut after its last
// separator.
std::string ParentFolder(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // "/opt/game/" gives "/opt"; "/opt" gives an empty text, to which ReadPreviewFiles adds "/"
  // before the file name.
  size_t slash = folder.rfind('/');
  return slash == std::string::npos ? std::string() : folder.substr(0, slash);
}

bool IsFile(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

PreviewFiles ReadPreviewFiles(const ModeInputs& inputs) {
  PreviewFiles files;
  std::error_code error;
  std::string template_path = inputs.installer_folder + "/" + kTemplateFileName;
  // With the error overload a missing file throws nothing, and template_length keeps its 0.
  uintmax_t length = std::filesystem::file_size(template_path, error);
  if (!error) files.template_length = static_cast<int64_t>(length);
  std::string parent = ParentFolder(inputs.installer_folder);
  files.builder_library = IsFile(
      parent + "/" + velk::platform::ModuleFileName(kBuilderLibraryName));
  files.builder_program = IsFile(parent + "/" + kBuilderProgramName);
  return files;
}

}  // namespace

ModeInputs CurrentModeInputs() {
  {
    // The inner block frees the lock before the platform calls; a test's inputs are copied out
    // while it is held.
    ModeState& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.inputs_for_testing) return *state.inputs_for_testing;
  }
  ModeInputs inputs;
  inputs.command_line = velk::platform::ProcessCommandLine();
  inputs.installer_folder = velk::platform::ExecutableDir();
  inputs.installer_file =
      velk::platform::BaseName(velk::platform::ExecutablePath());
  return inputs;
}

void SetModeInputsForTesting(std::optional<ModeInputs> inputs) {
  ModeState& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.inputs_for_testing = std::move(inputs);
}

std::vector<std::string> SplitCommandLine(std::string_view command_line) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t comma = command_line.find(',', start);
    // With no comma left, the count is at least the length of the rest and substr clamps it. An
    // empty line gives one empty part, ",," gives three.
    parts.emplace_back(command_line.substr(start, comma - start));
    if (comma == std::string_view::npos) return parts;
    start = comma + 1;
  }
}

int64_t LeadingInteger(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+'))
    negative = text[i++] == '-';
  int64_t value = 0;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    int digit = text[i] - '0';
    // Tested before the multiplication, since signed overflow is undefined. After
    // 922337203685477580 a digit 7 still fits and gives the maximum; a digit 8 saturates.
    if (value > (kMax - digit) / 10) return negative ? -kMax : kMax;
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

ModeDecision ClassifyCommandLine(std::string_view command_line,
                                 const PreviewFiles& files) {
  ModeDecision decision;
  // The version word wins over the other modes wherever it stands, even inside an export line.
  if (command_line.find(kVersionWord) != std::string_view::npos) {
    decision.mode = CommandLineMode::kVersionLog;
    return decision;
  }
  std::vector<std::string> parts = SplitCommandLine(command_line);
  if (parts.size() == 2 && parts[1].size() >= kExportPart2MinBytes &&
      parts[0] == kExportPart1) {
    decision.mode = CommandLineMode::kExport;
    return decision;
  }
  if (parts.size() != 3) return decision;
  // All five are evaluated, without stopping at the first failure, so the log shows each failed
  // one in this order: with a template of 120 bytes, "test_verydata,121,tokentoken1" gives 真假真真真.
  const bool checks[] = {
      parts[0] == kPreviewPart1,
      LeadingInteger(parts[1]) == files.template_length,
      parts[2].size() >= kTokenMinBytes,
      files.builder_library,
      files.builder_program,
  };
  bool all = true;
  for (bool check : checks) {
    decision.checks += check ? "真" : "假";
    all = all && check;
  }
  if (all) {
    decision.mode = CommandLineMode::kPreview;
    decision.token = parts[2];
    decision.checks.clear();
  } else {
    decision.mode = CommandLineMode::kPreviewRefused;
  }
  return decision;
}

bool ParseCommandLineModes() {
  ModeInputs inputs = CurrentModeInputs();
  // Only a three-part line looks at the builder's files.
  PreviewFiles files;
  if (SplitCommandLine(inputs.command_line).size() == 3)
    files = ReadPreviewFiles(inputs);
  ModeDecision decision = ClassifyCommandLine(inputs.command_line, files);
  switch (decision.mode) {
    case CommandLineMode::kNormal:
      return false;
    case CommandLineMode::kVersionLog:
      // CallCoreCommand evaluates the modes for each command it passes on, so this log is
      // rewritten with a new tick count each time.
      WriteLog(
          inputs.installer_folder + "/" + inputs.installer_file + ".log",
          kVersionLogText + std::to_string(velk::platform::GetTickCount()));
      return false;
    case CommandLineMode::kExport:
      if (TheDeclareFieldsRoutine() == nullptr) return false;
      RunTemplateExport(inputs.installer_folder);
      // Does not return, so control cannot run on into the preview case.
      EndProgram(0);
    case CommandLineMode::kPreview: {
      ModeState& state = TheState();
      std::lock_guard<std::mutex> lock(state.mutex);
      // A later evaluation that finds another mode leaves this token in place.
      state.token = decision.token;
      return true;
    }
    case CommandLineMode::kPreviewRefused:
      WriteLog(inputs.installer_folder + "/" + kPreviewLogName,
               decision.checks);
      return false;
  }
  return false;
}

std::string PreviewToken() {
  ModeState& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.token;
}

void SetDeclareFieldsRoutine(DeclareFieldsRoutine routine) {
  declare_fields.store(routine);
}

DeclareFieldsRoutine TheDeclareFieldsRoutine() { return declare_fields.load(); }

void EndProgram(int code) {
  // A test's function that returns still reaches std::exit, because callers rely on this never
  // returning; to keep the process alive it has to leave by throwing.
  if (void (*end)(int) = program_end.load(); end != nullptr) end(code);
  std::exit(code);
}

void SetProgramEndForTesting(void (*end)(int code)) { program_end.store(end); }

}  // namespace setup
