#include "sdk/common/velk_export.h"
