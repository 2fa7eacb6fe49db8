// The capture against the sound-capture stand-in (libdsound.so beside the
// test), on the stand-in's clock that the test advances.
#include "sdk/modules/velk_sdk_game/voice/velk_voice_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/module.h"
#include "platform/paths.h"
#include "platform/thread_id.h"
#include "sandbox/dsound/dsound_control.h"
#include "sdk/common/velk_event_id.h"
#include "sdk/modules/velk_sdk_game/voice/voice_capture_test_support.h"
#include "sdk/modules/velk_sdk_game/voice/voice_opus_codec.h"

namespace velk {
namespace {

constexpr const char* kSwitches[] = {
    "VELK_DSOUND_NO_CAPTURE_DEVICE", "VELK_DSOUND_FAIL_START",
    "VELK_DSOUND_NODRIVER_AFTER_BLOCKS", "VELK_DSOUND_ALREADY_CAPTURING"};

using testing::WaitFor;

using testing::Captured;

// What the game's callback saw; a plain function has no closure.
struct CallbackLog {
  // Guards calls, which the capture thread appends to while the test thread reads it. The two
  // flags below are atomics and are used without this lock.
  std::mutex lock;
  struct Call {
    uint32_t format;
    bool last;
    std::vector<uint8_t> data;
    uint32_t length;
    uint32_t thread;
  };
  std::vector<Call> calls;
  // While this is true, RecordCallback does not return, which keeps the capture thread inside the
  // game's callback.
  std::atomic<bool> hold{false};
  std::atomic<bool> entered{false};
};
// One log for the whole process, because a plain function pointer can carry no state of its own.
// Calls therefore outlive a test, and SetUp empties them.
CallbackLog& Calls() {
  static CallbackLog log;
  return log;
}
// Copies the bytes instead of keeping the pointer, so a test can look at them long after the
// callback has returned.
void RecordCallback(uint32_t format, bool last, const void* data,
                    uint32_t length) {
  CallbackLog& log = Calls();
  log.entered = true;
  // The wait comes after entered is set and before the lock is taken. The test can thus see that
  // the thread has arrived, and can still read the log while the callback is held.
  while (log.hold.load())
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::lock_guard<std::mutex> hold(log.lock);
  log.calls.push_back({format, last,
                       std::vector<uint8_t>(bytes, bytes + length), length,
                       platform::CurrentThreadId()});
}

class VelkVoiceCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VELK_DSOUND_WAV", testing::VoiceWavPath().c_str(), 1);
    for (const char* name : kSwitches) unsetenv(name);
    standin_ = std::make_unique<testing::DsoundStandin>();
    ASSERT_TRUE(standin_->loaded());
    pcm_ = testing::VoiceWavPcm();
    {
      std::lock_guard<std::mutex> hold(Calls().lock);
      Calls().calls.clear();
    }
    capture_ = Make(testing::DsoundStandinDir());
  }

  void TearDown() override {
    if (capture_) capture_->Shutdown();
    capture_.reset();
    for (const char* name : kSwitches) unsetenv(name);
    standin_.reset();
  }

  // Every capture made here reports to the same events_, so a test that makes several in a loop
  // and counts events has to clear the list between them.
  std::shared_ptr<VelkVoiceCapture> Make(const std::string& module_dir) {
    VoiceCaptureOutside outside;
    outside.fire = events_.Fire();
    outside.module_dir = module_dir;
    return VelkVoiceCapture::Create(std::move(outside));
  }

  std::vector<Captured> Events() { return events_.Get(); }

  sandbox::DsStandinCounters Counters() { return standin_->Counters(); }
  void advance_(uint32_t milliseconds) { standin_->Advance(milliseconds); }

  // Bytes waiting in the ring (the size asked for, less the header).
  uint32_t Waiting() {
    // A null buffer of size 0 asks only for the size and takes nothing out of the ring. With one
    // 40 ms PCM packet waiting the answer is 890, and 890 less the 8 header bytes gives 882. An
    // error, such as an empty ring, counts as 0.
    uint32_t needed = 0;
    if (capture_->GetCapturedVoiceData(nullptr, 0, &needed) != kSuccess) {
      return 0;
    }
    return needed - kVoiceHeaderBytes;
  }

  std::vector<uint8_t> ReadAll(VelkResult* result = nullptr) {
    return testing::ReadAllCaptured(capture_.get(), result);
  }

  // A read into a buffer and a size query both answer `expected`.
  void ExpectReadsAnswer(VelkResult expected) {
    std::vector<uint8_t> buffer(1000);
    uint32_t written = 0;
    EXPECT_EQ(capture_->GetCapturedVoiceData(buffer.data(), 1000, &written),
              expected);
    EXPECT_EQ(capture_->GetCapturedVoiceData(nullptr, 0, &written), expected);
  }

  // When no capture runs, this probe is itself a successful set-up. It therefore passes the
  // remembered format and callback, so that asking does not change either. A test that calls
  // SetupVoiceCapture directly bypasses that memory, and the next probe sets the remembered format
  // again.
  bool Running() {
    // Setup answers 20003 only while capturing; the same format keeps the
    // rings.
    return capture_->SetupVoiceCapture(format_, callback_) ==
           kErrorVoiceCaptureIsRecording;
  }

  // Remembers format and callback for Running before setting them up. The ASSERT leaves only this
  // helper when it fails; the test that called it goes on.
  void UseFormat(uint32_t format, VelkCaptureVoiceCallback callback = nullptr) {
    format_ = format;
    callback_ = callback;
    ASSERT_EQ(capture_->SetupVoiceCapture(format, callback), kSuccess);
  }

  std::unique_ptr<testing::DsoundStandin> standin_;
  // The reference sound. A new capture starts at its first byte, so the first packet is compared
  // from offset 0.
  std::vector<uint8_t> pcm_;
  std::shared_ptr<VelkVoiceCapture> capture_;
  uint32_t format_ = 0;
  VelkCaptureVoiceCallback callback_ = nullptr;
  testing::CapturedEvents events_;
};

// 40 ms of sound is 882 bytes, or 441 samples of two bytes. The other packets are multiples of
// that block: 120 ms is 3 * 882 = 2646 and 400 ms is 10 * 882 = 8820.
TEST_F(VelkVoiceCaptureTest, DurationsGivePacketsOfTheirLength) {
  struct Case {
    uint32_t duration_ms;
    uint32_t packet_bytes;
  } const kCases[] = {{40, 882}, {120, 2646}, {400, 8820}};
  for (const Case& c : kCases) {
    // A new capture for each case gives an empty ring and sound that starts again at the first
    // byte of pcm_.
    capture_ = Make(testing::DsoundStandinDir());
    UseFormat(kVoiceFormatPcm);
    ASSERT_EQ(capture_->StartVoiceCapturing(c.duration_ms, true), kSuccess);
    // One block short of a packet: nothing yet.
    advance_(c.duration_ms - 40);
    // This last block completes the packet. For the 40 ms case the step before it was advance_(0).
    advance_(40);
    ASSERT_TRUE(WaitFor([&] { return Waiting() == c.packet_bytes; }))
        << c.duration_ms;
    const std::vector<uint8_t> data = ReadAll();
    ASSERT_EQ(data.size(), c.packet_bytes + 8);
    // The header is little-endian: the total length with the header in bytes 0 to 3, a zero in 4
    // and 5, the format in 6 and 7, and the sound from byte 8. A 40 ms packet gives 890 here.
    EXPECT_EQ(GetLe32(&data[0]), c.packet_bytes + 8);
    EXPECT_EQ(GetLe16(&data[4]), 0);
    EXPECT_EQ(GetLe16(&data[6]), kVoiceFormatPcm);
    EXPECT_EQ(
        std::vector<uint8_t>(data.begin() + 8, data.end()),
        std::vector<uint8_t>(pcm_.begin(), pcm_.begin() + c.packet_bytes));
    capture_->Shutdown();
  }
}

// 0 and 30 are shorter than one 40 ms block, 130 is no multiple of it, and 440 is a multiple but
// longer than the 400 accepted above.
TEST_F(VelkVoiceCaptureTest, BadDurationsLeaveTheDeviceUntouched) {
  for (uint32_t duration : {0u, 30u, 130u, 440u}) {
    EXPECT_EQ(capture_->StartVoiceCapturing(duration, true), kErrorInvalidParam)
        << duration;
  }
  // The counters show that the duration is checked before the device is: no enumeration, no buffer
  // and no start took place.
  const sandbox::DsStandinCounters c = Counters();
  EXPECT_EQ(c.capture_enumerations, 0u);
  EXPECT_EQ(c.buffers_created, 0u);
  EXPECT_EQ(c.starts, 0u);
}

// A capture that was never started answers differently from one that merely has nothing to give:
// the next test gets kErrorVoiceCaptureNoData once a start has succeeded.
TEST_F(VelkVoiceCaptureTest, ReadsBeforeAnyStartAreNotInitialised) {
  ExpectReadsAnswer(kErrorVoiceCaptureInitFailed);
}

TEST_F(VelkVoiceCaptureTest, PcmReadsTakeWhatFitsAndTheRestWaits) {
  UseFormat(kVoiceFormatPcm);
  ASSERT_EQ(capture_->StartVoiceCapturing(40, true), kSuccess);
  uint32_t written = 0;
  EXPECT_EQ(capture_->GetCapturedVoiceData(nullptr, 0, &written),
            kErrorVoiceCaptureNoData);
  EXPECT_EQ(capture_->GetCapturedVoiceData(nullptr, 0, nullptr),
            kErrorInvalidParam);
  advance_(40);
  ASSERT_TRUE(WaitFor([&] { return Waiting() == 882; }));
  std::vector<uint8_t> buffer(1000);
  // 0 and 4 cannot hold the header, 8 leaves no room for sound and 9 leaves half a sample. Size 0
  // with a real buffer is a failed read and not a size query. None of these reads may consume
  // anything, as the read below still begins at the first byte.
  for (uint32_t size : {0u, 4u, 8u, 9u}) {
    EXPECT_EQ(capture_->GetCapturedVoiceData(buffer.data(), size, &written),
              kErrorBufferTooSmall)
        << size;
  }
  // 8 + 101: whole samples only, so 100 bytes come and 782 wait.
  ASSERT_EQ(capture_->GetCapturedVoiceData(buffer.data(), 109, &written),
            kErrorVoiceCaptureMoreData);
  // The written count and the length in the header both include the 8 header bytes: 8 + 100 = 108.
  EXPECT_EQ(written, 108u);
  EXPECT_EQ(GetLe32(&buffer[0]), 108u);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 8, buffer.begin() + 108),
            std::vector<uint8_t>(pcm_.begin(), pcm_.begin() + 100));
  // The second read goes on exactly where the first stopped, at byte 100, so a split read neither
  // loses nor repeats a sample.
  const std::vector<uint8_t> rest = ReadAll();
  ASSERT_EQ(rest.size(), 782u + 8);
  EXPECT_EQ(std::vector<uint8_t>(rest.begin() + 8, rest.end()),
            std::vector<uint8_t>(pcm_.begin() + 100, pcm_.begin() + 882));
  EXPECT_EQ(capture_->GetCapturedVoiceData(buffer.data(), 1000, &written),
            kErrorVoiceCaptureNoData);
}

TEST_F(VelkVoiceCaptureTest, OpusReadsTakeWholePacketsOnly) {
  UseFormat(kVoiceFormatOpus);
  ASSERT_EQ(capture_->StartVoiceCapturing(40, true), kSuccess);
  advance_(40);
  ASSERT_TRUE(WaitFor([&] { return Waiting() > 0; }));
  // The size of an encoded packet is not known beforehand, so it is measured while the first
  // packet is alone in the ring. The second is produced only afterwards.
  const uint32_t first = Waiting();
  advance_(40);
  ASSERT_TRUE(WaitFor([&] { return Waiting() > first; }));
  std::vector<uint8_t> buffer(30000);
  uint32_t written = 0;
  // One byte less than the first packet needs: it is refused whole, because a cut Opus packet
  // could not be decoded.
  EXPECT_EQ(
      capture_->GetCapturedVoiceData(buffer.data(), 8 + first - 1, &written),
      kErrorBufferTooSmall);
  // Five bytes more than the first packet needs. They stay unused, since the second packet does
  // not fit in them, and the answer says that more is waiting.
  ASSERT_EQ(
      capture_->GetCapturedVoiceData(buffer.data(), 8 + first + 5, &written),
      kErrorVoiceCaptureMoreData);
  EXPECT_EQ(written, 8 + first);
  EXPECT_EQ(GetLe16(&buffer[6]), kVoiceFormatOpus);
  EXPECT_EQ(GetLe32(&buffer[8]), first);  // one packet, its own length
  std::vector<uint8_t> pcm(2 * 882);
  uint32_t pcm_written = 0;
  ASSERT_EQ(
      capture_->DecodeVoice(buffer.data(), written, pcm.data(),
                            static_cast<uint32_t>(pcm.size()), &pcm_written),
      kSuccess);
  EXPECT_EQ(pcm_written, 882u);
  // Opus is lossy, so the decoded sound is compared by correlation and not byte for byte.
  EXPECT_GT(testing::PcmCorrelation(pcm.data(), pcm_.data(), 882), 0.9);
  VelkResult result;
  const std::vector<uint8_t> second = ReadAll(&result);
  EXPECT_EQ(result, kSuccess);
  // Only one packet was left, so its own length equals the total length less the outer header.
  EXPECT_EQ(GetLe32(&second[8]), GetLe32(&second[0]) - 8);
}

TEST_F(VelkVoiceCaptureTest, OpusRoundTripFollowsTheMicrophone) {
  UseFormat(kVoiceFormatOpus);
  ASSERT_EQ(capture_->StartVoiceCapturing(120, true), kSuccess);
  advance_(120);
  ASSERT_TRUE(WaitFor([&] { return Waiting() > 0; }));
  const std::vector<uint8_t> data = ReadAll();
  ASSERT_GT(data.size(), 20u);
  uint32_t needed = 0;
  ASSERT_EQ(
      capture_->DecodeVoice(data.data(), static_cast<uint32_t>(data.size()),
                            nullptr, 0, &needed),
      kSuccess);
  // The size query asks for twice what the decoder then writes: 5292 bytes here against 2646. The
  // answer is room to provide, and the sound's true length is the written count of the real call.
  EXPECT_EQ(needed, 2u * 2646);
  std::vector<uint8_t> pcm(needed);
  uint32_t written = 0;
  ASSERT_EQ(
      capture_->DecodeVoice(data.data(), static_cast<uint32_t>(data.size()),
                            pcm.data(), needed, &written),
      kSuccess);
  EXPECT_EQ(written, 2646u);
  EXPECT_GT(testing::PcmCorrelation(pcm.data(), pcm_.data(), 2646), 0.9);
}

TEST_F(VelkVoiceCaptureTest, CapturingRefusesSetupAndStartAndIdleRefusesStop) {
  EXPECT_EQ(capture_->Stop(false, false), kErrorVoiceCaptureNotRecording);
  UseFormat(kVoiceFormatPcm);
  ASSERT_EQ(capture_->StartVoiceCapturing(40, true), kSuccess);
  EXPECT_EQ(capture_->SetupVoiceCapture(kVoiceFormatOpus, nullptr),
            kErrorVoiceCaptureIsRecording);
  EXPECT_EQ(capture_->StartVoiceCapturing(40, true),
            kErrorVoiceCaptureIsRecording);
  EXPECT_EQ(capture_->Stop(false, false), kSuccess);
  // Stop(false, false) may return before the thread has ended, so the test polls until a set-up is
  // accepted.
  ASSERT_TRUE(WaitFor([&] { return !Running(); }));
  EXPECT_EQ(capture_->Stop(false, false), kErrorVoiceCaptureNotRecording);
  EXPECT_TRUE(Events().empty());  // a stop is no error
}

// A game that stops and goes on in the same frame, before the capture
// thread has ended: the stop answered 0, so a start or a set-up is not
// refused as a capture still running, and a second stop finds none.
TEST_F(VelkVoiceCaptureTest, AStopTakesEffectForTheNextCallAtOnce) {
  // The calls are stored as functions so that one loop can make each of them directly after the
  // stop.
  const struct {
    const char* name;
    std::function<VelkResult()> next;
    VelkResult expected;
  } kCases[] = {
      {"a second stop", [&] { return capture_->Stop(false, false); },
       kErrorVoiceCaptureNotRecording},
      {"a set-up for another format",
       [&] { return capture_->SetupVoiceCapture(kVoiceFormatOpus, nullptr); },
       kSuccess},
      {"a start", [&] { return capture_->StartVoiceCapturing(40, true); },
       kSuccess},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Several rounds: the thread may now and then end before the call.
    for (int round = 0; round < 5; ++round) {
      // This set-up also undoes the Opus format that the second case leaves behind.
      UseFormat(kVoiceFormatPcm);
      ASSERT_EQ(capture_->StartVoiceCapturing(40, true), kSuccess);
      ASSERT_EQ(capture_->Stop(false, false), kSuccess);
      // Nothing may come between the stop and this call. A wait here would let the thread end
      // first, and the case under test would no longer occur.
      EXPECT_EQ(c.next(), c.expected);
      // Ends the capture that the start case has begun. In the other two cases there is none to
      // stop, so the result is not checked.
      capture_->Stop(true, true);
      ASSERT_TRUE(WaitFor([&] { return !Running(); }));
    }
  }
  // The capture started at once runs: its data comes.
  UseFormat(kVoiceFormatPcm);
  ASSERT_EQ(capture_->StartVoiceCapturing(40, true), kSuccess);
  ASSERT_EQ(capture_->Stop(false, false), kSuccess);
  ASSERT_EQ(capture_->StartVoiceCapturing(40, true), kSuccess);
  advance_(40);
  EXPECT_TRUE(WaitFor([&] { return Waiting() == 882; }));
  for (const Captured& event : Events()) {
    // No stop came out as an error or an end.
    EXPECT_EQ(event.result, kSuccess);
    EXPECT_FALSE(event.last);
  }
}

TEST_F(VelkVoiceCaptureTest, AFormatChangeEmptiesTheRings) {
  UseFormat(kVoiceFormatPcm);
  ASSERT_EQ(capture_->StartVoiceCapturing(40, true), kSuccess);
  advance_(40);
  ASSERT_TRUE(WaitFor([&] { return Waiting() == 882; }));
  ASSERT_EQ(capture_->Stop(false, false), kSuccess);
  ASSERT_TRUE(WaitFor([&] { return !Running(); }));
  // Data left from a capture stays readable while the format stays.
  UseFormat(kVoiceFormatPcm);
  // The same format was set up again, both by Running and by the line above, and the packet is
  // still there.
  EXPECT_EQ(Waiting(), 882u);
  // Going to Opus and back to PCM is enough to lose the data; returning to the old format does not
  // bring it back.
  UseFormat(kVoiceFormatOpus);
  UseFormat(kVoiceFormatPcm);
  uint32_t written = 0;
  EXPECT_EQ(capture_->GetCapturedVoiceData(nullptr, 0, &written),
            kErrorVoiceCaptureNoData);
}

TEST_F(VelkVoiceCaptureTest, OneEventEachTimeDataFollowsAnEmptiedRing) {
  UseFormat(kVoiceFormatPcm);
  ASSERT_EQ(capture_->StartVoiceCapturing(40, true), kSuccess);
  // Nothing is read between these three packets, so only the first one finds the ring empty and
  // causes an event.
  for (int i = 0; i < 3; ++i) advance_(40);
  ASSERT_TRUE(WaitFor([&] { return Waiting() == 3 * 882; }));
  EXPECT_EQ(Events().size(), 1u);
  ReadAll();
  advance_(40);
  ASSERT_TRUE(WaitFor([&] { return Events().size() == 2; }));
  // A partial read leaves data: no event for the next packet.
  std::vector<uint8_t> buffer(108);
  uint32_t written = 0;
  ASSERT_TRUE(WaitFor([&] { return Waiting() == 882; }));
  ASSERT_EQ(capture_->GetCapturedVoiceData(buffer.data(), 108, &written),
            kErrorVoiceCaptureMoreData);
  advance_(40);
  // The read took 100 of the 882 bytes, so 782 are left and the next packet brings them to 1664.
  // The ring was not empty when it came, which is why the event count stays at two.
  ASSERT_TRUE(WaitFor([&] { return Waiting() == 882 - 100 + 882; }));
  const std::vector<Captured> events = Events();
  ASSERT_EQ(events.size(), 2u);
  for (const Captured& e : events) {
    EXPECT_EQ(e.result, kSuccess);
    EXPECT_FALSE(e.last);
  }
}

// Three packets of 8820 bytes make 26460, while the ring keeps at most 22048. The oldest 4412
// bytes are given up, and the read starts at that offset of pcm_.
TEST_F(VelkVoiceCaptureTest, PcmOverrunKeepsTheNewestData) {
  UseFormat(kVoiceFormatPcm);
  ASSERT_EQ(capture_->StartVoiceCapturing(400, true), kSuccess);
  for (int i = 0; i < 3; ++i) {
    advance_(400);
    // Waiting after each step lets every packet reach the ring before the next is produced. The
    // sizes seen are 8820, 17640 and then the limit of 22048.
    ASSERT_TRUE(WaitFor([&] {
      return Waiting() == std::min<uint32_t>((i + 1) * 8820, 22048);
    }));
  }
  const std::vector<uint8_t> data = ReadAll();
  ASSERT_EQ(data.size(), 22048u + 8);
  EXPECT_EQ(std::vector<uint8_t>(data.begin() + 8, data.end()),
            std::vector<uint8_t>(pcm_.begin() + 3 * 8820 - 22048,
                                 pcm_.begin() + 3 * 8820));
}

TEST_F(VelkVoiceCaptureTest, WithoutRepeatTheLastPacketEndsTheCapture) {
  for (uint32_t format : {kVoiceFormatPcm, kVoiceFormatOpus}) {
    capture_ = Make(testing::DsoundStandinDir());
    // The captures of both rounds report to the same list, and exactly one event is expected in
    // each round.
    events_.Clear();
    UseFormat(format);
    ASSERT_EQ(capture_->StartVoiceCapturing(120, false), kSuccess);
    for (int i = 0; i < 3; ++i) advance_(40);  // block by block
    // No Stop is called: the capture ends by itself after its single packet of three blocks.
    ASSERT_TRUE(WaitFor([&] { return !Running(); })) << format;
    // More time passes to show that nothing is added after the end. The one event both announces
    // the data and carries the last flag.
    advance_(400);
    const std::vector<Captured> events = Events();
    ASSERT_EQ(events.size(), 1u) << format;
    EXPECT_EQ(events[0].result, kSuccess);
    EXPECT_TRUE(events[0].last);
    const std::vector<uint8_t> data = ReadAll();
    ASSERT_GT(data.size(), 8u) << format;
    if (format == kVoiceFormatPcm) {
      EXPECT_EQ(data.size(), 2646u + 8);
    } else {
      EXPECT_EQ(GetLe32(&data[8]) + 8, data.size());  // exactly one packet
      // After the outer header a stored Opus packet has its own length at byte 8, which counts
      // itself, and the size of the decoded sound at byte 12.
      EXPECT_EQ(GetLe32(&data[12]), 2646u);
    }
    capture_->Shutdown();
  }
}

TEST_F(VelkVoiceCaptureTest, ALostDeviceEndsWithAnEventAndIsSetUpAgain) {
  setenv("VELK_DSOUND_NODRIVER_AFTER_BLOCKS", "2", 1);
  UseFormat(kVoiceFormatPcm);
  ASSERT_EQ(capture_->StartVoiceCapturing(40, true), kSuccess);
  advance_(40);
  ASSERT_TRUE(WaitFor([&] { return Waiting() == 882; }));
  advance_(40);
  // The first event announced the data and the second reports the loss. The first packet has not
  // been read yet, so no other data event comes between them.
  ASSERT_TRUE(WaitFor([&] { return Events().size() == 2; }));
  std::vector<Captured> events = Events();
  EXPECT_EQ(events[1].result, kErrorVoiceCaptureDeviceLost);
  EXPECT_TRUE(events[1].last);
  ASSERT_TRUE(WaitFor([&] { return !Running(); }));
  // Sound captured before the loss can still be read. The loss is answered only once the ring is
  // empty.
  EXPECT_EQ(ReadAll().size(), 882u + 8);
  uint32_t written = 0;
  EXPECT_EQ(capture_->GetCapturedVoiceData(nullptr, 0, &written),
            kErrorVoiceCaptureDeviceLost);
  unsetenv("VELK_DSOUND_NODRIVER_AFTER_BLOCKS");
  const uint32_t buffers = Counters().buffers_created;
  ASSERT_EQ(capture_->StartVoiceCapturing(40, true), kSuccess);
  // The start after a loss makes exactly one new buffer and does not go on with the lost one.
  EXPECT_EQ(Counters().buffers_created, buffers + 1);
  advance_(40);
  ASSERT_TRUE(WaitFor([&] { return Waiting() == 882; }));
}

// No set-up is made here, so the starts also show that capturing works without one. A missing
// device is a failed initialisation, while a device that is present but does not start counts as
// lost.
TEST_F(VelkVoiceCaptureTest, DeviceSwitchesFailTheStart) {
  struct Case {
    const char* setting;
    VelkResult result;
  } const kCases[] = {
      {"VELK_DSOUND_NO_CAPTURE_DEVICE", kErrorVoiceCaptureInitFailed},
      {"VELK_DSOUND_FAIL_START", kErrorVoiceCaptureDeviceLost},
      {"VELK_DSOUND_ALREADY_CAPTURING", kErrorVoiceCaptureDeviceLost},
  };
  for (const Case& c : kCases) {
    capture_ = Make(testing::DsoundStandinDir());
    setenv(c.setting, "1", 1);
    EXPECT_EQ(capture_->StartVoiceCapturing(40, true), c.result) << c.setting;
    unsetenv(c.setting);
    // The failed set-up left nothing behind: the next start works.
    EXPECT_EQ(capture_->StartVoiceCapturing(40, true), kSuccess) << c.setting;
    capture_->Shutdown();
  }
}

TEST_F(VelkVoiceCaptureTest, WithoutTheFullDuplexEntryCaptureStillWorks) {
  const std::string dir = platform::ExecutableDir() + "/dsound_no_full_duplex";
  testing::DsoundStandin other(dir);
  ASSERT_TRUE(other.loaded());
  // Checks the premise: if this module had the export, the test would pass without trying the path
  // it is meant for.
  ASSERT_EQ(platform::GetModuleExport(other.module(),
                                      platform::kDsFullDuplexCreateName),
            nullptr);
  capture_ = Make(dir);
  UseFormat(kVoiceFormatPcm);
  ASSERT_EQ(capture_->StartVoiceCapturing(40, true), kSuccess);
  other.Advance(40);
  ASSERT_TRUE(WaitFor([&] { return Waiting() == 882; }));
  // other is destroyed when the test body ends, before TearDown runs, so the capture has to stop
  // here.
  capture_->Shutdown();
}

TEST_F(VelkVoiceCaptureTest, EffectsAreAskedForInFullDuplex) {
  UseFormat(kVoiceFormatPcm);
  ASSERT_EQ(capture_->StartVoiceCapturing(40, true), kSuccess);
  const sandbox::DsStandinCounters c = Counters();
  EXPECT_EQ(c.full_duplex_calls, 1u);
  EXPECT_EQ(c.effects_requested, 1u);
}

TEST_F(VelkVoiceCaptureTest, CallbacksGetHeadedBuffersOnTheCaptureThread) {
  // With a callback and the Opus format, one packet leads to two calls: first the plain sound,
  // then the encoded packet.
  UseFormat(kVoiceFormatOpus, &RecordCallback);
  ASSERT_EQ(capture_->StartVoiceCapturing(120, false), kSuccess);
  advance_(120);
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> hold(Calls().lock);
    return Calls().calls.size() == 2;
  }));
  // Held until the body ends, which is before TearDown shuts the capture down, so the capture
  // thread cannot be stuck on this lock during the shutdown.
  std::lock_guard<std::mutex> hold(Calls().lock);
  const CallbackLog::Call& pcm = Calls().calls[0];
  EXPECT_EQ(pcm.format, kVoiceFormatPcm);
  EXPECT_TRUE(pcm.last);
  ASSERT_EQ(pcm.length, 2646u + 8);
  EXPECT_EQ(GetLe32(&pcm.data[0]), 2646u + 8);
  EXPECT_EQ(GetLe16(&pcm.data[4]), 0);
  EXPECT_EQ(GetLe16(&pcm.data[6]), kVoiceFormatPcm);
  EXPECT_NE(pcm.thread, platform::CurrentThreadId());
  const CallbackLog::Call& opus = Calls().calls[1];
  EXPECT_EQ(opus.format, kVoiceFormatOpus);
  EXPECT_EQ(GetLe32(&opus.data[0]), opus.length);
  EXPECT_EQ(GetLe16(&opus.data[6]), kVoiceFormatOpus);
  EXPECT_EQ(GetLe32(&opus.data[8]), opus.length - 8);
  EXPECT_EQ(GetLe32(&opus.data[12]), 2646u);
  EXPECT_EQ(opus.thread, pcm.thread);
  EXPECT_TRUE(Events().empty());  // the callback replaces the events
}

TEST_F(VelkVoiceCaptureTest, TheEncoderIsSetUpForVoice) {
  UseFormat(kVoiceFormatOpus);
  ASSERT_EQ(capture_->StartVoiceCapturing(40, true), kSuccess);
  VoiceEncoderSettings s;
  EXPECT_FALSE(capture_->ReadEncoderSettings(&s));  // the thread owns it
  // The settings are read straight after this stop with no polling, so the encoder has to be free
  // again when it returns.
  ASSERT_EQ(capture_->Stop(true, true), kSuccess);
  ASSERT_TRUE(capture_->ReadEncoderSettings(&s));
  EXPECT_EQ(s.bitrate, 22050);
  EXPECT_EQ(s.vbr, 1);
  EXPECT_EQ(s.vbr_constraint, 0);
  EXPECT_EQ(s.complexity, 10);
  EXPECT_EQ(s.inband_fec, 0);
  EXPECT_EQ(s.dtx, 0);
  EXPECT_EQ(s.packet_loss_perc, 0);
  EXPECT_EQ(s.lsb_depth, 16);
}

// The 882 bytes that were waiting are gone after Shutdown, and the answer is no data and not the
// failed initialisation of a capture that was never started.
TEST_F(VelkVoiceCaptureTest, AReadAfterTeardownFindsAnEmptyRing) {
  UseFormat(kVoiceFormatPcm);
  ASSERT_EQ(capture_->StartVoiceCapturing(40, true), kSuccess);
  advance_(40);
  ASSERT_TRUE(WaitFor([&] { return Waiting() == 882; }));
  capture_->Shutdown();
  ExpectReadsAnswer(kErrorVoiceCaptureNoData);
}

TEST_F(VelkVoiceCaptureTest, ACallbackThatHoldsTheThreadIsLeftToEndAlone) {
  UseFormat(kVoiceFormatPcm, &RecordCallback);
  ASSERT_EQ(capture_->StartVoiceCapturing(40, true), kSuccess);
  // Both flags are set before the clock moves. No packet is complete until then, so the callback
  // cannot slip past hold.
  Calls().entered = false;
  Calls().hold = true;
  advance_(40);
  ASSERT_TRUE(WaitFor([] { return Calls().entered.load(); }));
  // Returns after its bounded wait although the callback still runs.
  capture_->Shutdown();
  // A new capture runs beside the held thread, which leaves it alone.
  UseFormat(kVoiceFormatPcm);
  ASSERT_EQ(capture_->StartVoiceCapturing(40, true), kSuccess);
  // The old thread is let go while the new capture is running. The counts of exactly 882 and then
  // 1764 show that it adds nothing to the new ring and does not stop the new capture.
  Calls().hold = false;
  advance_(40);
  ASSERT_TRUE(WaitFor([&] { return Waiting() == 882; }));
  advance_(40);
  ASSERT_TRUE(WaitFor([&] { return Waiting() == 2 * 882; }));
  EXPECT_TRUE(Running());
  capture_->Shutdown();
  // A weak pointer watches the object without keeping it alive, so it expires only when no thread
  // holds the capture any more.
  std::weak_ptr<VelkVoiceCapture> left = capture_;
  capture_.reset();
  // The object ends with its last thread.
  EXPECT_TRUE(WaitFor([&] { return left.expired(); }));
}

}  // namespace
}  // namespace velk
