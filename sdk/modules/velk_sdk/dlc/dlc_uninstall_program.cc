/*
 * Finds the program a DLC folder names in its configuration and runs it under a time limit. The
 * value is checked first as text and then as a resolved path on disk, and the resolved path is the
 * one started. Having nothing to run counts as success with an empty path, which the runner must
 * tell apart from a refusal. The limit is handed in by the caller; the runner does not read the
 * environment itself.
 */
#include "sdk/modules/velk_sdk/dlc/dlc_uninstall_program.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/environment.h"
#include "platform/process.h"
#include "sdk/common/ini_file.h"
#include "sdk/common/velk_log.h"

namespace velk {
namespace fs = std::filesystem;

namespace {

constexpr char kConfigName[] = "install-config.ini";
// The value is read into a buffer of 520 UTF-16 units on the platform
// client; the same cut applies here.
constexpr size_t kValueBufferChars = 520;

// True when `inner` lies below `outer`; both canonical.
bool IsInside(const fs::path& outer, const fs::path& inner) {
  // Compares whole path components, not characters, so /dlc/4 does not contain /dlc/42/run.sh.
  // Reaching the end of `outer` means that all its components matched.
  auto outer_end = outer.end();
  auto [mismatch, unused] =
      std::mismatch(outer.begin(), outer_end, inner.begin(), inner.end());
  return mismatch == outer_end && inner != outer;
}

}  // namespace

int UninstallProgramTimeoutMs() {
  std::string text =
      platform::EnvironmentOr("VELK_DLC_UNINSTALL_TIMEOUT_MS", "");
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  // Trailing text such as "1500x" stops strtol early and gives the default. The upper bound of one
  // hour is itself allowed, and it keeps the cast to int below in range.
  if (text.empty() || *end != '\0' || value <= 0 || value > 3600000) {
    return kDefaultUninstallProgramTimeoutMs;
  }
  return static_cast<int>(value);
}

bool ResolveUninstallProgram(const fs::path& dlc_folder, fs::path* program,
                             std::string* error) {
  *program = fs::path();
  std::error_code ec;
  fs::path config = dlc_folder / kConfigName;
  if (!fs::exists(config, ec)) return true;
  IniFile ini;
  IniFile::LoadResult loaded = ini.Load(config.string());
  // The file may vanish between the check above and the load, which still means there is nothing
  // to run. Another load failure is an error.
  if (loaded == IniFile::LoadResult::kMissing) return true;
  if (loaded != IniFile::LoadResult::kOk) {
    *error = "cannot read " + config.string() + ": " + ini.error();
    return false;
  }
  std::string value = ini.GetString("UnInstallConfig", "uninstall_post_event",
                                    "", kValueBufferChars);
  if (value.empty()) return true;
  // The platform client wrote Windows paths.
  std::replace(value.begin(), value.end(), '\\', '/');
  // Parsed after the separators are replaced: on POSIX "..\run.sh" would otherwise be a single
  // file name, and the ".." test below would not match it.
  fs::path relative(value);
  // Joining a folder with an absolute path drops the folder, so such a value has to be refused
  // before the join.
  if (relative.is_absolute() || relative.has_root_name() ||
      relative.has_root_directory()) {
    *error = "not a relative path: " + value;
    return false;
  }
  for (const fs::path& part : relative) {
    // Refused even where the path would come back inside, as in "sub/../run.sh". A name that
    // merely contains dots, like "a..b", passes.
    if (part == "..") {
      *error = "leaves the DLC folder: " + value;
      return false;
    }
  }
  fs::path named = dlc_folder / relative;
  if (!fs::exists(named, ec)) {
    *error = "file not exist:" + named.string();
    return false;
  }
  // A link inside the folder may still point out of it.
  fs::path real_folder = fs::canonical(dlc_folder, ec);
  if (ec) {
    *error = "cannot resolve " + dlc_folder.string() + ": " + ec.message();
    return false;
  }
  // Both sides are resolved, or a DLC folder that is itself reached through a link would not match
  // its own program.
  fs::path real_program = fs::canonical(named, ec);
  if (ec) {
    *error = "cannot resolve " + named.string() + ": " + ec.message();
    return false;
  }
  if (!IsInside(real_folder, real_program)) {
    *error = "leaves the DLC folder: " + value;
    return false;
  }
  if (!fs::is_regular_file(real_program, ec)) {
    *error = "not a regular file: " + named.string();
    return false;
  }
  *program = real_program;
  // The output is set here alone, so it stays empty after a refusal.
  return true;
}

bool RunUninstallProgram(const fs::path& dlc_folder, int timeout_ms) {
  VELK_LOGF_TRACE("[VelkDlcHelper][ExecuteExe] install_path:%s",
                  dlc_folder.string().c_str());
  try {
    fs::path program;
    std::string error;
    if (!ResolveUninstallProgram(dlc_folder, &program, &error)) {
      VELK_LOGF_ERROR("[VelkDlcHelper][ExecuteExe], %s", error.c_str());
      return false;
    }
    // Success with an empty path: the folder names no program.
    if (program.empty()) return true;
    platform::ChildProcess child;
    if (!child.StartIsolated(program.string(), &error)) {
      VELK_LOGF_ERROR("[VelkDlcHelper][ExecuteExe],errorexe_path:%s, error:%s",
                      program.string().c_str(), error.c_str());
      return false;
    }
    int exit_code = 0;
    // A failed wait ends in a kill and a result of false, even though the program did start.
    if (!child.Wait(timeout_ms, &exit_code)) {
      child.Kill();
      VELK_LOGF_ERROR(
          "[VelkDlcHelper][ExecuteExe] %s did not end within %d ms, killed",
          program.string().c_str(), timeout_ms);
      return false;
    }
    // The exit code goes to the log and nowhere else.
    VELK_LOGF_TRACE("[VelkDlcHelper][ExecuteExe] %s ended with %d",
                    program.string().c_str(), exit_code);
    return true;
  } catch (const fs::filesystem_error& e) {
    VELK_LOGF_ERROR("[VelkDlcHelper][ExecuteExe]catch exeception: %s",
                    e.what());
    return false;
  }
}

}  // namespace velk
