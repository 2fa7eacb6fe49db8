/*
 * Decodes an MP3 held in memory with mpg123 and writes its samples to a PulseAudio stream from a
 * thread of its own. PlayMusic ends the old playback, opens decoder and stream, and hands both to
 * the thread, which frees them. Pause, resume and stop reach that thread through two flags, a
 * mutex and a condition variable in one shared Player. DecodeMusic runs the same decoder without
 * server or thread.
 */
#include "installer/kit/music.h"

#include <mpg123.h>
#include <pulse/error.h>
#include <pulse/sample.h>
#include <pulse/simple.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "installer/kit/journal.h"
#include "installer/kit/kit_settings.h"
#include "platform/environment.h"

namespace setup::kit {
namespace {

constexpr uint64_t kServerBufferMs = 200;

// A decoder over the music's bytes, held in memory (a template's music is
// small), giving 16-bit interleaved samples.
struct Decoder {
  mpg123_handle* handle = nullptr;
  std::vector<uint8_t> bytes;
  // Read position in `bytes`; ReadBytes and SeekBytes keep it between 0 and the size, the end
  // included.
  size_t at = 0;
  long rate = 0;
  int channels = 0;
  ~Decoder() {
    if (handle != nullptr) {
      mpg123_close(handle);
      mpg123_delete(handle);
    }
  }
};

// Answers fewer bytes than asked near the end and 0 at the end, which mpg123 takes as the end of
// the stream. The subtraction relies on `at` not exceeding the size.
mpg123_ssize_t ReadBytes(void* source, void* into, size_t size) {
  auto* d = static_cast<Decoder*>(source);
  size_t n = std::min(size, d->bytes.size() - d->at);
  std::memcpy(into, d->bytes.data() + d->at, n);
  d->at += n;
  return static_cast<mpg123_ssize_t>(n);
}

// A target outside the bytes is refused and leaves the position as it was. With 100 bytes, an
// offset of -10 from the end gives 90, while +1 from the end gives -1.
off_t SeekBytes(void* source, off_t offset, int whence) {
  auto* d = static_cast<Decoder*>(source);
  off_t base = whence == SEEK_SET   ? 0
               : whence == SEEK_CUR ? static_cast<off_t>(d->at)
                                    : static_cast<off_t>(d->bytes.size());
  off_t to = base + offset;
  if (to < 0 || to > static_cast<off_t>(d->bytes.size())) return -1;
  d->at = static_cast<size_t>(to);
  return to;
}

// Gives a decoder whose output format is already known, or null. The handle keeps a raw pointer to
// the Decoder as its source, so the object lives on the heap and must not be moved once opened.
std::unique_ptr<Decoder> OpenDecoder(std::vector<uint8_t> bytes) {
  static const bool ready = mpg123_init() == MPG123_OK;
  if (!ready || bytes.empty()) return nullptr;
  auto decoder = std::make_unique<Decoder>();
  decoder->bytes = std::move(bytes);
  int error = 0;
  decoder->handle = mpg123_new(nullptr, &error);
  if (decoder->handle == nullptr) return nullptr;
  mpg123_param(decoder->handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
  // One output format, whatever the stream holds.
  mpg123_format_none(decoder->handle);
  for (long rate :
       {8000L, 11025L, 12000L, 16000L, 22050L, 24000L, 32000L, 44100L, 48000L})
    mpg123_format(decoder->handle, rate, MPG123_MONO | MPG123_STEREO,
                  MPG123_ENC_SIGNED_16);
  int encoding = 0;
  // The reader must be set before the handle is opened. Asking for the format makes mpg123 look
  // for a first frame, so bytes that are no MP3 fail here; the destructor then releases the
  // handle.
  if (mpg123_replace_reader_handle(decoder->handle, &ReadBytes, &SeekBytes,
                                   nullptr) != MPG123_OK ||
      mpg123_open_handle(decoder->handle, decoder.get()) != MPG123_OK ||
      mpg123_getformat(decoder->handle, &decoder->rate, &decoder->channels,
                       &encoding) != MPG123_OK ||
      decoder->channels < 1 || decoder->channels > 2)
    return nullptr;
  return decoder;
}

// A file that cannot be opened gives no bytes, which OpenDecoder refuses.
std::vector<uint8_t> ReadFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A server is asked only when its socket is there: the client library
// would otherwise try to start one of its own.
bool ServerReachable() {
  if (!Settings().sound) return false;
  std::string server = velk::platform::EnvironmentOr("PULSE_SERVER", "");
  // A server named in the environment is taken as reachable without a check, since it need not be
  // a local socket.
  if (!server.empty()) return true;
  std::string runtime = velk::platform::EnvironmentOr("XDG_RUNTIME_DIR", "");
  if (runtime.empty()) return false;
  struct stat info;
  return stat((runtime + "/pulse/native").c_str(), &info) == 0 &&
         S_ISSOCK(info.st_mode);
}

struct Player {
  std::mutex mutex;  // guards the fields below
  std::condition_variable changed;
  std::thread thread;
  // Stays true after StopMusic until PlayMusic clears it for the next thread.
  bool stop = false;
  bool paused = false;
};

// The Player is not deleted, so its mutex is still there when the exit handler runs StopMusic and
// joins a thread that may be playing.
Player& ThePlayer() {
  static Player* player = [] {
    auto* made = new Player;
    std::atexit(&StopMusic);
    return made;
  }();
  return *player;
}

// Owns `decoder` and `stream` and releases both at its end. The lock is held only while the flags
// are looked at, so a blocking write does not hold up PauseMusic or StopMusic.
void Play(std::unique_ptr<Decoder> decoder, pa_simple* stream) {
  Player& player = ThePlayer();
  std::vector<unsigned char> buffer(16384);
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(player.mutex);
      // Stop counts even while paused; otherwise StopMusic would wait forever for a paused thread.
      player.changed.wait(lock, [&] { return player.stop || !player.paused; });
      if (player.stop) break;
    }
    size_t got = 0;
    int result =
        mpg123_read(decoder->handle, buffer.data(), buffer.size(), &got);
    if (got > 0 && pa_simple_write(stream, buffer.data(), got, nullptr) < 0)
      break;
    // A new format is no end, and an error that still gave samples lets the loop go round once
    // more.
    if (result == MPG123_DONE ||
        (result != MPG123_OK && got == 0 && result != MPG123_NEW_FORMAT))
      break;
  }
  // A stopped playback ends at once; a finished one lets the server play
  // what it holds.
  bool stopped;
  {
    std::lock_guard<std::mutex> lock(player.mutex);
    stopped = player.stop;
  }
  if (stopped) {
    pa_simple_flush(stream, nullptr);
  } else {
    pa_simple_drain(stream, nullptr);
  }
  pa_simple_free(stream);
}

}  // namespace

std::string PlayMusic(const std::string& file) {
  // Joins the old thread first: assigning to a std::thread that is still joinable ends the
  // process.
  StopMusic();
  std::unique_ptr<Decoder> decoder =
      ServerReachable() ? OpenDecoder(ReadFile(file)) : nullptr;
  pa_simple* stream = nullptr;
  if (decoder != nullptr) {
    pa_sample_spec spec;
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = static_cast<uint32_t>(decoder->rate);
    spec.channels = static_cast<uint8_t>(decoder->channels);
    // A short buffer at the server, so that a pause is heard at once and
    // nothing written before it is lost.
    pa_buffer_attr buffer;
    buffer.maxlength = static_cast<uint32_t>(-1);
    // The call takes microseconds, hence the factor 1000. For 44,100 Hz stereo, 200 ms are 8,820
    // frames of 4 bytes, so 35,280 bytes.
    buffer.tlength =
        static_cast<uint32_t>(pa_usec_to_bytes(kServerBufferMs * 1000, &spec));
    buffer.prebuf = static_cast<uint32_t>(-1);
    buffer.minreq = static_cast<uint32_t>(-1);
    buffer.fragsize = static_cast<uint32_t>(-1);
    int error = 0;
    stream = pa_simple_new(nullptr, "setup", PA_STREAM_PLAYBACK, nullptr,
                           "music", &spec, nullptr, &buffer, &error);
  }
  if (stream == nullptr) return kMusicToNothing;
  Player& player = ThePlayer();
  std::lock_guard<std::mutex> lock(player.mutex);
  // StopMusic above left `stop` true; the new thread would end at once if it were not cleared
  // before the start.
  player.stop = false;
  player.paused = false;
  player.thread = std::thread([d = decoder.release(), stream] {
    Play(std::unique_ptr<Decoder>(d), stream);
  });
  return kMusicToServer;
}

void PauseMusic() {
  Player& player = ThePlayer();
  std::lock_guard<std::mutex> lock(player.mutex);
  // Needs no notification: the thread sees the flag before its next chunk. A flag set while
  // nothing plays is cleared by the next PlayMusic.
  player.paused = true;
}

void ResumeMusic() {
  Player& player = ThePlayer();
  std::lock_guard<std::mutex> lock(player.mutex);
  player.paused = false;
  player.changed.notify_all();
}

int64_t DecodeMusic(std::span<const uint8_t> bytes) {
  std::unique_ptr<Decoder> decoder =
      OpenDecoder(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  if (decoder == nullptr) return -1;
  std::vector<unsigned char> buffer(16384);
  int64_t samples = 0;
  for (;;) {
    size_t got = 0;
    int result =
        mpg123_read(decoder->handle, buffer.data(), buffer.size(), &got);
    // Two bytes make a sample, so a full buffer counts 8,192; in stereo that is 4,096 for each
    // channel.
    samples += static_cast<int64_t>(got / 2);
    if (result == MPG123_DONE ||
        (result != MPG123_OK && result != MPG123_NEW_FORMAT && got == 0))
      break;
  }
  return samples;
}

void StopMusic() {
  Player& player = ThePlayer();
  std::thread running;
  {
    std::lock_guard<std::mutex> lock(player.mutex);
    player.stop = true;
    player.changed.notify_all();
    // The thread is taken out under the lock but joined after it, because Play locks the same
    // mutex on its way out and would otherwise deadlock with the join. A second call finds nothing
    // to join.
    running = std::move(player.thread);
  }
  if (running.joinable()) running.join();
}

}  // namespace setup::kit
