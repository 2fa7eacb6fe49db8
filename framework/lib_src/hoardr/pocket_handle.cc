#include "framework/lib_src/hoardr/pocket_handle.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>

#include "framework/lib_src/hoardr/pocket_index.h"
#include "framework/lib_src/hoardr/pocket_lock.h"
#include "framework/lib_src/hoardr/pocket_object.h"
#include "framework/lib_src/hoardr/pocket_offset.h"
#include "framework/lib_src/hoardr/pocket_segment.h"

namespace {

bool IsOpen(const PocketHandle* handle) {
  return handle->state == kPocketMagic;
}

// What pocket_qform_ptr answers for an object that has a row.
void* FoundRow(void* row, int flags) {
  if ((flags & POCKET_O_CREAT) && (flags & POCKET_O_EXCL)) return nullptr;
  int32_t stored_size =
      pocket_get32(row, kPocketRowData + offsetof(PocketDataBlock, size));
  if (pocket_get32(row, kPocketRowUserSize) != stored_size) return nullptr;
  return row;
}

// What the last bind of this thread parsed and built: the record of its
// text, and the records built from the blocks of the row it found. A reader
// binds the same URI at every open; each record is taken again only for the
// very bytes it was built from, so a bind answers what it would have built.
// Nothing in it needs destroying, so a bind made while the thread ends, or
// while the process exits, still finds it usable.
struct BindMemo {
  // The text of `parsed` with its NUL; a longer text is parsed every time.
  static constexpr size_t kTextRoom = 2048;
  char text[kTextRoom];
  bool parsed_valid = false;
  PocketUri parsed{};
  bool blocks_valid = false;
  PocketDataBlock data{};
  PocketMetaBlock meta{};
  PocketUri data_record{};
  PocketUri meta_record{};
};

static_assert(std::is_trivially_destructible_v<BindMemo>);

BindMemo& Memo() {
  thread_local BindMemo memo;
  return memo;
}

// The record of `text`, or null when it does not parse.
PocketUri* Parse(const char* text) {
  BindMemo& memo = Memo();
  if (text != nullptr && memo.parsed_valid &&
      std::strcmp(memo.text, text) == 0) {
    return &memo.parsed;
  }
  memo.parsed_valid = false;
  if (pocket_uri_set(&memo.parsed, text) != 0) return nullptr;
  size_t size = std::strlen(text) + 1;
  if (size <= BindMemo::kTextRoom) {
    std::memcpy(memo.text, text, size);
    memo.parsed_valid = true;
  }
  return &memo.parsed;
}

// The handle's records from the blocks of its row, compared where they lie.
void TakeBlocks(PocketHandle* handle, const void* row) {
  BindMemo& memo = Memo();
  const char* bytes = static_cast<const char*>(row);
  if (!memo.blocks_valid ||
      std::memcmp(bytes + kPocketRowData, &memo.data, sizeof(memo.data)) != 0 ||
      std::memcmp(bytes + kPocketRowMeta, &memo.meta, sizeof(memo.meta)) != 0) {
    std::memcpy(&memo.data, bytes + kPocketRowData, sizeof(memo.data));
    std::memcpy(&memo.meta, bytes + kPocketRowMeta, sizeof(memo.meta));
    pocket_uri_set_data(&memo.data_record, &memo.data);
    pocket_uri_set_meta(&memo.meta_record, &memo.meta);
    memo.blocks_valid = true;
  }
  handle->data = memo.data_record;
  handle->meta = memo.meta_record;
}

// Opens a handle whose records are already clear.
int MountClear(PocketHandle* handle) {
  handle->index = pocket_index_mount();
  if (handle->index == nullptr) return -2;
  handle->state = kPocketMagic;
  return 0;
}

// Detaches and unmounts; the records are left as they are.
int Release(PocketHandle* handle) {
  int rc = pocket_qform_detach_all(handle);
  if (handle->index != nullptr) {
    if (pocket_index_unmount(handle->index) != 0) rc = -3;
    handle->index = nullptr;
  }
  handle->bound_row = nullptr;
  handle->state = 0;
  return rc;
}

}  // namespace

int pocket_qform_init_i(PocketHandle* handle) {
  if (handle == nullptr) return -1;
  pocket_uri_init(&handle->meta);
  pocket_uri_init(&handle->data);
  handle->bound_row = nullptr;
  handle->heads.clear();
  return MountClear(handle);
}

int pocket_qform_open_i(PocketHandle** handle) {
  if (handle == nullptr) return -1;
  if (*handle != nullptr) return IsOpen(*handle) ? 0 : 1;
  // A new handle starts clear, so only the mount of init is left to do.
  auto* fresh = new (std::nothrow) PocketHandle;
  if (fresh == nullptr) return -2;
  if (MountClear(fresh) != 0) {
    delete fresh;
    return -2;
  }
  *handle = fresh;
  return 0;
}

int pocket_qform_detach_all(PocketHandle* handle) {
  if (handle == nullptr) return -1;
  int rc = 0;
  for (void* user : handle->heads) {
    if (pocket_head_dt(user) != 0) rc = -2;
  }
  handle->heads.clear();
  return rc;
}

int pocket_qform_destroy_i(PocketHandle* handle) {
  if (handle == nullptr) return -1;
  int rc = Release(handle);
  pocket_uri_init(&handle->meta);
  pocket_uri_init(&handle->data);
  return rc;
}

int pocket_qform_close_i(PocketHandle** handle) {
  if (handle == nullptr) return -1;
  if (*handle == nullptr) return -2;
  // What destroying answers, without clearing records that are freed next.
  int rc = Release(*handle);
  delete *handle;
  *handle = nullptr;
  return rc;
}

int pocket_qform_bind_data_i(PocketHandle* handle, const char* text) {
  PocketUri* parsed = Parse(text);
  if (parsed == nullptr) return -3;
  if (parsed->type != kPocketUriData) return -4;
  handle->bound_row = nullptr;
  void* row = nullptr;
  // The lookup keys the standard form itself, and leaves a parsed record,
  // whose text is in step, as it is.
  if (pocket_hash_find(handle->index, parsed, &row) != 0) return -4;
  if (row == nullptr) {
    pocket_uri_init(&handle->meta);
    handle->data = *parsed;
    return 0;
  }
  TakeBlocks(handle, row);
  handle->bound_row = row;
  return 0;
}

int pocket_qform_bind_data(PocketHandle* handle, const char* text) {
  if (handle == nullptr) return -1;
  if (!IsOpen(handle)) return -2;
  return pocket_qform_bind_data_i(handle, text);
}

int pocket_qform_bind_size_i(PocketHandle* handle, int32_t size) {
  if (handle == nullptr) return -1;
  if (!IsOpen(handle)) return -2;
  if (size == 0) return -3;
  if (handle->data.type != kPocketUriData) return -4;
  if (handle->meta.type != kPocketUriNone &&
      pocket_uri_is_null(&handle->meta) != 1) {
    return -5;
  }
  if (handle->data.data.size != 0 && handle->data.data.size != size) return -6;
  handle->data.data.size = size;
  return 0;
}

void* pocket_qform_ptr_i(PocketHandle* handle, int flags) {
  if (handle == nullptr || !IsOpen(handle) ||
      handle->data.type != kPocketUriData || handle->data.data.size <= 0) {
    return nullptr;
  }
  // A row the bind found is complete (it is filled under the hold that
  // registers it) and stays: it is the answer without a second lookup.
  void* row = handle->bound_row;
  if (row != nullptr) return FoundRow(row, flags);
  // Lookup and creation under one hold, so two processes asking for the same
  // new object create it once and the exclusive flag means what it says.
  PocketLock lock;
  if (!lock.held()) return nullptr;
  if (pocket_hash_find(handle->index, &handle->data, &row) != 0) {
    return nullptr;
  }
  if (row != nullptr) return FoundRow(row, flags);
  if (!(flags & POCKET_O_CREAT)) return pocket_bad_address();
  // Registration refuses a query; finding that out first keeps every refused
  // request from taking a row that is never given back.
  if (pocket_uri_is_query(&handle->data)) return nullptr;
  int number = pocket_head_obj_alloc(handle->index, kPocketDataTable);
  if (number < 0) return nullptr;
  row = pocket_offset_array_offset_ptr(handle->index, kPocketIndexDataTable,
                                       number);
  if (row == nullptr) return nullptr;
  auto* bytes = static_cast<char*>(row);
  std::memcpy(bytes + kPocketRowMeta, &handle->meta.meta,
              sizeof(PocketMetaBlock));
  std::memcpy(bytes + kPocketRowData, &handle->data.data,
              sizeof(PocketDataBlock));
  bool has_meta = handle->meta.type == kPocketUriMeta &&
                  pocket_uri_is_null(&handle->meta) == 0;
  if (pocket_hash_set(handle->index, &handle->data,
                      has_meta ? &handle->meta : nullptr, number) != 0) {
    return nullptr;
  }
  PocketDataBlock data;
  std::memcpy(&data, bytes + kPocketRowData, sizeof(data));
  PocketMetaBlock meta;
  std::memcpy(&meta, bytes + kPocketRowMeta, sizeof(meta));
  if (pocket_head_init(row, &meta, &data, kPocketUriData, nullptr,
                       handle->data.data.size) != 0) {
    return nullptr;
  }
  return row;
}

void* pocket_qform_ptr(PocketHandle* handle, int flags) {
  return pocket_qform_ptr_i(handle, flags);
}

int pocket_qform_lock(PocketHandle* handle, int /*mode*/) {
  return handle == nullptr ? -1 : 0;
}
