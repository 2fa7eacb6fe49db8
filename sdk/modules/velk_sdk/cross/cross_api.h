// The binary interface of the platform's overlay library (libcross_api.so):
// its one export, the helper object it hands out and the event sink the
// caller hands it. Shared by the SDK's binding and the sandbox stand-in, so
// both sides agree on the slot order of every virtual table.
#ifndef VELK_SDK_MODULES_VELK_SDK_CROSS_CROSS_API_H_
#define VELK_SDK_MODULES_VELK_SDK_CROSS_CROSS_API_H_

#include <cstdint>

namespace Cross {

// Implemented by the caller; the library calls it on threads of its own.
// The texts belong to the library and are valid only during the call.
class ICrossApiEvent {
 public:
  virtual ~ICrossApiEvent() = default;
  virtual void OnReady() = 0;
  // `error_info` may be null.
  virtual void OnError(int32_t error_code, const char* error_info) = 0;
  virtual void OnReceiveMessage(uint32_t app_id, const char* message_command,
                                const char* message_param) = 0;
};

// The library's helper object. It belongs to the library: the caller hands
// it back through Finalize and never deletes it.
class ICrossApi {
 public:
  // The first two operations of the table are not called by the SDK.
  virtual void Reserved0() = 0;
  virtual void Reserved1() = 0;
  // 0 on success, anything else is the library's failure code.
  virtual int32_t Initialize(ICrossApiEvent* sink) = 0;
  virtual void Finalize() = 0;
  // The number of bytes sent; 0 or less when nothing was sent.
  virtual int32_t SendMessage(uint32_t app_id, const char* message_command,
                              const char* message_param) = 0;

 protected:
  ~ICrossApi() = default;
};

}  // namespace Cross

extern "C" {
// The export "GetCrossApi": the helper object, or null.
typedef Cross::ICrossApi* (*GetCrossApiFn)();
}

namespace velk {
inline constexpr char kGetCrossApiExport[] = "GetCrossApi";
// Below the platform client's installation folder.
inline constexpr char kCrossLibraryRelativePath[] =
    "apps/cross/libcross_api.so";
}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_CROSS_CROSS_API_H_
