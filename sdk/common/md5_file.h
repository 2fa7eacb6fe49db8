// Stand-in for the digest helpers until they land.
#ifndef VELK_SDK_COMMON_MD5_FILE_H_
#define VELK_SDK_COMMON_MD5_FILE_H_

#include <string>

namespace velk {
std::string Md5OfFile(const std::u16string& path);
}  // namespace velk

#endif  // VELK_SDK_COMMON_MD5_FILE_H_
