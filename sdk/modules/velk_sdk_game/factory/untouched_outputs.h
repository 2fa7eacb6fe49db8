// Test support for the neutral answers of the public objects: outputs of
// every common kind, filled with values no operation would write, and a
// snapshot that shows whether an operation left them as they were.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_FACTORY_UNTOUCHED_OUTPUTS_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_FACTORY_UNTOUCHED_OUTPUTS_H_

#include <cstdint>
#include <sstream>
#include <string>

#include "sdk/common/velk_array.h"
#include "sdk/common/velk_id.h"
#include "sdk/common/velk_string.h"

namespace velk {

struct UntouchedOutputs {
  UntouchedOutputs() { names.push_back(VelkString("kept")); }

  std::string Snapshot() const {
    std::ostringstream out;
    out << flag << '|' << real << '|' << count << '|' << wide << '|'
        << text.c_str() << '|' << id.id << '|' << names.size();
    for (uint32_t i = 0; i < names.size(); ++i)
      out << '|' << names.Item(i).c_str();
    for (double value : reals) out << '|' << value;
    for (int64_t value : wides) out << '|' << value;
    return out.str();
  }

  bool flag = true;
  double real = 42.5;
  int32_t count = 77;
  int64_t wide = 0x123456789;
  VelkString text = "untouched";
  VelkID id = 0x5555;
  VelkArray<VelkString> names;
  double reals[3] = {1.5, 2.5, 3.5};
  int64_t wides[3] = {-7, 8, -9};
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_FACTORY_UNTOUCHED_OUTPUTS_H_
