// Chronik's output devices: each category writes to one, chosen by the Type
// of its settings. A device receives a message as a few buffers (prefix,
// message, suffix) and writes them in order, never joined.
// One thread at a time uses a device: the thread of its context.
#ifndef VELK_FRAMEWORK_CHRONIK_CHRONIK_DEVICE_H_
#define VELK_FRAMEWORK_CHRONIK_CHRONIK_DEVICE_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "framework/lib_src/chronik/chronik_conf.h"

struct PocketHandle;

struct ChronikBuf {
  const void* data;
  size_t len;
};

struct ChronikFileState {
  CHRONIKDevFile* settings = nullptr;
  FILE* stream = nullptr;
  char* buffer = nullptr;
  int64_t last_write = 0;
  int64_t last_flush = 0;
  int dirty = 0;
  int rotate = 0;
  uint64_t size = 0;
  char path[192] = {};
};

struct ChronikNetState {
  CHRONIKDevNet* settings = nullptr;
  int socket = -1;
  int socket_type = 0;
  char* gather = nullptr;
  int32_t gather_size = 0;  // as allocated; the setting may change later
  int reconnects = 0;
  int last_sent = 0;
};

struct ChronikMemState {
  PocketHandle* handle = nullptr;
  char* ring = nullptr;  // the object's user area
  int32_t capacity = 0;  // of the record area, as this writer laid it out
};

struct ChronikElementState {
  int32_t type = CHRONIK_DEV_NO;
  ChronikFileState file;
  ChronikNetState net;
};

struct ChronikDevState {
  CHRONIKDevAny* settings = nullptr;
  int32_t type = CHRONIK_DEV_NO;  // the type it was opened as
  ChronikElementState single;     // file or net
  ChronikMemState mem;
  int32_t std_type = CHRONIK_TERM_STDERR;
  ChronikElementState* elements = nullptr;  // vector: CHRONIKVEC_MAX_ELEMENT
  int element_count = 0;
};

// The time every device and log call reads: seconds and microseconds.
// Tests put a clock of their own in place; null restores the system's.
struct ChronikTime {
  int64_t sec;
  int32_t usec;
};
using ChronikClock = ChronikTime (*)();
void chronik_set_clock(ChronikClock clock);
ChronikTime chronik_now();

// Every buffer Chronik allocates comes from calloc, or from an allocator a
// test puts in its place (null restores calloc); it is released with free.
using ChronikAllocator = void* (*)(size_t count, size_t size);
void chronik_set_allocator(ChronikAllocator allocator);
void* chronik_calloc(size_t count, size_t size);

// 0 or a code; a failure releases what was opened.
int chronik_dev_init(ChronikDevState* state, CHRONIKDevAny* settings);
int chronik_dev_write(ChronikDevState* state, const ChronikBuf* bufs, int count,
                      uint32_t id, uint32_t cls);
// As chronik_dev_write for a line stamped in second `now_sec`, which a file
// device takes as the time of the write: the line goes to the file of its
// own stamp, and the clock is read once a line.
int chronik_dev_write_at(ChronikDevState* state, const ChronikBuf* bufs,
                         int count, uint32_t id, uint32_t cls, int64_t now_sec);
void chronik_dev_fini(ChronikDevState* state);

int chronik_file_init(ChronikFileState* state, CHRONIKDevFile* settings);
int chronik_file_write(ChronikFileState* state, const ChronikBuf* bufs,
                       int count);
int chronik_file_write_at(ChronikFileState* state, const ChronikBuf* bufs,
                          int count, int64_t now_sec);
void chronik_file_fini(ChronikFileState* state);
// The name of rotation index `k` of the expanded pattern `s`.
void chronik_file_index_name(char* out, size_t size, const char* s, int k);

int chronik_net_init(ChronikNetState* state, CHRONIKDevNet* settings);
int chronik_net_write(ChronikNetState* state, const ChronikBuf* bufs,
                      int count);
void chronik_net_fini(ChronikNetState* state);

// The memory ring, in a pocket object's user area.
inline constexpr int32_t kChronikRingMagic = 4674;
inline constexpr uint32_t kChronikRingHead = 36;
inline constexpr uint32_t kChronikRecordHead = 540;
inline constexpr uint32_t kChronikRecordExtra = 544;
inline constexpr int32_t kChronikRecordText = 0;
inline constexpr int32_t kChronikRecordBinary = 1;
inline constexpr int32_t kChronikRecordFiller = 2;

struct CHRONIKLocation;

// What a commit records of a call.
struct ChronikRecordInfo {
  ChronikTime time;
  int32_t priority;
  const CHRONIKLocation* location;
  int32_t binary;
  const char* message;
};

int chronik_mem_init(ChronikMemState* state, CHRONIKDevMem* settings);
// A slot for up to `length` message bytes at the ring's end, or -1.
int chronik_mem_reserve(ChronikMemState* state, char** slot, int32_t length);
int chronik_mem_commit(ChronikMemState* state, const ChronikRecordInfo& info,
                       int32_t length);
void chronik_mem_fini(ChronikMemState* state);

#endif  // VELK_FRAMEWORK_CHRONIK_CHRONIK_DEVICE_H_
