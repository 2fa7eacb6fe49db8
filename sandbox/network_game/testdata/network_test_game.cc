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
// A 16001 and a 16002 each write their line; the packages read while
// waiting for anything are written too.
#include <json/json.h>

#include <cstdint>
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
      (*line)["results"].append(static_cast<int>(result));
      (*line)["digests"].append(Digest(bytes.data(), bytes.size()));
      Drain();
    }
    (*line)["refused"] = refused;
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
      Json::Value package;
      package["package"] = static_cast<Json::UInt64>(read_++);
      ++read_by_type_[type];
      package["from"] = IdJson(from.id);
      package["local"] = IdJson(local.id);
      package["type"] = type;
      package["size"] = size;
      package["digest"] = Digest(buffer_.data(), size);
      EmitLine(package);
    }
  }

  NetworkEvents* events_;
  velk::IVelkNetwork* net_;
  velk::VelkID self_;
  bool accept_ = false;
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
