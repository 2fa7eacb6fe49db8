// The packages a NAT channel exchanges with its relay, and that the NAT
// manager hands to a channel over loopback: a form byte (0x99 fixed-width
// integers, 0xAA varints), a 4-byte big-endian total length, then tagged
// fields (tag = id * 16 + wire type) that a reader skips when it does not know
// them. Packing always writes the fixed form; unpacking reads both. Every
// structure has a fixed capacity, so nothing allocates.
#ifndef VELK_P2P_DIRECT_NAT_CHANNEL_PKG_H_
#define VELK_P2P_DIRECT_NAT_CHANNEL_PKG_H_

#include <cstdint>

namespace velk::service {

inline constexpr uint16_t NAT_CHANNEL_PKG_MAGIC = 0x6D5B;
inline constexpr uint8_t kNatChannelFormFixed = 0x99;
inline constexpr uint8_t kNatChannelFormVariable = 0xAA;
inline constexpr uint32_t kNatChannelPrefixLength = 5;
inline constexpr uint32_t kNatChannelMaxMembers = 256;

enum NatChannelCmd : uint16_t {
  NAT_CHANNEL_CMD_NEG_REQ = 1001,
  NAT_CHANNEL_CMD_NEG_RSP = 1002,
  NAT_CHANNEL_CMD_PING_REQ = 1003,
  NAT_CHANNEL_CMD_PING_RSP = 1004,
  NAT_CHANNEL_CMD_DATA = 1005,
  NAT_CHANNEL_CMD_NOTIFY = 1006,
  NAT_CHANNEL_CMD_BLOCK_MSG_TYPE = 1007,
  NAT_CHANNEL_CMD_UNBLOCK_MSG_TYPE = 1008,
};

enum NatChannelNotifyType : uint32_t {
  NAT_CHANNEL_NOTIFY_USER_ENTRY = 1,
  NAT_CHANNEL_NOTIFY_USER_QUIT = 3,
  NAT_CHANNEL_NOTIFY_END_BY_SERVER = 4,
  NAT_CHANNEL_NOTIFY_USER_KICKED = 5,
};

// Result codes of the codec; 0 is success.
inline constexpr int kNatPkgOk = 0;
inline constexpr int kNatPkgNoSpace = -1;         // output buffer too small
inline constexpr int kNatPkgShort = -2;           // input ends before a value
inline constexpr int kNatPkgTooManyMembers = -7;  // a member count above 256
inline constexpr int kNatPkgNullBuffer = -19;     // null buffer or size 0
inline constexpr int kNatPkgBadForm = -32;        // first byte not 0x99/0xAA
inline constexpr int kNatPkgNoMember = -33;       // union selector unknown
inline constexpr int kNatPkgBadLength = -34;      // content past its container
inline constexpr int kNatPkgBadWireType = -35;    // a skipped wire type above 5
inline constexpr int kNatPkgMissingField = -36;   // a required field absent
inline constexpr int kNatPkgEmptyArray = -37;     // an array field of length 0

enum class NatPkgForm { kFixed, kVariable };

// Each structure keeps one presence bit per field after a decode (field n
// sets bit n - 1); packing writes every field whatever the bits say.
struct NatChannelUniqAddr {
  uint32_t ip = 0;
  uint16_t port = 0;
  uint16_t port2 = 0;
  uint8_t extra[8] = {};
  uint32_t present = 0;
};

// The relay's token of a channel; `uniq_type` selects which value counts.
struct NatChannelUniq {
  uint8_t uniq_type = 0;
  uint8_t bytes[16] = {};   // type 0
  NatChannelUniqAddr addr;  // type 1
  uint64_t value = 0;       // type 2
  uint64_t pair[2] = {};    // type 3
  uint32_t present = 0;
};

struct NatChannelMemberList {
  uint16_t count = 0;
  uint64_t ids[kNatChannelMaxMembers] = {};
  uint32_t present = 0;
};

struct NatChannelNegReq {
  uint16_t req_num = 0;
  uint64_t game_id = 0;
  uint64_t channel_id = 0;
  uint64_t reserved4 = 0;
  uint64_t reserved5 = 0;
  NatChannelUniq uniq;
  uint32_t flags = 0;
  uint32_t present = 0;
};

struct NatChannelNegRsp {
  uint32_t result = 0;
  uint32_t outer_ip = 0;
  uint32_t outer_isp = 0;
  NatChannelUniq uniq;
  NatChannelMemberList members;
  uint32_t present = 0;
};

struct NatChannelPing {
  uint32_t ping_seq = 0;
  uint64_t send_time_ms = 0;
  uint32_t present = 0;
};

// The data itself follows the package, after its total length.
struct NatChannelData {
  uint32_t data_seq = 0;
  uint32_t data_len = 0;
  uint32_t msg_flags = 0;
  uint64_t receiver = 0;  // 0: every other member
  // Field 5, written only when not 1: the message flag of the consumer the
  // data belong to (1 the game network, 101 the room chat). Readers of
  // today's format skip it; read as 1 when absent.
  uint32_t message_flag = 1;
  uint32_t present = 0;
};

struct NatChannelKickInfo {
  uint16_t reason = 0;
  uint64_t reserved = 0;
  uint32_t present = 0;
};

// Selected by the notification's type; only the member of that id counts.
struct NatChannelNotifyInfo {
  uint64_t user = 0;             // member 1
  NatChannelMemberList members;  // member 2
  uint64_t quit_user = 0;        // member 3
  uint16_t reason = 0;           // member 4: an end by the server
  NatChannelKickInfo kick;       // member 5
  uint8_t flag = 0;              // member 255
};

struct NatChannelNotify {
  uint32_t data_seq = 0;
  uint32_t notify_type = 0;
  uint32_t reserved3 = 0;
  uint64_t reserved4 = 0;
  NatChannelNotifyInfo info;
  uint32_t present = 0;
};

struct NatChannelBlockMsgType {
  uint32_t msg_type = 0;
  uint32_t present = 0;
};

// Selected by head.cmd; both ping commands use `ping`.
struct NatChannelPkgBody {
  NatChannelNegReq neg_req;
  NatChannelNegRsp neg_rsp;
  NatChannelPing ping;
  NatChannelData data;
  NatChannelNotify notify;
  NatChannelBlockMsgType block;
};

struct NatChannelPkgHead {
  uint16_t magic = 0;
  uint16_t cmd = 0;
  uint32_t reserved = 0;
  uint32_t token = 0;
  uint64_t user_id = 0;  // the sender, or the user a notice is about
  uint32_t pkg_seq = 0;
  uint32_t present = 0;
};

// A plain value; one thread at a time. Large (two member lists): keep it in
// an object, not on a small stack.
struct NatChannelPkg {
  NatChannelPkgHead head;
  NatChannelPkgBody body;
  uint32_t present = 0;

  // Writes the fixed form into `buffer`: kNatPkgOk, or the code of the first
  // write that failed. `*written` (may be null) gets the bytes written, also
  // on failure, and the prefix carries that count.
  int Pack(uint8_t* buffer, uint32_t size, uint32_t* written) const;
  // Reads either form from `bytes`; the bytes after the total length are not
  // read. `*consumed` (may be null) gets the reader's position. Fields
  // decoded before a failure stay in the package.
  int Unpack(const uint8_t* bytes, uint32_t size, uint32_t* consumed);
  // Zeroes the head and clears the presence bits; the body keeps its values.
  void Init();
};

// The variable form of a whole package (the system writes only the fixed
// one; a newer peer may send this).
int PackNatChannelPkgVariable(const NatChannelPkg& pkg, uint8_t* buffer,
                              uint32_t size, uint32_t* written);

}  // namespace velk::service

#endif  // VELK_P2P_DIRECT_NAT_CHANNEL_PKG_H_
