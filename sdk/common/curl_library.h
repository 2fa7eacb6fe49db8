// libcurl, loaded the first time the process calls it rather than with the
// SDK's library. This library defines the libcurl functions the SDK calls, so
// callers include <curl/curl.h> and call them as always; each call goes on to
// libcurl, which the first one loads. A game's start-up then skips loading
// libcurl and the libraries that only it pulls in (directory, Kerberos, SSH,
// RTMP, a second TLS library, ...), which no path needs before the service's
// own thread starts libcurl. The libraries it pulls in load one at a time,
// each after those it needs: one load of them all held the dynamic linker's
// lock for 6-8 ms, and every other thread of the SDK that started a thread,
// looked a library up or made its first thread-local read after a library
// with thread-locals came in waited that long.
#ifndef VELK_SDK_COMMON_CURL_LIBRARY_H_
#define VELK_SDK_COMMON_CURL_LIBRARY_H_

#include <string>

namespace velk {

// The soname looked up, as a link against libcurl would record it.
inline constexpr char kCurlLibraryName[] = "libcurl.so.4";

// Loads libcurl now unless a call did already; any thread. False when it
// cannot be loaded or lacks a function the SDK calls, with the reason in
// `error` (when given); every libcurl function then answers as libcurl does
// when it cannot start (CURLE_FAILED_INIT, a null handle, ...), and the same
// answer holds for the life of the process.
bool LoadCurlLibrary(std::string* error = nullptr);

}  // namespace velk

#endif  // VELK_SDK_COMMON_CURL_LIBRARY_H_
