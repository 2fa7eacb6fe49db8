/*
 * Turns message names into ids and carries window messages between processes over a pipe named
 * after the receiver's pid. The sender packs one message into a 20-byte record; the listener's
 * thread unpacks it and posts it to the window with the pid taken from the connection. The thread
 * and its owner share one State, which must outlive the thread, so destruction stops and joins it
 * first.
 */
#include "platform/registered_message.h"

#include <unistd.h>

#include <atomic>

#include "platform/pipe_socket.h"
#include "platform/thread.h"

namespace velk::platform {
namespace {

constexpr int kPipeBuffer = 4096;
constexpr int kAcceptWaitMs = 200;

// Shifts make the byte order the same on every machine: 0xC123 in 4 bytes becomes 23 C1 00 00.
// `bytes` may be at most 8, the width of the value.
void PutLe(uint8_t* out, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i)
    out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t GetLe(const uint8_t* in, size_t bytes) {
  uint64_t value = 0;
  // The cast comes before the shift because a plain byte is promoted to int, too narrow for shifts
  // of 32 and more.
  for (size_t i = 0; i < bytes; ++i)
    value |= static_cast<uint64_t>(in[i]) << (8 * i);
  return value;
}

}  // namespace

uint32_t RegisterWindowMessageName(const std::string& name) {
  if (name.empty()) return 0;
  // FNV-1a: stable across processes and builds, unlike std::hash.
  uint32_t hash = 2166136261u;
  // Unsigned, so that bytes from 0x80 up are not sign-extended where char is signed, which would
  // change the id.
  for (unsigned char c : name) {
    hash ^= c;
    hash *= 16777619u;
  }
  // Both ends count, so the span is 0x4000. For "a" the hash is 0xE40C292C, the remainder 0x292C
  // and the id 0xE92C.
  constexpr uint32_t kSpan =
      kLastRegisteredMessage - kFirstRegisteredMessage + 1;
  return kFirstRegisteredMessage + hash % kSpan;
}

std::string RemoteWindowPipeName(uint32_t pid) {
  return "window-" + std::to_string(pid);
}

struct RemoteWindowListener::State {
  WindowHandle window = 0;
  PipeSocket listener;
  WakeEvent quit;
  Thread thread;
  // Raised on the listener's thread and read from others, hence atomic.
  std::atomic<uint64_t> delivered{0};

  // One guest at a time: a sender connects, writes its messages and goes.
  void Run() {
    while (!quit.IsSet()) {
      PipeSocket guest;
      PipeIo accepted = listener.Accept(&guest, quit, kAcceptWaitMs);
      if (accepted == PipeIo::kWoken) return;
      if (accepted != PipeIo::kOk) continue;
      uint32_t sender = guest.PeerPid();
      PipeRecord record;
      size_t size = 0;
      // Any result but kOk ends this guest; the outer loop then looks at `quit` before it takes
      // the next. With a sender pid of 0 the records are still received, but none is posted.
      while (guest.Receive(&record, kRemoteMessageSize, quit, &size) ==
             PipeIo::kOk) {
        // A record of another length is no message of ours: dropped unread.
        if (record.size() != kRemoteMessageSize || sender == 0) continue;
        const uint8_t* in = record.data();
        if (PostWindowMessageFrom(window, static_cast<uint32_t>(GetLe(in, 4)),
                                  static_cast<uintptr_t>(GetLe(in + 4, 8)),
                                  static_cast<intptr_t>(GetLe(in + 12, 8)),
                                  sender))
          delivered.fetch_add(1);
      }
    }
  }
};

RemoteWindowListener::RemoteWindowListener(std::shared_ptr<State> state)
    : state_(std::move(state)) {}

std::unique_ptr<RemoteWindowListener> RemoteWindowListener::Start(
    WindowHandle window, std::string* error) {
  auto state = std::make_shared<State>();
  // Set before the thread starts, since Run reads it without a lock.
  state->window = window;
  std::string why;
  if (!EnsurePipeDir(&why) ||
      !state->listener.Listen(RemoteWindowPipeName(getpid()), kPipeBuffer)) {
    if (error != nullptr) *error = why.empty() ? state->listener.error() : why;
    return nullptr;
  }
  // The thread borrows the State by plain pointer; the destructor joins it before `state_` lets
  // go.
  State* raw = state.get();
  if (!state->thread.Start([raw] { raw->Run(); })) {
    if (error != nullptr) *error = "no thread for the window's pipe";
    return nullptr;
  }
  return std::unique_ptr<RemoteWindowListener>(
      new RemoteWindowListener(std::move(state)));
}

RemoteWindowListener::~RemoteWindowListener() {
  // The order matters: the event ends Run's waits, Join makes sure that nothing uses the socket
  // any more, and only then is it closed.
  state_->quit.Set();
  state_->thread.Join();
  state_->listener.Close();
}

uint64_t RemoteWindowListener::delivered() const {
  return state_->delivered.load();
}

bool SendRemoteWindowMessage(uint32_t pid, uint32_t message, uint64_t wparam,
                             uint64_t lparam, std::string* error) {
  PipeSocket pipe;
  if (!pipe.Connect(RemoteWindowPipeName(pid), kPipeBuffer)) {
    if (error != nullptr) *error = pipe.error();
    return false;
  }
  uint8_t frame[kRemoteMessageSize];
  PutLe(frame, message, 4);
  PutLe(frame + 4, wparam, 8);
  PutLe(frame + 12, lparam, 8);
  // Send wants an event that can interrupt it; nobody sets this one.
  WakeEvent never;
  if (pipe.Send(frame, sizeof(frame), never) != PipeIo::kOk) {
    if (error != nullptr) *error = pipe.error();
    return false;
  }
  return true;
}

}  // namespace velk::platform
