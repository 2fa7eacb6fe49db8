// What every flat-binding export shares: the null-argument report with its
// warning callback, the managed runtime's callback tables and the integer
// cells managed code uses for integer out-parameters.
#ifndef VELK_LOADER_BINDING_RUNTIME_H_
#define VELK_LOADER_BINDING_RUNTIME_H_

#include <cstdint>

#include "sdk/common/velk_string.h"

namespace velk::binding {

using WarningMessageCallback = void (*)(int32_t level, const char* text);

void SetWarningMessageCallback(WarningMessageCallback callback);
WarningMessageCallback GetWarningMessageCallback();

// Writes `text` to the debug output, then hands it to the warning callback
// (level 0) when one is set.
void ReportNullArgument(const char* text);

// The neutral answer of a VelkResult export called with a null argument.
inline constexpr int32_t kNullArgumentResult = 2;

// Keeps a text an operation answered by value in this thread's holder and
// answers its characters: readable until this thread's next such call, freed
// when the thread ends. Null when the heap refuses the copy (reported).
const char* HoldText(const VelkString& text);

using RuntimeCallback = void (*)();
inline constexpr int kExceptionCallbackCount = 11;
inline constexpr int kArgumentExceptionCallbackCount = 3;

void StoreExceptionCallbacks(const RuntimeCallback (&callbacks)[11]);
void StoreArgumentExceptionCallbacks(const RuntimeCallback (&callbacks)[3]);
void StoreStringCallback(RuntimeCallback callback);

}  // namespace velk::binding

#endif  // VELK_LOADER_BINDING_RUNTIME_H_
