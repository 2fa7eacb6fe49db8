#include "loader/binding_runtime.h"

#include "platform/debug_output.h"

namespace velk::binding {
namespace {

WarningMessageCallback g_warning_callback = nullptr;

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
  g_warning_callback = callback;
}

WarningMessageCallback GetWarningMessageCallback() {
  return g_warning_callback;
}

void ReportNullArgument(const char* text) {
  platform::OutputDebugText(text);
  if (WarningMessageCallback callback = g_warning_callback) callback(0, text);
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
