// Sending and receiving packages on an open channel.
#include <algorithm>
#include <climits>
#include <cstring>

#include "framework/lib_src/chronik/chronik_conf.h"
#include "framework/lib_src/os/os_time.h"
#include "framework/lib_src/ringway/ringway_channel.h"
#include "framework/lib_src/ringway/ringway_log.h"
#include "framework/lib_src/ringway/ringway_queue_block.h"

const char* ringway_counterfeit(int* length);

namespace {

constexpr char kFile[] = "lib_src\\ringway\\ringway";

// Read once per thread: the thread check of every send and receive asks.
uint32_t ThreadId() {
  thread_local uint32_t id = 0;
  if (id == 0) id = static_cast<uint32_t>(os_thread_self() >> 32);
  return id;
}

int64_t FreeRoom(uint32_t head, uint32_t tail, uint32_t size) {
  int64_t room = int64_t{head} - tail - 1;
  if (room < 0) room += size;
  return room;
}

int64_t Available(uint32_t head, uint32_t tail, uint32_t size) {
  int64_t n = int64_t{tail} - head;
  if (n < 0) n += size;
  return n;
}

// The lines of a change of the thread that sends or receives on a channel;
// a send's first element is dumped with them, to tell whose package it was.
[[gnu::cold, gnu::noinline]] void NoteChange(const char* op, uint32_t before,
                                             uint32_t now, const char* what,
                                             const RingwayChannel* c,
                                             const RingwayIoVec* first) {
  RINGWAY_LOG_AT(op, CHRONIK_PRIORITY_DEBUG, kFile,
                 "multi-thread try to %s the same channel(%d:%s, %d:%s), "
                 "previous thread-id:%u, current thread-id:%u",
                 what, static_cast<int32_t>(c->local_addr),
                 ringway_dotted(c->local_addr).c_str(),
                 static_cast<int32_t>(c->peer_addr),
                 ringway_dotted(c->peer_addr).c_str(), before, now);
  if (first != nullptr && first->iov_base != nullptr && first->iov_len > 0) {
    RINGWAY_LOG_HEX_AT(op, CHRONIK_PRIORITY_TRACE, kFile, first->iov_base,
                       first->iov_len);
  }
}

// Notes a change of the thread that sends or receives on a channel.
void NoteThread(const char* op, uint64_t* last, const char* what,
                const RingwayChannel* c, const RingwayIoVec* first) {
  uint32_t now = ThreadId();
  if (*last == now) return;
  if (*last != 0) {
    NoteChange(op, static_cast<uint32_t>(*last), now, what, c, first);
  }
  *last = now;
}

// The bytes around `at` in a data area of `size` bytes, at most `span` on
// each side, for the lines of a repair.
void DumpAround(const char* op, int32_t priority, const char* data, uint32_t at,
                uint32_t size, uint32_t span) {
  uint32_t from = at > span ? at - span : 0;
  uint32_t to = size - at > span ? at + span : size;
  if (at > from)
    RINGWAY_LOG_HEX_AT(op, priority, kFile, data + from, at - from);
  if (to > at) RINGWAY_LOG_HEX_AT(op, priority, kFile, data + at, to - at);
}

void ringway_on_heartbeat(RingwayChannel* channel, const RingwayHead& head) {
  os_timeval now{};
  os_gettimeofday(&now);
  channel->heartbeat.last = now.tv_sec;
  channel->heartbeat.peer_alive =
      (head.ExtendFlag & RINGWAY_HEARTBEAT_MSG_TYPE_QUIT) == 0;
  // A SYN is answered only with the reply switch on, which nothing in
  // this library turns on.
}

int32_t Full(const char* op, uint32_t peer, uint32_t head, uint32_t tail,
             int64_t room, int64_t l) {
  RINGWAY_LOG_AT(op, CHRONIK_PRIORITY_ERROR, kFile,
                 "channel(Dst:%s) is, full head %i, tail %i, freeroom:%d, "
                 "pkglen:%d",
                 ringway_addr_ntoa(peer), static_cast<int>(head),
                 static_cast<int>(tail), static_cast<int>(room),
                 static_cast<int>(l));
  return RINGWAY_ERR_FULL;
}

// The head of a data package from this side, before its length, sequence
// and dye.
RingwayHead DataHead(const RingwayChannel* channel) {
  RingwayHead head;
  std::memset(&head, 0, sizeof(head));
  head.Cmd = RINGWAY_HEAD_CMD_TRANSFER_DATA;
  head.Src = channel->local_addr;
  head.Dst = channel->peer_addr;
  head.Flag = RINGWAY_HEAD_FLAG_WITH_ROUTE;
  head.ExtHead.DataHead.Route = 1;
  head.ExtHead.DataHead.RouteAddr[0] = channel->local_addr;
  return head;
}

// The head of a package encoded at the send, into a buffer the size of the
// largest head.
class EncodedHead {
 public:
  explicit EncodedHead(RingwayHead* head) : head_(head) {}
  int32_t Prepare(uint32_t seq, int* length) {
    head_->Seq = seq;
    head_->Flag &= static_cast<uint8_t>(~RINGWAY_HEAD_FLAG_SYN);
    *length = sizeof(bytes_);
    int32_t rc = ringway_encode_head(head_, bytes_, length);
    if (rc != 0) {
      RINGWAY_LOG_AT("ringway_push_channel_pkgv", CHRONIK_PRIORITY_ERROR, kFile,
                     "failed to pack ringway head,iRet %x", rc);
    }
    length_ = *length;
    return rc;
  }
  void Write(char* out, int32_t /*body_len*/, uint32_t /*seq*/) const {
    std::memcpy(out, bytes_, static_cast<size_t>(length_));
  }

 private:
  RingwayHead* head_;
  int length_ = 0;
  char bytes_[kRingwayHeadSize];
};

// The channel's template head, filled in where the package goes.
class TemplateHead {
 public:
  explicit TemplateHead(const RingwayHeadTemplate& head) : head_(head) {}
  int32_t Prepare(uint32_t /*seq*/, int* length) const {
    *length = head_.length;
    return 0;
  }
  void Write(char* out, int32_t body_len, uint32_t seq) const {
    ringway_fill_head(head_, body_len, seq, out);
  }

 private:
  const RingwayHeadTemplate& head_;
};

// Appends one package of `body_len` bytes behind the head `head` makes. The
// two kinds of head get a copy each, so the template's path keeps neither
// the encoder's buffer nor its call.
template <typename Head>
int32_t ringway_push_channel_pkgv(RingwayChannel* channel, Head& head,
                                  int32_t body_len, const RingwayIoVec* vector,
                                  int count) {
  RingwayQueueBlock queue(channel->head, channel->peer);
  char* data = channel->data[channel->peer];
  uint32_t size = queue.size();
  uint32_t tail = queue.LoadTail();
  uint32_t read = queue.LoadHead();
  uint32_t seq = queue.seq();
  RINGWAY_LOG(CHRONIK_PRIORITY_TRACE, kFile,
              "queue(0x%08x --> 0x%08x) size:%d head:%d tail:%d seq:%d",
              channel->local_addr, channel->peer_addr, static_cast<int>(size),
              static_cast<int>(read), static_cast<int>(tail),
              static_cast<int>(seq));
  int head_len = 0;
  int32_t rc = head.Prepare(seq, &head_len);
  if (rc != 0) return rc;
  int64_t p = int64_t{head_len} + body_len;
  uint32_t level = queue.level();
  int64_t l = ringway_pkg_len(p, level);
  RINGWAY_LOG(CHRONIK_PRIORITY_TRACE, kFile,
              "by alignlevel(%d) pkglen from %d change to %d",
              static_cast<int>(level), static_cast<int>(p),
              static_cast<int>(l));
  if (static_cast<int32_t>(l) <= 0) {
    RINGWAY_LOG(CHRONIK_PRIORITY_WARN, kFile,
                "failed to calc pkglen(%d) by align level :%d, so change the "
                "calc method",
                static_cast<int>(l), static_cast<int>(level));
    int64_t unit = int64_t{1} << level;
    l = (p + unit - 1) / unit * unit;
  }
  if (tail >= size || read >= size) return RINGWAY_ERR_REPAIRED;
  int64_t room = FreeRoom(read, tail, size);
  if (room < l) return Full(__func__, channel->peer_addr, read, tail, room, l);
  if (size - tail < l) {
    int filler_len = 0;
    const char* filler = ringway_counterfeit(&filler_len);
    if (size - tail > static_cast<uint32_t>(filler_len)) {
      std::memcpy(data + tail, filler, filler_len);
      RINGWAY_LOG(CHRONIK_PRIORITY_INFO, kFile,
                  "the queue tail room(%d) is bigger than the counterfeit "
                  "pkglen(%d), so push counterfeit pkg into the queue",
                  static_cast<int>(size - tail), filler_len);
    }
    RINGWAY_LOG(CHRONIK_PRIORITY_INFO, kFile,
                "the queue tail room(%d) is less than pkg len(%d), so need "
                "move tail to zero",
                static_cast<int>(size - tail), static_cast<int>(l));
    tail = 0;
    queue.StoreTail(0);
    if (int64_t{read} - 1 < l) {
      return Full(__func__, channel->peer_addr, read, tail, int64_t{read} - 1,
                  l);
    }
  }
  char* out = data + tail;
  head.Write(out, body_len, seq);
  size_t at = head_len;
  for (int i = 0; i < count; ++i) {
    if (vector[i].iov_base == nullptr || vector[i].iov_len == 0) continue;
    std::memcpy(out + at, vector[i].iov_base, vector[i].iov_len);
    at += vector[i].iov_len;
  }
  queue.set_seq(seq + 1);
  // The package fits before the end of the data area, so the tail reaches
  // the end at most, and the modulo is a comparison.
  uint64_t end = tail + l;
  uint32_t next = static_cast<uint32_t>(end < size ? end : 0);
  queue.StoreTail(next);
  RINGWAY_LOG(CHRONIK_PRIORITY_TRACE, kFile,
              "queue(0x%08x --> 0x%08x) size:%d head:%d tail:%d headlen:%d "
              "bodyLen:%d pkglen:%d",
              channel->local_addr, channel->peer_addr, static_cast<int>(size),
              static_cast<int>(read), static_cast<int>(next), head_len,
              body_len, static_cast<int>(l));
  return 0;
}

// The queue line of the receiving side.
void LogQueue(const char* op, int32_t priority, const RingwayChannel* channel,
              uint32_t size, uint32_t head, uint32_t tail) {
  RINGWAY_LOG_AT(
      op, priority, kFile, "queue(0x%08x <-- 0x%08x) size:%d head:%d tail:%d ",
      channel->local_addr, channel->peer_addr, static_cast<int>(size),
      static_cast<int>(head), static_cast<int>(tail));
}

void LogInvalid(const char* op, const RingwayChannel* channel, uint32_t size,
                uint32_t head, uint32_t tail) {
  RINGWAY_LOG_AT(op, CHRONIK_PRIORITY_FATAL, kFile,
                 "queue(0x%08x <-- 0x%08x) param is invalid: size:%d head:%d "
                 "tail:%d ",
                 channel->local_addr, channel->peer_addr,
                 static_cast<int>(size), static_cast<int>(head),
                 static_cast<int>(tail));
}

void LogAdvanced(const char* op, const RingwayQueueBlock& queue) {
  RINGWAY_LOG_AT(
      op, CHRONIK_PRIORITY_TRACE, kFile, "queue size:%d head:%d tail:%d ",
      static_cast<int>(queue.size()), static_cast<int>(queue.LoadHead()),
      static_cast<int>(queue.LoadTail()));
}

// Where peek found the package to deliver: its body, read in place, and the
// read offset and stored length the receive advances by.
struct Peeked {
  const char* body;
  uint32_t at;
  int64_t length;
};

// Finds the next package to deliver on the local queue.
int32_t ringway_peek_channel_pkgv(RingwayChannel* channel, Peeked* found) {
  RingwayQueueBlock queue(channel->head, channel->local);
  char* data = channel->data[channel->local];
  uint32_t size = queue.size();
  int filler_len = 0;
  ringway_counterfeit(&filler_len);
  for (;;) {
    uint32_t tail = queue.LoadTail();
    uint32_t head = queue.LoadHead();
    if (head == tail) return RINGWAY_ERR_EMPTY;
    if (head >= size || tail >= size) {
      LogInvalid(__func__, channel, size, head, tail);
      queue.StoreHead(0);
      queue.StoreTail(0);
      return RINGWAY_ERR_REPAIRED;
    }
    LogQueue(__func__, CHRONIK_PRIORITY_TRACE, channel, size, head, tail);
    // Going on at offset 0 follows a sender that wrapped, so its tail lies
    // behind the head. With the tail still ahead the end of the data area
    // holds no short rest and no filler, and going back to 0 would read the
    // same bytes again for ever: what is queued is discarded instead.
    bool wrapped = tail < head;
    if (size - head <= static_cast<uint32_t>(filler_len)) {
      if (!wrapped) {
        LogInvalid(__func__, channel, size, head, tail);
        queue.StoreHead(tail);
        continue;
      }
      RINGWAY_LOG(CHRONIK_PRIORITY_DEBUG, kFile,
                  "the data taillen(%d) is not bigger than the counterfeit "
                  "pkglen(%d),so change head pointer to zero",
                  static_cast<int>(size - head), filler_len);
      queue.StoreHead(0);
      continue;
    }
    if (static_cast<uint8_t>(data[head + 20]) ==
        RINGWAY_HEAD_FLAG_COUNTERFEIT_DATA) {
      RingwayHead filler;
      if (wrapped &&
          ringway_decode_head(&filler, data + head, filler_len) == 0) {
        RINGWAY_LOG(CHRONIK_PRIORITY_DEBUG, kFile,
                    "the pkg in the data tail(len:%d) is a counterfeit pkg, "
                    "size:%u, head:%u, tail:%u",
                    static_cast<int>(size - head), size, head, tail);
        RINGWAY_LOG_HEX(CHRONIK_PRIORITY_TRACE, kFile, data + head,
                        std::min<uint32_t>(size - head, kRingwayHeadSize));
        queue.StoreHead(0);
      } else {
        RINGWAY_LOG(CHRONIK_PRIORITY_FATAL, kFile,
                    "invalid counterfeit pkg, size:%u, head:%u, tail:%u", size,
                    head, tail);
        DumpAround(__func__, CHRONIK_PRIORITY_FATAL, data, head, size, 2048);
        queue.StoreHead(wrapped ? 0 : tail);
      }
      continue;
    }
    int64_t available = Available(head, tail, size);
    if (available < 1) return RINGWAY_ERR_EMPTY;
    // A package never wraps: only the bytes up to the end of the data area
    // can belong to it.
    int64_t readable = std::min<int64_t>(available, size - head);
    RingwayHead& h = channel->last_head;
    int32_t rc = ringway_decode_head(
        &h, data + head,
        static_cast<int>(std::min<int64_t>(readable, INT32_MAX)));
    if (rc != 0) {
      RINGWAY_LOG(CHRONIK_PRIORITY_FATAL, kFile,
                  "failed to unpack ringway head from channel queue(0x%08x "
                  "<-- 0x%08x), iRet %x, clear channel",
                  channel->local_addr, channel->peer_addr, rc);
      if (rc == RINGWAY_ERR_CHECKSUM) {
        RINGWAY_LOG_HEAD(CHRONIK_PRIORITY_FATAL, kFile, h);
        RINGWAY_LOG_HEX(CHRONIK_PRIORITY_FATAL, kFile, data + head,
                        std::min<int64_t>(readable, int64_t{h.HeadLen} + 32));
      }
      queue.StoreHead(tail);
      return rc;
    }
    int64_t p = int64_t{h.HeadLen} + h.BodyLen;
    if (p < 1 || p > size || head + p > size || h.BodyLen < 0) {
      RINGWAY_LOG_HEAD(CHRONIK_PRIORITY_FATAL, kFile, h);
      LogQueue(__func__, CHRONIK_PRIORITY_FATAL, channel, size, head, tail);
      RINGWAY_LOG(CHRONIK_PRIORITY_FATAL, kFile,
                  "invalid pkg length(%d) in channel(src:0x%08x, "
                  "dst:0x%08x), its should be bigger than 0 and less than "
                  "queuesize(%d),so clear remain data",
                  static_cast<int>(p), channel->peer_addr, channel->local_addr,
                  static_cast<int>(size));
      queue.StoreHead(tail);
      return RINGWAY_ERR_REPAIRED;
    }
    int64_t l = ringway_pkg_len(p, queue.level());
    RINGWAY_LOG(CHRONIK_PRIORITY_TRACE, kFile,
                "by alignlevel(%d) pkglen from %d change to %d, iHeadLen:%d",
                static_cast<int>(queue.level()), static_cast<int>(p),
                static_cast<int>(l), h.HeadLen);
    if (available < l) {
      RINGWAY_LOG(CHRONIK_PRIORITY_FATAL, kFile,
                  "data length(%d) in channel(src:0x%08x, dst:0x%08x) is less "
                  "than the length(%d) of ringway pkg, so clear remain data",
                  static_cast<int>(available), channel->peer_addr,
                  channel->local_addr, static_cast<int>(l));
      RINGWAY_LOG_HEAD(CHRONIK_PRIORITY_FATAL, kFile, h);
      RINGWAY_LOG_HEX(CHRONIK_PRIORITY_FATAL, kFile, data + head,
                      std::min<int64_t>(readable, 2048));
      queue.StoreHead(tail);
      return RINGWAY_ERR_REPAIRED;
    }
    bool skip = false;
    if (h.Flag & RINGWAY_HEAD_FLAG_TEST_MSG) {
      RINGWAY_LOG(CHRONIK_PRIORITY_TRACE, kFile,
                  "recv a msg for ringway tested, data length<%d>, this msg "
                  "will be deleted",
                  h.BodyLen);
      skip = true;
    } else if (h.ExtendFlag & RINGWAY_EVENT_NOTIFY_MSG) {
      RINGWAY_LOG(CHRONIK_PRIORITY_TRACE, kFile,
                  "recv a event notify msg, msg type<%d>, this msg will be "
                  "deleted",
                  static_cast<int>(h.ExtendFlag));
      skip = true;
    } else if (h.Flag & RINGWAY_HEAD_FLAG_HEARTBEAT) {
      RINGWAY_LOG(CHRONIK_PRIORITY_TRACE, kFile,
                  "recv a heartbeat msg, msg type<%d>, this msg will be "
                  "deleted",
                  static_cast<int>(h.ExtendFlag));
      ringway_on_heartbeat(channel, h);
      skip = true;
    }
    if (skip) {
      queue.StoreHead(static_cast<uint32_t>((head + l) % size));
      LogAdvanced(__func__, queue);
      continue;
    }
    *found = {data + head + h.HeadLen, head, l};
    return 0;
  }
}

int32_t ringway_get_channel_pkgv(RingwayChannel* channel, void* buffer,
                                 int32_t* length) {
  Peeked found;
  int32_t rc = ringway_peek_channel_pkgv(channel, &found);
  if (rc == RINGWAY_ERR_EMPTY) {
    RINGWAY_LOG(CHRONIK_PRIORITY_TRACE, kFile, "no pkg in the channel");
    return rc;
  }
  if (rc != 0) {
    RINGWAY_LOG(CHRONIK_PRIORITY_ERROR, kFile, "failed to peek pkg iRet %x",
                rc);
    return rc;
  }
  const RingwayHead& h = channel->last_head;
  if (*length < h.BodyLen) {
    RINGWAY_LOG(CHRONIK_PRIORITY_ERROR, kFile,
                "the size(%u) of buffer to recv data is less than the "
                "length(%u) of data",
                static_cast<uint32_t>(*length),
                static_cast<uint32_t>(h.BodyLen));
    return RINGWAY_ERR_BUFFER;
  }
  if (h.BodyLen > 0) std::memcpy(buffer, found.body, h.BodyLen);
  *length = h.BodyLen;
  // Only this side moves dwHead, so it is still where peek found the
  // package; the tail is read again, since the peer's clean may have taken
  // the package back while it was copied.
  RingwayQueueBlock queue(channel->head, channel->local);
  uint32_t size = queue.size();
  uint32_t head = found.at;
  uint32_t tail = queue.LoadTail();
  int64_t l = found.length;
  int64_t available = Available(head, tail, size);
  if (available < l) {
    RINGWAY_LOG(CHRONIK_PRIORITY_FATAL, kFile,
                "data length(%d) in queue is less than the length(%d) of "
                "ringway pkg",
                static_cast<int>(available), static_cast<int>(l));
    return RINGWAY_ERR_REPAIRED;
  }
  if (l < 0 || l > size) {
    RINGWAY_LOG(CHRONIK_PRIORITY_FATAL, kFile,
                "invalid pkg length(%d) in queue, its should be bigger than 0 "
                "and less than queuesize(%d),so clear remain data",
                static_cast<int>(l), static_cast<int>(size));
    queue.StoreHead(tail);
    return RINGWAY_ERR_REPAIRED;
  }
  // The head lies inside the data area and the package is no longer than
  // it, so the modulo is one subtraction at most.
  uint64_t next = head + l;
  queue.StoreHead(static_cast<uint32_t>(next < size ? next : next - size));
  LogAdvanced(__func__, queue);
  return 0;
}

}  // namespace

int64_t ringway_pkg_len(int64_t p, uint32_t level) {
  return ((p >> level) + 1) << level;
}

int32_t ringway_channel_sendv(RingwayChannel* channel,
                              const RingwayIoVec* vector, int count,
                              int flags) {
  if (channel == nullptr || vector == nullptr || count <= 0) {
    RINGWAY_LOG(CHRONIK_PRIORITY_ERROR, kFile,
                "ringway_send, parameter error, vector num(%d)", count);
    return RINGWAY_ERR_ARGUMENT;
  }
  // A package without dye takes the channel's template head, unless the
  // trace line that prints an encoded head is to be written.
  bool encode =
      (flags & 3) != 0 || ringway_log_may_take(CHRONIK_PRIORITY_TRACE);
  RingwayHead head;
  if (encode) {
    head = DataHead(channel);
    ringway_dye_head(&head, nullptr, flags);
  }
  uint64_t total = 0;
  for (int i = 0; i < count; ++i) {
    if (vector[i].iov_base == nullptr || vector[i].iov_len == 0) continue;
    if (vector[i].iov_len > static_cast<size_t>(INT32_MAX)) {
      RINGWAY_LOG(CHRONIK_PRIORITY_ERROR, kFile,
                  "invalid data len, a_ptVector[%d].iov_len: %u, should be "
                  "less than %d",
                  i, static_cast<unsigned>(vector[i].iov_len), INT32_MAX);
      return RINGWAY_ERR_ARGUMENT;
    }
    total += vector[i].iov_len;
    if (total > static_cast<uint64_t>(INT32_MAX)) {
      RINGWAY_LOG(CHRONIK_PRIORITY_ERROR, kFile,
                  "invalid data len %u, should be within [1, %d]",
                  static_cast<unsigned>(total), INT32_MAX);
      return RINGWAY_ERR_ARGUMENT;
    }
  }
  int32_t body_len = static_cast<int32_t>(total);
  if (encode) head.BodyLen = body_len;
  // Two threads sending on one channel would both write at dwTail: sends
  // are serialised, and a change of thread is still noted.
  std::lock_guard<RingwaySendTurn> hold(channel->send_turn);
  NoteThread(__func__, &channel->send_thread, "send to", channel, &vector[0]);
  int32_t rc = 0;
  if (!encode && channel->send_head.length == 0) {
    rc = ringway_make_head_template(DataHead(channel), &channel->send_head);
    if (rc != 0) return rc;
  }
  if (encode) {
    EncodedHead encoded(&head);
    rc = ringway_push_channel_pkgv(channel, encoded, body_len, vector, count);
  } else {
    TemplateHead made(channel->send_head);
    rc = ringway_push_channel_pkgv(channel, made, body_len, vector, count);
  }
  if (rc != 0) {
    RINGWAY_LOG(CHRONIK_PRIORITY_ERROR, kFile,
                "ringway_push_channel_pkgv() failed, iRet %d", rc);
    return rc;
  }
  RINGWAY_LOG(CHRONIK_PRIORITY_DEBUG, kFile,
              "DEBUG: ringway_channel_send ok, source address %s",
              ringway_dotted(channel->local_addr).c_str());
  if (encode && (head.Flag & RINGWAY_HEAD_FLAG_TACE)) {
    ringway_log_dyedpkg(&head, "channel_sendv");
  }
  return 0;
}

int32_t ringway_channel_send(RingwayChannel* channel, const void* data,
                             int32_t length, int flags) {
  if (channel == nullptr || data == nullptr || length <= 0) {
    RINGWAY_LOG(CHRONIK_PRIORITY_ERROR, kFile,
                "ringway_send, parameter error, datalen(%i)", length);
    return RINGWAY_ERR_ARGUMENT;
  }
  RingwayIoVec one{data, static_cast<size_t>(length)};
  return ringway_channel_sendv(channel, &one, 1, flags);
}

int32_t ringway_channel_recv(RingwayChannel* channel, void* buffer,
                             int32_t* length, int flags) {
  if (channel == nullptr || buffer == nullptr || length == nullptr) {
    RINGWAY_LOG(CHRONIK_PRIORITY_ERROR, kFile,
                "ringway_send, parameter error, null parameter");
    return RINGWAY_ERR_ARGUMENT;
  }
  if (*length == 0) {
    RINGWAY_LOG(CHRONIK_PRIORITY_ERROR, kFile,
                "ringway_send, parameter error, datalen(%u)", 0u);
    return RINGWAY_ERR_ARGUMENT;
  }
  NoteThread(__func__, &channel->recv_thread, "recv from", channel, nullptr);
  int32_t rc = ringway_get_channel_pkgv(channel, buffer, length);
  if (rc == 0) {
    RingwayHead& head = channel->last_head;
    RINGWAY_LOG(CHRONIK_PRIORITY_DEBUG, kFile,
                "DEBUG: ringway_channel_recv ok, source address %s",
                ringway_dotted(head.Src).c_str());
    if (flags & 3) ringway_dye_head(&head, nullptr, flags);
    if (head.Flag & RINGWAY_HEAD_FLAG_TACE) {
      ringway_log_dyedpkg(&head, "channel_recv");
    }
  } else if (rc == RINGWAY_ERR_EMPTY) {
    RINGWAY_LOG(CHRONIK_PRIORITY_TRACE, kFile, "no pkg in the channel");
  } else {
    RINGWAY_LOG(CHRONIK_PRIORITY_ERROR, kFile,
                "ringway_get_channel_pkgv() failed, iRet %x", rc);
  }
  return rc;
}
