// Two players in two velk_sandbox_p2p_peer processes meet through
// velk_sandbox_nat (its NAT online server and channel relay), named by the
// sandbox backend this test runs: the direct mode end to end; and through
// velk_sandbox_relay's cluster and relay server node: the relay path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/net.h"
#include "platform/socket_io.h"
#include "sandbox/backend/test_backend.h"
#include "sandbox/stun/sandbox_stun_process.h"

extern char** environ;

namespace velk::sandbox {
namespace {

constexpr uint64_t kGame = 1001;
constexpr uint64_t kA = 100;
constexpr uint64_t kB = 200;
constexpr int kWaitMs = 60000;  // generous: the machine is shared
// Link timers of the relay path short enough for a test: the direct link is
// punched, measured and chosen within seconds.
const std::vector<std::string> kShortLinkTimers = {
    "hole_punching_interval=200",
    "p2sp_link_checking_interval=200",
    "p2sp_link_switch_interval=500",
    "p2sp_link_switch_high_freq_test_time=2000",
    "heartbeat_in_use=100",
    "heartbeat_in_spare=100",
    "qos_calc_unit=100",
    "qos_cycle_num=5",
    "qos_pkg_in_cycle_min=1"};

// The relay node's forwarding delay of the tests that watch the link switch:
// a real node is farther away than the two players are from each other, and
// on loopback both links would measure alike, which keeps a pair on the
// relay (the switch moves it only onto a link that measures better).
const std::vector<std::string> kFartherRelay = {"--relay_forward_delay", "5"};

// A port of `host_ip` (host order) that nothing listens on; network order.
uint16_t FreeUdpPort(uint32_t host_ip) {
  uint16_t port = 0;
  const platform::SocketHandle probe =
      platform::BindUdp(__builtin_bswap32(host_ip), 0, &port, nullptr);
  platform::CloseSocket(probe);
  return port;
}

std::string HostOrder(uint16_t wire_port) {
  return std::to_string(
      static_cast<uint16_t>((wire_port >> 8) | (wire_port << 8)));
}

// A program with its standard input and output on pipes; its output read
// as JSON lines.
class Program {
 public:
  // The end of its input ends a peer; a stand-in that reads none is told
  // with SIGTERM.
  ~Program() {
    if (pid_ <= 0) return;
    if (in_ >= 0) close(in_);
    if (!Reaped(300)) kill(pid_, SIGTERM);
    if (pid_ > 0 && !Reaped(300)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }

  bool Start(const std::string& path, const std::vector<std::string>& args) {
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    posix_spawn_file_actions_addclose(&actions, to_child[1]);
    posix_spawn_file_actions_addclose(&actions, from_child[0]);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, path.c_str(), &actions, nullptr,
                               argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
    fcntl(in_, F_SETFD, FD_CLOEXEC);
    fcntl(out_, F_SETFD, FD_CLOEXEC);
    return rc == 0;
  }

  void Command(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(write(in_, text.data(), text.size()),
              static_cast<ssize_t>(text.size()));
  }

  // The first line not yet taken for which `match` holds, reading more as
  // it comes; null after `timeout_ms` or at the end of the output.
  const Json::Value* WaitFor(
      const std::function<bool(const Json::Value&)>& match,
      int timeout_ms = kWaitMs) {
    const Json::Value* found = nullptr;
    ReadUntil(
        [&] {
          for (size_t i = 0; i < lines_.size() && found == nullptr; ++i) {
            if (!taken_[i] && match(lines_[i])) {
              taken_[i] = true;
              found = &lines_[i];
            }
          }
          return found != nullptr;
        },
        timeout_ms);
    return found;
  }
  // Whether a line that is not JSON and starts with `prefix` came, reading
  // more as it comes; false after `timeout_ms` or at the end of the output.
  // The line goes to `*found` when one is given.
  bool WaitForText(const std::string& prefix, int timeout_ms = kWaitMs,
                   std::string* found = nullptr) {
    return ReadUntil(
        [&] {
          for (const std::string& text : texts_) {
            if (text.rfind(prefix, 0) != 0) continue;
            if (found != nullptr) *found = text;
            return true;
          }
          return false;
        },
        timeout_ms);
  }
  const Json::Value* Event(const std::string& name, int timeout_ms = kWaitMs) {
    return WaitFor([&](const Json::Value& v) { return v["event"] == name; },
                   timeout_ms);
  }
  const Json::Value* Answer(const std::string& command) {
    return WaitFor(
        [&](const Json::Value& v) { return v["command"] == command; });
  }
  // How many lines read so far `match` holds for.
  size_t CountOf(const std::function<bool(const Json::Value&)>& match) const {
    size_t count = 0;
    for (const Json::Value& v : lines_) count += match(v) ? 1 : 0;
    return count;
  }
  // Every line read so far whose event is `name`.
  std::vector<Json::Value> All(const std::string& name) const {
    std::vector<Json::Value> out;
    for (const Json::Value& v : lines_) {
      if (v["event"] == name) out.push_back(v);
    }
    return out;
  }

 private:
  bool ReadUntil(const std::function<bool()>& done, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(timeout_ms);
    while (!done()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !ReadMore(static_cast<int>(left.count()))) {
        return false;
      }
    }
    return true;
  }

  bool ReadMore(int timeout_ms) {
    pollfd fd{out_, POLLIN, 0};
    if (poll(&fd, 1, timeout_ms) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(out_, buffer, sizeof(buffer));
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<size_t>(n));
    size_t newline;
    while ((newline = pending_.find('\n')) != std::string::npos) {
      Json::Value value;
      Json::CharReaderBuilder reader;
      std::string errors;
      const std::string line = pending_.substr(0, newline);
      std::istringstream in(line);
      if (Json::parseFromStream(reader, in, &value, &errors)) {
        lines_.push_back(value);
        taken_.push_back(false);
      } else {
        texts_.push_back(line);
      }
      pending_.erase(0, newline + 1);
    }
    return true;
  }

  bool Reaped(int tries_of_10ms) {
    for (int i = 0; i < tries_of_10ms; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return true;
      }
      usleep(10000);
    }
    return false;
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string pending_;
  std::vector<Json::Value> lines_;
  std::vector<bool> taken_;
  std::vector<std::string> texts_;  // the lines that are not JSON
};

std::string BinDir() {
  const char* dir = std::getenv("VELK_TEST_BIN_DIR");
  return dir != nullptr ? dir : ".";
}

class P2PPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("velk_p2p_peer_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    std::string error;
    backend_ = StartTestBackend(TestCert::kServer, &error);
    ASSERT_TRUE(backend_) << error;
  }
  void TearDown() override {
    peers_.clear();
    nat_.reset();
    relay_.reset();
    if (HasFailure()) PrintPeerLogs();
    std::filesystem::remove_all(dir_);
  }

  // A failed test shows the end of each player's text log (the link
  // switch's measures and decisions, the sessions' steps): the peers are
  // gone and their folder with them once the test ends.
  void PrintPeerLogs() const {
    for (const auto& folder : std::filesystem::directory_iterator(dir_)) {
      if (folder.path().filename().string().rfind("log_", 0) != 0) continue;
      for (const auto& file : std::filesystem::directory_iterator(folder)) {
        // The text file carries a time stamp in its name; the ring file,
        // "velk.p2p_peer.log", does not.
        const std::string name = file.path().filename().string();
        if (name == "velk.p2p_peer.log" || file.path().extension() != ".log") {
          continue;
        }
        std::ifstream in(file.path());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        const size_t from = lines.size() > 60 ? lines.size() - 60 : 0;
        std::printf("--- %s/%s, its last %zu lines\n",
                    folder.path().filename().c_str(), name.c_str(),
                    lines.size() - from);
        for (size_t i = from; i < lines.size(); ++i) {
          std::printf("%s\n", lines[i].c_str());
        }
      }
    }
  }

  // velk_sandbox_nat with `extra` options; the backend names its ports.
  void StartNat(const std::vector<std::string>& extra) {
    nat_ = std::make_unique<Program>();
    ASSERT_TRUE(nat_->Start(BinDir() + "/velk_sandbox_nat", extra));
    const Json::Value* ports = nat_->WaitFor(
        [](const Json::Value& v) { return v.isMember("relay_port"); });
    ASSERT_NE(ports, nullptr);
    RelayAnswer relay;
    relay.relay_port = (*ports)["relay_port"].asUInt();
    backend_->SetRelayAnswer(relay);
    ClientConfigAnswer config;
    config.first_port = config.second_port = (*ports)["online_port"].asUInt();
    config.other_configs = {};
    backend_->SetClientConfigAnswer(config);
    client_config_ = config;
  }

  // velk_sandbox_relay on 127.0.0.2 with one relay server node that forwards
  // through `extra` fates; the client configuration asks for relay mode 3.
  // Answers the cluster address for --relay_cluster. `configs` are client
  // configuration lines of the cluster's answer.
  std::string StartRelay(const std::vector<std::string>& extra,
                         const std::vector<std::string>& configs = {}) {
    // The program picks its own port and prints it: a port found free here
    // may be taken by another test's program before it binds it.
    std::vector<std::string> args = {"--ip", "127.0.0.2", "--port", "0"};
    for (const std::string& config : configs) {
      args.push_back("--config");
      args.push_back(config);
    }
    args.push_back("--relay_server");
    args.push_back("127.0.0.2");
    args.insert(args.end(), extra.begin(), extra.end());
    relay_ = std::make_unique<Program>();
    EXPECT_TRUE(relay_->Start(BinDir() + "/velk_sandbox_relay", args));
    // A player tries each cluster address once: one that starts before the
    // cluster listens has no relay path for the rest of its run.
    std::string listening;
    EXPECT_TRUE(relay_->WaitForText("listening ", kWaitMs, &listening))
        << "velk_sandbox_relay does not listen";
    const std::string cluster_port = listening.substr(listening.rfind(':') + 1);
    ClientConfigAnswer config = client_config_;
    config.other_configs = {"base_relay_mode = 3", "target_relay_mode = 3",
                            "relay_match_ratio = 0"};
    backend_->SetClientConfigAnswer(config);
    return "127.0.0.2:" + cluster_port;
  }

  // Both players logged in to the relay node: before that, data for one is a
  // route exception to the other. The pause lets the node answer what it read.
  void WaitForRelayLogins(std::initializer_list<uint64_t> users) {
    for (uint64_t user : users) {
      ASSERT_NE(relay_->WaitFor([user](const Json::Value& v) {
        return v["cmd"].asInt() == 10201 && v["user_id"].asUInt64() == user;
      }),
                nullptr);
    }
    relay_->WaitFor([](const Json::Value&) { return false; }, 500);
  }

  static void QuitBoth(Program* a, Program* b) {
    a->Command("quit");
    b->Command("quit");
    EXPECT_NE(a->Event("stopped"), nullptr);
    EXPECT_NE(b->Event("stopped"), nullptr);
  }

  // The first package from A and B's accept: the pair's session is up.
  void OpenSession(Program* a, Program* b) {
    const std::string first = Send(a, kA, kB, 1 << 20, true, 7, 1);
    ASSERT_NE(AcceptAndTakeFirst(b, first), nullptr);
  }

  // Game data from A to B that the relay node forwarded so far.
  size_t RelayedFromAToB() {
    relay_->WaitFor([](const Json::Value&) { return false; }, 50);
    return relay_->CountOf([](const Json::Value& v) {
      return v["cmd"].asInt() == 10215 && v["from_user"].asUInt64() == kA &&
             v["to_user"].asUInt64() == kB && v["client_cmd"].asInt() == 6;
    });
  }

  // Packages from A every 100 ms; after each second, checks that the
  // second's packages all arrived, and answers true once none of them went
  // through the relay node (the pair is direct), false after 12 seconds.
  bool SendUntilDirect(Program* a, Program* b) {
    uint64_t seed = 2;
    for (int second = 0; second < 12; ++second) {
      const size_t before = RelayedFromAToB();
      std::vector<std::string> sent;
      for (int i = 0; i < 10; ++i) {
        sent.push_back(Send(a, kA, kB, 300, true, 7, seed++));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      for (const std::string& sha : sent) {
        if (PackageOf(b, sha) == nullptr) {
          ADD_FAILURE() << "a package of second " << second << " is missing";
          return false;
        }
      }
      if (RelayedFromAToB() == before) return true;
    }
    return false;
  }

  // The peer's `state` answer for the pair once `done` holds for it (asked
  // again every 100 ms); the last answer after kWaitMs.
  static Json::Value AwaitState(
      Program* peer, uint64_t local, uint64_t remote,
      const std::function<bool(const Json::Value&)>& done) {
    Json::Value state;
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (std::chrono::steady_clock::now() < end) {
      peer->Command("state " + std::to_string(local) + " " +
                    std::to_string(remote));
      const Json::Value* answer = peer->Answer("state");
      if (answer == nullptr) break;
      state = *answer;
      if (state["ok"].asBool() && done(state)) break;
      peer->WaitFor([](const Json::Value&) { return false; }, 100);
    }
    return state;
  }

  Program* StartPeer(uint64_t user, const std::string& relay_cluster = "",
                     const std::vector<std::string>& extra = {}) {
    const IssuedGameCredential c = backend_->IssueGameCredential(user, kGame);
    const std::string path =
        (dir_ / ("credential_" + std::to_string(user))).string();
    std::ofstream(path) << "{\"velkid\":" << c.velkid
                        << ",\"game_id\":" << c.game_id
                        << ",\"key_id\":" << c.key_id
                        << ",\"game_session_key\":\"" << Hex(c.session_key)
                        << "\",\"encrypted_game_ticket\":\""
                        << Hex(c.encrypted_ticket)
                        << "\",\"server_random\":" << c.server_random
                        << ",\"ticket_expire_time\":" << c.ticket_expire_time
                        << "}";
    peers_.push_back(std::make_unique<Program>());
    Program* peer = peers_.back().get();
    std::vector<std::string> args = {
        "--backend_url",
        "https://127.0.0.1:" + std::to_string(backend_->port()),
        "--backend_ca",
        SharedTestPki().ca.ca_path(),
        "--credential",
        path,
        "--user",
        std::to_string(user),
        "--game",
        std::to_string(kGame),
        "--log_dir",
        (dir_ / ("log_" + std::to_string(user))).string()};
    if (!relay_cluster.empty()) {
      args.push_back("--relay_cluster");
      args.push_back(relay_cluster);
    }
    args.insert(args.end(), extra.begin(), extra.end());
    EXPECT_TRUE(peer->Start(BinDir() + "/velk_sandbox_p2p_peer", args));
    const Json::Value* init = peer->Event("init");
    EXPECT_NE(init, nullptr);
    if (init != nullptr) {
      EXPECT_EQ((*init)["result"].asInt(), 0);
    }
    // The player logs in to the NAT online server after its init. The server
    // answers an invitation to a player not logged in yet with "offline",
    // and the inviting channel invites again only after the time it keeps
    // packages for (5 s by default), when the first ones it kept are
    // dropped: reliable packages are sent again, an unreliable one sent
    // first would be lost.
    EXPECT_NE(nat_->WaitFor([user](const Json::Value& v) {
      return v["online_user"].asUInt64() == user;
    }),
              nullptr)
        << "user " << user << " never logged in to the online server";
    return peer;
  }

  static std::string Hex(const std::string& bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
    return out;
  }

  // Sends and answers the sender's digest of the bytes.
  std::string Send(Program* peer, uint64_t from, uint64_t to, size_t size,
                   bool reliable, uint32_t type, uint64_t seed) {
    peer->Command("send " + std::to_string(from) + " " + std::to_string(to) +
                  " " + std::to_string(size) + " " + (reliable ? "1" : "0") +
                  " " + std::to_string(type) + " 1 " + std::to_string(seed));
    const Json::Value* answer = peer->Answer("send");
    if (answer == nullptr) return "";
    EXPECT_TRUE((*answer)["ok"].asBool());
    return (*answer)["sha256"].asString();
  }
  // B's game is asked for A's session and accepts it; then A's 1 MB package
  // of digest `big` arrives, whose line is answered (null: none came).
  const Json::Value* AcceptAndTakeFirst(Program* b, const std::string& big) {
    const Json::Value* request = b->Event("request");
    EXPECT_NE(request, nullptr);
    if (request == nullptr) return nullptr;
    EXPECT_EQ((*request)["local"].asUInt64(), kB);
    EXPECT_EQ((*request)["peer"].asUInt64(), kA);
    b->Command("accept 200 100 1");
    const Json::Value* first = PackageOf(b, big);
    if (first != nullptr) {
      EXPECT_EQ((*first)["size"].asUInt(), 1u << 20);
      EXPECT_EQ((*first)["from"].asUInt64(), kA);
    }
    return first;
  }
  const Json::Value* PackageOf(Program* peer, const std::string& sha256) {
    return peer->WaitFor([&](const Json::Value& v) {
      return v["event"] == "package" && v["sha256"] == sha256;
    });
  }

  std::filesystem::path dir_;
  std::unique_ptr<SandboxBackend> backend_;
  std::unique_ptr<Program> nat_;
  std::unique_ptr<Program> relay_;
  ClientConfigAnswer client_config_;
  std::vector<std::unique_ptr<Program>> peers_;
};

TEST_F(P2PPeerTest, TwoPlayersExchangePackagesEndToEnd) {
  struct Case {
    const char* drop_percent;
  } kCases[] = {{"0"}, {"5"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.drop_percent);
    peers_.clear();
    StartNat({"--data-drop-percent", c.drop_percent, "--loss-seed", "89"});
    Program* a = StartPeer(kA);
    Program* b = StartPeer(kB);
    const std::string big = Send(a, kA, kB, 1 << 20, true, 7, 1);
    const std::string datagram = Send(a, kA, kB, 1200, false, 9, 2);
    const std::string tail = Send(a, kA, kB, 10, true, 7, 3);
    // A's channel invites B; B's game is asked and accepts.
    const Json::Value* first = AcceptAndTakeFirst(b, big);
    ASSERT_NE(first, nullptr);
    // The type it was sent with, on the direct path too.
    EXPECT_EQ((*first)["type"].asUInt(), 7u);
    EXPECT_EQ((*first)["flag"].asUInt(), 1u);
    ASSERT_NE(PackageOf(b, tail), nullptr);
    // In order: the reliable packages arrived big first.
    std::vector<std::string> order;
    for (const Json::Value& p : b->All("package")) {
      if (p["sha256"] != datagram) order.push_back(p["sha256"].asString());
    }
    EXPECT_EQ(order, (std::vector<std::string>{big, tail}));
    if (std::string(c.drop_percent) == "0") {
      EXPECT_NE(PackageOf(b, datagram), nullptr);
    }
    // B answers; A joins B's channel without asking its game.
    const std::string answer = Send(b, kB, kA, 70000, true, 3, 4);
    ASSERT_NE(PackageOf(a, answer), nullptr);
    EXPECT_TRUE(a->All("request").empty());
    // B closes and sends again: A hears the new packages.
    b->Command("close 200 100");
    ASSERT_NE(b->Answer("close"), nullptr);
    const std::string again = Send(b, kB, kA, 3000, true, 3, 5);
    ASSERT_NE(PackageOf(a, again), nullptr);
    QuitBoth(a, b);
  }
}

// The same two players on the relay path: a session through the stand-in
// relay server node, which drops 5 % of what it forwards and reorders.
TEST_F(P2PPeerTest, TwoPlayersMeetThroughTheRelayPath) {
  StartNat({});
  const std::string cluster =
      StartRelay({"--relay_forward_drop", "5", "--relay_forward_reorder", "5",
                  "--relay_forward_seed", "91"});
  Program* a = StartPeer(kA, cluster);
  Program* b = StartPeer(kB, cluster);
  ASSERT_NO_FATAL_FAILURE(WaitForRelayLogins({kA, kB}));
  const std::string big = Send(a, kA, kB, 1 << 20, true, 7, 1);
  const std::string tail = Send(a, kA, kB, 10, true, 7, 3);
  ASSERT_NE(AcceptAndTakeFirst(b, big), nullptr);
  ASSERT_NE(PackageOf(b, tail), nullptr);
  std::vector<std::string> order;
  for (const Json::Value& p : b->All("package")) {
    order.push_back(p["sha256"].asString());
  }
  EXPECT_EQ(order, (std::vector<std::string>{big, tail}));
  const std::string answer = Send(b, kB, kA, 70000, true, 3, 4);
  ASSERT_NE(PackageOf(a, answer), nullptr);
  QuitBoth(a, b);
}

// With short link timers the two players punch a direct path on loopback;
// the master moves the session onto it after the high-frequency test, and
// the relay node forwards no more of the pair's game data while packages
// keep arriving.
TEST_F(P2PPeerTest, TwoPlayersMoveOntoTheDirectLink) {
  StartNat({});
  std::vector<std::string> configs = kShortLinkTimers;
  configs.push_back("enable_nat_check=false");
  const std::string cluster = StartRelay(kFartherRelay, configs);
  Program* a = StartPeer(kA, cluster);
  Program* b = StartPeer(kB, cluster);
  ASSERT_NO_FATAL_FAILURE(WaitForRelayLogins({kA, kB}));
  ASSERT_NO_FATAL_FAILURE(OpenSession(a, b));
  EXPECT_TRUE(SendUntilDirect(a, b));
  QuitBoth(a, b);
}

// The relay node tells B that A is at an address where nothing listens: B's
// INITs to it are lost, those to A's inner address are answered, so B's
// link is up through the inner address, A's through B's outer one, and the
// pair still moves onto the direct link.
TEST_F(P2PPeerTest, OuterAddressPointingAtNothingConnectsThroughTheInner) {
  StartNat({});
  std::vector<std::string> configs = kShortLinkTimers;
  configs.push_back("enable_nat_check=false");
  const std::string nowhere = "127.0.0.9:" + HostOrder(FreeUdpPort(0x7F000009));
  std::vector<std::string> relay_args = kFartherRelay;
  relay_args.insert(relay_args.end(), {"--relay_user_client_addr",
                                       std::to_string(kA) + "=" + nowhere});
  const std::string cluster = StartRelay(relay_args, configs);
  Program* a = StartPeer(kA, cluster);
  Program* b = StartPeer(kB, cluster);
  ASSERT_NO_FATAL_FAILURE(WaitForRelayLogins({kA, kB}));
  ASSERT_NO_FATAL_FAILURE(OpenSession(a, b));
  EXPECT_TRUE(SendUntilDirect(a, b));
  struct Case {
    Program* peer;
    uint64_t local, remote;
    uint32_t which_peer_addr;
  } kCases[] = {{b, kB, kA, 2}, {a, kA, kB, 1}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.local);
    const Json::Value state = AwaitState(
        c.peer, c.local, c.remote,
        [](const Json::Value& v) { return v["p2p_result"].asUInt() != 0; });
    EXPECT_EQ(state["p2p_result"].asUInt(), 1u);
    EXPECT_EQ(state["which_peer_addr"].asUInt(), c.which_peer_addr);
  }
  QuitBoth(a, b);
}

// A rule of the cluster's answer forbids direct links between players of
// one ISP (both are ISP 0 here): neither side punches, each records P2P
// result 3, and the game data keeps going through the relay node.
TEST_F(P2PPeerTest, ForbiddingRuleKeepsThePairOnTheRelay) {
  StartNat({});
  std::vector<std::string> configs = kShortLinkTimers;
  configs.push_back("enable_nat_check=false");
  // A relay farther away than the punched link would measure: the rule
  // alone keeps the pair on it.
  std::vector<std::string> relay_args = kFartherRelay;
  relay_args.insert(relay_args.end(), {"--p2p_rule", "L:ISP:E:P"});
  const std::string cluster = StartRelay(relay_args, configs);
  Program* a = StartPeer(kA, cluster);
  Program* b = StartPeer(kB, cluster);
  ASSERT_NO_FATAL_FAILURE(WaitForRelayLogins({kA, kB}));
  ASSERT_NO_FATAL_FAILURE(OpenSession(a, b));
  auto decided = [](const Json::Value& v) {
    return v["p2p_result"].asUInt() != 0;
  };
  for (auto [peer, local, remote] :
       {std::tuple{a, kA, kB}, std::tuple{b, kB, kA}}) {
    SCOPED_TRACE(local);
    const Json::Value state = AwaitState(peer, local, remote, decided);
    EXPECT_EQ(state["p2p_result"].asUInt(), 3u);
    EXPECT_EQ(state["which_peer_addr"].asUInt(), 0u);
  }
  // What moves a pair onto the direct link with these timers finds none.
  EXPECT_FALSE(SendUntilDirect(a, b));
  EXPECT_EQ(AwaitState(a, kA, kB, decided)["p2p_result"].asUInt(), 3u);
  QuitBoth(a, b);
}

// Each player classifies its NAT against one STUN stand-in that answers with
// the true source: A tests from 127.0.0.1, an address of its own (open, 0);
// B from 127.0.0.6, which no interface has, so that address comes back like
// a full cone's mapping (1). Each learns the other's type.
TEST_F(P2PPeerTest, BothSidesLearnEachOthersNatType) {
  SandboxStunProcess stun;
  std::string error;
  ASSERT_TRUE(stun.Start({"--mode", "open"}, &error)) << error;
  StartNat({});
  const std::string cluster =
      StartRelay({}, {"stun_server_domain=127.0.0.2",
                      "stun_server_port=" + std::to_string(stun.port())});
  Program* a = StartPeer(kA, cluster, {"--nat_check_from", "127.0.0.1"});
  Program* b = StartPeer(kB, cluster, {"--nat_check_from", "127.0.0.6"});
  ASSERT_NO_FATAL_FAILURE(WaitForRelayLogins({kA, kB}));
  ASSERT_NO_FATAL_FAILURE(OpenSession(a, b));
  struct Case {
    Program* peer;
    uint64_t local, remote;
    int own, peers;
  } kCases[] = {{a, kA, kB, 0, 1}, {b, kB, kA, 1, 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.local);
    const Json::Value state =
        AwaitState(c.peer, c.local, c.remote, [](const Json::Value& v) {
          return v["local_nat_type"].asInt() != 99 &&
                 v["peer_nat_type"].asInt() != 99;
        });
    EXPECT_EQ(state["local_nat_type"].asInt(), c.own);
    EXPECT_EQ(state["peer_nat_type"].asInt(), c.peers);
  }
  QuitBoth(a, b);
}

TEST_F(P2PPeerTest, LocalUsersAndBadCommands) {
  StartNat({});
  Program* a = StartPeer(kA);
  a->Command("activate 300");
  ASSERT_NE(a->Answer("activate"), nullptr);
  const std::string local = Send(a, kA, 300, 64, true, 42, 6);
  // The package of a session not yet accepted waits for the game's accept.
  const Json::Value* request = a->Event("request");
  ASSERT_NE(request, nullptr);
  EXPECT_EQ((*request)["local"].asUInt64(), 300u);
  EXPECT_EQ((*request)["peer"].asUInt64(), kA);
  a->Command("accept 300 100 1");
  const Json::Value* got = PackageOf(a, local);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ((*got)["to"].asUInt64(), 300u);
  EXPECT_EQ((*got)["type"].asUInt(), 42u);
  EXPECT_EQ((*got)["flag"].asUInt(), 1u);
  struct Case {
    const char* line;
    const char* command;
  } kCases[] = {
      {"send 100 300", "send"},
      {"send 100 300 x 1 0 1 1", "send"},
      {"send 100 300 1228801 1 0 1 1", "send"},
      {"launch 1", "launch"},
  };
  for (const Case& c : kCases) {
    a->Command(c.line);
    const Json::Value* answer = a->Answer(c.command);
    ASSERT_NE(answer, nullptr) << c.line;
    EXPECT_FALSE((*answer)["ok"].asBool()) << c.line;
  }
}

}  // namespace
}  // namespace velk::sandbox
