/*
 * Describes the joystick state layout to DirectInput and keeps the list of game controllers found.
 * The constructor builds the data format and the product table; device enumeration then adds one
 * entry per controller, AttachDevice gives an entry its opened device, and object enumeration sets
 * the axis ranges on the entry that current_device_ selects. Shutdown gives the devices back and
 * empties the lists.
 */
#include "sdk/modules/velk_sdk/joystick/velk_game_joystick.h"

#include "sdk/common/velk_log.h"

namespace velk {

namespace {

using platform::DiObjectKind;

// Offsets in the standard joystick state: six axes, two sliders, four POV
// hats, 32 buttons.
constexpr uint32_t kSliderOffset = 24;
// Each block starts where the previous one ends: 6 axes x 4 bytes = 24, 2 sliders up to 32, 4 hats
// up to 48, then one byte per button up to 80.
constexpr uint32_t kPovOffset = 32;
constexpr uint32_t kButtonOffset = 48;
constexpr int kPovCount = 4;
constexpr int kButtonCount = 32;

// Product identifier (vendor id low, product id high) -> controller kind.
constexpr struct {
  uint32_t product_id;
  int32_t kind;
} kProducts[] = {
    {0x09CC054C, 1},
    {0x02EA045E, 2},
    {0x094A03F0, 2},
};

}  // namespace

VelkGameJoyStick::VelkGameJoyStick() {
  // Optional means that a controller without this axis still accepts the format; any instance lets
  // DirectInput choose a matching object.
  constexpr uint32_t kAxisType = platform::kDiDftOptional |
                                 platform::kDiDftAxis |
                                 platform::kDiDftAnyInstance;
  const DiObjectKind axes[] = {DiObjectKind::kXAxis,  DiObjectKind::kYAxis,
                               DiObjectKind::kZAxis,  DiObjectKind::kRxAxis,
                               DiObjectKind::kRyAxis, DiObjectKind::kRzAxis};
  uint32_t offset = 0;
  for (DiObjectKind axis : axes) {
    objects_.push_back(
        {axis, offset, kAxisType, platform::kDiDoiAspectPosition});
    offset += 4;
  }
  for (uint32_t slider = 0; slider < 2; ++slider) {
    objects_.push_back({DiObjectKind::kSlider, kSliderOffset + slider * 4,
                        kAxisType, platform::kDiDoiAspectPosition});
  }
  for (int pov = 0; pov < kPovCount; ++pov) {
    objects_.push_back({DiObjectKind::kPov,
                        kPovOffset + static_cast<uint32_t>(pov) * 4,
                        platform::kDiDftOptional | platform::kDiDftPov |
                            platform::kDiDftAnyInstance,
                        0});
  }
  for (int button = 0; button < kButtonCount; ++button) {
    objects_.push_back({DiObjectKind::kAny,
                        kButtonOffset + static_cast<uint32_t>(button),
                        platform::kDiDftOptional | platform::kDiDftButton |
                            platform::kDiDftAnyInstance,
                        0});
  }
  data_format_.flags = platform::kDiDfAbsAxis;
  data_format_.data_size = kStateBytes;
  data_format_.object_count = static_cast<uint32_t>(objects_.size());
  // The format points into the vector's storage, so it is set after the last push_back; adding an
  // object later could move the storage and leave the pointer dangling.
  data_format_.objects = objects_.data();
  for (const auto& product : kProducts) {
    product_kinds_[product.product_id] = product.kind;
  }
}

// Harmless after an explicit Shutdown, which leaves no device to release.
VelkGameJoyStick::~VelkGameJoyStick() { Shutdown(); }

// Uses find because indexing the map would insert unknown ids.
int32_t VelkGameJoyStick::ControllerKind(uint32_t product_id) const {
  auto it = product_kinds_.find(product_id);
  return it == product_kinds_.end() ? 0 : it->second;
}

int VelkGameJoyStick::DIEnumDevicesCallback(
    const platform::DiDeviceInstance& instance) {
  VELK_LOGF_TRACE(
      "[VelkGameJoyStick][DIEnumDevicesCallback]Call,name:%s, product : %s, "
      "GUID : %04x - %02x - %02x, type : %x\n",
      instance.instance_name.c_str(), instance.product_name.c_str(),
      instance.instance.data1, instance.instance.data2, instance.instance.data3,
      instance.device_type);
  const uint32_t product_id = instance.product.data1;
  // The device stays null until AttachDevice. Both lists grow together, so one index names the
  // same controller in each.
  devices_.push_back({instance.instance, ControllerKind(product_id), nullptr});
  product_ids_.push_back(product_id);
  return platform::kDiEnumContinue;
}

int VelkGameJoyStick::EnumObjectsCallback(
    const platform::DiDeviceObjectInstance& object) {
  if ((object.type & platform::kDiDftAxis) == 0) {
    return platform::kDiEnumContinue;
  }
  // The negative test must come first: -1 means no device is selected, and the cast would turn it
  // into a huge index.
  if (current_device_ < 0 ||
      static_cast<size_t>(current_device_) >= devices_.size()) {
    return platform::kDiEnumContinue;
  }
  const std::shared_ptr<platform::DiDevice>& device =
      devices_[static_cast<size_t>(current_device_)].device;
  if (!device) return platform::kDiEnumContinue;
  // The object's type value serves as its id here, so the range applies to this one axis and not
  // to the whole device.
  const int32_t result = device->SetRangeProperty(
      object.type, platform::kDiPhById, axis_minimum_, axis_maximum_);
  if (result < 0) {
    VELK_LOGF_ERROR(
        "[VelkGameJoyStick][EnumObjectsCallback],dxinput_device->SetProperty "
        "Failed Error:%d",
        result);
    return platform::kDiEnumStop;
  }
  return platform::kDiEnumContinue;
}

// The index is the position in enumeration order. Out of range, nothing is stored and the answer
// is false.
bool VelkGameJoyStick::AttachDevice(
    size_t index, std::shared_ptr<platform::DiDevice> device) {
  if (index >= devices_.size()) return false;
  devices_[index].device = std::move(device);
  return true;
}

void VelkGameJoyStick::Shutdown() {
  for (Device& entry : devices_) {
    if (!entry.device) continue;
    // Input is given up before the interface is released, since the device must not be used after
    // that.
    entry.device->Unacquire();
    entry.device->Release();
    entry.device.reset();
  }
  devices_.clear();
  product_ids_.clear();
  product_kinds_.clear();
  current_device_ = -1;
}

}  // namespace velk
