// The sandbox platform client reads its steps from a script file that a
// tester writes by hand: any text must give steps or a reason, never throw.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "sandbox/platform_client/sandbox_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<velk::sandbox::ScriptStep> steps;
  std::string error;
  bool parsed = velk::sandbox::ParseScript(text, &steps, &error);
  // A refusal says why; steps come only with success.
  if (!parsed && error.empty()) std::abort();
  return 0;
}
