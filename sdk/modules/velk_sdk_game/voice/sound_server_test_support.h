// A sound server of the test's own: a PulseAudio daemon in a private
// runtime folder with a null sink at the capture format, whose monitor is
// the default source. The process talks to it (and only to it) through
// PULSE_SERVER while the object lives; paplay feeds the sink. Nothing of the
// machine's own sound server or the user's files is touched.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_VOICE_SOUND_SERVER_TEST_SUPPORT_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_VOICE_SOUND_SERVER_TEST_SUPPORT_H_

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/process.h"
#include "sdk/modules/velk_sdk_game/voice/voice_capture_test_support.h"

namespace velk::testing {

inline constexpr char kPulseaudio[] = "/usr/bin/pulseaudio";
inline constexpr char kPactl[] = "/usr/bin/pactl";
inline constexpr char kPaplay[] = "/usr/bin/paplay";
inline constexpr char kNullSink[] = "velk_null";

class SoundServer {
 public:
  static bool Installed() {
    return access(kPulseaudio, X_OK) == 0 && access(kPactl, X_OK) == 0 &&
           access(kPaplay, X_OK) == 0;
  }

  SoundServer() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "velk_pa_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    socket_ = dir_ + "/native";
    Set("PULSE_SERVER", "unix:" + socket_);
    Set("PULSE_COOKIE", dir_ + "/cookie");
    Set("XDG_RUNTIME_DIR", dir_);
    Set("PULSE_RUNTIME_PATH", dir_ + "/pulse");
    Set("PULSE_STATE_PATH", dir_ + "/state");
    // The daemon's home and configuration folders are the private one too;
    // the test's own are back once it has started.
    Set("HOME", dir_);
    Set("XDG_CONFIG_HOME", dir_ + "/config");
    std::string error;
    daemon_ = std::make_unique<platform::ChildProcess>();
    daemon_->Start(
        kPulseaudio,
        {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
         "--use-pid-file=no", "--disable-shm=yes", "--log-target=stderr",
         "--log-level=error", "-L",
         "module-native-protocol-unix auth-anonymous=1 socket=" + socket_, "-L",
         std::string("module-null-sink sink_name=") + kNullSink +
             " rate=11025 channels=1 format=s16le"},
        &error);
    Restore("HOME");
    Restore("XDG_CONFIG_HOME");
    ready_ = daemon_->running() && WaitFor([this] { return Pactl({"info"}); });
  }

  ~SoundServer() {
    StopPlaying();
    if (daemon_) daemon_->Kill();
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->had) {
        setenv(it->name.c_str(), it->value.c_str(), 1);
      } else {
        unsetenv(it->name.c_str());
      }
    }
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  bool ready() const { return ready_; }
  const std::string& dir() const { return dir_; }

  // Runs pactl with `args` quietly; true when it exited 0.
  bool Pactl(const std::vector<std::string>& args) { return Run(kPactl, args); }

  // Plays `wav` into `sink` (the null sink unless named) in the background.
  bool Play(const std::string& wav, const std::string& sink = kNullSink) {
    auto player = std::make_unique<platform::ChildProcess>();
    std::string error;
    if (!player->Start(kPaplay, {"--device=" + sink, wav}, &error)) {
      return false;
    }
    players_.push_back(std::move(player));
    return true;
  }

  // Ends every player started, so that the next one is heard alone.
  void StopPlaying() {
    for (auto& player : players_) player->Kill();
    players_.clear();
  }

  // Ends the daemon as a crash would.
  void Kill() {
    if (daemon_) daemon_->Kill();
  }

 private:
  struct Saved {
    std::string name;
    bool had;
    std::string value;
  };

  void Set(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
    setenv(name, value.c_str(), 1);
  }

  void Restore(const char* name) {
    for (const Saved& s : saved_) {
      if (s.name != name) continue;
      if (s.had) {
        setenv(name, s.value.c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
  }

  bool Run(const char* program, const std::vector<std::string>& args) {
    // Its output goes to a file, not the test's log.
    std::vector<std::string> quiet = {
        "-c", "exec \"$0\" \"$@\" >/dev/null 2>&1", program};
    quiet.insert(quiet.end(), args.begin(), args.end());
    platform::ChildProcess child;
    std::string error;
    int code = -1;
    return child.Start("/bin/sh", quiet, &error) && child.Wait(30000, &code) &&
           code == 0;
  }

  std::string dir_;
  std::string socket_;
  std::vector<Saved> saved_;
  std::unique_ptr<platform::ChildProcess> daemon_;
  std::vector<std::unique_ptr<platform::ChildProcess>> players_;
  bool ready_ = false;
};

// `copies` times the fixture's samples as one WAV file at `path`.
inline bool WriteLoopedVoiceWav(const std::string& path, int copies) {
  std::ifstream in(VoiceWavPath(), std::ios::binary);
  std::vector<char> file((std::istreambuf_iterator<char>(in)),
                         std::istreambuf_iterator<char>());
  if (file.size() <= 44) return false;
  const uint32_t data = static_cast<uint32_t>(file.size() - 44) * copies;
  std::vector<char> out(file.begin(), file.begin() + 44);
  const uint32_t riff = data + 36;
  std::memcpy(&out[4], &riff, 4);
  std::memcpy(&out[40], &data, 4);
  for (int i = 0; i < copies; ++i)
    out.insert(out.end(), file.begin() + 44, file.end());
  std::ofstream(path, std::ios::binary).write(out.data(), out.size());
  return true;
}

}  // namespace velk::testing

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_VOICE_SOUND_SERVER_TEST_SUPPORT_H_
