// velk_server_browser_game: a scripted game (sandbox/platform_client/
// scripted_game.h) that browses the game-server list.
//
//   find     name, players: asks the list for servers of that name (0 to 10)
//            until one shows at least `players` players or 15 s pass; then
//            {"found": id, "current": n, "total": t}
//   players  id (0: the last server found): its player list (event 3007)
//   signal   file: creates the file
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sandbox/platform_client/scripted_game.h"
#include "sdk/public/velk_game_server.h"

namespace {

using velk::sandbox::EmitLine;
using velk::sandbox::IdJson;

// Turns the two list events into JSON fields for the script's output, and keeps the servers of the
// latest list so that Browser::Find can search them once its wait is over.
class BrowserEvents : public velk::sandbox::ScriptedEvents {
 public:
  std::vector<velk::GameServerInfo> last_list;

 protected:
  void Describe(int32_t id, velk::EventBase* event,
                Json::Value* line) override {
    if (id == velk::kVelkEventGameServerListResult) {
      auto* list =
          static_cast<velk::velk_event::GetGameServerListResult*>(event);
      (*line)["total"] = list->total_num;
      // Each result replaces the list, so a server that has since left cannot be found from an
      // older answer.
      last_list.clear();
      for (uint32_t i = 0; i < list->server_info.size(); ++i) {
        last_list.push_back(list->server_info.Item(i));
      }
      (*line)["servers"] = static_cast<int>(last_list.size());
    } else if (id == velk::kVelkEventGameServerPlayerListResult) {
      auto* list =
          static_cast<velk::velk_event::GetGameServerPlayerListResult*>(event);
      (*line)["server"] = IdJson(list->game_server_id.id);
      Json::Value players(Json::arrayValue);
      for (uint32_t i = 0; i < list->server_player_info.size(); ++i) {
        const velk::GameServerPlayerInfo& p = list->server_player_info.Item(i);
        Json::Value player;
        player["id"] = IdJson(p.member_id.id);
        player["name"] = p.member_nickname.c_str();
        player["score"] = static_cast<Json::Int64>(p.member_score);
        players.append(player);
      }
      (*line)["players"] = players;
    }
  }
};

// Carries out one scripted call at a time. The server id that a find stores is what later players
// calls fall back on, so the order of calls in the script matters.
class Browser {
 public:
  explicit Browser(BrowserEvents* events) : events_(events) {}

  bool Play(const Json::Value& call) {
    const std::string op = call["op"].asString();
    velk::IVelkGameServerHelper* helper = VelkFactory()->VelkGameServerHelper();
    Json::Value line;
    line["call"] = op;
    if (op == "find") return Find(helper, call, &line);
    if (op == "players") {
      uint64_t id = call["id"].asUInt64();
      // With found_ at 42, {"id": 7} asks for 7, a call without an id asks for 42, and {"id": 0,
      // "zero": true} really asks for 0.
      if (call["id"].asUInt64() == 0 && !call.isMember("zero")) id = found_;
      return events_->Await(
          velk::kVelkEventGameServerPlayerListResult, &line,
          helper->AsyncGetGameServerPlayerList(velk::VelkID(id), "players"));
    }
    if (op == "signal") {
      // The temporary stream closes at the end of this statement, so the file is written before
      // the line reports the call.
      std::ofstream(call["file"].asString()) << "1";
      EmitLine(line);
      return true;
    }
    line["error"] = "unknown op";
    EmitLine(line);
    return false;
  }

 private:
  bool Find(velk::IVelkGameServerHelper* helper, const Json::Value& call,
            Json::Value* line) {
    velk::GameServerListFilter by_name;
    by_name.filter_game_server_name = call["name"].asCString();
    velk::VelkArray<velk::GameServerListFilter> filters;
    filters.push_back(by_name);
    // Without the field this is 0, and the first server of that name is enough.
    const int wanted = call["players"].asInt();
    // Fifty tries with a pause of 30 * 10 ms each make 15 s, plus the time spent waiting for the
    // answers.
    for (int tries = 0; tries < 50; ++tries) {
      // Every request gets a line of its own; the find line is kept back for the outcome.
      Json::Value ask;
      ask["call"] = "list";
      if (!events_->Await(
              velk::kVelkEventGameServerListResult, &ask,
              helper->AsyncGetGameServerList(0, 10, filters, {}, "find"))) {
        // A failed wait ends the search at once without a find line, while an empty list merely
        // leads to another try.
        return false;
      }
      for (const velk::GameServerInfo& info : events_->last_list) {
        if (info.current_players < wanted) continue;
        found_ = info.game_server_velk_id.id;
        (*line)["found"] = IdJson(found_);
        (*line)["current"] = info.current_players;
        (*line)["owner"] = IdJson(info.owner_velk_id.id);
        (*line)["map"] = info.game_server_map.c_str();
        EmitLine(*line);
        return true;
      }
      // The pause is cut into 10 ms steps so that events keep being delivered during it.
      for (int i = 0; i < 30; ++i) {
        VelkFireEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    (*line)["timeout"] = "no server";
    EmitLine(*line);
    return false;
  }

  // Borrowed: main owns the events and keeps them until RunScriptedGame has returned.
  BrowserEvents* events_;
  // Stays 0 until a find succeeds, and a find that times out leaves the earlier id in place.
  uint64_t found_ = 0;
};

// These match the branches of BrowserEvents::Describe; an event added there belongs here too.
const std::vector<int32_t> kEventIds = {
    velk::kVelkEventGameServerListResult,
    velk::kVelkEventGameServerPlayerListResult,
};

}  // namespace

int main(int argc, char** argv) {
  BrowserEvents events;
  return velk::sandbox::RunScriptedGame(argc, argv, &events, kEventIds, [&] {
    // The returned callback shares ownership, so the browser outlives this lambda and copies of
    // the callback see the same found_.
    auto browser = std::make_shared<Browser>(&events);
    return [browser](const Json::Value& call) { return browser->Play(call); };
  });
}
