// Chronik's id and class filters, shared by the categories and the vector
// device's elements; a unit of its own so the devices need not include the
// library's core.
#ifndef VELK_FRAMEWORK_CHRONIK_CHRONIK_FILTER_H_
#define VELK_FRAMEWORK_CHRONIK_CHRONIK_FILTER_H_

#include <cstdint>

#include "framework/lib_src/chronik/chronik_conf.h"

// 1 when `filters` is empty or one of its filters takes both `id` and `cls`.
int chronik_filter_match(const CHRONIKFilterVec* filters, uint32_t id,
                         uint32_t cls);

#endif  // VELK_FRAMEWORK_CHRONIK_CHRONIK_FILTER_H_
