// Reads the first page of the player's subscribed mods (event 4001): the user
// space service (velk_user_space.h). A work of the page is opened with
// OpenSpaceWork and installed with IVelkSpaceWork::StartSync (event 4005).
#include <cstdio>

#include "example_loop.h"
#include "sdk/public/velk_user_space.h"

int main(int argc, char** argv) {
  example::ExitWatch watch;
  if (!example::Start(2100, argc, argv, &watch)) return 1;
  velk::IVelkUserSpaceHelper* space = VelkFactory()->VelkUserSpaceHelper();
  {
    example::Listener page(
        velk::kVelkEventUserSpaceGetMySubscribedWorksResult,
        [](velk::EventBase* event) {
          auto* works =
              static_cast<velk::velk_event::AsyncGetMySubscribedWorksResult*>(
                  event);
          // The total and the page size are separate numbers: 45 works with 20 on this page would
          // print "45 works, 20 here".
          std::printf("space_works_subscribed: result %d, %d works, %u here\n",
                      event->result, works->total_available_works,
                      works->spacework_descriptors.size());
          // Bounded by the entries this page holds, not by total_available_works, which can be
          // larger and would index past the array.
          for (uint32_t i = 0; i < works->spacework_descriptors.size(); ++i) {
            const velk::VelkSpaceWorkDescriptor& work =
                works->spacework_descriptors.Item(i);
            // The cast gives printf the exact type %llu expects, whichever integer type the
            // platform uses for 64-bit ids.
            std::printf("work %llu \"%s\"\n",
                        static_cast<unsigned long long>(work.id.id),
                        work.name.c_str());
          }
        });
    velk::VelkResult posted = space->AsyncGetMySubscribedWorks(
        0, 20, velk::kVelkSpaceWorkTypeMod, velk::VelkQueryWorkFileOptions(),
        "subscribed");
    std::printf(
        "space_works_subscribed: AsyncGetMySubscribedWorks answered %d\n",
        posted);
    // Waits only for a request that was accepted, since a refused one gives no reason to expect
    // the event. An empty page still counts as an answer and ends the wait.
    if (posted == velk::kSuccess) {
      example::RunFrames(&watch, [&] { return page.count > 0; });
    }
  }
  example::Stop(&watch);
  return 0;
}
