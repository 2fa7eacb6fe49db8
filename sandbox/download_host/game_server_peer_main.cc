// velk_sandbox_game_server: a scripted dedicated server. It connects as the
// guest of the pipe its launcher named, plays a script of envelopes (the
// sandbox platform client's format: at given times or in answer to given
// commands) and writes every package it receives as one JSON line.
//
// --help says how to run it.
#include <json/json.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sandbox/options/option_table.h"
#include "sandbox/platform_client/sandbox_script.h"
#include "sdk/modules/velk_protocol/ipc/velk_message_text.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_sdk/pipe/velk_named_pipe.h"

namespace velk::sandbox {
namespace {

using Clock = std::chrono::steady_clock;

// Connects to the launcher's pipe, plays scripted messages into it and journals what comes back.
// main parses the switches into Options, and Run loads the steps and loops until a step asks to
// stop or the time is up. Each round plays the steps whose time has come, then drains the received
// packages and plays the steps that wait for each command. Both kinds go through Play, which marks
// a step done so that it is not played twice unless it repeats. The exit code is 0 after a
// scripted stop, 2 for bad switches or script, 3 without a pipe and 4 when time runs out.
struct Options {
  uint32_t pipe_id = 0;
  std::string script;
  std::string out;
  int timeout_ms = 20000;
};

constexpr char kUsage[] =
    "Usage: velk_sandbox_game_server --velk_channel_id=N --out=FILE\n"
    "           [--script=FILE] [--timeout_ms=N]\n"
    "A scripted dedicated server: connects to its launcher's pipe, plays the\n"
    "script (the sandbox platform client's format) and writes each package\n"
    "it receives as a JSON line to --out. The launcher's other switches are\n"
    "taken and ignored.\n";

// Answers 0 to go on, 1 after --help, 2 with `error` set.
int ParseServerOptions(int argc, char** argv, Options* options,
                       std::string* error) {
  uint64_t number = 0;
  std::string ignored;
  const OptionRow rows[] = {
      {"--velk_channel_id",
       [&](CommandLine& line, std::string*) {
         // The range is that of a uint32_t without 0, so the cast is exact and 0 can go on meaning
         // "not given".
         if (!line.Number(1, 0xffffffffULL, &number)) return false;
         options->pipe_id = static_cast<uint32_t>(number);
         return true;
       }},
      {"--script", velk::sandbox::TextInto(&options->script)},
      {"--out", velk::sandbox::TextInto(&options->out)},
      {"--timeout_ms",
       [&](CommandLine& line, std::string*) {
         if (!line.Number(1, 86400000, &number)) return false;
         options->timeout_ms = static_cast<int>(number);
         return true;
       }},
      // The platform's launch switches, which a server takes and ignores.
      {"--velk_platform_type", velk::sandbox::TextInto(&ignored)},
      {"--velk_app_type", velk::sandbox::TextInto(&ignored)},
  };
  // What follows "--" is not looked at.
  std::vector<std::string> rest;
  switch (velk::sandbox::ParseOptions(argc, argv, rows, error, &rest)) {
    case ParsedLine::kHelp:
      std::cout << kUsage;
      return 1;
    case ParsedLine::kRefused:
      return 2;
    case ParsedLine::kRun:
      break;
  }
  if (options->pipe_id == 0 || options->out.empty()) {
    *error = "--velk_channel_id and --out are required (see --help)";
    return 2;
  }
  return 0;
}

// Answers whether the script asked to stop.
bool Play(ScriptStep& step, VelkNamedPipe& pipe) {
  // A body that does not parse as a message is passed over, and the remaining ones still go out.
  for (const std::string& body : step.bodies) {
    velk_game_protocol::VelkGameMessage message;
    if (message.ParseFromString(body)) pipe.SendPackage(&message);
  }
  // A repeating step stays open and is played again whenever its condition holds.
  if (!step.repeat) step.done = true;
  // Quitting and hanging up both end the run in the same way.
  return step.quit || step.hang_up;
}

int Run(const Options& options) {
  std::vector<ScriptStep> steps;
  std::string error;
  // A script is optional. Without one the server only records, and it ends with 4 when its time is
  // up.
  if (!options.script.empty() && !LoadScript(options.script, &steps, &error)) {
    std::cerr << "velk_sandbox_game_server: " << error << "\n";
    return 2;
  }
  // Appends, so lines of an earlier run in the same file are kept. Opening comes before
  // connecting, so the file exists even when the pipe fails.
  std::ofstream out(options.out, std::ios::app);
  VelkNamedPipe pipe(options.pipe_id, 1);
  if (!pipe.Initialize()) {
    std::cerr << "velk_sandbox_game_server: cannot connect to pipe "
              << options.pipe_id << "\n";
    return 3;
  }
  // Taken after the connection stands, so at_ms and the timeout both count from there and not from
  // the program's start.
  Clock::time_point start = Clock::now();
  Clock::time_point end = start + std::chrono::milliseconds(options.timeout_ms);
  bool quit = false;
  while (!quit && Clock::now() < end) {
    int elapsed =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                             Clock::now() - start)
                             .count());
    for (ScriptStep& step : steps) {
      // A negative at_ms marks a step without a time. A step set for 100 ms is played in the first
      // round that sees 100 or more.
      if (!step.done && step.at_ms >= 0 && step.at_ms <= elapsed) {
        // The |= keeps an earlier request to stop, while the other steps due in this round are
        // still played.
        quit |= Play(step, pipe);
      }
    }
    // Once a step has asked to stop, packages still waiting are neither read nor journaled.
    while (!quit && pipe.HasReceivedData()) {
      std::unique_ptr<velk_game_protocol::VelkGameMessage> message =
          pipe.ReadData();
      if (!message) break;
      Json::Value entry;
      entry["cmd"] = static_cast<int>(message->cmd());
      entry["text"] = MessageLogText(*message);
      Json::StreamWriterBuilder writer;
      // An empty indentation makes the writer put the whole value on one line, which the
      // line-by-line journal needs.
      writer["indentation"] = "";
      out << Json::writeString(writer, entry) << "\n";
      // Flushed for each package, so that the journal is current even if the process is ended from
      // outside.
      out.flush();
      for (ScriptStep& step : steps) {
        // Looked at only after the package is written, so the package that triggers the stop is in
        // the journal too.
        if (!step.done && step.on_cmd == static_cast<int>(message->cmd())) {
          quit |= Play(step, pipe);
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Messages sent by the last step may still be queued, so they are let out before the pipe
  // closes.
  pipe.WaitAllDataSendCompleted();
  pipe.Finalize();
  return quit ? 0 : 4;
}

}  // namespace
}  // namespace velk::sandbox

int main(int argc, char** argv) {
  velk::sandbox::Options options;
  std::string error;
  if (int parsed =
          velk::sandbox::ParseServerOptions(argc, argv, &options, &error);
      parsed != 0) {
    if (parsed == 1) return 0;
    std::cerr << "velk_sandbox_game_server: " << error << "\n";
    return 2;
  }
  return velk::sandbox::Run(options);
}
