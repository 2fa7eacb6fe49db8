// The frame of the scripted test games: games on the public headers that the
// sandbox platform client starts, which play calls from a JSON file and write
// each call's answer and each event they receive as one JSON line.
//
//   GAME --game_id=N --calls=FILE --out=FILE [platform switches...]
//
// The file is {"calls": [{"op": ...}, ...]}. Besides its own ops every such
// game knows
//   wait    event, count (how many of that id since the start; 1)
//   sleep   ms (frames only)
// A wait that lasts 15 s ends the run with a "timeout" line. The first line
// is {"initialized": ...}, the last {"done": true} when every call was played.
// Two more arrays of the file, both optional, hold the game's own ops for the
// ends of the library's life: "before_initialize" is played after
// VelkPrepareEnvironment and before VelkInitialize, "after_finalize" after
// VelkFinalize, each through a player of its own; with the latter the done
// line is followed by {"finalized": true} and its calls' lines.
#ifndef VELK_SANDBOX_PLATFORM_CLIENT_SCRIPTED_GAME_H_
#define VELK_SANDBOX_PLATFORM_CLIENT_SCRIPTED_GAME_H_

#include <json/json.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sdk/public/velk_sdk.h"

namespace velk::sandbox {

inline constexpr int kScriptedFrameMs = 10;
inline constexpr int kScriptedWaitMs = 15000;

inline std::ofstream& ScriptedOut() {
  static std::ofstream out;
  return out;
}

inline void EmitLine(const Json::Value& line) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  ScriptedOut() << Json::writeString(builder, line) << std::endl;
}

inline Json::Value IdJson(uint64_t id) { return Json::Value(Json::UInt64(id)); }

// Runs frames until `done` holds; false (and a "timeout" line naming `what`)
// after kScriptedWaitMs.
inline bool PumpUntil(const std::function<bool()>& done,
                      const std::string& what) {
  for (int waited = 0; waited < kScriptedWaitMs; waited += kScriptedFrameMs) {
    VelkFireEvents();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(kScriptedFrameMs));
  }
  Json::Value line;
  line["timeout"] = what;
  EmitLine(line);
  return false;
}

inline bool ReadWholeFile(const std::string& path, std::string* text) {
  std::ifstream in(path);
  if (!in) return false;
  std::stringstream all;
  all << in.rdbuf();
  *text = all.str();
  return true;
}

// Writes every event as {"event": id, "result": r, "user_data": u, ...}
// with the fields `Describe` adds, and counts them.
class ScriptedEvents : public IVelkEvent {
 public:
  virtual ~ScriptedEvents() = default;

  void OnVelkEvent(int32_t id, EventBase* event) override {
    ++counts_[id];
    Json::Value line;
    line["event"] = id;
    line["result"] = static_cast<int>(event->result);
    line["user_data"] = event->user_data.c_str();
    Describe(id, event, &line);
    EmitLine(line);
  }

  int Count(int32_t id) { return counts_[id]; }

  // Writes `line` with the call's answer; an answer of 0 then waits for one
  // more event `id`.
  bool Await(int32_t id, Json::Value* line, VelkResult answer) {
    int before = counts_[id];
    (*line)["result"] = static_cast<int>(answer);
    EmitLine(*line);
    if (answer != kSuccess) return true;
    return PumpUntil([&] { return counts_[id] > before; },
                     "event " + std::to_string(id));
  }

 protected:
  virtual void Describe(int32_t id, EventBase* event, Json::Value* line) = 0;

 private:
  std::map<int32_t, int> counts_;
};

// Plays one call; false ends the run.
using CallPlayer = std::function<bool(const Json::Value& call)>;

// The whole game: reads its switches and the calls, prepares with the
// platform's switches, listens to `event_ids`, initializes, plays the calls
// through what `start` makes (dropped before VelkFinalize) and answers the
// exit code: 0 after a run, 1 when not prepared, 2 for a bad command line.
inline int RunScriptedGame(int argc, char** argv, ScriptedEvents* events,
                           const std::vector<int32_t>& event_ids,
                           const std::function<CallPlayer()>& start) {
  std::string calls_path;
  std::string out_path;
  uint64_t game_id = 0;
  std::vector<char*> platform_args = {argv[0]};
  const std::string program =
      std::filesystem::path(argc > 0 ? argv[0] : "game").filename().string();
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf(
          "Usage: %s --calls=FILE --out=FILE [--game_id=N] [--velk_...]\n"
          "A scripted game: prepares with the platform's --velk_ switches,\n"
          "plays the calls of FILE and writes each event as a JSON line.\n"
          "Exit status: 0 after a run, 1 not prepared, 2 bad command line.\n",
          program.c_str());
      return 0;
    }
    if (arg.rfind("--", 0) == 0 && arg.rfind("--velk_", 0) != 0 &&
        arg.rfind("--calls=", 0) != 0 && arg.rfind("--out=", 0) != 0 &&
        arg.rfind("--game_id=", 0) != 0) {
      std::fprintf(stderr, "%s: unknown argument %s (see --help)\n",
                   program.c_str(), arg.c_str());
      return 2;
    }
    if (arg.rfind("--calls=", 0) == 0) {
      calls_path = arg.substr(8);
    } else if (arg.rfind("--out=", 0) == 0) {
      out_path = arg.substr(6);
    } else if (arg.rfind("--game_id=", 0) == 0) {
      game_id = std::strtoull(arg.c_str() + 10, nullptr, 10);
    } else {
      platform_args.push_back(argv[i]);
    }
  }
  ScriptedOut().open(out_path, std::ios::app);
  std::string text;
  Json::Value calls;
  std::string error;
  std::unique_ptr<Json::CharReader> reader(
      Json::CharReaderBuilder().newCharReader());
  if (!ScriptedOut() || !ReadWholeFile(calls_path, &text) ||
      !reader->parse(text.data(), text.data() + text.size(), &calls, &error) ||
      !calls["calls"].isArray()) {
    std::fprintf(stderr, "%s: bad --out or --calls %s\n", argv[0],
                 error.c_str());
    return 2;
  }
  if (!VelkPrepareEnvironment(game_id,
                              static_cast<int32_t>(platform_args.size()),
                              platform_args.data())) {
    Json::Value line;
    line["prepared"] = false;
    EmitLine(line);
    return 1;
  }
  for (int32_t id : event_ids) VelkRegisterEvent(id, events);
  const auto play_phase = [&](const Json::Value& phase) {
    if (!phase.isArray()) return true;
    CallPlayer play = start();
    for (const Json::Value& call : phase) {
      if (!play(call)) return false;
    }
    return true;
  };
  bool completed = play_phase(calls["before_initialize"]);
  Json::Value started;
  started["initialized"] = VelkInitialize();
  EmitLine(started);
  if (completed) {
    CallPlayer play = start();
    for (const Json::Value& call : calls["calls"]) {
      const std::string op = call["op"].asString();
      bool go_on = true;
      if (op == "wait") {
        const int32_t id = call["event"].asInt();
        const int count = call.get("count", 1).asInt();
        go_on = PumpUntil([&] { return events->Count(id) >= count; },
                          "event " + std::to_string(id));
      } else if (op == "sleep") {
        for (int waited = 0; waited < call["ms"].asInt();
             waited += kScriptedFrameMs) {
          VelkFireEvents();
          std::this_thread::sleep_for(
              std::chrono::milliseconds(kScriptedFrameMs));
        }
      } else {
        go_on = play(call);
      }
      if (!go_on) {
        completed = false;
        break;
      }
    }
  }
  // What the last calls left under way (a released room's leave) still
  // reports.
  for (int i = 0; i < 20; ++i) {
    VelkFireEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(kScriptedFrameMs));
  }
  Json::Value done;
  done["done"] = completed;
  EmitLine(done);
  for (int32_t id : event_ids) VelkUnregisterEvent(id, events);
  VelkFinalize();
  if (calls["after_finalize"].isArray()) {
    Json::Value finalized;
    finalized["finalized"] = true;
    EmitLine(finalized);
    play_phase(calls["after_finalize"]);
  }
  return 0;
}

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_PLATFORM_CLIENT_SCRIPTED_GAME_H_
