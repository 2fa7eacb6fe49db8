// The kit's MP3 playback: a file decoded and played once through the sound
// server (PulseAudio's interface, which PipeWire serves too) on a thread of
// its own, paused and resumed on request. Without a server (or with
// SETUP_KIT_SOUND=none), or for a file that does not decode, nothing
// sounds and the journal says so. Any thread.
#ifndef VELK_INSTALLER_KIT_MUSIC_H_
#define VELK_INSTALLER_KIT_MUSIC_H_

#include <cstdint>
#include <span>
#include <string>

namespace setup::kit {

// Where a playback's samples go.
inline constexpr char kMusicToServer[] = "sound server";
inline constexpr char kMusicToNothing[] = "none";

// Starts playing `file` once, in place of what plays; answers where its
// samples go (kMusicToServer or kMusicToNothing).
std::string PlayMusic(const std::string& file);
// Holds and goes on with the playback; nothing when none runs.
void PauseMusic();
void ResumeMusic();
// Ends the playback and waits for its thread. Also at exit.
void StopMusic();

// Decodes `bytes` whole as the player would, without playing them: how many
// samples (of all channels) they give, -1 when they are no MP3 the player
// takes. For checks of the decoder on outside bytes.
int64_t DecodeMusic(std::span<const uint8_t> bytes);

}  // namespace setup::kit

#endif  // VELK_INSTALLER_KIT_MUSIC_H_
