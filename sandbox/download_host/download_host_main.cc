// velk_sandbox_download_host: runs the SDK's components as the platform
// client does (SDK type 2) for one game: the dedicated-server launcher, the
// named-pipe manager and the download manager with its pipe proxy. It
// launches one scripted game server through the launcher and pumps until the
// server ends, so the server's download requests are served here.
//
// --help says how to run it.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "sandbox/options/option_table.h"
#include "sdk/common/common_info.h"
#include "sdk/common/path_util.h"
#include "sdk/common/string_util.h"
#include "sdk/common/velk_string.h"
#include "sdk/modules/velk_sdk/dedicated_server/velk_dedicated_server_mgr.h"
#include "sdk/modules/velk_sdk/dedicated_server/velk_dedicated_server_mgr_pimpl.h"
#include "sdk/modules/velk_sdk/download/download_mgr.h"
#include "sdk/modules/velk_sdk/download/download_pipe_proxy.h"
#include "sdk/modules/velk_sdk/pipe/named_pipe_mgr.h"

namespace velk::sandbox {
namespace {

// Turns the command line into Options, fills the process-wide common information, asks the
// launcher for the server's switches, starts the server as a child process and then serves it from
// one thread. ParseHostOptions hands its result to Run through main, and Run's answer becomes the
// exit code. Run puts the game id, SDK type and folders in place before it builds the launcher and
// asks it for anything. After that a loop pumps the pipes and the downloads in turn until the
// child ends or the time is up, and the teardown goes from downloads to pipes.
constexpr int32_t kSdkTypePlatform = 2;

// A game_id of 0 or an empty install_path means the switch was not given. An empty server means
// the default program is to be looked up.
struct Options {
  uint64_t game_id = 0;
  std::string install_path;
  std::string platform_path;
  std::string server;
  int timeout_ms = 30000;
  bool print_command_line = false;
  // The words after "--", passed on unread and placed behind the switches that the launcher
  // produces.
  std::vector<std::string> server_args;
};

constexpr char kUsage[] =
    "Usage: velk_sandbox_download_host --game_id=N --install_path=DIR\n"
    "           [--platform_path=DIR] [--server=/abs/program] "
    "[--timeout_ms=N]\n"
    "           [--print_command_line] [-- server switches...]\n"
    "Runs the dedicated-server launcher, the pipe manager and the download\n"
    "manager with its pipe proxy as the platform client does, launches one\n"
    "scripted game server and serves its download requests until it ends.\n"
    "  --game_id N            the game whose server is launched\n"
    "  --install_path DIR     the game's folder (the launch record names it)\n"
    "  --platform_path DIR    the platform client's folder; the downloader\n"
    "                         library lies below it in plch/Fetchw/Fetchwell/\n"
    "  --server PATH          the server program (default: "
    "velk_sandbox_game_server\n"
    "                         beside this program)\n"
    "  --timeout_ms N         how long the server may run (default 30000)\n"
    "  --print_command_line   print the server's command line, start nothing\n"
    "Options take --name=value and --name value alike.\n";

// Answers 0 to go on, 1 after --help, 2 with `error` set.
int ParseHostOptions(int argc, char** argv, Options* options,
                     std::string* error) {
  // Scratch for rows whose target is narrower than the uint64_t that Number fills; the value is
  // cast only after its range was checked.
  uint64_t number = 0;
  const OptionRow rows[] = {
      {"--game_id",
       [&](CommandLine& line, std::string*) {
         // The lower bound of 1 keeps 0 free as the mark for "not given", which is tested after
         // parsing.
         return line.Number(1, UINT64_MAX, &options->game_id);
       }},
      {"--install_path",
       [&](CommandLine& line, std::string*) {
         return line.Text(&options->install_path);
       }},
      {"--platform_path",
       [&](CommandLine& line, std::string*) {
         return line.Text(&options->platform_path);
       }},
      {"--server", [&](CommandLine& line,
                       std::string*) { return line.Text(&options->server); }},
      {"--timeout_ms",
       [&](CommandLine& line, std::string*) {
         // The upper bound is 24 hours in milliseconds, 86400000, which fits an int, so the cast
         // below loses nothing.
         if (!line.Number(1, 86400000, &number)) return false;
         options->timeout_ms = static_cast<int>(number);
         return true;
       }},
      {"--print_command_line",
       [&](CommandLine& line, std::string*) {
         // One assignment does both jobs: what Flag() reports is stored and is also the row's
         // answer to the parser.
         return options->print_command_line = line.Flag();
       }},
  };
  switch (velk::sandbox::ParseOptions(argc, argv, rows, error,
                                      &options->server_args)) {
    case ParsedLine::kHelp:
      std::cout << kUsage;
      return 1;
    case ParsedLine::kRefused:
      return 2;
    case ParsedLine::kRun:
      break;
  }
  // Checked once all switches are read, so their order does not matter. Print mode needs both
  // values too.
  if (options->game_id == 0 || options->install_path.empty()) {
    *error = "--game_id and --install_path are required (see --help)";
    return 2;
  }
  // Runs only when no --server was given, so an explicit path wins over the neighbour of this
  // program.
  if (options->server.empty()) {
    std::u16string folder;
    if (GetExeDirectory(&folder)) {
      options->server = WideToUtf8(folder) + "/velk_sandbox_game_server";
    }
  }
  return 0;
}

// Cuts at white space, and a run of blanks gives no empty word: "--a=1  --b=2" becomes two words.
// Quotes have no meaning here, so a switch value must not contain blanks.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Answers 1 when the launcher refuses, the server cannot be started or the time runs out, and
// otherwise the server's own exit code. Every return finalizes the pipe manager first.
int Run(const Options& options) {
  CommonInfo& common = CommonInfo::Instance();
  common.SetLongValue(common_info_key::kGameId, options.game_id);
  common.SetIntValue(common_info_key::kSdkType, kSdkTypePlatform);
  common.SetWStringValue(common_info_key::kGameInstallPath,
                         Utf8ToWide(options.install_path));
  if (!options.platform_path.empty()) {
    common.SetWStringValue(common_info_key::kPlatformInstallPath,
                           Utf8ToWide(options.platform_path));
  }
  // The same SDK type goes to three places, the common information, the pipe manager and the
  // launcher's table below, and they have to agree.
  NamedPipeMgr::Instance().SetSdkType(kSdkTypePlatform);

  // Starts from the library's own table and replaces just the SDK type; this must happen before
  // the table is handed to the Pimpl.
  auto outside = VelkDedicatedServerMgr::Pimpl::LibraryOutside();
  outside.sdk_type = [] { return kSdkTypePlatform; };
  auto pimpl = std::make_shared<VelkDedicatedServerMgr::Pimpl>(outside);
  VelkDedicatedServerMgr launcher(pimpl);
  launcher.Initialize();
  // The proxy and its download manager belong to this, the pumping thread.
  DownloadPipeProxy::Instance();

  VelkString param;
  VelkResult launched =
      launcher.GetLaunchDedicatedServerParam(options.game_id, &param);
  // Comes before the refusal check, so the text is printed even when the launcher refused; the
  // exit code then tells the two cases apart.
  if (options.print_command_line) {
    std::cout << param.c_str() << std::endl;
    NamedPipeMgr::Instance().Finalize();
    return launched == kSuccess ? 0 : 1;
  }
  if (launched != kSuccess) {
    // On refusal param holds text to show and not a command line, so it must not reach Split.
    std::cerr << "velk_sandbox_download_host: the launcher refused: "
              << param.c_str() << "\n";
    NamedPipeMgr::Instance().Finalize();
    return 1;
  }
  std::vector<std::string> args = Split(param.c_str());
  args.insert(args.end(), options.server_args.begin(),
              options.server_args.end());
  platform::ChildProcess server;
  std::string error;
  if (!server.Start(options.server, args, &error)) {
    std::cerr << "velk_sandbox_download_host: " << error << "\n";
    NamedPipeMgr::Instance().Finalize();
    return 1;
  }
  std::cout << "[host] server started: " << param.c_str() << std::endl;
  // The time starts once the child runs, and the steady clock keeps changes of the system time
  // from moving the deadline.
  auto end = std::chrono::steady_clock::now() +
             std::chrono::milliseconds(options.timeout_ms);
  int server_code = -1;
  bool ended = false;
  // Each round pumps the pipes, moves the downloads on and then asks for the child with a wait of
  // 0 ms, so that waiting for the server does not hold up the work it depends on.
  while (std::chrono::steady_clock::now() < end) {
    launcher.PumpPipes();
    downloader::Download_mgr::Instance().update();
    if (server.Wait(0, &server_code)) {
      ended = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Downloads stop first so that they add nothing more to the pipes; what is already queued then
  // goes out before Finalize takes the pipes down.
  downloader::Download_mgr::Instance().uninitialize();
  NamedPipeMgr::Instance().WaitAllDataSendCompleted();
  NamedPipeMgr::Instance().Finalize();
  if (!ended) {
    std::cerr << "velk_sandbox_download_host: the server did not end\n";
    return 1;
  }
  std::cout << "[host] server ended: " << server_code << std::endl;
  // Passed through unchanged, so a server that ends with 4 makes the host end with 4.
  return server_code;
}

}  // namespace
}  // namespace velk::sandbox

int main(int argc, char** argv) {
  velk::sandbox::Options options;
  std::string error;
  // The parser's 1 stands for help and becomes exit code 0; its 2 comes with a message and stays
  // 2.
  if (int parsed =
          velk::sandbox::ParseHostOptions(argc, argv, &options, &error);
      parsed != 0) {
    if (parsed == 1) return 0;
    std::cerr << "velk_sandbox_download_host: " << error << "\n";
    return 2;
  }
  return velk::sandbox::Run(options);
}
