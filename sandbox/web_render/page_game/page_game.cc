// A game of its own on the installed SDK that renders a web page off-screen
// and looks at what it draws: the page named by PAGE_URL, a block of
// #3366cc at (20, 30) to (80, 70) on a white page. It writes the newest
// frame as a binary PPM to PAGE_FRAME (when set) and says on standard output
// whether the block is where the page puts it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "sdk/public/velk_browser.h"
#include "sdk/public/velk_sdk.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 200;

class PageHandler : public velk::IVelkEvent {
 public:
  void OnVelkEvent(int32_t id, velk::EventBase* event) override {
    if (id == velk::kVelkEventBrowserNavigeteResult) {
      auto* done =
          static_cast<velk::velk_event::BrowserRenderNavigateResult*>(event);
      std::printf("page_game: navigated %s result %d\n", done->url.c_str(),
                  static_cast<int>(done->result));
      loaded = loaded || done->result == velk::kSuccess;
      return;
    }
    auto* paint =
        static_cast<velk::velk_event::BrowserNeedsPaintRequest*>(event);
    if (paint->bgra_data == nullptr) return;
    width = paint->bgra_width;
    height = paint->bgra_height;
    // The pixels are the event's only while it is delivered: keep a copy.
    frame.assign(paint->bgra_data,
                 paint->bgra_data + static_cast<size_t>(width) * height * 4);
  }

  bool BlockAt(int x, int y) const {
    if (x >= width || y >= height) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(
        frame.data() + (static_cast<size_t>(y) * width + x) * 4);
    return p[0] == 0xcc && p[1] == 0x66 && p[2] == 0x33;
  }

  bool loaded = false;
  int width = 0, height = 0;
  std::vector<char> frame;
};

void WriteFrame(const PageHandler& page, const char* path) {
  FILE* out = std::fopen(path, "wb");
  if (out == nullptr) return;
  std::fprintf(out, "P6\n%d %d\n255\n", page.width, page.height);
  for (size_t i = 0; i + 3 < page.frame.size(); i += 4) {
    const char rgb[3] = {page.frame[i + 2], page.frame[i + 1], page.frame[i]};
    std::fwrite(rgb, 1, 3, out);
  }
  std::fclose(out);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const char* url = std::getenv("PAGE_URL");
  const char* id_text = std::getenv("PAGE_GAME_ID");
  const uint64_t game_id =
      id_text != nullptr ? std::strtoull(id_text, nullptr, 10) : 2300;
  if (url == nullptr || !VelkPrepareEnvironment(game_id, argc, argv)) {
    std::printf("page_game: no page or not started by the platform\n");
    return 1;
  }
  PageHandler page;
  VelkRegisterEvent(velk::kVelkEventBrowserPaint, &page);
  VelkRegisterEvent(velk::kVelkEventBrowserNavigeteResult, &page);
  if (!VelkInitialize()) return 1;
  velk::CreateCustomerDrawBrowserOptions options;
  options.content_window_width = kWidth;
  options.content_window_height = kHeight;
  velk::VelkResult result = velk::kFailure;
  velk::IVelkBrowserRender* render =
      VelkFactory()->VelkBrowserHelper()->CreateCustomerDrawBrowser(
          url, "page", options, &result);
  std::printf("page_game: created %d\n", static_cast<int>(result));
  bool seen = false;
  for (int frame = 0; render != nullptr && frame < 3000 && !seen; ++frame) {
    VelkFireEvents();
    seen = page.loaded && page.BlockAt(21, 31) && page.BlockAt(78, 68) &&
           !page.BlockAt(18, 28) && !page.BlockAt(82, 72);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (const char* keep = std::getenv("PAGE_FRAME")) WriteFrame(page, keep);
  if (render != nullptr) render->Release();
  VelkUnregisterEvent(velk::kVelkEventBrowserPaint, &page);
  VelkUnregisterEvent(velk::kVelkEventBrowserNavigeteResult, &page);
  VelkFinalize();
  std::printf("page_game: %s\n", seen ? "block drawn" : "no block");
  return seen ? 0 : 1;
}
