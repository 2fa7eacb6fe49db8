/*
 * Plays the platform's side of a screenshot: a request that asks the platform for the picture
 * makes OnMessage write two fixed PNG files and pass an answer with their paths to the send
 * callback. Any other message, and a request the game serves itself, ends without a file or an
 * answer. The picture never shows the game; only the file names change between requests, through a
 * counter kept in the object.
 */
#include "sandbox/platform_client/sandbox_screenshots.h"

#include <fstream>
#include <utility>

namespace velk::sandbox {
namespace {

// A 4 x 2 RGB picture and its 2 x 1 thumbnail, as PNG files.
constexpr char kImageHex[] =
    "89504e470d0a1a0a0000000d4948445200000004000000020802000000f0caea340000"
    "001f49444154789c05c1310100000c8330e44c0e727a227d09d09134023bd3660f4dca"
    "0721749c5f780000000049454e44ae426082";
constexpr char kThumbnailHex[] =
    "89504e470d0a1a0a0000000d49484452000000020000000108020000007b40e8dd0000"
    "000f49444154789c63606068d06068000002ff0129020ddf4f0000000049454e44ae42"
    "6082";

// Two digits make one byte, so "89" becomes 0x89. std::stoi throws on text that is not hex, which
// the constants above never are.
std::string Bytes(const char* hex) {
  std::string out;
  for (size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16));
  }
  return out;
}

bool Write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  return static_cast<bool>(out);
}

}  // namespace

SandboxScreenshots::SandboxScreenshots(std::string folder, Send send)
    : folder_(std::move(folder)), send_(std::move(send)) {}

void SandboxScreenshots::OnMessage(
    const velk_game_protocol::VelkGameMessage& message) {
  if (message.cmd() != velk_game_protocol::VELK_GX_TAKE_SCREENSHOT_REQUEST ||
      !message.has_take_screenshot_request()) {
    return;
  }
  const auto& request = message.take_screenshot_request();
  // The game takes this one itself: the platform answers nothing.
  if (!request.take_screenshot()) return;
  const std::string name = folder_ + "/shot_" + std::to_string(++taken_);
  const std::string image = name + ".png";
  const std::string thumbnail = name + "_thumb.png";
  // A failed image write skips the thumbnail. Either failure gives ret 1 and two empty paths, even
  // if the image is already on disk.
  const bool written =
      Write(image, Bytes(kImageHex)) && Write(thumbnail, Bytes(kThumbnailHex));
  velk_game_protocol::VelkGameMessage answer;
  answer.set_cmd(velk_game_protocol::VELK_XG_TAKE_SCREENSHOT_RESPONSE);
  auto* response = answer.mutable_take_screenshot_response();
  response->set_ret(written ? 0 : 1);
  response->set_game_id(request.game_id());
  response->set_screenshot_id(request.screenshot_id());
  response->set_user_data(request.user_data());
  response->set_image_path(written ? image : "");
  response->set_thumbnail_path(written ? thumbnail : "");
  send_(answer);
}

}  // namespace velk::sandbox
