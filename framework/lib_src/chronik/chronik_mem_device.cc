// The memory device: records in a ring inside a pocket object, which stay
// there for a reader after the writer ends. One writer, the creator.
#include <cstring>

#include "framework/lib_src/chronik/chronik_device.h"
#include "framework/lib_src/chronik/chronik_location.h"
#include "framework/lib_src/hoardr/pocket_handle.h"
#include "framework/lib_src/hoardr/pocket_object.h"
#include "framework/lib_src/hoardr/pocket_offset.h"

namespace {

constexpr uint32_t kMagic = 0;
constexpr uint32_t kVersion = 4;
constexpr uint32_t kUsable = 8;
constexpr uint32_t kRecords = 12;
constexpr uint32_t kBytes = 16;
constexpr uint32_t kStart = 24;
constexpr uint32_t kEnd = 28;
constexpr uint32_t kCapacity = 32;

constexpr uint32_t kRecSec = 4;
constexpr uint32_t kRecUsec = 8;
constexpr uint32_t kRecPriority = 12;
constexpr uint32_t kRecLine = 16;
constexpr uint32_t kRecLength = 20;
constexpr uint32_t kRecKind = 24;
constexpr uint32_t kRecFile = 28;
constexpr uint32_t kRecFunction = 284;
constexpr uint32_t kRecName = 256;

int32_t Get(const ChronikMemState* s, uint32_t at) {
  return pocket_get32(s->ring, at);
}
void Put(ChronikMemState* s, uint32_t at, int32_t v) {
  pocket_put32(s->ring, at, v);
}
char* Area(ChronikMemState* s) { return s->ring + kChronikRingHead; }
// The head's running counts: another process may have left any value there,
// so they wrap instead of overflowing.
void AddToCount(ChronikMemState* s, uint32_t at, int64_t amount) {
  Put(s, at,
      static_cast<int32_t>(static_cast<uint32_t>(Get(s, at)) +
                           static_cast<uint32_t>(amount)));
}

// The head words this writer relies on, checked before each use: the ring
// lies in shared memory.
bool Ready(const ChronikMemState* s) {
  if (s->ring == nullptr || Get(s, kUsable) == 0) return false;
  int32_t start = Get(s, kStart);
  int32_t end = Get(s, kEnd);
  return Get(s, kCapacity) == s->capacity && start >= 0 &&
         start < s->capacity && end >= 0 && end < s->capacity;
}

// A record of `length` bytes is being written at `end`. The oldest record
// moves, one whole record at a time, past everything the new one covers, so
// a reader starting at it always starts on a record. It also moves past the
// position after the new record, since start = end means an empty ring.
void MovePast(ChronikMemState* s, int32_t end, int32_t length) {
  int32_t start = Get(s, kStart);
  if (start == end) return;  // was empty: the new record is the oldest
  int64_t limit = int64_t{end} + length;
  auto covered = [&](int32_t at) {
    int64_t linear =
        at > end ? at : (at == 0 && limit == s->capacity ? s->capacity : at);
    return linear > end && linear <= limit;
  };
  int steps = 0;
  while (covered(start)) {
    // A length word that would run past the ring is none: the head lies
    // in shared memory, where any start may have been written.
    if (start < 0 || start > s->capacity - 4) {
      start = end;
      break;
    }
    int32_t record = pocket_get32(Area(s), static_cast<uint32_t>(start));
    if (record < static_cast<int32_t>(kChronikRecordExtra) ||
        record > s->capacity - start || ++steps > s->capacity) {
      start = end;  // the history cannot be walked: keep only the new record
      break;
    }
    start = (start + record) % s->capacity;
  }
  Put(s, kStart, start);
}

void Release(ChronikMemState* state) {
  if (state->ring != nullptr) pocket_head_dt(state->ring);
  state->ring = nullptr;
  if (state->handle != nullptr) pocket_qform_close_i(&state->handle);
  state->capacity = 0;
}

void CopyName(char* out, const char* text) {
  std::memset(out, 0, kRecName);
  if (text != nullptr) std::strncpy(out, text, kRecName - 1);
}

}  // namespace

int chronik_mem_init(ChronikMemState* state, CHRONIKDevMem* settings) {
  *state = ChronikMemState{};
  if (pocket_qform_open_i(&state->handle) != 0) return -1;
  char uri[sizeof(settings->uri) + 1];
  std::memcpy(uri, settings->uri, sizeof(settings->uri));
  uri[sizeof(settings->uri)] = '\0';
  int rc = 0;
  if (pocket_qform_bind_data(state->handle, uri) != 0) {
    rc = -2;
  } else if (settings->BuffSize <= static_cast<int32_t>(kChronikRingHead) ||
             pocket_qform_bind_size_i(state->handle, settings->BuffSize) != 0) {
    rc = -3;
  } else {
    void* row = pocket_qform_ptr(state->handle, POCKET_O_CREAT | POCKET_O_EXCL);
    if (row == nullptr || row == pocket_bad_address()) {
      rc = -4;
    } else {
      state->ring = static_cast<char*>(pocket_head_at(row));
      if (state->ring == nullptr) rc = -6;
    }
  }
  if (rc != 0) {
    Release(state);
    return rc;
  }
  std::memset(state->ring, 0, kChronikRingHead);
  state->capacity = settings->BuffSize - static_cast<int32_t>(kChronikRingHead);
  Put(state, kMagic, kChronikRingMagic);
  Put(state, kVersion, 1);
  Put(state, kUsable, 1);
  Put(state, kCapacity, state->capacity);
  return 0;
}

int chronik_mem_reserve(ChronikMemState* state, char** slot, int32_t length) {
  if (state == nullptr || slot == nullptr || !Ready(state) || length < 0) {
    return -1;
  }
  int64_t need = int64_t{length} + kChronikRecordExtra;
  int32_t capacity = state->capacity;
  if (capacity < need) return -1;
  int32_t end = Get(state, kEnd);
  if (end + need >= capacity) {
    int32_t rest = capacity - end;
    if (rest < static_cast<int32_t>(kChronikRecordExtra)) {
      Put(state, kStart, 0);
      Put(state, kEnd, 0);
      return -1;
    }
    char* filler = Area(state) + end;
    pocket_put32(filler, 0, rest);
    pocket_put32(filler, kRecKind, kChronikRecordFiller);
    pocket_put32(filler, static_cast<uint32_t>(rest - 4), rest);
    MovePast(state, end, rest);
    end = 0;
    Put(state, kEnd, 0);
  }
  *slot = Area(state) + end + kChronikRecordHead;
  return 0;
}

int chronik_mem_commit(ChronikMemState* state, const ChronikRecordInfo& info,
                       int32_t length) {
  if (state == nullptr || !Ready(state) || length < 0) return -1;
  char* slot = Area(state) + Get(state, kEnd) + kChronikRecordHead;
  if (info.message != slot) {
    // A binary body, or a text that could not be formatted in the ring: the
    // record gets its bytes from where they are.
    if (chronik_mem_reserve(state, &slot, length) != 0) return -1;
    if (length > 0) std::memmove(slot, info.message, length);
  }
  int32_t capacity = state->capacity;
  int32_t end = Get(state, kEnd);
  int64_t d = int64_t{length} + kChronikRecordExtra;
  if (capacity < end + d) return -1;
  if (capacity < end + int64_t{length} + 2 * kChronikRecordExtra) {
    d = capacity - end;
  }
  char* record = Area(state) + end;
  const CHRONIKLocation* where = info.location;
  pocket_put32(record, 0, static_cast<int32_t>(d));
  pocket_put32(record, kRecSec, static_cast<int32_t>(info.time.sec));
  pocket_put32(record, kRecUsec, info.time.usec);
  pocket_put32(record, kRecPriority, info.priority);
  pocket_put32(record, kRecLine, where ? where->line : 0);
  pocket_put32(record, kRecLength, length);
  pocket_put32(record, kRecKind,
               info.binary ? kChronikRecordBinary : kChronikRecordText);
  CopyName(record + kRecFile, where ? where->file : nullptr);
  CopyName(record + kRecFunction, where ? where->function : nullptr);
  pocket_put32(record, static_cast<uint32_t>(d - 4), static_cast<int32_t>(d));
  MovePast(state, end, static_cast<int32_t>(d));
  AddToCount(state, kBytes, d);
  AddToCount(state, kRecords, 1);
  Put(state, kEnd, static_cast<int32_t>((end + d) % capacity));
  return 0;
}

void chronik_mem_fini(ChronikMemState* state) {
  if (state != nullptr) Release(state);
}
