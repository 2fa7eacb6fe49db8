#include "loader/binding_runtime.h"

#include <atomic>
#include <string>

#include "platform/debug_output.h"

namespace velk::binding {
namespace {

// Installed from one thread while others may report: an atomic cell, so a
// report sees either the old callback or the new one, never a torn pointer.
std::atomic<WarningMessageCallback> g_warning_callback{nullptr};

struct RuntimeCallbacks {
  RuntimeCallback exceptions[kExceptionCallbackCount] = {};
  RuntimeCallback argument_exceptions[kArgumentExceptionCallbackCount] = {};
  RuntimeCallback string_callback = nullptr;
};

// Kept for the managed runtime only; velk_api never calls them.
RuntimeCallbacks& Callbacks() {
  static RuntimeCallbacks callbacks;
  return callbacks;
}

}  // namespace

void SetWarningMessageCallback(WarningMessageCallback callback) {
  g_warning_callback.store(callback, std::memory_order_release);
}

WarningMessageCallback GetWarningMessageCallback() {
  return g_warning_callback.load(std::memory_order_acquire);
}

void ReportNullArgument(const char* text) {
  // One line per report, as a debugger shows each text on its own line.
  platform::OutputDebugText(std::string(text) + "\n");
  if (WarningMessageCallback callback =
          g_warning_callback.load(std::memory_order_acquire)) {
    callback(0, text);
  }
}

const char* HoldText(const VelkString& text) {
  // One per thread, so that two threads reading texts never share a buffer.
  thread_local VelkString held;
  const auto& source = static_cast<const VelkArray<char>&>(text);
  if (!static_cast<VelkArray<char>&>(held).assign(source.buf(),
                                                  source.size())) {
    ReportNullArgument("velk::VelkString copy failed: out of memory");
    return nullptr;
  }
  return held.c_str();
}

void StoreExceptionCallbacks(const RuntimeCallback (&callbacks)[11]) {
  for (int i = 0; i < kExceptionCallbackCount; ++i) {
    Callbacks().exceptions[i] = callbacks[i];
  }
}

void StoreArgumentExceptionCallbacks(const RuntimeCallback (&callbacks)[3]) {
  for (int i = 0; i < kArgumentExceptionCallbackCount; ++i) {
    Callbacks().argument_exceptions[i] = callbacks[i];
  }
}

void StoreStringCallback(RuntimeCallback callback) {
  Callbacks().string_callback = callback;
}

}  // namespace velk::binding
