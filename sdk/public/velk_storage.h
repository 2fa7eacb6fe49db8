// Cloud storage seen by a game: the stream file, a named file of the player's
// cloud storage written by appending and read by byte ranges while it is open.
// Reads and writes report their outcome as the storage events.
#ifndef VELK_SDK_PUBLIC_VELK_STORAGE_H_
#define VELK_SDK_PUBLIC_VELK_STORAGE_H_

#include <cstdint>

#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"
#include "sdk/public/velk_factory.h"
#include "sdk/public/velk_storage_types.h"

namespace velk {

// Made by the storage helper's OpenStreamFile; the game ends its use with
// Release. The order of the operations is the binary interface; do not
// reorder.
class IVelkStreamFile : public IVelkComponent {
 public:
  // Stays valid until the file's last Release; never null.
  virtual const VelkString& GetFilename() = 0;
  virtual VelkResult AsyncRead(int32_t offset, uint32_t bytes_to_read,
                               const VelkString& user_data) = 0;
  virtual VelkResult AsyncWrite(const void* buff, uint32_t bytes_to_write,
                                const VelkString& user_data) = 0;
  virtual uint64_t GetSize() = 0;
  virtual VelkResult Close() = 0;
  virtual void Cancel() = 0;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_STORAGE_H_
