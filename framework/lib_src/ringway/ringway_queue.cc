// Sending and receiving packages on an open channel.
#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>

#include "framework/lib_src/chronik/chronik_conf.h"
#include "framework/lib_src/os/os_time.h"
#include "framework/lib_src/ringway/ringway_channel.h"
#include "framework/lib_src/ringway/ringway_log.h"
#include "framework/lib_src/ringway/ringway_queue_block.h"

const char* ringway_counterfeit(int* length);

namespace {

constexpr char kFile[] = "lib_src\\ringway\\ringway";

uint32_t ThreadId() { return static_cast<uint32_t>(os_thread_self() >> 32); }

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

void NoteThread(uint64_t* last, const char* what, const RingwayChannel* c) {
  uint32_t now = ThreadId();
  if (*last != 0 && *last != now) {
    RINGWAY_LOG(CHRONIK_PRIORITY_DEBUG, kFile,
                "multi-thread try to %s the same channel(%d:%s, %d:%s), "
                "previous thread-id:%u, current thread-id:%u",
                what, static_cast<int32_t>(c->local_addr), "",
                static_cast<int32_t>(c->peer_addr), "",
                static_cast<uint32_t>(*last), now);
  }
  *last = now;
}

void OnHeartbeat(RingwayChannel* channel, const RingwayHead& head) {
  os_timeval now{};
  os_gettimeofday(&now);
  channel->heartbeat.last = now.tv_sec;
  channel->heartbeat.peer_alive =
      (head.ExtendFlag & RINGWAY_HEARTBEAT_MSG_TYPE_QUIT) == 0;
}

int32_t Push(RingwayChannel* channel, RingwayHead* head,
             const RingwayIoVec* vector, int count) {
  RingwayQueueBlock queue(channel->head, channel->peer);
  char* data = channel->data[channel->peer];
  uint32_t size = queue.size();
  head->Seq = queue.seq();
  head->Flag &= static_cast<uint8_t>(~RINGWAY_HEAD_FLAG_SYN);
  char encoded[1024];
  int head_len = sizeof(encoded);
  int32_t rc = ringway_encode_head(head, encoded, &head_len);
  if (rc != 0) {
    RINGWAY_LOG(CHRONIK_PRIORITY_ERROR, kFile,
                "failed to pack ringway head,iRet %x", rc);
    return rc;
  }
  int64_t p = int64_t{head_len} + head->BodyLen;
  int64_t l = ringway_pkg_len(p, queue.level());
  uint32_t tail = queue.LoadTail();
  uint32_t read = queue.LoadHead();
  if (tail >= size || read >= size) return RINGWAY_ERR_REPAIRED;
  if (FreeRoom(read, tail, size) < l) {
    RINGWAY_LOG(CHRONIK_PRIORITY_ERROR, kFile,
                "channel(Dst:%s) is, full head %i, tail %i, freeroom:%d, "
                "pkglen:%d",
                "", read, tail, static_cast<int>(FreeRoom(read, tail, size)),
                static_cast<int>(l));
    return RINGWAY_ERR_FULL;
  }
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
      RINGWAY_LOG(CHRONIK_PRIORITY_ERROR, kFile,
                  "channel(Dst:%s) is, full head %i, tail %i, freeroom:%d, "
                  "pkglen:%d",
                  "", read, tail, static_cast<int>(read) - 1,
                  static_cast<int>(l));
      return RINGWAY_ERR_FULL;
    }
  }
  char* out = data + tail;
  std::memcpy(out, encoded, head_len);
  size_t at = head_len;
  for (int i = 0; i < count; ++i) {
    if (vector[i].iov_base == nullptr || vector[i].iov_len == 0) continue;
    std::memcpy(out + at, vector[i].iov_base, vector[i].iov_len);
    at += vector[i].iov_len;
  }
  queue.set_seq(queue.seq() + 1);
  queue.StoreTail(static_cast<uint32_t>((tail + l) % size));
  return 0;
}

// Finds the next package to deliver on the local queue; the body is read in
// place at `*body`.
int32_t Peek(RingwayChannel* channel, const char** body) {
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
      RINGWAY_LOG(CHRONIK_PRIORITY_FATAL, kFile,
                  "queue(0x%08x <-- 0x%08x) param is invalid: size:%d "
                  "head:%d tail:%d ",
                  channel->local_addr, channel->peer_addr, size, head, tail);
      queue.StoreHead(0);
      queue.StoreTail(0);
      return RINGWAY_ERR_REPAIRED;
    }
    if (size - head <= static_cast<uint32_t>(filler_len)) {
      queue.StoreHead(0);
      continue;
    }
    if (static_cast<uint8_t>(data[head + 20]) ==
        RINGWAY_HEAD_FLAG_COUNTERFEIT_DATA) {
      RingwayHead filler;
      if (ringway_decode_head(&filler, data + head, filler_len) == 0) {
        queue.StoreHead(0);
      } else {
        RINGWAY_LOG(CHRONIK_PRIORITY_FATAL, kFile,
                    "invalid counterfeit pkg, size:%u, head:%u, tail:%u", size,
                    head, tail);
        queue.StoreHead(tail < head ? 0 : tail);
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
      queue.StoreHead(tail);
      return rc;
    }
    int64_t p = int64_t{h.HeadLen} + h.BodyLen;
    if (p < 1 || p > size || head + p > size || h.BodyLen < 0) {
      RINGWAY_LOG(CHRONIK_PRIORITY_FATAL, kFile,
                  "invalid pkg length(%d) in channel(src:0x%08x, "
                  "dst:0x%08x), its should be bigger than 0 and less than "
                  "queuesize(%d),so clear remain data",
                  static_cast<int>(p), channel->peer_addr, channel->local_addr,
                  size);
      queue.StoreHead(tail);
      return RINGWAY_ERR_REPAIRED;
    }
    int64_t l = ringway_pkg_len(p, queue.level());
    if (available < l) {
      RINGWAY_LOG(CHRONIK_PRIORITY_FATAL, kFile,
                  "data length(%d) in channel(src:0x%08x, dst:0x%08x) is less "
                  "than the length(%d) of ringway pkg, so clear remain data",
                  static_cast<int>(available), channel->peer_addr,
                  channel->local_addr, static_cast<int>(l));
      queue.StoreHead(tail);
      return RINGWAY_ERR_REPAIRED;
    }
    bool skip = false;
    if (h.Flag & RINGWAY_HEAD_FLAG_TEST_MSG) {
      skip = true;
    } else if (h.ExtendFlag & RINGWAY_EVENT_NOTIFY_MSG) {
      skip = true;
    } else if (h.Flag & RINGWAY_HEAD_FLAG_HEARTBEAT) {
      OnHeartbeat(channel, h);
      skip = true;
    }
    if (skip) {
      queue.StoreHead(static_cast<uint32_t>((head + l) % size));
      continue;
    }
    *body = data + head + h.HeadLen;
    return 0;
  }
}

int32_t Get(RingwayChannel* channel, void* buffer, int32_t* length) {
  const char* body = nullptr;
  int32_t rc = Peek(channel, &body);
  if (rc != 0) {
    if (rc != RINGWAY_ERR_EMPTY) {
      RINGWAY_LOG(CHRONIK_PRIORITY_ERROR, kFile, "failed to peek pkg iRet %x",
                  rc);
    }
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
  if (h.BodyLen > 0) std::memcpy(buffer, body, h.BodyLen);
  *length = h.BodyLen;
  RingwayQueueBlock queue(channel->head, channel->local);
  uint32_t size = queue.size();
  uint32_t head = queue.LoadHead();
  int64_t l = ringway_pkg_len(int64_t{h.HeadLen} + h.BodyLen, queue.level());
  queue.StoreHead(static_cast<uint32_t>((head + l) % size));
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
  RingwayHead head;
  std::memset(&head, 0, sizeof(head));
  head.Cmd = RINGWAY_HEAD_CMD_TRANSFER_DATA;
  head.Src = channel->local_addr;
  head.Dst = channel->peer_addr;
  head.Flag = RINGWAY_HEAD_FLAG_WITH_ROUTE;
  head.ExtHead.DataHead.Route = 1;
  head.ExtHead.DataHead.RouteAddr[0] = channel->local_addr;
  if (flags & 3) ringway_dye_head(&head, nullptr, flags);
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
  head.BodyLen = static_cast<int32_t>(total);
  // Two threads sending on one channel would both write at dwTail: sends
  // are serialised, and a change of thread is still noted.
  std::lock_guard<std::mutex> hold(channel->send_lock);
  NoteThread(&channel->send_thread, "send to", channel);
  int32_t rc = Push(channel, &head, vector, count);
  if (rc != 0) {
    RINGWAY_LOG(CHRONIK_PRIORITY_ERROR, kFile,
                "ringway_push_channel_pkgv() failed, iRet %d", rc);
  }
  return rc;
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
  NoteThread(&channel->recv_thread, "recv from", channel);
  int32_t rc = Get(channel, buffer, length);
  if (rc == 0) {
    if (flags & 3) ringway_dye_head(&channel->last_head, nullptr, flags);
  } else if (rc != RINGWAY_ERR_EMPTY) {
    RINGWAY_LOG(CHRONIK_PRIORITY_ERROR, kFile,
                "ringway_get_channel_pkgv() failed, iRet %x", rc);
  }
  return rc;
}
