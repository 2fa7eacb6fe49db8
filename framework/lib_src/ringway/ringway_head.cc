/*
 * Turns a package head into its network-order bytes and back, and prints heads for the log.
 * Encoding writes the part that varies with Cmd first, then the fixed part in front, since that
 * holds the total length and the checksum. Decoding reads in wire order and checks the bytes
 * available before each part of varying length. Both share one XOR checksum, which a template can
 * carry with body length and sequence left out. Printing needs the meta that
 * ringway_find_head_meta stores; until that has run, heads print as empty text.
 */
#include "framework/lib_src/ringway/ringway_head.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstring>
#include <string>

#include "framework/lib_src/chronik/chronik_device.h"
#include "framework/lib_src/qform/qform.h"
#include "framework/lib_src/ringway/ringway_channel.h"
#include "framework/lib_src/ringway/ringway_log.h"

namespace {

constexpr char kFile[] = "lib_src\\ringway\\ringway_misc";
constexpr char kDyeFile[] = "lib_src\\ringway\\ringway_dyemsg";

// Shared by the threads of the process; the increment is atomic, so two heads dyed at once get
// different ids.
std::atomic<uint32_t> g_dye_counter{0};
std::atomic<const QFormMeta*> g_head_meta{nullptr};

// Swapping is its own inverse, so these also read network order.
constexpr bool kLittle = std::endian::native == std::endian::little;
uint16_t ToNetwork(uint16_t v) { return kLittle ? __builtin_bswap16(v) : v; }
uint32_t ToNetwork(uint32_t v) { return kLittle ? __builtin_bswap32(v) : v; }
uint64_t ToNetwork(uint64_t v) { return kLittle ? __builtin_bswap64(v) : v; }

// Network order, a whole field a store: byte stores through a char pointer
// may alias anything, so the compiler could not merge them, and a send
// encodes a head every package.
class Writer {
 public:
  // Does no bounds checks: the caller provides room for the largest head before it starts.
  explicit Writer(char* out) : out_(out) {}
  void U8(uint8_t v) { out_[at_++] = static_cast<char>(v); }
  void U16(uint16_t v) { Put(ToNetwork(v)); }
  void U32(uint32_t v) { Put(ToNetwork(v)); }
  void U64(uint64_t v) { Put(ToNetwork(v)); }
  int at() const { return at_; }
  void Seek(int at) { at_ = at; }

 private:
  template <typename T>
  void Put(T v) {
    // A copy, not a cast pointer, because fields are not aligned: RecvSeq, four bytes wide, lies
    // at offset 22.
    std::memcpy(out_ + at_, &v, sizeof(v));
    at_ += static_cast<int>(sizeof(v));
  }
  char* out_;
  int at_ = 0;
};

class Reader {
 public:
  // Like Writer, it checks no bounds; ringway_decode_head compares the available length before
  // each group of reads.
  explicit Reader(const char* in) : in_(in) {}
  uint8_t U8() { return static_cast<uint8_t>(in_[at_++]); }
  uint16_t U16() { return ToNetwork(Get<uint16_t>()); }
  uint32_t U32() { return ToNetwork(Get<uint32_t>()); }
  uint64_t U64() { return ToNetwork(Get<uint64_t>()); }
  int at() const { return at_; }

 private:
  template <typename T>
  T Get() {
    T v;
    std::memcpy(&v, in_ + at_, sizeof(v));
    at_ += static_cast<int>(sizeof(v));
    return v;
  }
  const char* in_;
  int at_ = 0;
};

uint16_t Low(uint32_t v) { return static_cast<uint16_t>(v); }
uint16_t High(uint32_t v) { return static_cast<uint16_t>(v >> 16); }

// Inline here: every decode checks a sum.
inline uint16_t Checksum(const RingwayHead& head) {
  // XOR of 16-bit halves, with the stored CheckSum among them. With that field 0 the result is the
  // sum to store; with the sum in place the result is 0. Version 2, head length 52, body 10, Dst
  // 2, Src 1, Seq 0 gives 0x3402 ^ 0x000A ^ 2 ^ 1 = 0x340B.
  uint32_t body = static_cast<uint32_t>(head.BodyLen);
  uint32_t dst = head.Dst, src = head.Src, seq = head.Seq;
  uint16_t sum = static_cast<uint16_t>(head.Ver + 256 * head.HeadLen);
  sum ^= head.CheckSum;
  sum ^= Low(body) ^ High(body) ^ Low(dst) ^ High(dst) ^ Low(src) ^ High(src);
  sum ^= Low(seq) ^ High(seq);
  return sum;
}

}  // namespace

uint16_t ringway_head_checksum(const RingwayHead& head) {
  return Checksum(head);
}

namespace {

// ringway_encode_head without its trace line; `*length` is already checked.
int32_t EncodeHead(const char* op, RingwayHead* head, char* out, int* length) {
  // Written into the caller's head, as are HeadLen and CheckSum further down, so after a
  // successful call the struct matches the bytes.
  head->Ver = 2;
  Writer w(out);
  // The fixed part is skipped for now: its HeadLen is known only once the part behind it has been
  // written.
  w.Seek(kRingwayHeadFixed);
  switch (head->Cmd) {
    case RINGWAY_HEAD_CMD_TRANSFER_DATA: {
      const TDataHeadExt& data = head->ExtHead.DataHead;
      // Checked before the loop that reads one address per hop. On this return `*length` keeps the
      // caller's value.
      if (data.Route > RINGWAY_FORWARD_MAX_ROUTE) {
        RINGWAY_LOG_AT(op, CHRONIK_PRIORITY_ERROR, kFile,
                       "route num(%d) should not bigger than the max limit(%d)",
                       data.Route, RINGWAY_FORWARD_MAX_ROUTE);
        return RINGWAY_ERR_ROUTE;
      }
      w.U8(data.Route);
      w.U8(static_cast<uint8_t>(data.IsDyed));
      // DyedID takes up room only when IsDyed is set, so the decoder must test IsDyed before it
      // looks for the route. One hop without dye makes 26 + 2 + 4 + 20 = 52 bytes; with dye it is
      // 56.
      if (data.IsDyed != 0) w.U32(data.DyedID);
      for (int i = 0; i < data.Route; ++i) w.U32(data.RouteAddr[i]);
      break;
    }
    case RINGWAY_HEAD_CMD_HANDSHAKE_CLI_SYN_V2: {
      const TSynHeadExtV2& syn = head->ExtHead.SynHeadV2;
      w.U8(syn.SynFlag);
      w.U32(syn.Ip);
      w.U16(syn.Port);
      w.U64(syn.Reserve);
      break;
    }
    default:
      w.U8(head->ExtHead.SynHead.SynFlag);
      w.U8(head->ExtHead.SynHead.Reserve);
  }
  // These 20 bytes are written whether or not Flag announces a time stamp, so ExtendFlag is always
  // the last four bytes of the head.
  w.U64(static_cast<uint64_t>(head->TimeStamp.Sec));
  w.U32(head->TimeStamp.USec);
  w.U32(head->TimeStamp.Cumm);
  w.U32(head->ExtendFlag);
  head->HeadLen = static_cast<uint8_t>(w.at());
  // Must be cleared first: Checksum folds this field in, and a value left from an earlier encode
  // would spoil the new sum.
  head->CheckSum = 0;
  head->CheckSum = Checksum(*head);
  int end = w.at();
  w.Seek(0);
  w.U8(head->Ver);
  w.U8(head->HeadLen);
  w.U16(head->CheckSum);
  w.U32(static_cast<uint32_t>(head->BodyLen));
  w.U32(head->Dst);
  w.U32(head->Src);
  w.U32(head->Seq);
  w.U8(head->Flag);
  w.U8(head->Cmd);
  w.U32(head->RecvSeq);
  *length = end;
  return 0;
}

}  // namespace

// `*length` is the room in `out` on entry and the size of the encoded head on success. Room for
// the largest head is asked for even when this one would be shorter.
int32_t ringway_encode_head(RingwayHead* head, char* out, int* length) {
  if (head == nullptr || out == nullptr || length == nullptr ||
      *length < kRingwayHeadSize) {
    RINGWAY_LOG(CHRONIK_PRIORITY_ERROR, kFile,
                "Net buffer size(%d) is too small, it should be not less "
                "than %u",
                length == nullptr ? 0 : *length,
                static_cast<unsigned>(kRingwayHeadSize));
    return RINGWAY_ERR_HEAD_BUFFER;
  }
  int32_t rc = EncodeHead(__func__, head, out, length);
  if (rc == 0) RINGWAY_LOG_HEAD(CHRONIK_PRIORITY_TRACE, kFile, *head);
  return rc;
}

int32_t ringway_make_head_template(const RingwayHead& head,
                                   RingwayHeadTemplate* out) {
  // Works on a copy, so the caller's head keeps its BodyLen and Seq. Both are zero in the
  // template, and as the sum is an XOR, folding their 16-bit halves into `sum` later gives the
  // same result as a full encode. `sum` is in host order, while the bytes hold it in network
  // order.
  RingwayHead zero = head;
  zero.BodyLen = 0;
  zero.Seq = 0;
  int length = sizeof(out->bytes);
  int32_t rc = EncodeHead("ringway_encode_head", &zero, out->bytes, &length);
  if (rc != 0) return rc;
  out->length = length;
  out->sum = zero.CheckSum;
  return 0;
}

namespace {

// The full-width commas of these texts are in GBK, the code page of the
// bus's error texts, so a log file holds one encoding.
int32_t TooShort(const char* op, int available, int needed) {
  // `op` is the calling function's name, so the log line points at the decoder and not at this
  // helper.
  RINGWAY_LOG_AT(op, CHRONIK_PRIORITY_ERROR, kFile,
                 "net Head info length(%d) too small\xA3\xAC it  at least  "
                 "should be %d",
                 available, needed);
  return RINGWAY_ERR_HEAD_SHORT;
}

}  // namespace

// Fields are stored as they are read, so after an error `head` may be partly filled and must not
// be used. `available` may reach past the head; it only has to cover it.
int32_t ringway_decode_head(RingwayHead* head, const char* bytes,
                            int available) {
  if (head == nullptr || bytes == nullptr || available < kRingwayHeadFixed) {
    RINGWAY_LOG(CHRONIK_PRIORITY_ERROR, kFile,
                "net Head info length(%d) too small\xA3\xAC for at least "
                "it should be %u",
                bytes == nullptr ? 0 : available,
                static_cast<unsigned>(kRingwayHeadFixed));
    return RINGWAY_ERR_HEAD_SHORT;
  }
  Reader r(bytes);
  head->Ver = r.U8();
  if (head->Ver == 0) {
    RINGWAY_LOG(CHRONIK_PRIORITY_ERROR, kFile,
                "invalid head version(%d) ,it should not less than min "
                "version %d",
                head->Ver, 1);
    return RINGWAY_ERR_HEAD_SHORT;
  }
  head->HeadLen = r.U8();
  head->CheckSum = r.U16();
  head->BodyLen = static_cast<int32_t>(r.U32());
  head->Dst = r.U32();
  head->Src = r.U32();
  head->Seq = r.U32();
  head->Flag = r.U8();
  head->Cmd = r.U8();
  head->RecvSeq = r.U32();
  // Counts the bytes up to the end of the part that depends on Cmd; the time stamp starts there.
  int base = 0;
  if (head->Cmd == RINGWAY_HEAD_CMD_HANDSHAKE_CLI_SYN_V2) {
    // 26 fixed bytes plus 1 + 4 + 2 + 8 for this command's fields.
    if (available < 41) return TooShort(__func__, available, 41);
    TSynHeadExtV2& syn = head->ExtHead.SynHeadV2;
    syn.SynFlag = r.U8();
    syn.Ip = r.U32();
    syn.Port = r.U16();
    syn.Reserve = r.U64();
    base = 41;
  } else if (head->Cmd != RINGWAY_HEAD_CMD_TRANSFER_DATA) {
    if (available < 28) return TooShort(__func__, available, 28);
    head->ExtHead.SynHead.SynFlag = r.U8();
    head->ExtHead.SynHead.Reserve = r.U8();
    base = 28;
  } else {
    if (available < 28) return TooShort(__func__, available, 28);
    TDataHeadExt& data = head->ExtHead.DataHead;
    data.Route = r.U8();
    data.IsDyed = static_cast<int8_t>(r.U8());
    base = 28;
    if (data.IsDyed != 0) {
      if (available < 32) {
        TooShort(__func__, available, 32);
        RINGWAY_LOG_HEAD(CHRONIK_PRIORITY_ERROR, kFile, *head);
        return RINGWAY_ERR_HEAD_SHORT;
      }
      data.DyedID = r.U32();
      base = 32;
    }
    // Two hops behind a dye id need 32 + 8 = 40 bytes here, and 60 once the time stamp and
    // ExtendFlag are added.
    if (available < base + 4 * data.Route) {
      TooShort(__func__, available, base + 4 * data.Route);
      RINGWAY_LOG_HEAD(CHRONIK_PRIORITY_ERROR, kFile, *head);
      return RINGWAY_ERR_HEAD_SHORT;
    }
    // Has to come before the loop, which stores one address for each hop the bytes claim.
    if (data.Route > RINGWAY_FORWARD_MAX_ROUTE) {
      RINGWAY_LOG(CHRONIK_PRIORITY_ERROR, kFile,
                  "route num(%d) should not bigger than the max limit(%d)",
                  data.Route, RINGWAY_FORWARD_MAX_ROUTE);
      return RINGWAY_ERR_ROUTE;
    }
    for (int i = 0; i < data.Route; ++i) data.RouteAddr[i] = r.U32();
    base += 4 * data.Route;
  }
  // The head now holds the received sum, so an intact one folds to 0. This runs after the length
  // checks: a head cut short is reported as short, not as a checksum error.
  if (Checksum(*head) != 0) {
    RINGWAY_LOG(CHRONIK_PRIORITY_FATAL, kFile,
                "failed to check headsum,headlen:%d msglen:%d src:0x%x "
                "dst:0x%x",
                head->HeadLen, head->BodyLen, head->Src, head->Dst);
    RINGWAY_LOG_HEX(CHRONIK_PRIORITY_FATAL, kFile, head, sizeof(*head));
    RINGWAY_LOG_HEAD(CHRONIK_PRIORITY_FATAL, kFile, *head);
    return RINGWAY_ERR_CHECKSUM;
  }
  // Older versions end at `base`; asking them for 20 more bytes would refuse valid short heads.
  if (head->Ver >= RINGWAY_TIMESTAP_VERSION) {
    if (available < base + 20) {
      RINGWAY_LOG(CHRONIK_PRIORITY_ERROR, kFile,
                  "net Head info length(%d) too small for timestamp and "
                  "heartbeat\xA3\xAC it  at least  should be %d",
                  available, base + 20);
      return RINGWAY_ERR_HEAD_SHORT;
    }
    if (head->Flag & RINGWAY_HEAD_FLAG_WITH_TIMESTAMP) {
      head->TimeStamp.Sec = static_cast<int64_t>(r.U64());
      head->TimeStamp.USec = r.U32();
      head->TimeStamp.Cumm = r.U32();
    } else {
      // Read only to move past the 16 bytes to ExtendFlag. TimeStamp keeps what the caller had in
      // it.
      r.U64();
      r.U32();
      r.U32();
    }
    head->ExtendFlag = r.U32();
  } else {
    // With the flag cleared, later code does not take the TimeStamp, which was not filled here,
    // for a received one.
    head->Flag &= static_cast<uint8_t>(~RINGWAY_HEAD_FLAG_WITH_TIMESTAMP);
    head->ExtendFlag = 0;
  }
  RINGWAY_LOG_HEAD(CHRONIK_PRIORITY_TRACE, kFile, *head);
  return 0;
}

void ringway_dye_head(RingwayHead* head, const RingwayHead* reference,
                      int flags) {
  // Only data heads have the dye fields; in another command's head the same union bytes mean
  // something else.
  if (head == nullptr || (flags & 3) == 0 ||
      head->Cmd != RINGWAY_HEAD_CMD_TRANSFER_DATA) {
    return;
  }
  // Bit 2 wins over bit 1: flags 1 gives a new id, while 2 or 3 copies the id of `reference`.
  // Without a dyed data head to copy from, the head stays as it was.
  if ((flags & 2) == 0) {
    head->Flag |= RINGWAY_HEAD_FLAG_TACE;
    head->ExtHead.DataHead.IsDyed = 1;
    head->ExtHead.DataHead.DyedID = ++g_dye_counter;
    return;
  }
  if (reference != nullptr && (reference->Flag & RINGWAY_HEAD_FLAG_TACE) &&
      reference->Cmd == RINGWAY_HEAD_CMD_TRANSFER_DATA) {
    head->Flag |= RINGWAY_HEAD_FLAG_TACE;
    head->ExtHead.DataHead.IsDyed = 1;
    head->ExtHead.DataHead.DyedID = reference->ExtHead.DataHead.DyedID;
  }
}

int32_t ringway_generate_counterfeit_pkg(char* out, int* length) {
  RingwayHead head;
  // Cmd 0 without route or dye encodes to 26 + 2 + 20 = 48 bytes, and BodyLen 0 says that no body
  // follows.
  std::memset(&head, 0, sizeof(head));
  head.Ver = 2;
  head.Flag = RINGWAY_HEAD_FLAG_COUNTERFEIT_DATA;
  int32_t rc = ringway_encode_head(&head, out, length);
  if (rc != 0) {
    RINGWAY_LOG(CHRONIK_PRIORITY_ERROR, kFile,
                "failed to generate counterfeit pkg:%s",
                ringway_error_string(rc));
    return rc;
  }
  RINGWAY_LOG(CHRONIK_PRIORITY_INFO, kFile,
              "generate counterfeit pkg(Len:%d) successfully:", *length);
  RINGWAY_LOG_HEAD(CHRONIK_PRIORITY_INFO, kFile, head);
  return 0;
}

int32_t ringway_find_head_meta() {
  // Repeated calls are harmless: once a meta is stored, the lookup is not done again.
  if (g_head_meta.load() != nullptr) return 0;
  const QFormMetaLib* library = RingwayHead_metalib();
  // The head's meta is named like its library.
  const char* name = qform_library_name(library);
  const QFormMeta* meta = qform_find_meta(library, name);
  if (meta == nullptr) {
    std::printf("failed to get meta of ringway head by name %s\n", name);
    std::fflush(stdout);
    return RINGWAY_ERR_NO_META;
  }
  g_head_meta.store(meta);
  return 0;
}

const char* ringway_print_head(const RingwayHead& head, char* text,
                               size_t size) {
  if (text == nullptr || size == 0) return text;
  // Set before the meta is looked at, so a caller that logs the text at once gets an empty string
  // and not stale bytes.
  text[0] = '\0';
  const QFormMeta* meta = g_head_meta.load();
  if (meta == nullptr) return text;
  QFormBuffer out{text, size};
  // The cast is there because QFormBuffer holds a plain char pointer, for input as well as output.
  QFormBuffer host{reinterpret_cast<char*>(const_cast<RingwayHead*>(&head)),
                   sizeof(head)};
  // A version 1 head carries no time stamp: it prints as what it holds.
  int version = head.Ver == 1 ? 1 : 0;
  if (qform_print_to_buffer(meta, &out, &host, version) != 0) {
    // What was printed up to the failing entry stays, for the log line.
    text[size - 1] = '\0';
  }
  return text;
}

void ringway_log_dyedpkg(const RingwayHead* head, const char* tag) {
  // The log level is tested up front so that an undyed head, or a log that is off, costs no
  // formatting.
  if (head == nullptr || (head->Flag & RINGWAY_HEAD_FLAG_TACE) == 0 ||
      !ringway_log_enabled(CHRONIK_PRIORITY_FATAL)) {
    return;
  }
  char src[32], dst[32];
  // Each address is copied before the next one is converted, so the line is right even if
  // ringway_addr_ntoa reuses one buffer.
  std::snprintf(src, sizeof(src), "%s", ringway_addr_ntoa(head->Src));
  std::snprintf(dst, sizeof(dst), "%s", ringway_addr_ntoa(head->Dst));
  // The last ten hops, the latest first.
  std::string route;
  const TDataHeadExt& data = head->ExtHead.DataHead;
  int hops = std::min<int>(data.Route, RINGWAY_FORWARD_MAX_ROUTE);
  // With 12 hops this lists RouteAddr[11] down to RouteAddr[2].
  for (int i = hops - 1; i >= 0 && i >= hops - 10; --i) {
    route += ringway_addr_ntoa(data.RouteAddr[i]);
    route += ',';
  }
  if (route.size() > 319) route.resize(319);
  ChronikTime now = chronik_now();
  RINGWAY_LOG(CHRONIK_PRIORITY_FATAL, kDyeFile,
              "%-10ld.%06ld %-16s DyedMsg:\t%-10u  %s->%s %s\n",
              static_cast<long>(now.sec), static_cast<long>(now.usec),
              tag == nullptr ? "" : tag, data.DyedID, src, dst, route.c_str());
}

void ringway_log_head(int32_t priority, const char* file, int line,
                      const char* function, const RingwayHead& head) {
  // Longer output is cut to this size. File, line and function are passed through, so the log line
  // names the place that asked for it.
  char text[1024];
  ringway_print_head(head, text, sizeof(text));
  ringway_log(priority, file, line, function, "%s\n", text);
}
