/*
 * Turns a result code into its name by expanding the shared result list into a switch, so a new
 * list entry gets its text without a change here.
 */
#include "sdk/common/velk_result.h"

namespace velk {

// The returned text is a string literal: it lives as long as the program and must not be freed.
const char* VelkResultName(int32_t code) {
  switch (code) {
#define VELK_RESULT_NAME_CASE(name, value) \
  case value:                              \
    return #name;
    // X(kFailure, 1) becomes case 1, returning "kFailure". Two entries with the same value would
    // produce a duplicate case label and stop the build.
    VELK_RESULT_LIST(VELK_RESULT_NAME_CASE)
#undef VELK_RESULT_NAME_CASE
  }
  // Reached for codes outside the list, such as 8 or 10010, so callers must check for null before
  // printing the name.
  return nullptr;
}

}  // namespace velk
