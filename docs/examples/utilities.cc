// The utilities and game information (velk_utils.h, velk_game.h): the game's
// id, the backend's time, a result code's name, the word filter's verdict,
// the login country, which answers kErrorNetworkNoAvailableDataToRead until
// the library has it (ask again next frame), and a burst of image reads: each
// call that answered 0 is followed by exactly one event 8003, however many
// wait, and the frames take all that came (example::FireFrameEvents).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "example_loop.h"
#include "sdk/public/velk_game.h"
#include "sdk/public/velk_utils.h"

int main(int argc, char** argv) {
  example::ExitWatch watch;
  if (!example::Start(2100, argc, argv, &watch)) return 1;
  velk::IVelkUtils* utils = VelkFactory()->VelkUtils();
  velk::IVelkGame* game = VelkFactory()->VelkGame();
  std::printf("utilities: game %llu, server time %u\n",
              static_cast<unsigned long long>(game->GetGameID().id),
              utils->GetTimeFromServer());

  velk::VelkString name;
  utils->GetErrorString(velk::kErrorLeaderboardNotBePrepared, &name);
  std::printf("utilities: code %d is %s\n",
              velk::kErrorLeaderboardNotBePrepared, name.c_str());

  velk::VelkDirtyWordsCheckResult verdict;
  velk::VelkResult filtered = utils->DirtyWordsFilter("hello", true, &verdict);
  std::printf("utilities: DirtyWordsFilter answered %d, verdict %u\n", filtered,
              verdict.dirty_type);

  velk::VelkString country;
  velk::VelkResult asked = velk::kFailure;
  example::RunFrames(
      &watch,
      [&] {
        asked = utils->GetCountryCodeOfCurrentLoggedInIP(&country);
        return asked != velk::kErrorNetworkNoAvailableDataToRead;
      },
      300);
  std::printf("utilities: country answered %d \"%s\"\n", asked,
              country.c_str());

  // A picture of one pixel, read 10,000 times in one frame.
  const std::string picture =
      (std::filesystem::temp_directory_path() / "velk_utilities_pixel.ppm")
          .string();
  std::ofstream(picture, std::ios::binary) << "P6\n1 1\n255\n\x10\x20\x30";
  constexpr int kReads = 10000;
  std::vector<int> answers(kReads, 0);
  int decoded = 0;
  example::Listener images(velk::kVelkEventUtilsGetImageDataResult,
                           [&](velk::EventBase* event) {
                             int index = std::stoi(event->user_data.c_str());
                             ++answers[index];
                             if (event->result == velk::kSuccess) ++decoded;
                           });
  int posted = 0;
  for (int i = 0; i < kReads; ++i) {
    velk::VelkString user_data(std::to_string(i).c_str());
    if (utils->AsyncGetImageData(picture.c_str(), 0, 0, user_data) ==
        velk::kSuccess) {
      ++posted;
    }
  }
  // A long frame (a loading screen's) lets the answers pile up meanwhile:
  // none is lost.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  int frames = 0;
  example::RunFrames(
      &watch,
      [&] {
        ++frames;
        return images.count >= posted;
      },
      600);
  int once = 0;
  for (int count : answers) once += count == 1;
  std::filesystem::remove(picture);
  std::printf(
      "utilities: %d image reads posted, %d answers in %d frames, %d decoded, "
      "%d calls answered once\n",
      posted, images.count, frames, decoded, once);
  example::Stop(&watch);
  return posted == kReads && images.count == kReads && once == kReads &&
                 decoded == kReads
             ? 0
             : 1;
}
