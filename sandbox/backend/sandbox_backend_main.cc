// velk_sandbox_backend: runs the stand-in backend until it is killed.
//   velk_sandbox_backend --cert server.pem --key server-key.pem [--port N]
//   velk_sandbox_backend --make-ca DIR [--port N]   (issues its own test CA)
//   velk_sandbox_backend --plain [--port N]         (plain http)
//   any of them with [--heartbeat_interval SECONDS] (60 by default)
//   and [--first_channel_id N] (9001 by default: the first channel's id)
//   and [--friends_seed FILE] (accounts, friends, profiles, co-players)
//   and [--seed FILE]... (a seed document of every service, seed_file.h)
//   and [--achievement GAME_ID:NAME]... (plain achievements a game defines)
//   and [--object_store [--object_store_port N]] (the cloud object store)
// Prints "listening <scheme>://127.0.0.1:<port>" (and "ca <path>") on stdout,
// then one "served ..." line per request it answers.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sandbox/backend/sandbox_backend.h"
#include "sandbox/backend/seed_file.h"
#include "sandbox/backend/test_ca.h"
#include "sandbox/object_store/sandbox_object_store.h"
#include "sandbox/options/option_table.h"

namespace {

// Turns the command line into a configured SandboxBackend and keeps it serving until a signal
// arrives. Options first land in local variables; path checks and certificate issuing follow, then
// the signals are blocked and the backend is constructed. Seeds and the optional object store are
// attached before the backend starts, so the first request already meets the complete state. A
// setup failure after option parsing returns 1 or 2 before the listening line is printed, so that
// line doubles as the sign of readiness.
constexpr char kUsage[] =
    "Usage: velk_sandbox_backend (--make-ca DIR | --cert FILE --key FILE |\n"
    "                             --plain) [--port N] [--heartbeat_interval "
    "S]\n"
    "                             [--first_channel_id N]\n"
    "                             [--friends_seed FILE] [--seed FILE]...\n"
    "                             [--achievement G:NAME]...\n"
    "                             [--object_store [--object_store_port N]]\n"
    "\n"
    "The stand-in backend on 127.0.0.1 until SIGINT or SIGTERM.\n"
    "  --make-ca DIR            issue a test CA and a server certificate in "
    "DIR\n"
    "  --cert FILE --key FILE   serve HTTPS with this PEM certificate and key\n"
    "  --plain                  serve plain HTTP\n"
    "  --port N                 0 to 65535; 0 (the default) picks a free one\n"
    "  --heartbeat_interval S   seconds between heartbeats, 1 to 86400 (60)\n"
    "  --first_channel_id N     the id of the first channel the channel relay\n"
    "                           answer gives, the next ones counting up from\n"
    "                           it (9001); runs sharing one channel relay\n"
    "                           start apart\n"
    "  --friends_seed FILE      a JSON file of accounts, friend lists, "
    "profiles\n"
    "                           and co-players to answer\n"
    "  --seed FILE              a JSON document with a section per service\n"
    "                           (friends, achievements, leaderboards, zones,\n"
    "                           rooms, game_servers, products, assets, gifts,\n"
    "                           statistics, space_works, dlc, payment_states,\n"
    "                           storage_files; dlc is the platform client's\n"
    "                           and only checked here); may be repeated,\n"
    "                           applied in order\n"
    "  --achievement G:NAME     game G (a whole number) defines the plain\n"
    "                           achievement NAME; may be repeated\n"
    "  --object_store           also serve the cloud object store, whose\n"
    "                           signatures the backend hands out\n"
    "  --object_store_port N    its port, 0 to 65535 (0: a free one)\n"
    "Options take --name=value and --name value alike. Prints\n"
    "\"listening <scheme>://127.0.0.1:<port>\" (and \"ca <path>\", \"object "
    "store\n"
    "<scheme>://127.0.0.1:<port>\"), then one\n"
    "\"served ...\" line per request.\n";

// "GAME_ID:NAME": a plain achievement of that game, numbered from 1 in the
// order given.
bool AddAchievement(
    const std::string& text,
    std::map<uint64_t, velk::sandbox::AchievementServerSeed>* seeds) {
  // Splits at the first colon, so a name may hold more of them: "480:a:b" is game 480 with the
  // name "a:b". An empty id, an empty name or a missing colon is refused, and every refusal comes
  // before `seeds` is touched.
  const size_t colon = text.find(':');
  if (colon == 0 || colon == std::string::npos || colon + 1 == text.size()) {
    return false;
  }
  uint64_t game_id = 0;
  for (size_t i = 0; i < colon; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    // Tests before multiplying, because unsigned arithmetic would wrap silently to another game's
    // id. The largest accepted id is 18446744073709551615: at 1844674407370955161 a next digit 5
    // still passes, while a 6 lowers the bound to 1844674407370955160 and is refused.
    if (game_id > (UINT64_MAX - digit) / 10) return false;
    game_id = game_id * 10 + digit;
  }
  if (game_id == 0) return false;
  // The first mention of a game creates its seed and later ones append to it. "7:A", "8:B", "7:C"
  // leave game 7 with A and C, and game 8 with B.
  auto& meta = (*seeds)[game_id].meta;
  velk::sandbox::SeededAchievementMeta entry;
  // Taken from the size before the push, so ids run 1, 2, 3 within each game, independent of the
  // other games.
  entry.achievement_id = static_cast<uint32_t>(meta.size() + 1);
  entry.name = text.substr(colon + 1);
  entry.display_name = entry.name;
  entry.description = "A sandbox achievement";
  meta.push_back(entry);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  velk::sandbox::BackendOptions options;
  std::string ca_dir;
  bool plain = false;
  uint64_t heartbeat_interval = 60;
  uint64_t first_channel_id = 9001;
  std::string friends_seed;
  std::vector<std::string> seeds;
  std::map<uint64_t, velk::sandbox::AchievementServerSeed> achievements;
  bool object_store = false;
  uint64_t object_store_port = 0;
  using velk::sandbox::CommandLine;
  // Builds a handler for a switch without text. The assignment's value is also the handler's
  // result, so a false from Flag() is both stored and returned as a refusal.
  auto flag_into = [](bool* value) {
    return [value](CommandLine& line, std::string*) {
      return *value = line.Flag();
    };
  };
  // The handlers write through pointers and references to the locals above, which must therefore
  // outlive the parse. They only record values, so options may come in any order; only the
  // repeatable ones depend on theirs.
  const velk::sandbox::OptionRow rows[] = {
      {"--cert", velk::sandbox::TextInto(&options.cert_path)},
      {"--key", velk::sandbox::TextInto(&options.key_path)},
      {"--port",
       [&](CommandLine& line, std::string*) {
         // Number() fills a uint64_t, so the value goes through a local; the 65535 limit makes the
         // narrowing to int lossless.
         uint64_t port = 0;
         if (!line.Number(0, 65535, &port)) return false;
         options.port = static_cast<int>(port);
         return true;
       }},
      {"--make-ca", velk::sandbox::TextInto(&ca_dir)},
      {"--plain", flag_into(&plain)},
      {"--heartbeat_interval",
       [&](CommandLine& line, std::string*) {
         return line.Number(1, 86400, &heartbeat_interval);
       }},
      {"--first_channel_id",
       [&](CommandLine& line, std::string*) {
         // The ids count up from this value, so the cap of 2^62 leaves ample room before a
         // uint64_t could wrap.
         return line.Number(1, uint64_t{1} << 62, &first_channel_id);
       }},
      {"--friends_seed", velk::sandbox::TextInto(&friends_seed)},
      {"--seed",
       [&](CommandLine& line, std::string*) {
         std::string path;
         if (!line.Text(&path)) return false;
         seeds.push_back(path);
         return true;
       }},
      {"--object_store", flag_into(&object_store)},
      {"--object_store_port",
       [&](CommandLine& line, std::string*) {
         return line.Number(0, 65535, &object_store_port);
       }},
      {"--achievement",
       [&](CommandLine& line, std::string* reason) {
         std::string text;
         if (!line.Text(&text)) return false;
         if (AddAchievement(text, &achievements)) return true;
         *reason = "--achievement wants GAME_ID:NAME (got \"" + text + "\")";
         return false;
       }},
  };
  std::string refused;
  const int status = velk::sandbox::FinishOptions(
      velk::sandbox::ParseOptions(argc, argv, rows, &refused),
      "velk_sandbox_backend", kUsage, refused);
  // A negative status means carry on; zero or above is the exit code to end with.
  if (status >= 0) return status;
  // A folder or file we cannot use is named with the system's reason here,
  // before OpenSSL would report it without either.
  if (!ca_dir.empty() && ::access(ca_dir.c_str(), W_OK | X_OK) != 0) {
    std::fprintf(stderr, "velk_sandbox_backend: --make-ca %s: %s\n",
                 ca_dir.c_str(), std::strerror(errno));
    return 1;
  }
  // Empty paths are passed over, since --plain and --make-ca need neither file.
  for (const std::string* path : {&options.cert_path, &options.key_path}) {
    if (!path->empty() && ::access(path->c_str(), R_OK) != 0) {
      std::fprintf(stderr, "velk_sandbox_backend: %s: %s\n", path->c_str(),
                   std::strerror(errno));
      return 1;
    }
  }
  velk::sandbox::TestCa ca;
  std::string error;
  if (!ca_dir.empty()) {
    velk::sandbox::ServerCertFiles files;
    if (!ca.Create(ca_dir, &error) ||
        !ca.IssueServerCert("server", {"localhost", "backend.velk.test"},
                            {"127.0.0.1"}, &files, &error)) {
      std::fprintf(stderr, "test CA: %s\n", error.c_str());
      return 1;
    }
    // The issued pair replaces anything --cert and --key named, and the object store below picks
    // up the same pair.
    options.cert_path = files.cert_path;
    options.key_path = files.key_path;
    std::printf("ca %s\n", ca.ca_path().c_str());
  }
  // Has to follow the CA step, which is what fills cert_path under --make-ca.
  if (!plain && options.cert_path.empty()) {
    std::fprintf(stderr, "need --cert/--key, --make-ca DIR or --plain\n");
    return 2;
  }
  // Blocked before the server threads start, so only sigwait sees them.
  sigset_t wait_for;
  sigemptyset(&wait_for);
  sigaddset(&wait_for, SIGINT);
  sigaddset(&wait_for, SIGTERM);
  // Threads inherit this mask. A signal that arrives during seeding stays pending until sigwait,
  // so start-up completes and then stops in order.
  pthread_sigmask(SIG_BLOCK, &wait_for, nullptr);
  options.request_log = [](const std::string& line) {
    std::printf("served %s\n", line.c_str());
    // Stdout into a pipe is block-buffered, so without the flush a reading test would see requests
    // late.
    std::fflush(stdout);
  };
  velk::sandbox::SandboxBackend backend(options);
  backend.SetHeartbeatInterval(static_cast<uint32_t>(heartbeat_interval));
  backend.SetFirstChannelId(first_channel_id);
  if (!friends_seed.empty() &&
      !backend.LoadFriendsSeedFile(friends_seed, &error)) {
    std::fprintf(stderr, "velk_sandbox_backend: --friends_seed %s\n",
                 error.c_str());
    return 1;
  }
  for (auto& [game_id, seed] : achievements) {
    backend.SeedAchievementServer(game_id, std::move(seed));
  }
  // Stops at the first file that fails; nothing has been served by then, so a partly applied set
  // is never visible to a client.
  for (const std::string& path : seeds) {
    if (!velk::sandbox::ApplySeedFile(path, &backend, &error)) {
      std::fprintf(stderr, "velk_sandbox_backend: --seed %s\n", error.c_str());
      return 1;
    }
  }
  // Stays null without --object_store, which the later checks rely on.
  std::unique_ptr<velk::sandbox::SandboxObjectStore> store;
  if (object_store) {
    velk::sandbox::SandboxObjectStore::Options store_options;
    store_options.cert_path = options.cert_path;
    store_options.key_path = options.key_path;
    store_options.port = static_cast<int>(object_store_port);
    store = std::make_unique<velk::sandbox::SandboxObjectStore>(store_options);
    // Started ahead of the backend, so URLs the backend hands out lead to a store that is already
    // listening.
    if (!store->Start(&error)) {
      std::fprintf(stderr, "object store: %s\n", error.c_str());
      return 1;
    }
    // The backend only borrows this pointer; `store` keeps ownership.
    backend.UseObjectStore(store.get());
  }
  if (!backend.Start(&error)) {
    std::fprintf(stderr, "start: %s\n", error.c_str());
    return 1;
  }
  // The port is asked for after Start because port 0 leaves the choice until then.
  std::printf("listening %s://127.0.0.1:%d\n",
              backend.is_https() ? "https" : "http", backend.port());
  if (store) {
    std::printf("object store %s://127.0.0.1:%d\n",
                backend.is_https() ? "https" : "http", store->port());
  }
  std::fflush(stdout);
  int sig = 0;
  // Takes the pending signal without running its default action, which would kill the process
  // before the stops below.
  sigwait(&wait_for, &sig);
  // The backend stops first because it still refers to the store while it answers calls.
  backend.Stop();
  if (store) store->Stop();
  return 0;
}
