// The installer builder's preview channel: the builder leaves a request in
// its own memory and sends a registered message to the installer's window;
// the installer reads the request and its data block out of the builder's
// memory, writes a one-byte acknowledgement back and calls the channel's
// callback. Only the builder that started this installer is heard. Window
// thread only.
#ifndef VELK_INSTALLER_PREVIEW_CHANNEL_H_
#define VELK_INSTALLER_PREVIEW_CHANNEL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/install_engine.h"
#include "platform/message_window.h"

namespace setup {

// What wParam's decimal text holds: one digit d, the builder's pid in d
// digits, the request's length.
struct PreviewParams {
  uint32_t pid = 0;
  int64_t length = 0;
};
// Nothing for a wParam whose text does not fit a signed 32-bit value (no
// builder sends one). Texts that start with no digit read as 0.
std::optional<PreviewParams> ParsePreviewParams(uint64_t wparam);

// The request text: "<ack address>$<data length>&<data address>".
struct PreviewRequest {
  uint64_t ack_address = 0;
  int64_t data_length = 0;
  uint64_t data_address = 0;
};
PreviewRequest ParsePreviewRequest(std::string_view text);

// The acknowledgement byte.
inline constexpr uint8_t kPreviewAck = 2;
// A longer request is no builder's: passed on unread.
inline constexpr int64_t kMaxPreviewRequest = 256;
// The largest data block read: SETUP_PREVIEW_MAX_DATA, else 16 MiB.
int64_t MaxPreviewData();

// Adds a channel: 1, or 0 (nothing changed) for an empty or known name, a
// name whose message id is 0 or taken, or a callback another channel has.
int RegisterPreviewChannel(const std::string& name, PreviewCallback callback);

// Puts PreviewWindowProc in front of the window's procedure, keeping the
// previous one, and lets the builder's messages reach the window through its
// pipe. Once, in preview mode.
void HookPreviewWindow(velk::platform::WindowHandle window);

// A channel's message from the builder that started this installer (the
// kernel's sender pid, which wParam's pid must equal too) reads the request
// at lParam, writes the acknowledgement, keeps the data block and calls the
// callback; every message then goes to the previous procedure, whose answer
// this is.
intptr_t PreviewWindowProc(velk::platform::WindowHandle window,
                           uint32_t message, uintptr_t wparam, intptr_t lparam);

// A copy of the named channel's last data block; empty for no such channel.
std::vector<uint8_t> FindPreviewData(const std::string& name);

// The installer's channel's block without its first byte, which goes to
// `*command` as a decimal digit (0 when it is none or the block is empty).
std::vector<uint8_t> ReadPreviewData(int* command);

// The installer's callback: reads the data and says the template does not
// preview.
void OnPreviewMessage(uintptr_t, uintptr_t, uintptr_t);
inline constexpr char kNoPreviewText[] = "本模板不支持预览";

// Registers the installer's channel and hooks `owner`, in that order: the
// engine's preview starter.
void StartPreviewChannel(velk::platform::WindowHandle owner,
                         const std::string& name, PreviewCallback callback);

// The builder that started this installer: recorded at program start (the
// parent process). Tests set their own.
void RecordPreviewBuilder(uint32_t pid);
uint32_t PreviewBuilder();

// Forgets every channel and the hook (the recorded builder stays): the
// program starts with none, and each test too.
void ClearPreviewChannels();

// Stops listening on the window's pipe and removes it, the channels kept: at
// the program's end, which may come through exit() with the window alive.
void ClosePreviewPipe();

}  // namespace setup

#endif  // VELK_INSTALLER_PREVIEW_CHANNEL_H_
