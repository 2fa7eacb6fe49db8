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
#include "sandbox/pulsed/pulsed_json.h"

namespace {

namespace pf = velk::platform;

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

std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, sep)) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

bool ParseArgs(int argc, char** argv, Settings* s) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    std::string value = argv[i + 1];
    if (key == "--bind") {
      s->bind = value;
    } else if (key == "--port") {
      s->port = std::atoi(value.c_str());
    } else if (key == "--port-file") {
      s->port_file = value;
    } else if (key == "--log") {
      s->log = value;
    } else if (key == "--answer") {
      s->answer = value;
    } else if (key == "--list") {
      for (const std::string& item : Split(value, ',')) {
        size_t colon = item.rfind(':');
        if (colon == std::string::npos) return false;
        s->list.emplace_back(item.substr(0, colon),
                             std::stoul(item.substr(colon + 1)));
      }
    } else if (key == "--mask") {
      s->mask = value;
    } else if (key == "--game-servers") {
      s->game_servers = Split(value, ',');
    } else {
      return false;
    }
  }
  return !s->port_file.empty() && !s->log.empty();
}

void Answer(const Settings& s, const QOSCSPkg& request, const QFormMeta* meta,
            pf::SocketHandle socket, uint32_t to, uint16_t to_port) {
  auto reply = std::make_unique<QOSCSPkg>();
  std::memset(reply.get(), 0, sizeof(QOSCSPkg));
  reply->Head.Magic = QOS_CS_MAGIC;
  reply->Head.ProtoVer = 11;
  reply->Head.Seq = request.Head.Seq + (s.answer == "wrong_seq" ? 1 : 0);
  if (s.answer == "wrong_cmd") {
    reply->Head.Cmd = QOS_SPDTST_RES;
  } else {
    reply->Head.Cmd = QOS_GET_RES;
    QOSGetRes& res = reply->Body.QOSGetRes;
    res.GroupID = 1;
    res.QosResFlag = request.Body.QOSGetReq.QosResFlag;
    for (const auto& [address, port] : s.list) {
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
  std::vector<char> net(qform_meta_max_net_size(meta));
  QFormBuffer n{net.data(), net.size()};
  QFormBuffer h{reinterpret_cast<char*>(reply.get()), sizeof(QOSCSPkg)};
  if (qform_pack(meta, &n, &h, 0) != 0) {
    std::fprintf(stderr, "pulsed: cannot pack an answer: %s\n",
                 qform_error_text());
    return;
  }
  pf::SendToIpv4(socket, net.data(), n.iBuff, to, to_port, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  if (!ParseArgs(argc, argv, &s)) {
    std::fprintf(stderr,
                 "usage: velk_sandbox_pulsed --port-file FILE --log "
                 "FILE [--bind ADDRESS] [--port N] [--answer MODE] "
                 "[--list ADDRESS:PORT,...] [--game-servers ...]\n");
    return 2;
  }
  uint32_t bind_address = 0;
  if (os_inet_aton(s.bind.c_str(), &bind_address) != 1 ||
      (bind_address & 0xFF) != 127) {
    std::fprintf(stderr, "pulsed: listens on loopback (127.0.0.0/8) only\n");
    return 2;
  }
  uint16_t port_be =
      static_cast<uint16_t>(((s.port & 0xFF) << 8) | ((s.port >> 8) & 0xFF));
  uint16_t bound = 0;
  int error = 0;
  pf::SocketHandle socket = pf::BindUdp(bind_address, port_be, &bound, &error);
  if (socket == pf::kInvalidSocket) {
    std::fprintf(stderr, "pulsed: cannot bind: %s\n", std::strerror(error));
    return 1;
  }
  std::ofstream log(s.log, std::ios::app);
  {
    // Written whole under another name, so a reader never sees half a port.
    std::string temp = s.port_file + ".tmp";
    std::ofstream(temp) << ((bound & 0xFF) << 8 | bound >> 8) << "\n";
    std::rename(temp.c_str(), s.port_file.c_str());
  }
  const QFormMeta* meta = qform_find_meta(qos_cs_metalib(), "QOSCSPkg");
  std::vector<char> buffer(qform_meta_max_net_size(meta) + 1);
  auto package = std::make_unique<QOSCSPkg>();
  for (;;) {
    uint32_t from = 0;
    uint16_t from_port = 0;
    long n = pf::ReceiveFromIpv4(socket, buffer.data(), buffer.size(), &from,
                                 &from_port, &error);
    if (n < 0) continue;
    bool ok = false;
    log << velk::sandbox::PackageLine(
               meta, buffer.data(), static_cast<size_t>(n), package.get(), &ok)
        << std::endl;
    if (ok && package->Head.Cmd == QOS_GET_REQ && s.answer != "silent") {
      Answer(s, *package, meta, socket, from, from_port);
    }
  }
}
