// libvelk_web_render.so, the module the browser helper loads: a small front
// that answers at once and starts the web engine (libvelk_web_render_engine.so
// beside it, WebKitGTK) on a thread of its own. Loading WebKitGTK and
// starting GTK take a quarter of a second and more, which the game's thread
// would otherwise spend inside its first page's creation.
//
// A page made before the engine is up waits in the front: its calls are
// kept, in order, and given to the engine's page once the engine has made
// it; a page closed before then never reaches the engine. Without a display
// ($DISPLAY or $WAYLAND_DISPLAY) GetWebRenderInterface answers null. An
// engine that cannot start (its library missing, the display refusing)
// fails the load of every waiting page (OnNavigateError, from the front's
// thread) and the front makes no page after that. A sink is told with no
// lock of the front's held, so it may call the page and the front back.
#include <dlfcn.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sdk/modules/velk_sdk/browser/web_render_api.h"

namespace {

using velk::FlarexRect;
using velk::IFlarexWebBrowserEvent;
using velk::IFlarexWebRender;
using velk::IFlarexWebSystem;

constexpr char kEngineFile[] = "libvelk_web_render_engine.so";
constexpr char kEngineExport[] = "GetWebRenderInterface";

class FrontRender;

// The engine as the front knows it; `lock` guards all of it and every
// waiting page's state.
struct Engine {
  enum State { kStarting, kUp, kFailed };
  std::mutex lock;
  State state = kStarting;
  IFlarexWebSystem* system = nullptr;
  bool initialized = false;
  std::u16string folder;
  std::set<FrontRender*> waiting;
  // The pages whose sink is being told of the failure, each with the thread
  // telling it; `told` is signalled as each report ends.
  std::multimap<const FrontRender*, std::thread::id> reporting;
  std::condition_variable told;
};

Engine& TheEngine() {
  static Engine* const engine = new Engine;  // for the process's life
  return *engine;
}

// A page's failed load, to tell its sink once the engine's lock is let go:
// what the report names is copied, as the sink may end the page.
struct FailureReport {
  const FrontRender* page;
  IFlarexWebBrowserEvent* sink;
  uint32_t web_id;
  std::u16string url;
};

// Tells the sink, with no lock held, then lets a wait for it end.
void Tell(const FailureReport& report) {
  report.sink->OnNavigateError(report.web_id, u"",
                               u"the web engine did not start",
                               report.url.c_str(), 0);
  Engine& engine = TheEngine();
  {
    std::lock_guard<std::mutex> hold(engine.lock);
    auto [first, last] = engine.reporting.equal_range(report.page);
    for (auto it = first; it != last; ++it) {
      if (it->second == std::this_thread::get_id()) {
        engine.reporting.erase(it);
        break;
      }
    }
  }
  engine.told.notify_all();
}

class FrontRender : public IFlarexWebRender {
 public:
  FrontRender(uint32_t web_id, std::u16string url, FlarexRect content,
              uint32_t style)
      : web_id_(web_id),
        url_(std::move(url)),
        content_(content),
        style_(style) {}

  // Waits for a report of the front's to this page's sink to end.
  ~FrontRender() override {
    IFlarexWebRender* engine_render = nullptr;
    {
      std::unique_lock<std::mutex> hold(TheEngine().lock);
      TheEngine().waiting.erase(this);
      WaitForReports(&hold);
      engine_render = engine_render_;
    }
    // Outside the lock: the engine's page waits for its own thread.
    delete engine_render;
  }

  // The engine is up (under the engine's lock): its page, given every call
  // kept. False when the engine would not make it.
  bool Start(IFlarexWebSystem* system) {
    engine_render_ =
        system->CreateRender(web_id_, url_.c_str(), content_, style_, 0);
    if (engine_render_ == nullptr) return false;
    for (auto& call : kept_) call(engine_render_);
    kept_.clear();
    return true;
  }

  // The engine will never be (under the engine's lock): the page's load
  // fails. The report for its sink, if it has one, which the caller Tells
  // once it has let go of the lock; the page waits for it to end.
  std::optional<FailureReport> Fail() {
    kept_.clear();
    failed_ = true;
    if (sink_ == nullptr) return std::nullopt;
    TheEngine().reporting.emplace(this, std::this_thread::get_id());
    return FailureReport{this, sink_, web_id_, url_};
  }

  void CloseFinish() override {
    Forward([](IFlarexWebRender* r) { r->CloseFinish(); });
  }
  // Once it returns, a report of the front's to the sink it replaced has
  // ended.
  void SetEventSink(IFlarexWebBrowserEvent* sink) override {
    std::optional<FailureReport> report;
    {
      std::unique_lock<std::mutex> hold(TheEngine().lock);
      WaitForReports(&hold);
      sink_ = sink;
      // The engine failed before the page had a sink to be told.
      if (failed_) {
        report = Fail();
        if (!report) return;
      }
    }
    if (report) {
      Tell(*report);
      return;
    }
    Forward([sink](IFlarexWebRender* r) { r->SetEventSink(sink); });
  }
  void CloseBegin() override {
    Forward([](IFlarexWebRender* r) { r->CloseBegin(); });
  }
  bool ExecuteJavascript(const char16_t* function_name,
                         const char16_t* value) override {
    return Answer(
        [name = Text(function_name), text = Text(value)](IFlarexWebRender* r) {
          return r->ExecuteJavascript(name.c_str(), text.c_str());
        },
        true);
  }
  bool Navigate(const char16_t* url) override {
    const std::u16string address = Text(url);
    if (address.empty()) return false;
    return Answer(
        [address](IFlarexWebRender* r) { return r->Navigate(address.c_str()); },
        true);
  }
  void CloseContent() override {
    Forward([](IFlarexWebRender* r) { r->CloseContent(); });
  }
  void StopLoading() override {
    Forward([](IFlarexWebRender* r) { r->StopLoading(); });
  }
  void Reload() override {
    Forward([](IFlarexWebRender* r) { r->Reload(); });
  }
  void SetContentRect(const FlarexRect* rect) override {
    if (rect == nullptr) return;
    Forward([content = *rect](IFlarexWebRender* r) {
      r->SetContentRect(&content);
    });
  }
  void GoBack() override {
    Forward([](IFlarexWebRender* r) { r->GoBack(); });
  }
  void GoForward() override {
    Forward([](IFlarexWebRender* r) { r->GoForward(); });
  }
  int32_t HandleWindowMessage(uint32_t message, uint32_t wparam,
                              uint32_t lparam, uint32_t reserved) override {
    return Answer(
        [=](IFlarexWebRender* r) {
          return r->HandleWindowMessage(message, wparam, lparam, reserved);
        },
        int32_t{1});
  }
  void SetActive(bool active) override {
    Forward([active](IFlarexWebRender* r) { r->SetActive(active); });
  }
  bool AddJavascriptListener(const char16_t* event_name) override {
    return Answer(
        [name = Text(event_name)](IFlarexWebRender* r) {
          return r->AddJavascriptListener(name.c_str());
        },
        true);
  }
  bool RemoveAllJavascriptListeners() override {
    return Answer(
        [](IFlarexWebRender* r) { return r->RemoveAllJavascriptListeners(); },
        true);
  }
  void SetZoom(double zoom_level) override {
    Forward([zoom_level](IFlarexWebRender* r) { r->SetZoom(zoom_level); });
  }

 private:
  static std::u16string Text(const char16_t* text) {
    return text != nullptr ? std::u16string(text) : std::u16string();
  }

  // Waits, under `hold` (the engine's lock), for the reports to this page's
  // sink that other threads make; one this thread makes is the caller's
  // own, from inside the sink.
  void WaitForReports(std::unique_lock<std::mutex>* hold) {
    Engine& engine = TheEngine();
    engine.told.wait(*hold, [&] {
      auto [first, last] = engine.reporting.equal_range(this);
      return std::none_of(first, last, [](const auto& entry) {
        return entry.second != std::this_thread::get_id();
      });
    });
  }

  // The engine's page once there is one (made once, ended only by this
  // page's end, so it is read outside the lock); null while it waits.
  IFlarexWebRender* EngineRender() {
    std::lock_guard<std::mutex> hold(TheEngine().lock);
    return engine_render_;
  }

  // Runs `call` on the engine's page, or keeps it for that page.
  void Forward(std::function<void(IFlarexWebRender*)> call) {
    {
      std::lock_guard<std::mutex> hold(TheEngine().lock);
      if (engine_render_ == nullptr) {
        if (!failed_) kept_.push_back(std::move(call));
        return;
      }
    }
    call(engine_render_);
  }

  // The engine page's answer, or `kept` (the call kept for it) while it
  // waits; a failed page answers `kept` too, as the page it stands for.
  template <typename Call, typename Result>
  Result Answer(Call call, Result kept) {
    if (IFlarexWebRender* engine_render = EngineRender()) {
      return call(engine_render);
    }
    // Made since the look above, the engine's page gets the call at once.
    Forward([call](IFlarexWebRender* r) { call(r); });
    return kept;
  }

  const uint32_t web_id_;
  const std::u16string url_;
  const FlarexRect content_;
  const uint32_t style_;
  // Under the engine's lock.
  IFlarexWebRender* engine_render_ = nullptr;
  IFlarexWebBrowserEvent* sink_ = nullptr;
  std::vector<std::function<void(IFlarexWebRender*)>> kept_;
  bool failed_ = false;
};

// The folder this module was loaded from, with its trailing slash.
std::string OwnFolder() {
  Dl_info info = {};
  if (dladdr(reinterpret_cast<void*>(&TheEngine), &info) == 0 ||
      info.dli_fname == nullptr) {
    return std::string();
  }
  const std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The front's thread: loads and starts the engine, then gives it the pages
// that wait.
void StartEngine() {
  IFlarexWebSystem* system = nullptr;
  const std::string path = OwnFolder() + kEngineFile;
  if (void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    using GetInterface = IFlarexWebSystem* (*)();
    auto get = reinterpret_cast<GetInterface>(dlsym(library, kEngineExport));
    if (get != nullptr) system = get();  // starts GTK, and waits for it
  } else {
    std::fprintf(stderr, "velk_web_render: %s\n", dlerror());
  }
  Engine& engine = TheEngine();
  std::vector<FailureReport> reports;
  {
    std::lock_guard<std::mutex> hold(engine.lock);
    if (system == nullptr) {
      engine.state = Engine::kFailed;
    } else {
      engine.system = system;
      engine.state = Engine::kUp;
      if (engine.initialized) system->Initialize(engine.folder.c_str());
    }
    for (FrontRender* page : engine.waiting) {
      if (system != nullptr && page->Start(system)) continue;
      if (std::optional<FailureReport> report = page->Fail()) {
        reports.push_back(std::move(*report));
      }
    }
    engine.waiting.clear();
  }
  for (const FailureReport& report : reports) Tell(report);
}

class FrontWebSystem : public IFlarexWebSystem {
 public:
  int32_t Initialize(const char16_t* module_folder) override {
    Engine& engine = TheEngine();
    std::lock_guard<std::mutex> hold(engine.lock);
    engine.initialized = true;
    engine.folder = module_folder != nullptr ? module_folder : u"";
    if (engine.state == Engine::kUp) {
      return engine.system->Initialize(engine.folder.c_str());
    }
    return 0;
  }

  IFlarexWebRender* CreateRender(uint32_t web_id, const char16_t* url,
                                 FlarexRect content, uint32_t style,
                                 uint32_t reserved) override {
    Engine& engine = TheEngine();
    std::unique_lock<std::mutex> hold(engine.lock);
    if (engine.state == Engine::kFailed) return nullptr;
    if (engine.state == Engine::kUp) {
      IFlarexWebSystem* system = engine.system;
      hold.unlock();
      return system->CreateRender(web_id, url, content, style, reserved);
    }
    // The engine answers these itself once up; a page it would refuse
    // outright is refused now.
    const int64_t width = int64_t{content.right} - content.left;
    const int64_t height = int64_t{content.bottom} - content.top;
    if (url == nullptr || url[0] == u'\0' || width <= 0 || height <= 0) {
      return nullptr;
    }
    auto* page = new FrontRender(web_id, url, content, style);
    engine.waiting.insert(page);
    return page;
  }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) IFlarexWebSystem*
GetWebRenderInterface() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((x11 == nullptr || x11[0] == '\0') &&
      (wayland == nullptr || wayland[0] == '\0')) {
    return nullptr;
  }
  static const bool started = [] {
    std::thread(&StartEngine).detach();
    return true;
  }();
  (void)started;
  // Never released: the SDK keeps the web system for the process's life.
  static FrontWebSystem* const system = new FrontWebSystem;
  return system;
}
