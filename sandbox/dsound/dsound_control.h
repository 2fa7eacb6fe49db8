// Test controls of the sound-capture stand-in (libdsound.so): the clock that
// feeds its capture buffer and what it has been asked. Its settings are
// environment variables, read when a device or buffer is made or started:
//   VELK_DSOUND_WAV                    WAV file streamed in (11025 Hz, mono,
//                                      16 bits; looped; silence without one)
//   VELK_DSOUND_NO_CAPTURE_DEVICE=1    no capture device to enumerate or open
//   VELK_DSOUND_FAIL_START=1           starting a capture buffer fails
//   VELK_DSOUND_NODRIVER_AFTER_BLOCKS=n the driver is lost after n blocks
//   VELK_DSOUND_ALREADY_CAPTURING=1    a buffer reports itself capturing
//   VELK_DSOUND_CLOCK=realtime         the clock follows the wall clock from
//                                      the first start (nobody advances it)
#ifndef VELK_SANDBOX_DSOUND_DSOUND_CONTROL_H_
#define VELK_SANDBOX_DSOUND_DSOUND_CONTROL_H_

#include <cstdint>

namespace velk::sandbox {

struct DsStandinCounters {
  uint32_t capture_enumerations = 0;
  uint32_t buffers_created = 0;  // through either entry
  uint32_t starts = 0;
  uint32_t stops = 0;
  uint32_t full_duplex_calls = 0;
  uint32_t effects_requested = 0;  // creations that asked for effects
};

// Moves the capture clock by `milliseconds`: every running buffer takes the
// samples of that time and signals the positions it passed.
inline constexpr char kDsStandinAdvanceName[] = "VelkDsStandinAdvance";
using DsStandinAdvanceFn = void (*)(uint32_t milliseconds);
// Copies the counters since the module was loaded or last reset.
inline constexpr char kDsStandinCountersName[] = "VelkDsStandinCounters";
using DsStandinCountersFn = void (*)(DsStandinCounters* counters);
inline constexpr char kDsStandinResetName[] = "VelkDsStandinReset";
using DsStandinResetFn = void (*)();

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_DSOUND_DSOUND_CONTROL_H_
