/*
 * Turns calls from the game and packages from the platform client into pipe messages, screenshot
 * files and events. The public class forwards to an implementation that reaches ids, pipe and
 * storage root through a Route, so the same logic runs with other endpoints. A take request goes
 * out over the pipe, and its answer comes back later through ReceivePackageFromPlatform and
 * becomes a result event. The hook flag decides who takes the picture when the hot key is pressed.
 * Raw pixels are first written as a BMP file and then follow the same path as an image file the
 * game already has.
 */
#include "sdk/modules/velk_sdk/screenshot/velk_screenshot_helper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <mutex>
#include <random>

#include "platform/private_dir.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/common/neutral_answer.h"
#include "sdk/common/notice_ids.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_sdk/pipe/named_pipe_mgr.h"
#include "sdk/modules/velk_sdk/screenshot/velk_screenshot.h"
#include "sdk/public/velk_space_work_types.h"

namespace velk {
namespace {

// Notices: the player's ask for a screenshot.
const NoticeIds kNotices{kVelkEventScreenshotTakeScreenshotRequest};

using velk_game_protocol::VelkGameMessage;

// Added to the game id to form the pipe id, so game 2100 talks over pipe 1500002100.
constexpr uint32_t kPipeIdBase = 1500000000;
// The Windows virtual-key code of F12, sent to the platform as a plain number.
constexpr uint32_t kF12 = 0x7B;
// The 14-byte file header plus the 40-byte info header; the pixels start right after it.
constexpr uint32_t kBmpHeaderBytes = 54;

// Writes in little-endian order whatever the host's byte order is. The string must already reach
// past at + 1, because nothing here grows it.
void Put16(std::string* out, size_t at, uint16_t v) {
  (*out)[at] = static_cast<char>(v & 0xFF);
  (*out)[at + 1] = static_cast<char>(v >> 8);
}

void Put32(std::string* out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*out)[at + i] = static_cast<char>(v >> (8 * i));
}

// A fresh random GUID text, "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
std::string GuidText() {
  // Calls from several threads share one random_device, and the standard does not promise that
  // concurrent use of it works, hence the lock.
  static std::mutex lock;
  static std::random_device device;
  uint8_t bytes[16];
  {
    std::lock_guard<std::mutex> hold(lock);
    for (auto& b : bytes) b = static_cast<uint8_t>(device());
  }
  // The high nibble becomes the version 4 and the two top bits of byte 8 the variant. For example
  // 0xA7 turns into 0x47 here, and 0x3C into 0xBC on the next line.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  // 32 hex digits, 4 hyphens and the terminating zero.
  char text[37];
  std::snprintf(text, sizeof(text),
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x"
                "%02x%02x",
                bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5],
                bytes[6], bytes[7], bytes[8], bytes[9], bytes[10], bytes[11],
                bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

// Answers 0 for an empty path or a file that cannot be examined, so the caller cannot tell those
// from an empty file.
uint32_t FileSize32(const std::string& path) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<uint32_t>(static_cast<uint64_t>(st.st_size));
}

}  // namespace

// For 3 × 2 pixels a source row is 9 bytes and 18 bytes are needed; the padded row is 12, the
// image 24 and the whole file 78 bytes.
std::string ScreenshotBmpBytes(const void* rgb_data, uint64_t len,
                               uint32_t width, uint32_t height) {
  uint64_t row = 0, pixels = 0;
  // The sizes come from the game, so the products are computed with overflow checks before len is
  // compared. A wrapped product could look small enough to pass, and the copy below would then
  // read past the pixels.
  if (rgb_data == nullptr || width == 0 || height == 0 ||
      __builtin_mul_overflow(uint64_t{width}, uint64_t{3}, &row) ||
      __builtin_mul_overflow(row, uint64_t{height}, &pixels) || len < pixels) {
    return {};
  }
  // Rounds up to a multiple of 4: 9 becomes 12, while 12 stays 12.
  const uint64_t padded_row = (row + 3) & ~uint64_t{3};
  uint64_t image = 0;
  // The header stores the file size in 32 bits, so the image may take at most UINT32_MAX less the
  // 54 header bytes.
  if (__builtin_mul_overflow(padded_row, uint64_t{height}, &image) ||
      image > UINT32_MAX - kBmpHeaderBytes) {
    return {};
  }
  // The zero fill is relied on twice: it supplies the padding after each row and the header fields
  // not set below, such as compression 0 for plain pixels.
  std::string out(kBmpHeaderBytes + image, '\0');
  // Stored low byte first, this gives the letters "BM" that open a BMP file.
  Put16(&out, 0, 0x4D42);
  Put32(&out, 2, static_cast<uint32_t>(image + kBmpHeaderBytes));
  Put32(&out, 10, kBmpHeaderBytes);
  Put32(&out, 14, 40);
  Put32(&out, 18, width);
  // A positive height means the bottom row comes first, which is the order of the source, so rows
  // are copied without being flipped.
  Put32(&out, 22, height);
  Put16(&out, 26, 1);
  Put16(&out, 28, 24);
  Put32(&out, 34, static_cast<uint32_t>(image));
  const auto* source = static_cast<const char*>(rgb_data);
  // Source and target advance by different strides: with 9-byte rows, row 1 is read at 9 and
  // written at 54 + 12.
  for (uint64_t y = 0; y < height; ++y) {
    std::memcpy(out.data() + kBmpHeaderBytes + y * padded_row, source + y * row,
                row);
  }
  return out;
}

// Holds the hot-key state and the screenshot folder. Nothing here waits for the platform: requests
// are sent, and answers arrive as separate packages.
class VelkScreenshotHelper::Pimpl {
 public:
  explicit Pimpl(Route route) : route_(std::move(route)) {}

  // The pixels are checked and converted before anything touches the disk, so bad sizes leave no
  // file or folder behind. The finished file is then handled like any local image.
  IVelkScreenshot* CreateScreenshotWithRawData(const void* data, uint32_t len,
                                               uint32_t width,
                                               uint32_t height) {
    const std::string bmp = ScreenshotBmpBytes(data, len, width, height);
    if (bmp.empty()) {
      VELK_LOGF_ERROR(
          "[VelkScreenshotHelper]CreateScreenshotWithRawData failed, invalid "
          "params: data=%p, len=%u, width=%u, height=%u",
          data, len, width, height);
      return nullptr;
    }
    // Must come before the path is built, since image_temp_path_ stays empty until this has
    // succeeded.
    if (!InitImageTempPath()) return nullptr;
    const std::string path = image_temp_path_ + GuidText() + ".bmp";
    if (!CreateBmpFile(bmp, path)) {
      VELK_LOGF_ERROR(
          "[VelkScreenshotHelper]CreateScreenshotWithRawData failed. can't "
          "create bmp file.");
      return nullptr;
    }
    // No thumbnail exists for raw pixels, which the empty path expresses.
    return CreateScreenshotWithLocalImage(path, "");
  }

  // Each call makes a publish folder of its own, so two screenshots of the same image do not share
  // one. Only the image is checked for existence; the thumbnail path is passed on as given.
  IVelkScreenshot* CreateScreenshotWithLocalImage(const std::string& image,
                                                  const std::string& thumb) {
    if (image.empty() || access(image.c_str(), F_OK) != 0) {
      VELK_LOGF_ERROR(
          "[VelkScreenshotHelper]CreateScreenshotWithLocalImage failed. image "
          "is not exist:%s.",
          image.c_str());
      return nullptr;
    }
    const std::string folder = CreateImagePublishFolder();
    if (folder.empty()) {
      VELK_LOGF_ERROR(
          "[VelkScreenshotHelper]CreateScreenshotWithLocalImage failed. can't "
          "create a valid publish dir.");
      return nullptr;
    }
    auto* shot = new VelkScreenshot(VelkScreenshot::MakeImplementation());
    shot->InitPath(image, thumb, folder);
    return shot;
  }

  // With take false the message still goes out: it is how a hot-key press is answered when the
  // platform should take no picture. If the pipe is down or the send fails, a failure result
  // carrying the same user data is fired before false is returned.
  bool AsyncTakeScreenshot(const std::string& user_data, uint32_t screenshot_id,
                           bool take) {
    const uint32_t pipe = PipeId();
    if (!route_.pipe_available(pipe)) {
      VELK_LOGF_ERROR(
          "[VelkScreenshotHelper]AsyncTakeScreenshot, pipe not available");
      FireTakeScreenshotResult(kFailure, user_data, "", 0, "", 0);
      return false;
    }
    VelkGameMessage message;
    message.set_cmd(velk_game_protocol::VELK_GX_TAKE_SCREENSHOT_REQUEST);
    auto* request = message.mutable_take_screenshot_request();
    request->set_game_id(route_.game_id());
    request->set_velk_id(route_.velk_id());
    request->set_screenshot_id(screenshot_id);
    request->set_take_screenshot(take);
    request->set_user_data(user_data);
    if (!route_.send_pipe(pipe, message)) {
      VELK_LOGF_ERROR(
          "[VelkScreenshotHelper]AsyncTakeScreenshot, send pkg failed");
      FireTakeScreenshotResult(kFailure, user_data, "", 0, "", 0);
      return false;
    }
    VELK_LOGF_TRACE(
        "[VelkScreenshotHelper]AsyncTakeScreenshot, send pkg success:game_id="
        "%llu, velk_id=%llu, user_data=%s",
        static_cast<unsigned long long>(route_.game_id()),
        static_cast<unsigned long long>(route_.velk_id()), user_data.c_str());
    return true;
  }

  void HookScreenshotHotKey(bool hook) {
    VELK_LOGF_TRACE("[VelkScreenshotHelper]HookScreenshotHotKey, hook = [%u]",
                    hook ? 1u : 0u);
    // Stored before the notice, which reads the flag again; the other order would report the old
    // state.
    game_hooked_ = hook;
    NotifyCrossHotkeyInfo();
  }

  bool IsScreenshotHotKeyHooked() {
    // Read once, so the logged and the returned value agree even if another thread changes the
    // flag in between.
    const bool hooked = game_hooked_;
    VELK_LOGF_TRACE(
        "[VelkScreenshotHelper]IsScreenshotHotKeyHooked, game_hooked_ = [%u]",
        hooked ? 1u : 0u);
    return hooked;
  }

  // Commands other than these three are ignored without a log line.
  void ReceivePackageFromPlatform(const VelkGameMessage& message) {
    switch (message.cmd()) {
      case velk_game_protocol::VELK_XG_SCREENSHOT_HOTKEY_INFO_REQUEST:
        NotifyCrossHotkeyInfo();
        break;
      case velk_game_protocol::VELK_XG_SCREENSHOT_HOTKEY_PRESSED:
        OnHotkeyPressed(message.screenshot_hotkey_pressed());
        break;
      case velk_game_protocol::VELK_XG_TAKE_SCREENSHOT_RESPONSE:
        OnTakeScreenshotResponse(message.take_screenshot_response());
        break;
      default:
        break;
    }
  }

 private:
  // Uses the low 32 bits of the game id; the sum is unsigned.
  uint32_t PipeId() const {
    return static_cast<uint32_t>(route_.game_id()) + kPipeIdBase;
  }

  // The folder of this game and player inside the per-user private root:
  // screenshot files are the player's own, never in a folder another user
  // could name in advance. Without it no screenshot file is written.
  bool InitImageTempPath() {
    std::lock_guard<std::mutex> hold(path_lock_);
    // Only the first call does the work. If it failed, the path is still empty and later calls
    // answer false at once, without another attempt.
    if (temp_path_ready_) return !image_temp_path_.empty();
    VELK_LOGF_TRACE("[VelkScreenshotHelper]temp path initialize.");
    temp_path_ready_ = true;
    std::string error;
    // The trailing slash lets callers append a file or folder name directly.
    const std::string folder = route_.private_root + "/" +
                               std::to_string(route_.game_id()) + "/" +
                               std::to_string(route_.velk_id()) + "/";
    // The root is checked first, and a refused root stops the expression, so no game or player
    // folder is made inside it.
    if (!platform::EnsurePrivateDir(route_.private_root, &error) ||
        !platform::CreateMissingFolders(folder, &error)) {
      VELK_LOGF_ERROR("[VelkScreenshotHelper]InitImageTempPath failed: %s",
                      error.c_str());
      return false;
    }
    // Assigned only after both steps succeeded; a non-empty path therefore means that the folder
    // was made ready.
    image_temp_path_ = folder;
    VELK_LOGF_TRACE("[VelkScreenshotHelper]InitImageTempPath: %s",
                    image_temp_path_.c_str());
    return true;
  }

  // Reads image_temp_path_ without the lock. That works because the path is written at most once,
  // before InitImageTempPath first returns true.
  std::string CreateImagePublishFolder() {
    if (!InitImageTempPath()) return {};
    std::string folder = image_temp_path_ + GuidText() + "/";
    std::string error;
    if (!platform::CreateMissingFolders(folder, &error)) {
      VELK_LOGF_ERROR(
          "[VelkScreenshotHelper]CreateImagePublishFolder failed. can't "
          "create folder:%s",
          folder.c_str());
      return {};
    }
    return folder;
  }

  static bool CreateBmpFile(const std::string& bytes, const std::string& path) {
    // Mode 0600 keeps the picture readable by its owner only, and O_CLOEXEC keeps the descriptor
    // out of programs the process starts.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
      VELK_LOGF_ERROR("[VelkScreenshotHelper]CreateBmpFile failed. err=%u",
                      static_cast<unsigned>(errno));
      return false;
    }
    bool ok = WriteBufferToFile(fd, bytes.data(), bytes.size());
    // close stands first so that the descriptor is released even after a failed write. Its own
    // result counts too, as some write errors show up only on closing.
    ok = ::close(fd) == 0 && ok;
    return ok;
  }

  // write may accept only part of the data, so the loop goes on from what was taken: if 50 of 78
  // bytes went out, the next call offers the last 28. An interrupted call is repeated.
  static bool WriteBufferToFile(int fd, const char* data, size_t count) {
    size_t done = 0;
    while (done < count) {
      const ssize_t n = ::write(fd, data + done, count - done);
      if (n < 0 && errno == EINTR) continue;
      // Zero counts as a failure as well, because a write that never advances would keep the loop
      // running forever.
      if (n <= 0) {
        VELK_LOGF_ERROR(
            "[VelkScreenshotHelper]WriteBufferToFile failed. err=%u",
            static_cast<unsigned>(errno));
        return false;
      }
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // A failed notice is only logged. The platform learns the state at the next HookScreenshotHotKey
  // call or when it asks for it.
  void NotifyCrossHotkeyInfo() {
    const uint32_t pipe = PipeId();
    if (!route_.pipe_available(pipe)) {
      VELK_LOGF_ERROR(
          "[VelkScreenshotHelper]NotifyCrossHotkeyInfo, pipe not available");
      return;
    }
    // Both flags are copied first, so the message and the log line below describe the same state.
    const bool enable = hotkey_enabled_;
    const bool hook = game_hooked_;
    VelkGameMessage message;
    message.set_cmd(velk_game_protocol::VELK_GX_SCREENSHOT_HOTKEY_INFO);
    auto* info = message.mutable_screenshot_hotkey_info();
    info->set_game_id(route_.game_id());
    info->set_velk_id(route_.velk_id());
    info->set_hotkey(hotkey_);
    info->set_enable(enable);
    info->set_hook(hook);
    if (!route_.send_pipe(pipe, message)) {
      VELK_LOGF_ERROR(
          "[VelkScreenshotHelper]NotifyCrossHotkeyInfo, send pkg failed");
      return;
    }
    VELK_LOGF_TRACE(
        "[VelkScreenshotHelper]NotifyCrossHotkeyInfo, send pkg success:game_id="
        "%llu, velk_id=%llu, hotkey=%u, enable=%s, hook=%s",
        static_cast<unsigned long long>(info->game_id()),
        static_cast<unsigned long long>(info->velk_id()), hotkey_,
        enable ? "true" : "false", hook ? "true" : "false");
  }

  // Each branch answers the platform with the screenshot id of the press, and the take flag tells
  // it whether to make the picture. Only the hooked branch also raises a request event for the
  // game.
  void OnHotkeyPressed(
      const velk_game_protocol::VelkScreenshotHotkeyPressed& pressed) {
    VELK_LOGF_TRACE(
        "[VelkScreenshotHelper]OnHotkeyPressed: game_id=%llu, screenshot_id=%u",
        static_cast<unsigned long long>(pressed.game_id()),
        pressed.screenshot_id());
    if (!hotkey_enabled_) {
      AsyncTakeScreenshot("", pressed.screenshot_id(), false);
      VELK_LOGF_TRACE(
          "[VelkScreenshotHelper]OnHotkeyPressed: hotkey disable, ignore the "
          "msg.");
    } else if (!game_hooked_) {
      VELK_LOGF_TRACE(
          "[VelkScreenshotHelper]OnHotkeyPressed: try to take a screenshot.");
      AsyncTakeScreenshot("", pressed.screenshot_id(), true);
    } else {
      // The game takes this one itself; the platform is told to take none.
      AsyncTakeScreenshot("", pressed.screenshot_id(), false);
      VELK_LOGF_TRACE(
          "[VelkScreenshotHelper]OnHotkeyPressed: game hooked screenshot, send "
          "req evt.");
      FireScreenshotRequestInfo("");
    }
  }

  void OnTakeScreenshotResponse(
      const velk_game_protocol::VelkTakeScreenshotResponse& response) {
    VELK_LOGF_TRACE(
        "[VelkScreenshotHelper]OnTakeScreenshotResponse: ret=%u, game_id=%llu, "
        "screenshot_id=%u, user_data=%s, image=%s, thumbnail=%s",
        response.ret(), static_cast<unsigned long long>(response.game_id()),
        response.screenshot_id(), response.user_data().c_str(),
        response.image_path().c_str(), response.thumbnail_path().c_str());
    // File sizes are measured now, from the files the platform names; a file that cannot be found
    // still gives a success event, with size 0. On failure any paths in the answer are dropped and
    // only the user data is kept.
    if (response.ret() == 0) {
      FireTakeScreenshotResult(
          kSuccess, response.user_data(), response.image_path(),
          FileSize32(response.image_path()), response.thumbnail_path(),
          FileSize32(response.thumbnail_path()));
    } else {
      FireTakeScreenshotResult(kFailure, response.user_data(), "", 0, "", 0);
    }
  }

  static VelkString Velk(const std::string& text) {
    VelkString out;
    out.assign(text.data(), static_cast<uint32_t>(text.size()));
    return out;
  }

  void FireTakeScreenshotResult(VelkResult result, const std::string& user_data,
                                const std::string& image, uint32_t image_size,
                                const std::string& thumbnail,
                                uint32_t thumbnail_size) {
    // Allocated here and handed to the callback manager; this code does not touch or delete it
    // afterwards.
    auto* event = new velk_event::TakeScreenshotResult();
    event->game_id = route_.game_id();
    event->velk_id = route_.velk_id();
    event->result = result;
    event->user_data = Velk(user_data);
    event->image_file_path = Velk(image);
    event->image_file_size = image_size;
    event->thumbnail_filepath = Velk(thumbnail);
    event->thumbnail_file_size = thumbnail_size;
    CallbackMgr::Instance().FireEvent(
        kVelkEventScreenshotTakeScreenshotFinished, event);
  }

  void FireScreenshotRequestInfo(const std::string& user_data) {
    auto* event = new velk_event::ScreenshotRequestInfo();
    event->game_id = route_.game_id();
    event->velk_id = route_.velk_id();
    event->result = kSuccess;
    event->user_data = Velk(user_data);
    CallbackMgr::Instance().FireEvent(kVelkEventScreenshotTakeScreenshotRequest,
                                      event);
  }

  const Route route_;
  std::mutex path_lock_;  // guards the two members below
  // Set by the first attempt whatever its outcome. An empty path alone could not tell "not tried
  // yet" from "tried and failed".
  bool temp_path_ready_ = false;
  std::string image_temp_path_;
  std::atomic<bool> hotkey_enabled_{true};
  // Atomic because it can be read and changed without any lock; path_lock_ does not cover it.
  std::atomic<bool> game_hooked_{false};
  const uint32_t hotkey_ = kF12;
};

VelkScreenshotHelper::Route VelkScreenshotHelper::LibraryRoute() {
  Route route;
  // The ids are looked up on each call rather than captured, so values stored in CommonInfo after
  // the helper was made are still seen. The private root, in contrast, is fixed here.
  route.game_id = [] {
    return CommonInfo::Instance().GetLongValue(common_info_key::kGameId);
  };
  route.velk_id = [] {
    return CommonInfo::Instance().GetLongValue(common_info_key::kVelkId);
  };
  route.pipe_available = [](uint32_t pipe_id) {
    return NamedPipeMgr::Instance().IsPipeAvailable(pipe_id);
  };
  route.send_pipe = [](uint32_t pipe_id, const VelkGameMessage& message) {
    return NamedPipeMgr::Instance().SendPackage(pipe_id, &message);
  };
  route.private_root = platform::DefaultPrivateDir("screenshots");
  return route;
}

VelkScreenshotHelper& VelkScreenshotHelper::Instance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static VelkScreenshotHelper* const helper =
      new VelkScreenshotHelper(LibraryRoute());
  return *helper;
}

// Leaves pimpl_ null, the state in which the forwarding methods below give neutral answers.
VelkScreenshotHelper::VelkScreenshotHelper() = default;
VelkScreenshotHelper::VelkScreenshotHelper(Route route)
    : pimpl_(std::make_shared<Pimpl>(std::move(route))) {}
VelkScreenshotHelper::~VelkScreenshotHelper() = default;

IVelkScreenshot* VelkScreenshotHelper::CreateScreenshotWithRawData(
    const void* rgb_data, uint32_t len, uint32_t width, uint32_t height) {
  return ForwardOr(pimpl_, &Pimpl::CreateScreenshotWithRawData, rgb_data, len,
                   width, height);
}

IVelkScreenshot* VelkScreenshotHelper::CreateScreenshotWithLocalImage(
    const VelkString& image_file, const VelkString& thumbnail_file) {
  // The public strings are converted by pointer and length, so the implementation works with its
  // own copies.
  return ForwardOr(pimpl_, &Pimpl::CreateScreenshotWithLocalImage,
                   std::string(image_file.c_str(), image_file.size()),
                   std::string(thumbnail_file.c_str(), thumbnail_file.size()));
}

bool VelkScreenshotHelper::AsyncTakeScreenshot(const VelkString& user_data) {
  // Id 0 marks a request that no hot-key press started; presses carry the id the platform gave
  // them.
  return ForwardOr(pimpl_, &Pimpl::AsyncTakeScreenshot,
                   std::string(user_data.c_str(), user_data.size()), 0, true);
}

void VelkScreenshotHelper::HookScreenshotHotKey(bool hook_hotkey) {
  ForwardOr(pimpl_, &Pimpl::HookScreenshotHotKey, hook_hotkey);
}

bool VelkScreenshotHelper::IsScreenshotHotKeyHooked() {
  return ForwardOr(pimpl_, &Pimpl::IsScreenshotHotKeyHooked);
}

void VelkScreenshotHelper::ReceivePackageFromPlatform(
    const VelkGameMessage* message) {
  // Tests the pointer itself as well as the implementation, because the inner method takes a
  // reference.
  if (pimpl_ && message != nullptr)
    pimpl_->ReceivePackageFromPlatform(*message);
}

}  // namespace velk
