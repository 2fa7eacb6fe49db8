// pocket's shared-memory segments, System V style: a segment is a backing
// file "pocket_XXXXXXXX.mmf" in the data folder that each process maps
// itself, and a key names a segment through its key file
// "pocket_KKKKKKKK.mmk", which holds the 4-byte segment id.
#ifndef VELK_FRAMEWORK_HOARDR_POCKET_SEGMENT_H_
#define VELK_FRAMEWORK_HOARDR_POCKET_SEGMENT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "framework/lib_src/os/os_shm.h"

inline constexpr int POCKET_IPC_CREAT = 0x200;
inline constexpr int POCKET_IPC_EXCL = 0x400;
inline constexpr int POCKET_SHM_RDONLY = 0x1000;
inline constexpr int POCKET_IPC_RMID = OS_IPC_RMID;
inline constexpr int POCKET_IPC_STAT = OS_IPC_STAT;

inline constexpr int32_t kPocketMagic = 0x18790314;
// The segment file header in front of every user area.
inline constexpr size_t kPocketSegmentHeaderSize = 24;
// Where that header holds the segment's total size (user size + header).
inline constexpr uint32_t kPocketSegmentTotalWord = 16;
// And its attach count.
inline constexpr uint32_t kPocketSegmentCountWord = 20;

// The total size in the header of an attached segment, found from its user
// area: what the attach mapped, no more than the segment's file holds.
inline size_t pocket_attached_total(const void* user_area) {
  int32_t total;
  std::memcpy(&total,
              static_cast<const char*>(user_area) - kPocketSegmentHeaderSize +
                  kPocketSegmentTotalWord,
              sizeof(total));
  return static_cast<size_t>(total);
}

// The settings of this process, filled from the defaults on first use.
struct pocket_base {
  bool filled = false;
  int32_t index_key = kPocketMagic;
  int meta_columns = 8;
  int meta_rows = 3000;
  int data_columns = 8;
  int data_rows = 10000;
  int nodes = 0;  // columns x rows of both tables
  size_t meta_offset = 0;
  size_t data_offset = 0;
  size_t hash_offset = 0;
  size_t index_size = 0;
};

pocket_base* pocket_base_get();
void pocket_base_defaults(pocket_base* base);

// "pocket_%08X": the segment name of a number, which is also the name of its
// mapping on systems that name mappings.
std::string pocket_segment_name(uint32_t number);
int pocket_segment_path(uint32_t id, std::string* out);
int pocket_key_path(int32_t key, std::string* out);

int pocket_shmget(int32_t key, size_t size, int flags);
int get_shmid_i(size_t size, int32_t key);
// The total size of the segment (user size + 24), 0 when its file is missing.
size_t get_size_i(int id);
// The user area, null when the size or the paths cannot be had, -1 as an
// address when the file cannot be opened or mapped.
void* pocket_shmat(int id, const void* unused, int flags);
int pocket_shmdt(const void* user_area);
int pocket_shmctl(int id, int command, os_shmid_ds* status);

// The files are created 0600 in a 0700 folder; this is the whole descriptor.
struct pocket_security_attributes {
  uint32_t mode;
};
int security_attr_init(pocket_security_attributes* attributes);
const pocket_security_attributes* pocket_security_attrs();

#endif  // VELK_FRAMEWORK_HOARDR_POCKET_SEGMENT_H_
