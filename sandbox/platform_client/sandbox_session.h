// Test support for programs that drive a game through the sandbox platform
// client: a private folder with its own pipe folder, one run of the client
// that plays a script and launches the game, and what the run left behind
// (the client's journal, the game's report lines).
#ifndef VELK_SANDBOX_PLATFORM_CLIENT_SANDBOX_SESSION_H_
#define VELK_SANDBOX_PLATFORM_CLIENT_SANDBOX_SESSION_H_

#include <json/json.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/private_dir.h"
#include "platform/process.h"

namespace velk::sandbox {

class SandboxSession {
 public:
  // Where the build put the programs (set by CTest).
  static std::string BinDir() {
    const char* dir = std::getenv("VELK_TEST_BIN_DIR");
    return dir != nullptr ? dir : "";
  }
  static std::string PlatformPath() {
    return BinDir() + "/velk_sandbox_platform";
  }

  // A fresh folder named after `name`, whose "pipe" folder (owner only) this
  // process and its children use for their pipes. It is a private folder of
  // the run's own rather than one in TMPDIR, so that pipe paths fit a socket
  // address however long TMPDIR is.
  explicit SandboxSession(const std::string& name) {
    namespace fs = std::filesystem;
    std::string error;
    // Only the start of the name: the pipe names inside need the room.
    dir_ = platform::MakeRunPrivateDir(name.substr(0, 16) + "_", &error);
    if (dir_.empty()) {
      std::fprintf(stderr, "no session folder: %s\n", error.c_str());
      std::abort();
    }
    fs::create_directories(dir_ / "pipe");
    fs::permissions(dir_ / "pipe", fs::perms::owner_all,
                    fs::perm_options::replace);
    setenv("VELK_PIPE_DIR", (dir_ / "pipe").c_str(), 1);
  }
  ~SandboxSession() {
    // A program the session started may still be finishing in the folder,
    // as a crash sender clears its report after the upload: a removal that
    // meets an entry made or removed meanwhile stops partway, so it tries
    // again for up to a second.
    for (int tries = 0; tries < 20; ++tries) {
      std::error_code code;
      std::filesystem::remove_all(dir_, code);
      if (!code && !std::filesystem::exists(dir_, code)) return;
      usleep(50 * 1000);
    }
  }
  SandboxSession(const SandboxSession&) = delete;
  SandboxSession& operator=(const SandboxSession&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  std::string report_path() const { return (dir_ / "report.txt").string(); }

  // Writes `steps` as the script and runs the client on `pipe_id`, launching
  // `game` with `game_args`; `client_args` go to the client itself. Answers
  // the client's exit code, or -1 (reason in `*error`) when it could not
  // start or did not end within 60 s.
  int Run(uint32_t pipe_id, const Json::Value& steps, const std::string& game,
          const std::vector<std::string>& game_args, std::string* error,
          const std::vector<std::string>& client_args = {}) {
    if (!Start(pipe_id, steps, game, game_args, error, client_args)) return -1;
    return Finish(error);
  }

  // Run in two halves, so that several sessions (players of one game) play
  // at once: Start launches the client with this session's pipe folder and
  // environment, Finish waits for it.
  bool Start(uint32_t pipe_id, const Json::Value& steps,
             const std::string& game, const std::vector<std::string>& game_args,
             std::string* error,
             const std::vector<std::string>& client_args = {}) {
    Json::Value script;
    script["steps"] = steps;
    std::ofstream(dir_ / "script.json") << script.toStyledString();
    std::vector<std::string> args = {
        "--pipe_id=" + std::to_string(pipe_id),
        "--script=" + (dir_ / "script.json").string(),
        "--out=" + (dir_ / "journal.jsonl").string(),
        "--timeout_ms=20000",
        "--launch=" + game,
    };
    args.insert(args.end(), client_args.begin(), client_args.end());
    args.push_back("--");
    args.insert(args.end(), game_args.begin(), game_args.end());
    // The child takes the environment as it stands when it starts.
    setenv("VELK_PIPE_DIR", (dir_ / "pipe").c_str(), 1);
    for (const auto& [name, value] : environment_) {
      setenv(name.c_str(), value.c_str(), 1);
    }
    return client_.Start(PlatformPath(), args, error);
  }
  int Finish(std::string* error) {
    int code = -1;
    if (!client_.Wait(60000, &code)) {
      *error = "the sandbox platform client did not end within 60 s";
      return -1;
    }
    return code;
  }

  // A variable the client and its game get from the next Start on.
  void SetEnvironment(const std::string& name, const std::string& value) {
    environment_.emplace_back(name, value);
  }

  // The journal lines of the last run that parse as JSON.
  std::vector<Json::Value> Journal() const {
    return ReadJsonLines(dir_ / "journal.jsonl");
  }

  // The lines of a file of one JSON value a line that parse.
  static std::vector<Json::Value> ReadJsonLines(
      const std::filesystem::path& path) {
    std::vector<Json::Value> entries;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
      Json::Value entry;
      std::istringstream in(line);
      if (Json::parseFromStream(Json::CharReaderBuilder(), in, &entry,
                                nullptr)) {
        entries.push_back(entry);
      }
    }
    return entries;
  }

  // The lines the game wrote to its report file.
  std::vector<std::string> ReportLines() const {
    std::vector<std::string> lines;
    std::ifstream report(report_path());
    for (std::string line; std::getline(report, line);) lines.push_back(line);
    return lines;
  }

 private:
  std::filesystem::path dir_;
  std::vector<std::pair<std::string, std::string>> environment_;
  platform::ChildProcess client_;
};

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_PLATFORM_CLIENT_SANDBOX_SESSION_H_
