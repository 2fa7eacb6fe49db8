// Waits for the platform client's DLC list (event 17006) and prints each DLC
// with whether the player has it installed: the DLC service (velk_dlc.h). An
// install goes on with AsyncInstallDlc (events 17001 to 17004).
#include <cstdio>

#include "example_loop.h"
#include "sdk/public/velk_dlc.h"

int main(int argc, char** argv) {
  example::ExitWatch watch;
  if (!example::Start(2100, argc, argv, &watch)) return 1;
  velk::IVelkDlcHelper* dlcs = VelkFactory()->VelkDlcHelper();
  {
    example::Listener ready(velk::kVelkEventDlcCheckAllDlcsStateReadyResult,
                            [](velk::EventBase*) {});
    dlcs->AsyncCheckAllDlcsStateReady("ready");
    example::RunFrames(&watch, [&] { return ready.count > 0; });
    if (ready.count == 0) {
      std::printf("dlc_list: the platform sent no DLC list\n");
    }
  }
  std::printf("dlc_list: %u DLCs\n", dlcs->GetDlcCount());
  for (uint32_t i = 0; i < dlcs->GetDlcCount(); ++i) {
    velk::VelkDlcInfo dlc;
    if (!dlcs->GetDlcInfo(i, &dlc)) continue;
    std::printf("dlc %llu \"%s\" installed %d\n",
                static_cast<unsigned long long>(dlc.dlc_id.id),
                dlc.name.c_str(), dlcs->IsDlcInstalled(dlc.dlc_id) ? 1 : 0);
  }
  example::Stop(&watch);
  return 0;
}
