#include "sdk/common/curl_library.h"

// The definitions below stand in for libcurl's own functions; its checking
// macros would take them for calls.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <cstdarg>

#include "platform/module.h"
#include "sdk/common/log_hook.h"

// The functions the SDK calls, but for the two that take a variable
// argument: name, result, parameters, arguments, and the answer when libcurl
// is not there (a handle can only come from libcurl, so the calls on one
// never meet that case).
#define VELK_CURL_FORWARDED(X)                                                 \
  X(curl_global_init, CURLcode, (long flags), (flags), CURLE_FAILED_INIT)      \
  X(curl_global_cleanup, void, (void), (), void())                             \
  X(curl_version_info, curl_version_info_data*, (CURLversion stamp), (stamp),  \
    nullptr)                                                                   \
  X(curl_easy_init, CURL*, (void), (), nullptr)                                \
  X(curl_easy_cleanup, void, (CURL * easy), (easy), void())                    \
  X(curl_easy_perform, CURLcode, (CURL * easy), (easy), CURLE_FAILED_INIT)     \
  X(curl_easy_reset, void, (CURL * easy), (easy), void())                      \
  X(curl_easy_strerror, const char*, (CURLcode code), (code),                  \
    "libcurl could not be loaded")                                             \
  X(curl_free, void, (void* text), (text), void())                             \
  X(curl_mime_init, curl_mime*, (CURL * easy), (easy), nullptr)                \
  X(curl_mime_free, void, (curl_mime * mime), (mime), void())                  \
  X(curl_mime_addpart, curl_mimepart*, (curl_mime * mime), (mime), nullptr)    \
  X(curl_mime_name, CURLcode, (curl_mimepart * part, const char* name),        \
    (part, name), CURLE_FAILED_INIT)                                           \
  X(curl_mime_filename, CURLcode, (curl_mimepart * part, const char* name),    \
    (part, name), CURLE_FAILED_INIT)                                           \
  X(curl_mime_data, CURLcode,                                                  \
    (curl_mimepart * part, const char* data, size_t size), (part, data, size), \
    CURLE_FAILED_INIT)                                                         \
  X(curl_mime_data_cb, CURLcode,                                               \
    (curl_mimepart * part, curl_off_t size, curl_read_callback read,           \
     curl_seek_callback seek, curl_free_callback release, void* arg),          \
    (part, size, read, seek, release, arg), CURLE_FAILED_INIT)                 \
  X(curl_multi_init, CURLM*, (void), (), nullptr)                              \
  X(curl_multi_cleanup, CURLMcode, (CURLM * multi), (multi), CURLM_BAD_HANDLE) \
  X(curl_multi_add_handle, CURLMcode, (CURLM * multi, CURL * easy),            \
    (multi, easy), CURLM_BAD_HANDLE)                                           \
  X(curl_multi_remove_handle, CURLMcode, (CURLM * multi, CURL * easy),         \
    (multi, easy), CURLM_BAD_HANDLE)                                           \
  X(curl_multi_perform, CURLMcode, (CURLM * multi, int* running),              \
    (multi, running), CURLM_BAD_HANDLE)                                        \
  X(curl_multi_info_read, CURLMsg*, (CURLM * multi, int* left), (multi, left), \
    nullptr)                                                                   \
  X(curl_multi_wait, CURLMcode,                                                \
    (CURLM * multi, curl_waitfd * extra, unsigned int count, int timeout_ms,   \
     int* ready),                                                              \
    (multi, extra, count, timeout_ms, ready), CURLM_BAD_HANDLE)                \
  X(curl_multi_poll, CURLMcode,                                                \
    (CURLM * multi, curl_waitfd * extra, unsigned int count, int timeout_ms,   \
     int* ready),                                                              \
    (multi, extra, count, timeout_ms, ready), CURLM_BAD_HANDLE)                \
  X(curl_multi_wakeup, CURLMcode, (CURLM * multi), (multi), CURLM_BAD_HANDLE)  \
  X(curl_slist_append, curl_slist*, (curl_slist * list, const char* text),     \
    (list, text), nullptr)                                                     \
  X(curl_slist_free_all, void, (curl_slist * list), (list), void())            \
  X(curl_url, CURLU*, (void), (), nullptr)                                     \
  X(curl_url_cleanup, void, (CURLU * url), (url), void())                      \
  X(curl_url_get, CURLUcode,                                                   \
    (CURLU * url, CURLUPart what, char** part, unsigned int flags),            \
    (url, what, part, flags), CURLUE_BAD_HANDLE)                               \
  X(curl_url_set, CURLUcode,                                                   \
    (CURLU * url, CURLUPart what, const char* part, unsigned int flags),       \
    (url, what, part, flags), CURLUE_BAD_HANDLE)

namespace velk {
namespace {

// libcurl's own functions, looked up by name.
struct CurlApi {
#define VELK_CURL_POINTER(name, ...) decltype(&::name) name = nullptr;
  VELK_CURL_FORWARDED(VELK_CURL_POINTER)
#undef VELK_CURL_POINTER
  decltype(&::curl_easy_setopt) curl_easy_setopt = nullptr;
  decltype(&::curl_easy_getinfo) curl_easy_getinfo = nullptr;
};

struct LoadedCurl {
  CurlApi api;
  bool loaded = false;
  std::string error;
};

// Keeps the first name that is missing in `*missing`.
template <class Function>
void Resolve(platform::ModuleHandle module, const char* name,
             Function* function, std::string* missing) {
  *function =
      reinterpret_cast<Function>(platform::GetModuleExport(module, name));
  if (*function == nullptr && missing->empty()) *missing = name;
}

LoadedCurl* Load() {
  auto* curl = new LoadedCurl;
  platform::ModuleHandle module =
      platform::LoadSystemLibraryInSteps(kCurlLibraryName, &curl->error);
  if (module == nullptr) {
    VELK_COMMON_LOG(kLogError, "[CurlLibrary]Load, %s", curl->error.c_str());
    return curl;
  }
  std::string missing;
  CurlApi& api = curl->api;
#define VELK_CURL_RESOLVE(name, ...) \
  Resolve(module, #name, &api.name, &missing);
  VELK_CURL_FORWARDED(VELK_CURL_RESOLVE)
#undef VELK_CURL_RESOLVE
  Resolve(module, "curl_easy_setopt", &api.curl_easy_setopt, &missing);
  Resolve(module, "curl_easy_getinfo", &api.curl_easy_getinfo, &missing);
  if (!missing.empty()) {
    // A libcurl too old for the SDK: none of it is used, so no call mixes
    // its functions with the failure answers.
    curl->api = CurlApi();
    platform::FreeModule(module);
    curl->error = std::string(kCurlLibraryName) + " has no " + missing;
    VELK_COMMON_LOG(kLogError, "[CurlLibrary]Load, %s", curl->error.c_str());
    return curl;
  }
  curl->loaded = true;
  return curl;
}

// Never destroyed, nor libcurl ever unloaded: exit handlers and detached
// threads may still call it while the process ends.
const LoadedCurl& Curl() {
  static const LoadedCurl* const curl = Load();
  return *curl;
}

const CurlApi* Api() {
  const LoadedCurl& curl = Curl();
  return curl.loaded ? &curl.api : nullptr;
}

}  // namespace

bool LoadCurlLibrary(std::string* error) {
  const LoadedCurl& curl = Curl();
  if (!curl.loaded && error != nullptr) *error = curl.error;
  return curl.loaded;
}

}  // namespace velk

#define VELK_CURL_DEFINE(name, result, parameters, arguments, without) \
  result name parameters {                                             \
    const velk::CurlApi* api = velk::Api();                            \
    if (api == nullptr) return without;                                \
    return api->name arguments;                                        \
  }
VELK_CURL_FORWARDED(VELK_CURL_DEFINE)
#undef VELK_CURL_DEFINE

// libcurl's own declarations end the named arguments with an enum, which
// clang takes for a type that may be promoted; these enums are int-sized, so
// the variadic arguments start where va_start puts them.
static_assert(sizeof(CURLoption) == sizeof(int) &&
              sizeof(CURLINFO) == sizeof(int));
#ifdef __clang__
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif

// The option's number says the type of its argument, as libcurl reads it.
CURLcode curl_easy_setopt(CURL* easy, CURLoption option, ...) {
  const velk::CurlApi* api = velk::Api();
  if (api == nullptr) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = api->curl_easy_setopt(easy, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    result = api->curl_easy_setopt(easy, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    using AnyFunction = void (*)();
    result = api->curl_easy_setopt(easy, option, va_arg(args, AnyFunction));
  } else if (option < CURLOPTTYPE_BLOB) {
    result = api->curl_easy_setopt(easy, option, va_arg(args, curl_off_t));
  } else {
    result = api->curl_easy_setopt(easy, option, va_arg(args, void*));
  }
  va_end(args);
  return result;
}

// Every piece of information is answered through a pointer.
CURLcode curl_easy_getinfo(CURL* easy, CURLINFO info, ...) {
  const velk::CurlApi* api = velk::Api();
  if (api == nullptr) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  CURLcode result = api->curl_easy_getinfo(easy, info, va_arg(args, void*));
  va_end(args);
  return result;
}

#ifdef __clang__
#pragma clang diagnostic pop
#endif
