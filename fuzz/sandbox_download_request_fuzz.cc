// The sandbox platform client reads a game's download requests (1016, 1017)
// off its pipe as envelopes. Whatever it accepts as a start must be safe to
// fetch and to write: an http(s) origin, a request target without blanks or
// control bytes, an absolute local path without "." or ".." parts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sandbox/platform_client/sandbox_downloads.h"
#include "sdk/modules/velk_protocol/ipc/velk_message_parse.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"

namespace {

bool Clean(const std::string& text) {
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

bool SafePath(const std::string& path) {
  if (path.empty() || path[0] != '/' || path.back() == '/') return false;
  if (path.find('\\') != std::string::npos) return false;
  if (path.find('\0') != std::string::npos) return false;
  const std::string framed = path + "/";
  return framed.find("/../") == std::string::npos &&
         framed.find("/./") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velk::velk_game_protocol::VelkGameMessage message;
  if (!velk::ParseMessageFromArray(data, size, &message)) return 0;
  const velk::sandbox::DownloadCommand command =
      velk::sandbox::ReadDownloadCommand(message);
  if (command.kind == velk::sandbox::DownloadCommand::Kind::kStart) {
    const bool origin_ok = command.origin.rfind("http://", 0) == 0 ||
                           command.origin.rfind("https://", 0) == 0;
    if (!origin_ok || !Clean(command.origin) || command.target.empty() ||
        command.target[0] != '/' || !Clean(command.target) ||
        !SafePath(command.local_path) || command.uuid.empty()) {
      std::abort();
    }
  }
  const std::string shown =
      velk::sandbox::UrlWithoutSignature(command.remote_url);
  if (shown.find("?sign=") != std::string::npos) std::abort();
  return 0;
}
