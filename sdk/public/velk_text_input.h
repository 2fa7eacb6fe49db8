// The platform's text-input window (a soft keyboard for games without their
// own text entry) and the placement of the input-method windows.
#ifndef VELK_SDK_PUBLIC_VELK_TEXT_INPUT_H_
#define VELK_SDK_PUBLIC_VELK_TEXT_INPUT_H_

#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"
#include "sdk/public/velk_services_types.h"

namespace velk {

// The order of the operations is the binary interface, the destructor's
// place included; do not reorder.
class IVelkTextInputHelper {
 public:
  virtual VelkResult ShowTextInputWindow(
      const VelkTextInputWindowOption& options) = 0;
  virtual void GetTextInputContent(VelkString* content) = 0;
  virtual VelkResult HideTextInputWindow() = 0;
  virtual ~IVelkTextInputHelper() = default;
  virtual VelkResult EnableMultiLanguagesInput(
      bool enable, const VelkWindowPosition& position) = 0;
  virtual VelkResult SetCandidateListWindowPosition(
      const VelkWindowPosition& position) = 0;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_TEXT_INPUT_H_
