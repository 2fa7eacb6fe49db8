// The stand-in for the platform's overlay library (libcross_api.so). It reads
// what to do from "cross_api.json" beside itself, all members optional:
//
//   {"initialize_result": 0,     non-zero: Initialize fails with it
//    "null_api": false,          GetCrossApi answers null
//    "sent_bytes": 5,            what SendMessage answers (default: the
//                                parameter's length)
//    "ready": true,              call OnReady once Initialize succeeded
//    "events": [                 then deliver these, in order
//      {"after_ms": 10, "message": {"app_id": 104013, "command": "c",
//                                   "param": "p"}},   null texts stay null
//      {"error": {"code": 3, "text": "t"}}],
//    "journal": "sent.jsonl",    beside the library unless absolute
//    "voice_client": false}      true: messages to 104013 go to a voice
//                                client stand-in of this process
//                                (voice_client_standin.h)
//
// With VELK_SANDBOX_VOICE_CLIENT naming a pipe (in VELK_PIPE_DIR), messages
// to 104013 go instead to the run's shared voice client there
// (velk_sandbox_voice_client), so the players of one run meet in its
// channels; velk_sandbox_run --voice sets it.
//
// The journal gets one JSON line per SendMessage ({"app_id", "command",
// "param"}) and per Initialize and Finalize ({"call": name}). The variant
// built with VELK_CROSS_STANDIN_NO_EXPORT lacks the export.
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "platform/environment.h"
#include "platform/paths.h"
#include "platform/pipe_socket.h"
#include "platform/wake_event.h"
#include "sandbox/cross_api/voice_client_standin.h"
#include "sdk/modules/velk_sdk/cross/cross_api.h"

namespace {

const char kModuleAnchor = 0;

Json::Value LoadConfig(const std::string& folder) {
  Json::Value config(Json::objectValue);
  std::ifstream in(folder + "/cross_api.json");
  if (!in) return config;
  Json::CharReaderBuilder builder;
  Json::Value parsed;
  if (Json::parseFromStream(builder, in, &parsed, nullptr) &&
      parsed.isObject()) {
    config = parsed;
  }
  return config;
}

// A member that is a string gives its text; anything else (null, absent)
// gives the null pointer the SDK must cope with.
const char* TextOrNull(const Json::Value& value) {
  return value.isString() ? value.asCString() : nullptr;
}

class CrossApiStandin : public Cross::ICrossApi {
 public:
  CrossApiStandin()
      : folder_(velk::platform::ModuleDirOf(&kModuleAnchor)),
        config_(LoadConfig(folder_)) {
    std::string journal = config_.get("journal", "").asString();
    if (!journal.empty()) {
      journal_path_ = journal[0] == '/' ? journal : folder_ + "/" + journal;
    }
  }

  void Reserved0() override {}
  void Reserved1() override {}

  int32_t Initialize(Cross::ICrossApiEvent* sink) override {
    Json::Value line;
    line["call"] = "Initialize";
    Journal(line);
    const int32_t result = config_.get("initialize_result", 0).asInt();
    if (result != 0 || sink == nullptr) return result != 0 ? result : -1;
    Stop();
    sink_ = sink;
    stopping_ = false;
    const std::string shared =
        velk::platform::EnvironmentOr("VELK_SANDBOX_VOICE_CLIENT", "");
    if (!shared.empty()) {
      ConnectSharedVoice(shared, sink);
    } else if (config_.get("voice_client", false).asBool()) {
      voice_ = std::make_unique<velk::sandbox::VoiceClientStandin>(
          [sink](uint32_t app_id, const std::string& command,
                 const std::string& param) {
            sink->OnReceiveMessage(app_id, command.c_str(), param.c_str());
          });
    }
    worker_ = std::thread([this] { Run(); });
    return 0;
  }

  void Finalize() override {
    Stop();
    Json::Value line;
    line["call"] = "Finalize";
    Journal(line);
  }

  int32_t SendMessage(uint32_t app_id, const char* message_command,
                      const char* message_param) override {
    Json::Value line;
    line["app_id"] = app_id;
    line["command"] = message_command != nullptr ? message_command : "";
    line["param"] = message_param != nullptr ? message_param : "";
    Journal(line);
    if (app_id == velk::sandbox::kVoiceClientAppId &&
        message_command != nullptr && message_param != nullptr) {
      if (voice_) voice_->Request(message_command, message_param);
      SendSharedVoice(message_command, message_param);
    }
    if (config_.isMember("sent_bytes")) return config_["sent_bytes"].asInt();
    return static_cast<int32_t>(line["param"].asString().size());
  }

  ~CrossApiStandin() { Stop(); }

 private:
  void Run() {
    if (config_.get("ready", true).asBool()) sink_->OnReady();
    for (const Json::Value& event : config_["events"]) {
      if (!Wait(event.get("after_ms", 0).asInt())) return;
      if (event.isMember("message")) {
        const Json::Value& m = event["message"];
        sink_->OnReceiveMessage(m.get("app_id", 0).asUInt(),
                                TextOrNull(m["command"]),
                                TextOrNull(m["param"]));
      } else if (event.isMember("error")) {
        const Json::Value& e = event["error"];
        sink_->OnError(e.get("code", 0).asInt(), TextOrNull(e["text"]));
      }
    }
  }

  // False when Finalize asked the thread to stop.
  bool Wait(int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return !wake_.wait_for(lock, std::chrono::milliseconds(ms),
                           [this] { return stopping_; });
  }

  // The run's voice client: a reader thread hands its records to the sink.
  void ConnectSharedVoice(const std::string& pipe,
                          Cross::ICrossApiEvent* sink) {
    auto link = std::make_shared<velk::platform::PipeSocket>();
    if (!link->Connect(pipe, 256 * 1024)) {
      std::fprintf(stderr, "cross_api: no voice client at %s: %s\n",
                   velk::platform::PipePath(pipe).c_str(),
                   link->error().c_str());
      return;
    }
    shared_voice_ = link;
    voice_wake_ = std::make_shared<velk::platform::WakeEvent>();
    // The reader holds the link and its wake itself: a Finalize from inside
    // the sink runs on this thread, which then ends on its own.
    voice_reader_ = std::thread([link, wake = voice_wake_, sink] {
      velk::platform::PipeRecord record;
      for (;;) {
        size_t size = 0;
        const velk::platform::PipeIo got =
            link->Receive(&record, 1 << 20, *wake, &size);
        if (got == velk::platform::PipeIo::kTooLarge) continue;
        if (got != velk::platform::PipeIo::kOk) return;
        Json::Value message;
        Json::CharReaderBuilder builder;
        std::istringstream in(std::string(record.begin(), record.end()));
        if (!Json::parseFromStream(builder, in, &message, nullptr) ||
            !message.isObject()) {
          continue;
        }
        sink->OnReceiveMessage(velk::sandbox::kVoiceClientAppId,
                               message.get("command", "").asCString(),
                               message.get("param", "").asCString());
      }
    });
  }

  void SendSharedVoice(const char* command, const char* param) {
    Json::Value record(Json::objectValue);
    record["command"] = command;
    record["param"] = param;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    const std::string text = Json::writeString(writer, record);
    std::lock_guard<std::mutex> hold(voice_send_lock_);
    if (!shared_voice_) return;  // a send racing Finalize
    shared_voice_->Send(reinterpret_cast<const uint8_t*>(text.data()),
                        text.size(), *voice_wake_);
  }

  void StopSharedVoice() {
    if (!shared_voice_) return;
    voice_wake_->Set();
    if (voice_reader_.joinable()) {
      if (voice_reader_.get_id() == std::this_thread::get_id()) {
        voice_reader_.detach();
      } else {
        voice_reader_.join();
      }
    }
    std::lock_guard<std::mutex> hold(voice_send_lock_);
    shared_voice_.reset();
    voice_wake_.reset();
  }

  void Stop() {
    StopSharedVoice();
    voice_.reset();  // its thread calls the sink: gone before the sink is
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (!worker_.joinable()) return;
    // Finalize from inside a callback runs on the worker itself.
    if (worker_.get_id() == std::this_thread::get_id()) {
      worker_.detach();
    } else {
      worker_.join();
    }
  }

  void Journal(const Json::Value& line) {
    if (journal_path_.empty()) return;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    std::lock_guard<std::mutex> lock(journal_mutex_);
    std::ofstream(journal_path_, std::ios::app)
        << Json::writeString(writer, line) << "\n";
  }

  std::string folder_;
  std::string journal_path_;
  // Read by the worker and by callers' threads at once: const, so a lookup
  // of an absent member never inserts it under another thread's read.
  const Json::Value config_;
  Cross::ICrossApiEvent* sink_ = nullptr;
  std::unique_ptr<velk::sandbox::VoiceClientStandin> voice_;
  std::shared_ptr<velk::platform::PipeSocket> shared_voice_;
  std::shared_ptr<velk::platform::WakeEvent> voice_wake_;
  std::thread voice_reader_;
  std::mutex voice_send_lock_;  // one record at a time from any thread
  std::thread worker_;
  std::mutex mutex_;  // guards stopping_
  std::condition_variable wake_;
  bool stopping_ = false;
  std::mutex journal_mutex_;  // one line at a time from any thread
};

}  // namespace

#ifndef VELK_CROSS_STANDIN_NO_EXPORT
extern "C" __attribute__((visibility("default"))) Cross::ICrossApi*
GetCrossApi() {
  static CrossApiStandin helper;
  if (LoadConfig(velk::platform::ModuleDirOf(&kModuleAnchor))
          .get("null_api", false)
          .asBool()) {
    return nullptr;
  }
  return &helper;
}
#endif
