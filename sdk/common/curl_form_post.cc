#include "sdk/common/curl_form_post.h"

#include <cstdint>
#include <string_view>

#include "platform/random.h"
#include "platform/tick.h"

namespace velk {
namespace {

// A boundary is tried again when a field holds it; eight random draws that
// all collide do not happen, but a fallback from the clock might.
constexpr int kBoundaryTries = 8;
constexpr size_t kBoundaryRandomBytes = 16;

std::string NewBoundary(int attempt) {
  uint8_t bytes[kBoundaryRandomBytes] = {};
  if (!platform::RandomBytes(bytes, sizeof(bytes), nullptr)) {
    // Without the kernel's bytes a boundary still only has to differ from
    // the fields, which the caller checks.
    uint64_t seed = platform::GetTickCount64() * 0x9E3779B97F4A7C15ull +
                    static_cast<uint64_t>(attempt);
    for (uint8_t& byte : bytes) {
      seed ^= seed >> 29;
      seed *= 0xBF58476D1CE4E5B9ull;
      byte = static_cast<uint8_t>(seed >> 56);
    }
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string boundary(24, '-');
  for (uint8_t byte : bytes) {
    boundary += kHex[byte >> 4];
    boundary += kHex[byte & 0x0F];
  }
  return boundary;
}

// A name goes inside quotes: the characters that would end the quotes or
// the header line are percent-escaped, as browsers send them.
void AppendQuotedName(std::string_view name, std::string* out) {
  for (char c : name) {
    switch (c) {
      case '"':
        *out += "%22";
        break;
      case '\r':
        *out += "%0D";
        break;
      case '\n':
        *out += "%0A";
        break;
      default:
        *out += c;
    }
  }
}

}  // namespace

void CurlFormPost::AddField(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

bool CurlFormPost::Build() {
  std::string boundary;
  for (int attempt = 0; attempt < kBoundaryTries && boundary.empty();
       ++attempt) {
    boundary = NewBoundary(attempt);
    for (const auto& [name, value] : fields_) {
      if (name.find(boundary) != std::string::npos ||
          value.find(boundary) != std::string::npos) {
        boundary.clear();
        break;
      }
    }
  }
  if (boundary.empty()) return false;
  size_t size = boundary.size() + 6;
  for (const auto& [name, value] : fields_) {
    size += boundary.size() + name.size() + value.size() + 52;
  }
  body_.clear();
  body_.reserve(size);
  for (const auto& [name, value] : fields_) {
    body_ += "--";
    body_ += boundary;
    body_ += "\r\nContent-Disposition: form-data; name=\"";
    AppendQuotedName(name, &body_);
    body_ += "\"\r\n\r\n";
    body_ += value;
    body_ += "\r\n";
  }
  body_ += "--";
  body_ += boundary;
  body_ += "--\r\n";
  content_type_ = "multipart/form-data; boundary=" + boundary;
  return true;
}

bool CurlFormPost::Attach(CURL* easy, curl_slist** headers) {
  if (!Build()) return false;
  std::string line = "Content-Type: " + content_type_;
  curl_slist* grown = curl_slist_append(*headers, line.c_str());
  if (grown == nullptr) return false;
  *headers = grown;
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                   static_cast<curl_off_t>(body_.size()));
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body_.data());
  return true;
}

}  // namespace velk
