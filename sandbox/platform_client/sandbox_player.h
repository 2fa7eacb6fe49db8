// Test support for games that meet the sandbox backend through the sandbox
// platform client, as the demo's game does: a signed-in player's initialize
// information with a credential the backend issued, the settings that point
// a session's game at the backend and keep its files in the session, and
// the start of a scripted game (scripted_game.h) with its calls.
#ifndef VELK_SANDBOX_PLATFORM_CLIENT_SANDBOX_PLAYER_H_
#define VELK_SANDBOX_PLATFORM_CLIENT_SANDBOX_PLAYER_H_

#include <google/protobuf/text_format.h>
#include <json/json.h>

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "sandbox/backend/sandbox_backend.h"
#include "sandbox/backend/test_backend.h"
#include "sandbox/platform_client/sandbox_session.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"

namespace velk::sandbox {

struct SandboxPlayer {
  uint64_t velk_id = 0;
  uint64_t xkq_id = 0;
  std::string nick_name;
  // The platform enables the network module, and the relay values its game
  // configuration carries (sent only when `need_network` is set).
  bool need_network = false;
  int32_t base_relay_mode = 0;
  int32_t target_relay_mode = 0;
  int32_t relay_match_ratio = 0;
  // The platform tells the game it is offline (platform state 2).
  bool offline = false;
};

// Command 100 in the text form a script's "send" takes: the backend on
// 127.0.0.1, the player's ids and nickname, an online (or offline) platform,
// the player's folder below the session and a game credential the backend
// issued now.
inline std::string InitializeInfoText(SandboxBackend* backend,
                                      const SandboxSession& session,
                                      uint64_t game_id,
                                      const SandboxPlayer& player) {
  IssuedGameCredential issued =
      backend->IssueGameCredential(player.velk_id, game_id);
  velk_game_protocol::VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_XG_GAME_INITIALIZE_INFO);
  auto* info = message.mutable_initialize_info();
  info->set_velk_ip("127.0.0.1");
  info->set_velk_port(static_cast<uint32_t>(backend->port()));
  info->set_game_id(game_id);
  info->set_velk_id(player.velk_id);
  info->set_xkq_id(player.xkq_id);
  info->set_nick_name(player.nick_name);
  info->set_user_data_path((session.dir() / "user").string());
  info->set_platform_state(
      player.offline ? velk_game_protocol::VELK_PLATFORM_STATE_OFFLINE
                     : velk_game_protocol::VELK_PLATFORM_STATE_ONLINE);
  auto* authority = info->mutable_game_authority_info();
  authority->set_game_id(game_id);
  authority->set_velk_id(player.velk_id);
  auto* credential = authority->mutable_game_credential();
  credential->set_game_id(game_id);
  credential->set_velk_id(player.velk_id);
  credential->set_key_id(issued.key_id);
  credential->set_session_key(issued.session_key);
  credential->set_encrypted_game_ticket(issued.encrypted_ticket);
  credential->set_server_random(issued.server_random);
  if (player.need_network) {
    info->set_need_network(true);
    Json::Value config;
    // The platform writes them as texts; a number counts as 0.
    config["base_relay_mode"] = std::to_string(player.base_relay_mode);
    config["target_relay_mode"] = std::to_string(player.target_relay_mode);
    config["relay_match_ratio"] = std::to_string(player.relay_match_ratio);
    info->set_console_game_cfg(
        Json::writeString(Json::StreamWriterBuilder(), config));
  }
  google::protobuf::TextFormat::Printer printer;
  printer.SetSingleLineMode(true);
  std::string text;
  printer.PrintToString(message, &text);
  return text;
}

// The game of `session` trusts the shared test CA, posts its QoS records and
// asks the time at `backend`, and keeps its log, QoS cache and local data in
// the session's folder ("log", "qos", "home"), as well as the runtime folder
// a sound client would otherwise make in /tmp.
inline void PointSessionAtBackend(SandboxSession* session,
                                  const SandboxBackend& backend) {
  std::string base = "https://127.0.0.1:" + std::to_string(backend.port());
  std::string dir = session->dir().string();
  session->SetEnvironment("VELK_CA_BUNDLE", SharedTestPki().ca.ca_path());
  session->SetEnvironment("VELK_QOS_ENDPOINT_URL", base + "/");
  session->SetEnvironment("VELK_SERVER_TIME_URL",
                          base + "/web/server/unix_time");
  session->SetEnvironment("VELK_QOS_CACHE_DIR", dir + "/qos");
  session->SetEnvironment("VELK_LOG_DIR", dir + "/log");
  session->SetEnvironment("XDG_DATA_HOME", dir + "/home/data");
  session->SetEnvironment("XDG_CONFIG_HOME", dir + "/home/config");
  session->SetEnvironment("PULSE_RUNTIME_PATH", dir + "/home/pulse");
}

// One call of a scripted game (scripted_game.h): {"op": op, members...}.
inline Json::Value ScriptedCall(
    const std::string& op,
    std::initializer_list<std::pair<const char*, Json::Value>> members = {}) {
  Json::Value call;
  call["op"] = op;
  for (const auto& [name, value] : members) call[name] = value;
  return call;
}

// Starts `game`, a scripted game, as `player` under the session's platform
// client with the launch record of `game_id`: its calls go to "calls.json"
// and its lines to "game.jsonl" of the session; the script sends the
// initialize information first, then `more_steps`. `calls` is the array of
// calls, or a whole calls document (scripted_game.h) with the phases before
// VelkInitialize and after VelkFinalize. `client_args` go to the client after
// the launch record.
inline bool StartScriptedGame(SandboxSession* session, SandboxBackend* backend,
                              const std::string& game, uint64_t game_id,
                              const SandboxPlayer& player,
                              const Json::Value& calls,
                              const Json::Value& more_steps, std::string* error,
                              std::vector<std::string> client_args = {}) {
  Json::Value document = calls;
  if (!calls.isObject()) {
    document = Json::Value(Json::objectValue);
    document["calls"] = calls;
  }
  std::ofstream(session->dir() / "calls.json") << document.toStyledString();
  Json::Value steps(Json::arrayValue);
  Json::Value init;
  init["at_ms"] = 0;
  init["send"] = InitializeInfoText(backend, *session, game_id, player);
  steps.append(init);
  client_args.insert(client_args.begin(),
                     "--launch_record=" + std::to_string(game_id));
  for (const Json::Value& step : more_steps) steps.append(step);
  return session->Start(static_cast<uint32_t>(game_id) + 1500000000u, steps,
                        game,
                        {"--game_id=" + std::to_string(game_id),
                         "--calls=" + (session->dir() / "calls.json").string(),
                         "--out=" + (session->dir() / "game.jsonl").string()},
                        error, client_args);
}

inline std::vector<Json::Value> ScriptedGameLines(
    const SandboxSession& session) {
  return SandboxSession::ReadJsonLines(session.dir() / "game.jsonl");
}

// The lines of a scripted game whose `key` equals `value`.
inline std::vector<Json::Value> LinesWhere(
    const std::vector<Json::Value>& lines, const char* key,
    const Json::Value& value) {
  std::vector<Json::Value> found;
  for (const Json::Value& line : lines) {
    if (line.isMember(key) && line[key] == value) found.push_back(line);
  }
  return found;
}

// The requests of command `cmd` the session's platform client received,
// decoded; the text of each one that does not parse goes to `unreadable`.
inline std::vector<velk_game_protocol::VelkGameMessage> ReceivedRequests(
    const SandboxSession& session, int cmd,
    std::vector<std::string>* unreadable) {
  std::vector<velk_game_protocol::VelkGameMessage> found;
  for (const Json::Value& entry : session.Journal()) {
    if (entry.isMember("event") || entry["cmd"].asInt() != cmd) continue;
    velk_game_protocol::VelkGameMessage message;
    google::protobuf::TextFormat::Parser parser;
    parser.AllowPartialMessage(true);
    if (!parser.ParseFromString(entry["text"].asString(), &message)) {
      unreadable->push_back(entry["text"].asString());
    }
    found.push_back(message);
  }
  return found;
}

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_PLATFORM_CLIENT_SANDBOX_PLAYER_H_
