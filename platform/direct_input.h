// The joystick input service of the platform, as far as the SDK uses it: the
// data format a device is read in, device and object records handed to the
// enumeration callbacks, and a device's axis-range property. Linux has no
// such service; the SDK's joystick reader is built over these records and
// nothing here polls a device.
#ifndef VELK_PLATFORM_DIRECT_INPUT_H_
#define VELK_PLATFORM_DIRECT_INPUT_H_

#include <cstdint>
#include <string>

namespace velk::platform {

struct DiGuid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};
};

// What an entry of a data format stands for (the service names these by
// well-known GUIDs; a button entry names none).
enum class DiObjectKind {
  kAny,
  kXAxis,
  kYAxis,
  kZAxis,
  kRxAxis,
  kRyAxis,
  kRzAxis,
  kSlider,
  kPov
};

// Object type bits and flags of a data-format entry and an object record.
inline constexpr uint32_t kDiDftRelAxis = 0x00000001;
inline constexpr uint32_t kDiDftAbsAxis = 0x00000002;
inline constexpr uint32_t kDiDftAxis = kDiDftRelAxis | kDiDftAbsAxis;
inline constexpr uint32_t kDiDftPushButton = 0x00000004;
inline constexpr uint32_t kDiDftToggleButton = 0x00000008;
inline constexpr uint32_t kDiDftButton = kDiDftPushButton | kDiDftToggleButton;
inline constexpr uint32_t kDiDftPov = 0x00000010;
inline constexpr uint32_t kDiDftAnyInstance = 0x00FFFF00;
inline constexpr uint32_t kDiDftOptional = 0x80000000;
inline constexpr uint32_t kDiDoiAspectPosition = 0x00000100;
inline constexpr uint32_t kDiDfAbsAxis = 0x00000001;

struct DiObjectDataFormat {
  DiObjectKind kind = DiObjectKind::kAny;
  uint32_t offset = 0;  // byte offset in the device state
  uint32_t type = 0;
  uint32_t flags = 0;
};

// The sizes are those of the 32-bit service's own records.
inline constexpr uint32_t kDiDataFormatSize = 24;
inline constexpr uint32_t kDiObjectDataFormatSize = 16;

struct DiDataFormat {
  uint32_t size = kDiDataFormatSize;
  uint32_t object_size = kDiObjectDataFormatSize;
  uint32_t flags = 0;
  uint32_t data_size = 0;  // bytes of one device state
  uint32_t object_count = 0;
  const DiObjectDataFormat* objects = nullptr;
};

struct DiDeviceInstance {
  DiGuid instance;
  DiGuid product;  // data1: vendor id (low 16 bits), product id (high 16)
  uint32_t device_type = 0;
  std::string instance_name;
  std::string product_name;
};

struct DiDeviceObjectInstance {
  DiObjectKind kind = DiObjectKind::kAny;
  uint32_t offset = 0;
  uint32_t type = 0;  // kDiDft* bits; also the object's id
  std::string name;
};

// Answers of the enumeration callbacks.
inline constexpr int kDiEnumStop = 0;
inline constexpr int kDiEnumContinue = 1;

// How a property header addresses its object.
inline constexpr uint32_t kDiPhByOffset = 1;
inline constexpr uint32_t kDiPhById = 2;

// One attached device. Results are the service's: 0 or above succeeds.
class DiDevice {
 public:
  virtual ~DiDevice() = default;
  // The range property of the object `object` addressed as `how` says.
  virtual int32_t SetRangeProperty(uint32_t object, uint32_t how,
                                   int32_t minimum, int32_t maximum) = 0;
  virtual int32_t Unacquire() = 0;
  virtual uint32_t Release() = 0;
};

}  // namespace velk::platform

#endif  // VELK_PLATFORM_DIRECT_INPUT_H_
