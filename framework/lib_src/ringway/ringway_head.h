// The head in front of every package of a Ringway queue: a fixed structure
// that travels in a variable-length big-endian form, with a checksum over
// its first words.
#ifndef VELK_FRAMEWORK_RINGWAY_RINGWAY_HEAD_H_
#define VELK_FRAMEWORK_RINGWAY_RINGWAY_HEAD_H_

#include <cstddef>
#include <cstdint>

inline constexpr int RINGWAY_FORWARD_MAX_ROUTE = 32;
inline constexpr int RINGWAY_TIMESTAP_VERSION = 2;
inline constexpr int RINGWAY_HEAD_MAX_LEN = 255;
inline constexpr uint8_t RINGWAY_HEAD_FLAG_WITH_ROUTE = 1;
inline constexpr uint8_t RINGWAY_HEAD_FLAG_SYN = 2;
inline constexpr uint8_t RINGWAY_HEAD_FLAG_TACE = 4;
inline constexpr uint8_t RINGWAY_HEAD_FLAG_WITH_ACK = 8;
inline constexpr uint8_t RINGWAY_HEAD_FLAG_COUNTERFEIT_DATA = 16;
inline constexpr uint8_t RINGWAY_HEAD_FLAG_TEST_MSG = 32;
inline constexpr uint8_t RINGWAY_HEAD_FLAG_WITH_TIMESTAMP = 64;
inline constexpr uint8_t RINGWAY_HEAD_FLAG_HEARTBEAT = 128;
inline constexpr uint32_t RINGWAY_HEARTBEAT_MSG_TYPE_SYN = 1;
inline constexpr uint32_t RINGWAY_HEARTBEAT_MSG_TYPE_ACK = 2;
inline constexpr uint32_t RINGWAY_HEARTBEAT_MSG_TYPE_QUIT = 4;
inline constexpr uint32_t RINGWAY_EVENT_NOTIFY_MSG = 8;
inline constexpr uint8_t RINGWAY_SYNFLAG_NO_RECV = 1;
inline constexpr uint8_t RINGWAY_SUNFLAG_CONTINUE_RECV = 2;
inline constexpr uint8_t RINGWAY_HEAD_CMD_TRANSFER_DATA = 0;
inline constexpr uint8_t RINGWAY_HEAD_CMD_ACKSEQ = 1;
inline constexpr uint8_t RINGWAY_HEAD_CMD_HANDSHAKE_CLI_SYN = 2;
inline constexpr uint8_t RINGWAY_HEAD_CMD_HANDSHAKE_SVR_SYN_ACK = 3;
inline constexpr uint8_t RINGWAY_HEAD_CMD_HANDSHAKE_CLI_ACK = 4;
inline constexpr uint8_t RINGWAY_HEAD_CMD_HANDSHAKE_CLI_SYN_V2 = 100;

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

#pragma pack(push, 1)
struct TDataHeadExt {
  uint8_t Route;
  int8_t IsDyed;
  uint32_t DyedID;
  uint32_t RouteAddr[RINGWAY_FORWARD_MAX_ROUTE];
};
struct TSynHeadExtV2 {
  uint8_t SynFlag;
  uint32_t Ip;
  uint16_t Port;
  uint64_t Reserve;
};
struct TSynHeadExt {
  uint8_t SynFlag;
  uint8_t Reserve;
};
union TheadExt {
  TDataHeadExt DataHead;
  TSynHeadExtV2 SynHeadV2;
  TSynHeadExt SynHead;
};
struct RingwayTimeStampInternal {
  int64_t Sec;
  uint32_t USec;
  uint32_t Cumm;
};
struct RingwayHead {
  uint8_t Ver;
  uint8_t HeadLen;
  uint16_t CheckSum;
  int32_t BodyLen;
  uint32_t Dst;
  uint32_t Src;
  uint32_t Seq;
  uint8_t Flag;
  uint8_t Cmd;
  uint32_t RecvSeq;
  TheadExt ExtHead;
  RingwayTimeStampInternal TimeStamp;
  uint32_t ExtendFlag;
};
#pragma pack(pop)
static_assert(sizeof(TDataHeadExt) == 134);
static_assert(sizeof(TSynHeadExtV2) == 15);
static_assert(sizeof(RingwayHead) == kRingwayHeadSize);

// Any thread. `*length` is the buffer size on entry (at least 180) and
// HeadLen on return. Sets Ver, HeadLen and CheckSum in `head` as well.
int32_t ringway_encode_head(RingwayHead* head, char* out, int* length);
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

#endif  // VELK_FRAMEWORK_RINGWAY_RINGWAY_HEAD_H_
