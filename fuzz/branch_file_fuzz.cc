// The branch file from the game's folder, as `GetCurrentBranchInfo` reads
// it: any bytes give a result and texts the game can read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sdk/modules/velk_sdk_game/game/branch_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  velk::VelkBranchInfo info;
  velk::VelkResult result = velk::ReadBranchFile(text, &info);
  if (result != velk::kSuccess && result != velk::kFailure) std::abort();
  // Each text ends where its stored size says.
  for (const velk::VelkString* field :
       {&info.branch_name, &info.branch_type, &info.branch_id,
        &info.build_number}) {
    const char* chars = field->c_str();
    if (chars != nullptr && std::strlen(chars) > field->size()) std::abort();
  }
  return 0;
}
