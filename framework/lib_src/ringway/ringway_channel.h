// Ringway channels: two processes of one user joined through a file that
// each maps itself. Each direction is a ring queue of packages; the channel
// head at the start of the file describes both queues.
#ifndef VELK_FRAMEWORK_RINGWAY_RINGWAY_CHANNEL_H_
#define VELK_FRAMEWORK_RINGWAY_RINGWAY_CHANNEL_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "framework/lib_src/ringway/ringway_head.h"

inline constexpr int32_t RINGWAY_ERR_NO_MEMORY = kRingwayErrBase + 0x01;
inline constexpr int32_t RINGWAY_ERR_NO_META = kRingwayErrBase + 0x02;
inline constexpr int32_t RINGWAY_ERR_LOG = kRingwayErrBase + 0x03;
inline constexpr int32_t RINGWAY_ERR_ADDRESS = kRingwayErrBase + 0x05;
inline constexpr int32_t RINGWAY_ERR_MAPPING = kRingwayErrBase + 0x07;
inline constexpr int32_t RINGWAY_ERR_ARGUMENT = kRingwayErrBase + 0x0B;
inline constexpr int32_t RINGWAY_ERR_NOT_INITED = kRingwayErrBase + 0x0C;
inline constexpr int32_t RINGWAY_ERR_HEAD_ADDRESS = kRingwayErrBase + 0x12;
inline constexpr int32_t RINGWAY_ERR_FULL = kRingwayErrBase + 0x17;
inline constexpr int32_t RINGWAY_ERR_EMPTY = kRingwayErrBase + 0x18;
inline constexpr int32_t RINGWAY_ERR_REPAIRED = kRingwayErrBase + 0x19;
inline constexpr int32_t RINGWAY_ERR_BUFFER = kRingwayErrBase + 0x1A;
inline constexpr int32_t RINGWAY_ERR_NO_HEAD = kRingwayErrBase + 0x25;
inline constexpr int32_t RINGWAY_ERR_MAGIC = kRingwayErrBase + 0x26;
inline constexpr int32_t RINGWAY_ERR_ALIGN = kRingwayErrBase + 0x27;
inline constexpr int32_t RINGWAY_ERR_MAP_SIZE = kRingwayErrBase + 0x28;
inline constexpr int32_t RINGWAY_ERR_QUEUE_SIZE = kRingwayErrBase + 0x29;
inline constexpr int32_t RINGWAY_ERR_QUEUE_INDEX = kRingwayErrBase + 0x2A;

inline constexpr uint32_t kRingwayMagic = 0x57474E52;
inline constexpr uint32_t kRingwayHeadBytes = 540;
inline constexpr uint32_t kRingwayDataStart = 544;
inline constexpr uint32_t kRingwayCtrlSize = 1024;

// Channel head words.
inline constexpr uint32_t kRingwayAddr1 = 0;
inline constexpr uint32_t kRingwayAddr2 = 4;
inline constexpr uint32_t kRingwayQueue0 = 8;
inline constexpr uint32_t kRingwayQueueBlock = 256;
inline constexpr uint32_t kRingwayAlignLevel = 520;
inline constexpr uint32_t kRingwayMagicWord = 528;
inline constexpr uint32_t kRingwayVersion = 532;
// Queue block words.
inline constexpr uint32_t kRingwayQSize = 0;
inline constexpr uint32_t kRingwayQHead = 4;
inline constexpr uint32_t kRingwayQTail = 8;
inline constexpr uint32_t kRingwayQSeq = 12;
inline constexpr uint32_t kRingwayQCtrlSize = 28;
inline constexpr uint32_t kRingwayQCtrlHead = 32;
inline constexpr uint32_t kRingwayQCtrlTail = 36;
inline constexpr uint32_t kRingwayQStampFlag = 48;
inline constexpr uint32_t kRingwayQStampTime = 52;

struct RingwayHeartbeat {
  int64_t last = 0;
  int peer_alive = 0;
  int reply = 0;  // off: no heartbeat is answered
};

// Serialises the sends on one channel. One sending thread at a time is the
// rule, so the turn is almost always free: taking it costs one atomic
// exchange, where a mutex cost two locked instructions and two calls a
// package. A thread that finds it taken yields until it is free; a send
// holds it for a fraction of a microsecond.
class RingwaySendTurn {
 public:
  void lock() {
    while (busy_.exchange(true, std::memory_order_acquire)) {
      while (busy_.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
  }
  void unlock() { busy_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> busy_{false};
};

// What the sending side knows of the queue it sends into, so that a
// package costs no load of the line the receiver keeps writing: the size
// and alignment (fixed once the channel is open), the tail and the sequence
// number (which only the sender moves) and the receiver's head as last
// read. A head read earlier is never ahead of the real one, so the free room
// it gives is never too large; it is read again only when it says the
// package does not fit. The tail and the sequence number share one word, so
// a package updates both with one store.
struct RingwaySendView {
  bool known = false;  // false until the first send reads the block
  uint32_t size = 0;
  uint32_t level = 0;
  uint32_t head = 0;
  uint64_t position = 0;  // the tail in the low half, the sequence number above
  uint32_t tail() const { return static_cast<uint32_t>(position); }
  uint32_t seq() const { return static_cast<uint32_t>(position >> 32); }
  void set(uint32_t tail, uint32_t seq) {
    position = tail | uint64_t{seq} << 32;
  }
};

// Sends on one channel are serialised. One sending thread at a time is the
// rule, so the first thread to send keeps the channel: its sends take
// neither the turn nor any locked instruction, whose full fence would wait
// for each store of the package before, and each of those for the receiver
// to let go of its line. The keeper only sets `keeper_sending` around a send
// and looks at `send_keeper` again after setting it. The first other thread
// to send ends that for good: under the turn it marks the channel shared,
// runs the process barrier, which stands in for the fence the keeper leaves
// out between its flag and its second look, and waits until the keeper is
// outside. From then on every send takes the turn.
inline constexpr uintptr_t kRingwaySendShared = ~uintptr_t{0};

// One per process and channel; owned by the caller from open to close. One
// thread receives at a time; sends are serialised as said above.
struct RingwayChannel {
  uint32_t flags = 0;
  int local = 0;
  int peer = 1;
  uint32_t local_addr = 0;
  uint32_t peer_addr = 0;
  char* base = nullptr;
  size_t map_size = 0;
  char* head = nullptr;
  char* data[2] = {};
  char* ctrl[2] = {};
  RingwayHeartbeat heartbeat;
  RingwayHead last_head{};
  uint64_t recv_thread = 0;
  uint64_t send_thread = 0;
  RingwaySendTurn send_turn;
  // The thread that keeps the channel's sends (its thread pointer): 0 until
  // the first send, kRingwaySendShared once a second thread has sent.
  std::atomic<uintptr_t> send_keeper{0};
  // Set by the keeper while it sends without the turn.
  std::atomic<bool> keeper_sending{false};
  // The head of a package sent without dye, made at the first such send.
  RingwayHeadTemplate send_head;
  RingwaySendView sent;
};

struct RingwayIoVec {
  const void* iov_base;
  size_t iov_len;
};

int32_t ringway_init(int flags);
void ringway_fini();
int32_t ringway_init_log();
void ringway_set_log_priority(int32_t priority);

int32_t ringway_channel_open(RingwayChannel** channel, uint32_t local,
                             uint32_t peer, int32_t key, int32_t size);
int32_t ringway_channel_open_by_str(RingwayChannel** channel, const char* local,
                                    const char* peer, int32_t key,
                                    int32_t size);
int32_t ringway_channel_open_ex(RingwayChannel** channel, uint32_t local,
                                uint32_t peer, int32_t key, int32_t send_size,
                                int32_t recv_size);
void ringway_channel_close(RingwayChannel** channel);
int32_t ringway_channel_clean(RingwayChannel* channel);

int32_t ringway_channel_send(RingwayChannel* channel, const void* data,
                             int32_t length, int flags);
int32_t ringway_channel_sendv(RingwayChannel* channel,
                              const RingwayIoVec* vector, int count, int flags);
int32_t ringway_channel_recv(RingwayChannel* channel, void* buffer,
                             int32_t* length, int flags);

// The stored length of a package of `p` bytes at alignment `level`.
int64_t ringway_pkg_len(int64_t p, uint32_t level);

// The text of a code, in GBK.
const char* ringway_error_string(int32_t code);

// The text of a bus address as the global bus configuration names it. This
// library never runs with that configuration: the text is empty, and the
// call says so in the log.
const char* ringway_addr_ntoa(uint32_t address);
// "%u.%u.%u.%u" of the address's four bytes in memory order.
std::string ringway_dotted(uint32_t address);

// The backing file of `key`: "<base>/ringway_<key>", with the base folder
// from RINGWAY_BASE_PATH, else a private folder of this user. -1 when the
// folder cannot be had or the path does not fit.
int ringway_generate_path(int32_t key, std::string* out);
// "shelfmap:" + the path lower-cased with every separator made "_".
int ringway_mmap_name(const std::string& path, std::string* out);

#endif  // VELK_FRAMEWORK_RINGWAY_RINGWAY_CHANNEL_H_
