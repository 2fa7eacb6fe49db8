// For tests of when libcurl loads: whether it is in the process now, loaded
// by anyone.
#ifndef VELK_SDK_COMMON_CURL_LIBRARY_TEST_SUPPORT_H_
#define VELK_SDK_COMMON_CURL_LIBRARY_TEST_SUPPORT_H_

#include <link.h>

#include <string>

namespace velk::testing {

inline bool LibcurlIsLoaded() {
  return dl_iterate_phdr(
             [](dl_phdr_info* info, size_t, void*) {
               const std::string name = info->dlpi_name;
               return name.find("/libcurl.so") != std::string::npos ? 1 : 0;
             },
             nullptr) != 0;
}

}  // namespace velk::testing

#endif  // VELK_SDK_COMMON_CURL_LIBRARY_TEST_SUPPORT_H_
