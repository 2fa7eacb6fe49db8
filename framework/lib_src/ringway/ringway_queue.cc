// Sending and receiving packages on an open channel.
#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <thread>

#include "framework/lib_src/chronik/chronik_conf.h"
#include "framework/lib_src/os/os_time.h"
#include "framework/lib_src/ringway/ringway_channel.h"
#include "framework/lib_src/ringway/ringway_log.h"
#include "framework/lib_src/ringway/ringway_queue_block.h"
#include "platform/process_barrier.h"

const char* ringway_counterfeit(int* length);

namespace {

constexpr char kFile[] = "lib_src\\ringway\\ringway";

// Read once per thread: the thread check of every send and receive asks.
uint32_t ThreadId() {
  thread_local uint32_t id = 0;
  if (id == 0) id = static_cast<uint32_t>(os_thread_self() >> 32);
  return id;
}

// Tells the running thread from every other live one in one register read,
// where a thread-local variable of a position-independent library costs a
// call.
uintptr_t ThreadMark() {
  return reinterpret_cast<uintptr_t>(__builtin_thread_pointer());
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

// The view of the queue a channel sends into, checked against the tail in
// the block: that word moves behind the sender's back only by a receiver's
// repair or a clean of this side, and then the whole view is read again.
// The load is of the line the receiver writes, but nothing waits on it: the
// package goes to the tail the view holds. false with indexes out of range.
bool ringway_send_view(RingwayQueueBlock& queue, RingwaySendView* v) {
  uint32_t tail = queue.LoadTail();
  if (v->known && tail == v->tail()) return true;
  v->known = false;
  v->size = queue.size();
  v->level = queue.level();
  v->head = queue.LoadHead();
  v->set(tail, queue.seq());
  if (tail >= v->size || v->head >= v->size) return false;
  v->known = true;
  return true;
}

// Reads the receiver's head again, for a package the view says does not
// fit. false with a head out of range.
bool ringway_send_view_head(RingwayQueueBlock& queue, RingwaySendView* v) {
  uint32_t head = queue.LoadHead();
  if (head >= v->size) {
    v->known = false;
    return false;
  }
  v->head = head;
  return true;
}

// Appends one package of `body_len` bytes behind the head `head` makes. The
// two kinds of head get a copy each, so the template's path keeps neither
// the encoder's buffer nor its call.
template <typename Head>
int32_t ringway_push_channel_pkgv(RingwayChannel* channel, Head& head,
                                  int32_t body_len, const RingwayIoVec* vector,
                                  int count) {
  RingwayQueueBlock queue(channel->head, channel->peer);
  char* data = channel->data[channel->peer];
  RingwaySendView& v = channel->sent;
  bool sound = ringway_send_view(queue, &v);
  if (ringway_log_may_take(CHRONIK_PRIORITY_TRACE)) {
    if (sound) sound = ringway_send_view_head(queue, &v);
    RINGWAY_LOG(CHRONIK_PRIORITY_TRACE, kFile,
                "queue(0x%08x --> 0x%08x) size:%d head:%d tail:%d seq:%d",
                channel->local_addr, channel->peer_addr,
                static_cast<int>(v.size), static_cast<int>(v.head),
                static_cast<int>(v.tail()), static_cast<int>(v.seq()));
  }
  uint32_t size = v.size;
  uint32_t tail = v.tail();
  uint32_t seq = v.seq();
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
  if (!sound) return RINGWAY_ERR_REPAIRED;
  int64_t room = FreeRoom(v.head, tail, size);
  if (room < l) {
    if (!ringway_send_view_head(queue, &v)) return RINGWAY_ERR_REPAIRED;
    room = FreeRoom(v.head, tail, size);
    if (room < l)
      return Full(__func__, channel->peer_addr, v.head, tail, room, l);
  }
  if (size - tail < l) {
    // The package goes to offset 0, which needs the head further than the
    // view may have it.
    if (int64_t{v.head} - 1 < l && !ringway_send_view_head(queue, &v)) {
      return RINGWAY_ERR_REPAIRED;
    }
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
    v.set(0, seq);
    if (int64_t{v.head} - 1 < l) {
      return Full(__func__, channel->peer_addr, v.head, tail,
                  int64_t{v.head} - 1, l);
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
  // The package fits before the end of the data area, so the tail reaches
  // the end at most, and the modulo is a comparison.
  uint64_t end = tail + l;
  uint32_t next = static_cast<uint32_t>(end < size ? end : 0);
  queue.StoreTailAndSeq(next, seq + 1);
  v.set(next, seq + 1);
  RINGWAY_LOG(CHRONIK_PRIORITY_TRACE, kFile,
              "queue(0x%08x --> 0x%08x) size:%d head:%d tail:%d headlen:%d "
              "bodyLen:%d pkglen:%d",
              channel->local_addr, channel->peer_addr, static_cast<int>(size),
              static_cast<int>(v.head), static_cast<int>(next), head_len,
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

namespace {

// `n` bytes (1 to 64) to `out`, a package body, in two copies of a fixed
// size that overlap where `n` is not one, with no call.
[[gnu::always_inline]] inline void CopyBody(char* out, const char* in,
                                            size_t n) {
  if (n >= 32) {
    std::memcpy(out, in, 32);
    std::memcpy(out + n - 32, in + n - 32, 32);
  } else if (n >= 16) {
    std::memcpy(out, in, 16);
    std::memcpy(out + n - 16, in + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(out, in, 8);
    std::memcpy(out + n - 8, in + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(out, in, 4);
    std::memcpy(out + n - 4, in + n - 4, 4);
  } else {
    for (size_t i = 0; i < n; ++i) out[i] = in[i];
  }
}

// The send of nearly every package: a body of 1 to 64 bytes without dye,
// no debug or trace line to write, from the thread that sent the last one,
// into a queue whose view is current and where the package fits before the
// end of the data area. It reads nothing of the queue block but the tail it
// checks, calls nothing, and stores the package and then the tail with the
// sequence number once: every store waits in line behind the last
// package's until the receiver lets go of their lines, so the stores of a
// frame or a call would cost as much as the package's own. false when any
// of that does not hold: nothing was written, and the full path sends.
[[gnu::always_inline]] inline bool ringway_quick_send(RingwayChannel* channel,
                                                      const void* body,
                                                      int32_t length) {
  if (CHRONIK_PRIORITY_DEBUG <=
          ringway_log_widest.load(std::memory_order_relaxed) ||
      length > 64) {
    return false;
  }
  uintptr_t me = ThreadMark();
  if (channel->send_keeper.load(std::memory_order_relaxed) != me) return false;
  channel->keeper_sending.store(true, std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  // Nothing of the channel is read before this second look: once another
  // thread has taken the sends over, it writes them under the turn.
  if (channel->send_keeper.load(std::memory_order_relaxed) != me) {
    channel->keeper_sending.store(false, std::memory_order_release);
    return false;
  }
  const RingwayHeadTemplate& made = channel->send_head;
  RingwaySendView& v = channel->sent;
  RingwayQueueBlock queue(channel->head, channel->peer);
  uint32_t tail = v.tail();
  int64_t l = ringway_pkg_len(kRingwayDataHeadLen + length, v.level);
  if (made.length != kRingwayDataHeadLen || !v.known ||
      queue.LoadTail() != tail || FreeRoom(v.head, tail, v.size) < l ||
      v.size - tail < l) {
    channel->keeper_sending.store(false, std::memory_order_release);
    return false;
  }
  uint64_t end = tail + l;
  uint32_t next = static_cast<uint32_t>(end < v.size ? end : 0);
  uint32_t seq = v.seq();
  // The view first: the package's stores go through a pointer that may
  // reach anything, the view included, which would have to be read again.
  v.set(next, seq + 1);
  char* out = channel->data[channel->peer] + tail;
  // The template's bytes 20 to 51 at a fixed length, then the words that
  // differ.
  std::memcpy(out + 20, made.bytes + 20, kRingwayDataHeadLen - 20);
  ringway_fill_head_start(made, length, seq, out);
  CopyBody(out + kRingwayDataHeadLen, static_cast<const char*>(body),
           static_cast<size_t>(length));
  queue.StoreTailAndSeq(next, seq + 1);
  channel->keeper_sending.store(false, std::memory_order_release);
  return true;
}

}  // namespace

namespace {

// Every send the quick path does not take.
constexpr char kSendv[] = "ringway_channel_sendv";

// Under the turn: the first thread to send becomes the keeper, where the
// process barrier works; another thread ends the keeping for good and waits
// until the keeper is outside its send.
void KeepSends(RingwayChannel* channel) {
  uintptr_t me = ThreadMark();
  uintptr_t keeper = channel->send_keeper.load(std::memory_order_relaxed);
  if (keeper == me || keeper == kRingwaySendShared) return;
  if (keeper == 0) {
    if (velk::platform::ProcessBarrierAvailable()) {
      channel->send_keeper.store(me, std::memory_order_relaxed);
    }
    return;
  }
  channel->send_keeper.store(kRingwaySendShared, std::memory_order_relaxed);
  velk::platform::ProcessBarrier();
  while (channel->keeper_sending.load(std::memory_order_acquire)) {
    std::this_thread::yield();
  }
}

[[gnu::noinline]] int32_t ringway_sendv_full(RingwayChannel* channel,
                                             const RingwayIoVec* vector,
                                             int count, int flags) {
  if (channel == nullptr || vector == nullptr || count <= 0) {
    RINGWAY_LOG_AT(kSendv, CHRONIK_PRIORITY_ERROR, kFile,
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
      RINGWAY_LOG_AT(kSendv, CHRONIK_PRIORITY_ERROR, kFile,
                     "invalid data len, a_ptVector[%d].iov_len: %u, should be "
                     "less than %d",
                     i, static_cast<unsigned>(vector[i].iov_len), INT32_MAX);
      return RINGWAY_ERR_ARGUMENT;
    }
    total += vector[i].iov_len;
    if (total > static_cast<uint64_t>(INT32_MAX)) {
      RINGWAY_LOG_AT(kSendv, CHRONIK_PRIORITY_ERROR, kFile,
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
  KeepSends(channel);
  NoteThread(kSendv, &channel->send_thread, "send to", channel, &vector[0]);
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
    RINGWAY_LOG_AT(kSendv, CHRONIK_PRIORITY_ERROR, kFile,
                   "ringway_push_channel_pkgv() failed, iRet %d", rc);
    return rc;
  }
  RINGWAY_LOG_AT(kSendv, CHRONIK_PRIORITY_DEBUG, kFile,
                 "DEBUG: ringway_channel_send ok, source address %s",
                 ringway_dotted(channel->local_addr).c_str());
  if (encode && (head.Flag & RINGWAY_HEAD_FLAG_TACE)) {
    ringway_log_dyedpkg(&head, "channel_sendv");
  }
  return 0;
}

}  // namespace

int32_t ringway_channel_sendv(RingwayChannel* channel,
                              const RingwayIoVec* vector, int count,
                              int flags) {
  if (channel != nullptr && vector != nullptr && count == 1 &&
      (flags & 3) == 0 && vector[0].iov_base != nullptr &&
      vector[0].iov_len > 0 &&
      vector[0].iov_len <= static_cast<size_t>(INT32_MAX) &&
      ringway_quick_send(channel, vector[0].iov_base,
                         static_cast<int32_t>(vector[0].iov_len))) {
    return 0;
  }
  return ringway_sendv_full(channel, vector, count, flags);
}

namespace {

[[gnu::noinline]] int32_t ringway_send_full(RingwayChannel* channel,
                                            const void* data, int32_t length,
                                            int flags) {
  if (channel == nullptr || data == nullptr || length <= 0) {
    RINGWAY_LOG_AT("ringway_channel_send", CHRONIK_PRIORITY_ERROR, kFile,
                   "ringway_send, parameter error, datalen(%i)", length);
    return RINGWAY_ERR_ARGUMENT;
  }
  RingwayIoVec one{data, static_cast<size_t>(length)};
  return ringway_sendv_full(channel, &one, 1, flags);
}

}  // namespace

int32_t ringway_channel_send(RingwayChannel* channel, const void* data,
                             int32_t length, int flags) {
  if (channel != nullptr && data != nullptr && length > 0 && (flags & 3) == 0 &&
      ringway_quick_send(channel, data, length)) {
    return 0;
  }
  return ringway_send_full(channel, data, length, flags);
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
