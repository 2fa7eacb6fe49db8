// The utilities and game information (velk_utils.h, velk_game.h): the game's
// id, the backend's time, a result code's name, the word filter's verdict
// and the login country, which answers kErrorNetworkNoAvailableDataToRead
// until the library has it (ask again next frame).
#include <cstdio>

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
  example::Stop(&watch);
  return 0;
}
