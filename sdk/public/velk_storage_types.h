/// \file
/// Cloud-storage records and the storage events.
/// Both SDK libraries and the game declare these alike: members in this order,
/// defaults as the constructors set them.
#ifndef VELK_SDK_PUBLIC_VELK_STORAGE_TYPES_H_
#define VELK_SDK_PUBLIC_VELK_STORAGE_TYPES_H_

#include <cstdint>

#include "sdk/common/velk_array.h"
#include "sdk/common/velk_event.h"
#include "sdk/common/velk_id.h"
#include "sdk/common/velk_key_value.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"
#include "sdk/public/velk_enums.h"

namespace velk {

struct VelkPublishFileToUserSpaceOption {
  EnumVelkSpaceWorkType type{0};
  VelkString space_work_name;
  VelkString description;
  VelkString preview_path_filename;
  VelkString version;
  VelkArray<VelkString> tags;
  int32_t level = 2;
  VelkKeyValue key_value;
};

/// How a stream file is opened. open_type 0 reads only, 1 overwrites (the
/// first write empties an existing file), 2 appends.
struct VelkStreamFileOption {
  bool unavaliabe_when_new_file_writing = false;
  int32_t open_type = 0;
};

struct VelkStreamFileInfo {
  VelkString filename;
  uint64_t file_size = 0;
};

struct VelkSyncFileOption {
  bool sync_file_not_to_remote = false;
};

struct VelkListStreamFileOption {
  uint32_t start_index = 0;
  uint32_t num_files = 10;  ///< all bits set: no limit
};

namespace velk_event {

class AsyncQueryQuotaResult
    : public VelkEvent<kVelkEventStorageQueryQuotaResult> {
 public:
  uint64_t total_quota = 0;
  uint64_t available_quota = 0;
};

/// `data` holds exactly the bytes read (then a zero byte), empty when
/// nothing was delivered; `offset` is where the read began.
class AsyncReadFileResult
    : public VelkEvent<kVelkEventStorageAsyncReadFileResult> {
 public:
  VelkString filename;
  VelkString data;
  uint32_t offset = 0;
  uint32_t try_read_length = 0;
};

class AsyncWriteFileResult
    : public VelkEvent<kVelkEventStorageAsyncWriteFileResult> {
 public:
  VelkString filename;
  uint32_t offset = 0;
  uint32_t try_write_length = 0;
  uint32_t written_length = 0;
};

class AsyncListFileResult
    : public VelkEvent<kVelkEventStorageAsyncListStreamFileResult> {
 public:
  VelkArray<VelkStreamFileInfo> file_list;
  uint32_t start_index = 0;
  uint32_t try_list_file_num = 0;
  uint32_t all_file_num = 0;
};

class AsyncDeleteStreamFileResult
    : public VelkEvent<kVelkEventStorageAsyncDeleteStreamFileResult> {
 public:
  VelkString filename;
};

class AsyncRenameStreamFileResult
    : public VelkEvent<kVelkEventStorageAsyncRenameStreamFileResult> {
 public:
  VelkString old_filename;
  VelkString new_filename;
};

/// `data` holds the bytes read and a zero byte (its size counts the zero),
/// empty when nothing was read.
/// The cloud-storage folder published as a space work: the new work's id,
/// the result of its upload and the publish's user data.
class ShareStorageToSpaceWorkResult
    : public VelkEvent<kVelkEventStorageShareToSpaceWorkResult> {
 public:
  SpaceWorkID space_work_id;
};

class AsyncReadStreamFileResult
    : public VelkEvent<kVelkEventStorageAsyncReadStreamFileResult> {
 public:
  VelkString filename;
  VelkString data;
  int32_t offset = 0;
  uint32_t try_read_length = 0;
};

class AsyncWriteStreamFileResult
    : public VelkEvent<kVelkEventStorageAsyncWriteStreamFileResult> {
 public:
  VelkString filename;
  uint32_t offset = 0;
  uint32_t try_write_length = 0;
  uint32_t written_length = 0;
};

}  // namespace velk_event

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_STORAGE_TYPES_H_
