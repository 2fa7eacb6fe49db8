// Chronik, the logging library of the platform-client channels: a call names
// a category and carries a priority, a source location and a message; the
// categories of its forwarding chain that accept it lay the line out and hand
// it to their devices. The library takes no lock: a context, its buffers and
// devices belong to one thread at a time.
#ifndef VELK_FRAMEWORK_CHRONIK_CHRONIK_H_
#define VELK_FRAMEWORK_CHRONIK_CHRONIK_H_

#include <cstdarg>
#include <cstdint>

#include "framework/lib_src/chronik/chronik_conf.h"
#include "framework/lib_src/chronik/chronik_device.h"
#include "framework/lib_src/chronik/chronik_filter.h"
#include "framework/lib_src/chronik/chronik_location.h"

inline constexpr uint8_t CHRONIKBIN_VER = 1;
inline constexpr uint8_t CHRONIKBIN_MAGIC = 55;
inline constexpr int kChronikAffixSize = 2048;

struct CHRONIKEvent {
  int32_t priority;
  const char* msg;
  int32_t len;
  const CHRONIKLocation* location;  // or null
  int32_t binary;
  uint32_t id;
  uint32_t cls;
  int32_t type;
  int32_t body_ver;
};

// 40 bytes, every 32-bit field in network byte order.
struct CHRONIKBinHead {
  uint8_t Ver;
  uint8_t Magic;
  uint8_t Cmd;
  uint8_t HeadLen;
  uint32_t BodyLen;
  uint32_t sec;
  uint32_t usec;
  uint32_t Seq;
  uint32_t ID;
  uint32_t Cls;
  uint32_t Type;
  uint32_t BodyVer;
  uint32_t CheckSum;
};
static_assert(sizeof(CHRONIKBinHead) == 40);

struct CHRONIKCtx;

struct CHRONIKCategoryInst {
  const int32_t* global_high = nullptr;
  const int32_t* global_low = nullptr;
  char name[64] = {};
  CHRONIKCategoryInst* parent = nullptr;
  CHRONIKCategoryInst* forward = nullptr;
  CHRONIKCategory* conf = nullptr;
  CHRONIKCtx* ctx = nullptr;
  char* msg = nullptr;  // conf->MaxMsgSize bytes
  int opened = 0;
  uint32_t bin_seq = 0;
  int index = 0;
  ChronikDevState dev;
};

// Made by chronik_init and owned by the caller (it is large: keep it on the
// heap).
struct CHRONIKCtx {
  char host[128] = {};
  char module[128] = {};
  CHRONIKConf* conf = nullptr;
  int count = 0;
  CHRONIKCategoryInst inst[CHRONIK_MAX_CATEGORY];
};

// 0, or -1 (bad magic or count, or a message buffer that cannot be had),
// a device's code, or CHRONIK_ERR_FORWARD. A failure leaves the context
// empty.
int chronik_init(CHRONIKCtx* ctx, CHRONIKConf* conf);
void chronik_fini(CHRONIKCtx* ctx);
CHRONIKCategoryInst* chronik_get_category(CHRONIKCtx* ctx, const char* name);
int chronik_category_is_priority_enabled(const CHRONIKCategoryInst* cat,
                                         int32_t priority, uint32_t id,
                                         uint32_t cls);
int chronik_log(CHRONIKCategoryInst* cat, CHRONIKEvent* event,
                const char* format, ...) __attribute__((format(printf, 3, 4)));
int chronik_vlog(CHRONIKCategoryInst* cat, CHRONIKEvent* event,
                 const char* format, va_list args);
int chronik_log_event(CHRONIKCategoryInst* cat, CHRONIKEvent* event);
int chronik_log_hex(CHRONIKCategoryInst* cat, CHRONIKEvent* event);
const char* chronik_priority_name(int32_t priority);

// 0, 1 a forward loop, 2 a forward onto a memory-device category.
int chronik_check_forward_loop(const CHRONIKCtx* ctx);
void chronik_resolve_links(CHRONIKCtx* ctx);
// Lays `format` out into `prefix` (up to "%m") and `suffix`, each
// kChronikAffixSize bytes.
void chronik_format_layout(const CHRONIKCategoryInst* cat,
                           const CHRONIKEvent* event, const ChronikTime& time,
                           char* prefix, char* suffix);

#endif  // VELK_FRAMEWORK_CHRONIK_CHRONIK_H_
