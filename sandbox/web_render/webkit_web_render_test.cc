// Real pages: the browser helper of the library loads the WebKit web-render
// module by its own lookup, under an X server of the test's own, renders
// local HTML files off-screen and hands the frames to a game's handlers
// through the callback manager; a click follows a link; a page that cannot
// load fails.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stb/stb_image_write.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "platform/virtual_display.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/common/string_util.h"
#include "sdk/modules/velk_sdk/browser/velk_browser_helper_pimpl.h"
#include "sdk/modules/velk_sdk/browser/web_render_test_support.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 200;

// The block's colour, #3366cc, as the frame's bytes: blue, green, red, alpha.
constexpr uint8_t kBlock[4] = {0xcc, 0x66, 0x33, 0xff};

const char kFirstPage[] = R"(<!DOCTYPE html>
<html><head><title>First page</title><style>
  body { margin: 0; background: #ffffff; }
  #block { position: absolute; left: 20px; top: 30px; width: 60px;
           height: 40px; background: #3366cc; }
  #text { position: absolute; left: 20px; top: 100px; font: 20px sans-serif;
          color: #000000; }
  #link { position: absolute; left: 200px; top: 30px; width: 100px;
          height: 40px; background: #dddddd; display: block; }
</style></head><body>
  <div id="block"></div>
  <div id="text">Hello, page</div>
  <a id="link" href="second.html">next</a>
</body></html>)";

const char kSecondPage[] = R"(<!DOCTYPE html>
<html><head><title>Second page</title></head>
<body style="margin:0;background:#22aa44"></body></html>)";

const char kInputPage[] = R"html(<!DOCTYPE html>
<html><head><title>Input page</title><script>
  function show() {
    document.title = 'typed:' + document.getElementById('field').value;
  }
  window.addEventListener('scroll', function () {
    document.title = 'scrolled:' + (window.scrollY > 0 ? 'down' : 'top');
  });
</script></head>
<body style="margin:0;height:3000px;background:#ffffff">
  <input id="field" oninput="show()"
         style="position:absolute;left:10px;top:10px;width:200px;height:30px">
</body></html>)html";

// What the game saw: the newest frame, copied in the handler, and the
// navigations.
class PageGame : public IVelkEvent {
 public:
  void OnVelkEvent(int32_t id, EventBase* event) override {
    if (id == kVelkEventBrowserPaint) {
      auto* paint = static_cast<velk_event::BrowserNeedsPaintRequest*>(event);
      ++paints;
      width = paint->bgra_width;
      height = paint->bgra_height;
      const auto* bytes = reinterpret_cast<const uint8_t*>(paint->bgra_data);
      frame.assign(bytes, bytes + static_cast<size_t>(width) * height * 4);
    } else if (id == kVelkEventBrowserNavigeteResult) {
      auto* navigated =
          static_cast<velk_event::BrowserRenderNavigateResult*>(event);
      navigations.push_back({navigated->url.c_str(), navigated->result});
    } else if (id == kVelkEventBrowserTitleChanged) {
      titles.push_back(
          static_cast<velk_event::BrowserRenderTitleChanged*>(event)
              ->new_title.c_str());
    }
  }

  const uint8_t* Pixel(int x, int y) const {
    return frame.data() + (static_cast<size_t>(y) * width + x) * 4;
  }
  bool IsBlock(int x, int y) const {
    const uint8_t* p = Pixel(x, y);
    for (int i = 0; i < 4; ++i) {
      if (std::abs(p[i] - kBlock[i]) > 2) return false;
    }
    return true;
  }
  bool IsWhite(int x, int y) const {
    const uint8_t* p = Pixel(x, y);
    return p[0] == 0xff && p[1] == 0xff && p[2] == 0xff;
  }
  // Pixels of the area that are not the white background.
  int Inked(int left, int top, int right, int bottom) const {
    int inked = 0;
    for (int y = top; y < bottom; ++y) {
      for (int x = left; x < right; ++x) inked += IsWhite(x, y) ? 0 : 1;
    }
    return inked;
  }

  struct Navigation {
    std::string url;
    int32_t result;
  };
  int paints = 0;
  int32_t width = 0, height = 0;
  std::vector<uint8_t> frame;
  std::vector<Navigation> navigations;
  std::vector<std::string> titles;
};

// A loopback port nothing listens on.
int ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

// A display server that takes connections and never answers one: where
// the first page's creation waited for the web engine to start, it never
// came back.
class SilentDisplay {
 public:
  SilentDisplay() {
    for (int number = 700; number < 800 && fd_ < 0; ++number) {
      const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
      if (access(path.c_str(), F_OK) == 0) continue;
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address = {};
      address.sun_family = AF_UNIX;
      std::snprintf(address.sun_path, sizeof address.sun_path, "%s",
                    path.c_str());
      if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) ==
              0 &&
          listen(fd, 16) == 0) {
        fd_ = fd;
        path_ = path;
        name_ = ":" + std::to_string(number);
      } else {
        close(fd);
      }
    }
  }
  ~SilentDisplay() {
    if (fd_ >= 0) close(fd_);
    if (!path_.empty()) unlink(path_.c_str());
  }
  const std::string& name() const { return name_; }

 private:
  int fd_ = -1;
  std::string path_;
  std::string name_;
};

// The first page's creation hands the engine's start to the module's own
// thread: it comes back (and the page can be released) while the display
// has not answered the engine at all. In a process of its own, whose first
// page it is.
TEST(WebKitFirstPageTest, CreationDoesNotWaitForTheEngineToStart) {
  const fs::path built = fs::path(VELK_WEBKIT_WEB_RENDER_DIR);
  if (!fs::exists(built / platform::ModuleFileName("velk_web_render"))) {
    GTEST_SKIP() << "the WebKit module is not built";
  }
  fs::create_directories("/tmp/.X11-unix");
  SilentDisplay silent;
  ASSERT_FALSE(silent.name().empty()) << "no display number free";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("DISPLAY", silent.name().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    CommonInfo::Instance().SetWStringValue(common_info_key::kAppPath,
                                           Utf8ToWide(built.string()));
    CallbackMgr mgr;
    BrowserOutside outside = BrowserOutside::Library();
    outside.offline = [] { return false; };
    testing_support::RouteEventsTo(&mgr, &outside);
    VelkBrowserHelper helper(
        std::make_shared<VelkBrowserHelper::Pimpl>(outside));
    helper.Initialize();
    CreateCustomerDrawBrowserOptions options;
    options.content_window_width = kWidth;
    options.content_window_height = kHeight;
    VelkResult result = kFailure;
    IVelkBrowserRender* page =
        helper.CreateCustomerDrawBrowser("about:blank", "", options, &result);
    if (page == nullptr || result != kSuccess) _exit(3);
    page->Release();
    _exit(0);
  }
  int status = -1;
  // Up to 30 s for the child to end by itself.
  bool ended = false;
  for (int waited = 0; waited < 3000 && !ended; ++waited) {
    ended = waitpid(child, &status, WNOHANG) == child;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  ASSERT_TRUE(ended) << "the first page's creation waited for the display";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

class WebKitWebRenderTest : public ::testing::Test {
 protected:
  // One server for the program: GTK keeps its connection for the
  // process's life.
  static void SetUpTestSuite() {
    display_ = new platform::VirtualDisplay;
    display_->set_end_with_last_client(true);
    if (!display_->Start(&display_error_, 1024, 768)) return;
    setenv("DISPLAY", display_->name().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    // The web engine asks for a session bus: the machine's where one is
    // set, else one it has started through the X server. That bus and the
    // accessibility bus it brings stay connected to the server past the
    // program's end, so neither they nor the server ever ended (every case
    // left five processes behind). No bus, then, and no accessibility
    // bridge: the pages draw and take input without either.
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    // One folder for the program: the module, once loaded from it, stays.
    std::string pattern = platform::TempDir() + "/velk_webkit_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return;
    folder_ = pattern;
    // The module and the engine it starts beside it.
    for (const char* name : {"velk_web_render", "velk_web_render_engine"}) {
      const fs::path built =
          fs::path(VELK_WEBKIT_WEB_RENDER_DIR) / platform::ModuleFileName(name);
      if (fs::exists(built)) fs::copy_file(built, folder_ / built.filename());
    }
    std::ofstream(folder_ / "first.html") << kFirstPage;
    std::ofstream(folder_ / "second.html") << kSecondPage;
    std::ofstream(folder_ / "input.html") << kInputPage;
  }
  static void TearDownTestSuite() {
    // The server ends with the program's connection; killing it first
    // would end the program from GTK's thread.
    if (module_loaded_) display_->EndWithLastClient();
    delete display_;
    display_ = nullptr;
    if (!folder_.empty()) fs::remove_all(folder_);
  }

  void SetUp() override {
    if (display_->name().empty()) GTEST_SKIP() << display_error_;
    if (!fs::exists(folder_ / platform::ModuleFileName("velk_web_render"))) {
      GTEST_SKIP() << "the WebKit module is not built";
    }
    CommonInfo::Instance().SetWStringValue(common_info_key::kAppPath,
                                           Utf8ToWide(folder_.string()));
    BrowserOutside outside = BrowserOutside::Library();
    outside.offline = [] { return false; };
    testing_support::RouteEventsTo(&mgr_, &outside);
    helper_ = std::make_unique<VelkBrowserHelper>(
        std::make_shared<VelkBrowserHelper::Pimpl>(outside));
    helper_->Initialize();
    for (int32_t id : {kVelkEventBrowserPaint, kVelkEventBrowserNavigeteResult,
                       kVelkEventBrowserTitleChanged}) {
      mgr_.AddCallback(id, &game_);
    }
  }

  void TearDown() override {
    if (page_ != nullptr) page_->Release();
    page_ = nullptr;
    for (int32_t id : {kVelkEventBrowserPaint, kVelkEventBrowserNavigeteResult,
                       kVelkEventBrowserTitleChanged}) {
      mgr_.RemoveCallback(id, &game_);
    }
    helper_.reset();
  }

  void Open(const std::string& url) {
    CreateCustomerDrawBrowserOptions options;
    options.content_window_width = kWidth;
    options.content_window_height = kHeight;
    VelkResult result = kFailure;
    page_ =
        helper_->CreateCustomerDrawBrowser(url.c_str(), "ud", options, &result);
    ASSERT_NE(page_, nullptr);
    ASSERT_EQ(result, kSuccess);
    module_loaded_ = true;
  }

  // Runs the game's frames until `done`, for up to 60 s.
  bool Frames(const std::function<bool()>& done) {
    const auto give_up =
        std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up) {
      mgr_.PeekEvents();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  bool Titled(const std::string& title) {
    for (const std::string& seen : game_.titles) {
      if (seen == title) return true;
    }
    return false;
  }

  bool Navigated(const std::string& url_end, int32_t result) {
    for (const auto& navigation : game_.navigations) {
      if (navigation.result == result &&
          navigation.url.size() >= url_end.size() &&
          navigation.url.compare(navigation.url.size() - url_end.size(),
                                 url_end.size(), url_end) == 0) {
        return true;
      }
    }
    return false;
  }

  // Writes the newest frame as a PNG in the test's folder and, when
  // VELK_WEB_RENDER_FRAME_PNG names a file, there too, to be looked at.
  void SaveFrame(const std::string& name) {
    std::vector<uint8_t> rgba(game_.frame.size());
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
      rgba[i] = game_.frame[i + 2];
      rgba[i + 1] = game_.frame[i + 1];
      rgba[i + 2] = game_.frame[i];
      rgba[i + 3] = game_.frame[i + 3];
    }
    std::vector<std::string> paths = {(folder_ / name).string()};
    if (const char* keep = std::getenv("VELK_WEB_RENDER_FRAME_PNG")) {
      paths.push_back(std::string(keep) + "." + name);
    }
    for (const std::string& path : paths) {
      EXPECT_NE(stbi_write_png(path.c_str(), game_.width, game_.height, 4,
                               rgba.data(), game_.width * 4),
                0)
          << path;
    }
  }

  static platform::VirtualDisplay* display_;
  static std::string display_error_;
  static bool module_loaded_;
  static fs::path folder_;
  CallbackMgr mgr_;
  PageGame game_;
  std::unique_ptr<VelkBrowserHelper> helper_;
  IVelkBrowserRender* page_ = nullptr;
};

platform::VirtualDisplay* WebKitWebRenderTest::display_ = nullptr;
std::string WebKitWebRenderTest::display_error_;
bool WebKitWebRenderTest::module_loaded_ = false;
fs::path WebKitWebRenderTest::folder_;

TEST_F(WebKitWebRenderTest, LocalPageRendersItsBlockAndTextIntoTheFrames) {
  Open("file://" + (folder_ / "first.html").string());
  if (HasFatalFailure()) return;
  ASSERT_TRUE(Frames([&] {
    return Navigated("first.html", 0) && !game_.frame.empty() &&
           game_.width == static_cast<int32_t>(kWidth) &&
           game_.height == static_cast<int32_t>(kHeight) &&
           game_.IsBlock(50, 50) && game_.Inked(20, 100, 200, 125) > 50;
  })) << "paints "
      << game_.paints << ", navigations " << game_.navigations.size();
  SaveFrame("first.png");
  // The block sits where the page puts it, on the white page.
  EXPECT_TRUE(game_.IsBlock(21, 31));
  EXPECT_TRUE(game_.IsBlock(78, 68));
  EXPECT_TRUE(game_.IsWhite(18, 28));
  EXPECT_TRUE(game_.IsWhite(82, 72));
  EXPECT_TRUE(game_.IsWhite(10, 180));
  // Ink where the text is, none below it.
  EXPECT_GT(game_.Inked(20, 100, 200, 125), 50);
  EXPECT_EQ(game_.Inked(0, 140, 320, 200), 0);
  EXPECT_TRUE(Frames([&] {
    for (const std::string& title : game_.titles) {
      if (title == "First page") return true;
    }
    return false;
  }));
}

TEST_F(WebKitWebRenderTest, ClickOnALinkNavigatesToItsPage) {
  Open("file://" + (folder_ / "first.html").string());
  if (HasFatalFailure()) return;
  ASSERT_TRUE(Frames([&] {
    return Navigated("first.html", 0) && !game_.frame.empty() &&
           game_.IsBlock(50, 50);
  }));
  page_->DispatchMouseMessage(kVelkMouseMove, 0, 250, 50);
  page_->DispatchMouseMessage(kVelkMouseLeftButtonDown, 1, 250, 50);
  page_->DispatchMouseMessage(kVelkMouseLeftButtonUp, 0, 250, 50);
  ASSERT_TRUE(Frames([&] { return Navigated("second.html", 0); }));
  // The new page is painted: green where the block was.
  ASSERT_TRUE(Frames([&] {
    const uint8_t* p = game_.Pixel(50, 50);
    return !game_.frame.empty() && p[0] == 0x44 && p[1] == 0xaa && p[2] == 0x22;
  }));
  SaveFrame("second.png");
  VelkString url;
  ASSERT_TRUE(page_->GetCurrentUrl(&url));
  EXPECT_NE(std::string(url.c_str()).find("second.html"), std::string::npos);
}

// Keys type into the page's field and the wheel scrolls it; the page says
// so in its title.
TEST_F(WebKitWebRenderTest, KeysTypeIntoThePageAndTheWheelScrollsIt) {
  Open("file://" + (folder_ / "input.html").string());
  if (HasFatalFailure()) return;
  ASSERT_TRUE(Frames([&] { return Navigated("input.html", 0); }));
  page_->SetFocus(true);
  page_->DispatchMouseMessage(kVelkMouseLeftButtonDown, 1, 50, 25);
  page_->DispatchMouseMessage(kVelkMouseLeftButtonUp, 0, 50, 25);
  for (char c : std::string("hi")) {
    page_->KeyChar(static_cast<uint32_t>(c), false);
  }
  EXPECT_TRUE(Frames([&] { return Titled("typed:hi"); }))
      << (game_.titles.empty() ? "" : game_.titles.back());
  // A character beyond the first plane comes as its two UTF-16 units, as
  // the character messages of a window bring it (the high one first); a unit
  // without its other half is no character.
  for (uint32_t unit : {0xDE00u, 0xD83Du, 0xDE00u}) page_->KeyChar(unit, false);
  page_->KeyChar(0xE9, true);
  EXPECT_TRUE(Frames([&] {
    return Titled("typed:hi\xF0\x9F\x98\x80\xC3\xA9");
  })) << (game_.titles.empty() ? "" : game_.titles.back());
  page_->MouseWheel(-120, 0, 150, 150);
  EXPECT_TRUE(Frames([&] { return Titled("scrolled:down"); }))
      << (game_.titles.empty() ? "" : game_.titles.back());
}

TEST_F(WebKitWebRenderTest, PageThatCannotLoadGivesTheFailure) {
  const std::string refused =
      "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/missing";
  Open(refused);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(Frames([&] { return Navigated("/missing", 1); }));
  EXPECT_FALSE(Navigated("/missing", 0));
  // A missing local file fails as well.
  EXPECT_TRUE(page_->ReloadWithUrl(
      ("file://" + (folder_ / "absent.html").string()).c_str()));
  EXPECT_TRUE(Frames([&] { return Navigated("absent.html", 1); }));
  // So does an address on a port the engine never connects to (a mail
  // server's), rather than load as a blank page.
  EXPECT_TRUE(page_->ReloadWithUrl("http://127.0.0.1:25/blocked"));
  EXPECT_TRUE(Frames([&] { return Navigated("/blocked", 1); }));
  EXPECT_FALSE(Navigated("about:blank", 0));
}

}  // namespace
}  // namespace velk
