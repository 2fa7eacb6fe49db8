// The head in front of every package of a Ringway queue: a fixed structure
// that travels in a variable-length big-endian form, with a checksum over
// its first words.
#ifndef VELK_FRAMEWORK_RINGWAY_RINGWAY_HEAD_H_
#define VELK_FRAMEWORK_RINGWAY_RINGWAY_HEAD_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The structure, its flag, command and type values and the qform description
// that prints a head come from ringway_head.qfd.
#include "framework/lib_src/ringway/ringway_head_meta.h"
#include "framework/lib_src/ringway/ringway_log.h"

// Result codes of the bus, 0x82010400 + n.
inline constexpr int32_t kRingwayErrBase = static_cast<int32_t>(0x82010400u);
inline constexpr int32_t RINGWAY_ERR_HEAD_BUFFER = kRingwayErrBase + 0x15;
inline constexpr int32_t RINGWAY_ERR_HEAD_SHORT = kRingwayErrBase + 0x1B;
inline constexpr int32_t RINGWAY_ERR_ROUTE = kRingwayErrBase + 0x1D;
inline constexpr int32_t RINGWAY_ERR_CHECKSUM = kRingwayErrBase + 0x21;

// The smallest buffer the encoder takes, and the base of the network form.
inline constexpr int kRingwayHeadSize = 180;
inline constexpr int kRingwayHeadFixed = 26;
inline constexpr int kRingwayCounterfeitLen = 48;
// The head of a data package with one route address and no dye.
inline constexpr int kRingwayDataHeadLen = 52;

static_assert(sizeof(TDataHeadExt) == 134);
static_assert(sizeof(TSynHeadExtV2) == 15);
static_assert(sizeof(RingwayHead) == kRingwayHeadSize);
static_assert(offsetof(RingwayHead, RecvSeq) == 22);
static_assert(offsetof(RingwayHead, ExtHead) == 26);
static_assert(offsetof(RingwayHead, TimeStamp) == 160);
static_assert(offsetof(RingwayHead, ExtendFlag) == 176);

// Any thread. `*length` is the buffer size on entry (at least 180) and
// HeadLen on return. Sets Ver, HeadLen and CheckSum in `head` as well.
int32_t ringway_encode_head(RingwayHead* head, char* out, int* length);
// A data head encoded once, for the packages of one sender that carry no dye:
// only the body length, the sequence and the checksum differ from one such
// package to the next, so a send patches those three into a copy of `bytes`
// instead of encoding a whole head. The bytes it writes are those
// ringway_encode_head writes for the same head.
struct RingwayHeadTemplate {
  int length = 0;    // HeadLen; 0 until made
  uint16_t sum = 0;  // the checksum with a body length and sequence of 0
  char bytes[kRingwayHeadSize];
};
// Any thread. Encodes `head` (its BodyLen and Seq taken as 0) into
// `*out` without a log line; the codes of ringway_encode_head.
int32_t ringway_make_head_template(const RingwayHead& head,
                                   RingwayHeadTemplate* out);
// Writes the first 20 bytes of the template's head for a body of
// `body_len` bytes with sequence `seq` at `out`: the only ones that differ
// from one package to the next. Inline and a whole word a store: every send
// writes one into the mapping, and its stores wait in line behind the last
// package's until the receiver lets go of those lines.
[[gnu::always_inline]] inline void ringway_fill_head_start(
    const RingwayHeadTemplate& head, int32_t body_len, uint32_t seq,
    char* out) {
  uint32_t body = static_cast<uint32_t>(body_len);
  // Both words enter the checksum as their two halves, which XOR into the
  // sum of a zero body length and sequence.
  uint16_t sum = head.sum ^ static_cast<uint16_t>(body) ^
                 static_cast<uint16_t>(body >> 16) ^
                 static_cast<uint16_t>(seq) ^ static_cast<uint16_t>(seq >> 16);
  // Bytes 0 to 7: version, length, checksum, body length; 8 to 15 the
  // template's addresses; 16 to 19 the sequence.
  uint64_t first;
  std::memcpy(&first, head.bytes, 8);
  uint32_t seq_net;
  if constexpr (std::endian::native == std::endian::little) {
    first = (first & 0xFFFF) | uint64_t{__builtin_bswap16(sum)} << 16 |
            uint64_t{__builtin_bswap32(body)} << 32;
    seq_net = __builtin_bswap32(seq);
  } else {
    first = (first & (uint64_t{0xFFFF} << 48)) | uint64_t{sum} << 32 | body;
    seq_net = seq;
  }
  std::memcpy(out, &first, 8);
  std::memcpy(out + 8, head.bytes + 8, 8);
  std::memcpy(out + 16, &seq_net, 4);
}
// The whole head: the template's bytes from 20 on, then the first 20.
inline void ringway_fill_head(const RingwayHeadTemplate& head, int32_t body_len,
                              uint32_t seq, char* out) {
  std::memcpy(out + 20, head.bytes + 20, static_cast<size_t>(head.length) - 20);
  ringway_fill_head_start(head, body_len, seq, out);
}
// Decodes the head from `available` bytes and checks it. A failure leaves
// `head` partly filled.
int32_t ringway_decode_head(RingwayHead* head, const char* bytes,
                            int available);
// The XOR of the ten checksum words; 0 for a sound head.
uint16_t ringway_head_checksum(const RingwayHead& head);
// Flags bit 0 dyes with the next process-wide id; bit 1 copies the dye of
// `reference` when it has one. Only data heads (Cmd 0) are dyed.
void ringway_dye_head(RingwayHead* head, const RingwayHead* reference,
                      int flags);
// The 48-byte filler head a sender leaves where a package does not fit.
int32_t ringway_generate_counterfeit_pkg(char* out, int* length);

// The meta "RingwayHead" of the head metalib; ringway_init finds it once.
// 0, or RINGWAY_ERR_NO_META.
int32_t ringway_find_head_meta();
// `head` as qform's text into `text` (`size` bytes, cut to fit, always
// terminated); empty until the meta is found. Answers `text`.
const char* ringway_print_head(const RingwayHead& head, char* text,
                               size_t size);
// The trace line of a dyed head (one with RINGWAY_HEAD_FLAG_TACE), tagged
// with the operation that met it; nothing for other heads.
void ringway_log_dyedpkg(const RingwayHead* head, const char* tag);

// The head as qform prints it, as one line of the bus's log.
void ringway_log_head(int32_t priority, const char* file, int line,
                      const char* function, const RingwayHead& head);

#define RINGWAY_LOG_HEAD_AT(function, priority, file, head)       \
  do {                                                            \
    if (ringway_log_may_take(priority)) {                         \
      ringway_log_head(priority, file, __LINE__, function, head); \
    }                                                             \
  } while (0)

#define RINGWAY_LOG_HEAD(priority, file, head) \
  RINGWAY_LOG_HEAD_AT(__func__, priority, file, head)

#endif  // VELK_FRAMEWORK_RINGWAY_RINGWAY_HEAD_H_
