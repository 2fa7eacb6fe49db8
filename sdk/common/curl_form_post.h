// A multipart/form-data POST body built by hand for a libcurl transfer.
// libcurl's own form builder draws each boundary from the TLS library's
// generator, and the first draw seeds it: millions of instructions on the
// reporters' first post, at the game's start. The boundary here comes from
// the kernel's random bytes instead; the body on the wire has the same shape.
#ifndef VELK_SDK_COMMON_CURL_FORM_POST_H_
#define VELK_SDK_COMMON_CURL_FORM_POST_H_

#include <curl/curl.h>

#include <string>
#include <utility>
#include <vector>

namespace velk {

// Used by one thread at a time; kept alive, with the header list it filled,
// until the transfer it was attached to has ended.
class CurlFormPost {
 public:
  // A text field; fields go out in the order they were added.
  void AddField(std::string name, std::string value);

  // Builds the body, sets it as `easy`'s POST body, and appends its
  // Content-Type line to `*headers`, which the caller hands to
  // CURLOPT_HTTPHEADER and frees after the transfer. False (and `easy`
  // untouched) when no boundary could be found that occurs in no field, or
  // the list could not grow.
  bool Attach(CURL* easy, curl_slist** headers);

  // What Attach built: the body and its "multipart/form-data; boundary=..."
  // type; empty before.
  const std::string& body() const { return body_; }
  const std::string& content_type() const { return content_type_; }

 private:
  bool Build();

  std::vector<std::pair<std::string, std::string>> fields_;
  std::string body_;
  std::string content_type_;
};

}  // namespace velk

#endif  // VELK_SDK_COMMON_CURL_FORM_POST_H_
