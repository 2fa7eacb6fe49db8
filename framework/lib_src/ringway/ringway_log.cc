/*
 * Writes the bus's log lines through one Chronik category into ringway.log. ringway_init_log
 * builds the configuration and context and sets the category; until then the writing functions
 * return without output. The logging macros first test the atomic ringway_log_widest without a
 * lock, then the exact windows under the mutex, and then take the mutex again to write.
 * UpdateWidest refreshes that atomic after set-up and after a priority change.
 */
#include "framework/lib_src/ringway/ringway_log.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "framework/lib_src/chronik/chronik.h"
#include "framework/lib_src/ringway/ringway_channel.h"

namespace {

// Set up once by ringway_init_log; the context is used under `g_log_lock`,
// since Chronik takes no lock and the bus logs from any thread.
std::mutex g_log_lock;
std::unique_ptr<CHRONIKConf> g_conf;
std::unique_ptr<CHRONIKCtx> g_ctx;
// Points to a category obtained from g_ctx and is not owned here. Null means the log is not set
// up.
CHRONIKCategoryInst* g_category = nullptr;

// Both bounds are inclusive and -1 leaves a side open: with -1 and 300, priority 300 passes and
// 301 does not.
bool InWindow(int32_t high, int32_t low, int32_t priority) {
  return (high == -1 || priority >= high) && (low == -1 || priority <= low);
}

// An open bound becomes the largest value, since a plain -1 would win the std::min in UpdateWidest
// and shut out the lines.
int32_t Bound(int32_t low) { return low == -1 ? INT32_MAX : low; }

// The caller holds g_log_lock and g_conf is set. The stricter low bound wins: 800 and 300 give
// 300.
void UpdateWidest() {
  int32_t widest = Bound(g_conf->PriorityLow);
  if (g_category != nullptr) {
    widest = std::min(widest, Bound(g_category->conf->PriorityLow));
  }
  ringway_log_widest.store(widest, std::memory_order_relaxed);
}

}  // namespace

// Kept under `g_log_lock` from the windows it summarises.
std::atomic<int32_t> ringway_log_widest{INT32_MIN};

bool ringway_log_enabled(int32_t priority) {
  if (priority > ringway_log_widest.load(std::memory_order_relaxed))
    return false;
  std::lock_guard<std::mutex> hold(g_log_lock);
  // The category is tested first because g_conf is null until set-up, which fills both under this
  // lock.
  return g_category != nullptr &&
         InWindow(g_conf->PriorityHigh, g_conf->PriorityLow, priority) &&
         chronik_category_is_priority_enabled(g_category, priority, 0, 0);
}

void ringway_log(int32_t priority, const char* file, int line,
                 const char* function, const char* format, ...) {
  std::lock_guard<std::mutex> hold(g_log_lock);
  if (g_category == nullptr) return;
  CHRONIKLocation where{file, line, function};
  CHRONIKEvent event{};
  event.priority = priority;
  event.location = &where;
  va_list args;
  va_start(args, format);
  chronik_vlog(g_category, &event, format, args);
  va_end(args);
}

void ringway_log_hex(int32_t priority, const char* file, int line,
                     const char* function, const void* data, size_t length) {
  std::lock_guard<std::mutex> hold(g_log_lock);
  if (g_category == nullptr || data == nullptr) return;
  CHRONIKLocation where{file, line, function};
  CHRONIKEvent event{};
  event.priority = priority;
  event.location = &where;
  event.msg = static_cast<const char*>(data);
  // The event's length is a signed 32-bit value, so a larger size is capped instead of turning
  // negative.
  event.len = static_cast<int32_t>(std::min<size_t>(length, INT32_MAX));
  chronik_log_hex(g_category, &event);
}

int32_t ringway_init_log() {
  {
    // The inner block frees the lock before the closing RINGWAY_LOG, which takes this
    // non-recursive mutex again and would otherwise deadlock.
    std::lock_guard<std::mutex> hold(g_log_lock);
    if (g_category != nullptr) return 0;
    auto conf = std::make_unique<CHRONIKConf>();
    std::memset(conf.get(), 0, sizeof(CHRONIKConf));
    conf->Magic = CHRONIK_CONF_MAGIC;
    conf->PriorityHigh = -1;
    conf->PriorityLow = 800;
    conf->SuppressError = 1;
    conf->Count = 1;
    CHRONIKCategory& c = conf->CategoryList[0];
    std::snprintf(c.Name, sizeof(c.Name), "marlox.ringway");
    c.PriorityHigh = -1;
    c.PriorityLow = 300;
    c.LevelDispatch = 1;
    std::snprintf(c.Format, sizeof(c.Format),
                  "[%%d.%%u][%%h][(%%f:%%l) (%%F)][%%M][%%p] %%m%%n");
    c.Device.Type = CHRONIK_DEV_FILE;
    std::snprintf(c.Device.File.Pattern, sizeof(c.Device.File.Pattern),
                  "ringway.log");
    c.Device.File.SizeLimit = 0x500000;
    c.Device.File.Precision = 1;
    c.Device.File.MaxRotate = 3;
    auto ctx = std::make_unique<CHRONIKCtx>();
    int rc = chronik_init(ctx.get(), conf.get());
    // On failure the globals are still untouched, so a later call can try again.
    if (rc != 0) {
      std::printf("chronik_init failed, iRet %d\n", rc);
      std::fflush(stdout);
      return RINGWAY_ERR_LOG;
    }
    g_conf = std::move(conf);
    g_ctx = std::move(ctx);
    g_category = chronik_get_category(g_ctx.get(), "marlox.ringway");
    UpdateWidest();
  }
  RINGWAY_LOG(CHRONIK_PRIORITY_FATAL, "lib_src\\ringway\\ringway_log", "%s\n",
              "init log system ok");
  return 0;
}

void ringway_set_log_priority(int32_t priority) {
  std::lock_guard<std::mutex> hold(g_log_lock);
  if (g_conf == nullptr) return;
  for (int i = 0; i < g_conf->Count; ++i) {
    if (strcasecmp(g_conf->CategoryList[i].Name, "marlox.ringway") == 0) {
      g_conf->CategoryList[i].PriorityLow = priority;
    }
  }
  // Without this, raising the limit above the old one would have no effect, as the macros would
  // still stop at the stale value.
  UpdateWidest();
}
