// The value of a page event from a browser window: the platform hands the
// page's parameter as JSON text, and the game gets its "data" member back as
// compact JSON.
#ifndef VELK_SDK_MODULES_VELK_SDK_BROWSER_PAGE_EVENT_VALUE_H_
#define VELK_SDK_MODULES_VELK_SDK_BROWSER_PAGE_EVENT_VALUE_H_

#include <string>

namespace velk {

enum class PageEventValueError {
  kNone,
  kNotJson,      // the parameter does not parse
  kRootInvalid,  // the root is neither an object nor null
  kNoData,       // the root has no member "data"
};

// Reads `param` (outside input, any text) and gives the member "data" in
// compact JSON followed by one line feed ("[1,2]\n", "null\n", "\"text\"\n").
// On an error `value` is left empty. Any thread; never throws.
PageEventValueError ExtractPageEventValue(const std::string& param,
                                          std::string* value);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_BROWSER_PAGE_EVENT_VALUE_H_
