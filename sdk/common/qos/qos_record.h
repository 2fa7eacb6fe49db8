// The QoS record a caller measures and the fixed report body that every QoS
// path (queue, HTTP post, offline file) carries. Both are plain values.
#ifndef VELK_SDK_COMMON_QOS_QOS_RECORD_H_
#define VELK_SDK_COMMON_QOS_QOS_RECORD_H_

#include <cstdint>
#include <string>
#include <vector>

namespace velk::qos {

// Built by the caller, passed by reference, destroyed after the call.
struct QosRecord {
  std::vector<int32_t> int_values;
  std::vector<std::string> str_values;
  int32_t qos_id = 0;
};

inline constexpr int kQosIntListSize = 30;
inline constexpr int kQosStrListSize = 10;
inline constexpr int kQosStrSize = 128;
// Slots 0..5 and 0..3 belong to the common part of every report.
inline constexpr int kQosCommonInts = 6;
inline constexpr int kQosCommonStrs = 4;
// The record made for a post the endpoint did not take.
inline constexpr int32_t kQosHttpFailureId = 8246;

struct QosComm {
  int32_t IntNum = 0;
  int32_t IntList[kQosIntListSize] = {};
  int32_t StrNum = 0;
  char StrList[kQosStrListSize][kQosStrSize] = {};
};

struct QosEntry {
  int32_t QosID = 0;
  int32_t QosVal = 0;
  int32_t AppendDescFlag = 2;  // the common form
  QosComm Comm;
};

// The report structure of the QoS probe protocol; only the first entry of
// the list is ever used by the SDK.
struct QOSRep {
  int32_t BusinessID = 0;
  char CltID[32] = {};
  char ServerID[32] = {};
  int32_t QosNum = 1;
  QosEntry QosList[1];
  int32_t Flag = 1;
};

// Clears slot `index` and copies at most 127 bytes of `text` into it.
void SetQosString(QOSRep* body, int index, const std::string& text);
// Slot `index` up to its NUL.
std::string QosString(const QOSRep& body, int index);

// A pair the HTTP reporter kept back at quit: the qos id and the report text.
struct QosKeptReport {
  int32_t qos_id = 0;
  std::string text;
  bool operator==(const QosKeptReport&) const = default;
};

}  // namespace velk::qos

#endif  // VELK_SDK_COMMON_QOS_QOS_RECORD_H_
