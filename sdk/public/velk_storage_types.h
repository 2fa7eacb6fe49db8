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

/// The space work a publish of the cloud-storage folder makes
/// (IVelkStorageHelper::AsyncPublishFileToUserSpace).
struct VelkPublishFileToUserSpaceOption {
  EnumVelkSpaceWorkType type{kVelkSpaceWorkTypeMod};  ///< the work's type
  VelkString space_work_name;                         ///< the work's name
  VelkString description;            ///< the work's description
  VelkString preview_path_filename;  ///< the preview picture's file
  VelkString version;                ///< the game's version text
  VelkArray<VelkString> tags;        ///< the work's tags
  int32_t level = 2;                 ///< an EnumVelkSpaceWorkShareLevel
  VelkKeyValue key_value;            ///< one metadata pair of the work
};

/// How a stream file is opened. open_type 0 reads only, 1 overwrites (the
/// first write empties an existing file), 2 appends.
struct VelkStreamFileOption {
  /// True: the file cannot be read while a new content is being written.
  bool unavaliabe_when_new_file_writing = false;
  int32_t open_type = 0;  ///< 0 read only, 1 overwrite, 2 append
};

/// One stream file of a listing (event 6005).
struct VelkStreamFileInfo {
  VelkString filename;     ///< the file's name
  uint64_t file_size = 0;  ///< its size in bytes
};

/// Whether a cloud file goes to the cloud
/// (IVelkStorageHelper::SetSyncFileOption).
struct VelkSyncFileOption {
  bool sync_file_not_to_remote = false;  ///< true keeps it on this machine
};

/// Which page of a stream-file listing to read.
struct VelkListStreamFileOption {
  uint32_t start_index = 0;  ///< the first file of the page
  uint32_t num_files = 10;   ///< all bits set: no limit
};

namespace velk_event {

/// Event 6001, the answer of IVelkStorageHelper::AsyncQueryQuota. The library
/// owns it; it lives until the handler returns.
class AsyncQueryQuotaResult
    : public VelkEvent<kVelkEventStorageQueryQuotaResult> {
 public:
  uint64_t total_quota = 0;      ///< the player's quota in bytes
  uint64_t available_quota = 0;  ///< what is left of it
};

/// Event 6003, the answer of IVelkFile::AsyncRead: `data` holds exactly the
/// bytes read (then a zero byte), empty when nothing was delivered; `offset`
/// is where the read began. The library owns it; it lives until the handler
/// returns.
class AsyncReadFileResult
    : public VelkEvent<kVelkEventStorageAsyncReadFileResult> {
 public:
  VelkString filename;           ///< the file
  VelkString data;               ///< the bytes read
  uint32_t offset = 0;           ///< where the read began
  uint32_t try_read_length = 0;  ///< the bytes asked for
};

/// Event 6004, the answer of IVelkFile::AsyncWrite. The library owns it; it
/// lives until the handler returns.
class AsyncWriteFileResult
    : public VelkEvent<kVelkEventStorageAsyncWriteFileResult> {
 public:
  VelkString filename;            ///< the file
  uint32_t offset = 0;            ///< where the write began
  uint32_t try_write_length = 0;  ///< the bytes given
  uint32_t written_length = 0;    ///< the bytes written
};

/// Event 6005, the answer of IVelkStorageHelper::AsyncListStreamFiles. The
/// library owns it; it lives until the handler returns.
class AsyncListFileResult
    : public VelkEvent<kVelkEventStorageAsyncListStreamFileResult> {
 public:
  VelkArray<VelkStreamFileInfo> file_list;  ///< the page of files
  uint32_t start_index = 0;                 ///< the first file asked for
  uint32_t try_list_file_num = 0;           ///< the files asked for
  uint32_t all_file_num = 0;                ///< the files there are
};

/// Event 6007, the answer of IVelkStorageHelper::AsyncDeleteStreamFile. The
/// library owns it; it lives until the handler returns.
class AsyncDeleteStreamFileResult
    : public VelkEvent<kVelkEventStorageAsyncDeleteStreamFileResult> {
 public:
  VelkString filename;  ///< the file
};

/// Event 6006, the answer of IVelkStorageHelper::AsyncRenameStreamFile. The
/// library owns it; it lives until the handler returns.
class AsyncRenameStreamFileResult
    : public VelkEvent<kVelkEventStorageAsyncRenameStreamFileResult> {
 public:
  VelkString old_filename;  ///< the name before
  VelkString new_filename;  ///< the name now
};

/// Event 6002, the answer of IVelkStorageHelper::AsyncPublishFileToUserSpace:
/// the cloud-storage folder published as a space work: the new work's id,
/// the result of its upload and the publish's user data. The library owns
/// it; it lives until the handler returns.
class ShareStorageToSpaceWorkResult
    : public VelkEvent<kVelkEventStorageShareToSpaceWorkResult> {
 public:
  SpaceWorkID space_work_id;  ///< the new work
};

/// Event 6008, the answer of IVelkStreamFile::AsyncRead: `data` holds the
/// bytes read and a zero byte (its size counts the zero), empty when nothing
/// was read. The library owns it; it lives until the handler returns.
class AsyncReadStreamFileResult
    : public VelkEvent<kVelkEventStorageAsyncReadStreamFileResult> {
 public:
  VelkString filename;           ///< the file
  VelkString data;               ///< the bytes read
  int32_t offset = 0;            ///< where the read began
  uint32_t try_read_length = 0;  ///< the bytes asked for
};

/// Event 6009, the answer of IVelkStreamFile::AsyncWrite. The library owns
/// it; it lives until the handler returns.
class AsyncWriteStreamFileResult
    : public VelkEvent<kVelkEventStorageAsyncWriteStreamFileResult> {
 public:
  VelkString filename;            ///< the file
  uint32_t offset = 0;            ///< where the write began
  uint32_t try_write_length = 0;  ///< the bytes given
  uint32_t written_length = 0;    ///< the bytes written
};

}  // namespace velk_event

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_STORAGE_TYPES_H_
