// Test support: velk_sandbox_storage_host run as a program over a script,
// and the JSON lines it printed.
#ifndef VELK_SANDBOX_STORAGE_HOST_STORAGE_HOST_TEST_SUPPORT_H_
#define VELK_SANDBOX_STORAGE_HOST_STORAGE_HOST_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"

namespace velk::storage_host_test {

namespace fs = std::filesystem;

// The host beside the tests; empty when it is not built.
inline std::string HostProgram() {
  const char* bin = std::getenv("VELK_TEST_BIN_DIR");
  // An unset variable leaves only "/velk_sandbox_storage_host", which goes through the same check.
  // X_OK asks for execute permission, so a file that is there but cannot be run also gives the
  // empty string.
  std::string host =
      std::string(bin != nullptr ? bin : "") + "/velk_sandbox_storage_host";
  return access(host.c_str(), X_OK) == 0 ? host : std::string();
}

// Makes one /bin/sh word of the text. Nothing is special between single quotes except the quote
// itself, so each one closes the string, adds an escaped quote and reopens it: it's becomes
// 'it'\''s'. Empty text becomes '', which still counts as an argument.
inline std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

struct HostRun {
  // Stays -1 when the shell could not be started.
  int exit_code = -1;
  std::vector<Json::Value> lines;  // standard output, one value a line
  std::string output;              // standard output as printed
  std::string errors;              // standard error
};

// Runs `host` over `script` (written to {dir}/{name}.json) with `options`
// and `environment` ("NAME=value" each); waits up to `timeout_ms`.
inline HostRun RunHost(const std::string& host, const fs::path& dir,
                       const std::string& name, const Json::Value& script,
                       const std::vector<std::string>& options = {},
                       const std::vector<std::string>& environment = {},
                       int timeout_ms = 60000) {
  const fs::path script_path = dir / (name + ".json");
  const fs::path out_path = dir / (name + ".out");
  const fs::path err_path = dir / (name + ".err");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // script before the host is started.
  std::ofstream(script_path) << script.toStyledString();
  // exec replaces the shell, and env in turn becomes the host, so Wait and Kill below act on the
  // host itself. The settings must come before the host path, because env takes its first operand
  // without "=" as the program.
  std::string command = "exec env";
  for (const std::string& setting : environment) {
    command += " " + Quoted(setting);
  }
  command += " " + Quoted(host) + " --script=" + Quoted(script_path.string());
  for (const std::string& option : options) command += " " + Quoted(option);
  command +=
      " >" + Quoted(out_path.string()) + " 2>" + Quoted(err_path.string());
  HostRun run;
  platform::ChildProcess child;
  std::string error;
  if (!child.Start("/bin/sh", {"-c", command}, &error)) {
    ADD_FAILURE() << error;
    return run;
  }
  // A timeout fails the test but does not return, so whatever the host printed until then is still
  // collected.
  if (!child.Wait(timeout_ms, &run.exit_code)) {
    child.Kill();
    ADD_FAILURE() << "the host did not end within " << timeout_ms << " ms";
  }
  auto slurp = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  run.output = slurp(out_path);
  run.errors = slurp(err_path);
  std::istringstream lines(run.output);
  // A newline at the end of the output adds no extra entry, so lines[i] belongs to printed line i.
  for (std::string line; std::getline(lines, line);) {
    Json::Value value;
    std::istringstream in(line);
    in >> value;
    run.lines.push_back(value);
  }
  return run;
}

inline Json::Value Step(const char* op) {
  Json::Value step;
  step["op"] = op;
  return step;
}

// Builds on Step. The default of 10000 is per wait while RunHost's 60000 covers the whole run, so
// six waits that use up their time already reach it.
inline Json::Value Wait(int event, int timeout_ms = 10000) {
  Json::Value step = Step("wait");
  step["event"] = event;
  step["timeout_ms"] = timeout_ms;
  return step;
}

}  // namespace velk::storage_host_test

#endif  // VELK_SANDBOX_STORAGE_HOST_STORAGE_HOST_TEST_SUPPORT_H_
