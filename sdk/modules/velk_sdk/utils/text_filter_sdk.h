// The process-wide load of the outside text-filter module. One module per
// process: once loaded it stays until UnloadTextFilterSdk. Game thread only.
#ifndef VELK_SDK_MODULES_VELK_SDK_UTILS_TEXT_FILTER_SDK_H_
#define VELK_SDK_MODULES_VELK_SDK_UTILS_TEXT_FILTER_SDK_H_

#include <string>

#include "sdk/modules/velk_sdk/utils/qsift_sdk_api.h"

namespace velk {

class TextFilterSdk {
 public:
  // The longest module path, in wide characters, terminator included.
  static constexpr size_t kMaxModulePath = 1024;

  // Loads the module from `folder` unless it is loaded already, then asks
  // its comm entry for the module handle. Null when `folder` or `record` is
  // null, the module cannot be loaded or the entry answers null.
  static void* LoadAndGetHandle(const std::u16string* folder,
                                const QsiftCommInitRecord* record);
  // An export of the loaded module; null while none is loaded.
  static void* GetExport(const char* name);
  // Releases the module's interfaces and unloads it; 0.
  static int UnloadTextFilterSdk();
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_UTILS_TEXT_FILTER_SDK_H_
