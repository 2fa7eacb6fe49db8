// Test support for the public objects: rows of a table that calls each
// operation of an object without implementation, with outputs preset to
// values that no neutral answer writes.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_FACTORY_PUBLIC_OBJECT_CASES_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_FACTORY_PUBLIC_OBJECT_CASES_H_

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>

#include "sdk/common/velk_array.h"
#include "sdk/common/velk_id.h"
#include "sdk/common/velk_key_value.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"

namespace velk {

// One of each kind of output an operation fills, preset so that any write
// shows.
struct PresetOutputs {
  PresetOutputs() {
    texts.push_back(VelkString("kept"));
    pairs.push_back(VelkKeyValue{VelkString("k"), VelkString("v")});
    ids.push_back(VelkID(7));
    zone_ids.push_back(VelkZoneID(9));
  }

  bool Untouched() const {
    return std::strcmp(text.c_str(), "kept") == 0 && flag && number == 77 &&
           texts.size() == 1 &&
           std::strcmp(texts.Item(0).c_str(), "kept") == 0 &&
           pairs.size() == 1 && ids.size() == 1 && ids.Item(0).id == 7 &&
           zone_ids.size() == 1 && zone_ids.Item(0).id == 9 &&
           result == kPresetResult;
  }

  static constexpr VelkResult kPresetResult = static_cast<VelkResult>(4321);

  VelkString text{"kept"};
  bool flag = true;
  uint64_t number = 77;
  VelkArray<VelkString> texts;
  VelkArray<VelkKeyValue> pairs;
  VelkArray<VelkID> ids;
  VelkArray<VelkZoneID> zone_ids;
  VelkResult result = kPresetResult;
};

// `answers_neutral` calls one operation and says whether it answered its
// neutral value; it hands the operation only the outputs it is given.
struct NeutralCase {
  const char* operation;
  std::function<bool(PresetOutputs&)> answers_neutral;
};

inline void ExpectNeutral(std::initializer_list<NeutralCase> cases) {
  for (const NeutralCase& c : cases) {
    PresetOutputs outputs;
    EXPECT_TRUE(c.answers_neutral(outputs)) << c.operation;
    EXPECT_TRUE(outputs.Untouched()) << c.operation << " wrote an output";
  }
}

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_FACTORY_PUBLIC_OBJECT_CASES_H_
