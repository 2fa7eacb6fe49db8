// The IME helper (factory slots 23 and 24): one object that is the
// text-input helper first and the public IME interface second.
#ifndef VELK_SDK_MODULES_VELK_SDK_OVERLAY_VELK_IME_HELPER_H_
#define VELK_SDK_MODULES_VELK_SDK_OVERLAY_VELK_IME_HELPER_H_

#include "sdk/modules/velk_sdk/overlay/velk_text_input_helper.h"
#include "sdk/public/velk_ime_helper.h"

namespace velk {

// Game thread only, as its text-input base.
class VelkIMEHelper : public VelkTextInputHelper, public IVelkIMEHelper {
 public:
  // The process-wide helper; lives until process exit.
  static VelkIMEHelper& GetInstance();
  // Its IVelkIMEHelper view (factory slot 24).
  static IVelkIMEHelper* GetIMEHelperInterface();

  using VelkTextInputHelper::VelkTextInputHelper;

  // Slots 4 and 5 of the text-input object.
  VelkResult EnableIMEHelperTextInputWindow(
      bool enable, const VelkWindowPosition& position) override;
  VelkResult UpdateIMEHelperTextInputWindowPosition(
      const VelkWindowPosition& position) override;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_OVERLAY_VELK_IME_HELPER_H_
