/*
 * Builds the folder an installer is started from and starts it there. LayOutBuilder copies the
 * library, the program and setup into place; the setup_path it returns is what StartInstaller
 * takes, along with a line from PreviewCommandLine or ExportCommandLine. No state is kept between
 * the calls, but the files must be in place before the start.
 */
#include "sandbox/installer_builder/crateworks.h"

#include <filesystem>
#include <fstream>

#include "platform/paths.h"

namespace crateworks {
namespace {

namespace fs = std::filesystem;

constexpr char kProgramName[] = "Pack&Forge";
constexpr char kProgramBuiltAs[] = "crateworks_forge";
// forge_main.cc spells out the same name to find the template's size.
constexpr char kTemplateFileName[] = "Template.#tempSetupConf#";

// Overwrites, so a folder can be laid out again; failures come back as false, not as exceptions.
bool Copy(const std::string& from, const std::string& to) {
  std::error_code error;
  return fs::copy_file(from, to, fs::copy_options::overwrite_existing, error) &&
         !error;
}

}  // namespace

std::optional<Layout> LayOutBuilder(
    const std::string& root, const std::string& setup,
    std::optional<std::span<const uint8_t>> template_bytes,
    std::span<const std::string> beside) {
  // The function's own address finds the folder of the module holding this code, which may differ
  // from the running program's.
  std::string own_folder = velk::platform::ModuleDirOf(
      reinterpret_cast<const void*>(&LayOutBuilder));
  Layout layout{root, root + "/setup", root + "/setup/setup"};
  std::error_code error;
  fs::create_directories(layout.installer_folder, error);
  if (error ||
      !Copy(own_folder + "/" + velk::platform::ModuleFileName("Crateworks"),
            root + "/" + velk::platform::ModuleFileName("Crateworks")) ||
      !Copy(own_folder + "/" + kProgramBuiltAs, root + "/" + kProgramName) ||
      !Copy(setup, layout.setup_path))
    return std::nullopt;
  std::string setup_folder = velk::platform::DirName(setup);
  for (const std::string& name : beside) {
    if (!Copy(setup_folder + "/" + name, layout.installer_folder + "/" + name))
      return std::nullopt;
  }
  // An empty span still writes an empty file; only nullopt skips it.
  if (template_bytes) {
    std::ofstream out(layout.installer_folder + "/" + kTemplateFileName,
                      std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(template_bytes->data()),
              static_cast<std::streamsize>(template_bytes->size()));
    // Flushed here so a failed write is noticed before success is returned.
    if (!out.flush()) return std::nullopt;
  }
  return layout;
}

std::string PreviewCommandLine(int64_t template_length,
                               const std::string& token) {
  // For example "test_verydata,2048,tokentoken1".
  return "test_verydata," + std::to_string(template_length) + "," + token;
}

std::string ExportCommandLine(const std::string& part2) {
  return "Output configuration file," + part2;
}

bool StartInstaller(const std::string& setup_path,
                    const std::string& command_line,
                    velk::platform::ChildProcess* child, std::string* error) {
  return child->StartAs(setup_path, command_line, {},
                        velk::platform::DirName(setup_path), error);
}

}  // namespace crateworks
