/*
 * Writes and reads the fixed-size string slots of a report body, so that text of any length fits
 * and reads back bounded.
 */
#include "sdk/common/qos/qos_record.h"

#include <cstring>

namespace velk::qos {

void SetQosString(QOSRep* body, int index, const std::string& text) {
  char* slot = body->QosList[0].Comm.StrList[index];
  std::memset(slot, 0, kQosStrSize);
  // At most 127 bytes are copied, so the cleared last byte stays as the NUL.
  std::memcpy(slot, text.data(),
              text.size() < kQosStrSize - 1 ? text.size() : kQosStrSize - 1);
}

std::string QosString(const QOSRep& body, int index) {
  const char* slot = body.QosList[0].Comm.StrList[index];
  return std::string(slot, strnlen(slot, kQosStrSize));
}

}  // namespace velk::qos
