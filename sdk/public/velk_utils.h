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

struct VelkImageDataDescriptor {
  uint32_t image_width = 0;
  uint32_t image_height = 0;
  uint32_t stride_in_bytes = 0;
  uint32_t bits_per_pixel = 0;
  uint32_t pixel_format = 0;  ///< 1: 8-bit RGBA
};

namespace velk_event {

class VelkGetImageDataResult
    : public VelkEvent<kVelkEventUtilsGetImageDataResult> {
 public:
  VelkGetImageDataResult() { result = kFailure; }
  VelkString image_data;  ///< the pixel bytes
  VelkImageDataDescriptor image_data_descriptor;
};

}  // namespace velk_event

class VelkCrashBuffer {
 public:
  virtual const char* GetData() const = 0;
  virtual uint32_t GetBufferLength() const = 0;
  virtual uint32_t GetValidLength() const = 0;
  virtual uint32_t SetData(const char* data, uint32_t length,
                           uint32_t offset = 0) = 0;
  virtual uint32_t AppendData(const char* data, uint32_t length) = 0;
};

struct VelkCrashInfo {
  uint32_t exception_type = 0;
  const void* exception_info = nullptr;
};

struct VelkDirtyWordsCheckResult {
  /// 0: the text passes; 1: it is refused (`replace_string` empty); 2: the
  /// filter's own verdict, `replace_string` holding the text as it left it.
  uint32_t dirty_type = 0;
  VelkString replace_string;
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
using VelkWarningMessageCallback = void (*)(int32_t level, const char* text);

/// The order of the operations is the binary interface; do not reorder.
class IVelkUtils {
 public:
  virtual uint32_t GetTimeCountSinceGameLaunch() = 0;
  virtual uint32_t GetTimeCountSinceComputerLaunch() = 0;
  virtual uint32_t GetTimeFromServer() = 0;
  /// The pixels come as event 8003.
  virtual VelkResult AsyncGetImageData(const VelkString& image_path,
                                       uint32_t scale_to_width,
                                       uint32_t scale_to_height,
                                       const VelkString& user_data) = 0;
  virtual void GetErrorString(VelkResult result, VelkString* out) = 0;
  virtual VelkResult DirtyWordsFilter(const VelkString& words,
                                      bool replace_sensitive,
                                      VelkDirtyWordsCheckResult* out) = 0;
  virtual int32_t GetVelkPlatformType() = 0;
  virtual VelkResult GetLaunchAppParameters(int32_t app_type,
                                            VelkString* parameter) = 0;
  virtual VelkResult GetPlatformLanguageCode(VelkString* out) = 0;
  virtual VelkResult RegisterCrashCallback(VelkCrashCallback callback) = 0;
  virtual VelkResult UnregisterCrashCallback() = 0;
  virtual VelkResult SetWarningMessageCallback(
      VelkWarningMessageCallback callback) = 0;
  /// Answers from what the library already knows and never waits for the
  /// backend. 0 with the code in `out` once it is known. While it is not,
  /// the call starts one query (none while one runs) and answers
  /// kErrorNetworkNoAvailableDataToRead (15003): ask again later, for
  /// example next frame. 1 when the last query failed (a new one starts);
  /// 8 offline; 2 for a null `out`. The library also asks once at start-up
  /// when online, so the code is usually there by the first question.
  virtual VelkResult GetCountryCodeOfCurrentLoggedInIP(VelkString* out) = 0;
  virtual ~IVelkUtils() = default;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_UTILS_H_
