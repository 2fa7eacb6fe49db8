// The trust settings every TLS transfer of ours shares, in one place: which
// authorities vouch for a peer, and that the peer and its name are checked.
#ifndef VELK_SDK_COMMON_CURL_TRUST_H_
#define VELK_SDK_COMMON_CURL_TRUST_H_

#include <curl/curl.h>

#include <string>

namespace velk {

// Makes `handle` check the peer's certificate and host name against the
// authorities of the file `bundle`, or of libcurl's built-in file when
// `bundle` is empty, and against no authority folder beside it. The file is
// then the whole trust, and every connection of one multi handle shares the
// store read from it: libcurl keeps no store for a transfer that also names
// a folder, so each connection parsed the whole file again, a TLS library's
// slowest start-up step. Without a built-in file libcurl's folder stays.
// Call before the transfer starts; any thread, for a handle it owns.
void SetPeerTrust(CURL* handle, const std::string& bundle);

}  // namespace velk

#endif  // VELK_SDK_COMMON_CURL_TRUST_H_
