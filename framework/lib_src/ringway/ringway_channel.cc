/*
 * Creates or attaches the memory-mapped file behind a channel, checks its head, and tears the
 * mapping down again. ringway_init must succeed first, because ringway_channel_open_ex refuses to
 * work until g_state is 2. The other two open calls validate their arguments and pass on to it. It
 * puts both ends' view into one common order, then has ringway_open_mmap_i map the file and either
 * write a new head or check the existing one. ringway_channel_close undoes an open and also cleans
 * up after one that failed halfway.
 */
#include "framework/lib_src/ringway/ringway_channel.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "framework/lib_src/chronik/chronik_conf.h"
#include "framework/lib_src/hoardr/pocket_offset.h"
#include "framework/lib_src/os/os_file.h"
#include "framework/lib_src/os/os_inet.h"
#include "framework/lib_src/ringway/ringway_log.h"
#include "framework/lib_src/ringway/ringway_queue_block.h"
#include "platform/private_dir.h"
#include "platform/shared_file.h"

namespace {

constexpr char kFile[] = "lib_src\\ringway\\ringway_channel";
constexpr char kMmapFile[] = "lib_src\\ringway\\ringway_mmap_for_win32";
constexpr char kMiscFile[] = "lib_src\\ringway\\ringway_misc";

// The value 2 is what lets ringway_channel_open_ex proceed. ringway_init sets it as its last step
// and ringway_fini puts it back to 0.
int g_state = 0;
char g_counterfeit[kRingwayHeadSize];
// Stays 0 until the head in g_counterfeit has been generated successfully, so it doubles as the
// "already made" mark.
int g_counterfeit_len = 0;

// The layout both ends must agree on, in file order rather than from one end's point of view.
// size1 and size2 are the full byte counts of queue 0 and queue 1, each including its trailing
// control area of kRingwayCtrlSize bytes.
struct ChannelConf {
  uint32_t addr1, addr2;
  uint32_t size1, size2;
};

// Reads a head word as unsigned, so a stored -1 becomes a huge index and fails the "h >= size"
// tests below instead of slipping past them.
uint32_t Word(const char* head, uint32_t at) {
  return static_cast<uint32_t>(pocket_get32(head, at));
}

// Writes the head of a new file. Must run under the file lock, since another process may be
// waiting to check the same bytes. The memset leaves every head and tail index at 0, so both
// queues and their control areas start empty.
void ringway_init_channel_head(char* head, const ChannelConf& conf) {
  std::memset(head, 0, kRingwayHeadBytes);
  pocket_put32(head, kRingwayAddr1, static_cast<int32_t>(conf.addr1));
  pocket_put32(head, kRingwayAddr2, static_cast<int32_t>(conf.addr2));
  int64_t now = static_cast<int32_t>(std::time(nullptr));
  for (int q = 0; q < 2; ++q) {
    uint32_t block = kRingwayQueue0 + q * kRingwayQueueBlock;
    uint32_t size = q == 0 ? conf.size1 : conf.size2;
    // The control area is taken out of the queue's own size. A configured 4096 is stored as 3072,
    // and ringway_check_channel_param_i adds the 1024 back before comparing.
    pocket_put32(head, block + kRingwayQSize,
                 static_cast<int32_t>(size - kRingwayCtrlSize));
    pocket_put32(head, block + kRingwayQCtrlSize, kRingwayCtrlSize);
    pocket_put32(head, block + kRingwayQStampFlag, -1);
    // The stamp lies at offset 60 in the first queue and 316 in the second, neither a multiple of
    // 8, so the 64-bit value is copied bytewise instead of stored through a pointer.
    std::memcpy(head + block + kRingwayQStampTime, &now, sizeof(now));
  }
  // The level is an exponent: 3 means units of 1 << 3 = 8 bytes, matching the rounding of the
  // queue sizes in ringway_channel_open_ex.
  pocket_put32(head, kRingwayAlignLevel, 3);
  pocket_put32(head, kRingwayMagicWord, static_cast<int32_t>(kRingwayMagic));
  pocket_put32(head, kRingwayVersion, 2);
}

// Compares an existing head with what this end expects and returns 0 or the code of the first
// mismatch. The order matters: the sizes are verified before the indices are measured against
// them. It changes nothing in the head.
int32_t ringway_check_channel_param_i(const char* head, size_t real,
                                      const ChannelConf& conf) {
  if (head == nullptr) return RINGWAY_ERR_NO_HEAD;
  std::string a1 = ringway_dotted(conf.addr1), a2 = ringway_dotted(conf.addr2);
  // conf is already in the common order, so a plain comparison works whichever end is opening.
  if (Word(head, kRingwayAddr1) != conf.addr1 ||
      Word(head, kRingwayAddr2) != conf.addr2) {
    RINGWAY_LOG(CHRONIK_PRIORITY_ERROR, kFile, "Channel config ERROR!\n");
    RINGWAY_LOG(CHRONIK_PRIORITY_ERROR, kFile,
                "address1 in Channel Shm : %s   ",
                ringway_dotted(Word(head, kRingwayAddr1)).c_str());
    RINGWAY_LOG(CHRONIK_PRIORITY_ERROR, kFile, "address2 in Channel Shm : %s",
                ringway_dotted(Word(head, kRingwayAddr2)).c_str());
    RINGWAY_LOG(CHRONIK_PRIORITY_ERROR, kFile, "address1 in GCIM : %s   ",
                a1.c_str());
    return RINGWAY_ERR_HEAD_ADDRESS;
  }
  uint32_t version = Word(head, kRingwayVersion);
  if (version == 2 && Word(head, kRingwayMagicWord) != kRingwayMagic) {
    RINGWAY_LOG(CHRONIK_PRIORITY_ERROR, kFile,
                "Magic(%x) of the shm channel(%s <--> %s) is not equal to "
                "Ringway Magic(%x)",
                Word(head, kRingwayMagicWord), a1.c_str(), a2.c_str(),
                kRingwayMagic);
    return RINGWAY_ERR_MAGIC;
  }
  // The level must be bounded before it is used as a shift count below.
  uint32_t level = Word(head, kRingwayAlignLevel);
  if (level == 0) return RINGWAY_ERR_ALIGN;
  if (level > 16) return RINGWAY_ERR_ALIGN;  // no mapping is aligned wider
  uint64_t unit = uint64_t{1} << level;
  // The head is rounded up to the alignment unit. At level 3, 540 becomes 544, so queues of 8192
  // and 4096 bytes need 12832. A larger file is accepted, a shorter one is not.
  uint64_t needed =
      (kRingwayHeadBytes + unit - 1) / unit * unit + conf.size1 + conf.size2;
  if (real < needed) {
    RINGWAY_LOG(CHRONIK_PRIORITY_ERROR, kFile,
                "the size(%u) of the channel(%s <--> %s) needed is less than "
                "the  real size(%u) of share memory ",
                static_cast<unsigned>(needed), a1.c_str(), a2.c_str(),
                static_cast<unsigned>(real));
    return RINGWAY_ERR_MAP_SIZE;
  }
  // Heads below version 2 carry no control area, so their stored queue size must equal the
  // configured size as it stands.
  uint32_t c = version >= 2 ? kRingwayCtrlSize : 0;
  for (int q = 0; q < 2; ++q) {
    uint32_t block = kRingwayQueue0 + q * kRingwayQueueBlock;
    uint32_t size = Word(head, block + kRingwayQSize);
    uint32_t configured = q == 0 ? conf.size1 : conf.size2;
    // A zero size is refused here, so the index checks that follow always have a real upper bound.
    if (size == 0 || uint64_t{size} + c != configured) {
      RINGWAY_LOG(CHRONIK_PRIORITY_ERROR, kFile,
                  q == 0 ? "the recvsize(%u) of the channel(%s <--> %s) is "
                           "different to the size(%d) configured, "
                           "head_recv_size(%u)"
                         : "the sendsize(%u) of the channel(%s <--> %s) is "
                           "different to the size(%d) configured, "
                           "head_send_size(%u)",
                  size + c, a1.c_str(), a2.c_str(), configured, size);
      return RINGWAY_ERR_QUEUE_SIZE;
    }
  }
  for (int q = 0; q < 2; ++q) {
    uint32_t block = kRingwayQueue0 + q * kRingwayQueueBlock;
    uint32_t size = Word(head, block + kRingwayQSize);
    uint32_t h = Word(head, block + kRingwayQHead);
    uint32_t t = Word(head, block + kRingwayQTail);
    // Indices are offsets into the queue's data and must lie in 0 to size - 1. With a size of
    // 3072, 3071 passes and 3072 is refused.
    if (h >= size || t >= size) {
      RINGWAY_LOG(CHRONIK_PRIORITY_ERROR, kFile,
                  "the param[dwHead:%u dwTail:%u dwSize:%u] of the "
                  "channel(%s <--> %s) is invalid",
                  h, t, size, a1.c_str(), a2.c_str());
      return RINGWAY_ERR_QUEUE_INDEX;
    }
  }
  if (version < 2) return 0;
  for (int q = 0; q < 2; ++q) {
    uint32_t block = kRingwayQueue0 + q * kRingwayQueueBlock;
    // ringway_channel_open_ex places the control areas using the constant, not this word, so a
    // different value would put the two ends at different addresses.
    if (Word(head, block + kRingwayQCtrlSize) != kRingwayCtrlSize) {
      RINGWAY_LOG(CHRONIK_PRIORITY_ERROR, kFile,
                  q == 0 ? "the ctrl channel recvsize(%u) of the channel(%s "
                           "<--> %s) is different to the size(%d) expected"
                         : "the ctrl channel sendsize(%u) of the channel(%s "
                           "<--> %s) is different to the size(%d) expected",
                  Word(head, block + kRingwayQCtrlSize), a1.c_str(), a2.c_str(),
                  kRingwayCtrlSize);
      return RINGWAY_ERR_QUEUE_INDEX;
    }
  }
  for (int q = 0; q < 2; ++q) {
    uint32_t block = kRingwayQueue0 + q * kRingwayQueueBlock;
    uint32_t size = Word(head, block + kRingwayQCtrlSize);
    uint32_t h = Word(head, block + kRingwayQCtrlHead);
    uint32_t t = Word(head, block + kRingwayQCtrlTail);
    if (h >= size || t >= size) {
      RINGWAY_LOG(CHRONIK_PRIORITY_ERROR, kFile,
                  "the ctrl param[dwCtrlChnnlHead:%u dwCtrlChnnlTail:%u "
                  "dwCtrlChnnlSize:%u] of the channel(%s <--> %s) is invalid",
                  h, t, size, a1.c_str(), a2.c_str());
      return RINGWAY_ERR_QUEUE_INDEX;
    }
  }
  return 0;
}

// Opens or creates the backing file and maps it. The file lock is held while
// the creator sizes the file and writes the head, so no opener maps a file
// that is still short or reads a half-written head.
int32_t ringway_open_mmap_i(int32_t key, const ChannelConf& conf, size_t size,
                            RingwayChannel* channel) {
  std::string path;
  if (ringway_generate_path(key, &path) != 0) {
    RINGWAY_LOG(CHRONIK_PRIORITY_ERROR, kMmapFile,
                "failed to generate filepath from key(%d)", key);
    return -1;
  }
  // Taken outside the lambdas, because inside one __func__ would name the lambda's call operator
  // instead of this function.
  const char* op = __func__;
  std::string name;
  // The summary lines of a failure: the file and mapping steps name the
  // file, the name and the size first.
  auto failed = [&](bool file_step) {
    if (file_step) {
      RINGWAY_LOG_AT(op, CHRONIK_PRIORITY_ERROR, kMmapFile,
                     "failed to get mmap id by file(%s), name(%s), size(%d)",
                     path.c_str(), name.c_str(), static_cast<int>(size));
    }
    RINGWAY_LOG_AT(op, CHRONIK_PRIORITY_ERROR, kMmapFile,
                   "failed to open file mapping by filepath(%s)", path.c_str());
    return -1;
  };
  // The name only appears in the log text, as the mapping goes by the file itself. Even so,
  // failing to build it ends the open.
  if (ringway_mmap_name(path, &name) != 0) {
    RINGWAY_LOG(CHRONIK_PRIORITY_ERROR, kMmapFile,
                "failed to create mmap name by file path(%s)", path.c_str());
    return failed(false);
  }
  velk::platform::SharedFile file;
  bool created = false;
  int error = 0;
  if (!file.OpenExisting(path, &error)) {
    RINGWAY_LOG(CHRONIK_PRIORITY_ERROR, kMmapFile,
                "failed to open file(%s),  error: %d %s", path.c_str(), error,
                std::strerror(error));
    if (error != ENOENT) return failed(true);
    created = file.CreateNew(path, &error);
    // EEXIST means another process created the file between the two calls, so its file is opened
    // instead. Any other error is final.
    if (!created && !(error == EEXIST && file.OpenExisting(path, &error))) {
      RINGWAY_LOG(CHRONIK_PRIORITY_ERROR, kMmapFile,
                  "failed to create file(%s),  error: %d %s", path.c_str(),
                  error, std::strerror(error));
      return failed(true);
    }
  }
  auto not_mapped = [&]() {
    // errno is saved before logging, which may itself change it.
    int e = errno;
    RINGWAY_LOG_AT(op, CHRONIK_PRIORITY_ERROR, kMmapFile,
                   "failed to create mmap by path(%s), errno(%d): %s",
                   path.c_str(), e, std::strerror(e));
    return failed(true);
  };
  if (!file.Lock()) return not_mapped();
  // Whoever finds the file empty under the lock lays it out: the creator,
  // or an opener whose creator died before sizing it.
  int64_t real = file.Size();
  bool fresh = real == 0;
  if (fresh) {
    if (!file.Resize(size)) {
      // The failure is logged before the unlock, so that the unlock cannot replace the errno being
      // reported.
      int32_t rc = not_mapped();
      file.Unlock();
      return rc;
    }
    real = static_cast<int64_t>(size);
  }
  // The head has to be entirely inside the file before it is mapped and read, since touching a
  // page beyond the end of a mapped file can kill the process.
  if (real < static_cast<int64_t>(kRingwayHeadBytes)) {
    file.Unlock();
    return RINGWAY_ERR_NO_HEAD;
  }
  // Maps the file's actual length, not the requested one, so an existing larger file is mapped
  // whole and map_size matches what must be unmapped later.
  void* view = file.Map(static_cast<size_t>(real), true, &error);
  if (view == nullptr) {
    RINGWAY_LOG(CHRONIK_PRIORITY_ERROR, kMmapFile,
                "failed to open mmap by id(%d),  isize:%d errno(%d): %s", key,
                static_cast<int>(size), error, std::strerror(error));
    file.Unlock();
    return failed(false);
  }
  // Filled in before the head is checked, so that when the check fails the caller can release the
  // view through ringway_channel_close.
  channel->base = static_cast<char*>(view);
  channel->map_size = static_cast<size_t>(real);
  channel->head = channel->base;
  int32_t rc = 0;
  if (fresh) {
    ringway_init_channel_head(channel->head, conf);
  } else {
    rc = ringway_check_channel_param_i(channel->head, channel->map_size, conf);
  }
  file.Unlock();
  // The positive code goes back unchanged. Only -1 is turned into RINGWAY_ERR_MAPPING by the
  // caller, and 1 is the sole success value.
  if (rc != 0) {
    RINGWAY_LOG(CHRONIK_PRIORITY_ERROR, kFile,
                "failed to check the param of the channel on shm:%s",
                ringway_error_string(rc));
    return rc;
  }
  return 1;  // mapped
}

}  // namespace

std::string ringway_dotted(uint32_t address) {
  unsigned char b[4];
  std::memcpy(b, &address, 4);
  char text[20];
  std::snprintf(text, sizeof(text), "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

const char* ringway_addr_ntoa(uint32_t /*address*/) {
  RINGWAY_LOG(CHRONIK_PRIORITY_ERROR, kMiscFile,
              "global bus module not inited, so cannot assign handle");
  return "";
}

// Hands out the process-wide buffer itself, not a copy. The length is 0 as long as no ringway_init
// has got as far as generating it.
const char* ringway_counterfeit(int* length) {
  *length = g_counterfeit_len;
  return g_counterfeit;
}

int ringway_generate_path(int32_t key, std::string* out) {
  // A variable that is set but empty counts as unset and falls back to the private folder.
  const char* configured = std::getenv("RINGWAY_BASE_PATH");
  std::string folder = configured != nullptr && configured[0] != '\0'
                           ? configured
                           : velk::platform::DefaultPrivateDir("ringway");
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  char path[1024];
  int written = std::snprintf(path, sizeof(path), "%s%cringway_%d",
                              folder.c_str(), '/', key);
  // snprintf returns the length the full text would have had, so a result of 1024 or more means
  // the path was cut short. A truncated path could name another key's file.
  if (written < 0 || written >= static_cast<int>(sizeof(path))) {
    RINGWAY_LOG(CHRONIK_PRIORITY_ERROR, kMmapFile,
                "failed to write mmap filepath,  iwrite(%d) sizeofBuff:%d",
                written, static_cast<int>(sizeof(path)));
    return -1;
  }
  std::string error;
  // The folder is made ready before the path is handed out, so the caller's string changes only on
  // success.
  if (!velk::platform::EnsurePrivateDir(folder, &error)) return -1;
  *out = path;
  return 0;
}

int ringway_mmap_name(const std::string& path, std::string* out) {
  char name[4096];
  if (os_path_to_key(name, sizeof(name), path.c_str(), "shelfmap:") != 0) {
    return -1;
  }
  *out = name;
  return 0;
}

namespace {

// Once per process: the head meta, then the counterfeit head. Files and
// folders of the bus are private to this user, so no security descriptor is
// built.
int32_t ringway_init_global_info() {
  int32_t rc = ringway_find_head_meta();
  if (rc != 0) return rc;
  // Generated once and kept across ringway_fini and a later ringway_init. The length is recorded
  // only on success, so a failed attempt is repeated by the next call.
  if (g_counterfeit_len == 0) {
    int length = sizeof(g_counterfeit);
    rc = ringway_generate_counterfeit_pkg(g_counterfeit, &length);
    if (rc != 0) return rc;
    g_counterfeit_len = length;
  }
  return 0;
}

}  // namespace

int32_t ringway_init(int flags) {
  int32_t rc = ringway_init_global_info();
  if (rc != 0) {
    std::printf("failed to initialize global information, iRet %x\n", rc);
    std::fflush(stdout);
    return rc;
  }
  // Bit 0 of flags asks for the log to be set up. If that fails, g_state is not raised.
  if (flags & 1) {
    int32_t rc = ringway_init_log();
    if (rc != 0) return rc;
  }
  g_state = 2;
  return 0;
}

// Only blocks further opens. Channels already open stay mapped and must still be closed by their
// owners.
void ringway_fini() { g_state = 0; }

// Uses the same size for both directions.
int32_t ringway_channel_open(RingwayChannel** channel, uint32_t local,
                             uint32_t peer, int32_t key, int32_t size) {
  if (channel == nullptr || size <= 0) {
    RINGWAY_LOG(CHRONIK_PRIORITY_ERROR, kFile,
                "invalid param: a+ppstChannel:%p a_iSize:%d",
                static_cast<void*>(channel), size);
    return RINGWAY_ERR_ARGUMENT;
  }
  return ringway_channel_open_ex(channel, local, peer, key, size, size);
}

int32_t ringway_channel_open_by_str(RingwayChannel** channel, const char* local,
                                    const char* peer, int32_t key,
                                    int32_t size) {
  if (channel == nullptr || local == nullptr || peer == nullptr || size <= 0) {
    RINGWAY_LOG(CHRONIK_PRIORITY_ERROR, kFile,
                "invalid param: a_ppstChannel:%p a_pszLocalAddr:%p "
                "a_pszPeerAddr: %p a_iSize:%d",
                static_cast<void*>(channel), static_cast<const void*>(local),
                static_cast<const void*>(peer), size);
    return RINGWAY_ERR_ARGUMENT;
  }
  uint32_t a = 0, b = 0;
  if (os_inet_aton(local, &a) == 0 || a == 0xFFFFFFFFu ||
      os_inet_aton(peer, &b) == 0 || b == 0xFFFFFFFFu) {
    return RINGWAY_ERR_ADDRESS;
  }
  return ringway_channel_open_ex(channel, a, b, key, size, size);
}

// The open that the other two end in. On success the caller owns *channel until
// ringway_channel_close; on failure *channel is left untouched.
int32_t ringway_channel_open_ex(RingwayChannel** channel, uint32_t local,
                                uint32_t peer, int32_t key, int32_t send_size,
                                int32_t recv_size) {
  // The upper limit is tested first, so that adding 7 cannot overflow. After rounding up to 8, a
  // size must exceed the 1024-byte control area: 1024 is refused, while 1025 becomes 1032 and
  // leaves 8 bytes for data.
  if (channel == nullptr || send_size <= 0 || recv_size <= 0 ||
      send_size > INT32_MAX - 7 || recv_size > INT32_MAX - 7 ||
      (send_size + 7) / 8 * 8 <= static_cast<int32_t>(kRingwayCtrlSize) ||
      (recv_size + 7) / 8 * 8 <= static_cast<int32_t>(kRingwayCtrlSize)) {
    RINGWAY_LOG(CHRONIK_PRIORITY_ERROR, kFile,
                "invalid param: a+ppstChannel:%p a_iSendSize:%d "
                "a_iRecvSize:%d",
                static_cast<void*>(channel), send_size, recv_size);
    return RINGWAY_ERR_ARGUMENT;
  }
  if (g_state != 2) return RINGWAY_ERR_NOT_INITED;
  uint32_t send = static_cast<uint32_t>(send_size + 7) / 8 * 8;
  uint32_t recv = static_cast<uint32_t>(recv_size + 7) / 8 * 8;
  // Both ends must derive the same layout, so the lower address, compared as signed, comes first.
  // Queue 0 carries what addr1 receives. With addresses 10 and 20, where 10 sends 4096 and
  // receives 8192, both ends arrive at size1 = 8192 and size2 = 4096, provided 20 passes the two
  // sizes the other way round.
  bool local_first = static_cast<int32_t>(local) <= static_cast<int32_t>(peer);
  ChannelConf conf{};
  conf.addr1 = local_first ? local : peer;
  conf.addr2 = local_first ? peer : local;
  conf.size1 = local_first ? recv : send;
  conf.size2 = local_first ? send : recv;
  size_t size = size_t{send} + recv + kRingwayDataStart;
  auto* made = new (std::nothrow) RingwayChannel;
  if (made == nullptr) {
    RINGWAY_LOG(CHRONIK_PRIORITY_ERROR, kFile,
                "failed to malloc memory for charnnel\n");
    return RINGWAY_ERR_NO_MEMORY;
  }
  int32_t rc = ringway_open_mmap_i(key, conf, size, made);
  if (rc != 1) {
    if (rc == -1) {
      RINGWAY_LOG(CHRONIK_PRIORITY_ERROR, kFile,
                  "ERROR: ringway_attach_channel, getShmAny() failed %i", rc);
      rc = RINGWAY_ERR_MAPPING;
    }
    // Also right when nothing was mapped, because base is then still null and only the object is
    // deleted.
    ringway_channel_close(&made);
    return rc;
  }
  made->flags = 1;
  made->local_addr = local;
  made->peer_addr = peer;
  // local is the index of the queue this end receives from, and peer the one it sends into.
  made->local = Word(made->head, kRingwayAddr1) == local ? 0 : 1;
  made->peer = 1 - made->local;
  // The queues follow the head back to back. With size1 = 8192, queue 0 starts at 544 and queue 1
  // at 8736.
  made->data[0] = made->base + kRingwayDataStart;
  made->data[1] = made->base + kRingwayDataStart + conf.size1;
  if (Word(made->head, kRingwayVersion) > 1) {
    // The control area is the last 1024 bytes of each queue's region, at 7712 for queue 0 in that
    // example. For older heads both pointers stay null.
    made->ctrl[0] = made->data[0] + conf.size1 - kRingwayCtrlSize;
    made->ctrl[1] = made->data[1] + conf.size2 - kRingwayCtrlSize;
  }
  *channel = made;
  return 0;
}

// Clears the caller's pointer, so closing twice through the same variable does nothing. The
// backing file is not removed, so its contents remain for the next open. No other thread may still
// be using the channel.
void ringway_channel_close(RingwayChannel** channel) {
  if (channel == nullptr || *channel == nullptr) return;
  RingwayChannel* c = *channel;
  if (c->base != nullptr) velk::platform::UnmapShared(c->base, c->map_size);
  delete c;
  *channel = nullptr;
}

// Drops the pending packages of both directions by moving indices only; the package bytes and the
// control areas' indices are not touched.
int32_t ringway_channel_clean(RingwayChannel* channel) {
  if (channel == nullptr) {
    RINGWAY_LOG(CHRONIK_PRIORITY_ERROR, kFile,
                "ringway_channel_clean, null parameter error");
    return RINGWAY_ERR_ARGUMENT;
  }
  RingwayQueueBlock mine(channel->head, channel->local);
  RingwayQueueBlock theirs(channel->head, channel->peer);
  // A queue is empty when head equals tail. In the receiving queue this end advances the head, in
  // the sending queue it pulls the tail back, so it writes only the index belonging to its own
  // role in each.
  mine.StoreHead(mine.LoadTail());
  theirs.StoreTail(theirs.LoadHead());
  RINGWAY_LOG(CHRONIK_PRIORITY_INFO, kFile,
              "all pkgs in channel(%d <--> %d) was cleaned",
              static_cast<int32_t>(channel->local_addr),
              static_cast<int32_t>(channel->peer_addr));
  return 0;
}
