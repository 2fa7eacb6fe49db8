#include "framework/lib_src/chronik/chronik.h"

#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/lib_src/chronik/chronik_filter.h"
#include "framework/lib_src/chronik/chronik_printf.h"
#include "framework/lib_src/os/os_time.h"
#include "platform/process.h"

namespace {

bool InWindow(int32_t high, int32_t low, int32_t priority) {
  return (high == -1 || priority >= high) && (low == -1 || priority <= low);
}

int32_t DeviceType(const CHRONIKCategoryInst* cat) {
  return cat->conf->Device.Type;
}

bool IsMemoryEnabled(const CHRONIKCategoryInst* cat) {
  return DeviceType(cat) == CHRONIK_DEV_MEM && cat->conf->Device.Mem.enable &&
         cat->dev.mem.ring != nullptr;
}

// Steps 1 of a category on the chain: device, window and filter.
bool Accepts(const CHRONIKCategoryInst* cat, const CHRONIKEvent* event) {
  const CHRONIKCategory* c = cat->conf;
  if (c->Device.Type == CHRONIK_DEV_NO) return false;
  if (!InWindow(c->PriorityHigh, c->PriorityLow, event->priority)) {
    return false;
  }
  return c->Filter.Count <= 0 ||
         chronik_filter_match(&c->Filter, event->id, event->cls) != 0;
}

void Release(CHRONIKCtx* ctx) {
  for (int i = ctx->count - 1; i >= 0; --i) {
    CHRONIKCategoryInst& cat = ctx->inst[i];
    if (cat.opened) chronik_dev_fini(&cat.dev);
    cat.opened = 0;
    std::free(cat.msg);
    cat.msg = nullptr;
  }
  ctx->count = 0;
}

// Opens a category's device at its first write (DelayInit).
bool EnsureOpen(CHRONIKCategoryInst* cat) {
  if (cat->opened) return true;
  if (chronik_dev_init(&cat->dev, &cat->conf->Device) != 0) return false;
  cat->opened = 1;
  return true;
}

int DeviceWrite(CHRONIKCategoryInst* cat, const CHRONIKEvent* event,
                int64_t now_sec, const ChronikBuf* bufs, int count) {
  const CHRONIKCategory* c = cat->conf;
  if (c->Device.Type == CHRONIK_DEV_NO ||
      !InWindow(c->PriorityHigh, c->PriorityLow, event->priority)) {
    return 0;
  }
  if (!EnsureOpen(cat)) return -1;
  return chronik_dev_write_at(&cat->dev, bufs, count, event->id, event->cls,
                              now_sec);
}

// Lays the category's format out into `prefix` and `suffix` (as
// chronik_format_layout) and answers the prefix's length, the suffix's in
// `*suffix_length`.
size_t LayOut(const CHRONIKCategoryInst* cat, const CHRONIKEvent* event,
              const ChronikTime& time, char* prefix, char* suffix,
              size_t* suffix_length);

// Steps 2 to 5 for one accepting category: `message` holds the text or body.
int CategoryWrite(CHRONIKCategoryInst* cat, const CHRONIKEvent* event) {
  ChronikTime now = chronik_now();
  if (IsMemoryEnabled(cat)) {
    ChronikRecordInfo info{now, event->priority, event->location, event->binary,
                           event->msg};
    return chronik_mem_commit(&cat->dev.mem, info, event->len);
  }
  char prefix[kChronikAffixSize];
  char suffix[kChronikAffixSize];
  size_t prefix_len = 0;
  size_t suffix_len = 0;
  CHRONIKBinHead head{};
  const void* prefix_data = prefix;
  const CHRONIKDevAny& device = cat->conf->Device;
  if (event->binary) {
    if (!(device.Type == CHRONIK_DEV_FILE && device.File.DropBinaryHead)) {
      head.Ver = CHRONIKBIN_VER;
      head.Magic = CHRONIKBIN_MAGIC;
      head.HeadLen = sizeof(head);
      head.BodyLen = htonl(static_cast<uint32_t>(event->len));
      head.sec = htonl(static_cast<uint32_t>(now.sec));
      head.usec = htonl(static_cast<uint32_t>(now.usec));
      head.Seq = htonl(++cat->bin_seq);
      head.ID = htonl(event->id);
      head.Cls = htonl(event->cls);
      head.Type = htonl(static_cast<uint32_t>(event->type));
      head.BodyVer = htonl(static_cast<uint32_t>(event->body_ver));
      prefix_data = &head;
      prefix_len = sizeof(head);
    }
  } else if (cat->conf->Format[0] != '\0') {
    prefix_len = LayOut(cat, event, now, prefix, suffix, &suffix_len);
  }
  ChronikBuf bufs[3] = {{prefix_data, prefix_len},
                        {event->msg, static_cast<size_t>(event->len)},
                        {suffix, suffix_len}};
  int rc = DeviceWrite(cat, event, now.sec, bufs, 3);
  for (CHRONIKCategoryInst* up = cat; up->conf->LevelDispatch && up->parent;
       up = up->parent) {
    DeviceWrite(up->parent, event, now.sec, bufs, 3);
  }
  return rc;
}

// The buffer a message is formatted into: a ring slot for an enabled memory
// device (the message then goes straight into shared memory), else the
// category's own.
char* MessageBuffer(CHRONIKCategoryInst* cat) {
  if (IsMemoryEnabled(cat)) {
    char* slot = nullptr;
    if (chronik_mem_reserve(&cat->dev.mem, &slot, cat->conf->MaxMsgSize) == 0) {
      return slot;
    }
  }
  return cat->msg;
}

int WriteChain(CHRONIKCategoryInst* cat, CHRONIKEvent* event) {
  int visited = 0;
  for (CHRONIKCategoryInst* c = cat; c != nullptr && visited <= cat->ctx->count;
       c = c->forward, ++visited) {
    if (Accepts(c, event)) CategoryWrite(c, event);
  }
  return 0;
}

const char* OrNil(const char* text) { return text ? text : "(nil)"; }

// The Put functions append to an affix holding `used` bytes and answer how
// many it holds then; the count passes by value so that the layout's loop
// keeps it in a register.

// Appends the `length` bytes of `text` when they fit whole in the room left
// (one byte stays for the terminator, which the layout writes at the end).
inline size_t PutBytes(char* out, size_t used, const char* text,
                       size_t length) {
  if (used + length >= kChronikAffixSize) return used;
  std::memcpy(out + used, text, length);
  return used + length;
}

// Appends `text`, at most `limit` bytes of it, when that fits whole.
size_t Put(char* out, size_t used, const char* text, size_t limit) {
  return PutBytes(out, used, text, strnlen(text, limit));
}

// Appends `value` in decimal, at least `width` digits wide with leading
// zeros.
size_t PutNumber(char* out, size_t used, int64_t value, int width = 1) {
  char digits[24];
  char* end = digits + sizeof(digits);
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value)
                                 : static_cast<uint64_t>(value);
  char* at = chronik_decimal(magnitude, end);
  while (end - at < width) *--at = '0';
  if (value < 0) *--at = '-';
  return PutBytes(out, used, at, static_cast<size_t>(end - at));
}

// Appends the six digits of a second's microseconds; a clock that answers
// more, or less than none, has its number written whole.
size_t PutMicroseconds(char* out, size_t used, int32_t usec) {
  if (usec < 0 || usec > 999999) return PutNumber(out, used, usec, 6);
  char digits[24];
  char* end = digits + sizeof(digits);
  char* at = chronik_decimal(static_cast<uint64_t>(usec) + 1000000, end);
  // The leading 1 keeps the zeros the width asks for.
  return PutBytes(out, used, at + 1, 6);
}

// Appends the "%Y%m%d %H:%M:%S" text of a second, kept for the thread's last
// second: lines come many a second, and the calendar is the layout's dearest
// part.
size_t PutDate(char* out, size_t used, int64_t sec) {
  thread_local int64_t cached_sec = INT64_MIN;
  thread_local char cached[72];
  thread_local size_t cached_len = 0;
  if (sec != cached_sec) {
    os_tm tm{};
    os_localtime_r(sec, &tm);
    std::snprintf(cached, sizeof(cached), "%04d%02d%02d %02d:%02d:%02d",
                  tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                  tm.tm_min, tm.tm_sec);
    cached_len = std::strlen(cached);
    cached_sec = sec;
  }
  return PutBytes(out, used, cached, cached_len);
}

// The names by priority: 0 FATAL, 100 ALERT, and so on; past the last one
// named, UNKNOWN.
constexpr const char* kPriorityNames[] = {"FATAL", "ALERT",  "CRIT",   "ERROR",
                                          "WARN",  "NOTICE", "INFO",   "DEBUG",
                                          "TRACE", "NOTSET", "UNKNOWN"};
constexpr int32_t kUnknownSlot =
    static_cast<int32_t>(std::size(kPriorityNames)) - 1;

int32_t PrioritySlot(int32_t priority) {
  int32_t slot = priority / 100;
  return slot < 0 || slot > kUnknownSlot ? kUnknownSlot : slot;
}

// The same names padded to 8 as "%-8s" would, for the layout: made when
// compiled, so a line neither measures nor pads its name (a name of 8 or
// more would not compile).
constexpr auto kPaddedPriorityNames = [] {
  std::array<std::array<char, 8>, std::size(kPriorityNames)> padded{};
  for (size_t i = 0; i < padded.size(); ++i) {
    size_t n = 0;
    for (; kPriorityNames[i][n] != '\0'; ++n)
      padded[i][n] = kPriorityNames[i][n];
    for (; n < padded[i].size(); ++n) padded[i][n] = ' ';
  }
  return padded;
}();

}  // namespace

const char* chronik_priority_name(int32_t priority) {
  return kPriorityNames[PrioritySlot(priority)];
}

void chronik_resolve_links(CHRONIKCtx* ctx) {
  for (int i = 0; i < ctx->count; ++i) {
    CHRONIKCategoryInst& cat = ctx->inst[i];
    cat.parent = nullptr;
    cat.forward = nullptr;
    const char* dot = std::strrchr(cat.name, '.');
    size_t parent_len = dot ? static_cast<size_t>(dot - cat.name) : 0;
    const char* forward = cat.conf->ForwardCat;
    for (int j = 0; j < ctx->count; ++j) {
      if (j == i) continue;
      CHRONIKCategoryInst& other = ctx->inst[j];
      if (dot && cat.parent == nullptr &&
          std::strlen(other.name) == parent_len &&
          strncasecmp(other.name, cat.name, parent_len) == 0) {
        cat.parent = &other;
      }
      if (forward[0] != '\0' && cat.forward == nullptr &&
          strncmp(other.name, forward, sizeof(other.name)) == 0) {
        cat.forward = &other;
      }
    }
  }
}

int chronik_check_forward_loop(const CHRONIKCtx* ctx) {
  for (int i = 0; i < ctx->count; ++i) {
    const CHRONIKCategoryInst* slow = &ctx->inst[i];
    const CHRONIKCategoryInst* fast = &ctx->inst[i];
    while (fast != nullptr) {
      for (int step = 0; step < 2 && fast != nullptr; ++step) {
        fast = fast->forward;
        if (fast != nullptr && DeviceType(fast) == CHRONIK_DEV_MEM) return 2;
      }
      slow = slow->forward;
      if (fast != nullptr && fast == slow && fast->forward != nullptr) {
        return 1;
      }
    }
  }
  return 0;
}

int chronik_init(CHRONIKCtx* ctx, CHRONIKConf* conf) {
  if (ctx == nullptr || conf == nullptr) return -1;
  if (conf->Magic != CHRONIK_CONF_MAGIC || conf->Count < 0 ||
      conf->Count > CHRONIK_MAX_CATEGORY) {
    return -1;
  }
  for (int i = 0; i < CHRONIK_MAX_CATEGORY; ++i) ctx->inst[i] = {};
  ctx->conf = conf;
  ctx->count = 0;
  std::snprintf(ctx->host, sizeof(ctx->host), "0.0.0.0");
  std::snprintf(ctx->module, sizeof(ctx->module), "unknown");
  for (int i = 0; i < CHRONIK_MAX_CATEGORY; ++i) {
    ctx->inst[i].index = i;
    ctx->inst[i].ctx = ctx;
  }
  for (int i = 0; i < conf->Count; ++i) {
    CHRONIKCategory* c = &conf->CategoryList[i];
    CHRONIKCategoryInst& cat = ctx->inst[i];
    if (c->MaxMsgSize < 1) c->MaxMsgSize = CHRONIK_DEFAULT_MAX_MSG_SIZE;
    cat.global_high = &conf->PriorityHigh;
    cat.global_low = &conf->PriorityLow;
    std::snprintf(cat.name, sizeof(cat.name), "%.63s", c->Name);
    cat.conf = c;
    cat.msg = static_cast<char*>(chronik_calloc(c->MaxMsgSize, 1));
    ctx->count = i + 1;
    // Without its buffer a category cannot take a single call: the context
    // is refused rather than handed back empty as if it had worked.
    if (cat.msg == nullptr) {
      Release(ctx);
      return -1;
    }
    if (conf->DelayInit == 0) {
      int rc = chronik_dev_init(&cat.dev, &c->Device);
      if (rc == 0) {
        cat.opened = 1;
      } else if (!(conf->SuppressError && c->MustSucc == 0)) {
        Release(ctx);
        return rc;
      }
    }
  }
  chronik_resolve_links(ctx);
  int loop = chronik_check_forward_loop(ctx);
  if (loop != 0) {
    std::printf("chronik conf forward category form loop %d\n", loop);
    std::fflush(stdout);
    Release(ctx);
    return CHRONIK_ERR_FORWARD;
  }
  return 0;
}

void chronik_fini(CHRONIKCtx* ctx) {
  if (ctx != nullptr) Release(ctx);
}

CHRONIKCategoryInst* chronik_get_category(CHRONIKCtx* ctx, const char* name) {
  if (ctx == nullptr || name == nullptr) return nullptr;
  for (int i = 0; i < ctx->count; ++i) {
    if (strcasecmp(ctx->inst[i].name, name) == 0) return &ctx->inst[i];
  }
  return nullptr;
}

int chronik_category_is_priority_enabled(const CHRONIKCategoryInst* cat,
                                         int32_t priority, uint32_t id,
                                         uint32_t cls) {
  CHRONIKEvent probe{};
  probe.priority = priority;
  probe.id = id;
  probe.cls = cls;
  int visited = 0;
  for (const CHRONIKCategoryInst* c = cat;
       c != nullptr && visited <= cat->ctx->count; c = c->forward, ++visited) {
    if (Accepts(c, &probe)) return 1;
  }
  return 0;
}

namespace {

size_t LayOut(const CHRONIKCategoryInst* cat, const CHRONIKEvent* event,
              const ChronikTime& time, char* prefix, char* suffix,
              size_t* suffix_length) {
  prefix[0] = suffix[0] = '\0';
  char* out = prefix;
  size_t used = 0;
  size_t prefix_length = 0;
  *suffix_length = 0;
  // Ends the affix being written: its length, and its terminator when it
  // holds anything. An affix a second "%m" began again and left empty keeps
  // what it had.
  auto close_affix = [&] {
    if (out == prefix) {
      prefix_length = used;
    } else if (used > 0) {
      *suffix_length = used;
    }
    if (used > 0) out[used] = '\0';
  };
  const char* at = cat->conf->Format;
  const char* const end = at + strnlen(at, sizeof(cat->conf->Format));
  const CHRONIKLocation* where = event->location;
  // Each conversion appends straight to the affix: this runs for every line.
  // A full affix ends the layout, the rest of the format with it.
  while (at < end && used + 1 < kChronikAffixSize) {
    if (*at != '%') {
      // Literal runs between conversions are a byte or three: copied in
      // place, where a search and a copy call cost more than the bytes.
      do {
        out[used++] = *at++;
      } while (at < end && *at != '%' && used + 1 < kChronikAffixSize);
      continue;
    }
    if (++at == end) break;
    switch (*at++) {
      case 'd':
        used = PutDate(out, used, time.sec);
        break;
      case 'u':
        used = PutMicroseconds(out, used, time.usec);
        break;
      case 'p': {
        const auto& name = kPaddedPriorityNames[PrioritySlot(event->priority)];
        used = PutBytes(out, used, name.data(), name.size());
        break;
      }
      case 'c':
        used = Put(out, used, cat->name, 319);
        break;
      case 'h':
        used = Put(out, used, cat->ctx->host, 319);
        break;
      case 'M':
        used = Put(out, used, cat->ctx->module, 319);
        break;
      case 'P':
        used = PutNumber(out, used, velk::platform::CurrentProcessId());
        break;
      case 'U':
        used = PutNumber(out, used, event->id);
        break;
      case 'C':
        used = PutNumber(out, used, event->cls);
        break;
      case 'f':
        used = Put(out, used, OrNil(where ? where->file : nullptr), 255);
        break;
      case 'l':
        used = PutNumber(out, used, where ? where->line : 0);
        break;
      case 'F':
        used = Put(out, used, OrNil(where ? where->function : nullptr), 255);
        break;
      case 'n':
        used = PutBytes(out, used, "\n", 1);
        break;
      case 'm':
        close_affix();
        out = suffix;
        used = 0;
        break;
      default:
        break;
    }
  }
  close_affix();
  return prefix_length;
}

}  // namespace

void chronik_format_layout(const CHRONIKCategoryInst* cat,
                           const CHRONIKEvent* event, const ChronikTime& time,
                           char* prefix, char* suffix) {
  size_t suffix_length = 0;
  LayOut(cat, event, time, prefix, suffix, &suffix_length);
}

int chronik_vlog(CHRONIKCategoryInst* cat, CHRONIKEvent* event,
                 const char* format, va_list args) {
  if (cat == nullptr || event == nullptr || format == nullptr ||
      event->binary) {
    return -1;
  }
  int32_t size = cat->conf->MaxMsgSize;
  char* buffer = MessageBuffer(cat);
  errno = 0;
  va_list plain_args;
  va_copy(plain_args, args);
  int length = chronik_format_plain(buffer, static_cast<size_t>(size), format,
                                    plain_args);
  va_end(plain_args);
  if (length < 0) {
    length = std::vsnprintf(buffer, static_cast<size_t>(size), format, args);
  }
  if (length < 0) return -1;
  if (length >= size) {
    // Cut: MaxMsgSize - 2 characters are kept and the length counts only
    // them, so the terminator never reaches a device.
    length = size >= 2 ? size - 2 : 0;
    buffer[length] = '\0';
  }
  event->msg = buffer;
  event->len = length;
  return chronik_log_event(cat, event);
}

int chronik_log(CHRONIKCategoryInst* cat, CHRONIKEvent* event,
                const char* format, ...) {
  va_list args;
  va_start(args, format);
  int rc = chronik_vlog(cat, event, format, args);
  va_end(args);
  return rc;
}

int chronik_log_event(CHRONIKCategoryInst* cat, CHRONIKEvent* event) {
  if (cat == nullptr || event == nullptr) return -1;
  if (event->msg == nullptr && event->len != 0) return -1;
  if (event->len < 0) return -1;
  return WriteChain(cat, event);
}

int chronik_log_hex(CHRONIKCategoryInst* cat, CHRONIKEvent* event) {
  if (cat == nullptr || event == nullptr) return -1;
  if (event->msg == nullptr && event->len != 0) return -1;
  static const char kDigits[] = "0123456789ABCDEF";
  int32_t size = cat->conf->MaxMsgSize;
  int64_t n = event->len < 0 ? 0 : event->len;
  if (2 * n + 1 > size) n = (size - 2) / 2;
  if (n < 0) n = 0;
  char* buffer = MessageBuffer(cat);
  const auto* bytes = reinterpret_cast<const unsigned char*>(event->msg);
  for (int64_t i = 0; i < n; ++i) {
    buffer[2 * i] = kDigits[bytes[i] >> 4];
    buffer[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  buffer[2 * n] = '\0';
  CHRONIKEvent text = *event;
  text.msg = buffer;
  text.len = static_cast<int32_t>(2 * n);
  text.binary = 0;
  int rc = -1;
  int visited = 0;
  for (CHRONIKCategoryInst* c = cat; c != nullptr && visited <= cat->ctx->count;
       c = c->forward, ++visited) {
    if (Accepts(c, &text)) rc = CategoryWrite(c, &text);
  }
  return rc;
}
