/*
 * Drives a VelkBrowserRender from both sides: calls made as the game go down to fake engines, and
 * callbacks made as the engine come back up as events in a recorded outside. The BrowserRenderTest
 * fixture hands its tests a page that is already created, with the engine's record of calls
 * cleared, so they compare exact call lists and queued events on one thread. The two paint tests
 * use a second engine that paints on its own thread and frees its buffers early, with a real
 * CallbackMgr delivering the events. The last test goes through VelkBrowserHelper to check module
 * lookup and browser ids when creation fails.
 */
#include "sdk/modules/velk_sdk/browser/velk_browser_render.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sdk/common/callback_mgr.h"
#include "sdk/common/string_util.h"
#include "sdk/modules/velk_sdk/browser/browser_test_outside.h"
#include "sdk/modules/velk_sdk/browser/velk_browser_helper_pimpl.h"
#include "sdk/modules/velk_sdk/browser/web_render_test_support.h"

namespace velk {
namespace {

using testing_support::RecordedBrowserOutside;

// An engine that records each call as a line of text.
struct FakeEngine {
  // Grows in call order across creation, use and teardown. Tests clear it before the step they
  // look at and then compare the whole list, so an extra call fails as surely as a missing one.
  std::vector<std::string> calls;
  // Tests call the page through this pointer as the engine would. It points into the page object,
  // so it is usable after Close but not after Release, which deletes the page.
  IFlarexWebBrowserEvent* sink = nullptr;
  // The answer Navigate gives. A refused navigation is still recorded in `calls`.
  bool navigates = true;
  // When false, CreateRender records the request but returns null.
  bool makes_renders = true;
  FlarexRect content;
  // Stays 99 until CreateRender stores the style it was given.
  uint32_t style = 99;
  uint32_t web_id = 0;

  // Writes into the FakeEngine it came from, even from its destructor, so the engine has to
  // outlive its renders.
  struct Render : IFlarexWebRender {
    explicit Render(FakeEngine* engine) : engine(engine) {}
    ~Render() override { Call("delete"); }
    void Call(const std::string& call) { engine->calls.push_back(call); }
    void CloseFinish() override { Call("close C"); }
    // The sink is kept in the engine rather than in the render, so a test can still raise
    // callbacks after Close has deleted the render.
    void SetEventSink(IFlarexWebBrowserEvent* sink) override {
      engine->sink = sink;
    }
    void CloseBegin() override { Call("close A"); }
    bool ExecuteJavascript(const char16_t* name,
                           const char16_t* value) override {
      Call("js " + WideToUtf8(name) + " " + WideToUtf8(value));
      return true;
    }
    bool Navigate(const char16_t* url) override {
      Call("navigate " + WideToUtf8(url));
      return engine->navigates;
    }
    void CloseContent() override { Call("close B"); }
    void StopLoading() override { Call("stop"); }
    void Reload() override { Call("reload"); }
    void SetContentRect(const FlarexRect* r) override {
      Call("rect " + std::to_string(r->left) + "," + std::to_string(r->top) +
           "," + std::to_string(r->right) + "," + std::to_string(r->bottom));
    }
    void GoBack() override { Call("back"); }
    void GoForward() override { Call("forward"); }
    int32_t HandleWindowMessage(uint32_t message, uint32_t wparam,
                                uint32_t lparam, uint32_t reserved) override {
      char text[64];
      // The longest line is 47 characters (4 for "msg ", two numbers of 10 digits, two of 10 with
      // their 0x, three spaces), so 64 bytes hold it with its terminator.
      std::snprintf(text, sizeof text, "msg %u 0x%08X 0x%08X %u", message,
                    wparam, lparam, reserved);
      Call(text);
      return 1;
    }
    void SetActive(bool active) override {
      Call(active ? "active 1" : "active 0");
    }
    bool AddJavascriptListener(const char16_t* name) override {
      Call("listen " + WideToUtf8(name));
      return true;
    }
    bool RemoveAllJavascriptListeners() override {
      Call("remove all");
      return true;
    }
    // The factor is not recorded: a test sees that the call arrived, not with which number.
    void SetZoom(double) override { Call("zoom"); }
    FakeEngine* engine;
  };

  // Bound to the enclosing engine through `this`. A copied FakeEngine would hold a system that
  // still writes into the first one.
  struct System : IFlarexWebSystem {
    explicit System(FakeEngine* engine) : engine(engine) {}
    int32_t Initialize(const char16_t*) override { return 0; }
    IFlarexWebRender* CreateRender(uint32_t id, const char16_t* url,
                                   FlarexRect rect, uint32_t style,
                                   uint32_t) override {
      engine->calls.push_back("create " + WideToUtf8(url));
      engine->web_id = id;
      engine->content = rect;
      engine->style = style;
      // The engine keeps no pointer to the render. The page owns it, and its deletion shows up in
      // `calls` as "delete".
      return engine->makes_renders ? new Render(engine) : nullptr;
    }
    FakeEngine* engine;
  } system{this};
};

// Each test starts with a live page of id 100001. Callbacks have to carry that id to be accepted.
class BrowserRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Allocated with new because Release deletes the object itself; a smart pointer would delete
    // it a second time.
    render_ = new VelkBrowserRender(out_.Outside());
    CreateCustomerDrawBrowserOptions options;
    options.content_offset_x = 10;
    options.content_offset_y = 20;
    options.content_window_width = 300;
    options.content_window_height = 200;
    options.has_scroll = true;
    // Starts as a failure, so the success checked below must have been written by CreateBrowser.
    VelkResult result = kFailure;
    ASSERT_TRUE(render_->CreateBrowser(&engine_.system, 100001,
                                       "https://127.0.0.1/start", "ud", options,
                                       &result));
    EXPECT_EQ(result, kSuccess);
    // Drops "create" and whatever else creation sent, so a test's list starts with its own first
    // call.
    engine_.calls.clear();
  }
  void TearDown() override {
    // A test that releases the page itself must set the pointer to null, or it would be released
    // twice. This runs before the fixture's members are destroyed, so the teardown can still write
    // to engine_ and out_.
    if (render_ != nullptr) render_->Release();
  }

  std::string Url() {
    VelkString url;
    EXPECT_TRUE(render_->GetCurrentUrl(&url));
    return url.c_str();
  }

  FakeEngine engine_;
  RecordedBrowserOutside out_;
  VelkBrowserRender* render_ = nullptr;
};

// The options give an offset and a size while the engine takes corners: 10 + 300 makes right 310,
// and 20 + 200 makes bottom 220.
TEST_F(BrowserRenderTest, CreationGivesTheEngineTheRectangleAndTheSink) {
  EXPECT_EQ(engine_.web_id, 100001u);
  EXPECT_EQ(engine_.content.left, 10);
  EXPECT_EQ(engine_.content.top, 20);
  EXPECT_EQ(engine_.content.right, 310);
  EXPECT_EQ(engine_.content.bottom, 220);
  EXPECT_EQ(engine_.style, kFlarexStyleScrollBars);
  // The page has two base classes, and the engine holds the second one, whose address can differ
  // from that of the object. The cast compares like with like.
  EXPECT_EQ(engine_.sink, static_cast<IFlarexWebBrowserEvent*>(render_));
  EXPECT_EQ(Url(), "https://127.0.0.1/start");
}

TEST_F(BrowserRenderTest, CreationFailsWithoutSystemUrlOrEngineRender) {
  FakeEngine refusing;
  refusing.makes_renders = false;
  struct Case {
    const char* name;
    IFlarexWebSystem* system;
    const char* url;
  } const kCases[] = {
      {"no web system", nullptr, "https://127.0.0.1/"},
      {"empty url", &engine_.system, ""},
      {"engine makes no render", &refusing.system, "https://127.0.0.1/"},
  };
  for (const Case& c : kCases) {
    // Lives on the stack and is ended by its destructor. Release must not be called on it, since
    // that would delete it.
    VelkBrowserRender render(out_.Outside());
    VelkResult result = kFailure;
    EXPECT_FALSE(render.CreateBrowser(
        c.system, 7, c.url, "", CreateCustomerDrawBrowserOptions(), &result))
        << c.name;
    // Checks that a failed creation does not report success through `result`.
    EXPECT_EQ(result, kFailure) << c.name;
  }
}

// Positions travel in one 32-bit word, y in the high half and x in the low: 5,7 becomes
// 0x00070005. An x of 0x12345 loses its top digit and gives 0x00072345, so it cannot spill into y.
// The wheel puts its delta in the high half of wparam and the keys in the low: -120 is 0xFF88,
// giving 0xFF880000, and 120 with keys 0x10008 gives 0x00780008.
TEST_F(BrowserRenderTest, InputBecomesTheWindowMessagesTheEngineKnows) {
  struct Case {
    const char* name;
    std::function<void(VelkBrowserRender*)> call;
    const char* sent;  // "" for nothing
  } const kCases[] = {
      {"mouse move at 5,7",
       [](auto* r) { r->DispatchMouseMessage(kVelkMouseMove, 3, 5, 7); },
       "msg 512 0x00000003 0x00070005 0"},
      {"left down",
       [](auto* r) {
         r->DispatchMouseMessage(kVelkMouseLeftButtonDown, 0, 1, 2);
       },
       "msg 513 0x00000000 0x00020001 0"},
      {"middle double click",
       [](auto* r) {
         r->DispatchMouseMessage(kVelkMouseMiddleButtonDoubleClick, 0, 0, 0);
       },
       "msg 521 0x00000000 0x00000000 0"},
      {"action 0",
       [](auto* r) {
         // The cast makes a value with no mouse message behind it. Such an action is dropped
         // rather than sent as some neighbouring message; 11 below tests the same at the other
         // end.
         r->DispatchMouseMessage(static_cast<EnumVelkMouseActionType>(0), 0, 5,
                                 7);
       },
       ""},
      {"action 11",
       [](auto* r) {
         r->DispatchMouseMessage(static_cast<EnumVelkMouseActionType>(11), 0, 5,
                                 7);
       },
       ""},
      {"x above 16 bits keeps its low half",
       [](auto* r) { r->DispatchMouseMessage(kVelkMouseMove, 0, 0x12345, 7); },
       "msg 512 0x00000000 0x00072345 0"},
      {"wheel down", [](auto* r) { r->MouseWheel(-120, 0, 5, 7); },
       "msg 522 0xFF880000 0x00070005 0"},
      {"wheel up with a key",
       [](auto* r) { r->MouseWheel(120, 0x10008, 1, 1); },
       "msg 522 0x00780008 0x00010001 0"},
      {"unicode char", [](auto* r) { r->KeyChar(0x1F600, true); },
       "msg 265 0x0001F600 0x00000001 0"},
      {"char", [](auto* r) { r->KeyChar(65, false); },
       "msg 258 0x00000041 0x00000001 0"},
      {"key down", [](auto* r) { r->KeyDown(13); },
       "msg 256 0x0000000D 0x00000001 0"},
      {"key up", [](auto* r) { r->KeyUp(13); },
       "msg 257 0x0000000D 0x00000001 0"},
      {"focus lost", [](auto* r) { r->SetFocus(false); },
       "msg 8 0x00000000 0x00000000 0"},
      {"focus gained", [](auto* r) { r->SetFocus(true); },
       "msg 7 0x00000000 0x00000000 0"},
      {"cursor query", [](auto* r) { r->DispatchWindowsMessage(32, 1, 2); },
       ""},
      {"any other message",
       [](auto* r) { r->DispatchWindowsMessage(0x100, 9, 0x80000000u); },
       "msg 256 0x00000009 0x80000000 0"},
  };
  for (const Case& c : kCases) {
    // Without this the exact comparison below would also see the messages of earlier cases.
    engine_.calls.clear();
    c.call(render_);
    // An empty `sent` asks that the engine was not called at all. Otherwise the list must hold
    // that one message and no second.
    if (*c.sent == 0) {
      EXPECT_TRUE(engine_.calls.empty()) << c.name;
    } else {
      EXPECT_EQ(engine_.calls, std::vector<std::string>{c.sent}) << c.name;
    }
  }
}

TEST_F(BrowserRenderTest, ForwardedCallsReachTheEngine) {
  render_->StopLoad();
  // Offset and size become corners here as at creation: 1 + 30 is 31 and 2 + 40 is 42.
  render_->UpdateCustomDrawWindowPos(1, 2, 30, 40);
  render_->SetBrowserActive(true);
  render_->GoBack();
  render_->GoForward();
  EXPECT_TRUE(render_->ExecuteJavascript("f", "v"));
  // An empty name or an empty value is refused before the engine is called, so the list below
  // holds a single "js" line.
  EXPECT_FALSE(render_->ExecuteJavascript("", "v"));
  EXPECT_FALSE(render_->ExecuteJavascript("f", ""));
  // Unlike ExecuteJavascript, adding a listener passes an empty name on, which is recorded as
  // "listen " with nothing after the space.
  EXPECT_TRUE(render_->AddJavascriptEventListener(""));
  EXPECT_TRUE(render_->RemoveAllJavascriptEventListener());
  render_->SetWebPageScaleFactor(1.5);
  EXPECT_EQ(engine_.calls,
            (std::vector<std::string>{"stop", "rect 1,2,31,42", "active 1",
                                      "back", "forward", "js f v", "listen ",
                                      "remove all", "zoom"}));
}

// A non-empty address goes to Navigate and, when accepted, becomes the current URL. An empty one
// means Reload and leaves the URL as it was.
TEST_F(BrowserRenderTest, ReloadNavigatesReloadsOrIsRefused) {
  EXPECT_TRUE(render_->ReloadWithUrl("https://127.0.0.1/next"));
  EXPECT_EQ(Url(), "https://127.0.0.1/next");
  EXPECT_TRUE(render_->ReloadWithUrl(""));
  EXPECT_EQ(Url(), "https://127.0.0.1/next");
  engine_.navigates = false;
  // The engine is asked and says no, so the call is in the list although the result is false.
  EXPECT_FALSE(render_->ReloadWithUrl("https://127.0.0.1/refused"));
  EXPECT_EQ(engine_.calls, (std::vector<std::string>{
                               "navigate https://127.0.0.1/next", "reload",
                               "navigate https://127.0.0.1/refused"}));
  engine_.calls.clear();
  // With navigation disallowed, both a new address and a plain reload are turned down before the
  // engine hears of them. Allowing it again takes effect on the same page, with no new creation.
  render_->AllowNavigateNewPage(false);
  EXPECT_FALSE(render_->ReloadWithUrl("https://127.0.0.1/other"));
  EXPECT_FALSE(render_->ReloadWithUrl(""));
  EXPECT_TRUE(engine_.calls.empty());
  render_->AllowNavigateNewPage(true);
  EXPECT_TRUE(render_->ReloadWithUrl(""));
}

TEST_F(BrowserRenderTest, EngineCallbacksBecomeTheGamesEvents) {
  IFlarexWebBrowserEvent* sink = engine_.sink;
  // A failed navigation raises the same kind of event as a completed one, with result 1 and the
  // address that failed, but leaves the current URL alone.
  sink->OnNavigateError(100001, u"frame", u"reason", u"https://127.0.0.1/bad",
                        404);
  EXPECT_EQ(Url(), "https://127.0.0.1/start");
  sink->OnNavigateComplete(100001, u"https://127.0.0.1/done");
  EXPECT_EQ(Url(), "https://127.0.0.1/done");
  auto navigations = out_.EventsOf<velk_event::BrowserRenderNavigateResult>();
  ASSERT_EQ(navigations.size(), 2u);
  EXPECT_EQ(navigations[0]->result, 1);
  EXPECT_STREQ(navigations[0]->url.c_str(), "https://127.0.0.1/bad");
  EXPECT_EQ(navigations[1]->result, 0);
  EXPECT_STREQ(navigations[1]->url.c_str(), "https://127.0.0.1/done");
  EXPECT_STREQ(navigations[1]->user_data.c_str(), "ud");
  EXPECT_EQ(navigations[1]->velk_id.id, 77u);
  EXPECT_EQ(navigations[1]->game_id.id, 2100u);

  // The engine reports these as integers, and a value other than 0, such as 5, counts as true.
  sink->OnCommandStateChange(100001, 0, 5);
  auto states = out_.EventsOf<velk_event::BrowserRenderStateChanged>();
  ASSERT_EQ(states.size(), 1u);
  EXPECT_FALSE(states[0]->can_go_back);
  EXPECT_TRUE(states[0]->can_go_forward);
  EXPECT_EQ(states[0]->result, 0);

  // The engine's text is UTF-16 and the event's is UTF-8: the single unit 0x00EF becomes the two
  // bytes C3 AF.
  sink->OnTitleChange(100001, u"T\u00eftle");
  auto titles = out_.EventsOf<velk_event::BrowserRenderTitleChanged>();
  ASSERT_EQ(titles.size(), 1u);
  EXPECT_STREQ(titles[0]->new_title.c_str(), "T\xc3\xaftle");

  sink->OnJsCallBack(100001, u"pay", u"{\"data\":1}");
  auto js = out_.EventsOf<velk_event::JavascriptEventResult>();
  ASSERT_EQ(js.size(), 1u);
  EXPECT_STREQ(js[0]->event_name.c_str(), "pay");
  EXPECT_STREQ(js[0]->event_value.c_str(), "{\"data\":1}");
  EXPECT_EQ(js[0]->result, 0);

  // Another render's callbacks and those without an event raise nothing.
  const size_t raised = out_.EventCount();
  // The id differs from the page's 100001, so the callback is dropped even though it came in
  // through this page's sink.
  sink->OnTitleChange(100002, u"other");
  sink->OnBeforeNavigate(100001, u"x");
  sink->OnDocumentComplete(100001, u"x");
  sink->OnCrashed(100001, 0);
  EXPECT_EQ(out_.EventCount(), raised);
}

TEST_F(BrowserRenderTest, PaintEventsCarryTheEnginesPixelsAndGeometry) {
  char pixels[4 * 8 * 6];
  // The buffer is 192 bytes, fewer than 256, so each byte has its own value and a shifted or
  // reordered copy shows.
  for (size_t i = 0; i < sizeof pixels; ++i) pixels[i] = static_cast<char>(i);
  FlarexBitmap bitmap;
  bitmap.width = 8;
  bitmap.height = 6;
  bitmap.bits = pixels;
  engine_.sink->OnBitmapUpdate(100001, &bitmap, 3, 4);
  // Sized for the whole picture, not the changed part: 110 - 10 is 100 wide and 70 - 20 is 50
  // high, at 4 bytes a pixel.
  std::vector<char> whole(4 * 100 * 50, 'w');
  FlarexRect full{10, 20, 110, 70};
  FlarexRect part{15, 25, 35, 45};
  engine_.sink->OnBitmapUpdatePart(100001, whole.data(), &full, &part);
  // The engine may free or reuse its buffers at once.
  std::memset(pixels, 0, sizeof pixels);
  whole.assign(whole.size(), 0);

  auto paints = out_.EventsOf<velk_event::BrowserNeedsPaintRequest>();
  ASSERT_EQ(paints.size(), 1u);
  ASSERT_NE(paints[0]->bgra_data, nullptr);
  for (size_t i = 0; i < sizeof pixels; ++i) {
    ASSERT_EQ(paints[0]->bgra_data[i], static_cast<char>(i)) << i;
  }
  EXPECT_EQ(paints[0]->offset_x, 3);
  EXPECT_EQ(paints[0]->offset_y, 4);
  EXPECT_EQ(paints[0]->bgra_width, 8);
  EXPECT_EQ(paints[0]->bgra_height, 6);
  EXPECT_EQ(paints[0]->scroll_x_pos, 0);
  EXPECT_FLOAT_EQ(paints[0]->page_scale_factor, 1.0f);
  EXPECT_EQ(paints[0]->result, 0);
  auto parts = out_.EventsOf<velk_event::BrowserDamageRectNeedsPaintRequest>();
  ASSERT_EQ(parts.size(), 1u);
  ASSERT_NE(parts[0]->bgra_data, nullptr);
  EXPECT_EQ(parts[0]->bgra_data[0], 'w');
  // The last byte of the 20000 shows that the event holds the full picture, although only a 20 by
  // 20 part changed.
  EXPECT_EQ(parts[0]->bgra_data[4 * 100 * 50 - 1], 'w');
  EXPECT_EQ(parts[0]->offset_x, 10);
  EXPECT_EQ(parts[0]->offset_y, 20);
  EXPECT_EQ(parts[0]->bgra_width, 100);
  EXPECT_EQ(parts[0]->bgra_height, 50);
  // The changed part is told in the same coordinates as the picture's own offset: 15 and 25, not 5
  // and 5 from its corner. Its size comes from its corners, 35 - 15 and 45 - 25.
  EXPECT_EQ(parts[0]->update_offset_x, 15);
  EXPECT_EQ(parts[0]->update_offset_y, 25);
  EXPECT_EQ(parts[0]->update_bgra_width, 20);
  EXPECT_EQ(parts[0]->update_bgra_height, 20);
  EXPECT_STREQ(parts[0]->user_data.c_str(), "ud");
}

// Rows padded by the engine arrive packed; a picture without pixels, or of
// impossible size, arrives as none.
TEST_F(BrowserRenderTest, PaintPicturesArrivePackedOrNotAtAll) {
  // `stride` is the engine's bytes per row, with 0 for unknown. The largest case would need 2^30
  // bytes while `rows` holds 36, so it has to be refused before a byte is read.
  struct Case {
    int32_t width, height, stride;
    bool has_bits;
    int32_t delivered_width;
  } kCases[] = {
      {2, 3, 12, true, 2},             // 4 bytes of padding per row
      {2, 3, 0, true, 2},              // stride unknown: packed
      {2, 3, 8, false, 0},             // no pixels
      {0, 3, 0, true, 0},              // empty
      {-5, 3, 0, true, 0},             // negative
      {1 << 14, 1 << 14, 0, true, 0},  // far too large
  };
  for (const Case& c : kCases) {
    // Three rows of three pixels, 12 bytes each: two pixels holding 0x100 plus the row number,
    // then one of 0xEEEEEEEE as padding. Padding that slipped into the copy would show up at index
    // 2.
    std::vector<uint32_t> rows(3 * 3, 0xEEEEEEEE);
    for (int y = 0; y < 3; ++y) rows[y * 3] = rows[y * 3 + 1] = 0x100u + y;
    FlarexBitmap bitmap;
    bitmap.width = c.width;
    bitmap.height = c.height;
    bitmap.width_bytes = c.stride;
    bitmap.bits = c.has_bits ? rows.data() : nullptr;
    // Without a stride the rows must lie end to end, so the first six pixels are rewritten as
    // 0x100, 0x100, 0x101, 0x101, 0x102, 0x102. A padded source leads to the same packed result.
    if (c.stride == 0 && c.width == 2) {
      // Packed input: rows two pixels wide.
      for (int i = 0; i < 6; ++i) rows[i] = 0x100u + i / 2;
    }
    engine_.sink->OnBitmapUpdate(100001, &bitmap, 0, 0);
    auto paints = out_.EventsOf<velk_event::BrowserNeedsPaintRequest>();
    // A refused picture still raises its event, with null pixels and zero width and height, so a
    // handler has to check the pointer.
    ASSERT_EQ(paints.size(), 1u);
    EXPECT_EQ(paints[0]->bgra_width, c.delivered_width) << c.width;
    if (c.delivered_width == 0) {
      EXPECT_EQ(paints[0]->bgra_data, nullptr);
      EXPECT_EQ(paints[0]->bgra_height, 0);
    } else {
      const auto* got = reinterpret_cast<const uint32_t*>(paints[0]->bgra_data);
      for (int i = 0; i < 6; ++i) EXPECT_EQ(got[i], 0x100u + i / 2) << i;
    }
    // Empties the queue. Otherwise the next case's paint would update the waiting event instead of
    // raising its own.
    out_.DeliverAll();
  }
}

// The changed part the game is told of lies inside the picture: what the
// engine reports beyond it is clipped; a rectangle reaching across the
// whole range is no picture.
TEST_F(BrowserRenderTest, PartPaintsTellAChangedPartInsideThePicture) {
  // The extremes make a plain subtraction overflow: from -1 to kMax is 2^31, one more than int32_t
  // can hold.
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  // An empty `told` means no changed part: offset and size are all 0. For example, {12, kMin,
  // kMax, 21} is clipped by the picture {10, 20, 14, 23} to {12, 20, 14, 21}, which is 2 wide and
  // 1 high.
  struct Case {
    FlarexRect full, updated;
    int32_t width, height;  // of the picture delivered
    FlarexRect told;        // offset and far corner of the changed part
  } const kCases[] = {
      {{10, 20, 14, 23}, {11, 21, 13, 22}, 4, 3, {11, 21, 13, 22}},
      {{10, 20, 14, 23}, {0, 0, 100, 100}, 4, 3, {10, 20, 14, 23}},
      {{10, 20, 14, 23}, {12, kMin, kMax, 21}, 4, 3, {12, 20, 14, 21}},
      {{10, 20, 14, 23}, {30, 30, 40, 40}, 4, 3, {}},  // outside: none
      {{10, 20, 14, 23}, {13, 22, 11, 21}, 4, 3, {}},  // turned round
      {{-1, 0, kMax, 1}, {0, 0, 1, 1}, 0, 0, {}},      // wider than the range
      {{kMin, kMin, kMax, kMax}, {0, 0, 1, 1}, 0, 0, {}},
  };
  // Exactly one 4 by 3 picture, so the cases whose picture is too wide must not read from it at
  // all.
  std::vector<char> pixels(4 * 4 * 3, 'p');
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.updated.left);
    engine_.sink->OnBitmapUpdatePart(100001, pixels.data(), &c.full,
                                     &c.updated);
    auto parts =
        out_.EventsOf<velk_event::BrowserDamageRectNeedsPaintRequest>();
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0]->bgra_width, c.width);
    EXPECT_EQ(parts[0]->bgra_height, c.height);
    EXPECT_EQ(parts[0]->bgra_data != nullptr, c.width != 0);
    EXPECT_EQ(parts[0]->update_offset_x, c.told.left);
    EXPECT_EQ(parts[0]->update_offset_y, c.told.top);
    EXPECT_EQ(parts[0]->update_bgra_width, c.told.right - c.told.left);
    EXPECT_EQ(parts[0]->update_bgra_height, c.told.bottom - c.told.top);
    // Besides emptying the queue, this keeps the changed parts of two cases from being joined into
    // one.
    out_.DeliverAll();
  }
}

// Paints faster than the game's frames: one event of each kind waits, with
// the newest picture, and the changed part covers every paint it took over.
TEST_F(BrowserRenderTest, PaintsWhileOneWaitsUpdateItInsteadOfQueuing) {
  std::vector<char> pixels(4 * 4 * 4);
  FlarexBitmap bitmap;
  bitmap.width = bitmap.height = 4;
  bitmap.bits = pixels.data();
  FlarexRect full{0, 0, 4, 4};
  for (int paint = 1; paint <= 50; ++paint) {
    // The size does not change, so the vector keeps its buffer and bitmap.bits stays valid.
    pixels.assign(pixels.size(), static_cast<char>(paint));
    // The last paint is narrower than the 49 before it, so the waiting event must take over the
    // new size along with the pixels: 2 * 4 * 4 is 32 bytes, the last at index 31.
    bitmap.width = paint == 50 ? 2 : 4;
    engine_.sink->OnBitmapUpdate(100001, &bitmap, paint, 0);
    // One pixel in row 1, its column going 1, 2, 3, 0 and round again. Joined, the parts cover
    // columns 0 to 4 and rows 1 to 2, hence offset 0,1 and size 4 by 1 below.
    FlarexRect part{paint % 4, 1, paint % 4 + 1, 2};
    engine_.sink->OnBitmapUpdatePart(100001, pixels.data(), &full, &part);
  }
  auto paints = out_.EventsOf<velk_event::BrowserNeedsPaintRequest>();
  ASSERT_EQ(paints.size(), 1u);
  EXPECT_EQ(paints[0]->offset_x, 50);
  EXPECT_EQ(paints[0]->bgra_width, 2);
  EXPECT_EQ(paints[0]->bgra_data[0], 50);
  EXPECT_EQ(paints[0]->bgra_data[4 * 2 * 4 - 1], 50);
  auto parts = out_.EventsOf<velk_event::BrowserDamageRectNeedsPaintRequest>();
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0]->bgra_data[0], 50);
  EXPECT_EQ(parts[0]->update_offset_x, 0);
  EXPECT_EQ(parts[0]->update_bgra_width, 4);
  EXPECT_EQ(parts[0]->update_offset_y, 1);
  EXPECT_EQ(parts[0]->update_bgra_height, 1);
  // Once delivered, the next paint queues afresh.
  out_.DeliverAll();
  engine_.sink->OnBitmapUpdate(100001, &bitmap, 7, 0);
  paints = out_.EventsOf<velk_event::BrowserNeedsPaintRequest>();
  ASSERT_EQ(paints.size(), 1u);
  EXPECT_EQ(paints[0]->offset_x, 7);
}

// Close takes back whatever the page raised that the game has not had.
TEST_F(BrowserRenderTest, EventsQueuedAtCloseNeverReachTheGame) {
  static char pixels[4 * 8 * 6];
  FlarexBitmap bitmap;
  bitmap.width = 8;
  bitmap.height = 6;
  bitmap.bits = pixels;
  FlarexRect full{0, 0, 8, 6};
  IFlarexWebBrowserEvent* sink = engine_.sink;
  sink->OnBitmapUpdate(100001, &bitmap, 0, 0);
  sink->OnBitmapUpdatePart(100001, pixels, &full, &full);
  sink->OnNavigateComplete(100001, u"https://127.0.0.1/done");
  sink->OnCommandStateChange(100001, 1, 0);
  sink->OnTitleChange(100001, u"title");
  sink->OnJsCallBack(100001, u"f", u"{}");
  // Another page's event of one of the same ids stays.
  out_.Outside().fire_event(kVelkEventBrowserTitleChanged,
                            new velk_event::BrowserRenderTitleChanged);
  // Six from this page, since the two paints are of different kinds and do not merge, plus the
  // foreign one.
  ASSERT_EQ(out_.EventCount(), 7u);
  // Release closes the page, which takes back its six events. The pointer is then cleared so that
  // TearDown does not release it again.
  render_->Release();
  render_ = nullptr;
  // The foreign title event shares its event id with one of the page's own, so the taking back
  // must go by page and not by event id alone.
  EXPECT_EQ(out_.EventCount(), 1u);
}

// Listeners are removed between the first and second closing steps, and the render is deleted
// last.
TEST_F(BrowserRenderTest, CloseTakesTheEngineDownInOrderOnce) {
  IFlarexWebBrowserEvent* sink = engine_.sink;
  render_->Close();
  EXPECT_EQ(engine_.calls,
            (std::vector<std::string>{"close A", "remove all", "close B",
                                      "close C", "delete"}));
  engine_.calls.clear();
  // The second Close must find no engine render left. The empty list checked further down covers
  // this call as well as the late ones.
  render_->Close();
  // Nothing reaches the engine or the game afterwards.
  render_->StopLoad();
  render_->KeyDown(13);
  EXPECT_FALSE(render_->ReloadWithUrl("https://127.0.0.1/late"));
  EXPECT_FALSE(render_->ExecuteJavascript("f", "v"));
  EXPECT_FALSE(render_->AddJavascriptEventListener("f"));
  EXPECT_FALSE(render_->RemoveAllJavascriptEventListener());
  EXPECT_TRUE(engine_.calls.empty());
  // Close ends the engine render but not the page object, so the sink may still be called here.
  // The page itself has to drop what arrives.
  sink->OnTitleChange(100001, u"late");
  sink->OnNavigateComplete(100001, u"https://127.0.0.1/late");
  sink->OnCommandStateChange(100001, 1, 1);
  EXPECT_EQ(out_.EventCount(), 0u);
  // The address stays readable after Close, and the late navigation has not changed it.
  EXPECT_EQ(Url(), "https://127.0.0.1/start");
  EXPECT_FALSE(render_->GetCurrentUrl(nullptr));
}

// An engine that paints on a thread of its own and frees each paint's
// buffer at its next paint, poisoning it first, as its contract allows.
class FreeingEngine : public IFlarexWebSystem {
 public:
  // A picture is 4 * 64 * 64 = 16384 bytes, and PageWatcher checks that many in each paint.
  static constexpr int kSide = 64;

  // While the thread runs, the buffer belongs to it. Other threads may touch the buffer only after
  // the join in Stop.
  struct Render : testing_support::NullWebRender {
    ~Render() override { Stop(); }
    // The join comes before Free, because the painter could still be filling or handing out the
    // buffer. It runs twice for a closed page, from CloseBegin and from the destructor; the second
    // time the thread is no longer joinable and the buffer is null.
    void Stop() {
      stop = true;
      if (painter.joinable()) painter.join();
      Free();
    }
    void Free() {
      if (buffer == nullptr) return;
      // Pictures are filled with values up to 0x7F, so 0xDD can never pass for a right one if an
      // event still points here.
      std::memset(buffer, 0xDD, 4 * kSide * kSide);
      delete[] buffer;
      buffer = nullptr;
    }
    void Start(int paints) {
      painter = std::thread([this, paints] {
        for (int paint = 1; paint <= paints && !stop; ++paint) {
          // Allocated while the previous buffer still exists, so the two cannot share an address
          // and hide a stale pointer.
          char* next = new char[4 * kSide * kSide];
          // The fill value follows from the paint's number: paint 400 is filled with 400 & 0x7F,
          // which is 16.
          std::memset(next, paint & 0x7F, 4 * kSide * kSide);
          Free();
          buffer = next;
          FlarexBitmap bitmap;
          bitmap.width = bitmap.height = kSide;
          bitmap.bits = buffer;
          // The number goes out as the x offset, from which PageWatcher works out the byte to
          // expect.
          sink->OnBitmapUpdate(web_id, &bitmap, paint, 0);
          if (paint % 8 == 0) sink->OnTitleChange(web_id, u"t");
        }
        // Set after the last callback has returned, so a test that sees it true knows the final
        // paint has been handed over.
        done = true;
      });
    }
    // Waits for the painter, which may be inside a callback of the page at that moment. The page
    // therefore must not hold a lock here that the callback needs.
    void CloseBegin() override { Stop(); }

    uint32_t web_id = 0;
    char* buffer = nullptr;
    std::thread painter;
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
  };

  int32_t Initialize(const char16_t*) override { return 0; }
  IFlarexWebRender* CreateRender(uint32_t web_id, const char16_t*, FlarexRect,
                                 uint32_t, uint32_t) override {
    last = new Render;
    last->web_id = web_id;
    return last;
  }
  // Not owned: the page deletes the render on closing, so this dangles afterwards.
  Render* last = nullptr;
};

// What the game sees of its pages through the real callback manager.
class PageWatcher : public IVelkEvent {
 public:
  // Runs inside PeekEvents on the test's own thread, so plain counters will do. An id other than
  // the title's is taken for a whole-page paint, so the watcher must be registered for those two
  // ids alone.
  void OnVelkEvent(int32_t id, EventBase* event) override {
    if (id == kVelkEventBrowserTitleChanged) {
      ++titles;
      return;
    }
    auto* paint = static_cast<velk_event::BrowserNeedsPaintRequest*>(event);
    ++paints;
    last_paint = paint->offset_x;
    // Each delivered picture is whole and is the one its geometry names.
    const char expected = static_cast<char>(paint->offset_x & 0x7F);
    for (int i = 0; i < 4 * FreeingEngine::kSide * FreeingEngine::kSide; ++i) {
      if (paint->bgra_data == nullptr || paint->bgra_data[i] != expected) {
        // Counts the picture once and stops at its first bad byte; missing pixels count as wrong
        // too.
        ++wrong;
        return;
      }
    }
  }
  int paints = 0, titles = 0, wrong = 0, last_paint = 0;
};

TEST(BrowserRenderPaintTest, DeliveredPaintsShowTheirOwnPixelsAndNeverPileUp) {
  CallbackMgr mgr;
  RecordedBrowserOutside recorded;
  BrowserOutside outside = recorded.Outside();
  testing_support::RouteEventsTo(&mgr, &outside);
  PageWatcher watcher;
  mgr.AddCallback(kVelkEventBrowserPaint, &watcher);
  mgr.AddCallback(kVelkEventBrowserTitleChanged, &watcher);
  FreeingEngine engine;
  auto* render = new VelkBrowserRender(outside);
  ASSERT_TRUE(render->CreateBrowser(&engine, 100001, "http://127.0.0.1/", "ud",
                                    CreateCustomerDrawBrowserOptions{},
                                    nullptr));
  constexpr int kPaints = 400;
  engine.last->Start(kPaints);
  int frames = 0;
  // Delivers while the engine paints, so paints arrive before, during and between the passes.
  while (!engine.last->done) {
    mgr.PeekEvents();
    ++frames;
    std::this_thread::yield();
  }
  // The last picture is delivered, however the paints were coalesced.
  for (int i = 0; i < 3; ++i) mgr.PeekEvents();
  EXPECT_EQ(watcher.wrong, 0);
  // However many paints were merged on the way, the picture numbered 400 must be the one seen
  // last.
  EXPECT_EQ(watcher.last_paint, kPaints);
  EXPECT_LE(watcher.paints, frames + 3);  // at most one per frame
  // Paints and titles raised and not yet delivered at Close never arrive.
  FlarexBitmap bitmap;
  // The painter has finished, so these callbacks from the test's thread do not run beside its own.
  bitmap.width = bitmap.height = FreeingEngine::kSide;
  std::vector<char> pixels(4 * FreeingEngine::kSide * FreeingEngine::kSide, 1);
  bitmap.bits = pixels.data();
  engine.last->sink->OnBitmapUpdate(100001, &bitmap, 1, 0);
  engine.last->sink->OnTitleChange(100001, u"late");
  // Taken after the late paint and title are queued but before a pass could deliver them, so a
  // change after Release means one got through.
  const int paints = watcher.paints, titles = watcher.titles;
  render->Release();
  for (int i = 0; i < 3; ++i) mgr.PeekEvents();
  EXPECT_EQ(watcher.paints, paints);
  EXPECT_EQ(watcher.titles, titles);
  // The manager holds a bare pointer to the watcher, which is destroyed before the manager at the
  // end of the test.
  mgr.RemoveCallback(kVelkEventBrowserPaint, &watcher);
  mgr.RemoveCallback(kVelkEventBrowserTitleChanged, &watcher);
}

// The game releases a page from a paint's handler, inside the delivery
// pass, while the engine paints on: the engine's teardown waits for its
// painting thread, which must not wait for the pass in turn.
TEST(BrowserRenderPaintTest,
     PageReleasedFromItsPaintHandlerWhileTheEnginePaints) {
  CallbackMgr mgr;
  RecordedBrowserOutside recorded;
  BrowserOutside outside = recorded.Outside();
  testing_support::RouteEventsTo(&mgr, &outside);
  FreeingEngine engine;
  auto* render = new VelkBrowserRender(outside);
  ASSERT_TRUE(render->CreateBrowser(&engine, 100001, "http://127.0.0.1/", "ud",
                                    CreateCustomerDrawBrowserOptions{},
                                    nullptr));
  // Clears its pointer after releasing, which ends the loop below and makes a later call return at
  // once.
  struct Releaser : IVelkEvent {
    void OnVelkEvent(int32_t, EventBase*) override {
      if (render == nullptr) return;
      // Let the engine's next paint start and wait for the lock.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // Closing reaches CloseBegin, which joins the painter while this thread is still inside
      // PeekEvents. A painter stuck waiting for the pass to end would leave both threads waiting
      // for good.
      render->Release();
      render = nullptr;
    }
    VelkBrowserRender* render = nullptr;
  } releaser;
  releaser.render = render;
  mgr.AddCallback(kVelkEventBrowserPaint, &releaser);
  // Far more paints than the test can use up, so the painter is still running at the release and
  // ends by the stop flag rather than by its count.
  engine.last->Start(1 << 30);
  while (releaser.render != nullptr) mgr.PeekEvents();
  mgr.RemoveCallback(kVelkEventBrowserPaint, &releaser);
}

TEST(BrowserRenderModuleTest, OnlyTheFirstCreationLooksForTheModule) {
  RecordedBrowserOutside out;
  auto pimpl = std::make_shared<VelkBrowserHelper::Pimpl>(out.Outside());
  VelkBrowserHelper helper(pimpl);
  helper.Initialize();
  for (int i = 0; i < 3; ++i) {
    // Starts as a success, so the failure checked below must have been written by the call.
    VelkResult result = kSuccess;
    EXPECT_EQ(helper.CreateCustomerDrawBrowser(
                  "https://127.0.0.1/", "ud",
                  CreateCustomerDrawBrowserOptions(), &result),
              nullptr);
    EXPECT_EQ(result, kFailure);
  }
  // Three creations fail but the lookup is made once: its failure is remembered rather than tried
  // again.
  EXPECT_EQ(out.module_lookups, 1);
  // Each failed creation used an id.
  ASSERT_EQ(helper.NavigateWebPage("https://127.0.0.1/", false), kSuccess);
  // The three failures took 100001 to 100003, so the next browser gets 100004. Ids are not handed
  // out again after a failure.
  EXPECT_EQ(out.pipe.back().second.create_browser_request().browser_id(),
            100004u);
}

}  // namespace
}  // namespace velk
