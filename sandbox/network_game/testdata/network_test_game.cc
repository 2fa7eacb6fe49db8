// velk_network_test_game: a player of the game network on the public headers
// only, a scripted game (sandbox/platform_client/scripted_game.h). Two of them
// under two sandbox platform clients are two players who exchange packages
// through IVelkNetwork; they meet at the files their calls name.
//
// Its calls (the local id is the signed-in player's):
//   send        to, size, reliable, type, seed, count (1), again (false):
//               `count` packages of `size` bytes, the n-th of pattern
//               seed + n; the line holds every result and digest. With
//               `again` a package the path refused (1) is sent again each
//               frame until it is taken, as a game that outruns its link
//               does; "refused" counts those tries
//   receive     count, accept (accept every 16001 as it comes),
//               uncounted_type (none): reads until `count` packages came
//               since the start, one "package" line each (those read while
//               sending count too; those of `uncounted_type` do not)
//   accept      peer: AcceptSessionRequest
//   close       peer: CloseSession
//   bad_calls   peer: the refused calls' results, by name
//   signal      file: made empty
//   wait_file   file
//   quiet       from now on packages read write no line each (a flood)
//   tally       every package sent and read so far, by peer: a count and a
//               chain of their digests in order
//   rss         the process's resident memory (VmRSS, kB)
//   spray       first, count, size, reliable: one package to each of the
//               ids first .. first + count - 1; how many each result
//   forge       ports_file, from_port, template (hex), id_at, count,
//               first_id: `count` datagrams, each the template with the
//               next id from first_id written at byte id_at (8 bytes, big
//               end first), sent with the forged source 127.0.0.1:from_port
//               to every loopback port the file lists (spaces between),
//               once the file is there; "raw": false where no raw socket
//               may be opened
// A 16001 and a 16002 each write their line; the packages read while
// waiting for anything are written too.
#include <arpa/inet.h>
#include <json/json.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sandbox/platform_client/scripted_game.h"
#include "sdk/public/velk_network.h"
#include "sdk/public/velk_player.h"
#include "sdk/public/velk_sdk.h"

namespace {

using velk::sandbox::EmitLine;
using velk::sandbox::IdJson;
using velk::sandbox::PumpUntil;

// The bytes of one package: a pattern of `seed`.
std::string Pattern(size_t size, uint64_t seed) {
  std::string bytes(size, '\0');
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x);
  }
  return bytes;
}

// FNV-1a, as text: which package arrived, whole.
std::string Digest(const char* data, size_t size) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < size; ++i) {
    h ^= static_cast<unsigned char>(data[i]);
    h *= 0x100000001b3ull;
  }
  return std::to_string(h);
}

constexpr int kMostReadPerFrame = 1024;

class NetworkEvents : public velk::sandbox::ScriptedEvents {
 public:
  std::vector<std::pair<uint64_t, uint64_t>> requests;

 protected:
  void Describe(int32_t id, velk::EventBase* event, Json::Value* out) override {
    if (id == velk::kVelkEventNetworkCreateSessionRequest) {
      auto* e = static_cast<velk::velk_event::CreateSessionRequest*>(event);
      (*out)["local"] = IdJson(e->local_peer.id);
      (*out)["peer"] = IdJson(e->remote_peer.id);
      requests.emplace_back(e->local_peer.id, e->remote_peer.id);
    } else if (id == velk::kVelkEventNetworkCreateSessionFailed) {
      auto* e = static_cast<velk::velk_event::CreateSessionFailed*>(event);
      (*out)["local"] = IdJson(e->local_peer.id);
      (*out)["peer"] = IdJson(e->remote_peer.id);
    }
  }
};

// The bytes a text of hex digits stands for.
std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(
        static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// The VmRSS line of /proc/self/status, in kB; 0 when there is none.
long ResidentKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// One UDP datagram of `payload` from 127.0.0.1:`from_port` to
// 127.0.0.1:`to_port` through a raw socket, which writes its own IPv4 head
// (the kernel fills in its checksum); the UDP checksum is left 0, "none".
bool SendForged(int raw, uint16_t from_port, uint16_t to_port,
                const std::string& payload) {
  std::string datagram(28 + payload.size(), '\0');
  auto* ip = reinterpret_cast<unsigned char*>(datagram.data());
  const uint16_t total = htons(static_cast<uint16_t>(datagram.size()));
  const uint16_t udp_length = htons(static_cast<uint16_t>(8 + payload.size()));
  const uint32_t loopback = htonl(INADDR_LOOPBACK);
  const uint16_t from = htons(from_port);
  const uint16_t to = htons(to_port);
  ip[0] = 0x45;  // version 4, five words of head
  std::memcpy(ip + 2, &total, 2);
  ip[8] = 64;  // time to live
  ip[9] = IPPROTO_UDP;
  std::memcpy(ip + 12, &loopback, 4);
  std::memcpy(ip + 16, &loopback, 4);
  std::memcpy(ip + 20, &from, 2);
  std::memcpy(ip + 22, &to, 2);
  std::memcpy(ip + 24, &udp_length, 2);
  std::memcpy(ip + 28, payload.data(), payload.size());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = loopback;
  return sendto(raw, datagram.data(), datagram.size(), 0,
                reinterpret_cast<const sockaddr*>(&address),
                sizeof(address)) == static_cast<ssize_t>(datagram.size());
}

// What was sent to or read from one peer: how many, and a chain of their
// digests in order.
struct Tally {
  uint64_t count = 0;
  std::string chain;
  void Add(const std::string& digest) {
    ++count;
    const std::string link = chain + ":" + digest;
    chain = Digest(link.data(), link.size());
  }
  Json::Value ToJson() const {
    Json::Value out;
    out["count"] = Json::UInt64(count);
    out["chain"] = chain;
    return out;
  }
};

// Written beside and renamed, so the other player never reads half a file.
void WriteFile(const std::string& path) {
  std::string part = path + ".part";
  std::ofstream(part) << "";
  std::error_code ignored;
  std::filesystem::rename(part, path, ignored);
}

class Player {
 public:
  explicit Player(NetworkEvents* events)
      : events_(events),
        net_(VelkFactory()->VelkNetworkHelper()),
        self_(VelkFactory()->VelkPlayer()->GetVelkID()) {}

  bool Play(const Json::Value& call) {
    const std::string op = call["op"].asString();
    Json::Value line;
    line["call"] = op;
    const velk::VelkID peer(call["peer"].asUInt64());
    if (op == "signal") {
      WriteFile(call["file"].asString());
      return true;
    }
    if (op == "wait_file") {
      const std::string file = call["file"].asString();
      return Pump([&] { return std::filesystem::exists(file); }, file);
    }
    if (op == "send") return Send(call, &line);
    if (op == "quiet") {
      quiet_ = true;
      return true;
    }
    if (op == "tally") {
      for (const auto& [id, tally] : sent_) {
        line["sent"][std::to_string(id)] = tally.ToJson();
      }
      for (const auto& [id, tally] : read_from_) {
        line["read"][std::to_string(id)] = tally.ToJson();
      }
      EmitLine(line);
      return true;
    }
    if (op == "rss") {
      Drain();
      line["kb"] = Json::Int64(ResidentKb());
      EmitLine(line);
      return true;
    }
    if (op == "spray") return Spray(call, &line);
    if (op == "forge") return Forge(call, &line);
    if (op == "receive") {
      accept_ = call["accept"].asBool();
      const size_t count = call["count"].asUInt();
      // Packages of an uncounted type (an unreliable one, which may overtake
      // the reliable ones before it) are read but do not end the wait.
      const bool skips = call.isMember("uncounted_type");
      const uint32_t skipped = call["uncounted_type"].asUInt();
      return Pump(
          [&] {
            const size_t uncounted = skips ? read_by_type_[skipped] : 0;
            return read_ - uncounted >= count;
          },
          "packages");
    }
    if (op == "accept") {
      line["result"] =
          static_cast<int>(net_->AcceptSessionRequest(self_, peer));
    } else if (op == "close") {
      line["result"] = static_cast<int>(net_->CloseSession(self_, peer));
    } else if (op == "bad_calls") {
      const velk::VelkID none(0);
      char byte = 'x';
      Json::Value& r = line["results"];
      r["null_unreliable"] =
          static_cast<int>(net_->SendData(self_, peer, nullptr, 10));
      r["null_reliable"] =
          static_cast<int>(net_->SendReliableData(self_, peer, nullptr, 10));
      r["to_zero"] = static_cast<int>(net_->SendData(self_, none, &byte, 1));
      r["from_zero"] = static_cast<int>(net_->SendData(none, peer, &byte, 1));
      // Speaking for another player.
      r["from_other"] = static_cast<int>(
          net_->SendData(velk::VelkID(peer.id + 1000), peer, &byte, 1));
      r["close_unknown"] = static_cast<int>(
          net_->CloseSession(self_, velk::VelkID(self_.id + 999)));
    } else {
      line["error"] = "unknown call";
      EmitLine(line);
      return false;
    }
    EmitLine(line);
    return true;
  }

 private:
  bool Send(const Json::Value& call, Json::Value* line) {
    const velk::VelkID to(call["to"].asUInt64());
    const uint32_t size = call["size"].asUInt();
    const bool reliable = call["reliable"].asBool();
    const uint32_t type = call["type"].asUInt();
    const uint64_t seed = call["seed"].asUInt64();
    const uint32_t count = call.get("count", 1).asUInt();
    const bool again = call.get("again", false).asBool();
    uint32_t refused = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const std::string bytes = Pattern(size, seed + i);
      auto send = [&] {
        return reliable
                   ? net_->SendReliableData(self_, to, bytes.data(), size, type)
                   : net_->SendData(self_, to, bytes.data(), size, type);
      };
      velk::VelkResult result = send();
      if (again && result == velk::kFailure) {
        PumpUntil(
            [&] {
              Drain();
              ++refused;
              result = send();
              return result != velk::kFailure;
            },
            "room to send");
      }
      const std::string digest = Digest(bytes.data(), bytes.size());
      if (result == velk::kSuccess) sent_[to.id].Add(digest);
      if (!quiet_) {
        (*line)["results"].append(static_cast<int>(result));
        (*line)["digests"].append(digest);
      } else if (result != velk::kSuccess) {
        (*line)["failed"] = (*line)["failed"].asUInt() + 1;
      }
      Drain();
    }
    (*line)["refused"] = refused;
    EmitLine(*line);
    return true;
  }

  bool Spray(const Json::Value& call, Json::Value* line) {
    const uint64_t first = call["first"].asUInt64();
    const uint32_t count = call["count"].asUInt();
    const uint32_t size = call["size"].asUInt();
    const bool reliable = call["reliable"].asBool();
    const std::string bytes = Pattern(size, first);
    std::map<int, uint32_t> results;
    for (uint32_t i = 0; i < count; ++i) {
      const velk::VelkID to(first + i);
      const velk::VelkResult result =
          reliable ? net_->SendReliableData(self_, to, bytes.data(), size)
                   : net_->SendData(self_, to, bytes.data(), size);
      ++results[static_cast<int>(result)];
      if (i % 64 == 63) {
        VelkFireEvents();
        Drain();
      }
    }
    for (const auto& [result, n] : results) {
      (*line)["results"][std::to_string(result)] = n;
    }
    EmitLine(*line);
    return true;
  }

  bool Forge(const Json::Value& call, Json::Value* line) {
    const std::string file = call["ports_file"].asString();
    if (!Pump([&] { return std::filesystem::exists(file); }, file)) {
      return false;
    }
    std::vector<uint16_t> ports;
    {
      std::ifstream in(file);
      for (unsigned port = 0; in >> port;) {
        ports.push_back(static_cast<uint16_t>(port));
      }
    }
    const int raw = socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
    (*line)["raw"] = raw >= 0;
    if (raw < 0) {
      EmitLine(*line);
      return true;
    }
    std::string datagram = FromHex(call["template"].asString());
    const size_t id_at = call["id_at"].asUInt();
    const uint16_t from_port =
        static_cast<uint16_t>(call["from_port"].asUInt());
    const uint64_t first_id = call["first_id"].asUInt64();
    const uint32_t count = call["count"].asUInt();
    uint32_t sent = 0;
    for (uint32_t i = 0; i < count && id_at + 8 <= datagram.size(); ++i) {
      const uint64_t id = first_id + i;
      for (int b = 0; b < 8; ++b) {
        datagram[id_at + b] = static_cast<char>(id >> (56 - 8 * b));
      }
      for (uint16_t port : ports) {
        if (SendForged(raw, from_port, port, datagram)) ++sent;
      }
      // Paced, so that the victim's socket buffers take them all.
      if (i % 32 == 31) {
        VelkFireEvents();
        Drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    close(raw);
    (*line)["ports"] = static_cast<Json::UInt>(ports.size());
    (*line)["sent"] = sent;
    EmitLine(*line);
    return true;
  }

  // Frames until `done`, reading every package and accepting requests when
  // asked to.
  bool Pump(const std::function<bool()>& done, const std::string& what) {
    return PumpUntil(
        [&] {
          Drain();
          return done();
        },
        what);
  }

  void Drain() {
    if (accept_) {
      for (const auto& [local, remote] : events_->requests) {
        net_->AcceptSessionRequest(velk::VelkID(local), velk::VelkID(remote));
      }
      events_->requests.clear();
    }
    velk::VelkID local;
    uint32_t size = 0;
    uint32_t type = 0;
    // Bounded a frame, as a game reads: a flooding peer keeps IsDataReady
    // true as fast as it is read.
    for (int n = 0;
         n < kMostReadPerFrame && net_->IsDataReady(&local, &size, &type);
         ++n) {
      buffer_.resize(size);
      velk::VelkID from;
      const velk::VelkResult result =
          net_->ReadData(local, &from, buffer_.data(), size, type);
      if (result != velk::kSuccess) break;
      const std::string digest = Digest(buffer_.data(), size);
      read_from_[from.id].Add(digest);
      ++read_by_type_[type];
      const uint64_t number = read_++;
      if (quiet_) continue;
      Json::Value package;
      package["package"] = static_cast<Json::UInt64>(number);
      package["from"] = IdJson(from.id);
      package["local"] = IdJson(local.id);
      package["type"] = type;
      package["size"] = size;
      package["digest"] = digest;
      EmitLine(package);
    }
  }

  NetworkEvents* events_;
  velk::IVelkNetwork* net_;
  velk::VelkID self_;
  bool accept_ = false;
  bool quiet_ = false;
  std::map<uint64_t, Tally> sent_;
  std::map<uint64_t, Tally> read_from_;
  size_t read_ = 0;
  std::map<uint32_t, size_t> read_by_type_;
  std::vector<char> buffer_;
};

}  // namespace

int main(int argc, char** argv) {
  NetworkEvents events;
  return velk::sandbox::RunScriptedGame(
      argc, argv, &events,
      {velk::kVelkEventNetworkCreateSessionRequest,
       velk::kVelkEventNetworkCreateSessionFailed},
      [&events]() -> velk::sandbox::CallPlayer {
        auto player = std::make_shared<Player>(&events);
        return [player](const Json::Value& call) { return player->Play(call); };
      });
}
