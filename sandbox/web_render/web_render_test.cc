// Off-screen pages of the real browser helper against the web-render
// stand-in, found by the library's own module lookup in a folder of the
// test's: its switches, a live page's events and input, and a page released
// while the stand-in paints from its thread.
#include <gtest/gtest.h>
#include <json/json.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/common/string_util.h"
#include "sdk/modules/velk_sdk/browser/browser_test_outside.h"
#include "sdk/modules/velk_sdk/browser/velk_browser_helper_pimpl.h"
#include "sdk/modules/velk_sdk/browser/web_render_test_support.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using testing_support::RecordedBrowserOutside;

class WebRenderTest : public ::testing::Test {
 protected:
  void TearDown() override {
    helper_.reset();
    if (!folder_.empty()) fs::remove_all(folder_);
  }

  // A folder holding `variant` (empty: no module) with `config`, named as
  // the platform's application folder, and a helper that looks there.
  // With `mgr` the events go through that callback manager instead of the
  // recording.
  void Start(const std::string& variant, Json::Value config,
             CallbackMgr* mgr = nullptr) {
    std::string pattern = platform::TempDir() + "/velk_web_render_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    if (!variant.empty()) {
      const fs::path built = fs::path(VELK_WEB_RENDER_DIR) / variant /
                             platform::ModuleFileName("velk_web_render");
      if (!fs::exists(built)) GTEST_SKIP() << "the stand-in is not built";
      fs::copy_file(built, folder_ / built.filename());
    }
    config["journal"] = (folder_ / "calls.jsonl").string();
    std::ofstream(folder_ / "web_render.json") << config.toStyledString();
    CommonInfo::Instance().SetWStringValue(common_info_key::kAppPath,
                                           Utf8ToWide(folder_.string()));
    BrowserOutside outside = out_.Outside();
    outside.find_render_module = BrowserOutside::Library().find_render_module;
    if (mgr != nullptr) testing_support::RouteEventsTo(mgr, &outside);
    helper_ = std::make_unique<VelkBrowserHelper>(
        std::make_shared<VelkBrowserHelper::Pimpl>(outside));
    helper_->Initialize();
  }

  IVelkBrowserRender* Create(VelkResult* result) {
    CreateCustomerDrawBrowserOptions options;
    options.content_window_width = 64;
    options.content_window_height = 32;
    return helper_->CreateCustomerDrawBrowser("https://127.0.0.1/start", "ud",
                                              options, result);
  }

  std::vector<Json::Value> Calls() const {
    std::vector<Json::Value> calls;
    std::ifstream in(folder_ / "calls.jsonl");
    for (std::string line; std::getline(in, line);) {
      Json::Value value;
      std::istringstream text(line);
      if (Json::parseFromStream(Json::CharReaderBuilder(), text, &value,
                                nullptr)) {
        calls.push_back(value);
      }
    }
    return calls;
  }

  std::vector<std::string> CallNames() const {
    std::vector<std::string> names;
    for (const Json::Value& call : Calls()) {
      names.push_back(call["call"].asString());
    }
    return names;
  }

  // Waits up to 5 s for `done`, which reads the recorded events.
  bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }

  template <typename Event>
  size_t Count() {
    return out_.EventsOf<Event>().size();
  }

  RecordedBrowserOutside out_;
  std::unique_ptr<VelkBrowserHelper> helper_;
  fs::path folder_;
};

TEST_F(WebRenderTest, ModuleThatCannotServeFailsEveryCreationWithOne) {
  struct Case {
    const char* name;
    const char* variant;
    const char* switch_name;
    std::vector<std::string> calls;  // what the module saw
  } const kCases[] = {
      {"file absent", "", "", {}},
      {"export missing", "velk_web_render_noexport", "", {}},
      {"null interface",
       "velk_web_render",
       "null_interface",
       {"GetWebRenderInterface"}},
      {"no render",
       "velk_web_render",
       "no_render",
       {"GetWebRenderInterface", "Initialize", "CreateRender", "CreateRender"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Json::Value config(Json::objectValue);
    if (*c.switch_name != 0) config[c.switch_name] = true;
    Start(c.variant, config);
    if (IsSkipped()) return;
    for (int i = 0; i < 2; ++i) {
      VelkResult result = kSuccess;
      EXPECT_EQ(Create(&result), nullptr);
      EXPECT_EQ(result, kFailure);
    }
    EXPECT_EQ(CallNames(), c.calls);
    EXPECT_EQ(out_.module_lookups, 0);  // the library's own lookup ran
    TearDown();
  }
}

TEST_F(WebRenderTest, LivePageReportsItsNavigationAndTakesInput) {
  Start("velk_web_render", Json::Value(Json::objectValue));
  if (IsSkipped()) return;
  VelkResult result = kFailure;
  IVelkBrowserRender* page = Create(&result);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(result, kSuccess);
  const std::vector<Json::Value> created = Calls();
  ASSERT_GE(created.size(), 3u);
  EXPECT_EQ(created[1]["call"].asString(), "Initialize");
  EXPECT_EQ(created[1]["folder"].asString(), folder_.string());
  EXPECT_EQ(created[2]["web_id"].asUInt(), 100001u);
  EXPECT_EQ(created[2]["right"].asInt(), 64);
  EXPECT_EQ(created[2]["style"].asUInt(), 0u);

  // The first load: navigation, title, state and a full paint.
  ASSERT_TRUE(WaitFor(
      [&] { return Count<velk_event::BrowserNeedsPaintRequest>() == 1; }));
  {
    auto paint = out_.EventsOf<velk_event::BrowserNeedsPaintRequest>()[0];
    ASSERT_NE(paint->bgra_data, nullptr);
    EXPECT_EQ(paint->bgra_width, 64);
    EXPECT_EQ(paint->bgra_height, 32);
    // Pixel (3, 2) of the pattern: blue 3, green 2.
    const char* pixel = paint->bgra_data + (2 * 64 + 3) * 4;
    EXPECT_EQ(pixel[0], 3);
    EXPECT_EQ(pixel[1], 2);
  }
  auto titles = out_.EventsOf<velk_event::BrowserRenderTitleChanged>();
  ASSERT_EQ(titles.size(), 1u);
  EXPECT_STREQ(titles[0]->new_title.c_str(), "Page https://127.0.0.1/start");
  out_.DeliverAll();

  ASSERT_TRUE(page->ReloadWithUrl("https://127.0.0.1/fail"));
  ASSERT_TRUE(page->ReloadWithUrl("https://127.0.0.1/next"));
  ASSERT_TRUE(WaitFor([&] {
    return Count<velk_event::BrowserRenderNavigateResult>() == 2 &&
           Count<velk_event::BrowserRenderStateChanged>() == 1;
  }));
  auto navigations = out_.EventsOf<velk_event::BrowserRenderNavigateResult>();
  EXPECT_EQ(navigations[0]->result, 1);
  EXPECT_STREQ(navigations[0]->url.c_str(), "https://127.0.0.1/fail");
  EXPECT_EQ(navigations[1]->result, 0);
  EXPECT_STREQ(navigations[1]->url.c_str(), "https://127.0.0.1/next");
  auto state = out_.EventsOf<velk_event::BrowserRenderStateChanged>()[0];
  EXPECT_TRUE(state->can_go_back);
  EXPECT_FALSE(state->can_go_forward);
  VelkString url;
  ASSERT_TRUE(page->GetCurrentUrl(&url));
  EXPECT_STREQ(url.c_str(), "https://127.0.0.1/next");
  out_.DeliverAll();

  ASSERT_TRUE(page->AddJavascriptEventListener("pay"));
  ASSERT_TRUE(page->ExecuteJavascript("other", "1"));
  ASSERT_TRUE(page->ExecuteJavascript("pay", R"({"data":1})"));
  ASSERT_TRUE(
      WaitFor([&] { return Count<velk_event::JavascriptEventResult>() == 1; }));
  auto js = out_.EventsOf<velk_event::JavascriptEventResult>()[0];
  EXPECT_STREQ(js->event_name.c_str(), "pay");
  EXPECT_STREQ(js->event_value.c_str(), R"({"data":1})");

  page->DispatchMouseMessage(kVelkMouseMove, 0, 5, 7);
  page->DispatchWindowsMessage(32, 0, 0);
  page->Release();
  std::vector<std::string> closing;
  Json::Value moved;
  for (const Json::Value& call : Calls()) {
    const std::string name = call["call"].asString();
    if (name == "HandleWindowMessage") moved = call;
    if (name.rfind("Close", 0) == 0 || name == "delete" ||
        name == "RemoveAllJavascriptListeners") {
      closing.push_back(name);
    }
  }
  EXPECT_EQ(moved["message"].asUInt(), 512u);
  EXPECT_EQ(moved["lparam"].asUInt(), 0x00070005u);
  EXPECT_EQ(closing, (std::vector<std::string>{
                         "CloseBegin", "RemoveAllJavascriptListeners",
                         "CloseContent", "CloseFinish", "delete"}));
}

// The stand-in paints every millisecond from its own thread while the game
// takes the events and finally releases the page: paints coalesce into one
// waiting event of each kind, and nothing of the page is left or comes after
// the release.
TEST_F(WebRenderTest, ReleaseWhilePaintingLeavesNothingBehind) {
  Json::Value config(Json::objectValue);
  config["paint_interval_ms"] = 1;
  Start("velk_web_render", config);
  if (IsSkipped()) return;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    VelkResult result = kFailure;
    IVelkBrowserRender* page = Create(&result);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(WaitFor([&] {
      return Count<velk_event::BrowserNeedsPaintRequest>() >= 1 &&
             Count<velk_event::BrowserDamageRectNeedsPaintRequest>() >= 1;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // However often it painted, one paint of each kind waits.
    EXPECT_EQ(Count<velk_event::BrowserNeedsPaintRequest>(), 1u);
    EXPECT_EQ(Count<velk_event::BrowserDamageRectNeedsPaintRequest>(), 1u);
    out_.DeliverAll();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    page->Release();
    EXPECT_EQ(out_.EventCount(), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(out_.EventCount(), 0u);
    out_.DeliverAll();
  }
}

// The stand-in paints every millisecond, each time into a new buffer, and
// frees the last one (overwritten first) at its next paint: every picture
// the game is handed, through the real callback manager, is whole, one
// paint's own.
TEST_F(WebRenderTest, PaintsOfAModuleThatFreesAtTheNextPaintStayWhole) {
  Json::Value config(Json::objectValue);
  config["paint_interval_ms"] = 1;
  config["fresh_buffers"] = true;
  CallbackMgr mgr;
  Start("velk_web_render", config, &mgr);
  if (IsSkipped()) return;
  struct Watcher : IVelkEvent {
    void OnVelkEvent(int32_t id, EventBase* event) override {
      const char* data = nullptr;
      int32_t width = 0, height = 0;
      if (id == kVelkEventBrowserPaint) {
        auto* paint = static_cast<velk_event::BrowserNeedsPaintRequest*>(event);
        data = paint->bgra_data;
        width = paint->bgra_width;
        height = paint->bgra_height;
      } else {
        auto* paint =
            static_cast<velk_event::BrowserDamageRectNeedsPaintRequest*>(event);
        data = paint->bgra_data;
        width = paint->bgra_width;
        height = paint->bgra_height;
      }
      ++paints;
      if (data == nullptr || width != 64 || height != 32) {
        ++wrong;
        return;
      }
      // Blue rises along x, green along y, red is the paint's number.
      const auto* pixels = reinterpret_cast<const uint8_t*>(data);
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          const uint8_t* p = pixels + (y * width + x) * 4;
          if (p[0] != x || p[1] != y || p[2] != pixels[2] || p[3] != 0xFF) {
            ++wrong;
            return;
          }
        }
      }
    }
    int paints = 0, wrong = 0;
  } watcher;
  mgr.AddCallback(kVelkEventBrowserPaint, &watcher);
  mgr.AddCallback(kVelkEventBrowserDamageRectPaint, &watcher);
  VelkResult result = kFailure;
  IVelkBrowserRender* page = Create(&result);
  ASSERT_NE(page, nullptr);
  for (int frame = 0; frame < 2000 && watcher.paints < 200; ++frame) {
    mgr.PeekEvents();
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  page->Release();
  mgr.RemoveCallback(kVelkEventBrowserPaint, &watcher);
  mgr.RemoveCallback(kVelkEventBrowserDamageRectPaint, &watcher);
  EXPECT_GE(watcher.paints, 20);
  EXPECT_EQ(watcher.wrong, 0);
}

}  // namespace
}  // namespace velk
