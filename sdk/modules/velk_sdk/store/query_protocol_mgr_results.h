// The one-shot answers of the query-protocol manager, each fired under the
// tag its operation handed out.
#ifndef VELK_SDK_MODULES_VELK_SDK_STORE_QUERY_PROTOCOL_MGR_RESULTS_H_
#define VELK_SDK_MODULES_VELK_SDK_STORE_QUERY_PROTOCOL_MGR_RESULTS_H_

#include <cstddef>
#include <cstdint>

#include "sdk/common/velk_event.h"
#include "sdk/common/velk_string.h"

namespace velk {

inline constexpr int32_t kCallResultPayProductResult = 206003;
inline constexpr int32_t kCallResultQueryOrderStatusResult = 206004;
inline constexpr int32_t kCallResultQueryProductPriceResult = 206005;
inline constexpr int32_t kCallResultQueryUniversalProtoResult = 206007;

inline constexpr size_t kPayProductJsonSize = 512;  // with the NUL
inline constexpr size_t kOrderStatusJsonSize = 512;
inline constexpr size_t kProductPriceJsonSize = 1024;

// `json`: a compact JSON object, members sorted by name, a newline at the
// end; {"result":1} when the answer would not fit.
template <int32_t Id, size_t JsonSize>
struct VelkJsonAnswer : VelkEvent<Id> {
  uint32_t tag = 0;
  char json[JsonSize] = {};
};

using VelkPayProductResult =
    VelkJsonAnswer<kCallResultPayProductResult, kPayProductJsonSize>;
using VelkQueryOrderStatusResult =
    VelkJsonAnswer<kCallResultQueryOrderStatusResult, kOrderStatusJsonSize>;
using VelkQueryProductPriceResult =
    VelkJsonAnswer<kCallResultQueryProductPriceResult, kProductPriceJsonSize>;

// The reply of a universal query: `result` 0 with the reply bytes and one
// NUL in `response` (its size counts the NUL), or 50 with an empty text.
struct VelkQueryUniversalProtoResult
    : VelkEvent<kCallResultQueryUniversalProtoResult> {
  uint32_t tag = 0;
  uint32_t reserved = 0;
  VelkString response;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_STORE_QUERY_PROTOCOL_MGR_RESULTS_H_
