#include "sdk/modules/velk_sdk/overlay/velk_ime_helper.h"

namespace velk {

VelkIMEHelper& VelkIMEHelper::GetInstance() {
  // Never destroyed: the IME input may report from the game window's
  // procedure while the process ends.
  static VelkIMEHelper* helper = new VelkIMEHelper(TextInputOutside::Library());
  return *helper;
}

IVelkIMEHelper* VelkIMEHelper::GetIMEHelperInterface() {
  return &GetInstance();
}

VelkResult VelkIMEHelper::EnableIMEHelperTextInputWindow(
    bool enable, const VelkWindowPosition& position) {
  return EnableMultiLanguagesInput(enable, position);
}

VelkResult VelkIMEHelper::UpdateIMEHelperTextInputWindowPosition(
    const VelkWindowPosition& position) {
  return SetCandidateListWindowPosition(position);
}

}  // namespace velk
