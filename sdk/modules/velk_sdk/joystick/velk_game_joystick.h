// The joystick reader's bookkeeping over the platform's joystick service: the
// standard joystick data format, the axis range, the product table and the
// two enumeration callbacks. Creating the service and polling devices are not
// part of the SDK yet; the callbacks run over the records they are given.
#ifndef VELK_SDK_MODULES_VELK_SDK_JOYSTICK_VELK_GAME_JOYSTICK_H_
#define VELK_SDK_MODULES_VELK_SDK_JOYSTICK_VELK_GAME_JOYSTICK_H_

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/direct_input.h"

namespace velk {

// Owned by the key-event manager; game thread only, no lock.
class VelkGameJoyStick {
 public:
  // Size of one standard joystick state and its number of objects.
  static constexpr uint32_t kStateBytes = 80;
  static constexpr uint32_t kObjectCount = 44;
  // Every axis object reads within this range (not down to -32,768).
  static constexpr int32_t kAxisMinimum = -32767;
  static constexpr int32_t kAxisMaximum = 32767;

  struct Device {
    platform::DiGuid instance;
    int32_t kind = 0;  // controller kind from the product table
    // Set once the device is opened; null until then.
    std::shared_ptr<platform::DiDevice> device;
  };

  VelkGameJoyStick();
  ~VelkGameJoyStick();
  VelkGameJoyStick(const VelkGameJoyStick&) = delete;
  VelkGameJoyStick& operator=(const VelkGameJoyStick&) = delete;

  const platform::DiDataFormat& data_format() const { return data_format_; }
  int32_t axis_minimum() const { return axis_minimum_; }
  int32_t axis_maximum() const { return axis_maximum_; }
  // Controller kind of a product identifier: 0 when the table lacks it.
  int32_t ControllerKind(uint32_t product_id) const;

  // The device-enumeration callback: records the device and continues.
  int DIEnumDevicesCallback(const platform::DiDeviceInstance& instance);
  // The object-enumeration callback of the current device: sets the axis
  // range on every axis object; a refused property stops the enumeration.
  int EnumObjectsCallback(const platform::DiDeviceObjectInstance& object);

  const std::vector<Device>& devices() const { return devices_; }
  const std::vector<uint32_t>& product_ids() const { return product_ids_; }
  // Gives an enumerated device its opened interface.
  bool AttachDevice(size_t index, std::shared_ptr<platform::DiDevice> device);
  void SetCurrentDevice(int32_t index) { current_device_ = index; }

  // Unacquires and releases every device and empties the tables.
  void Shutdown();

 private:
  std::vector<platform::DiObjectDataFormat> objects_;
  platform::DiDataFormat data_format_;
  int32_t axis_minimum_ = kAxisMinimum;
  int32_t axis_maximum_ = kAxisMaximum;
  int32_t current_device_ = -1;
  std::vector<Device> devices_;
  std::vector<uint32_t> product_ids_;
  std::map<uint32_t, int32_t> product_kinds_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_JOYSTICK_VELK_GAME_JOYSTICK_H_
