// Lists the game's small-object slots with the state of their local copies
// (event 24001) and downloads the slots that are not up to date (event
// 24002): the small-object service (velk_small_object.h).
#include <cstdio>

#include "example_loop.h"
#include "sdk/public/velk_small_object.h"

int main(int argc, char** argv) {
  example::ExitWatch watch;
  if (!example::Start(2100, argc, argv, &watch)) return 1;
  velk::IVelkSmallObjectServiceHelper* objects =
      VelkFactory()->VelkSmallObjectServiceHelper();
  // Declared outside the block because it carries the result from one step to the next: the
  // query's callback fills it by reference, and the download reads it after that listener is gone.
  velk::VelkArray<uint32_t> stale;
  {
    example::Listener states(
        velk::kVelkEventSmallObjectServiceQueryObjectStateResult,
        [&stale](velk::EventBase* event) {
          auto* listed =
              static_cast<velk::velk_event::VelkSmallObjectStateQueryResult*>(
                  event);
          // The service's own codes (24001 to 24009) are in
          // velk_small_object.h.
          std::printf("small_objects: result %d, %u slots\n", event->result,
                      listed->objects_state.size());
          for (uint32_t i = 0; i < listed->objects_state.size(); ++i) {
            const velk::VelkSmallObjectState& slot =
                listed->objects_state.Item(i);
            std::printf("slot %u state %d\n", slot.index, slot.update_state);
            // Any state other than up to date counts as stale. With slots 0, 1 and 2 where only 0
            // is current, the list becomes {1, 2}. It takes slot.index rather than the loop
            // position, since the two need not match.
            if (slot.update_state != velk::kVelkSmallObjectUpToDate) {
              stale.push_back(slot.index);
            }
          }
        });
    velk::VelkResult posted = objects->AsyncQueryObjectState("states");
    std::printf("small_objects: AsyncQueryObjectState answered %d\n", posted);
    if (posted == velk::kSuccess) {
      example::RunFrames(&watch, [&] { return states.count > 0; });
    }
  }
  // The list is also empty when the query was refused or listed no slots, so no download is
  // requested in those cases either.
  if (stale.size() > 0) {
    example::Listener downloaded(
        velk::kVelkEventSmallObjectServiceDownloadResult,
        [](velk::EventBase* event) {
          std::printf("small_objects: download result %d\n", event->result);
        });
    // The whole list goes out in one call, and the wait ends on the first download event whatever
    // its result.
    if (objects->AsyncDownloadObjects(stale, "download") == velk::kSuccess) {
      example::RunFrames(&watch, [&] { return downloaded.count > 0; });
    }
  }
  example::Stop(&watch);
  return 0;
}
