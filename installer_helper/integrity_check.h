// The check that an installer runs on its own appended blocks at start-up:
// "Key" (under the default key) names the key of "Res", "Md5" and "BiD", and
// "Md5" must hold the MD5 text of "Res", or that text followed by the MD5 text
// of "BiD" (64 characters), which then covers the core library too. A block
// that opens and never closes (a cut file) fails: a cut "Md5" as missing, a
// cut "Res" or "BiD" as a mismatch.
#ifndef VELK_INSTALLER_HELPER_INTEGRITY_CHECK_H_
#define VELK_INSTALLER_HELPER_INTEGRITY_CHECK_H_

#include <cstdint>
#include <string>
#include <vector>

namespace quarvel {

inline constexpr int32_t kCheckPassed = 1;
inline constexpr int32_t kCheckNoKey = -999;       // no "Key" or empty key
inline constexpr int32_t kCheckMd5Missing = -3;    // "Md5" absent or < 15 bytes
inline constexpr int32_t kCheckMd5Mismatch = -20;  // "Md5" differs, or cut
inline constexpr int32_t kCheckTrxFailed = 0;

// Checks the file at `path`. On kCheckPassed `res` holds the Res payload
// (empty when the file has none) and `bid` the BiD payload (likewise); on
// every other result both keep what they held.
int32_t CheckNamedFileBlocks(const std::string& path, std::vector<uint8_t>* res,
                             std::vector<uint8_t>* bid);

// The same check on the host's own executable; `ignored` is what the installer
// passes (0).
int32_t CheckHostExecutableBlocks(int32_t ignored, std::vector<uint8_t>* res,
                                  std::vector<uint8_t>* bid);

// The yes/no variant: an empty `path` names the host's executable; a file
// without a key passes untouched (1); a bad or missing "Md5" gives 0; success
// puts the 32 bytes of the MD5 text of Res in `md5_text` and BiD in `bid`.
int32_t CheckNamedFileBlocksTrx(const std::string& path, int32_t ignored,
                                std::vector<uint8_t>* md5_text,
                                std::vector<uint8_t>* bid);

}  // namespace quarvel

#endif  // VELK_INSTALLER_HELPER_INTEGRITY_CHECK_H_
