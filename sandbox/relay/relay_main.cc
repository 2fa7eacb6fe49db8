// velk_sandbox_relay: the relay cluster's stand-in (on loopback unless given
// another address), with ping
// servers, relay nodes' ping ports and relay server nodes when asked, until
// SIGINT or SIGTERM. Prints "listening <ip>:<port>", a line per ping peer and
// relay server node, then each request it reads as one JSON line. Lines on
// standard input push a relay server's notices.
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "p2p/p2sp/relay_utils.h"
#include "platform/net.h"
#include "relay_service_code_cs.pb.h"
#include "sandbox/options/option_table.h"
#include "sandbox/relay/cluster_standin.h"
#include "sandbox/relay/ping_standin.h"
#include "sandbox/relay/relay_server_standin.h"

namespace {

// The defaults in brackets repeat the starting values in main, and each option has a row in main's
// table, so a change there needs the same change here.
constexpr char kUsage[] =
    "Usage: velk_sandbox_relay [--ip A.B.C.D] [--port N] [--result N]\n"
    "                          [--answer KIND] [--client_flag N]\n"
    "                          [--area_type N] [--config KEY=VALUE]...\n"
    "                          [--p2p_rule TEXT]...\n"
    "                          [--ping_server ISP]... [--relay_node DELAY]...\n"
    "                          [--ping_answer KIND] [--loss N] [--seed N]\n"
    "                          [--relay_server A.B.C.D [SWITCH]...]...\n"
    "\n"
    "The relay cluster's stand-in: reads one request (10101) per connection\n"
    "and answers one response (10102). Ping servers and relay nodes' ping\n"
    "ports answer pings (100) with 101 on UDP ports of the same address,\n"
    "printed as \"ping_server <port>\" and \"relay_node <port>\" and\n"
    "named in the cluster's answer (a relay node with relay port 0: it is\n"
    "measured, never logged in to).\n"
    "  --ip A.B.C.D      the address to listen on (127.0.0.2)\n"
    "  --port N          0 to 65535 (14001); 0 picks a free one\n"
    "  --result N        the answer's result, 0 to 65535 (0)\n"
    "  --answer KIND     normal, cmd10101, oversized, body_len0, pkg_len20,\n"
    "                    close_after_head, silence, full_backlog or\n"
    "                    port_closed (normal)\n"
    "  --client_flag N   the answer's client_flag (none)\n"
    "  --area_type N     the answer's area_type, 0 to 2 (none)\n"
    "  --config K=V      a client configuration line; may be repeated\n"
    "  --p2p_rule TEXT   a rule of the answer's p2p_rules; repeatable\n"
    "  --ping_server ISP a ping server telling this client_isp; repeatable\n"
    "  --relay_node MS   a relay node's ping port whose echo looks MS\n"
    "                    farther away; repeatable\n"
    "  --ping_answer KIND  normal, silence, cmd100, garbage, duplicates or\n"
    "                    other_port, for every ping peer (normal)\n"
    "  --loss N          relay nodes lose N percent of the pings (0)\n"
    "  --seed N          the seed of that loss (1)\n"
    "  --relay_server IP a relay server node (UDP) on the IPv4 address IP\n"
    "                    (127.0.0.2 or 127.0.0.3 on one machine), with a\n"
    "                    ping port beside it, both named\n"
    "                    in the cluster's answer; printed as\n"
    "                    \"relay_server <ip>:<port> ping <port>\";\n"
    "                    repeatable. The switches below change the node\n"
    "                    named last:\n"
    "  --relay_silent    answers nothing\n"
    "  --relay_login_result N  refuses the login with N (0); a number that\n"
    "                    is no result value (12) makes the answer unparsable\n"
    "  --relay_bad_head  answers with a broken head\n"
    "  --relay_heartbeat_silent_from MS  no answer to heartbeats whose\n"
    "                    time_ms is MS or later\n"
    "  --relay_duplicates  every heartbeat answer twice\n"
    "  --relay_late      each heartbeat answer after the next one's\n"
    "  --relay_echo_lag MS  the echoed time_ms is MS lower\n"
    "  --relay_client_addr KIND  source, changed or missing in heartbeat\n"
    "                    answers (source)\n"
    "  --relay_user_client_addr ID=A.B.C.D:PORT  the client_addr that\n"
    "                    login and heartbeat answers tell user ID instead of\n"
    "                    its source; repeatable\n"
    "  --relay_users_result N  the append and remove answers' result (0)\n"
    "  --relay_user_result ID=N  the result for one user in them\n"
    "  --relay_forward_drop P  drops P percent of the data packages (10215)\n"
    "                    it forwards (0)\n"
    "  --relay_forward_reorder P  holds P percent of them back behind up to\n"
    "                    3 later ones (0)\n"
    "  --relay_forward_seed N  the seed of those fates (1)\n"
    "  --relay_forward_delay MS  sends each of them MS ms after it came (0):\n"
    "                    a node farther away than the players are from\n"
    "                    each other\n"
    "  --relay_drop_disconn  forwards no session's destroy notice, as a\n"
    "                    lossy link may lose a quitting player's last one\n"
    "Standard input, one notice a line (node numbered from 0 in order):\n"
    "  quit NODE TO_USER QUIT_USER REASON\n"
    "  route NODE USER TO_USER CODE\n"
    "  inject NODE FROM_USER TO_USER MESSAGE_HEX [PAYLOAD_HEX]  a data\n"
    "                    package carrying that client message, as if\n"
    "                    FROM_USER had sent it\n"
    "  counts FROM_USER TO_USER  prints {\"forwarded\":N,...}: the data\n"
    "                    packages forwarded from one to the other\n"
    "Options take --name=value and --name value alike.\n";

// The signal handler only sets this flag, of the type the C++ standard allows a handler to write.
// The main loop looks at it once per pass, so the shutdown itself runs in normal code.
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

// Returns 2, the exit status for a refused setup, so that main can print the reason and leave in
// one statement.
int Refuse(const std::string& error) {
  std::fprintf(stderr, "velk_sandbox_relay: %s\n", error.c_str());
  return 2;
}

// The kind named `text` in `kinds`; false for none.
template <typename Kind, size_t N>
bool FindKind(const std::string& text,
              const std::pair<const char*, Kind> (&kinds)[N], Kind* out) {
  for (const auto& [name, kind] : kinds) {
    if (text == name) {
      *out = kind;
      return true;
    }
  }
  // *out is left as it was, so a caller's default survives an unknown name.
  return false;
}

// The words are matched whole and in lower case, as the usage text lists them.
bool AnswerKind(const std::string& text, velk::sandbox::ClusterAnswer* out) {
  using velk::sandbox::ClusterAnswer;
  static const std::pair<const char*, ClusterAnswer> kKinds[] = {
      {"normal", ClusterAnswer::kNormal},
      {"cmd10101", ClusterAnswer::kCommand10101},
      {"oversized", ClusterAnswer::kOversized},
      {"body_len0", ClusterAnswer::kBodyLenZero},
      {"pkg_len20", ClusterAnswer::kPkgLen20},
      {"close_after_head", ClusterAnswer::kCloseAfterHead},
      {"silence", ClusterAnswer::kSilence},
      {"full_backlog", ClusterAnswer::kFullBacklog},
      {"port_closed", ClusterAnswer::kPortClosed},
  };
  return FindKind(text, kKinds, out);
}

// Picks what client_addr a relay server node puts in its heartbeat answers.
bool ClientAddrKind(const std::string& text,
                    velk::sandbox::HeartbeatAddr* out) {
  using velk::sandbox::HeartbeatAddr;
  static const std::pair<const char*, HeartbeatAddr> kKinds[] = {
      {"source", HeartbeatAddr::kSource},
      {"changed", HeartbeatAddr::kChanged},
      {"missing", HeartbeatAddr::kMissing},
  };
  return FindKind(text, kKinds, out);
}

// Bytes from hexadecimal text; false for odd or non-hex text.
bool FromHex(const std::string& text, std::string* out) {
  // Two digits make one byte, so an odd count cannot be whole. Empty text passes and gives no
  // bytes.
  if (text.size() % 2 != 0) return false;
  out->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    int value = 0;
    // Builds one byte from two digits, high one first: "3f" gives 3, then 3 * 16 + 15 = 63. Upper
    // and lower case both count.
    for (size_t k = i; k < i + 2; ++k) {
      const char c = text[k];
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      // Gives up in the middle of the text, so *out may then hold the bytes before the bad digit;
      // callers drop it on false.
      if (digit < 0) return false;
      value = value * 16 + digit;
    }
    out->push_back(static_cast<char>(value));
  }
  return true;
}

// "inject NODE FROM TO HEX [HEX]"; false for a line that does not read.
bool Inject(velk::sandbox::RelayServerStandIn* servers,
            const std::string& line) {
  char kind[16] = {};
  unsigned long long node = 0, from = 0, to = 0;
  // Room for 8192 digits, which are 4096 bytes, and the NUL. The widths in the format below must
  // stay one less than these sizes, or a long line would run past the arrays.
  char message_hex[8193] = {};
  char payload_hex[8193] = {};
  // The count of fields read tells the two forms apart: 5 without a payload, 6 with one.
  const int read =
      std::sscanf(line.c_str(), "%15s %llu %llu %llu %8192s %8192s", kind,
                  &node, &from, &to, message_hex, payload_hex);
  std::string message;
  std::string payload;
  // A payload that is present but not hexadecimal refuses the whole line; it is not taken as
  // missing.
  if (read < 5 || std::string(kind) != "inject" ||
      !FromHex(message_hex, &message) ||
      (read == 6 && !FromHex(payload_hex, &payload))) {
    return false;
  }
  return servers->InjectClientMessage(node, from, to, message, payload);
}

// One notice line of standard input; false for a line that names none.
bool PushNotice(velk::sandbox::RelayServerStandIn* servers,
                const std::string& line) {
  // Handled apart because its fields after the users are hexadecimal text, which the five-field
  // pattern of numbers below would not read.
  if (line.rfind("inject ", 0) == 0) return Inject(servers, line);
  char kind[16] = {};
  unsigned long long node = 0, a = 0, b = 0, code = 0;
  // All five fields must be there, so a line that stops short is refused before any notice goes
  // out.
  if (std::sscanf(line.c_str(), "%15s %llu %llu %llu %llu", kind, &node, &a, &b,
                  &code) != 5) {
    return false;
  }
  const std::string what = kind;
  // Here `a` is the user who is told and `b` the one who quits, passed as a list of one.
  if (what == "quit") {
    return servers->SendQuitNotice(node, a, {b}, static_cast<uint32_t>(code));
  }
  // Here `a` is the user who is told and `b` the peer that the route notice is about.
  if (what == "route") {
    return servers->SendExceptionNotice(node, a, b, 1,
                                        static_cast<uint32_t>(code));
  }
  return false;
}

// Used on the first character of a number, because sscanf would also take leading blanks or a sign
// there.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "ID=A.B.C.D:PORT" (a user and the address told to it); false otherwise.
bool ParseToldAddr(const std::string& text, uint64_t* user,
                   velk::sandbox::RelayServerScript::ToldAddr* told) {
  const size_t equals = text.find('=');
  const size_t colon = text.rfind(':');
  if (equals == std::string::npos || colon == std::string::npos ||
      colon < equals) {
    return false;
  }
  unsigned long long id = 0;
  unsigned port = 0;
  char tail = 0;
  uint32_t ip = 0;
  // The extra %c catches whatever follows a number: "7x" converts two fields instead of one and is
  // refused. An empty part converts none, so the character checks further on are reached only with
  // text present.
  if (std::sscanf(text.substr(0, equals).c_str(), "%llu%c", &id, &tail) != 1 ||
      std::sscanf(text.substr(colon + 1).c_str(), "%u%c", &port, &tail) != 1 ||
      port > 65535 || !IsDigit(text.front()) || !IsDigit(text[colon + 1]) ||
      !velk::platform::ParseDottedIpv4(
          text.substr(equals + 1, colon - equals - 1), &ip)) {
    return false;
  }
  *user = id;
  // The parser gives network order, while addresses inside relay messages are in host order.
  told->ip = __builtin_bswap32(ip);
  told->port = static_cast<uint16_t>(port);
  return true;
}

// One kind is read for all ping peers, including the ping ports beside relay server nodes.
bool PingAnswerKind(const std::string& text, velk::sandbox::PingAnswer* out) {
  using velk::sandbox::PingAnswer;
  static const std::pair<const char*, PingAnswer> kKinds[] = {
      {"normal", PingAnswer::kNormal},
      {"silence", PingAnswer::kSilence},
      {"cmd100", PingAnswer::kCommand100},
      {"garbage", PingAnswer::kGarbage},
      {"duplicates", PingAnswer::kDuplicates},
      {"other_port", PingAnswer::kOtherPort},
  };
  return FindKind(text, kKinds, out);
}

}  // namespace

// Runs in a fixed order: the options fill the cluster's state and the lists of peers, the peers
// are opened so that their ports are known, the ports are written into the state, and only then
// does the cluster start to answer. After that one loop prints new requests and reads notices
// until a signal comes.
int main(int argc, char** argv) {
  std::string ip_text = "127.0.0.2";
  uint64_t port = 14001;
  // Scratch space shared by the option rows, like `text` below. Each row copies the value out
  // before the next row reads into it.
  uint64_t number = 0;
  velk::sandbox::ClusterAnswer answer = velk::sandbox::ClusterAnswer::kNormal;
  velk::RelayClusterResponse state;
  // The default result; --result overwrites it.
  state.set_result(velk::RELAY_ERR_CS_SUCC);
  std::vector<uint32_t> ping_isps;
  std::vector<uint64_t> node_delays;
  velk::sandbox::PingAnswer ping_answer = velk::sandbox::PingAnswer::kNormal;
  uint64_t loss = 0;
  uint64_t seed = 1;
  std::vector<std::pair<uint32_t, velk::sandbox::RelayServerScript>>
      relay_servers;
  using velk::sandbox::CommandLine;
  // Each row reads one option; a bad value refuses the command line.
  std::string text;
  // A switch of the relay server node named last.
  auto relay_switch = [&relay_servers](auto change) {
    // Wraps a change to a script into an option handler. The list is captured by reference and
    // back() is looked up when the option is read, so a switch applies to the --relay_server
    // before it on the command line.
    return [&relay_servers, change](CommandLine& line, std::string* reason) {
      if (relay_servers.empty()) {
        *reason = "relay server switches follow a --relay_server";
        return false;
      }
      return change(line, &relay_servers.back().second, reason);
    };
  };
  const velk::sandbox::OptionRow
      rows
          [] =
              {
                  {"--ip", [&](CommandLine& line,
                               std::string*) { return line.Text(&ip_text); }},
                  {"--port", velk::sandbox::NumberInto(0, 65535, &port)},
                  {"--result",
                   [&](CommandLine& line, std::string*) {
                     if (!line.Number(0, 65535, &number)) return false;
                     state.set_result(
                         static_cast<velk::RelaySvcErrCodeCS>(number));
                     return true;
                   }},
                  {"--answer",
                   [&](CommandLine& line, std::string* reason) {
                     if (!line.Text(&text)) return false;
                     // `answer` is only noted here. It is applied after the cluster has started,
                     // since two of the kinds act on a running listener.
                     if (AnswerKind(text, &answer)) return true;
                     *reason = "--answer: unknown kind \"" + text + "\"";
                     return false;
                   }},
                  {"--client_flag",
                   [&](CommandLine& line, std::string*) {
                     if (!line.Number(0, UINT32_MAX, &number)) return false;
                     state.set_client_flag(static_cast<uint32_t>(number));
                     return true;
                   }},
                  {"--area_type",
                   [&](CommandLine& line, std::string*) {
                     // The limit keeps the cast below within the area types that the usage text
                     // offers.
                     if (!line.Number(0, 2, &number)) return false;
                     state.set_area_type(
                         static_cast<velk::RelayClusterClientAreaType>(number));
                     return true;
                   }},
                  {"--config",
                   [&](CommandLine& line, std::string*) {
                     if (!line.Text(&text)) return false;
                     // Appends, so a repeated option adds a line and does not replace the one
                     // before. The text is passed on without checking for KEY=VALUE.
                     state.add_client_configs(text);
                     return true;
                   }},
                  {"--p2p_rule",
                   [&](CommandLine& line, std::string*) {
                     if (!line.Text(&text)) return false;
                     state.add_p2p_rules(text);
                     return true;
                   }},
                  {"--ping_server",
                   [&](CommandLine& line, std::string*) {
                     if (!line.Number(0, UINT32_MAX, &number)) return false;
                     // Only the ISP is noted. The socket is opened after all options are read,
                     // because --ip may still follow.
                     ping_isps.push_back(static_cast<uint32_t>(number));
                     return true;
                   }},
                  {"--relay_node",
                   [&](CommandLine& line, std::string*) {
                     // The delay may be up to 3600000 ms, one hour. Nothing waits that long: the
                     // node only lowers the time it echoes.
                     if (!line.Number(0, 3600000, &number)) return false;
                     node_delays.push_back(number);
                     return true;
                   }},
                  {"--ping_answer",
                   [&](CommandLine& line, std::string* reason) {
                     if (!line.Text(&text)) return false;
                     if (PingAnswerKind(text, &ping_answer)) return true;
                     *reason = "--ping_answer: unknown kind \"" + text + "\"";
                     return false;
                   }},
                  {"--loss", velk::sandbox::NumberInto(0, 100, &loss)},
                  {"--seed", velk::sandbox::NumberInto(0, UINT32_MAX, &seed)},
                  {"--relay_server",
                   [&](CommandLine& line, std::string* reason) {
                     if (!line.Text(&text)) return false;
                     uint32_t address = 0;
                     // Checked here and not when the node is opened, so that the message can quote
                     // the text as it was given.
                     if (!velk::platform::ParseDottedIpv4(text, &address)) {
                       *reason = "--relay_server: not an IPv4 address \"" +
                                 text + "\"";
                       return false;
                     }
                     // The new script becomes the last in the list and so the target of the
                     // switches that follow, until another --relay_server comes.
                     relay_servers.emplace_back(
                         address, velk::sandbox::RelayServerScript());
                     return true;
                   }},
                  {"--relay_silent",
                   relay_switch(
                       [](CommandLine& line, auto* script, std::string*) {
                         // Set before Flag() is asked. That does no harm, because a refused
                         // command line ends main before any script is used.
                         script->silent = true;
                         return line.Flag();
                       })},
                  {"--relay_drop_disconn",
                   relay_switch(
                       [](CommandLine& line, auto* script, std::string*) {
                         script->drop_disconn = true;
                         return line.Flag();
                       })},
                  {"--relay_login_result",
                   relay_switch(
                       [&](CommandLine& line, auto* script, std::string*) {
                         // Any 16-bit number passes, unlike in --relay_users_result: a number that
                         // is no result value is a wanted case here, as it makes the answer
                         // unparsable.
                         if (!line.Number(0, 65535, &number)) return false;
                         script->login_result = static_cast<uint32_t>(number);
                         return true;
                       })},
                  {"--relay_bad_head",
                   relay_switch(
                       [](CommandLine& line, auto* script, std::string*) {
                         script->bad_head = true;
                         return line.Flag();
                       })},
                  {"--relay_heartbeat_silent_from",
                   relay_switch(
                       [&](CommandLine& line, auto* script, std::string*) {
                         if (!line.Number(1, UINT64_MAX, &number)) return false;
                         // Compared with the time_ms that heartbeats carry, not with the time
                         // since the start, so the full 64-bit range is accepted.
                         script->heartbeat_silent_from_ms = number;
                         return true;
                       })},
                  {"--relay_duplicates",
                   relay_switch(
                       [](CommandLine& line, auto* script, std::string*) {
                         script->duplicate_answers = true;
                         return line.Flag();
                       })},
                  {"--relay_late", relay_switch([](CommandLine& line,
                                                   auto* script, std::string*) {
                     script->late_answers = true;
                     return line.Flag();
                   })},
                  {"--relay_echo_lag",
                   relay_switch(
                       [&](CommandLine& line, auto* script, std::string*) {
                         if (!line.Number(0, 3600000, &number)) return false;
                         // Makes the node's heartbeats look slower without any waiting, as the
                         // delay of --relay_node does for pings.
                         script->echo_lag_ms = number;
                         return true;
                       })},
                  {"--relay_client_addr",
                   relay_switch([&](CommandLine& line, auto* script,
                                    std::string* reason) {
                     if (!line.Text(&text)) return false;
                     // The kind is written straight into the script, which keeps its earlier value
                     // when the word is unknown.
                     if (ClientAddrKind(text, &script->heartbeat_addr))
                       return true;
                     *reason =
                         "--relay_client_addr: unknown kind \"" + text + "\"";
                     return false;
                   })},
                  {"--relay_user_client_addr",
                   relay_switch([&](CommandLine& line, auto* script,
                                    std::string* reason) {
                     if (!line.Text(&text)) return false;
                     uint64_t user = 0;
                     velk::sandbox::RelayServerScript::ToldAddr told;
                     // Parsed into locals first, so bad text adds nothing to the map.
                     if (!ParseToldAddr(text, &user, &told)) {
                       *reason =
                           "--relay_user_client_addr: ID=A.B.C.D:PORT, not \"" +
                           text + "\"";
                       return false;
                     }
                     // Keyed by user: a second option for the same ID replaces the first, while
                     // other IDs add up.
                     script->told_addrs[user] = told;
                     return true;
                   })},
                  {"--relay_users_result",
                   relay_switch([&](CommandLine& line, auto* script,
                                    std::string* reason) {
                     if (!line.Number(0, 65535, &number)) return false;
                     // Only numbers that the protobuf enum knows are taken, so that these answers
                     // can still be parsed.
                     if (!velk::RelaySvcErrCodeCS_IsValid(
                             static_cast<int>(number))) {
                       *reason = "--relay_users_result: no result value";
                       return false;
                     }
                     script->users_result = static_cast<uint32_t>(number);
                     return true;
                   })},
                  {"--relay_user_result",
                   relay_switch([&](CommandLine& line, auto* script,
                                    std::string* reason) {
                     if (!line.Text(&text)) return false;
                     unsigned long long id = 0, result = 0;
                     char tail = 0;
                     // Exactly two conversions are required: "7=0" gives 2, while "7=0x" also
                     // fills `tail` and gives 3, so it is refused.
                     if (std::sscanf(text.c_str(), "%llu=%llu%c", &id, &result,
                                     &tail) != 2 ||
                         !velk::RelaySvcErrCodeCS_IsValid(
                             static_cast<int>(result))) {
                       *reason = "--relay_user_result: ID=RESULT, not \"" +
                                 text + "\"";
                       return false;
                     }
                     // Holds for this one user; a later option with the same ID replaces it.
                     script->user_results[id] = static_cast<uint32_t>(result);
                     return true;
                   })},
                  {"--relay_forward_drop",
                   relay_switch(
                       [&](CommandLine& line, auto* script, std::string*) {
                         // A percentage, kept as a double in the impairment settings that the
                         // forward switches of a node share.
                         if (!line.Number(0, 100, &number)) return false;
                         script->forward_impairment.drop_percent =
                             static_cast<double>(number);
                         return true;
                       })},
                  {"--relay_forward_reorder",
                   relay_switch(
                       [&](CommandLine& line, auto* script, std::string*) {
                         if (!line.Number(0, 100, &number)) return false;
                         script->forward_impairment.reorder_percent =
                             static_cast<double>(number);
                         // The window goes with the percentage: in the usage text's terms, a
                         // package is held back behind up to 3 later ones.
                         script->forward_impairment.reorder_window = 4;
                         return true;
                       })},
                  {"--relay_forward_delay",
                   relay_switch(
                       [&](CommandLine& line, auto* script, std::string*) {
                         // At most 60000 ms, one minute. Unlike the echo switches, this one delays
                         // the packages for real.
                         if (!line.Number(0, 60000, &number)) return false;
                         script->forward_impairment.delay_ms =
                             static_cast<uint32_t>(number);
                         return true;
                       })},
                  {"--relay_forward_seed",
                   relay_switch(
                       [&](CommandLine& line, auto* script, std::string*) {
                         if (!line.Number(0, UINT64_MAX, &number)) return false;
                         // Drop and reorder draw their fates from this seed, so a run can be
                         // repeated with the same one.
                         script->forward_seed = number;
                         return true;
                       })},
              };
  std::string reason;
  // A status of zero or more ends the program here with that exit code, before any socket is
  // opened. A negative one means there is work to do.
  if (int status = velk::sandbox::FinishOptions(
          velk::sandbox::ParseOptions(argc, argv, rows, &reason),
          "velk_sandbox_relay", kUsage, reason);
      status >= 0) {
    return status;
  }
  uint32_t ip = 0;
  // Checked after the options, when the last --ip given has won. The result is in network order,
  // as the socket calls below want it.
  if (!velk::platform::ParseDottedIpv4(ip_text, &ip)) {
    return Refuse("--ip: not an IPv4 address \"" + ip_text + "\"");
  }
  velk::sandbox::PingStandIn pings;
  std::vector<std::string> peer_lines;
  for (uint32_t isp : ping_isps) {
    velk::sandbox::PingServerScript script;
    script.client_isp = isp;
    script.answer = ping_answer;
    // Port 0 lets the system choose. This `port` hides the outer one, which is the cluster's, for
    // the length of the loop body.
    const uint16_t port = pings.AddPingServer(ip, 0, script);
    if (port == 0) return Refuse("cannot open a ping server on " + ip_text);
    // Named in the cluster's answer, where a client finds the servers it
    // asks for its ISP.
    velk::RelayAddrInfoCS* listed = state.add_pingsvr_list();
    // The entry is already in the list when its size is read, so the ids start at 1.
    listed->set_node_id(static_cast<uint32_t>(state.pingsvr_list_size()));
    listed->set_isp(isp);
    // Messages carry addresses in host order, hence the swap; the port came back from
    // AddPingServer in host order already.
    listed->set_ip(__builtin_bswap32(ip));
    listed->set_port(port);
    peer_lines.push_back("ping_server " + std::to_string(port));
  }
  for (uint64_t delay : node_delays) {
    velk::sandbox::RelayNodeScript script;
    script.delay_ms = delay;
    script.answer = ping_answer;
    // Loss and seed are the same for every such node, so with equal traffic they lose the same
    // pings: if the third ping to one is lost, so is the third to another.
    script.loss_percent = static_cast<uint32_t>(loss);
    script.loss_seed = static_cast<uint32_t>(seed);
    const uint16_t port = pings.AddRelayNode(ip, 0, script);
    if (port == 0) return Refuse("cannot open a relay node on " + ip_text);
    // A node of the cluster's answer that a client measures; it serves no
    // relay (port 0), so a client that picks it moves on to the next.
    velk::RelayNodeItemCS* node = state.add_relay_node_list();
    // Numbered by position in the list, from 1. The relay server nodes below go on from there:
    // after two --relay_node, the first --relay_server gets id 3.
    node->mutable_node_trait()->set_node_id(
        static_cast<uint32_t>(state.relay_node_list_size()));
    node->mutable_node_trait()->set_node_flag(0);
    velk::RelayProcItemCS* proc = node->add_relay_procs();
    proc->set_relay_ip(__builtin_bswap32(ip));
    proc->set_relay_port(0);
    proc->set_relay_isp(0);
    proc->set_ping_port(port);
    peer_lines.push_back("relay_node " + std::to_string(port));
  }
  velk::sandbox::RelayServerStandIn servers;
  for (const auto& [address, script] : relay_servers) {
    // Opened on the node's own address, not on --ip, with a port the system picks.
    const uint16_t port = servers.AddNode(address, 0, script);
    if (port == 0) return Refuse("cannot open a relay server node");
    // Its ping port beside it, and both in the cluster's answer, so that a
    // client measures the node and logs in to it.
    velk::sandbox::RelayNodeScript ping_script;
    // Only the answer kind carries over. --loss and --relay_node's delay do not touch these ping
    // ports, so the node is measured as it is.
    ping_script.answer = ping_answer;
    const uint16_t ping_port = pings.AddRelayNode(address, 0, ping_script);
    if (ping_port == 0) return Refuse("cannot open a relay server's ping port");
    velk::RelayNodeItemCS* node = state.add_relay_node_list();
    node->mutable_node_trait()->set_node_id(
        static_cast<uint32_t>(state.relay_node_list_size()));
    node->mutable_node_trait()->set_node_flag(0);
    velk::RelayProcItemCS* proc = node->add_relay_procs();
    proc->set_relay_ip(__builtin_bswap32(address));
    // A real port, unlike the 0 of the nodes above, so a client can log in here.
    proc->set_relay_port(port);
    proc->set_relay_isp(0);
    proc->set_ping_port(ping_port);
    peer_lines.push_back("relay_server " + velk::service::IpToText(address) +
                         ":" + std::to_string(port) + " ping " +
                         std::to_string(ping_port));
  }
  velk::sandbox::ClusterStandIn cluster;
  // Set before Start, so that even the first request finds the nodes and ports in its answer.
  cluster.SetState(state);
  // Start wants network order: 14001 is 0x36B1, and swapped it is 0xB136.
  const uint16_t wire_port =
      static_cast<uint16_t>(((port & 0xFF) << 8) | (port >> 8));
  if (!cluster.Start(ip, wire_port)) {
    return Refuse("cannot listen on " + ip_text + ":" + std::to_string(port));
  }
  // Must follow Start. Filling the backlog connects to the address and port that Start noted, and
  // closing the port needs a listener to close.
  cluster.SetAnswer(answer);
  // Every peer has been added by now. The ping thread takes its list of sockets once, when it
  // starts, and would not see later ones.
  pings.Start();
  servers.Start();
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  // Printed once everything listens and the signal handlers are in place, so a script that waits
  // for this line can connect or stop the program right away. With --port 0 it is also the only
  // place where the chosen port is told.
  std::printf("listening %s:%u\n", ip_text.c_str(), unsigned{cluster.port()});
  for (const std::string& peer : peer_lines) std::printf("%s\n", peer.c_str());
  // Standard output is usually block-buffered when it is a pipe, so without the flush a waiting
  // reader would see nothing yet.
  std::fflush(stdout);
  // How many entries of each list are already printed. The lists only grow while serving, so an
  // index is enough to find the new ones.
  size_t printed = 0;
  size_t pings_printed = 0;
  // A position that RequestsSince keeps up to date between passes, in place of an index into a
  // full copy.
  uint64_t servers_next = 0;
  bool stdin_open = true;
  std::string pending_input;
  while (!g_stop) {
    const std::vector<std::string> requests = cluster.requests();
    for (; printed < requests.size(); ++printed) {
      std::printf("%s\n", requests[printed].c_str());
    }
    const std::vector<std::string> ping_requests = pings.requests();
    for (; pings_printed < ping_requests.size(); ++pings_printed) {
      std::printf("%s\n", ping_requests[pings_printed].c_str());
    }
    // Only what came since the last pass: the nodes record every package
    // of the players' traffic, and a copy of all of it under the nodes'
    // lock held up their forwarding.
    uint64_t passed = 0;
    const std::vector<std::string> server_requests =
        servers.RequestsSince(&servers_next, &passed);
    // Tells the reader that the listing has a gap, and how many records are missing from it.
    if (passed != 0) {
      std::printf("{\"records_passed_over\":%llu}\n",
                  static_cast<unsigned long long>(passed));
    }
    for (const std::string& line : server_requests) {
      std::printf("%s\n", line.c_str());
    }
    std::fflush(stdout);
    // Notices asked for on standard input, a line at a time.
    pollfd input = {STDIN_FILENO, POLLIN, 0};
    // The wait of up to 50 ms also sets the pace of the loop. A signal can cut it short with a
    // negative result, which only leads back to the check of g_stop.
    if (stdin_open && poll(&input, 1, 50) > 0) {
      char chunk[256];
      const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
      if (got <= 0) {
        // End of input or a read error stops the reading for good, but the serving goes on.
        // Without the flag, poll would report the closed input as ready at once and the loop would
        // spin.
        stdin_open = false;
        continue;
      }
      // A read can end in the middle of a line or bring several. The rest waits here for its
      // newline: "quit 0 1" followed by " 2 3\n" makes one notice. A last line without a newline
      // is never acted on.
      pending_input.append(chunk, static_cast<size_t>(got));
      for (size_t end; (end = pending_input.find('\n')) != std::string::npos;) {
        const std::string line = pending_input.substr(0, end);
        pending_input.erase(0, end + 1);
        unsigned long long from = 0, to = 0;
        char tail = 0;
        // Asked before the notices because it sends nothing and only prints a number. The match
        // must be exactly two fields, so a line with anything after the second user falls through
        // and is answered as refused.
        if (std::sscanf(line.c_str(), "counts %llu %llu%c", &from, &to,
                        &tail) == 2) {
          std::printf(
              "{\"forwarded\":%llu,\"from\":%llu,\"to\":%llu}\n",
              static_cast<unsigned long long>(servers.forwarded(from, to)),
              from, to);
          continue;
        }
        // Every line that is not a count query gets an answer, empty ones too, so whoever writes
        // the input can match answers to lines in order.
        std::printf("notice %s\n",
                    PushNotice(&servers, line) ? "sent" : "refused");
      }
    } else if (!stdin_open) {
      // With the input closed poll is skipped, so this sleep keeps the same 50 ms pace.
      usleep(50 * 1000);
    }
  }
  // The servers are stopped while the objects are all still alive, and the sockets go with them.
  // Requests that came in after the last pass are not printed.
  servers.Stop();
  pings.Stop();
  cluster.Stop();
  return 0;
}
