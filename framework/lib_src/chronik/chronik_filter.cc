/*
 * Passes an id and class pair when one filter takes both, or when the vector is null or holds
 * none.
 */
#include "framework/lib_src/chronik/chronik_filter.h"

namespace {

bool IntAccepts(const IntFilter& f, uint32_t v) {
  if (f.Mod != 0 && f.ModCount > 0) {
    // The 64-bit cast keeps ids above INT32_MAX positive, so their remainder is too.
    int64_t r = static_cast<int64_t>(v) % f.Mod;
    if (!(r >= f.ModStart && r - f.ModStart < f.ModCount)) return false;
  }
  // Subtracting Start cannot wrap, where Start + Count could.
  return f.Count == 0 || (v >= f.Start && v - f.Start < f.Count);
}

}  // namespace

int chronik_filter_match(const CHRONIKFilterVec* filters, uint32_t id,
                         uint32_t cls) {
  if (filters == nullptr || filters->Count == 0) return 1;
  int count =
      filters->Count > CHRONIK_VEC_FILTER ? CHRONIK_VEC_FILTER : filters->Count;
  for (int i = 0; i < count; ++i) {
    if (IntAccepts(filters->Filters[i].IDFilter, id) &&
        IntAccepts(filters->Filters[i].ClsFilter, cls)) {
      return 1;
    }
  }
  return 0;
}
