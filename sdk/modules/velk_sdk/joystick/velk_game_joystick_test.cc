/*
 * Exercises the joystick reader with hand-made records instead of hardware. The tests feed device
 * records to one enumeration callback and object records to the other, then read back the device
 * list, the product list and the property calls. A fake device notes each range it is given, so a
 * test can see which device was addressed and with what. Devices are recorded first, then attached
 * by index, then one is made current; object records reach a device only after those steps.
 */
#include "sdk/modules/velk_sdk/joystick/velk_game_joystick.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace velk {
namespace {

using platform::DiObjectKind;

// A device that records the properties it is given and can refuse them.
class RecordingDevice : public platform::DiDevice {
 public:
  struct Range {
    uint32_t object, how;
    int32_t minimum, maximum;
  };
  int32_t SetRangeProperty(uint32_t object, uint32_t how, int32_t minimum,
                           int32_t maximum) override {
    ranges.push_back({object, how, minimum, maximum});
    // The call is recorded before this comparison, so `ranges.size()` is already the 1-based
    // number of the current call. It is at least 1 here, which is why a `refuse_at` of 0 never
    // matches. A refused call still leaves its entry in `ranges`.
    return ranges.size() == refuse_at ? -2147024809 : 0;
  }
  int32_t Unacquire() override {
    ++unacquired;
    return 0;
  }
  uint32_t Release() override {
    ++released;
    return 0;
  }
  std::vector<Range> ranges;
  size_t refuse_at = 0;  // 1-based call that fails; 0: none
  int unacquired = 0;
  int released = 0;
};

// Only the two `data1` values differ between records: `first` tells the instances apart and
// `product` is what the reader looks up in its table. The rest is filler that no test checks.
platform::DiDeviceInstance Instance(uint32_t first, uint32_t product) {
  platform::DiDeviceInstance instance;
  instance.instance.data1 = first;
  instance.product.data1 = product;
  instance.device_type = 0x14;
  instance.instance_name = "pad";
  instance.product_name = "product";
  return instance;
}

TEST(VelkGameJoyStickTest, StandardJoystickDataFormat) {
  VelkGameJoyStick joystick;
  const platform::DiDataFormat& format = joystick.data_format();
  EXPECT_EQ(format.data_size, 80u);
  EXPECT_EQ(format.object_count, 44u);
  EXPECT_EQ(format.flags, platform::kDiDfAbsAxis);
  EXPECT_EQ(format.size, 24u);
  EXPECT_EQ(format.object_size, 16u);
  ASSERT_NE(format.objects, nullptr);
  int axes = 0, aspect = 0, povs = 0, buttons = 0;
  for (uint32_t i = 0; i < format.object_count; ++i) {
    const platform::DiObjectDataFormat& o = format.objects[i];
    // An optional object may be absent from a device without the whole format being refused, so
    // pads with fewer axes or buttons can still use it.
    EXPECT_NE(o.type & platform::kDiDftOptional, 0u) << i;
    EXPECT_LT(o.offset, 80u) << i;
    // The four tests are independent of each other, so an object may add to several counters. The
    // expected totals of 8 axes, 4 hats and 32 buttons add up to the 44 objects.
    if (o.type & platform::kDiDftAxis) ++axes;
    if (o.flags & platform::kDiDoiAspectPosition) ++aspect;
    if (o.type & platform::kDiDftPov) ++povs;
    if (o.type & platform::kDiDftButton) ++buttons;
  }
  EXPECT_EQ(axes, 8);  // X, Y, Z, Rx, Ry, Rz and two sliders
  EXPECT_EQ(aspect, 8);
  EXPECT_EQ(povs, 4);
  EXPECT_EQ(buttons, 32);
  EXPECT_EQ(format.objects[6].kind, DiObjectKind::kSlider);
  // Eight axes of 4 bytes fill offsets 0 to 31, so the last one starts at 7 * 4 = 28. Four hats of
  // 4 bytes follow from 32, and 32 one-byte buttons run from 48 to 79, the end of the 80-byte
  // state.
  EXPECT_EQ(format.objects[7].offset, 28u);
  EXPECT_EQ(format.objects[8].offset, 32u);   // first POV hat
  EXPECT_EQ(format.objects[12].offset, 48u);  // first button
  EXPECT_EQ(format.objects[43].offset, 79u);  // last button
}

TEST(VelkGameJoyStickTest, DevicesAreClassifiedFromTheProductTable) {
  struct Case {
    uint32_t product;
    int32_t kind;
  } cases[] = {
      {0x09CC054C, 1},
      {0x02EA045E, 2},
      {0x094A03F0, 2},
      {0x12345678, 0},
  };
  VelkGameJoyStick joystick;
  // Instances are numbered from 1 in callback order, so entry `i` must later carry `i + 1`; this
  // shows that the list keeps the order of enumeration.
  uint32_t first = 1;
  for (const Case& c : cases) {
    EXPECT_EQ(joystick.DIEnumDevicesCallback(Instance(first++, c.product)),
              platform::kDiEnumContinue);
  }
  // Must hold before the loop below indexes the list. The product with kind 0 counts too: an
  // unknown controller is recorded, not dropped.
  ASSERT_EQ(joystick.devices().size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(joystick.devices()[i].kind, cases[i].kind);
    EXPECT_EQ(joystick.devices()[i].instance.data1, i + 1);
    EXPECT_EQ(joystick.product_ids()[i], cases[i].product);
  }
}

// The low byte of the third field holds the object type and the bits above it the instance number:
// 0x00000102 is absolute axis 1, 0x00000501 relative axis 5. Three of the five objects are axes,
// one of them relative, so both axis types are covered.
std::vector<platform::DiDeviceObjectInstance> Objects() {
  std::vector<platform::DiDeviceObjectInstance> objects;
  objects.push_back({DiObjectKind::kXAxis, 0, 0x00000102, "x"});   // abs axis
  objects.push_back({DiObjectKind::kAny, 48, 0x00000304, "b0"});   // button
  objects.push_back({DiObjectKind::kYAxis, 4, 0x00000202, "y"});   // abs axis
  objects.push_back({DiObjectKind::kPov, 32, 0x00000410, "pov"});  // hat
  objects.push_back({DiObjectKind::kZAxis, 8, 0x00000501, "z"});   // rel axis
  return objects;
}

TEST(VelkGameJoyStickTest, EveryAxisOfTheCurrentDeviceGetsTheRange) {
  VelkGameJoyStick joystick;
  joystick.DIEnumDevicesCallback(Instance(1, 0x02EA045E));
  joystick.DIEnumDevicesCallback(Instance(2, 0x09CC054C));
  auto first = std::make_shared<RecordingDevice>();
  auto second = std::make_shared<RecordingDevice>();
  ASSERT_TRUE(joystick.AttachDevice(0, first));
  ASSERT_TRUE(joystick.AttachDevice(1, second));
  // Two devices were recorded, so index 2 is one past the end and is refused.
  EXPECT_FALSE(joystick.AttachDevice(2, second));
  // No current device yet: objects are passed over.
  for (const auto& object : Objects()) {
    EXPECT_EQ(joystick.EnumObjectsCallback(object), platform::kDiEnumContinue);
  }
  EXPECT_TRUE(first->ranges.empty());

  joystick.SetCurrentDevice(1);
  for (const auto& object : Objects()) {
    EXPECT_EQ(joystick.EnumObjectsCallback(object), platform::kDiEnumContinue);
  }
  EXPECT_TRUE(first->ranges.empty());
  ASSERT_EQ(second->ranges.size(), 3u);
  // The identifiers are passed on whole, instance bits included, because the property is addressed
  // by object id and not by offset.
  const uint32_t axis_ids[] = {0x00000102, 0x00000202, 0x00000501};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(second->ranges[i].object, axis_ids[i]);
    EXPECT_EQ(second->ranges[i].how, platform::kDiPhById);
    EXPECT_EQ(second->ranges[i].minimum, -32767);
    EXPECT_EQ(second->ranges[i].maximum, 32767);
  }

  joystick.SetCurrentDevice(5);  // outside the list
  EXPECT_EQ(joystick.EnumObjectsCallback(Objects()[0]),
            platform::kDiEnumContinue);
  // Still the three calls from before: a current index outside the list reaches no device.
  EXPECT_EQ(second->ranges.size(), 3u);
}

TEST(VelkGameJoyStickTest, ARefusedPropertyStopsTheEnumeration) {
  VelkGameJoyStick joystick;
  joystick.DIEnumDevicesCallback(Instance(1, 0));
  auto device = std::make_shared<RecordingDevice>();
  // The second property call belongs to `objects[2]`, the Y axis; `objects[1]` is a button and is
  // not fed in.
  device->refuse_at = 2;
  joystick.AttachDevice(0, device);
  joystick.SetCurrentDevice(0);
  const auto objects = Objects();
  EXPECT_EQ(joystick.EnumObjectsCallback(objects[0]),
            platform::kDiEnumContinue);
  EXPECT_EQ(joystick.EnumObjectsCallback(objects[2]), platform::kDiEnumStop);
}

TEST(VelkGameJoyStickTest, ShutdownReleasesEveryDevice) {
  auto device = std::make_shared<RecordingDevice>();
  {
    VelkGameJoyStick joystick;
    joystick.DIEnumDevicesCallback(Instance(1, 0x094A03F0));
    // This device is never attached, so its pointer stays null and `Shutdown` has to get past it.
    joystick.DIEnumDevicesCallback(Instance(2, 0));
    joystick.AttachDevice(0, device);
    joystick.Shutdown();
    EXPECT_TRUE(joystick.devices().empty());
    EXPECT_TRUE(joystick.product_ids().empty());
    EXPECT_EQ(device->unacquired, 1);
    EXPECT_EQ(device->released, 1);
  }
  // The inner block has ended, so the reader's destructor has run. The test's own shared pointer
  // keeps the device alive for this look at its counter.
  EXPECT_EQ(device->released, 1);  // not released twice at destruction
}

}  // namespace
}  // namespace velk
