/*
 * Turns the text of one HTTP response into an object the game can query. The constructor parses
 * the text into a status code, header fields and a body, and the getters read that stored result
 * without parsing again. Header getters share one lookup, which lower-cases the asked name to
 * match the lower-case names the parser stores. Header texts are handed out as new strings, while
 * the body is returned by reference to a string the object owns.
 */
#include "sdk/modules/velk_sdk/http/velk_http_response.h"

#include <string>
#include <string_view>

#include "sdk/modules/velk_sdk/http/http_response_text.h"
#include "sdk/modules/velk_share/service/service_log.h"

namespace velk {
namespace {

// The length is passed along, so zero bytes inside the text survive the copy.
VelkString ToVelkString(const std::string& text) {
  VelkString out;
  out.assign(text.data(), static_cast<uint32_t>(text.size()));
  return out;
}

}  // namespace

class VelkHttpResponse::Pimpl {
 public:
  explicit Pimpl(const VelkString& data)
      : raw_(data),
        parsed_(ParseHttpResponseText(
            std::string_view(data.c_str(), data.size()))) {
    // The body's size is that of a text the event already held, so it fits.
    body_.assign(parsed_.body.data(),
                 static_cast<uint32_t>(parsed_.body.size()));
  }

  int32_t code() const { return parsed_.response_code; }
  // The reference lives as long as this object, which is why the body is kept as a member instead
  // of being built per call.
  const VelkString& body() const { return body_; }

  // Appends without clearing, so entries already in the caller's array stay in front.
  void AppendKeys(VelkArray<VelkString>* keys) const {
    for (const auto& [name, value] : parsed_.header_fields) {
      // A value may hold a cookie, so the log gets its size only.
      VELK_SERVICE_TRACE(
          "[VelkHttpResponse][GetResponseHeaderKeys]key:%s,value size:%zu",
          name.c_str(), value.size());
      keys->push_back(ToVelkString(name));
    }
  }

  // Empty when absent.
  std::string Value(std::string_view key) const {
    std::string name(key);
    // Folds ASCII letters only, whatever the locale: "CONTENT-language" becomes
    // "content-language".
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    auto found = parsed_.header_fields.find(name);
    if (found == parsed_.header_fields.end()) {
      VELK_SERVICE_ERROR(
          "[VelkHttpResponse][GetResponseHeaderValue]no header key:%s",
          name.c_str());
      return std::string();
    }
    VELK_SERVICE_TRACE(
        "[VelkHttpResponse][GetResponseHeaderValue]find header key:%svalue "
        "size:%zu",
        name.c_str(), found->second.size());
    return found->second;
  }

 private:
  VelkString raw_;
  HttpResponseText parsed_;
  VelkString body_;
};

VelkHttpResponse::VelkHttpResponse(const VelkString& http_response_data)
    : pimpl_(std::make_shared<Pimpl>(http_response_data)) {}

VelkHttpResponse::~VelkHttpResponse() = default;

uint64_t VelkHttpResponse::GetComponentVersion() { return 0; }

int32_t VelkHttpResponse::Release() {
  // Needs an object made with new. The reference from GetResponseBodyData dies here too.
  delete this;
  return 0;
}

int32_t VelkHttpResponse::GetHttpResponseCode() { return pimpl_->code(); }

VelkResult VelkHttpResponse::GetResponseHeaderKeys(
    VelkArray<VelkString>* keys) {
  if (keys == nullptr) {
    VELK_SERVICE_ERROR(
        "[VelkHttpResponse][GetResponseHeaderKeys]header_keys null");
    return kFailure;
  }
  pimpl_->AppendKeys(keys);
  return kSuccess;
}

VelkString VelkHttpResponse::GetResponseHeaderValue(const VelkString& key) {
  return ToVelkString(pimpl_->Value(std::string_view(key.c_str(), key.size())));
}

const VelkString& VelkHttpResponse::GetResponseBodyData() {
  return pimpl_->body();
}

int32_t VelkHttpResponse::GetContentLength() {
  // Blanks are skipped and reading stops at the first non-digit, so "  42abc" gives 42. An absent
  // field reads as empty text and gives 0.
  return ReadDecimalPrefix(pimpl_->Value("content-length"));
}

VelkString VelkHttpResponse::GetContentType() {
  return ToVelkString(pimpl_->Value("content-type"));
}

VelkString VelkHttpResponse::GetContentRange() {
  return ToVelkString(pimpl_->Value("content-range"));
}

VelkString VelkHttpResponse::GetContentLanguage() {
  return ToVelkString(pimpl_->Value("content-language"));
}

VelkString VelkHttpResponse::GetContentEncoding() {
  return ToVelkString(pimpl_->Value("content-encoding"));
}

VelkString VelkHttpResponse::GetLastModified() {
  return ToVelkString(pimpl_->Value("last-modified"));
}

}  // namespace velk
