/*
 * Puts file, network, memory, terminal and vector outputs behind one set of init, write and fini
 * calls. Init records the device type in the state only after the open succeeded, and write and
 * fini switch on that recorded type, not on the settings. A vector passes each write on to its own
 * file and network elements, testing each element's filter first. The state keeps a pointer to the
 * caller's settings, which must therefore outlive it. The clock and the allocator are process-wide
 * hooks with system defaults.
 */
#include "framework/lib_src/chronik/chronik_device.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "framework/lib_src/chronik/chronik_filter.h"
#include "framework/lib_src/os/os_time.h"

namespace {

std::atomic<ChronikClock> g_clock{nullptr};
std::atomic<ChronikAllocator> g_allocator{nullptr};

// Fails on an empty line as well as on an unknown stream type, before anything is written.
int TermWrite(int32_t std_type, const ChronikBuf* bufs, int count) {
  size_t total = 0;
  for (int i = 0; i < count; ++i) total += bufs[i].len;
  if (total == 0) return -1;
  FILE* stream = std_type == CHRONIK_TERM_STDERR   ? stderr
                 : std_type == CHRONIK_TERM_STDOUT ? stdout
                                                   : nullptr;
  if (stream == nullptr) return -1;
  for (int i = 0; i < count; ++i) {
    // An empty prefix or suffix is normal, so zero-length buffers are passed over.
    if (bufs[i].len != 0 &&
        std::fwrite(bufs[i].data, 1, bufs[i].len, stream) != bufs[i].len) {
      return -1;
    }
  }
  // Without the flush a redirected stream could hold lines back until its buffer fills.
  std::fflush(stream);
  return 0;
}

int ElementInit(ChronikElementState* element, CHRONIKDevElement* settings) {
  // The type stays CHRONIK_DEV_NO until the open succeeds, so ElementFini and ElementWrite leave a
  // failed element's device alone.
  element->type = CHRONIK_DEV_NO;
  int rc = -1;
  if (settings->Type == CHRONIK_DEV_FILE) {
    rc = chronik_file_init(&element->file, &settings->Device.File);
  } else if (settings->Type == CHRONIK_DEV_NET) {
    rc = chronik_net_init(&element->net, &settings->Device.Net);
  }
  if (rc == 0) element->type = settings->Type;
  return rc;
}

void ElementFini(ChronikElementState* element) {
  if (element->type == CHRONIK_DEV_FILE) chronik_file_fini(&element->file);
  if (element->type == CHRONIK_DEV_NET) chronik_net_fini(&element->net);
  element->type = CHRONIK_DEV_NO;
}

int ElementWrite(ChronikElementState* element, const ChronikBuf* bufs,
                 int count, int64_t now_sec) {
  if (element->type == CHRONIK_DEV_FILE) {
    return chronik_file_write_at(&element->file, bufs, count, now_sec);
  }
  if (element->type == CHRONIK_DEV_NET) {
    return chronik_net_write(&element->net, bufs, count);
  }
  return -1;
}

// Closes the opened elements in reverse order. Clearing the pointer and count makes a second call
// harmless.
void VecFini(ChronikDevState* state) {
  for (int i = state->element_count - 1; i >= 0; --i) {
    ElementFini(&state->elements[i]);
  }
  delete[] state->elements;
  state->elements = nullptr;
  state->element_count = 0;
}

int VecInit(ChronikDevState* state, CHRONIKDevVec* settings) {
  // The count is clamped to the settings array: -3 becomes 0 and 40 becomes 32. With 0 the
  // allocation still gives a non-null pointer, so an empty vector opens successfully.
  int count = settings->Count < 0 ? 0 : settings->Count;
  if (count > CHRONIKVEC_MAX_ELEMENT) count = CHRONIKVEC_MAX_ELEMENT;
  state->elements = new (std::nothrow) ChronikElementState[count];
  if (state->elements == nullptr) return -1;
  for (int i = 0; i < count; ++i) {
    int rc = ElementInit(&state->elements[i], &settings->Elements[i]);
    // One failing element fails the whole vector. element_count still equals i here, so if element
    // 2 fails, VecFini closes 1 and then 0, and frees the array.
    if (rc != 0) {
      VecFini(state);
      return rc;
    }
    state->element_count = i + 1;
  }
  return 0;
}

}  // namespace

void chronik_set_clock(ChronikClock clock) { g_clock.store(clock); }

// Null brings std::calloc back. Chronik releases message buffers with std::free, so a replacement
// must return memory that std::free accepts.
void chronik_set_allocator(ChronikAllocator allocator) {
  g_allocator.store(allocator);
}

void* chronik_calloc(size_t count, size_t size) {
  ChronikAllocator allocator = g_allocator.load();
  return allocator != nullptr ? allocator(count, size)
                              : std::calloc(count, size);
}

ChronikTime chronik_now() {
  ChronikClock clock = g_clock.load();
  if (clock != nullptr) return clock();
  os_timeval tv{};
  os_gettimeofday(&tv);
  return {tv.tv_sec, tv.tv_usec};
}

// Overwrites the state without closing what it held, so an open device needs chronik_dev_fini
// first.
int chronik_dev_init(ChronikDevState* state, CHRONIKDevAny* settings) {
  if (state == nullptr || settings == nullptr) return -1;
  *state = ChronikDevState{};
  state->settings = settings;
  int rc = -1;
  switch (settings->Type) {
    case CHRONIK_DEV_NO:
      rc = 0;
      break;
    case CHRONIK_DEV_FILE:
      rc = chronik_file_init(&state->single.file, &settings->File);
      break;
    case CHRONIK_DEV_NET:
      rc = chronik_net_init(&state->single.net, &settings->Net);
      break;
    case CHRONIK_DEV_MEM:
      rc = chronik_mem_init(&state->mem, &settings->Mem);
      break;
    case CHRONIK_DEV_TERM:
      state->std_type = settings->Term.StdType;
      rc = 0;
      break;
    case CHRONIK_DEV_VEC:
      rc = VecInit(state, &settings->Vec);
      break;
    default:
      rc = -1;
  }
  if (rc == 0) state->type = settings->Type;
  return rc;
}

int chronik_dev_write(ChronikDevState* state, const ChronikBuf* bufs, int count,
                      uint32_t id, uint32_t cls) {
  return chronik_dev_write_at(state, bufs, count, id, cls, chronik_now().sec);
}

// Takes the second from the caller, so that one event carries the same time in its laid-out line
// and in each device it reaches, parents included.
int chronik_dev_write_at(ChronikDevState* state, const ChronikBuf* bufs,
                         int count, uint32_t id, uint32_t cls,
                         int64_t now_sec) {
  if (state == nullptr || (bufs == nullptr && count > 0)) return -1;
  switch (state->type) {
    case CHRONIK_DEV_FILE:
      return chronik_file_write_at(&state->single.file, bufs, count, now_sec);
    case CHRONIK_DEV_NET:
      return chronik_net_write(&state->single.net, bufs, count);
    // Nothing to do here: messages enter the ring through chronik_mem_reserve and
    // chronik_mem_commit.
    case CHRONIK_DEV_MEM:
      return 0;
    case CHRONIK_DEV_TERM:
      return TermWrite(state->std_type, bufs, count);
    // Answers how many elements took the write, not 0 for success. A failing element neither stops
    // the others nor turns the result negative: with three elements, one filtered out and one
    // failing, the answer is 1.
    case CHRONIK_DEV_VEC: {
      int written = 0;
      for (int i = 0; i < state->element_count; ++i) {
        // State and settings share the index because VecInit opened them in order. The filter is
        // read from the settings at each write, so a change to it applies at once.
        const CHRONIKDevElement& element = state->settings->Vec.Elements[i];
        if (!chronik_filter_match(&element.FilterVec, id, cls)) continue;
        if (ElementWrite(&state->elements[i], bufs, count, now_sec) >= 0) {
          ++written;
        }
      }
      return written;
    }
    default:
      return 0;
  }
}

void chronik_dev_fini(ChronikDevState* state) {
  if (state == nullptr) return;
  switch (state->type) {
    case CHRONIK_DEV_FILE:
      chronik_file_fini(&state->single.file);
      break;
    case CHRONIK_DEV_NET:
      chronik_net_fini(&state->single.net);
      break;
    case CHRONIK_DEV_MEM:
      chronik_mem_fini(&state->mem);
      break;
    case CHRONIK_DEV_VEC:
      VecFini(state);
      break;
    default:
      break;
  }
  // Makes a repeated call do nothing and later writes return 0.
  state->type = CHRONIK_DEV_NO;
}
