// velk_sandbox_pulsed: a stand-in pulsed server on loopback. It writes every
// package it receives as one JSON line (head fields, then body fields, then
// the raw bytes in hex) and, as a directory server, answers information
// requests as the script on its command line says:
//
//   velk_sandbox_pulsed --port-file FILE --log FILE [--bind 127.0.0.1]
//       [--port N] [--answer list|silent|wrong_seq|wrong_cmd]
//       [--list ADDRESS:PORT,...] [--game-servers ADDRESS,...] [--mask M]
//
// It runs until it is killed.
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/lib_src/os/os_inet.h"
#include "framework/lib_src/qform/qform.h"
#include "framework/lib_src/vitalz/qos_cs.h"
#include "platform/socket_io.h"
#include "sandbox/options/option_table.h"
#include "sandbox/pulsed/pulsed_json.h"

namespace {

namespace pf = velk::platform;
using velk::sandbox::CommandLine;
using velk::sandbox::FinishOptions;
using velk::sandbox::OptionRow;
using velk::sandbox::ParsedLine;
using velk::sandbox::ParseOptions;

// Filled by ParseArgs and only read afterwards. Port 0 asks the system for a free port, and each
// list entry pairs an address text with a port in host order.
struct Settings {
  std::string bind = "127.0.0.1";
  int port = 0;
  std::string port_file;
  std::string log;
  std::string answer = "silent";
  std::vector<std::pair<std::string, uint32_t>> list;
  std::vector<std::string> game_servers;
  std::string mask = "0.0.0.0";
};

// Empty parts are dropped, so "a,,b," gives a and b, and an empty text gives an empty list.
std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, sep)) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

constexpr char kUsage[] =
    "Usage: velk_sandbox_pulsed --port-file FILE --log FILE [--bind ADDRESS]\n"
    "           [--port N] [--answer list|silent|wrong_seq|wrong_cmd]\n"
    "           [--list ADDRESS:PORT,...] [--game-servers ADDRESS,...]\n"
    "           [--mask M]\n"
    "A stand-in pulsed server on loopback: writes every package it receives\n"
    "as one JSON line to the log and answers information requests as\n"
    "--answer says, until it is killed.\n"
    "  --port-file FILE  where the bound port is written\n"
    "  --log FILE        the JSON lines of the received packages\n"
    "  --bind ADDRESS    a loopback address (default 127.0.0.1)\n"
    "  --port N          the UDP port (default: a free one)\n"
    "  --answer MODE     list (default), silent, wrong_seq or wrong_cmd\n"
    "  --list A:P,...    the addresses an answer lists\n"
    "  --game-servers A,...  the game servers an answer lists\n"
    "  --mask M          the game servers' mask\n"
    "Exit status: 2 bad command line.\n";

// Adds each ADDRESS:PORT item to the settings. Items before a bad one have already been added when
// this returns false, which does no harm as ParseArgs then gets a failed parse. Only the port is
// checked here; the address is kept as text.
bool TakeList(CommandLine& line, Settings* s, std::string* reason) {
  std::string value;
  if (!line.Text(&value)) return false;
  for (const std::string& item : Split(value, ',')) {
    size_t colon = item.rfind(':');
    uint64_t port = 0;
    const std::string digits =
        colon == std::string::npos ? "" : item.substr(colon + 1);
    auto [end, ec] =
        std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // Comparing the end pointer refuses trailing text such as "9x", which from_chars would read as
    // 9. A number too large for 64 bits is caught through ec.
    if (digits.empty() || ec != std::errc() ||
        end != digits.data() + digits.size() || port > 65535) {
      *reason = "--list wants ADDRESS:PORT,... (got \"" + item + "\")";
      return false;
    }
    s->list.emplace_back(item.substr(0, colon), static_cast<uint32_t>(port));
  }
  return true;
}

// 0 to run, else the exit status.
int ParseArgs(int argc, char** argv, Settings* s) {
  // Number fills a 64-bit value, so the port lands here first and is narrowed to int only after
  // the range check.
  uint64_t port = 0;
  const OptionRow rows[] = {
      {"--bind",
       [&](CommandLine& line, std::string*) { return line.Text(&s->bind); }},
      {"--port",
       [&](CommandLine& line, std::string*) {
         if (!line.Number(0, 65535, &port)) return false;
         s->port = static_cast<int>(port);
         return true;
       }},
      {"--port-file", [&](CommandLine& line,
                          std::string*) { return line.Text(&s->port_file); }},
      {"--log",
       [&](CommandLine& line, std::string*) { return line.Text(&s->log); }},
      {"--answer",
       [&](CommandLine& line, std::string*) { return line.Text(&s->answer); }},
      {"--list",
       [&](CommandLine& line, std::string* reason) {
         return TakeList(line, s, reason);
       }},
      {"--mask",
       [&](CommandLine& line, std::string*) { return line.Text(&s->mask); }},
      {"--game-servers",
       [&](CommandLine& line, std::string*) {
         std::string value;
         if (!line.Text(&value)) return false;
         s->game_servers = Split(value, ',');
         return true;
       }},
  };
  std::string reason;
  const ParsedLine parsed = ParseOptions(argc, argv, rows, &reason);
  // A negative status means the options were parsed and the program goes on. A status of 0 means
  // it is finished with success, and is turned into -1 because 0 from this function means "run";
  // main turns it back into 0.
  if (int status = FinishOptions(parsed, "velk_sandbox_pulsed", kUsage, reason);
      status >= 0) {
    return status == 0 ? -1 : status;
  }
  if (s->port_file.empty() || s->log.empty()) {
    std::fprintf(stderr, "velk_sandbox_pulsed: needs --port-file and --log\n");
    return 2;
  }
  return 0;
}

// Sends one answer to the requester. The caller must have checked that the request is a
// QOS_GET_REQ, since the body is read as one.
void Answer(const Settings& s, const QOSCSPkg& request, const QFormMeta* meta,
            pf::SocketHandle socket, uint32_t to, uint16_t to_port) {
  auto reply = std::make_unique<QOSCSPkg>();
  // The two list counts below double as the next free index, so they have to start at zero.
  std::memset(reply.get(), 0, sizeof(QOSCSPkg));
  reply->Head.Magic = QOS_CS_MAGIC;
  reply->Head.ProtoVer = 11;
  // A client matches an answer by its Seq: request 41 is answered with 41, or with 42 in wrong_seq
  // mode, where all else stays as in a good answer.
  reply->Head.Seq = request.Head.Seq + (s.answer == "wrong_seq" ? 1 : 0);
  // Here the Seq is right and only the command is wrong. The body stays zero.
  if (s.answer == "wrong_cmd") {
    reply->Head.Cmd = QOS_SPDTST_RES;
  } else {
    reply->Head.Cmd = QOS_GET_RES;
    QOSGetRes& res = reply->Body.QOSGetRes;
    res.GroupID = 1;
    res.QosResFlag = request.Body.QOSGetReq.QosResFlag;
    for (const auto& [address, port] : s.list) {
      // Addresses beyond the array's capacity are left out, and snprintf cuts a long one but still
      // ends it with a NUL.
      if (res.ConndIPPortNum == QOS_CS_MAX_CONNDIP) break;
      PulsedIPPortList& entry = res.ConndIPPortList[res.ConndIPPortNum++];
      std::snprintf(entry.ConndIP, sizeof(entry.ConndIP), "%s",
                    address.c_str());
      entry.ConndPort = port;
    }
    std::snprintf(res.GameSvrList.Mask, sizeof(res.GameSvrList.Mask), "%s",
                  s.mask.c_str());
    for (const std::string& server : s.game_servers) {
      if (res.GameSvrList.GameSvrNum == QOS_CS_MAX_GAMESVR) break;
      std::snprintf(res.GameSvrList.GameSvrIPList[res.GameSvrList.GameSvrNum++],
                    sizeof(res.GameSvrList.GameSvrIPList[0]), "%s",
                    server.c_str());
    }
  }
  // Sized from the metadata and not from sizeof(QOSCSPkg), because the packed form can be larger
  // than the structure.
  std::vector<char> net(qform_meta_max_net_size(meta));
  QFormBuffer n{net.data(), net.size()};
  QFormBuffer h{reinterpret_cast<char*>(reply.get()), sizeof(QOSCSPkg)};
  if (qform_pack(meta, &n, &h, 0) != 0) {
    std::fprintf(stderr, "pulsed: cannot pack an answer: %s\n",
                 qform_error_text());
    return;
  }
  // After packing, iBuff holds the packed length, so only that part of the buffer is sent.
  pf::SendToIpv4(socket, net.data(), n.iBuff, to, to_port, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  if (int status = ParseArgs(argc, argv, &s); status != 0) {
    return status < 0 ? 0 : status;
  }
  uint32_t bind_address = 0;
  if (os_inet_aton(s.bind.c_str(), &bind_address) != 1 ||
      (bind_address & 0xFF) != 127) {
    std::fprintf(stderr, "pulsed: listens on loopback (127.0.0.0/8) only\n");
    return 2;
  }
  // Swaps the two bytes into network order: 8080 is 0x1F90 and becomes 0x901F.
  uint16_t port_be =
      static_cast<uint16_t>(((s.port & 0xFF) << 8) | ((s.port >> 8) & 0xFF));
  uint16_t bound = 0;
  int error = 0;
  // Binding comes before the port file is written, so whoever reads the port can send at once and
  // the system queues the package.
  pf::SocketHandle socket = pf::BindUdp(bind_address, port_be, &bound, &error);
  if (socket == pf::kInvalidSocket) {
    std::fprintf(stderr, "pulsed: cannot bind: %s\n", std::strerror(error));
    return 1;
  }
  std::ofstream log(s.log, std::ios::app);
  {
    // Written whole under another name, so a reader never sees half a port.
    std::string temp = s.port_file + ".tmp";
    // The unnamed stream is closed at the end of this statement, so the text is on file before the
    // rename. The bytes are swapped back: 0x901F is written as 8080.
    std::ofstream(temp) << ((bound & 0xFF) << 8 | bound >> 8) << "\n";
    std::rename(temp.c_str(), s.port_file.c_str());
  }
  const QFormMeta* meta = qform_find_meta(qos_cs_metalib(), "QOSCSPkg");
  // With the spare byte, a datagram over the largest package size shows a length above the maximum
  // and is not cut to exactly that size.
  std::vector<char> buffer(qform_meta_max_net_size(meta) + 1);
  auto package = std::make_unique<QOSCSPkg>();
  for (;;) {
    uint32_t from = 0;
    uint16_t from_port = 0;
    long n = pf::ReceiveFromIpv4(socket, buffer.data(), buffer.size(), &from,
                                 &from_port, &error);
    if (n < 0) continue;
    bool ok = false;
    // The line is flushed before any answer goes out, so a client holding an answer can already
    // find its request in the log.
    log << velk::sandbox::PackageLine(
               meta, buffer.data(), static_cast<size_t>(n), package.get(), &ok)
        << std::endl;
    // ok is tested first because after a failure package may still hold an earlier request.
    if (ok && package->Head.Cmd == QOS_GET_REQ && s.answer != "silent") {
      Answer(s, *package, meta, socket, from, from_port);
    }
  }
}
