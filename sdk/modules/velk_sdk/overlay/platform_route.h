// How the overlay components (popup windows, browser windows, and later the
// floating windows and voice) hand a game message to the platform client: on
// the game's pipe, or, when the library runs inside the platform client
// itself (SDK type 2), on the game's cross channel.
#ifndef VELK_SDK_MODULES_VELK_SDK_OVERLAY_PLATFORM_ROUTE_H_
#define VELK_SDK_MODULES_VELK_SDK_OVERLAY_PLATFORM_ROUTE_H_

#include <cstdint>
#include <functional>

namespace velk {

namespace velk_game_protocol {
class VelkGameMessage;
}  // namespace velk_game_protocol

// The game's pipe to the platform client: the low 32 bits of the game id
// above 1,500,000,000 (wrapping at 2^32).
uint32_t GamePipeIdOf(uint64_t game_id);

// The services a send needs; LibraryRoute() gives the library's own (the
// SDK globals, the pipe manager, the cross-channel manager). Tests record
// instead. Every member may be called from any thread.
struct PlatformRoute {
  std::function<int32_t()> sdk_type;
  std::function<bool(uint32_t)> pipe_available;
  std::function<bool(uint32_t, const velk_game_protocol::VelkGameMessage&)>
      send_pipe;
  std::function<bool(uint32_t)> cross_available;
  std::function<bool(uint32_t, const velk_game_protocol::VelkGameMessage&)>
      send_cross;

  static PlatformRoute LibraryRoute();
};

// What became of one send.
struct PlatformSend {
  enum Outcome {
    kSent,         // handed over; the platform answers later, if at all
    kUnavailable,  // the pipe or channel is not there: nothing was sent
    kSendFailed,   // there, but it did not take the message
  };
  Outcome outcome = kUnavailable;
  bool on_cross = false;  // the cross channel rather than the pipe
  uint32_t channel = 0;   // the pipe or channel id asked for

  bool sent() const { return outcome == kSent; }
  // The common answer of a platform request: 0 once sent, else 1.
  int32_t result() const { return sent() ? 0 : 1; }
};

// Sends `message` for `game_id`: with SDK type 2 on cross channel
// VelkCrossMgr::ChannelIdOfGame(game_id), else on GamePipeIdOf(game_id).
// Asks whether the pipe or channel is available first and sends only then.
// Never waits for the write or for an answer; logs nothing (each caller has
// its own wording).
PlatformSend SendToPlatform(const PlatformRoute& route, uint64_t game_id,
                            const velk_game_protocol::VelkGameMessage& message);

// The pipe-only form, for the requests that go on the game's pipe whatever
// the SDK type.
PlatformSend SendToPlatformPipe(
    const PlatformRoute& route, uint64_t game_id,
    const velk_game_protocol::VelkGameMessage& message);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_OVERLAY_PLATFORM_ROUTE_H_
