// The start-up check of an installer's appended blocks, on a file whose
// bytes are anyone's: a packed installer that was cut, padded or rewritten.
// Both forms of the check read the same file.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/scratch_file.h"
#include "installer_helper/integrity_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = velk::fuzz::ScratchPath("setup");
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data),
              static_cast<std::streamsize>(size));
  }
  std::vector<uint8_t> res = {1};
  std::vector<uint8_t> bid = {2};
  const int32_t checked = quarvel::CheckNamedFileBlocks(path, &res, &bid);
  // Anything but a pass leaves both as they were.
  if (checked != quarvel::kCheckPassed &&
      (res != std::vector<uint8_t>{1} || bid != std::vector<uint8_t>{2})) {
    __builtin_trap();
  }
  std::vector<uint8_t> md5;
  quarvel::CheckNamedFileBlocksTrx(path, 0, &md5, &bid);
  if (!md5.empty() && md5.size() != 32) __builtin_trap();
  return 0;
}
