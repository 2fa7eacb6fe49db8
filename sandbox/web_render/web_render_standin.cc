// The stand-in for the outside web-render module (libvelk_web_render.so). No
// browser engine runs: each render paints a BGRA test pattern from a thread
// of its own and plays navigation, title, back/forward state and JavaScript
// calls when the SDK asks for them. It reads what to do from
// "web_render.json" beside itself, all members optional:
//
//   {"null_interface": false,   GetWebRenderInterface answers null
//    "no_render": false,        CreateRender answers null
//    "paint_interval_ms": 0,    paint this often; 0: only after a navigation
//    "fresh_buffers": false,    paint each time into a new buffer and free
//                               (after overwriting it) the last one at the
//                               next paint, as the module contract allows
//    "journal": "calls.jsonl"}  beside the library unless absolute
//
// The journal gets one JSON line per call of the SDK ({"call": name, ...}).
// A URL that holds "fail" fails to load (status 404). The variant built with
// VELK_WEB_RENDER_STANDIN_NO_EXPORT lacks the export.
#include <json/json.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "sdk/common/string_util.h"
#include "sdk/modules/velk_sdk/browser/web_render_api.h"

namespace {

using velk::FlarexBitmap;
using velk::FlarexRect;
using velk::IFlarexWebBrowserEvent;

const char kModuleAnchor = 0;

std::string Narrow(const char16_t* text) {
  return text == nullptr ? std::string() : velk::WideToUtf8(text);
}

class Journal {
 public:
  void Open(const std::string& path) { path_ = path; }
  void Write(const Json::Value& line) {
    if (path_.empty()) return;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    std::lock_guard<std::mutex> lock(lock_);
    std::ofstream(path_, std::ios::app)
        << Json::writeString(builder, line) << "\n";
  }

 private:
  std::mutex lock_;
  std::string path_;
};

Json::Value Call(const char* name) {
  Json::Value line;
  line["call"] = name;
  return line;
}

struct Config {
  bool null_interface = false;
  bool no_render = false;
  int paint_interval_ms = 0;
  bool fresh_buffers = false;
};

// One page. Its thread runs every callback; the SDK's calls queue work for
// it. Destruction stops and joins the thread, so no callback runs after it.
class StandinRender : public velk::IFlarexWebRender {
 public:
  StandinRender(Journal* journal, const Config& config, uint32_t web_id,
                const std::string& url, const FlarexRect& content)
      : journal_(journal),
        interval_ms_(config.paint_interval_ms),
        fresh_buffers_(config.fresh_buffers),
        web_id_(web_id),
        width_(std::max(1, content.right - content.left)),
        height_(std::max(1, content.bottom - content.top)),
        pixels_(static_cast<size_t>(width_) * height_ * 4) {
    history_.push_back(url);
  }

  ~StandinRender() override {
    Stop();
    journal_->Write(Call("delete"));
  }

  void CloseFinish() override { journal_->Write(Call("CloseFinish")); }

  void SetEventSink(IFlarexWebBrowserEvent* sink) override {
    journal_->Write(Call("SetEventSink"));
    {
      std::lock_guard<std::mutex> lock(lock_);
      sink_ = sink;
    }
    if (sink != nullptr && !thread_.joinable()) {
      thread_ = std::thread([this] { Run(); });
      Post([this] { LoadCurrent(); });
    }
  }

  void CloseBegin() override {
    journal_->Write(Call("CloseBegin"));
    Stop();
  }

  bool ExecuteJavascript(const char16_t* function_name,
                         const char16_t* value) override {
    Json::Value line = Call("ExecuteJavascript");
    const std::string name = Narrow(function_name);
    const std::string text = Narrow(value);
    line["name"] = name;
    line["value"] = text;
    journal_->Write(line);
    // The page answers a call of a function the SDK listens to.
    Post([this, name, text] {
      if (listeners_.count(name) == 0) return;
      const std::u16string wide_name = velk::Utf8ToWide(name);
      const std::u16string wide_text = velk::Utf8ToWide(text);
      if (auto* sink = Sink()) {
        sink->OnJsCallBack(web_id_, wide_name.c_str(), wide_text.c_str());
      }
    });
    return true;
  }

  bool Navigate(const char16_t* url) override {
    Json::Value line = Call("Navigate");
    const std::string text = Narrow(url);
    line["url"] = text;
    journal_->Write(line);
    Post([this, text] {
      if (text.find("fail") == std::string::npos) {
        history_.resize(position_ + 1);
        history_.push_back(text);
        ++position_;
      }
      Load(text);
    });
    return true;
  }

  void CloseContent() override { journal_->Write(Call("CloseContent")); }
  void StopLoading() override { journal_->Write(Call("StopLoading")); }

  void Reload() override {
    journal_->Write(Call("Reload"));
    Post([this] { LoadCurrent(); });
  }

  void SetContentRect(const FlarexRect* rect) override {
    Json::Value line = Call("SetContentRect");
    if (rect != nullptr) {
      line["left"] = rect->left;
      line["top"] = rect->top;
      line["right"] = rect->right;
      line["bottom"] = rect->bottom;
    }
    journal_->Write(line);
  }

  void GoBack() override {
    journal_->Write(Call("GoBack"));
    Post([this] {
      if (position_ == 0) return;
      --position_;
      LoadCurrent();
    });
  }

  void GoForward() override {
    journal_->Write(Call("GoForward"));
    Post([this] {
      if (position_ + 1 >= history_.size()) return;
      ++position_;
      LoadCurrent();
    });
  }

  int32_t HandleWindowMessage(uint32_t message, uint32_t wparam,
                              uint32_t lparam, uint32_t reserved) override {
    Json::Value line = Call("HandleWindowMessage");
    line["message"] = message;
    line["wparam"] = wparam;
    line["lparam"] = lparam;
    line["reserved"] = reserved;
    journal_->Write(line);
    return 1;
  }

  void SetActive(bool active) override {
    Json::Value line = Call("SetActive");
    line["active"] = active;
    journal_->Write(line);
  }

  bool AddJavascriptListener(const char16_t* event_name) override {
    Json::Value line = Call("AddJavascriptListener");
    const std::string name = Narrow(event_name);
    line["name"] = name;
    journal_->Write(line);
    Post([this, name] { listeners_.insert(name); });
    return true;
  }

  bool RemoveAllJavascriptListeners() override {
    journal_->Write(Call("RemoveAllJavascriptListeners"));
    Post([this] { listeners_.clear(); });
    return true;
  }

  void SetZoom(double zoom_level) override {
    Json::Value line = Call("SetZoom");
    line["zoom"] = zoom_level;
    journal_->Write(line);
  }

 private:
  IFlarexWebBrowserEvent* Sink() {
    std::lock_guard<std::mutex> lock(lock_);
    return sink_;
  }

  void Post(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(lock_);
    if (stopping_) return;
    tasks_.push_back(std::move(task));
    wake_.notify_all();
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(lock_);
      stopping_ = true;
      wake_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }

  // The render's thread: queued work first, a paint when the interval is up.
  void Run() {
    auto next_paint = std::chrono::steady_clock::now();
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(lock_);
        auto ready = [this] { return stopping_ || !tasks_.empty(); };
        if (interval_ms_ > 0) {
          wake_.wait_until(lock, next_paint, ready);
        } else {
          wake_.wait(lock, ready);
        }
        if (stopping_) return;
        if (!tasks_.empty()) {
          task = std::move(tasks_.front());
          tasks_.pop_front();
        }
      }
      if (task) {
        task();
        continue;
      }
      Paint();
      next_paint = std::chrono::steady_clock::now() +
                   std::chrono::milliseconds(interval_ms_);
    }
  }

  void LoadCurrent() { Load(history_[position_]); }

  void Load(const std::string& url) {
    IFlarexWebBrowserEvent* sink = Sink();
    if (sink == nullptr) return;
    const std::u16string wide = velk::Utf8ToWide(url);
    sink->OnBeforeNavigate(web_id_, wide.c_str());
    if (url.find("fail") != std::string::npos) {
      sink->OnNavigateError(web_id_, u"", u"not found", wide.c_str(), 404);
      return;
    }
    sink->OnNavigateComplete(web_id_, wide.c_str());
    const std::u16string title = u"Page " + wide;
    sink->OnTitleChange(web_id_, title.c_str());
    sink->OnCommandStateChange(web_id_, position_ > 0 ? 1 : 0,
                               position_ + 1 < history_.size() ? 1 : 0);
    sink->OnDocumentComplete(web_id_, wide.c_str());
    Paint();
  }

  // A pattern that changes with each paint: blue rises along x, green along
  // y, red counts the paints. Every other paint reports the top half only.
  void Paint() {
    IFlarexWebBrowserEvent* sink = Sink();
    if (sink == nullptr) return;
    ++paints_;
    if (fresh_buffers_) {
      // The last paint's pixels end here.
      std::fill(pixels_.begin(), pixels_.end(), 0xDD);
      pixels_ = std::vector<uint8_t>(pixels_.size());
    }
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        uint8_t* pixel = &pixels_[(static_cast<size_t>(y) * width_ + x) * 4];
        pixel[0] = static_cast<uint8_t>(x);
        pixel[1] = static_cast<uint8_t>(y);
        pixel[2] = static_cast<uint8_t>(paints_);
        pixel[3] = 0xFF;
      }
    }
    if (paints_ % 2 == 1) {
      FlarexBitmap bitmap;
      bitmap.width = width_;
      bitmap.height = height_;
      bitmap.width_bytes = width_ * 4;
      bitmap.bits = pixels_.data();
      sink->OnBitmapUpdate(web_id_, &bitmap, 0, 0);
    } else {
      FlarexRect full{0, 0, width_, height_};
      FlarexRect part{0, 0, width_, std::max(1, height_ / 2)};
      sink->OnBitmapUpdatePart(web_id_, pixels_.data(), &full, &part);
    }
  }

  Journal* const journal_;
  const int interval_ms_;
  const bool fresh_buffers_;
  const uint32_t web_id_;
  const int width_;
  const int height_;
  // One buffer for the render's life: a pointer handed out stays readable
  // until destruction.
  std::vector<uint8_t> pixels_;

  std::mutex lock_;  // guards sink_, tasks_, stopping_
  std::condition_variable wake_;
  IFlarexWebBrowserEvent* sink_ = nullptr;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::thread thread_;

  // The render's thread only.
  std::vector<std::string> history_;
  size_t position_ = 0;
  std::set<std::string> listeners_;
  uint32_t paints_ = 0;
};

class StandinWebSystem : public velk::IFlarexWebSystem {
 public:
  StandinWebSystem() {
    const std::string folder = velk::platform::ModuleDirOf(&kModuleAnchor);
    Json::Value config(Json::objectValue);
    std::ifstream in(folder + "/web_render.json");
    Json::Value parsed;
    if (in &&
        Json::parseFromStream(Json::CharReaderBuilder(), in, &parsed,
                              nullptr) &&
        parsed.isObject()) {
      config = parsed;
    }
    config_.null_interface = config.get("null_interface", false).asBool();
    config_.no_render = config.get("no_render", false).asBool();
    config_.paint_interval_ms = config.get("paint_interval_ms", 0).asInt();
    config_.fresh_buffers = config.get("fresh_buffers", false).asBool();
    const std::string journal = config.get("journal", "").asString();
    if (!journal.empty()) {
      journal_.Open(journal[0] == '/' ? journal : folder + "/" + journal);
    }
  }

  int32_t Initialize(const char16_t* module_folder) override {
    Json::Value line = Call("Initialize");
    line["folder"] = Narrow(module_folder);
    journal_.Write(line);
    return 0;
  }

  velk::IFlarexWebRender* CreateRender(uint32_t web_id, const char16_t* url,
                                       FlarexRect content, uint32_t style,
                                       uint32_t reserved) override {
    Json::Value line = Call("CreateRender");
    line["web_id"] = web_id;
    line["url"] = Narrow(url);
    line["left"] = content.left;
    line["top"] = content.top;
    line["right"] = content.right;
    line["bottom"] = content.bottom;
    line["style"] = style;
    line["reserved"] = reserved;
    journal_.Write(line);
    if (config_.no_render) return nullptr;
    return new StandinRender(&journal_, config_, web_id, Narrow(url), content);
  }

  bool null_interface() const { return config_.null_interface; }
  Journal& journal() { return journal_; }

 private:
  Config config_;
  Journal journal_;
};

}  // namespace

#ifndef VELK_WEB_RENDER_STANDIN_NO_EXPORT
extern "C" __attribute__((visibility("default"))) velk::IFlarexWebSystem*
GetWebRenderInterface() {
  // Never released: the SDK keeps the web system for the process's life.
  static StandinWebSystem* const system = new StandinWebSystem;
  system->journal().Write(Call("GetWebRenderInterface"));
  return system->null_interface() ? nullptr : system;
}
#endif
