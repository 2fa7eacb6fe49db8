// The remote storage's operations whose work is not built yet: each answers
// its failure path, so every synchronisation still ends with its one result
// event.
#include "sdk/modules/velk_sdk/storage/velk_remote_storage.h"

namespace velk {}  // namespace velk
