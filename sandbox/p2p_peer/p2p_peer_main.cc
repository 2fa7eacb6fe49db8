// velk_sandbox_p2p_peer: one player of the peer-to-peer library in a process
// of its own, as a game's engine has it (the library's singletons, the
// direct mode installed). It starts the library for its user against a
// sandbox backend, reads commands from standard input and prints one JSON
// line per networking report and per command.
//
// --help says how to run it; kCommands below lists the commands.
#include <json/json.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "p2p/direct/nat_mgr_impl.h"
#include "p2p/p2sp/nat_operation_item.h"
#include "p2p/p2sp/relay_mgr_interface.h"
#include "p2p/p2sp/relay_run_mode.h"
#include "p2p/p2sp/velk_nat.h"
#include "p2p/relay/relay_mgr.h"
#include "p2p/relay/relay_qos_context.h"
#include "p2p/relay/velk_config.h"
#include "p2p/relay/velk_net_checker.h"
#include "platform/net.h"
#include "sandbox/options/option_table.h"
#include "sandbox/storage_host/storage_host_script.h"
#include "sdk/common/logger.h"
#include "sdk/modules/velk_share/auth/ticket_slots.h"
#include "sdk/modules/velk_share/service/service_endpoint.h"
#include "sdk/modules/velk_share/service/service_settings.h"

namespace velk::sandbox {
namespace {

constexpr char kUsage[] =
    "Usage: velk_sandbox_p2p_peer --backend_url=URL --credential=FILE\n"
    "           --user=ID --game=ID [--backend_ca=FILE] [--node=N] "
    "[--zone=N]\n"
    "           [--relay_cluster=A.B.C.D:PORT] [--nat_check_from=A.B.C.D]\n"
    "           [--log_dir=DIR]\n"
    "Starts the peer-to-peer library for one player against the sandbox\n"
    "backend (whose answers name the NAT stand-in), then reads commands on\n"
    "standard input, one a line, and prints a JSON line for each command\n"
    "and each networking report.\n"
    "  --backend_url URL  the sandbox backend (https://127.0.0.1:PORT)\n"
    "  --backend_ca FILE  the CA trusted for it\n"
    "  --credential FILE  the player's game credential as the backend's\n"
    "                     /sandbox/credentials answers it (never printed)\n"
    "  --user ID          the player (the credential's velk id)\n"
    "  --game ID          the game (the credential's game id)\n"
    "  --node N, --zone N the service values of the backend calls (0)\n"
    "  --relay_cluster A.B.C.D:PORT  the relay cluster service of the relay\n"
    "                     path, which the relay modes of the backend's client\n"
    "                     configuration choose (base_relay_mode = 3 ...)\n"
    "  --nat_check_from A.B.C.D  the one address the NAT type check tests\n"
    "                     from (a STUN stand-in on loopback); the host's\n"
    "                     adapters and name otherwise\n"
    "  --log_dir DIR      the library's log files go there (the text file\n"
    "                     at a game's default threshold 4, and the ring\n"
    "                     file); none without it\n"
    "Commands:\n"
    "  send LOCAL PEER SIZE RELIABLE TYPE FLAG SEED  SIZE bytes of the\n"
    "                     pattern SEED; RELIABLE 0 or 1\n"
    "  accept LOCAL PEER FLAG    accept the peer's session of FLAG\n"
    "  close LOCAL PEER          close the network API's session\n"
    "  activate ID               a further local user\n"
    "  block LOCAL TYPE, unblock LOCAL TYPE\n"
    "  state LOCAL PEER          what the relay path knows of the pair: its\n"
    "                     P2P result and which_peer_addr, the NAT types\n"
    "  quit                      stop the library and leave\n"
    "Exit status: 0 after quit or the end of input, 2 bad command line or\n"
    "credential, 3 the library did not start.\n";

// Lines from the report threads and the command thread never interleave.
std::mutex g_print_lock;

// The text is made before the lock is taken, so only the writing is serialised. The flush hands
// each line over at once, even when standard output is a pipe and would be buffered.
void Print(const Json::Value& value) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  const std::string line = Json::writeString(writer, value);
  std::lock_guard<std::mutex> hold(g_print_lock);
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// A digest that cannot be made gives an empty string; otherwise the result is 64 lowercase hex
// digits.
std::string Sha256Hex(const void* data, size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr) != 1) {
    return std::string();
  }
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

// The bytes a send carries: the same for a seed in every process, so the
// receiver's digest can be checked against the sender's.
std::string Pattern(size_t size, uint64_t seed) {
  std::string bytes(size, '\0');
  // The shifts below would keep a state of 0 at 0 for good; the added 1 makes seed 0 start at 1.
  // The product wraps at 64 bits, the same in every process.
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  // For seed 0 the first round takes the state through 1, 0x2001, 0x2041 and 0x40822041, and its
  // low byte 0x41 is the first byte. A byte depends on seed and position but not on size, so a
  // shorter pattern is the start of a longer one.
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    bytes[i] = static_cast<char>(x);
  }
  return bytes;
}

// The game: what the library reports, printed.
class Printer : public service::IP2PNetworkingCallback {
 public:
  // Prints the size and digest instead of the bytes; the digest equals the "sha256" of the
  // sender's line when the package arrived whole. The data is read during this call only.
  void OnUserPackageReceived(uint64_t remote, uint64_t local, const void* data,
                             uint32_t size, uint32_t type,
                             uint8_t flag) override {
    Json::Value line;
    line["event"] = "package";
    line["from"] = Json::UInt64(remote);
    line["to"] = Json::UInt64(local);
    line["size"] = size;
    line["sha256"] = Sha256Hex(data, size);
    line["type"] = type;
    line["flag"] = flag;
    Print(line);
  }
  void OnUserP2PRequestNotify(uint64_t local, uint64_t remote,
                              uint8_t flag) override {
    Json::Value line;
    line["event"] = "request";
    line["local"] = Json::UInt64(local);
    line["peer"] = Json::UInt64(remote);
    line["flag"] = flag;
    Print(line);
  }
  void OnP2PNetworkingException(uint64_t local, uint64_t remote,
                                uint32_t kind) override {
    Json::Value line;
    line["event"] = "exception";
    line["local"] = Json::UInt64(local);
    line["peer"] = Json::UInt64(remote);
    line["kind"] = kind;
    Print(line);
  }
  void OnVelkIdActivated(uint64_t id, uint32_t result) override {
    Json::Value line;
    line["event"] = "activated";
    line["id"] = Json::UInt64(id);
    line["result"] = result;
    Print(line);
  }
  void OnVelkIdDeactivated(uint64_t id, uint32_t result) override {
    Json::Value line;
    line["event"] = "deactivated";
    line["id"] = Json::UInt64(id);
    line["result"] = result;
    Print(line);
  }
};

// --- Commands ----------------------------------------------------------

// One command's arguments as whole numbers, checked by the table.
using Arguments = std::vector<uint64_t>;

// Each answers true when it did what was asked; `line` gets its details.
struct Command {
  const char* name;
  // RunLine demands exactly this many numbers before it calls `run`, so the handlers index `args`
  // without checking its size. RunSend reads up to a[6], so "send" needs 7.
  size_t arguments;
  bool (*run)(const Arguments& args, Json::Value* line);
};

// The numbers come in the order of the usage text: local, peer, size, reliable, type, flag, seed.
// The digest is set before the send, so the line has it even when the library refuses the package.
bool RunSend(const Arguments& a, Json::Value* line) {
  // One byte more than the library's maximum is let through, so that a package just too large can
  // be tried; beyond that no buffer is made. The flag is checked before the cast to 8 bits, which
  // would turn 256 into 0.
  if (a[2] > service::kMaxGamePackageBytes + 1 || a[3] > 1 || a[5] > 255) {
    (*line)["error"] = "size, reliable or flag out of range";
    return false;
  }
  const std::string data = Pattern(static_cast<size_t>(a[2]), a[6]);
  (*line)["sha256"] = Sha256Hex(data.data(), data.size());
  return service::SendPackageToUser(
      data.data(), static_cast<uint32_t>(data.size()), a[0], a[1], a[3] == 1,
      static_cast<uint32_t>(a[4]), static_cast<uint8_t>(a[5]));
}

bool RunAccept(const Arguments& a, Json::Value* line) {
  if (a[2] > 255) {
    (*line)["error"] = "flag out of range";
    return false;
  }
  // The call takes the flag first, while the command has it last.
  service::AcceptP2PRequest(static_cast<uint8_t>(a[2]), a[0], a[1]);
  return true;
}

// Here "ok" is the library's own answer, unlike accept, activate, block and unblock, where it says
// only that the call was made.
bool RunClose(const Arguments& a, Json::Value*) {
  return service::CloseUserP2PSession(a[0], a[1]);
}

bool RunActivate(const Arguments& a, Json::Value*) {
  service::ActivateP2PUser(a[0]);
  return true;
}

bool RunBlock(const Arguments& a, Json::Value*) {
  service::BlockP2PMessageType(a[0], static_cast<uint32_t>(a[1]));
  return true;
}

bool RunUnblock(const Arguments& a, Json::Value*) {
  service::UnblockP2PMessageType(a[0], static_cast<uint32_t>(a[1]));
  return true;
}

// Reads what the pair's connection report would carry so far; it runs on
// the relay worker, the one thread that may touch the relay path's records.
class PairStateQuery final : public service::NatOperationItem {
 public:
  // The query holds its own copies of the ids and a share in the promise, so it can run or be
  // dropped after RunState has given up waiting.
  PairStateQuery(uint64_t local, uint64_t peer,
                 std::shared_ptr<std::promise<Json::Value>> answer)
      : local_(local), peer_(peer), answer_(std::move(answer)) {}

  // False leaves the promise unset, so the query can be run again. True comes only after the value
  // is set, which a promise allows once; a second run would throw.
  bool ProcessIt(service::INatRelayServerMgr* connection) override {
    if (connection == nullptr) return false;  // not logged in yet
    const service::RelayQosContext& qos = service::RelayQosContext::Instance();
    Json::Value state;
    state["local_nat_type"] = qos.local_nat_type;
    state["peer_nat_type"] = qos.peer_nat_type;
    // The pair may have no record: then "connected" is false and its two fields are left out. The
    // values are copied into `state`, so the command thread gets no pointer into the records.
    const service::P2spConnectionRecord* pair = qos.Record(local_, peer_);
    state["connected"] = pair != nullptr;
    if (pair != nullptr) {
      state["p2p_result"] = pair->p2p_result;
      state["which_peer_addr"] = pair->which_peer_addr;
    }
    answer_->set_value(state);
    return true;
  }

 private:
  uint64_t local_;
  uint64_t peer_;
  std::shared_ptr<std::promise<Json::Value>> answer_;
};

// A relay worker that is not logged in keeps the query queued.
constexpr auto kStateWait = std::chrono::seconds(5);

// The command thread waits here while the worker fills the promise, so the next input line is not
// read before there is an answer, an error or a timeout.
bool RunState(const Arguments& a, Json::Value* line) {
  std::shared_ptr<service::IRelayMgr> relay = service::CurrentRelayMgr();
  auto answer = std::make_shared<std::promise<Json::Value>>();
  // Taken before the promise moves into the query. This function then keeps no share, so dropping
  // the query unused breaks the promise and wakes the wait below.
  std::future<Json::Value> state = answer->get_future();
  if (relay == nullptr ||
      !relay->PushOperation(
          std::make_unique<PairStateQuery>(a[0], a[1], std::move(answer)))) {
    (*line)["error"] = "no relay worker";
    return false;
  }
  // After a timeout the query may still be queued. If it runs later, it sets a value that nobody
  // reads, in a promise it holds itself.
  if (state.wait_for(kStateWait) != std::future_status::ready) {
    (*line)["error"] = "the relay worker did not answer";
    return false;
  }
  // A dropped query also counts as ready, so the wait ends early and get throws instead of
  // returning a value.
  try {
    const Json::Value got = state.get();
    for (const std::string& name : got.getMemberNames()) {
      (*line)[name] = got[name];
    }
  } catch (const std::future_error&) {  // dropped with the queue
    (*line)["error"] = "the relay worker stopped";
    return false;
  }
  return true;
}

constexpr Command kCommands[] = {
    {"send", 7, RunSend},   {"accept", 3, RunAccept},
    {"close", 2, RunClose}, {"activate", 1, RunActivate},
    {"block", 2, RunBlock}, {"unblock", 2, RunUnblock},
    {"state", 2, RunState},
};

// The largest 64-bit number, 18446744073709551615, has 20 digits, so longer text is refused,
// leading zeros counted. `value` is left alone on failure.
bool ParseNumber(const std::string& text, uint64_t* value) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Asked before the multiplication, which would wrap. After 1844674407370955161 a last digit 5
    // passes and 6 is refused, since (UINT64_MAX - 6) / 10 is one less.
    if (number > (UINT64_MAX - digit) / 10) return false;
    number = number * 10 + digit;
  }
  *value = number;
  return true;
}

// Runs one input line; false for "quit".
bool RunLine(const std::string& text) {
  std::istringstream in(text);
  std::string name;
  if (!(in >> name)) return true;
  // "quit" is taken before the table is searched and prints no line of its own; words after it are
  // not looked at.
  if (name == "quit") return false;
  Json::Value line;
  line["command"] = name;
  const Command* command = nullptr;
  for (const Command& c : kCommands) {
    if (name == c.name) command = &c;
  }
  // Bad input prints an error line and answers true, so a mistyped command does not end the
  // process. The checks of the arguments below do the same.
  if (command == nullptr) {
    line["ok"] = false;
    line["error"] = "unknown command";
    Print(line);
    return true;
  }
  Arguments args;
  std::string word;
  while (in >> word) {
    uint64_t value = 0;
    if (!ParseNumber(word, &value)) {
      line["ok"] = false;
      line["error"] = "not a whole number: " + word;
      Print(line);
      return true;
    }
    args.push_back(value);
  }
  if (args.size() != command->arguments) {
    line["ok"] = false;
    line["error"] = "wants " + std::to_string(command->arguments) +
                    " numbers, got " + std::to_string(args.size());
    Print(line);
    return true;
  }
  line["ok"] = command->run(args, &line);
  Print(line);
  return true;
}

// --- Start -------------------------------------------------------------

struct Options {
  std::string backend_url;
  std::string backend_ca;
  std::string credential_path;
  // 0 means not given: the option's own range starts at 1.
  uint64_t user = 0;
  uint64_t game = 0;
  uint64_t node = 0;
  uint64_t zone = 0;
  std::string relay_cluster;   // host:port, empty: the built-in one
  std::string nat_check_from;  // empty: the host's addresses
  std::string log_dir;         // empty: the library's lines are dropped
};

// 0 go on, 1 help shown, 2 refused with `error`.
int ParseOptions(int argc, char** argv, Options* options, std::string* error) {
  // Makes takes for the full 64-bit range from `low` up: 1 for the ids, which may not be 0, and 0
  // for node and zone. `low` is captured by value because the helper has returned by the time the
  // walk runs the take.
  auto id_into = [](uint64_t low, uint64_t* value) {
    return [low, value](CommandLine& line, std::string*) {
      return line.Number(low, UINT64_MAX, value);
    };
  };
  const OptionRow rows[] = {
      {"--backend_url", velk::sandbox::TextInto(&options->backend_url)},
      {"--backend_ca", velk::sandbox::TextInto(&options->backend_ca)},
      {"--credential", velk::sandbox::TextInto(&options->credential_path)},
      {"--user", id_into(1, &options->user)},
      {"--game", id_into(1, &options->game)},
      {"--node", id_into(0, &options->node)},
      {"--zone", id_into(0, &options->zone)},
      {"--relay_cluster", velk::sandbox::TextInto(&options->relay_cluster)},
      {"--nat_check_from", velk::sandbox::TextInto(&options->nat_check_from)},
      {"--log_dir", velk::sandbox::TextInto(&options->log_dir)},
  };
  // The qualified name picks the shared walk rather than this function of the same name. No list
  // for the rest is passed, so arguments after "--" are refused.
  switch (velk::sandbox::ParseOptions(argc, argv, rows, error)) {
    case ParsedLine::kHelp:
      std::fputs(kUsage, stdout);
      return 1;
    case ParsedLine::kRefused:
      return 2;
    case ParsedLine::kRun:
      break;
  }
  if (options->backend_url.empty() || options->credential_path.empty() ||
      options->user == 0 || options->game == 0) {
    *error = "--backend_url, --credential, --user and --game are needed";
    return 2;
  }
  if (!options->relay_cluster.empty()) {
    // In "A.B.C.D:80" the colon is at 7: the address is the first 7 characters and the port what
    // follows. The parsed numbers serve the check only; the text is kept and split again in Main.
    const size_t colon = options->relay_cluster.rfind(':');
    uint32_t ip = 0;
    uint64_t port = 0;
    // The test for a missing colon comes first, so the others never run with npos. ParseNumber
    // takes any 64-bit number, so the port's range is checked separately.
    if (colon == std::string::npos ||
        !platform::ParseDottedIpv4(options->relay_cluster.substr(0, colon),
                                   &ip) ||
        !ParseNumber(options->relay_cluster.substr(colon + 1), &port) ||
        port == 0 || port > 65535) {
      *error = "--relay_cluster: A.B.C.D:PORT, not \"" +
               options->relay_cluster + "\"";
      return 2;
    }
  }
  uint32_t from = 0;
  if (!options->nat_check_from.empty() &&
      !platform::ParseDottedIpv4(options->nat_check_from, &from)) {
    *error =
        "--nat_check_from: A.B.C.D, not \"" + options->nat_check_from + "\"";
    return 2;
  }
  return 0;
}

share::GameTicketSlotRecord SlotOf(const StorageHostCredential& c) {
  share::GameTicketSlotRecord r;
  r.game_id = r.credential_game_id = c.game_id;
  r.user_id = r.credential_user_id = c.velk_id;
  r.key_id = c.key_id;
  std::memcpy(r.session_key.data(), c.session_key.data(),
              std::min(c.session_key.size(), share::kSessionKeySize));
  r.ticket_length = static_cast<uint16_t>(c.ticket.size());
  std::memcpy(r.encrypted_game_ticket.data(), c.ticket.data(),
              std::min(c.ticket.size(), share::kGameTicketSize));
  r.server_random = c.server_random;
  r.ticket_expire_time = c.ticket_expire_time;
  return r;
}

// Points the service layer at the backend with the player's credential.
bool ConnectBackend(const Options& options, std::string* error) {
  BackendAddress address;
  // Everything that can fail comes before the first setting is changed, so a refusal leaves the
  // service layer as it was.
  if (!ParseBackendUrl(options.backend_url, &address, error)) return false;
  std::ifstream in(options.credential_path);
  std::stringstream text;
  text << in.rdbuf();
  StorageHostCredential credential;
  // The stream is asked first: an unreadable file is not parsed, and its message comes from here
  // instead of the parser.
  if (!in || !ParseStorageHostCredential(text.str(), &credential, error)) {
    if (!in) *error = "cannot read the credential";
    return false;
  }
  // A credential of another player would let this one speak for them.
  if (credential.velk_id != options.user ||
      credential.game_id != options.game) {
    *error = "the credential is not the one of --user in --game";
    return false;
  }
  // Starts from the current settings, so what the options do not name keeps its value; without
  // --backend_ca the CA bundle stays.
  service::ServiceSettings settings = service::GetServiceSettings();
  if (!options.backend_ca.empty()) settings.ca_bundle = options.backend_ca;
  settings.service_scheme = address.scheme;
  service::SetServiceSettings(settings);
  service::ServiceEndpointInit();
  service::InitService(address.host, address.port, address.scheme);
  service::VelkService::SetServiceParam(options.game, options.user,
                                        options.zone, options.node);
  share::SetGameTicketSlot(SlotOf(credential));
  return true;
}

int Main(int argc, char** argv) {
  Options options;
  std::string error;
  if (int parsed = ParseOptions(argc, argv, &options, &error); parsed != 0) {
    if (parsed == 1) return 0;
    std::fprintf(stderr, "velk_sandbox_p2p_peer: %s\n", error.c_str());
    return 2;
  }
  if (!ConnectBackend(options, &error)) {
    std::fprintf(stderr, "velk_sandbox_p2p_peer: %s\n", error.c_str());
    return 2;
  }
  if (!options.relay_cluster.empty()) {
    // Read once, when the relay configuration is first made.
    const size_t colon = options.relay_cluster.rfind(':');
    // The last argument, 1, overwrites a value already in the environment, so the command line
    // wins. Both variables are set before the relay parts are made below.
    setenv(service::kRelayClusterHostSetting,
           options.relay_cluster.substr(0, colon).c_str(), 1);
    setenv(service::kRelayClusterPortSetting,
           options.relay_cluster.substr(colon + 1).c_str(), 1);
  }
  if (!options.nat_check_from.empty()) {
    uint32_t from = 0;  // network order, as the check lists its addresses
    platform::ParseDottedIpv4(options.nat_check_from, &from);
    // The address is captured by value, since `from` ends with this block and the function may be
    // called later.
    service::SetProcessLocalAddresses(
        [from] { return std::vector<uint32_t>{from}; });
  }
  // Ends the logger last, so its text file gets every line and its footer.
  struct LogFiles {
    // `started` first says that a folder was given and then whether the logger came up; the
    // destructor releases the logger only if it did. A logger that does not start does not stop
    // the peer.
    explicit LogFiles(const std::string& dir) : started(!dir.empty()) {
      if (!started) return;
      std::error_code ignored;  // a folder that cannot be made fails below
      std::filesystem::create_directories(dir, ignored);
      g3log::logger* logger = g3log::logger::Instance();
      started = logger->InitInFolder(dir + "/", "p2p_peer");
      if (started) logger->SetLevel(4);
    }
    ~LogFiles() {
      if (started) g3log::logger::Instance()->Release();
    }
    bool started;
  } log_files(options.log_dir);
  // The direct path and the relay path get the same callbacks. Both are installed and the printer
  // is registered before NatModuleInit, so that reports made during the start are printed too.
  const service::RunModeCallbacks run_mode =
      service::RelayRunMode::ProcessPathCallbacks();
  service::NatMgrImpl::InstallForProcess(run_mode);
  service::RelayMgr::InstallForProcess(
      service::ProcessRelayComponents(run_mode));
  Printer printer;
  service::RelayRunMode::GetInstance().AddP2PNetworkCallback(
      &printer, service::kNetworkApiMessageFlag);
  const int result = service::NatModuleInit(options.user);
  Json::Value started;
  started["event"] = "init";
  started["result"] = result;
  // Printed before the check, so a failed start shows its result code as well.
  Print(started);
  if (result != service::kNatInitOk) return 3;
  std::string text;
  // The condition does all the work: the end of input stops the loop just as "quit" does.
  while (std::getline(std::cin, text) && RunLine(text)) {
  }
  // The library stops first and the printer is removed after it, so a report raised during the
  // stop is still printed. The removal has to come before Main returns, because the printer is a
  // local object.
  service::NatModuleUninit();
  service::RelayRunMode::GetInstance().DeleteP2PNetworkCallback(
      &printer, service::kNetworkApiMessageFlag);
  Json::Value stopped;
  stopped["event"] = "stopped";
  Print(stopped);
  return 0;
}

}  // namespace
}  // namespace velk::sandbox

int main(int argc, char** argv) { return velk::sandbox::Main(argc, argv); }
