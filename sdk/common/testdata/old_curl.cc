// A libcurl too old for the SDK: its global start-up and none of the rest.
#include <curl/curl.h>

extern "C" __attribute__((visibility("default"))) CURLcode curl_global_init(
    long) {
  return CURLE_OK;
}
