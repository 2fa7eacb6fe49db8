// The handle through which a caller finds or creates one pocket object by its
// data URI and size, and attaches its user area. One thread uses a handle.
#ifndef VELK_FRAMEWORK_HOARDR_POCKET_HANDLE_H_
#define VELK_FRAMEWORK_HOARDR_POCKET_HANDLE_H_

#include <cstdint>
#include <vector>

#include "framework/lib_src/hoardr/pocket_uri.h"

inline constexpr int POCKET_O_CREAT = 0x100;
inline constexpr int POCKET_O_EXCL = 0x400;

// Owned by its caller through pocket_qform_open_i and pocket_qform_close_i.
struct PocketHandle {
  int32_t state = 0;  // kPocketMagic while open
  void* index = nullptr;
  PocketUri meta{};
  PocketUri data{};  // its size field is the bound size
  // The row the bind found, if any: rows are never given back, so the object
  // stays there and pocket_qform_ptr need not look it up again.
  void* bound_row = nullptr;
  std::vector<void*> heads;  // user areas detached at close
};

// 0 opened (or already open), 1 the pointer holds a closed handle, -1 null
// pointer, -2 no memory or no index (the pointer is then cleared).
int pocket_qform_open_i(PocketHandle** handle);
int pocket_qform_init_i(PocketHandle* handle);
int pocket_qform_destroy_i(PocketHandle* handle);
// -1 null pointer, -2 no handle, else what destroying it answered.
int pocket_qform_close_i(PocketHandle** handle);
int pocket_qform_detach_all(PocketHandle* handle);

// 0, -1 null handle, -2 closed, -3 unparsable text, -4 not a data URI or the
// lookup failed.
int pocket_qform_bind_data(PocketHandle* handle, const char* text);
int pocket_qform_bind_data_i(PocketHandle* handle, const char* text);
// 0, -1 null, -2 closed, -3 size 0, -4 no data URI, -5 a meta URI bound,
// -6 another size bound.
int pocket_qform_bind_size_i(PocketHandle* handle, int32_t size);
// The object's row; -1 as an address when it is absent and POCKET_O_CREAT
// is not given; null on failure.
void* pocket_qform_ptr(PocketHandle* handle, int flags);
void* pocket_qform_ptr_i(PocketHandle* handle, int flags);
// Takes no lock: the calls that change shared state take PocketLock.
int pocket_qform_lock(PocketHandle* handle, int mode);

#endif  // VELK_FRAMEWORK_HOARDR_POCKET_HANDLE_H_
