// libCrateworks.so: the installer builder's side of setup's command-line
// protocol, as the builder lays out its folder and starts setup. The
// builder's folder holds the builder library and the "Pack&Forge" program;
// the installer sits in a folder below it, with the template file beside it.
#ifndef VELK_SANDBOX_INSTALLER_BUILDER_CRATEWORKS_H_
#define VELK_SANDBOX_INSTALLER_BUILDER_CRATEWORKS_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/process.h"

#define CRATEWORKS_EXPORT __attribute__((visibility("default")))

namespace crateworks {

struct Layout {
  std::string root;              // the builder's folder
  std::string installer_folder;  // root + "/" + the installer's folder name
  std::string setup_path;        // the installer's copy of setup
};

// Lays out a builder under the existing folder `root`: copies of this library
// and of the builder program in `root`, a copy of `setup` in `root/setup`
// with the libraries setup needs beside it (`beside`, copied from the folder
// of `setup`) and, unless it is nothing, `template_bytes` as the template
// file. Nothing when a copy fails.
CRATEWORKS_EXPORT std::optional<Layout> LayOutBuilder(
    const std::string& root, const std::string& setup,
    std::optional<std::span<const uint8_t>> template_bytes,
    std::span<const std::string> beside = {});

// The command lines of the builder: preview on the template file, and the
// template export.
CRATEWORKS_EXPORT std::string PreviewCommandLine(int64_t template_length,
                                                 const std::string& token);
CRATEWORKS_EXPORT std::string ExportCommandLine(const std::string& part2);

// Starts setup as the builder does: the command line as the name it is
// started under, the installer's folder as its current folder.
CRATEWORKS_EXPORT bool StartInstaller(const std::string& setup_path,
                                      const std::string& command_line,
                                      velk::platform::ChildProcess* child,
                                      std::string* error);

}  // namespace crateworks

#endif  // VELK_SANDBOX_INSTALLER_BUILDER_CRATEWORKS_H_
