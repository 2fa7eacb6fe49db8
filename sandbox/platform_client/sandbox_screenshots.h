// The platform's screenshot role in the sandbox client: a take request (1022
// asking the platform to take it) is answered with 134 naming a PNG and its
// thumbnail, written into the client's screenshot folder for each request.
#ifndef VELK_SANDBOX_PLATFORM_CLIENT_SANDBOX_SCREENSHOTS_H_
#define VELK_SANDBOX_PLATFORM_CLIENT_SANDBOX_SCREENSHOTS_H_

#include <cstdint>
#include <functional>
#include <string>

#include "sdk/modules/velk_protocol/velk_game_message.pb.h"

namespace velk::sandbox {

// On the client's reader thread.
class SandboxScreenshots {
 public:
  using Send = std::function<bool(const velk_game_protocol::VelkGameMessage&)>;

  SandboxScreenshots(std::string folder, Send send);

  void OnMessage(const velk_game_protocol::VelkGameMessage& message);

 private:
  std::string folder_;
  Send send_;
  uint32_t taken_ = 0;
};

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_PLATFORM_CLIENT_SANDBOX_SCREENSHOTS_H_
