// libdsound.so over the sound server: the platform's sound-capture module on a
// Linux desktop. It speaks the PulseAudio client API (which PipeWire serves
// too) and hands out the objects of platform/direct_sound.h: the capture
// devices are the server's sources (the default one first), a capture buffer
// is a record stream at the format the caller names, written by the server's
// thread into the looping buffer, which signals the notification positions it
// passes. A server that cannot be reached has no devices and creates nothing;
// a source that goes away ends its stream, and the buffer answers
// kDsErrNoDriver from then on, as a driver that is gone would.
//
// Threads: libpulse runs one thread of its own per connection (the threaded
// main loop); every callback runs there with the loop's lock held. Callers'
// threads take the loop's lock to talk to the server, and a buffer's own
// mutex for its bytes; the order is always loop lock, then buffer mutex.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/direct_sound.h"
#include "platform/direct_sound_loop.h"

#define DSOUND_EXPORT extern "C" __attribute__((visibility("default")))

namespace velk::platform {
namespace {

// How long a call waits for the server's answer: a server that accepts the
// connection but never answers must not hang the game.
constexpr auto kServerWait = std::chrono::seconds(5);
constexpr char kClientName[] = "velk voice capture";

// The device GUIDs: a fixed prefix, then a hash of the device's name.
DsGuid GuidOfName(const std::string& name, bool capture) {
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
  DsGuid guid;
  guid.data1 = capture ? 0x5A1D5C01u : 0x5A1D5C02u;
  guid.data2 = 0x5C5C;
  guid.data3 = 0x4C61;
  std::memcpy(guid.data4, &hash, sizeof hash);
  return guid;
}

bool IsZero(const DsGuid* guid) {
  static const DsGuid kZero{};
  return guid == nullptr || std::memcmp(guid, &kZero, sizeof kZero) == 0;
}

std::u16string Wide(const std::string& text) {
  // Device names and descriptions are UTF-8; only the ASCII range is kept
  // as it is, anything else becomes '?' (a description is for people).
  std::u16string wide;
  for (unsigned char c : text) wide.push_back(c < 0x80 ? c : u'?');
  return wide;
}

// The names behind the GUIDs handed out, so a create finds the device again.
std::mutex g_names_lock;
std::map<std::string, std::string>* g_names = nullptr;

std::string GuidKey(const DsGuid& guid) {
  return std::string(reinterpret_cast<const char*>(&guid), sizeof guid);
}

void RememberName(const DsGuid& guid, const std::string& name) {
  std::lock_guard<std::mutex> hold(g_names_lock);
  if (g_names == nullptr) g_names = new std::map<std::string, std::string>;
  (*g_names)[GuidKey(guid)] = name;
}

// False for a GUID this module never handed out.
bool NameOf(const DsGuid* guid, std::string* name) {
  if (IsZero(guid)) {
    name->clear();  // the server's default device
    return true;
  }
  std::lock_guard<std::mutex> hold(g_names_lock);
  if (g_names == nullptr) return false;
  auto found = g_names->find(GuidKey(*guid));
  if (found == g_names->end()) return false;
  *name = found->second;
  return true;
}

__attribute__((destructor)) void FreeNames() {
  delete g_names;
  g_names = nullptr;
}

// One connection to the server with its own thread. Shared by the objects
// made from it; the last one to let go closes it.
class ServerConnection {
 public:
  // Null when the server cannot be reached in time.
  static std::shared_ptr<ServerConnection> Open() {
    std::shared_ptr<ServerConnection> connection(new ServerConnection);
    return connection->Connect() ? connection : nullptr;
  }

  ~ServerConnection() {
    if (loop_ == nullptr) return;
    pa_threaded_mainloop_stop(loop_);
    if (context_ != nullptr) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    pa_threaded_mainloop_free(loop_);
  }
  ServerConnection(const ServerConnection&) = delete;
  ServerConnection& operator=(const ServerConnection&) = delete;

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }
  bool lost() const { return lost_.load(); }

  // Runs `ask` under the loop's lock and waits, without it, until `done`
  // (called under the same lock) says the answer is in, the connection is
  // lost or the time is up. False unless the answer came.
  template <typename Question, typename Done>
  bool Ask(Question ask, Done done) {
    pa_threaded_mainloop_lock(loop_);
    const bool asked = ask();
    pa_threaded_mainloop_unlock(loop_);
    if (!asked) return false;
    const auto deadline = std::chrono::steady_clock::now() + kServerWait;
    for (;;) {
      pa_threaded_mainloop_lock(loop_);
      const bool answered = done();
      pa_threaded_mainloop_unlock(loop_);
      if (answered) return true;
      std::unique_lock<std::mutex> hold(wait_lock_);
      if (lost_.load()) return false;
      if (wake_.wait_until(hold, deadline, [&] { return woken_; })) {
        woken_ = false;
        continue;
      }
      return false;
    }
  }

  // Wakes a caller of Ask; any thread, the loop's included.
  void Wake() {
    {
      std::lock_guard<std::mutex> hold(wait_lock_);
      woken_ = true;
    }
    wake_.notify_all();
  }

 private:
  ServerConnection() = default;

  bool Connect() {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) return false;
    pa_threaded_mainloop_lock(loop_);
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), kClientName);
    bool started = false;
    if (context_ != nullptr) {
      pa_context_set_state_callback(context_, &ServerConnection::OnState, this);
      // Never start a server of our own: no server is no device.
      started = pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN,
                                   nullptr) >= 0 &&
                pa_threaded_mainloop_start(loop_) >= 0;
    }
    pa_threaded_mainloop_unlock(loop_);
    if (!started) return false;
    return Ask(
        [] { return true; },
        [this] { return pa_context_get_state(context_) == PA_CONTEXT_READY; });
  }

  static void OnState(pa_context* context, void* self_pointer) {
    auto* self = static_cast<ServerConnection*>(self_pointer);
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
      self->lost_.store(true);
    }
    self->Wake();
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  std::atomic<bool> lost_{false};
  std::mutex wait_lock_;
  std::condition_variable wake_;
  bool woken_ = false;
};

struct Device {
  std::string name;
  std::string description;
};

// The name of the default source (capture) or sink: the one PULSE_SOURCE
// (PULSE_SINK) names, as the server's own client library takes it for any
// program, else the server's default; empty when it has none or does not
// answer.
std::string DefaultName(ServerConnection* server, bool capture) {
  const char* chosen = std::getenv(capture ? "PULSE_SOURCE" : "PULSE_SINK");
  if (chosen != nullptr && *chosen != '\0') return chosen;
  struct Query {
    ServerConnection* server;
    bool capture;
    bool done = false;
    std::string name;
  } query{server, capture, false, {}};
  server->Ask(
      [&] {
        pa_operation* op = pa_context_get_server_info(
            server->context(),
            [](pa_context*, const pa_server_info* info, void* p) {
              auto* q = static_cast<Query*>(p);
              const char* name = info == nullptr ? nullptr
                                 : q->capture    ? info->default_source_name
                                                 : info->default_sink_name;
              if (name != nullptr) q->name = name;
              q->done = true;
              q->server->Wake();
            },
            &query);
        if (op == nullptr) return false;
        pa_operation_unref(op);
        return true;
      },
      [&] { return query.done; });
  return query.name;
}

struct Listing {
  ServerConnection* server;
  bool done = false;
  std::vector<Device> devices;
};

// One entry of a source or sink list (pa_source_info, pa_sink_info).
template <typename Info>
void OnListed(pa_context*, const Info* info, int eol, void* p) {
  auto* listing = static_cast<Listing*>(p);
  if (eol != 0) {
    listing->done = true;
    listing->server->Wake();
    return;
  }
  if (info != nullptr && info->name != nullptr) {
    listing->devices.push_back({info->name, info->description != nullptr
                                                ? info->description
                                                : info->name});
  }
}

// The server's sources (capture) or sinks (render), the default one first.
// Empty when the server cannot be reached.
std::vector<Device> ListDevices(bool capture) {
  std::shared_ptr<ServerConnection> server = ServerConnection::Open();
  if (!server) return {};
  Listing listing{server.get(), false, {}};
  const std::string default_name = DefaultName(server.get(), capture);
  const bool listed = server->Ask(
      [&] {
        pa_operation* op =
            capture
                ? pa_context_get_source_info_list(
                      server->context(), &OnListed<pa_source_info>, &listing)
                : pa_context_get_sink_info_list(
                      server->context(), &OnListed<pa_sink_info>, &listing);
        if (op == nullptr) return false;
        pa_operation_unref(op);
        return true;
      },
      [&] { return listing.done; });
  if (!listed) return {};
  std::stable_partition(
      listing.devices.begin(), listing.devices.end(),
      [&](const Device& d) { return d.name == default_name; });
  return listing.devices;
}

// True when the server knows a source of this name.
bool SourceExists(ServerConnection* server, const std::string& name) {
  struct Lookup {
    ServerConnection* server;
    bool done = false;
    bool found = false;
  } lookup{server, false, false};
  const bool answered = server->Ask(
      [&] {
        pa_operation* op = pa_context_get_source_info_by_name(
            server->context(), name.c_str(),
            [](pa_context*, const pa_source_info* info, int eol, void* p) {
              auto* l = static_cast<Lookup*>(p);
              if (eol == 0 && info != nullptr) {
                l->found = true;
                return;
              }
              l->done = true;
              l->server->Wake();
            },
            &lookup);
        if (op == nullptr) return false;
        pa_operation_unref(op);
        return true;
      },
      [&] { return lookup.done; });
  return answered && lookup.found;
}

bool UsableFormat(const DsWaveFormat* format) {
  return format != nullptr && format->format_tag == 1 &&
         format->bits_per_sample == 16 &&
         (format->channels == 1 || format->channels == 2) &&
         format->samples_per_sec >= 1000 && format->samples_per_sec <= 192000 &&
         format->block_align == format->channels * 2;
}

bool WantsEffects(const DsCaptureBufferDesc& desc) {
  return (desc.flags & kDscbCtrlFx) != 0 && desc.effect_count > 0 &&
         desc.effects != nullptr;
}

class ServerCaptureBuffer final : public DsLoopingBuffer {
 public:
  ServerCaptureBuffer(std::shared_ptr<ServerConnection> server,
                      std::string source, const DsCaptureBufferDesc& desc)
      // Whole frames only: a looping buffer of half a frame would shift
      // every later sample.
      : DsLoopingBuffer(desc.buffer_bytes / desc.format->block_align *
                        desc.format->block_align),
        server_(std::move(server)),
        source_(std::move(source)),
        format_(*desc.format),
        with_effects_(WantsEffects(desc)) {}

  DsResult Start(uint32_t) override {
    if (server_->lost()) return kDsErrNoDriver;
    if (Looping()) return kDsOk;
    pa_sample_spec spec;
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = format_.samples_per_sec;
    spec.channels = static_cast<uint8_t>(format_.channels);
    // A fragment of one notification block keeps the positions moving at
    // the pace the caller reads them.
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = std::max<uint32_t>(BlockBytes(), format_.block_align);
    pa_stream_flags_t flags = PA_STREAM_ADJUST_LATENCY;
    // The device is that device: when it goes, the capture ends rather
    // than moving to another microphone without the player knowing.
    flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_DONT_MOVE);
    stream_failed_.store(false);
    const bool ready = server_->Ask(
        [&] {
          pa_proplist* props = pa_proplist_new();
          pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "phone");
          // Echo cancellation, where the server offers it as a filter.
          if (with_effects_) {
            pa_proplist_sets(props, PA_PROP_FILTER_WANT, "echo-cancel");
          }
          stream_ = pa_stream_new_with_proplist(
              server_->context(), "voice capture", &spec, nullptr, props);
          pa_proplist_free(props);
          if (stream_ == nullptr) return false;
          pa_stream_set_state_callback(stream_, &ServerCaptureBuffer::OnState,
                                       this);
          pa_stream_set_read_callback(stream_, &ServerCaptureBuffer::OnRead,
                                      this);
          return pa_stream_connect_record(stream_, source_.c_str(), &attr,
                                          flags) >= 0;
        },
        [&] {
          const pa_stream_state_t state = pa_stream_get_state(stream_);
          return state == PA_STREAM_READY || state == PA_STREAM_FAILED ||
                 state == PA_STREAM_TERMINATED;
        });
    bool started = false;
    pa_threaded_mainloop_lock(server_->loop());
    started = ready && stream_ != nullptr &&
              pa_stream_get_state(stream_) == PA_STREAM_READY;
    if (started) StartLooping();
    pa_threaded_mainloop_unlock(server_->loop());
    if (!started) {
      DropStream();
      return kDsErrNoDriver;
    }
    return kDsOk;
  }

  DsResult Stop() override {
    DropStream();
    StopLooping();
    return kDsOk;
  }

  // The server applies the filter it has; there is no object to set.
  DsResult SetEchoCancellation(bool, bool, uint32_t) override {
    return kDsErrNoInterface;
  }

  void Release() override {
    DropStream();
    delete this;
  }

 private:
  ~ServerCaptureBuffer() = default;

  uint32_t BlockBytes() const {
    // 40 ms of the format, in whole frames.
    return format_.samples_per_sec / 25 * format_.block_align;
  }

  bool DeviceLost() override {
    return stream_failed_.load() || server_->lost();
  }

  void DropStream() {
    pa_threaded_mainloop_lock(server_->loop());
    if (stream_ != nullptr) {
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      if (pa_stream_get_state(stream_) == PA_STREAM_READY) {
        pa_stream_disconnect(stream_);
      }
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
    pa_threaded_mainloop_unlock(server_->loop());
  }

  static void OnState(pa_stream* stream, void* self_pointer) {
    auto* self = static_cast<ServerCaptureBuffer*>(self_pointer);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
      self->stream_failed_.store(true);
    }
    self->server_->Wake();
  }

  static void OnRead(pa_stream* stream, size_t, void* self_pointer) {
    auto* self = static_cast<ServerCaptureBuffer*>(self_pointer);
    const void* data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(stream) > 0) {
      if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
      // A hole (no data for a stretch) is silence of that length.
      self->WriteLoop(static_cast<const uint8_t*>(data), bytes);
      pa_stream_drop(stream);
    }
  }

  const std::shared_ptr<ServerConnection> server_;
  const std::string source_;
  const DsWaveFormat format_;
  pa_stream* stream_ = nullptr;  // under the loop's lock
  std::atomic<bool> stream_failed_{false};
  const bool with_effects_;
};

// The render side of a full-duplex pair: the voice capture plays nothing,
// so it holds nothing of the server.
class ServerRenderBuffer final : public DsRenderBuffer {
 public:
  void Release() override { delete this; }
};

class ServerFullDuplex final : public DsFullDuplex {
 public:
  void Release() override { delete this; }
};

// A capture buffer for `device` (null or zero: the default source), or the
// reason there is none.
DsResult MakeCaptureBuffer(const DsGuid* device,
                           const DsCaptureBufferDesc* desc,
                           DsCaptureBuffer** buffer) {
  if (desc == nullptr || !UsableFormat(desc->format) ||
      desc->buffer_bytes < static_cast<uint32_t>(desc->format->block_align) ||
      (desc->effect_count > 0 && desc->effects == nullptr)) {
    return kDsErrInvalidParam;
  }
  std::string source;
  if (!NameOf(device, &source)) return kDsErrNoDriver;
  std::shared_ptr<ServerConnection> server = ServerConnection::Open();
  if (!server) return kDsErrNoDriver;
  // The default device is the one the server names now; a server without
  // any source has no device to capture from.
  if (source.empty()) source = DefaultName(server.get(), true);
  if (source.empty() || !SourceExists(server.get(), source)) {
    return kDsErrNoDriver;
  }
  *buffer = new ServerCaptureBuffer(std::move(server), source, *desc);
  return kDsOk;
}

class ServerCapture final : public DsCapture {
 public:
  explicit ServerCapture(const DsGuid* device)
      : device_(device == nullptr ? DsGuid{} : *device) {}

  DsResult GetCaps(DsCaptureCaps* caps) override {
    if (caps == nullptr) return kDsErrInvalidParam;
    caps->flags = 0;
    caps->formats = 0xFFF;  // the server converts any rate
    caps->channels = 2;
    return kDsOk;
  }
  DsResult CreateCaptureBuffer(const DsCaptureBufferDesc* desc,
                               DsCaptureBuffer** buffer) override {
    if (buffer == nullptr) return kDsErrInvalidParam;
    *buffer = nullptr;
    return MakeCaptureBuffer(&device_, desc, buffer);
  }
  void Release() override { delete this; }

 private:
  const DsGuid device_;
};

DsResult Enumerate(DsEnumCallback callback, void* context, bool capture) {
  if (callback == nullptr) return kDsErrInvalidParam;
  // The primary entry comes first and names no device.
  if (!callback(
          nullptr,
          capture ? u"Primary Sound Capture Driver" : u"Primary Sound Driver",
          u"", context)) {
    return kDsOk;
  }
  for (const Device& device : ListDevices(capture)) {
    const DsGuid guid = GuidOfName(device.name, capture);
    RememberName(guid, device.name);
    const std::u16string description = Wide(device.description);
    const std::u16string module = Wide(device.name);
    if (!callback(&guid, description.c_str(), module.c_str(), context)) break;
  }
  return kDsOk;
}

}  // namespace
}  // namespace velk::platform

using namespace velk::platform;

DSOUND_EXPORT DsResult DirectSoundEnumerateW(DsEnumCallback callback,
                                             void* context) {
  return velk::platform::Enumerate(callback, context, false);
}

DSOUND_EXPORT DsResult DirectSoundCaptureEnumerateW(DsEnumCallback callback,
                                                    void* context) {
  return velk::platform::Enumerate(callback, context, true);
}

DSOUND_EXPORT DsResult DirectSoundCaptureCreate8(const DsGuid* device,
                                                 DsCapture** capture) {
  if (capture == nullptr) return kDsErrInvalidParam;
  *capture = nullptr;
  std::string name;
  if (!velk::platform::NameOf(device, &name)) return kDsErrNoDriver;
  *capture = new velk::platform::ServerCapture(device);
  return kDsOk;
}

DSOUND_EXPORT DsResult DirectSoundFullDuplexCreate(
    const DsGuid* capture_device, const DsGuid*,
    const DsCaptureBufferDesc* capture_desc, const DsBufferDesc* render_desc,
    void*, uint32_t, DsFullDuplex** full_duplex,
    DsCaptureBuffer** capture_buffer, DsRenderBuffer** render_buffer) {
  if (full_duplex == nullptr || capture_buffer == nullptr ||
      render_buffer == nullptr || render_desc == nullptr) {
    return kDsErrInvalidParam;
  }
  *full_duplex = nullptr;
  *capture_buffer = nullptr;
  *render_buffer = nullptr;
  const DsResult made = velk::platform::MakeCaptureBuffer(
      capture_device, capture_desc, capture_buffer);
  if (!DsSucceeded(made)) return made;
  *full_duplex = new velk::platform::ServerFullDuplex;
  *render_buffer = new velk::platform::ServerRenderBuffer;
  return kDsOk;
}
