#include "sdk/common/load_time.h"

#include <ctime>

namespace velk {
namespace {

// Taken at load, not at first use: a later reading would give a keeper made
// long after start-up another session start than its peers'.
const int32_t kLoadTime = static_cast<int32_t>(std::time(nullptr));

}  // namespace

int32_t LibraryLoadTime() { return kLoadTime; }

}  // namespace velk
