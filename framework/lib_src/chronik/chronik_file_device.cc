// The rotating file device.
#include <strings.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "framework/lib_src/chronik/chronik_device.h"
#include "framework/lib_src/os/os_file.h"
#include "framework/lib_src/os/os_time.h"

namespace {

constexpr uint64_t kSizeCap = 4200000000u;
constexpr size_t kNameSize = 192;
// The most buffers a write takes past the stream (a line's prefix, text and
// suffix are three), and the most bytes it copies into one block.
constexpr int kThroughParts = 4;
constexpr size_t kThroughBlock = 4096;

const char* PatternOf(const CHRONIKDevFile* settings) {
  const char* pattern = settings->Pattern;
  if (std::strncmp(pattern, "file://", 7) == 0) pattern += 7;
  return pattern;
}

bool ExistsWritable(const char* path) {
  if (os_file_exists(path) != 0) return false;
  int handle = os_file_open(path, OS_FILE_WRITE);
  if (handle == OS_INVALID_HANDLE) return false;
  os_close_handle(handle);
  return true;
}

void CloseStream(ChronikFileState* state) {
  if (state->stream != nullptr) std::fclose(state->stream);
  state->stream = nullptr;
  state->size = 0;
  std::free(state->buffer);
  state->buffer = nullptr;
}

int OpenStream(ChronikFileState* state, const char* mode) {
  if (state->stream != nullptr) return -1;
  FILE* stream = std::fopen(state->path, mode);
  if (stream == nullptr && errno == ENOENT) {
    os_make_parent_dirs(state->path);
    stream = std::fopen(state->path, mode);
  }
  if (stream == nullptr) return -1;
  if (state->settings->BuffSize > 0) {
    state->buffer =
        static_cast<char*>(chronik_calloc(state->settings->BuffSize, 1));
    if (state->buffer != nullptr) {
      std::setvbuf(stream, state->buffer, _IOFBF, state->settings->BuffSize);
    }
  }
  // A stream that cannot seek is taken as empty: its size only decides when
  // it rotates.
  long position =
      std::fseek(stream, 0, SEEK_END) == 0 ? std::ftell(stream) : -1;
  state->size = position < 0 ? 0 : static_cast<uint64_t>(position);
  state->stream = stream;
  return 0;
}

// The expanded pattern of the last write time's bucket.
void Expand(const ChronikFileState* state, char* out) {
  int64_t t = state->last_write;
  int32_t precision = state->settings->Precision;
  if (precision > 0) t -= t % precision;
  os_tm tm{};
  os_localtime_r(t, &tm);
  struct tm c {};
  c.tm_sec = tm.tm_sec;
  c.tm_min = tm.tm_min;
  c.tm_hour = tm.tm_hour;
  c.tm_mday = tm.tm_mday;
  c.tm_mon = tm.tm_mon;
  c.tm_year = tm.tm_year;
  c.tm_wday = tm.tm_wday;
  c.tm_yday = tm.tm_yday;
  c.tm_isdst = tm.tm_isdst;
  if (std::strftime(out, kNameSize, PatternOf(state->settings), &c) == 0) {
    out[0] = '\0';
  }
}

void MakeName(ChronikFileState* state, char* name) {
  char s[kNameSize];
  Expand(state, s);
  int32_t max_rotate = state->settings->MaxRotate;
  if (std::strncmp(state->path, s, std::strlen(s)) != 0) {
    state->rotate = max_rotate <= 0 ? 1 : 0;
  }
  if (max_rotate > 0) state->rotate %= max_rotate;
  chronik_file_index_name(name, kNameSize, s, state->rotate);
  if (max_rotate == 0 && std::strcmp(name, state->path) != 0) {
    while (ExistsWritable(name) && state->rotate < INT32_MAX) {
      ++state->rotate;
      chronik_file_index_name(name, kNameSize, s, state->rotate);
    }
    if (state->rotate > 0) {
      chronik_file_index_name(name, kNameSize, s, state->rotate - 1);
    }
  }
}

void FindLatest(ChronikFileState* state) {
  int32_t max_rotate = state->settings->MaxRotate;
  if (max_rotate <= 0) return;
  char s[kNameSize];
  Expand(state, s);
  int best = state->rotate;
  int64_t newest = INT64_MIN;
  for (int k = state->rotate; k < max_rotate; ++k) {
    char name[kNameSize];
    chronik_file_index_name(name, sizeof(name), s, k);
    os_stat status{};
    if (os_file_stat(name, &status) != 0) continue;
    if (status.st_mtime >= newest) {
      newest = status.st_mtime;
      best = k;
    }
  }
  state->rotate = best;
  chronik_file_index_name(state->path, sizeof(state->path), s, best);
}

// Rotate-stick: the newest file is always the plain name.
int Shift(ChronikFileState* state) {
  int32_t max_rotate = state->settings->MaxRotate;
  if (max_rotate <= 1) return 0;
  char suffix[16];
  std::snprintf(suffix, sizeof(suffix), ".%d", state->rotate);
  size_t length = std::strlen(state->path);
  size_t suffix_length = std::strlen(suffix);
  if (length < suffix_length ||
      std::strcmp(state->path + length - suffix_length, suffix) != 0) {
    return -1;
  }
  char s[kNameSize];
  std::snprintf(s, sizeof(s), "%.*s", static_cast<int>(length - suffix_length),
                state->path);
  // A step that cannot move its file stops the shift there: every file keeps
  // its lines, and the newest, still at the plain name, is written on.
  int result = 0;
  for (int n = max_rotate - 2; n >= 0; --n) {
    char from[kNameSize];
    char to[kNameSize];
    chronik_file_index_name(from, sizeof(from), s, n);
    chronik_file_index_name(to, sizeof(to), s, n + 1);
    if (os_file_exists(from) != 0) continue;
    // A rename replaces what is there; the unlink only clears the way.
    os_file_unlink(to);
    if (std::rename(from, to) != 0) {
      result = -1;
      break;
    }
  }
  state->rotate = 0;
  std::snprintf(state->path, sizeof(state->path), "%s", s);
  return result;
}

int Check(ChronikFileState* state, uint64_t total, int64_t now) {
  if (total > kSizeCap) return -1;
  int64_t previous = state->last_write;
  state->last_write = now;
  int32_t precision = state->settings->Precision;
  if (state->stream != nullptr) {
    if (state->size + total > state->settings->SizeLimit) {
      ++state->rotate;
      if (state->settings->MaxRotate > 0) {
        state->rotate %= state->settings->MaxRotate;
      }
      std::fflush(state->stream);
      CloseStream(state);
      state->last_flush = now;
    }
    if (state->stream != nullptr &&
        (precision <= 0 || previous / precision == now / precision)) {
      return 0;
    }
  }
  char name[kNameSize];
  MakeName(state, name);
  // A file a failed shift left at the plain name still holds its lines.
  const char* mode = "wb+";
  if (strcasecmp(name, state->path) != 0) {
    CloseStream(state);
    state->last_flush = now;
    std::snprintf(state->path, sizeof(state->path), "%s", name);
    if (state->settings->RotateStick && state->rotate > 0 &&
        Shift(state) != 0) {
      mode = "ab+";
    }
  }
  if (state->stream == nullptr) OpenStream(state, mode);
  return state->stream != nullptr ? 0 : -1;
}

// Writes the buffers straight to the stream's file, which must hold nothing
// unflushed, adding what was written to the size. 0, or -1 when the file
// took less than all. A line is copied into one block first: the kernel
// takes one piece for a write with less work than three for a writev.
int WriteThrough(ChronikFileState* state, const ChronikBuf* bufs, int count,
                 uint64_t total) {
  char block[kThroughBlock];
  iovec parts[kThroughParts];
  int n = 0;
  if (total <= sizeof(block)) {
    size_t at = 0;
    for (int i = 0; i < count; ++i) {
      if (bufs[i].len > 0) std::memcpy(block + at, bufs[i].data, bufs[i].len);
      at += bufs[i].len;
    }
    parts[n++] = {block, at};
  } else {
    for (int i = 0; i < count; ++i) {
      if (bufs[i].len == 0) continue;
      parts[n++] = {const_cast<void*>(bufs[i].data), bufs[i].len};
    }
  }
  int fd = fileno(state->stream);
  for (int at = 0; at < n;) {
    ssize_t wrote = n - at == 1
                        ? write(fd, parts[at].iov_base, parts[at].iov_len)
                        : writev(fd, parts + at, n - at);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return -1;
    state->size += static_cast<uint64_t>(wrote);
    size_t left = static_cast<size_t>(wrote);
    while (at < n && left >= parts[at].iov_len) left -= parts[at++].iov_len;
    if (at < n) {
      parts[at].iov_base = static_cast<char*>(parts[at].iov_base) + left;
      parts[at].iov_len -= left;
    }
  }
  return 0;
}

}  // namespace

void chronik_file_index_name(char* out, size_t size, const char* s, int k) {
  if (size == 0) return;
  std::string name = s;
  if (k > 0) name += "." + std::to_string(k);
  size_t length = std::min(name.size(), size - 1);
  std::memcpy(out, name.data(), length);
  out[length] = '\0';
}

int chronik_file_init(ChronikFileState* state, CHRONIKDevFile* settings) {
  *state = ChronikFileState{};
  state->settings = settings;
  int64_t now = chronik_now().sec;
  state->last_write = state->last_flush = now;
  if (settings->SizeLimit == 0 || settings->SizeLimit > kSizeCap) {
    settings->SizeLimit = static_cast<uint32_t>(kSizeCap);
  }
  char name[kNameSize];
  MakeName(state, name);
  std::snprintf(state->path, sizeof(state->path), "%s", name);
  if (!settings->NoFindLatest && !settings->RotateStick) FindLatest(state);
  if (OpenStream(state, "ab+") != 0) {
    std::printf("open log file %s fail\n", state->path);
    std::fflush(stdout);
    CloseStream(state);
    return CHRONIK_ERR_FILE_OPEN;
  }
  return 0;
}

int chronik_file_write(ChronikFileState* state, const ChronikBuf* bufs,
                       int count) {
  return chronik_file_write_at(state, bufs, count, chronik_now().sec);
}

int chronik_file_write_at(ChronikFileState* state, const ChronikBuf* bufs,
                          int count, int64_t now) {
  uint64_t total = 0;
  for (int i = 0; i < count; ++i) total += bufs[i].len;
  if (Check(state, total, now) != 0) return -1;
  int rc = 0;
  if (total > 0) {
    bool flushed_before = state->dirty == 0;
    state->dirty = 1;
    state->last_write = now;
    // A write flushed at once into a stream that holds nothing unwritten
    // goes to the file in one system call: through the stream it cost a
    // copy and three calls for the same bytes in the same place.
    if (flushed_before && count <= kThroughParts &&
        now - state->last_flush >= state->settings->SyncTime) {
      rc = WriteThrough(state, bufs, count, total);
      if (rc == 0) {
        state->dirty = 0;
        state->last_flush = now;
      }
      return rc;
    }
    for (int i = 0; i < count; ++i) {
      if (bufs[i].len == 0) continue;
      size_t done = std::fwrite(bufs[i].data, 1, bufs[i].len, state->stream);
      state->size += done;
      if (done != bufs[i].len) {
        rc = -1;
        break;
      }
    }
  }
  if (now - state->last_flush < state->settings->SyncTime) return rc;
  if (state->stream != nullptr && state->dirty) {
    if (std::fflush(state->stream) != 0) return -1;
    state->dirty = 0;
    state->last_flush = now;
  }
  return rc;
}

void chronik_file_fini(ChronikFileState* state) {
  if (state->stream != nullptr) std::fflush(state->stream);
  CloseStream(state);
}
