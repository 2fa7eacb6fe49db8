// Creates a room in the background and writes its metadata once created:
// the room helper (velk_room.h); events 10003 and 10007 answer.
#include <cstdio>

#include "example_loop.h"
#include "sdk/public/velk_room.h"

namespace {

// One handler serves both events of the example and turns them into flags that the frame loops in
// main poll.
class RoomEvents : public velk::IVelkEvent {
 public:
  void OnVelkEvent(int32_t id, velk::EventBase* event) override {
    ++example::HandledEvents();
    // The id picks the branch, and whatever is not the creation event is taken as the metadata
    // answer. Registering this object for a third event therefore needs a branch of its own here.
    if (id == velk::kVelkEventRoomCreated) {
      created = event->result == velk::kSuccess;
      answered = true;
    } else {
      std::printf("room_create: metadata result %d\n", event->result);
      stored = true;
    }
  }
  // Kept apart from `created`: this one ends the wait even when creation fails, while `created`
  // decides whether metadata may be written.
  bool answered = false;
  bool created = false;
  // Set on any metadata answer, failed ones included; it means the wait is over, not that the
  // write succeeded.
  bool stored = false;
};

}  // namespace

int main(int argc, char** argv) {
  example::ExitWatch watch;
  if (!example::Start(2100, argc, argv, &watch)) return 1;
  RoomEvents events;
  // Both registrations hold a pointer to the local `events`, so they are made before the room is
  // requested and undone before main returns.
  VelkRegisterEvent(velk::kVelkEventRoomCreated, &events);
  VelkRegisterEvent(velk::kVelkEventRoomSetRoomMetadataResult, &events);
  velk::RoomOptions options(/*zone=*/1);
  options.max_members = 4;
  velk::IVelkRoom* room = VelkFactory()->VelkRoomHelper()->AsyncCreateRoom(
      options, "my room", "create");
  if (room != nullptr) {
    example::RunFrames(&watch, [&] { return events.answered; });
    // The handle came back before the creation was confirmed, so a non-null `room` alone is not
    // enough to go on to the metadata.
    if (events.created) {
      velk::VelkArray<velk::VelkKeyValue> pairs;
      velk::VelkKeyValue map;
      map.key = "map";
      map.value = "harbour";
      pairs.push_back(map);
      if (room->AsyncSetRoomMetadata(pairs, "meta") == velk::kSuccess) {
        example::RunFrames(&watch, [&] { return events.stored; });
      }
    }
    room->Release();  // leaves the room in the background
  }
  VelkUnregisterEvent(velk::kVelkEventRoomCreated, &events);
  VelkUnregisterEvent(velk::kVelkEventRoomSetRoomMetadataResult, &events);
  example::Stop(&watch);
  return 0;
}
