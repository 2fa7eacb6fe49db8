/*
 * Sets which authorities a transfer's peer is checked against.
 */
#include "sdk/common/curl_trust.h"

namespace velk {

void SetPeerTrust(CURL* handle, const std::string& bundle) {
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!bundle.empty()) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, bundle.c_str());
  } else {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (info == nullptr || info->cainfo == nullptr) return;
  }
  // Null also drops a folder the caller set earlier, so call this after such a setting.
  curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
}

}  // namespace velk
