// velk_sandbox_platform: plays the platform client for one game. It hosts
// the pipe set of a pipe id, can start the game, plays a script of envelopes
// and writes every package it receives as one JSON line.
//
//   velk_sandbox_platform --pipe_id=N [--offer=all|sliced|duplex|paired]
//       [--script=FILE] [--out=FILE] [--timeout_ms=N]
//       [--launch_record=GAME_ID] [--launch=/abs/game [-- game switches...]]
//       [--dlc_user_data=DIR --dlc_store_list=FILE] [--screenshot_dir=DIR]
//       [--download_ca=FILE] [--download_refuse_start=N]
//       [--download_fail_transfer=N] [--download_stall=N]
//       [--room_notices_for=VELK_ID --backend_url=URL [--backend_ca=FILE]
//        --room_notices_game_id=GAME_ID]
//
// --room_notices_for fetches that player's room notices and push messages
// from the sandbox backend every 50 ms and pushes each to the game as
// command 114 or 154, as the platform delivers them live.
//
// --dlc_user_data runs the library's DLC helper in its platform role over
// that user data folder, with the store's DLC list from --dlc_store_list
// and the lists of the "dlc" sections of --seed documents, the backend's
// seed documents (sandbox_dlc.h, seed_file.h). Without any list the DLC
// role stays off.
//
// --screenshot_dir answers each request to take a screenshot (1022) with 134
// naming a PNG and its thumbnail written there (sandbox_screenshots.h).
//
// Download requests (1016, 1017) are served as the platform serves them
// (sandbox_downloads.h): each file is fetched over HTTP(S), trusting only
// the CA of --download_ca (else $VELK_CA_BUNDLE). The other --download_
// switches bend the N-th request: a refused start, a failed transfer, a
// transfer that never reports.
//
// --launch_record leaves the launch record of the Lumora edition for that
// game id, as a platform does before it starts a game through velk_api.
//
// It talks through the platform layer's sockets and its own framing, not
// through the SDK's pipe classes, so that it checks them from outside.
#include <httplib.h>
#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/pipe_socket.h"
#include "platform/process.h"
#include "platform/wake_event.h"
#include "sandbox/backend/seed_file.h"
#include "sandbox/options/option_table.h"
#include "sandbox/platform_client/room_notices.h"
#include "sandbox/platform_client/sandbox_dlc.h"
#include "sandbox/platform_client/sandbox_downloads.h"
#include "sandbox/platform_client/sandbox_overlay.h"
#include "sandbox/platform_client/sandbox_screenshots.h"
#include "sandbox/platform_client/sandbox_script.h"
#include "sdk/modules/velk_protocol/ipc/velk_message_parse.h"
#include "sdk/modules/velk_protocol/ipc/velk_message_text.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_sdk/launch/velk_launch_shared_memory.h"
#include "sdk/modules/velk_sdk/pipe/pipe_channel.h"
#include "sdk/modules/velk_sdk/pipe/pipe_frame_reader.h"
#include "sdk/modules/velk_sdk/pipe/velk_pipe_package_header.h"
#include "velk/share/proto/cs/payment_message.pb.h"

namespace velk::sandbox {
namespace {

using platform::PipeIo;
using platform::PipeRecord;
using platform::PipeSocket;
using Clock = std::chrono::steady_clock;

constexpr int kBufferBytes = 1024000;

struct Options {
  uint32_t pipe_id = 0;
  std::string offer = "all";
  std::string script;
  std::string out;
  int timeout_ms = 60000;
  std::string launch;
  std::vector<std::string> launch_args;
  uint64_t launch_record_game_id = 0;
  std::string dlc_user_data;
  std::string dlc_store_list;
  std::vector<std::string> seeds;
  std::string screenshot_dir;
  uint64_t room_notices_for = 0;
  uint64_t room_notices_game_id = 0;
  std::string backend_url;
  std::string backend_ca;
  std::string download_ca;
  DownloadSwitches downloads;
};

constexpr char kUsage[] =
    "Usage: velk_sandbox_platform --pipe_id=N [--offer=all|sliced|duplex|"
    "paired]\n"
    "           [--script=FILE] [--out=FILE] [--timeout_ms=N]\n"
    "           [--launch_record=GAME_ID] [--launch=/abs/game [-- game "
    "switches...]]\n"
    "           [--dlc_user_data=DIR [--dlc_store_list=FILE] "
    "[--seed=FILE]...]\n"
    "           [--screenshot_dir=DIR]\n"
    "           [--download_ca=FILE] [--download_refuse_start=N]\n"
    "           [--download_fail_transfer=N] [--download_stall=N]\n"
    "           [--room_notices_for=VELK_ID --room_notices_game_id=ID\n"
    "            --backend_url=URL [--backend_ca=FILE]]\n"
    "\n"
    "Plays the platform client for one game over the pipe set of N.\n"
    "  --pipe_id N          1 to 4294967295 (a game's is its id + "
    "1500000000)\n"
    "  --offer MODE         the pipe modes offered (all)\n"
    "  --script FILE        a JSON script of timed envelopes to send\n"
    "  --out FILE           append the journal here instead of stdout\n"
    "  --timeout_ms N       1 to 86400000: how long to wait for the game "
    "(60000)\n"
    "  --launch_record ID   leave the launch record for game ID first\n"
    "  --launch PATH        start this game (absolute path) with the "
    "switches after --\n"
    "  --dlc_user_data DIR  run the DLC helper's platform role over DIR\n"
    "  --dlc_store_list F   the store's DLC list for it, for every game\n"
    "  --seed FILE          a seed document whose \"dlc\" section lists a\n"
    "                       game's DLCs for it; may be repeated\n"
    "  --screenshot_dir DIR answer screenshot requests with files written "
    "here\n"
    "  --download_ca FILE   the only CA trusted when fetching downloads\n"
    "                       (default $VELK_CA_BUNDLE)\n"
    "  --download_refuse_start N   answer the N-th download start with 1\n"
    "  --download_fail_transfer N  end the N-th accepted download with 1\n"
    "  --download_stall N   let the N-th accepted download never report\n"
    "  --room_notices_for ID  push this player's room notices (114) and "
    "push messages (154) from the backend\n"
    "  --room_notices_game_id ID  the game id the notices are pushed for\n"
    "  --backend_url URL    the sandbox backend (https://127.0.0.1:PORT)\n"
    "  --backend_ca FILE    the CA that backend's certificate is made by\n"
    "Options take --name=value and --name value alike.\n";

// Answers 0 to go on, 1 after --help, 2 with `error` set.
int ParseOptions(int argc, char** argv, Options* options, std::string* error) {
  auto id_into = [](uint64_t* value) {
    return [value](CommandLine& line, std::string*) {
      return line.Number(1, UINT64_MAX, value);
    };
  };
  const OptionRow rows[] = {
      {"--pipe_id", velk::sandbox::CountInto(1, UINT32_MAX, &options->pipe_id)},
      {"--offer",
       [&](CommandLine& line, std::string* reason) {
         if (!line.Text(&options->offer)) return false;
         const std::string& offer = options->offer;
         if (offer == "all" || offer == "sliced" || offer == "duplex" ||
             offer == "paired") {
           return true;
         }
         *reason =
             "--offer is all, sliced, duplex or paired, not \"" + offer + "\"";
         return false;
       }},
      {"--dlc_user_data", velk::sandbox::TextInto(&options->dlc_user_data)},
      {"--dlc_store_list", velk::sandbox::TextInto(&options->dlc_store_list)},
      {"--seed",
       [&](CommandLine& line, std::string*) {
         std::string path;
         if (!line.Text(&path)) return false;
         options->seeds.push_back(path);
         return true;
       }},
      {"--screenshot_dir", velk::sandbox::TextInto(&options->screenshot_dir)},
      {"--download_ca", velk::sandbox::TextInto(&options->download_ca)},
      {"--download_refuse_start",
       velk::sandbox::CountInto(1, UINT32_MAX,
                                &options->downloads.refuse_start)},
      {"--download_fail_transfer",
       velk::sandbox::CountInto(1, UINT32_MAX,
                                &options->downloads.fail_transfer)},
      {"--download_stall",
       velk::sandbox::CountInto(1, UINT32_MAX, &options->downloads.stall)},
      {"--room_notices_for", id_into(&options->room_notices_for)},
      {"--room_notices_game_id", id_into(&options->room_notices_game_id)},
      {"--backend_url", velk::sandbox::TextInto(&options->backend_url)},
      {"--backend_ca", velk::sandbox::TextInto(&options->backend_ca)},
      {"--script", velk::sandbox::TextInto(&options->script)},
      {"--out", velk::sandbox::TextInto(&options->out)},
      {"--launch", velk::sandbox::TextInto(&options->launch)},
      {"--launch_record", id_into(&options->launch_record_game_id)},
      {"--timeout_ms",
       [&](CommandLine& line, std::string*) {
         uint64_t number = 0;
         if (!line.Number(1, 86400000, &number)) return false;
         options->timeout_ms = static_cast<int>(number);
         return true;
       }},
  };
  // What follows "--" is the launched game's command line.
  switch (velk::sandbox::ParseOptions(argc, argv, rows, error,
                                      &options->launch_args)) {
    case ParsedLine::kHelp:
      std::cout << kUsage;
      return 1;
    case ParsedLine::kRefused:
      return 2;
    case ParsedLine::kRun:
      break;
  }
  if (options->room_notices_for != 0 &&
      (options->backend_url.empty() || options->room_notices_game_id == 0)) {
    *error =
        "--room_notices_for needs --backend_url and --room_notices_game_id";
    return 2;
  }
  if (!options->dlc_user_data.empty() && options->dlc_store_list.empty() &&
      options->seeds.empty()) {
    *error = "--dlc_user_data needs --dlc_store_list or --seed";
    return 2;
  }
  if (options->download_ca.empty()) {
    if (const char* bundle = std::getenv("VELK_CA_BUNDLE")) {
      options->download_ca = bundle;
    }
  }
  if (options->pipe_id == 0) {
    *error = "--pipe_id is required (see --help)";
    return 2;
  }
  return 0;
}

// Writes one JSON object per line; the reader thread and the main thread
// both write.
class Journal {
 public:
  explicit Journal(std::ostream* out) : out_(out) {}
  void Write(const Json::Value& entry) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    std::lock_guard<std::mutex> lock(mutex_);
    *out_ << Json::writeString(builder, entry) << "\n";
    out_->flush();
  }

 private:
  std::mutex mutex_;
  std::ostream* out_;
};

class Session {
 public:
  // A message read from the game, with the browser request it carried, for
  // the steps it sets off.
  struct Arrival {
    int cmd = 0;
    std::optional<BrowserRequest> browser;
  };

  Session(const Options& options, Journal* journal)
      : options_(options), journal_(journal) {}

  bool Listen(std::string* error) {
    uint32_t id = options_.pipe_id;
    bool all = options_.offer == "all";
    struct Entry {
      PipeSocket* socket;
      std::string name;
      bool wanted;
    } entries[] = {
        {&sliced_, PipeChannel::SlicedName(id),
         all || options_.offer == "sliced"},
        {&duplex_, PipeChannel::DuplexName(id),
         all || options_.offer == "duplex"},
        {&host_, PipeChannel::HostName(id), all || options_.offer == "paired"},
        {&guest_, PipeChannel::GuestName(id),
         all || options_.offer == "paired"},
    };
    for (Entry& entry : entries) {
      if (entry.wanted && !entry.socket->Listen(entry.name, kBufferBytes)) {
        *error = entry.socket->error();
        return false;
      }
    }
    return true;
  }

  // False with the reason in `*error`; `*timed_out` tells a wait that
  // merely ran out from a failure.
  bool WaitForGuest(int timeout_ms, std::string* error, bool* timed_out) {
    *timed_out = false;
    std::vector<PipeSocket*> listeners;
    std::vector<PipeMode> modes;
    if (sliced_.valid())
      listeners.push_back(&sliced_), modes.push_back(PipeMode::kSliced);
    if (duplex_.valid())
      listeners.push_back(&duplex_), modes.push_back(PipeMode::kDuplex);
    if (guest_.valid())
      listeners.push_back(&guest_), modes.push_back(PipeMode::kPaired);
    size_t ready = 0;
    if (PipeSocket::WaitForAnyGuest(listeners, wake_, timeout_ms, &ready) !=
        PipeIo::kOk) {
      *error = "no guest came";
      *timed_out = true;
      return false;
    }
    mode_ = modes[ready];
    if (listeners[ready]->Accept(&in_, wake_, 1000) != PipeIo::kOk) {
      *error = listeners[ready]->error();
      return false;
    }
    listeners[ready]->StopAccepting();
    if (mode_ == PipeMode::kPaired) {
      if (host_.Accept(&out_, wake_, 5000) != PipeIo::kOk) {
        *error = host_.error();
        return false;
      }
      host_.StopAccepting();
      in_.ShutdownWrite();
      out_.ShutdownRead();
    }
    const char* names[] = {"none", "sliced", "duplex", "paired"};
    Json::Value line;
    line["event"] = "connected";
    line["mode"] = names[static_cast<int>(mode_)];
    journal_->Write(line);
    return true;
  }

  // The reader thread: every package becomes a journal line and a notice
  // for the script.
  void ReadLoop() {
    PipeFrameReader frames(kMaxPipeBodySize);
    PipeFrameReader::Handler handler{
        [this](const uint8_t* body, size_t size) { OnBody(body, size); },
        [this](PipeFrameReader::Skip why, uint32_t size) {
          Skipped(why == PipeFrameReader::Skip::kUnrecognizedHeader
                      ? "unrecognized header"
                      : "head error",
                  size);
        }};
    PipeRecord record;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return reading_; });
      }
      size_t size = 0;
      PipeIo io = in_.Receive(&record, 8 * 1024 * 1024, wake_, &size);
      if (io == PipeIo::kTooLarge) {
        Skipped("record too large", size);
        continue;
      }
      if (io != PipeIo::kOk) break;
      if (mode_ == PipeMode::kSliced) {
        frames.Feed(record.data(), record.size(), handler);
      } else if (record.size() > kMaxPipeBodySize) {
        Skipped("head error", record.size());
      } else {
        OnBody(record.data(), record.size());
      }
    }
    Json::Value line;
    line["event"] = "closed";
    journal_->Write(line);
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    cv_.notify_all();
  }

  // The main thread: runs the script until a quit step, the guest leaving
  // or the time limit.
  void Play(std::vector<ScriptStep>* steps) {
    std::thread reader([this] { ReadLoop(); });
    Clock::time_point start = Clock::now();
    Clock::time_point give_up =
        start + std::chrono::milliseconds(options_.timeout_ms);
    bool quit = false;
    while (!quit) {
      Clock::time_point next = give_up;
      for (ScriptStep& step : *steps) {
        if (step.done || step.at_ms < 0) continue;
        Clock::time_point due = start + std::chrono::milliseconds(step.at_ms);
        if (due <= Clock::now()) {
          quit = Run(&step) || quit;
        } else {
          next = std::min(next, due);
        }
      }
      if (quit) break;
      std::deque<Arrival> arrived;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait_until(lock, next,
                       [this] { return closed_ || !arrived_.empty(); });
        arrived.swap(arrived_);
        if (closed_ && arrived.empty()) break;
      }
      for (const Arrival& arrival : arrived) {
        for (ScriptStep& step : *steps) {
          if (!step.done && step.on_cmd == arrival.cmd) {
            quit = Run(&step, &arrival) || quit;
            break;
          }
        }
      }
      if (Clock::now() >= give_up) {
        timed_out_ = true;
        break;
      }
    }
    wake_.Set();
    reader.join();
    std::lock_guard<std::mutex> lock(send_mutex_);
    playing_ = false;
    if (hang_up_) {
      in_.Close();
      out_.Close();
      Json::Value line;
      line["event"] = "hung_up";
      journal_->Write(line);
    }
  }

  // True when Play ended at the time limit, not with the game or a step.
  bool timed_out() const { return timed_out_; }

  // Every package received goes to `hook` too, on the reader thread.
  void SetMessageHook(
      std::function<void(const velk_game_protocol::VelkGameMessage&)> hook) {
    message_hook_ = std::move(hook);
  }

  // Sends one envelope from any thread while the script plays.
  bool SendMessage(const velk_game_protocol::VelkGameMessage& message) {
    std::string body;
    if (!message.SerializeToString(&body)) return false;
    std::lock_guard<std::mutex> lock(send_mutex_);
    if (!playing_) return false;
    PipeSocket& out = mode_ == PipeMode::kPaired ? out_ : in_;
    if (mode_ == PipeMode::kSliced) {
      std::string header(VelkPipePackageHeader::kSize, '\0');
      VelkPipePackageHeader{static_cast<uint32_t>(body.size()), 0}.WriteTo(
          reinterpret_cast<uint8_t*>(header.data()));
      body = header + body;
    }
    return out.Send(reinterpret_cast<const uint8_t*>(body.data()), body.size(),
                    wake_) == PipeIo::kOk;
  }

 private:
  void OnBody(const uint8_t* body, size_t size) {
    velk_game_protocol::VelkGameMessage message;
    std::string error;
    if (!ParseMessageFromArray(body, size, &message, &error)) {
      Skipped("parse protocol failed: " + error, size);
      return;
    }
    Json::Value line;
    line["pipe_id"] = options_.pipe_id;
    line["cmd"] = static_cast<int>(message.cmd());
    line["cmd_name"] = velk_game_protocol::VelkCommands_Name(message.cmd());
    line["size"] = static_cast<Json::UInt64>(size);
    // Download requests carry signed addresses: the journal keeps none.
    line["text"] = TextWithoutSignatures(MessageLogText(message));
    if (message.has_in_game_purchase_request()) {
      // The order the purchase window would show, decoded from its bytes.
      InGamePurchasePushOrderInfo order;
      if (order.ParseFromString(message.in_game_purchase_request().msg())) {
        line["purchase_order"] = MessageLogText(order);
        line["order_id"] = order.orderid();
        std::lock_guard<std::mutex> lock(mutex_);
        latest_order_id_ = order.orderid();
      } else {
        line["purchase_order"] = "undecodable";
      }
    }
    if (message.has_game_achievement_unlock()) {
      // The notice's own JSON, as the platform would show it.
      line["achievement_json"] =
          message.game_achievement_unlock().achievement_json();
    }
    if (message.has_show_chat_window() || message.has_show_user_homepage()) {
      // What a window-result step answers, echoed as the platform would.
      WindowRequest request;
      if (message.has_show_chat_window()) {
        const auto& show = message.show_chat_window();
        request = {show.game_id(), show.xkq_id(), show.user_data()};
      } else {
        const auto& show = message.show_user_homepage();
        request = {show.game_id(), show.xkq_id(), show.user_data()};
      }
      line["xkq_id"] = static_cast<Json::UInt64>(request.xkq_id);
      std::lock_guard<std::mutex> lock(mutex_);
      latest_window_[static_cast<int>(message.cmd())] = request;
    }
    if (message.has_create_browser_request() ||
        message.has_navigate_web_request() ||
        message.has_close_browser_request()) {
      // What a browser-result or web-event step answers.
      BrowserRequest request;
      if (message.has_create_browser_request()) {
        const auto& create = message.create_browser_request();
        request = {create.game_id(), create.browser_id()};
      } else if (message.has_navigate_web_request()) {
        const auto& navigate = message.navigate_web_request();
        request = {navigate.game_id(), navigate.browser_id()};
      } else {
        const auto& close = message.close_browser_request();
        request = {close.game_id(), close.browser_id()};
      }
      std::lock_guard<std::mutex> lock(mutex_);
      latest_browser_[static_cast<int>(message.cmd())] = request;
      browser_of_arrival_ = request;
    }
    if (auto overlay = OverlayRequestOf(message)) {
      std::lock_guard<std::mutex> lock(mutex_);
      latest_overlay_[static_cast<int>(message.cmd())] = *overlay;
    }
    if (message.has_show_popup_window() || message.has_close_popup_window()) {
      // What a popup-response step answers.
      PopupRequest request;
      if (message.has_show_popup_window()) {
        const auto& show = message.show_popup_window();
        request = {show.game_id(), show.window_id(), show.event_tag(),
                   show.window_type()};
      } else {
        const auto& close = message.close_popup_window();
        request = {close.game_id(), close.window_id(), close.event_tag(),
                   close.window_type()};
      }
      std::lock_guard<std::mutex> lock(mutex_);
      latest_popup_[static_cast<int>(message.cmd())] = request;
    }
    if (message.has_add_friend()) {
      // The request for the platform's add-friend window, its remark as the
      // platform would read it.
      line["xkq_id"] = static_cast<Json::UInt64>(message.add_friend().xkq_id());
      line["remark"] = message.add_friend().remark();
    }
    journal_->Write(line);
    if (message_hook_) message_hook_(message);
    std::lock_guard<std::mutex> lock(mutex_);
    arrived_.push_back({static_cast<int>(message.cmd()), browser_of_arrival_});
    browser_of_arrival_.reset();
    cv_.notify_all();
  }

  void Skipped(const std::string& reason, size_t size) {
    Json::Value line;
    line["event"] = "skipped";
    line["reason"] = reason;
    line["size"] = static_cast<Json::UInt64>(size);
    journal_->Write(line);
  }

  // Sends what a step holds; answers whether the script ends here.
  // `trigger` is the message that set the step off (null for a timed step).
  bool Run(ScriptStep* step, const Arrival* trigger = nullptr) {
    step->done = !step->repeat;
    hang_up_ = hang_up_ || step->hang_up;
    std::lock_guard<std::mutex> lock(send_mutex_);
    PipeSocket& out = mode_ == PipeMode::kPaired ? out_ : in_;
    std::vector<std::string> bodies = step->bodies;
    if (step->purchase_cmd != 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      bodies = {PurchaseWindowBody(*step, latest_order_id_)};
    }
    if (step->window_cmd != 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      bodies = {WindowResultBody(*step, latest_window_[step->on_cmd])};
    }
    if (step->browser_cmd != 0) {
      // An answer goes to the browser of the request that set the step
      // off; a page event, unless a create request did, to the browser of
      // the latest create request.
      std::lock_guard<std::mutex> lock(mutex_);
      const int asked = step->browser_cmd == 104 ? 1001 : step->on_cmd;
      const bool own = trigger != nullptr && trigger->cmd == asked &&
                       trigger->browser.has_value();
      bodies = {BrowserAnswerBody(
          *step, own ? *trigger->browser : latest_browser_[asked])};
    }
    if (step->popup_response != 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      bodies = {PopupResponseBody(*step, latest_popup_[step->on_cmd])};
    }
    if (step->overlay_cmd != 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      bodies = OverlayAnswerBodies(*step, latest_overlay_[step->on_cmd]);
    }
    std::vector<std::string> records;
    if (step->raw) {
      records = bodies;
    } else if (mode_ == PipeMode::kSliced) {
      std::string batch;
      for (const std::string& body : bodies) {
        std::string header(VelkPipePackageHeader::kSize, '\0');
        VelkPipePackageHeader{static_cast<uint32_t>(body.size()), 0}.WriteTo(
            reinterpret_cast<uint8_t*>(header.data()));
        batch += header + body;
      }
      if (!batch.empty()) records.push_back(batch);
    } else {
      records = bodies;
    }
    const Clock::time_point flood_end =
        Clock::now() + std::chrono::milliseconds(step->flood_ms);
    if (step->unread) SetReading(false);
    uint64_t sent = 0;
    do {
      for (const std::string& record : records) {
        const uint8_t* data = reinterpret_cast<const uint8_t*>(record.data());
        if (step->split) {
          for (size_t i = 0; i < record.size(); ++i) {
            out.Send(data + i, 1, wake_);
          }
        } else if (out.Send(data, record.size(), wake_) == PipeIo::kOk) {
          ++sent;
        }
      }
    } while (step->flood_ms > 0 && Clock::now() < flood_end);
    if (step->unread) SetReading(true);
    if (step->flood_ms > 0) {
      Json::Value line;
      line["event"] = "flooded";
      line["records"] = static_cast<Json::UInt64>(sent);
      journal_->Write(line);
    }
    return step->quit;
  }

  // A flood that reads nothing holds the reader before its next read.
  void SetReading(bool reading) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      reading_ = reading;
    }
    cv_.notify_all();
  }

  const Options& options_;
  Journal* journal_;
  platform::WakeEvent wake_;
  PipeSocket sliced_, duplex_, host_, guest_;
  PipeSocket in_, out_;
  PipeMode mode_ = PipeMode::kNone;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Arrival> arrived_;
  // The browser request of the message being read, until it is listed.
  std::optional<BrowserRequest> browser_of_arrival_;
  std::string latest_order_id_;                   // of the latest 1037
  std::map<int, WindowRequest> latest_window_;    // by command, 1025 or 1036
  std::map<int, BrowserRequest> latest_browser_;  // by command, 1001 to 1003
  std::map<int, PopupRequest> latest_popup_;      // by command, 1010 or 1011
  std::map<int, OverlayRequest> latest_overlay_;  // by command (overlay)
  bool closed_ = false;
  // Cleared while a flood step reads nothing (SetReading).
  bool reading_ = true;
  bool hang_up_ = false;
  // The time limit passed with the game still connected.
  bool timed_out_ = false;
  // Guards the writes of the script and of SendMessage, and `playing_`.
  std::mutex send_mutex_;
  bool playing_ = true;
  std::function<void(const velk_game_protocol::VelkGameMessage&)> message_hook_;
};

// Fetches one player's queued room notices and push messages from the
// sandbox backend and pushes each to the game as command 114 or 154, until
// stopped.
class RoomNoticePump {
 public:
  RoomNoticePump(const Options& options, Session* session, Journal* journal)
      : options_(options), session_(session), journal_(journal) {
    thread_ = std::thread([this] { Run(); });
  }
  ~RoomNoticePump() {
    stop_ = true;
    thread_.join();
  }

 private:
  void Run() {
    httplib::Client client(options_.backend_url);
    if (!options_.backend_ca.empty()) {
      client.set_ca_cert_path(options_.backend_ca);
    }
    client.set_connection_timeout(1);
    client.set_read_timeout(2);
    const std::string path = "/sandbox/room_notices?velkid=" +
                             std::to_string(options_.room_notices_for);
    const std::string push_path = "/sandbox/push_messages?velkid=" +
                                  std::to_string(options_.room_notices_for);
    while (!stop_) {
      if (auto res = client.Get(path); res && res->status == 200) {
        std::vector<std::string> bodies;
        std::string error;
        if (!ParseRoomNoticeList(res->body, &bodies, &error)) {
          Note("room_notices_refused", error);
        }
        for (const std::string& body : bodies) Push(body);
      }
      // The player push messages have the same list form.
      if (auto res = client.Get(push_path); res && res->status == 200) {
        std::vector<std::string> texts;
        std::string error;
        if (!ParseRoomNoticeList(res->body, &texts, &error)) {
          Note("push_messages_refused", error);
        }
        for (const std::string& text : texts) PushMessage(text);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  void Push(const std::string& body) {
    velk_game_protocol::VelkGameMessage message;
    message.set_cmd(velk_game_protocol::VELK_XG_IM_CHANNEL_MSG);
    message.mutable_im_channel_msg()->set_game_id(
        options_.room_notices_game_id);
    message.mutable_im_channel_msg()->set_msg(body);
    Note(session_->SendMessage(message) ? "room_notice_sent"
                                        : "room_notice_unsent",
         std::to_string(body.size()) + " bytes");
  }

  void PushMessage(const std::string& text) {
    velk_game_protocol::VelkGameMessage message;
    message.set_cmd(velk_game_protocol::VELK_XG_PUSH_MSG);
    message.mutable_push_msg_to_game()->set_msg(text);
    Note(session_->SendMessage(message) ? "push_message_sent"
                                        : "push_message_unsent",
         std::to_string(text.size()) + " bytes");
  }

  void Note(const char* event, const std::string& what) {
    Json::Value line;
    line["event"] = event;
    line["what"] = what;
    journal_->Write(line);
  }

  const Options& options_;
  Session* session_;
  Journal* journal_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

int Main(int argc, char** argv) {
  Options options;
  std::string error;
  if (int parsed = ParseOptions(argc, argv, &options, &error); parsed != 0) {
    if (parsed == 1) return 0;
    std::cerr << "velk_sandbox_platform: " << error << "\n";
    return 2;
  }
  // Read before the game starts: a bad seed ends the run before anything
  // waits on it.
  std::map<uint64_t, std::string> dlc_lists;
  for (const std::string& path : options.seeds) {
    if (!ReadSeedDlcListsFile(path, &dlc_lists, &error)) {
      std::cerr << "velk_sandbox_platform: --seed " << error << "\n";
      return 2;
    }
  }
  std::vector<ScriptStep> steps;
  if (!options.script.empty() && !LoadScript(options.script, &steps, &error)) {
    std::cerr << "velk_sandbox_platform: " << error << "\n";
    return 2;
  }
  std::ofstream file;
  if (!options.out.empty()) {
    file.open(options.out, std::ios::app);
    if (!file) {
      std::cerr << "velk_sandbox_platform: cannot write " << options.out
                << "\n";
      return 2;
    }
  }
  Journal journal(options.out.empty() ? &std::cout : &file);
  Session session(options, &journal);
  if (!session.Listen(&error)) {
    std::cerr << "velk_sandbox_platform: " << error << "\n";
    return 3;
  }
  platform::SharedMemory launch_record;
  if (options.launch_record_game_id != 0) {
    VelkLaunchSharedMemory record;
    record.plat_flag = kVelkPlatformLumora;
    if (!WriteLaunchSharedMemory(options.launch_record_game_id, record,
                                 &launch_record, &error)) {
      std::cerr << "velk_sandbox_platform: " << error << "\n";
      return 3;
    }
  }
  platform::ChildProcess game;
  if (!options.launch.empty() &&
      !game.Start(options.launch, options.launch_args, &error)) {
    std::cerr << "velk_sandbox_platform: " << error << "\n";
    return 3;
  }
  // Waited for in slices: a game that ends before it connects (a missing
  // library, a crash at start) stops the wait at once instead of after the
  // whole time limit.
  const Clock::time_point give_up =
      Clock::now() + std::chrono::milliseconds(options.timeout_ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          give_up - Clock::now())
                          .count();
    const int slice = static_cast<int>(std::clamp<int64_t>(left, 0, 100));
    bool timed_out = false;
    if (session.WaitForGuest(slice, &error, &timed_out)) break;
    int code = 0;
    if (timed_out && game.running() && game.Wait(0, &code)) {
      Json::Value line;
      line["event"] = "game_exited";
      line["code"] = code;
      journal.Write(line);
      // One write: the journal goes out through another pipe (a tee of the
      // run), whose lines would otherwise land inside this one.
      std::fprintf(stderr,
                   "velk_sandbox_platform: the game exited with status %d "
                   "before it connected to the platform\n",
                   code);
      return 5;
    }
    if (!timed_out || left <= 0) {
      std::fprintf(stderr, "velk_sandbox_platform: %s\n", error.c_str());
      return 4;
    }
  }
  std::unique_ptr<SandboxDlc> dlc;
  // Seeds without a "dlc" section leave the role off, as a run without
  // seeds does: the game then hears no DLC list at all.
  if (!options.dlc_user_data.empty() &&
      (!options.dlc_store_list.empty() || !dlc_lists.empty())) {
    std::stringstream list;
    if (!options.dlc_store_list.empty()) {
      std::ifstream list_file(options.dlc_store_list);
      if (!list_file) {
        std::cerr << "velk_sandbox_platform: cannot read --dlc_store_list "
                  << options.dlc_store_list << "\n";
        return 2;
      }
      list << list_file.rdbuf();
    }
    dlc = std::make_unique<SandboxDlc>(
        options.dlc_user_data, list.str(), std::move(dlc_lists),
        [&session, &journal](const velk_game_protocol::VelkGameMessage& m) {
          Json::Value line;
          line["event"] = "sent";
          line["cmd"] = static_cast<int>(m.cmd());
          journal.Write(line);
          return session.SendMessage(m);
        },
        [&journal](const std::string& event, uint64_t dlc_id, int result) {
          Json::Value line;
          line["event"] = event;
          line["dlc_id"] = static_cast<Json::UInt64>(dlc_id);
          line["result"] = result;
          journal.Write(line);
        });
    dlc->Start();
  }
  std::unique_ptr<SandboxScreenshots> screenshots;
  if (!options.screenshot_dir.empty()) {
    screenshots = std::make_unique<SandboxScreenshots>(
        options.screenshot_dir,
        [&session](const velk_game_protocol::VelkGameMessage& m) {
          return session.SendMessage(m);
        });
  }
  SandboxDownloads downloads(
      options.download_ca, options.downloads,
      [&session](const velk_game_protocol::VelkGameMessage& m) {
        return session.SendMessage(m);
      },
      [&journal](const std::string& event, uint32_t task_id,
                 const std::string& detail) {
        Json::Value line;
        line["event"] = event;
        line["task_id"] = task_id;
        line["detail"] = detail;
        journal.Write(line);
      });
  session.SetMessageHook([&dlc, &screenshots, &downloads](
                             const velk_game_protocol::VelkGameMessage& m) {
    if (dlc) dlc->OnMessage(m);
    if (screenshots) screenshots->OnMessage(m);
    downloads.OnMessage(m);
  });
  std::unique_ptr<RoomNoticePump> notices;
  if (options.room_notices_for != 0) {
    notices = std::make_unique<RoomNoticePump>(options, &session, &journal);
  }
  session.Play(&steps);
  notices.reset();
  if (game.running()) {
    int code = 0;
    if (session.timed_out()) {
      Json::Value timed_out;
      timed_out["event"] = "timed_out";
      timed_out["timeout_ms"] = options.timeout_ms;
      journal.Write(timed_out);
      std::fprintf(stderr,
                   "velk_sandbox_platform: the game was still running at "
                   "--timeout_ms (%d ms); it is ended\n",
                   options.timeout_ms);
    }
    Json::Value line;
    line["event"] = "game_exited";
    if (!game.Wait(5000, &code)) {
      game.Kill();
      code = -1;
    }
    line["code"] = code;
    journal.Write(line);
  }
  return 0;
}

}  // namespace
}  // namespace velk::sandbox

int main(int argc, char** argv) { return velk::sandbox::Main(argc, argv); }
