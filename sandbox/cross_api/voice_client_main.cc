// velk_sandbox_voice_client: the voice client of a sandbox run, shared by
// its players. Each player's overlay library stand-in connects to the pipe
// NAME (in VELK_PIPE_DIR) and becomes a session of one voice-client stand-in
// (voice_client_standin.h): the players see the same channels, members and
// speaking states. A record each way is one JSON object {"command", "param"}.
//   velk_sandbox_voice_client --pipe=NAME
// It prints "listening NAME" once guests may connect and runs until ended.
#include <json/json.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/pipe_socket.h"
#include "platform/wake_event.h"
#include "sandbox/cross_api/voice_client_standin.h"
#include "sandbox/options/option_table.h"

namespace {

constexpr int kBufferBytes = 256 * 1024;
constexpr size_t kMaxRecord = 1 << 20;

std::string Record(const std::string& command, const std::string& param) {
  Json::Value record(Json::objectValue);
  record["command"] = command;
  record["param"] = param;
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, record);
}

// One player: its requests go to the shared stand-in, its answers and
// notices come back on the stand-in's delivery thread (the one writer).
void Serve(velk::sandbox::VoiceClientStandin* client,
           std::unique_ptr<velk::platform::PipeSocket> guest) {
  velk::platform::WakeEvent never;
  velk::platform::PipeSocket* link = guest.get();
  const int session =
      client->Connect([link, &never](uint32_t, const std::string& command,
                                     const std::string& param) {
        const std::string text = Record(command, param);
        link->Send(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                   never);
      });
  velk::platform::PipeRecord record;
  for (;;) {
    size_t size = 0;
    const velk::platform::PipeIo got =
        link->Receive(&record, kMaxRecord, never, &size);
    if (got == velk::platform::PipeIo::kTooLarge) continue;
    if (got != velk::platform::PipeIo::kOk) break;
    Json::Value message;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(std::string(record.begin(), record.end()));
    if (!Json::parseFromStream(builder, in, &message, &errors) ||
        !message.isObject() || !message["command"].isString() ||
        !message["param"].isString()) {
      std::fprintf(stderr,
                   "velk_sandbox_voice_client: a record that is not "
                   "{\"command\", \"param\"} was dropped\n");
      continue;
    }
    client->Request(session, message["command"].asString(),
                    message["param"].asString());
  }
  // Nothing more is sent to the link once this returns.
  client->Disconnect(session);
}

}  // namespace

constexpr char kUsage[] =
    "Usage: velk_sandbox_voice_client --pipe=NAME\n"
    "\n"
    "The voice client of a sandbox run, shared by its players: listens on the\n"
    "pipe NAME in VELK_PIPE_DIR, where each player's overlay library stand-in\n"
    "connects (VELK_SANDBOX_VOICE_CLIENT), and keeps one set of channels for\n"
    "all of them. Prints \"listening NAME\" once it accepts and runs until\n"
    "it is ended.\n";

int main(int argc, char** argv) {
  std::string pipe;
  const velk::sandbox::OptionRow rows[] = {
      {"--pipe", velk::sandbox::TextInto(&pipe)},
  };
  std::string refused;
  velk::sandbox::ParsedLine parsed =
      velk::sandbox::ParseOptions(argc, argv, rows, &refused);
  if (parsed == velk::sandbox::ParsedLine::kRun && pipe.empty()) {
    parsed = velk::sandbox::ParsedLine::kRefused;
    refused = "--pipe is needed";
  }
  const int status = velk::sandbox::FinishOptions(
      parsed, "velk_sandbox_voice_client", kUsage, refused);
  if (status >= 0) return status;
  std::string error;
  velk::platform::PipeSocket listener;
  if (!velk::platform::EnsurePipeDir(&error) ||
      !listener.Listen(pipe, kBufferBytes)) {
    std::fprintf(stderr, "velk_sandbox_voice_client: cannot listen on %s: %s\n",
                 velk::platform::PipePath(pipe).c_str(),
                 error.empty() ? listener.error().c_str() : error.c_str());
    return 1;
  }
  // Session 0 (the constructor's) is nobody: every player connects.
  velk::sandbox::VoiceClientStandin client(nullptr);
  std::printf("listening %s\n", pipe.c_str());
  std::fflush(stdout);
  velk::platform::WakeEvent never;
  for (;;) {
    auto guest = std::make_unique<velk::platform::PipeSocket>();
    const velk::platform::PipeIo accepted =
        listener.Accept(guest.get(), never, -1);
    if (accepted != velk::platform::PipeIo::kOk) {
      std::fprintf(stderr, "velk_sandbox_voice_client: accept: %s\n",
                   listener.error().c_str());
      continue;
    }
    std::thread(Serve, &client, std::move(guest)).detach();
  }
}
