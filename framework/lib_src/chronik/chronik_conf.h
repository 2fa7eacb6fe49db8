// Chronik's configuration records: the categories, their windows and filters
// and the settings of each output device. The caller owns the record and
// Chronik reads it in place for the whole life of a context, so a changed
// window or device setting takes effect at the next call.
#ifndef VELK_FRAMEWORK_CHRONIK_CHRONIK_CONF_H_
#define VELK_FRAMEWORK_CHRONIK_CHRONIK_CONF_H_

#include <cstdint>

// A lower number is more severe. The names lie 100 apart and chronik_priority_name divides by 100,
// so both 300 and 350 read ERROR.
inline constexpr int32_t CHRONIK_PRIORITY_FATAL = 0;
inline constexpr int32_t CHRONIK_PRIORITY_ALERT = 100;
inline constexpr int32_t CHRONIK_PRIORITY_CRIT = 200;
inline constexpr int32_t CHRONIK_PRIORITY_ERROR = 300;
inline constexpr int32_t CHRONIK_PRIORITY_WARN = 400;
inline constexpr int32_t CHRONIK_PRIORITY_NOTICE = 500;
inline constexpr int32_t CHRONIK_PRIORITY_INFO = 600;
inline constexpr int32_t CHRONIK_PRIORITY_DEBUG = 700;
inline constexpr int32_t CHRONIK_PRIORITY_TRACE = 800;
inline constexpr int32_t CHRONIK_PRIORITY_NOTSET = 900;
inline constexpr int32_t CHRONIK_PRIORITY_UNKNOWN = 1000;
// As a bound of a category's window, -1 leaves that side open.
inline constexpr int32_t CHRONIK_PRIORITY_NULL = -1;

inline constexpr int32_t CHRONIK_CONF_MAGIC = 1548;
inline constexpr int CHRONIK_MAX_CATEGORY = 128;
inline constexpr int CHRONIK_VEC_FILTER = 32;
inline constexpr int CHRONIKVEC_MAX_ELEMENT = 32;
inline constexpr int32_t CHRONIK_DEFAULT_MAX_MSG_SIZE = 8192;

inline constexpr int32_t CHRONIK_DEV_NO = 0;
inline constexpr int32_t CHRONIK_DEV_FILE = 1;
inline constexpr int32_t CHRONIK_DEV_NET = 2;
inline constexpr int32_t CHRONIK_DEV_MEM = 3;
inline constexpr int32_t CHRONIK_DEV_TERM = 4;
inline constexpr int32_t CHRONIK_DEV_VEC = 16;

inline constexpr int32_t CHRONIK_TERM_STDERR = 0;
inline constexpr int32_t CHRONIK_TERM_STDOUT = 1;

// The top bit is set, so the cast yields a negative int and a test for rc < 0 catches these codes.
inline constexpr int CHRONIK_ERR_FILE_OPEN = static_cast<int>(0x83020401u);
inline constexpr int CHRONIK_ERR_NET_CONNECT = static_cast<int>(0x83020402u);
inline constexpr int CHRONIK_ERR_FORWARD = static_cast<int>(0x83020403u);

struct IntFilter {
  uint32_t Start;
  uint32_t Count;
  int16_t Mod;
  int16_t Res;
  int16_t ModStart;
  int16_t ModCount;
};

struct CHRONIKFilter {
  IntFilter IDFilter;
  IntFilter ClsFilter;
};

struct CHRONIKFilterVec {
  int32_t Count;
  CHRONIKFilter Filters[CHRONIK_VEC_FILTER];
};

struct CHRONIKDevFile {
  char Pattern[128];
  int32_t BuffSize;
  uint32_t SizeLimit;
  int32_t Precision;
  int32_t MaxRotate;
  int32_t SyncTime;
  int32_t NoFindLatest;
  int32_t RotateStick;
  // When nonzero, binary events leave without their CHRONIKBinHead. CategoryWrite looks at it only
  // where the category's own device is a file, not in the elements of a vector.
  int32_t DropBinaryHead;
};

struct CHRONIKDevNet {
  char Url[128];
  int32_t BuffSize;
  int32_t SendBuff;
  int32_t RecvBuff;
  int32_t AutoReconnect;
  int32_t MaxRetry;
  int32_t ConnTimeout;
  int32_t SendTimeout;
};

struct CHRONIKDevMem {
  int32_t enable;
  char uri[256];
  int32_t BuffSize;
  char Pattern[256];
  uint32_t SizeLimit;
};

struct CHRONIKDevTerm {
  int32_t StdType;
};

struct CHRONIKDevElement {
  int32_t ID;
  int32_t Ctrl;
  CHRONIKFilterVec FilterVec;
  int32_t Type;  // CHRONIK_DEV_FILE or CHRONIK_DEV_NET
  union {
    CHRONIKDevFile File;
    CHRONIKDevNet Net;
  } Device;
};

struct CHRONIKDevVec {
  int32_t Inst;
  int32_t Count;
  CHRONIKDevElement Elements[CHRONIKVEC_MAX_ELEMENT];
};

struct CHRONIKDevAny {
  int32_t Type;
  union {
    CHRONIKDevFile File;
    CHRONIKDevNet Net;
    CHRONIKDevMem Mem;
    CHRONIKDevTerm Term;
    CHRONIKDevVec Vec;
  };
};

struct CHRONIKCategory {
  char Name[64];
  // Both bounds are inclusive, and High is the smaller number: with High 0 and Low 600, priority
  // 600 passes and 700 is dropped.
  int32_t PriorityHigh;
  int32_t PriorityLow;
  CHRONIKFilterVec Filter;
  // When nonzero, a write also goes to the parent, the category named by the part before the last
  // dot, and climbs on while each level sets it. The parent's window is tested there, its filter
  // is not.
  int32_t LevelDispatch;
  // Matters only when SuppressError is set: a device that fails to open in chronik_init is then
  // tolerated if this is 0.
  int32_t MustSucc;
  // chronik_init replaces a value below 1 with the default, in the caller's record. The message
  // buffer is allocated at this size once, while later calls read the field again, so it must not
  // be raised while a context uses the record.
  int32_t MaxMsgSize;
  char Format[128];
  // Compared case-sensitively with the other categories' names, unlike the parent lookup. Empty
  // means no forwarding.
  char ForwardCat[128];
  CHRONIKDevAny Device;
};

struct CHRONIKConf {
  int32_t Magic;
  int32_t PriorityHigh;
  int32_t PriorityLow;
  int32_t DelayInit;
  int32_t SuppressError;
  int32_t Count;
  CHRONIKCategory CategoryList[CHRONIK_MAX_CATEGORY];
};

#endif  // VELK_FRAMEWORK_CHRONIK_CHRONIK_CONF_H_
