// Makes a screenshot from the game's own pixels and publishes it as a space
// work (event 18003): the screenshot service (velk_screenshot.h). The
// platform's own screenshot is AsyncTakeScreenshot (event 18001).
#include <cstdint>
#include <cstdio>
#include <vector>

#include "example_loop.h"
#include "sdk/public/velk_screenshot.h"

int main(int argc, char** argv) {
  example::ExitWatch watch;
  if (!example::Start(2100, argc, argv, &watch)) return 1;
  // A 64 x 64 gradient stands in for the game's frame: RGB, 3 bytes a pixel.
  const uint32_t width = 64, height = 64;
  std::vector<uint8_t> rgb(width * height * 3);
  for (uint32_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i);
  velk::IVelkScreenshot* shot =
      VelkFactory()->VelkScreenshotHelper()->CreateScreenshotWithRawData(
          rgb.data(), static_cast<uint32_t>(rgb.size()), width, height);
  if (shot == nullptr) {
    std::printf("screenshot_publish: the screenshot could not be made\n");
  } else {
    shot->SetLocation("the first level");
    example::Listener published(
        velk::kVelkEventScreenshotPublishScreenshotFinished,
        [](velk::EventBase* event) {
          auto* work =
              static_cast<velk::velk_event::PublishScreenshotResult*>(event);
          const char* name = velk::VelkResultName(event->result);
          std::printf("screenshot_publish: result %d (%s), work %llu\n",
                      event->result, name != nullptr ? name : "no name",
                      static_cast<unsigned long long>(work->work_id.id));
        });
    velk::VelkResult posted =
        shot->AsyncPublishScreenshot("example screenshot", "publish");
    std::printf("screenshot_publish: AsyncPublishScreenshot answered %d\n",
                posted);
    if (posted == velk::kSuccess) {
      example::RunFrames(&watch, [&] { return published.count > 0; });
    }
    shot->Release();
  }
  example::Stop(&watch);
  return 0;
}
