// The command lines of the sandbox programs and the tools: --help answers
// without running anything, both option forms work, values out of range and
// unusable folders are refused with the option or path named.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Starts the built programs and tool scripts as child processes through the shell and judges them
// from outside, by exit status and by a piece of text in what they print. RunCommand does the
// launching and collecting; one test walks a table of command lines, one runs the runner under a
// long TMPDIR, and one puts the same two questions to a list of programs. The tests share no state
// beyond the VELK_TEST_BIN_DIR environment variable, which must name the folder of built programs,
// and each stops at once when it is unset. Checks on a finished command do not end the test, so
// one bad command does not hide the next.
struct CommandRun {
  // Exit code of the shell, or -1 when popen failed or the shell did not exit normally. No test
  // expects -1, so both cases fail the status check.
  int status;
  // Standard output and standard error together, since the checks do not care which of the two
  // carried the text.
  std::string output;
};

// The string goes to the shell as it stands: spaces split arguments, and a leading NAME=value sets
// the environment of that one command. Quoting is left to the caller. The call blocks until the
// command's output has ended and the shell has exited, and it sets no time limit of its own.
CommandRun RunCommand(const std::string& command) {
  // 2>&1 is needed because popen with "r" captures standard output only, while refusals may go to
  // standard error. Input from /dev/null gives a program that reads it an immediate end of file
  // instead of a wait on the terminal.
  FILE* pipe = popen((command + " 2>&1 </dev/null").c_str(), "r");
  if (pipe == nullptr) return {-1, "popen failed"};
  std::string output;
  char chunk[512];
  // fread returns 0 at the end of the output, which ends the loop; 1200 bytes arrive as 512, 512
  // and 176. Reading to the end before pclose matters, because a program that fills the pipe
  // blocks until someone reads. The chunk has no closing null, so the count n goes along.
  while (size_t n = fread(chunk, 1, sizeof(chunk), pipe))
    output.append(chunk, n);
  int status = pclose(pipe);
  // pclose gives a wait status, not an exit code: on Linux an exit with 2 arrives as 512, and
  // WEXITSTATUS turns it back into 2. That macro means something only when WIFEXITED holds, hence
  // the order.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// The rows sit at the edges of what each option takes. For example, 4294967296 is one more than
// the largest --pipe_id, 99999999999999999999 does not fit 64 bits, and --first-player=16 with
// --players=2 would need a player 17. Both spellings, "--port 70000" and "--port=-1", must reach
// the same range check.
TEST(ProgramOptionsTest, HelpRangesAndUnusablePathsAreAnswered) {
  const char* bin = std::getenv("VELK_TEST_BIN_DIR");
  // Must come before the paths are built, as a std::string made from a null pointer is undefined
  // behaviour.
  ASSERT_NE(bin, nullptr);
  std::string backend = std::string(bin) + "/velk_sandbox_backend";
  std::string runner = std::string(bin) + "/velk_sandbox_run";
  std::string platform = std::string(bin) + "/velk_sandbox_platform";
  std::string game = std::string(bin) + "/velk_sample_game";
  std::string download_host = std::string(bin) + "/velk_sandbox_download_host";
  std::string game_server = std::string(bin) + "/velk_sandbox_game_server";
  std::string storage_host = std::string(bin) + "/velk_sandbox_storage_host";
  std::string setup = std::string(bin) + "/setup";
  std::string builder = std::string(bin) + "/velk_sandbox_installer_builder";
  // The scripts come from the source tree, not the folder of built programs. VELK_SOURCE_DIR has
  // to be a string literal for the compiler to join it to the text after it. The rows start them
  // with bash, so they need no execute permission.
  std::string tools = VELK_SOURCE_DIR "/tools/";
  struct Case {
    std::string command;
    // In this table 0 goes with --help, 2 with a refused command line, 1 with some files or
    // folders that could not be used, and 5 with a game that ended before it connected.
    int status;
    // Text that must occur somewhere in the output, not the whole of it. Some rows stop early, as
    // "--pipe_id must be 1 to" does, and so leave the rest of the message open.
    const char* says;
  } kCases[] = {
      {backend + " --help", 0, "Usage: velk_sandbox_backend"},
      {backend + " --plain --port 70000", 2, "--port must be 0 to 65535"},
      {backend + " --plain --port=-1", 2, "--port must be 0 to 65535"},
      {backend + " --plain --heartbeat_interval=-3", 2,
       "--heartbeat_interval must be 1 to 86400"},
      {backend + " --plain --port", 2, "--port needs a value"},
      {backend + " --plain=yes", 2, "--plain takes no value"},
      {backend + " --frobnicate", 2, "unknown argument --frobnicate"},
      {backend + " --plain --achievement=first", 2,
       "--achievement wants GAME_ID:NAME (got \"first\")"},
      {backend + " --plain --achievement=0:first", 2,
       "--achievement wants GAME_ID:NAME"},
      {backend + " --plain --achievement=12:", 2,
       "--achievement wants GAME_ID:NAME"},
      {backend + " --plain --achievement=99999999999999999999:x", 2,
       "--achievement wants GAME_ID:NAME"},
      {backend + " --make-ca=/nonexistent/velk", 1,
       "--make-ca /nonexistent/velk: No such file or directory"},
      {backend + " --cert /nonexistent/c.pem --key /nonexistent/k.pem", 1,
       "/nonexistent/c.pem: No such file or directory"},
      {platform + " --help", 0, "Usage: velk_sandbox_platform"},
      {platform, 2, "--pipe_id is required"},
      {platform + " --pipe_id 0", 2, "--pipe_id must be 1 to 4294967295"},
      {platform + " --pipe_id=4294967296", 2, "--pipe_id must be 1 to"},
      {platform + " --pipe_id 7 --timeout_ms=-5", 2,
       "--timeout_ms must be 1 to 86400000, not \"-5\""},
      {platform + " --pipe_id 7 --offer=fast", 2,
       "--offer is all, sliced, duplex or paired"},
      {platform + " --pipe_id 7 --script", 2, "--script needs a value"},
      {platform + " --pipe_id 7 --frob", 2, "unknown argument --frob"},
      {platform + " --pipe_id 7 --dlc_user_data=/tmp", 2,
       "--dlc_user_data needs --dlc_store_list or --seed"},
      // The platform client reads a seed for its DLC lists and refuses a
      // bad one as the backend does.
      {platform + " --pipe_id 7 --seed=/dev/null", 2,
       "velk_sandbox_platform: --seed /dev/null: not JSON: "},
      {download_host + " --help", 0, "Usage: velk_sandbox_download_host"},
      {download_host + " --install_path=/tmp", 2,
       "--game_id and --install_path are required"},
      {download_host + " --game_id=0 --install_path=/tmp", 2,
       "--game_id must be 1 to"},
      {download_host + " --game_id=5 --install_path=/tmp --frob", 2,
       "unknown argument --frob"},
      {game_server + " --help", 0, "Usage: velk_sandbox_game_server"},
      {game_server + " --out=/tmp/x", 2, "--velk_channel_id and --out are"},
      {storage_host + " --help", 0, "Usage: velk_sandbox_storage_host"},
      {storage_host, 2, "--script is required"},
      {storage_host + " --script=/x --frob", 2, "unknown argument --frob"},
      {storage_host + " --script", 2, "--script needs a value"},
      {storage_host + " --script=/x --credential=/y", 2,
       "--backend_ca and --credential need --backend_url"},
      {storage_host + " --script=/x -- extra", 2,
       "no arguments are taken after --"},
      {game + " --help", 0, "Usage: velk_sample_game"},
      {game + " --sample_game_id 0", 2, "--sample_game_id must be 1 to"},
      {game + " --sample_game_id=12x", 2, "--sample_game_id must be 1 to"},
      {runner + " --help", 0, "Usage: velk_sandbox_run"},
      {runner + " --capture-wav=/nonexistent/speech.wav /bin/true", 2,
       "--capture-wav /nonexistent/speech.wav: cannot be read"},
      {std::string(bin) + "/velk_sandbox_voice_client --help", 0,
       "Usage: velk_sandbox_voice_client"},
      {std::string(bin) + "/velk_sandbox_voice_client", 2, "--pipe is needed"},
      {runner + " --timeout-ms=-5 /bin/true", 2,
       "--timeout-ms must be a whole number from 1 to 3600000"},
      {runner + " --game-id 0 /bin/true", 2, "--game-id must be"},
      {runner + " --game-id 2794967296 /bin/true", 2, "--game-id must be"},
      {runner + " --heartbeat-interval 0 /bin/true", 2,
       "--heartbeat-interval must be"},
      {runner + " --bin=/nonexistent /bin/true", 2,
       "/nonexistent/velk_sandbox_backend: no such program"},
      {runner + " /nonexistent/game", 2,
       "/nonexistent/game: not an executable"},
      {runner, 2, "name the game to run"},
      {runner + " --achievement= /bin/true", 2, "--achievement needs a name"},
      // The network's addresses: whole, together, and with --network.
      {runner + " --network=direct --network-ip=10.0.0 /bin/true", 2,
       "--network-ip: not an IPv4 address (got \"10.0.0\")"},
      {runner + " --network=direct --network-ip=10.0.0.1,300.0.0.1 /bin/true",
       2, "--network-ip: not an IPv4 address (got \"300.0.0.1\")"},
      {runner + " --network-ip=10.0.0.1 /bin/true", 2,
       "--network-ip, --nat-online and the rest need --network"},
      {runner + " --network=relay --nat-online=10.0.0.1:4000 /bin/true", 2,
       "--nat-online, --channel-relay and --relay-cluster are given together"},
      {runner + " --network=relay --nat-online=10.0.0.1 --channel-relay="
                "10.0.0.1:2 --relay-cluster=10.0.0.1:3 /bin/true",
       2, "--nat-online is HOST:PORT (got \"10.0.0.1\")"},
      {runner + " --network=relay --nat-online=lan-a:1 --channel-relay="
                "lan-a:2 --relay-cluster=10.0.0.1:3 /bin/true",
       2, "--channel-relay: not an IPv4 address (got \"lan-a\")"},
      {runner + " --network=relay --nat-online=lan-a:1 --channel-relay="
                "10.0.0.1:70000 --relay-cluster=10.0.0.1:3 /bin/true",
       2, "--channel-relay must be a whole number from 1 to 65535"},
      {runner + " --network=relay --nat-online=lan-a:1 --channel-relay="
                "10.0.0.1:2 --relay-cluster=10.0.0.1:3 --link-loss=5 /bin/true",
       2, "--link-loss and --link-corrupt need the run's own stand-ins"},
      {runner + " --first-player=16 --players=2 /bin/true", 2,
       "--first-player and --players reach past player 16"},
      {runner + " --first-player=0 /bin/true", 2,
       "--first-player must be a whole number from 1 to 16"},
      {runner + " --friends-seed=/nonexistent/seed.json /bin/true", 2,
       "--friends-seed /nonexistent/seed.json: cannot be read"},
      // A script that is no JSON is refused by name, with no traceback.
      {runner + " --script-template=" VELK_SOURCE_DIR
                "/sandbox/run/program_options_test.cc /bin/true",
       2, "program_options_test.cc: not JSON: "},
      {runner + " --script-template=" VELK_SOURCE_DIR
                "/sandbox/backend/sample_seed.json /bin/true",
       2, "sample_seed.json: not a script: {\"steps\""},
      {runner + " --script-template=" VELK_SOURCE_DIR
                "/sandbox/run/testdata/send_list_with_a_number.json /bin/true",
       2, "step 1: \"send\" is neither a text nor a list of texts"},
      // A game that cannot start ends the run at once, not after the limit.
      {runner + " --timeout-ms=3600000 /bin/false", 5,
       "the game exited with status 1 before it connected to the platform"},
      {runner + " --seed=/nonexistent/seed.json /bin/true", 2,
       "--seed /nonexistent/seed.json: cannot be read"},
      {backend + " --plain --seed=/dev/null", 1,
       "velk_sandbox_backend: --seed /dev/null: not JSON: "},
      {runner + " --seed=" VELK_SOURCE_DIR
                "/sandbox/run/program_options_test.cc /bin/true",
       1, "program_options_test.cc: not JSON: "},
      {setup + " --help", 0, "Usage: setup [--help]"},
      // The crash sender's command line is its handler's protocol: --help
      // is answered only as the sole argument.
      {std::string(bin) + "/faultmail --help", 0, "Usage: faultmail"},
      {builder + " --help", 0, "Usage: velk_sandbox_installer_builder"},
      {builder + " --template /x", 2, "--root is required"},
      {builder + " --root /tmp --template /x --messages 0", 2,
       "--messages must be 1 to 100"},
      {builder + " --root /tmp --template /nonexistent/t", 2,
       "cannot read --template /nonexistent/t"},
      {builder + " --frobnicate", 2, "unknown argument --frobnicate"},
      {"bash " + tools + "test.sh --help", 0, "Usage: tools/test.sh"},
      {"bash " + tools + "demo.sh --help", 0, "Usage: tools/demo.sh"},
      // An unknown fuzz target is refused before anything is built.
      {"bash " + tools + "fuzz.sh no_such_fuzz", 2,
       "fuzz: no target no_such_fuzz; the targets are:\n  arca_reply_fuzz"},
      {"bash " + tools + "fuzz.sh replay_main", 2,
       "fuzz: no target replay_main"},
  };
  for (const Case& c : kCases) {
    // One run serves both checks, so the status and the text belong to the same process.
    CommandRun run = RunCommand(c.command);
    // The command and its full output are added to the failure message, because the line number is
    // the same for every row.
    EXPECT_EQ(run.status, c.status) << c.command << "\n" << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << c.command << "\n"
                                                          << run.output;
  }
}

// However long TMPDIR is, the run's pipes fit a socket address, and the run
// leaves nothing in TMPDIR.
TEST(ProgramOptionsTest, ALongTmpdirStillRunsTheGameAndIsLeftEmpty) {
  const char* bin = std::getenv("VELK_TEST_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  // mkdtemp writes the chosen name over the six X characters, so this must be a writable array.
  // Afterwards it holds the real path of the new folder.
  char pattern[] = "/tmp/velk-long-tmpdir-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  // The path is 28 + 1 + 60 = 89 characters long. A Unix socket address on Linux holds 108 bytes
  // with the closing null, which would leave 18 characters for anything put below this folder.
  const std::string tmpdir = std::string(pattern) + "/" + std::string(60, 't');
  ASSERT_TRUE(std::filesystem::create_directory(tmpdir));
  // The TMPDIR prefix reaches only the runner, not the test process. /bin/false exits with 1
  // without connecting, so the run gets as far as starting a game and still ends soon, despite the
  // limit of an hour.
  CommandRun run = RunCommand("TMPDIR=" + tmpdir + " " + bin +
                              "/velk_sandbox_run --timeout-ms=3600000 "
                              "/bin/false");
  // Status 5 and the message together show that the run reached the game's start, and so was not
  // stopped earlier by the long folder name.
  EXPECT_EQ(run.status, 5) << run.output;
  EXPECT_NE(run.output.find("the game exited with status 1 before it "
                            "connected to the platform"),
            std::string::npos)
      << run.output;
  // Holds only after RunCommand has returned, when the runner has exited. is_empty throws for a
  // missing folder, so a run that deleted TMPDIR itself would fail here too.
  EXPECT_TRUE(std::filesystem::is_empty(tmpdir));
  // Removes the outer folder and the long one inside it. The checks since the command ran are
  // EXPECTs, so this is reached even when they fail.
  std::filesystem::remove_all(pattern);
}

// Every program a developer meets answers --help without running and
// refuses an option it does not take by its name, so a typo never starts a
// half-configured peer. (The sample game hands its command line on to the
// platform, as a game does.)
TEST(ProgramOptionsTest, EveryProgramAnswersHelpAndRefusesAnUnknownOption) {
  const char* bin = std::getenv("VELK_TEST_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  // Each name is used twice, as the file to start and as the word expected after "Usage: ". A
  // program added here must therefore print its own file name there.
  const char* const kPrograms[] = {
      "velk_sandbox_backend",
      "velk_sandbox_platform",
      "velk_sandbox_download_host",
      "velk_sandbox_game_server",
      "velk_sandbox_storage_host",
      "velk_sandbox_installer_builder",
      "velk_crash_endpoint",
      "velk_sandbox_pulsed",
      "velk_vitalz_report",
      "velk_server_browser_game",
      "qform_metagen",
      "velk_log_writer",
      "velk_api_host",
  };
  for (const char* program : kPrograms) {
    const std::string path = std::string(bin) + "/" + program;
    // Help and the bad option are tried in separate runs, so the answer to one cannot stand in for
    // the other.
    CommandRun help = RunCommand(path + " --help");
    EXPECT_EQ(help.status, 0) << program << "\n" << help.output;
    EXPECT_NE(help.output.find(std::string("Usage: ") + program),
              std::string::npos)
        << program << "\n"
        << help.output;
    CommandRun bad = RunCommand(path + " --no-such-option");
    EXPECT_EQ(bad.status, 2) << program << "\n" << bad.output;
    // Only the option's name is looked for, which leaves the wording of the refusal to each
    // program.
    EXPECT_NE(bad.output.find("--no-such-option"), std::string::npos)
        << program << "\n"
        << bad.output;
  }
}

}  // namespace
