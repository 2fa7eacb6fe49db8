/// \file
/// Clocks, image loading, result names, launch parameters, the platform's
/// language and country, and the game's crash and warning callbacks.
#ifndef VELK_SDK_PUBLIC_VELK_UTILS_H_
#define VELK_SDK_PUBLIC_VELK_UTILS_H_

#include <cstdint>

#include "sdk/common/velk_event.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"

namespace velk {

/// The shape of the pixels of event 8003.
struct VelkImageDataDescriptor {
  uint32_t image_width = 0;      ///< width in pixels
  uint32_t image_height = 0;     ///< height in pixels
  uint32_t stride_in_bytes = 0;  ///< bytes from one row to the next
  uint32_t bits_per_pixel = 0;   ///< bits of one pixel
  uint32_t pixel_format = 0;     ///< 1: 8-bit RGBA
};

namespace velk_event {

/// Event 8003, the answer of IVelkUtils::AsyncGetImageData. The library owns
/// it; it lives until the handler returns.
class VelkGetImageDataResult
    : public VelkEvent<kVelkEventUtilsGetImageDataResult> {
 public:
  /// A failure until the answer fills it.
  VelkGetImageDataResult() { result = kFailure; }
  VelkString image_data;                          ///< the pixel bytes
  VelkImageDataDescriptor image_data_descriptor;  ///< their shape
};

}  // namespace velk_event

/// A buffer the crash handler prepared in advance for the crash callback;
/// writing never allocates.
class VelkCrashBuffer {
 public:
  /// The buffer's bytes.
  virtual const char* GetData() const = 0;
  /// The buffer's capacity in bytes.
  virtual uint32_t GetBufferLength() const = 0;
  /// How many bytes hold data.
  virtual uint32_t GetValidLength() const = 0;
  /// Writes `length` bytes at `offset`, as many as fit; answers the count
  /// written.
  virtual uint32_t SetData(const char* data, uint32_t length,
                           uint32_t offset = 0) = 0;
  /// Writes `length` bytes after the valid ones, as many as fit; answers the
  /// count written.
  virtual uint32_t AppendData(const char* data, uint32_t length) = 0;
};

/// What the crash callback learns of the crash.
struct VelkCrashInfo {
  uint32_t exception_type = 0;           ///< the kind of crash
  const void* exception_info = nullptr;  ///< the system's record of it
};

/// The text filter's verdict (IVelkUtils::DirtyWordsFilter).
struct VelkDirtyWordsCheckResult {
  /// 0: the text passes; 1: it is refused (`replace_string` empty); 2: the
  /// filter's own verdict, `replace_string` holding the text as it left it.
  uint32_t dirty_type = 0;
  VelkString replace_string;  ///< the text as the filter left it
};

/// The game's crash callback. It runs inside the crash handler while the
/// process is crashing, most often in a signal handler on the crashing
/// thread with every other thread of the process stopped. It may write into
/// `comment` and `detail` (buffers prepared in advance) and nothing more: it
/// must not allocate or free memory, use stdio or a logger, take a lock, load
/// a library or throw, since the thread it would wait for may be stopped
/// holding it.
using VelkCrashCallback = void (*)(const VelkCrashInfo* info,
                                   VelkCrashBuffer* comment,
                                   VelkCrashBuffer* detail);
/// A callback for the library's warnings: `level` and the text, on the
/// thread that warns.
using VelkWarningMessageCallback = void (*)(int32_t level, const char* text);

/// The utilities: IVelkFactory::VelkUtils (slot 17) answers it. The
/// factory's one object; the game never frees it. Game thread. The order of
/// the operations is the binary interface; do not reorder.
class IVelkUtils {
 public:
  /// Milliseconds since the game started.
  virtual uint32_t GetTimeCountSinceGameLaunch() = 0;
  /// Milliseconds since the computer started.
  virtual uint32_t GetTimeCountSinceComputerLaunch() = 0;
  /// The backend's time, seconds since 1970 (from VELK_SERVER_TIME_URL
  /// until the platform sends one).
  virtual uint32_t GetTimeFromServer() = 0;
  /// Reads an image file and scales it (0: keep the size).
  /// Answered by event 8003 kVelkEventUtilsGetImageDataResult
  /// (velk_event::VelkGetImageDataResult). Results: 0 posted;
  /// kErrorUtilsImagePathNull (17001) for an empty path; kResultOfflineMode
  /// (8).
  virtual VelkResult AsyncGetImageData(const VelkString& image_path,
                                       uint32_t scale_to_width,
                                       uint32_t scale_to_height,
                                       const VelkString& user_data) = 0;
  /// The name of a result code (the text velk::VelkResultName answers).
  virtual void GetErrorString(VelkResult result, VelkString* out) = 0;
  /// Checks a text against the platform's word database (at most
  /// VELK_MAX_WORD_DATABASE_BYTES are read); `replace_sensitive` asks for the
  /// sensitive words replaced. When the filter is not ready or fails, the
  /// platform's setting decides: the text passes, is refused (both 0), or the
  /// call fails. Results: 0 with the verdict; kErrorInvalidParam (2) for a
  /// null output or a text of 16,384 bytes or more;
  /// kErrorUtilsDirtyWordsNotReady (17015) while the word database is not
  /// ready; kErrorUtilsDirtyWordsDllUnloaded (17016) while the filter module
  /// loads; kFailure (1) when the filter failed.
  virtual VelkResult DirtyWordsFilter(const VelkString& words,
                                      bool replace_sensitive,
                                      VelkDirtyWordsCheckResult* out) = 0;
  /// The platform's kind, from the start-up information.
  virtual int32_t GetVelkPlatformType() = 0;
  /// The launch parameters the platform gave another application type.
  /// Type 1 is the game's own command line; type 2 asks the platform client
  /// to launch the game's dedicated server and answers the command line it
  /// starts with. Results: 0; kErrorInvalidParam (2) for a null output;
  /// kFailure (1) for another type or a dedicated server that could not be
  /// launched.
  virtual VelkResult GetLaunchAppParameters(int32_t app_type,
                                            VelkString* parameter) = 0;
  /// The platform's language code. Results: 0; kErrorInvalidParam (2) for a
  /// null output.
  virtual VelkResult GetPlatformLanguageCode(VelkString* out) = 0;
  /// Sets the game's crash callback (one at a time). Results: 0; 17018 (a
  /// code without a name) when the start-up data switched the crash callback
  /// off; 17017 (without a name) when its crash buffers could not be made.
  virtual VelkResult RegisterCrashCallback(VelkCrashCallback callback) = 0;
  /// Removes the crash callback. Results: 0.
  virtual VelkResult UnregisterCrashCallback() = 0;
  /// Sets the callback of the library's warnings. Results: 0;
  /// kErrorInvalidParam (2) for null.
  virtual VelkResult SetWarningMessageCallback(
      VelkWarningMessageCallback callback) = 0;
  /// The country code of the address the player signed in from. Answers
  /// from what the library already knows and never waits for the backend;
  /// the library asks once at start-up when online, so the code is usually
  /// there by the first question. Results: 0 with the code in `out` once it
  /// is known; kErrorNetworkNoAvailableDataToRead (15003) while it is not
  /// (the call starts one query, none while one runs: ask again later, for
  /// example next frame); kFailure (1) when the last query failed (a new one
  /// starts); kResultOfflineMode (8) offline; kErrorInvalidParam (2) for a
  /// null `out`.
  virtual VelkResult GetCountryCodeOfCurrentLoggedInIP(VelkString* out) = 0;
  /// Not called by the game: the object belongs to the library.
  virtual ~IVelkUtils() = default;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_UTILS_H_
