/*
 * Lets another process, recorded beforehand as the builder, hand a block of bytes to this one by
 * window message. Registration ties a channel name to a message id; hooking then puts the handler
 * ahead of the window's own procedure. For a channel's id the handler unpacks wParam, checks who
 * sent it, fetches the request text, and takes from that text where to acknowledge and where the
 * data lies. The block is stored before the callback runs, so the callback can look it up by name.
 * Channels, hook and builder pid live in one process-wide state.
 */
#include "installer/preview_channel.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>

#include "installer/command_line_modes.h"
#include "installer/install_progress.h"
#include "installer/kit/journal.h"
#include "installer/kit/message_box.h"
#include "platform/registered_message.h"
#include "platform/remote_memory.h"

namespace setup {
namespace {

constexpr int64_t kDefaultMaxData = 16ll << 20;

// The channel lists, kept in step.
struct Channels {
  // Index i means the same channel in names, ids, callbacks and data: an index found in one list
  // is used on another, so an entry must be added to all four together.
  std::vector<std::string> names;
  std::vector<uint32_t> ids;
  std::vector<PreviewCallback> callbacks;
  std::vector<std::vector<uint8_t>> data;
  velk::platform::WindowHandle window = 0;
  // Null until a window is hooked; PassOn then falls back to the default procedure.
  velk::platform::WindowProc previous = nullptr;
  std::unique_ptr<velk::platform::RemoteWindowListener> listener;
  // 0 means no builder is recorded, and then no channel message is acted on.
  uint32_t builder = 0;
};

// The object is never deleted, so it stays usable while the program exits; its listener therefore
// has to be released by an explicit call.
Channels& TheChannels() {
  static Channels* channels = new Channels;
  return *channels;
}

// Clamping comes before the cast because -1 would otherwise turn into 18446744073709551615, a huge
// length or address.
uint64_t Value(std::string_view text) {
  int64_t value = LeadingInteger(text);
  return value < 0 ? 0 : static_cast<uint64_t>(value);
}

intptr_t PassOn(velk::platform::WindowHandle window, uint32_t message,
                uintptr_t wparam, intptr_t lparam) {
  velk::platform::WindowProc previous = TheChannels().previous;
  return previous != nullptr ? previous(window, message, wparam, lparam)
                             : velk::platform::DefaultWindowProc(
                                   window, message, wparam, lparam);
}

}  // namespace

std::optional<PreviewParams> ParsePreviewParams(uint64_t wparam) {
  // INT32_MAX is 2147483647, so the text has at most ten digits to share between the digit count,
  // the pid and the length.
  if (wparam > static_cast<uint64_t>(INT32_MAX)) return std::nullopt;
  // 512345120 splits into 5, pid 12345 and length 120. A wParam of 0 gives the text "0": no digits
  // follow, and both fields are 0.
  std::string t = std::to_string(wparam);
  size_t digits = static_cast<size_t>(t[0] - '0');
  std::string r = t.substr(1);
  // The count may promise more digits than there are; without the minimum, the substr that reads
  // the length would start past the end and throw.
  size_t pid_part = std::min(digits, r.size());
  PreviewParams params;
  params.pid = static_cast<uint32_t>(Value(r.substr(0, pid_part)));
  params.length = static_cast<int64_t>(Value(r.substr(pid_part)));
  return params;
}

PreviewRequest ParsePreviewRequest(std::string_view text) {
  PreviewRequest request;
  size_t dollar = text.find('$');
  request.ack_address = Value(text.substr(0, dollar));
  // Without a '$' the whole text was read as the acknowledgement address, and the data fields stay
  // 0. Without an '&' only the data address stays 0.
  if (dollar == std::string_view::npos) return request;
  std::string_view after = text.substr(dollar + 1);
  size_t amp = after.find('&');
  request.data_length = static_cast<int64_t>(Value(after.substr(0, amp)));
  if (amp != std::string_view::npos)
    request.data_address = Value(after.substr(amp + 1));
  return request;
}

// The environment is read on each call, so a changed setting applies from the next message. Zero
// and negative values give the default too.
int64_t MaxPreviewData() {
  const char* text = std::getenv("SETUP_PREVIEW_MAX_DATA");
  if (text == nullptr || *text == '\0') return kDefaultMaxData;
  int64_t value = LeadingInteger(text);
  return value > 0 ? value : kDefaultMaxData;
}

int RegisterPreviewChannel(const std::string& name, PreviewCallback callback) {
  Channels& c = TheChannels();
  if (name.empty() ||
      std::find(c.names.begin(), c.names.end(), name) != c.names.end())
    return 0;
  uint32_t id = velk::platform::RegisterWindowMessageName(name);
  bool taken = std::find(c.ids.begin(), c.ids.end(), id) != c.ids.end();
  // A null callback is compared like any other, so at most one channel can be without one.
  bool callback_known = std::find(c.callbacks.begin(), c.callbacks.end(),
                                  callback) != c.callbacks.end();
  if (id == 0 || taken || callback_known) return 0;
  c.names.push_back(name);
  c.ids.push_back(id);
  c.callbacks.push_back(callback);
  // The empty block keeps the lists the same length and is what a lookup returns before the first
  // message.
  c.data.emplace_back();
  return 1;
}

// Hooking the same window again would save PreviewWindowProc as its own predecessor, and PassOn
// would then call it without end.
void HookPreviewWindow(velk::platform::WindowHandle window) {
  Channels& c = TheChannels();
  c.window = window;
  velk::platform::SetMessageWindowProc(window, &PreviewWindowProc, &c.previous);
  std::string error;
  c.listener = velk::platform::RemoteWindowListener::Start(window, &error);
  // A listener that cannot start is only journalled; the hook stays in place.
  if (c.listener == nullptr)
    kit::Journal::Get().Record("PreviewPipeRefused", {{"why", error}});
}

intptr_t PreviewWindowProc(velk::platform::WindowHandle window,
                           uint32_t message, uintptr_t wparam,
                           intptr_t lparam) {
  Channels& c = TheChannels();
  auto it = std::find(c.ids.begin(), c.ids.end(), message);
  if (it == c.ids.end()) return PassOn(window, message, wparam, lparam);
  size_t channel = static_cast<size_t>(it - c.ids.begin());

  // Only the builder that started us may have its memory read: the kernel's
  // sender and the pid the message names must both be it.
  std::optional<PreviewParams> params = ParsePreviewParams(wparam);
  uint32_t sender = velk::platform::CurrentMessageSender();
  // The test for 0 matters because a message posted inside the process has sender 0, which would
  // match an unset builder.
  if (!params || c.builder == 0 || sender != c.builder ||
      params->pid != c.builder || params->length > kMaxPreviewRequest)
    return PassOn(window, message, wparam, lparam);

  std::vector<uint8_t> bytes =
      velk::platform::ReadRemoteMemory(c.builder, static_cast<uint64_t>(lparam),
                                       static_cast<size_t>(params->length));
  PreviewRequest request = ParsePreviewRequest(std::string_view(
      reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // This test comes before the acknowledgement, so a builder whose block is too large gets no byte
  // back.
  if (request.data_length > MaxPreviewData())
    return PassOn(window, message, wparam, lparam);
  uint8_t ack = kPreviewAck;
  velk::platform::WriteRemoteMemory(c.builder, request.ack_address, &ack, 1);
  c.data[channel] = velk::platform::ReadRemoteMemory(
      c.builder, request.data_address,
      static_cast<size_t>(request.data_length));
  // The callback's box runs a nested loop: a later message may change the
  // lists, so the callback is taken first.
  PreviewCallback callback = c.callbacks[channel];
  // The arguments carry nothing; a callback gets its block through FindPreviewData or
  // ReadPreviewData.
  if (callback != nullptr) callback(0, 0, 0);
  return PassOn(window, message, wparam, lparam);
}

std::vector<uint8_t> FindPreviewData(const std::string& name) {
  Channels& c = TheChannels();
  auto it = std::find(c.names.begin(), c.names.end(), name);
  if (it == c.names.end()) return {};
  return c.data[static_cast<size_t>(it - c.names.begin())];
}

// "7second block" gives command 7 and "second block". The first byte is dropped even when it is no
// digit, with command 0.
std::vector<uint8_t> ReadPreviewData(int* command) {
  std::vector<uint8_t> block =
      FindPreviewData(kPreviewChannelPrefix + PreviewToken());
  if (command != nullptr) {
    *command = !block.empty() && block[0] >= '0' && block[0] <= '9'
                   ? block[0] - '0'
                   : 0;
  }
  // An empty block has no first byte to skip, and begin() + 1 would be undefined.
  if (block.empty()) return block;
  return {block.begin() + 1, block.end()};
}

void OnPreviewMessage(uintptr_t, uintptr_t, uintptr_t) {
  int command = 0;
  ReadPreviewData(&command);
  kit::ShowMessageBox(kNoPreviewText, "", kit::kBoxOk);
  DrainMessages();
}

void StartPreviewChannel(velk::platform::WindowHandle owner,
                         const std::string& name, PreviewCallback callback) {
  // The channel exists before the hook does, so the first message to reach the hook already finds
  // its id.
  RegisterPreviewChannel(name, callback);
  HookPreviewWindow(owner);
}

void RecordPreviewBuilder(uint32_t pid) { TheChannels().builder = pid; }

uint32_t PreviewBuilder() { return TheChannels().builder; }

void ClosePreviewPipe() { TheChannels().listener.reset(); }

// The order matters: listening stops first, then the window gets its old procedure back while the
// handle and the procedure are still known, and only then is the state replaced.
void ClearPreviewChannels() {
  Channels& c = TheChannels();
  c.listener.reset();
  if (c.window != 0 && c.previous != nullptr)
    velk::platform::SetMessageWindowProc(c.window, c.previous, nullptr);
  uint32_t builder = c.builder;
  c = Channels();
  c.builder = builder;
}

}  // namespace setup
